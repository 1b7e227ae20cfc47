// Work that must run under other effective ids, or not at all.

#pragma once

#include <functional>
#include <string>

namespace zarvtarnwell::zarvsdk {

// Each calls `body` with the effective ids of root or of the package user, and restores the
// caller's on every way out. If the ids cannot be taken, `body` is not called and LogException
// (kRunAs, kPackageUser) is thrown with the description of the work.
void RunAsRoot(const std::string& description, const std::function<void()>& body);
void RunAsOrvexaServer(const std::string& description, const std::function<void()>& body);

}  // namespace zarvtarnwell::zarvsdk
