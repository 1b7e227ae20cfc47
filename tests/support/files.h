// Reading, writing and looking at files.

#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace sandbox {

std::string ReadFile(const std::string& path);

// Both create the file (mode 0644) and the directories above it if they are missing.
void WriteFile(const std::string& path, std::string_view content);
void AppendFile(const std::string& path, std::string_view content);

// Creates a directory and those above it.
void MakeDirectory(const std::string& path);

// Removes a file or a whole tree, if it is there.
void Remove(const std::string& path);

// True for a dangling symbolic link too.
bool Exists(const std::string& path);

// The names in a directory, sorted.
std::vector<std::string> ListDirectory(const std::string& path);

// "user:group", with a number for an id that has no name.
std::string OwnerOf(const std::string& path);

// The permission bits, such as 0644.
mode_t ModeOf(const std::string& path);

// Where a file of the source tree is found, in every node: SourcePath("README.md").
std::string SourcePath(const std::string& relative);

}  // namespace sandbox
