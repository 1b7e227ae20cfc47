// Where a push may read, write and run: the walker for root, confined to the allowed directories.

#pragma once

#include <optional>
#include <string>

#include "core/path_walker.h"

namespace zarvtarnwell::file_push {

using zarvtarnwell::LastLink;
using zarvtarnwell::Locate;
using zarvtarnwell::Place;
using zarvtarnwell::Walk;

// Whether a place lies in one of the null-terminated list of directories; a null list allows all.
// A refusal is logged.
bool IsAllowed(const Place& place, const char* const* allowed);

// The same for a path that is not walked yet.
bool IsAllowedPath(const std::string& path, const char* const* allowed);

// Locate and IsAllowed in one, with every failure logged.
std::optional<Place> LocateAllowed(const std::string& path, LastLink last_link,
                                   const char* const* allowed);

// The path of a hook without links, if it lies where hooks may be run from. Failures are logged.
std::optional<std::string> LocateHook(const std::string& path);

}  // namespace zarvtarnwell::file_push
