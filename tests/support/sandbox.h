// Everything a test needs from the sandbox. Each header below is the manual of its part.
//
// A test body runs as root in a fresh node of its own and simply calls the library. The helpers
// act on the node they are called in. They throw when they cannot do their job, which fails the
// test, so their results need no checking.

#pragma once

#include "support/accounts.h"
#include "support/eventually.h"
#include "support/faults.h"
#include "support/files.h"
#include "support/log.h"
#include "support/node.h"
#include "support/process.h"
