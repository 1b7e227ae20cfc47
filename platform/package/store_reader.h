// Reading the configuration store, and naming and locking its files.
//
// Each file is one JSON object whose members are completed keys with texts as their values. Files
// are replaced in one step, so a reader needs no lock.

#pragma once

#include <json/forwards.h>

#include <string>

// Sets `text` to a setting's value. Returns 0, or -1 with `text` unchanged if the key was never
// written, was removed, or its file cannot be read.
int mailConfGet(const std::string& key, std::string& text);

// Parses the file `directory` + `fileName`. Returns 0, or -1 with `value` unchanged.
int loadMailJsonFromFile(const std::string& fileName, Json::Value& value,
                         const std::string& directory);

// The name of the store's file that holds a key, whether completed or not. It is a plain file name
// whatever the key. All sync marks share one file and all node ids another; no other keys do, and
// no key has a file of the name of those two or of the local id file.
std::string toLeagalFileName(const std::string& key);

// Waits for the lock of one of the store's files, which holds across threads and processes. Returns
// 0 with the descriptor to release in `fd`, or -1 with errno set.
int mailConfigLockGet(const std::string& fileName, bool exclusive, int& fd);
void mailConfigLockRelease(int fd);
