/*
 * Keeps one error record per thread, replaced as a whole, so that code, file and line belong
 * together.
 */
#include <zarvtarnwell/platform/os/error.h>

namespace {

thread_local struct {
  int code = kErrNone;
  const char* file = "";
  int line = 0;
} last_error;

}  // namespace

void WLIBCErrSetEx(int code, const char* file, int line) { last_error = {code, file, line}; }

int WLIBCErrGet() { return last_error.code; }

const char* WLIBCErrorGetFile() { return last_error.file; }

int WLIBCErrorGetLine() { return last_error.line; }
