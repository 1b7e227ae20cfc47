// Telling other programs that the list of active members has changed.

#pragma once

// Runs, as root, the mail client package's hooks and then, with `regenerate`, the generator of
// Dovecot's group cache. Failures are only logged: the result is always 0.
int ValidUserListHookAction(bool regenerate);
