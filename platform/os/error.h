// The platform's error code: why the calling thread's last platform call failed.

#pragma once

enum WLIBCError : int {
  kErrNone = 0,
  kErrOutOfMemory = 0x200,
  kErrLock = 0x400,
  kErrUnlock = 0x500,
  kErrOpen = 0x900,
  kErrBadParameter = 0xd00,
  kErrNoSuchGroup = 0x1800,
  kErrNoSuchUser = 0x1d00,
  kErrLdapConnect = 0x2700,
  kErrLdapSearch = 0x2800,
  kErrSystem = 0x8000,  // errno says more
  kErrNoAcl = 0xd700,
  kErrClose = 0xe300,
};

// Records a code and the place that set it. `file` must live as long as the thread.
void WLIBCErrSetEx(int code, const char* file, int line);
#define WLIBC_ERR_SET(code) WLIBCErrSetEx((code), __FILE__, __LINE__)

// What was recorded last. A successful call does not clear it.
int WLIBCErrGet();
const char* WLIBCErrorGetFile();
int WLIBCErrorGetLine();
