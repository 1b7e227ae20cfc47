// Temporary files, lock files, and questions about paths.

#pragma once

#include <cstdio>
#include <ctime>
#include <list>
#include <string>

// Creates an empty file of mode 0600 from a pattern that ends in "XXXXXX" and leaves its name in
// the pattern. Returns 0, or -1 if no file was made. To replace a file use FileReplacer instead.
int orxMkstemp(char* pattern);

// Sets mode 0644 (a failure is only logged) and renames. Returns 0, or -1 with a log line.
int renameTmpFileAndChmod(const char* temp_path, const char* path);

// Copies the rest of `input` into the file `path`, opened with the fopen `mode`. `input` stays
// open. Returns 0, or -1 if not all of it reached the file.
int PopenToFile(FILE* input, const char* path, const char* mode);

// Waits for an advisory lock on the file `path`, which is created if it is missing and given to the
// package user with mode 0600: whoever can open a lock file can hold the lock. A link is refused,
// and a file that somebody else made or could open is replaced first (in a sticky directory such
// as /tmp that takes root). On success `*fd` holds the lock, else it is -1. Neither function logs;
// WLIBCErrGet tells why one failed.
bool oxrFileLockByFile(const char* path, bool exclusive, int* fd);
// Releases the lock and closes `fd`. The file stays.
bool oxrFileUnlockByFile(int fd);

bool orxDirectoryExist(const char* path);

// The time of the last modification; 0 if it cannot be read.
time_t orxGetFileMtime(const char* path);

// 1 if `path` is one of the null-terminated list of `directories` or lies below one, else 0. The
// directories are resolved, as root; `path` must be the result of realpath already.
int checkPathValid(const char* const* directories, const char* path);

// Appends the lines of the first section called `section` of an INI file, trimmed and without the
// empty ones; a line with a zero byte is logged and skipped. Returns 0, also if there is no such
// section, or -1 with a log line, also for anything but a regular file of at most 16 MiB.
int GetSectionContent(const char* path, const char* section, std::list<std::string>& lines);

// "/volumeN/@maillog" on the volume that holds the package, and Postfix's log in it. Empty if the
// volume cannot be told.
std::string GetOrvexaServerLogDirPath();
std::string GetPostfixLogPath();
