// Work that outlives the call which started it.

#pragma once

enum WLIBCForkResult { kForkFailed = -1, kForkInChild = 0, kForkInParent = 1 };

// Forks a process that nobody has to wait for. It has a session of its own, default signal
// handling, /dev/null as its standard streams, and no other descriptor, so it holds none of the
// caller's locks or connections. It must end with _exit, or it would run the caller's exit handlers
// and destructors. A failure sets the platform's error code.
WLIBCForkResult WLIBCProcForkChildNoWait();
