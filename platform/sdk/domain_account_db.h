// The host's cache of the accounts of its Windows domain. Nothing in the package fills it.
//
// It is an SQLite file with these tables, in which `domain` is the short name in upper case:
//
//   dominfo (domain, lockoutDuration)
//   domuser (domain, Name, AccountExpires, LockoutTime, AccountEnable)
//
// Name is the full name, DOMAIN\name. Times are as the domain controller has them, in units of 100
// nanoseconds: a moment counts from 1601, and the duration is negative.

#pragma once

#include <zarvtarnwell/core/DBHandler.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace zarvtarnwell {

inline constexpr char kDomainAccountDB[] = "/usr/zarv/etc/private/.db.domain_user_full";

}  // namespace zarvtarnwell

// One domain's part of the cache. A call that fails sets the platform's error code.
class ZARVACCOUNTDB {
 public:
  struct User {
    std::optional<std::string> name;
    int64_t expires = 0;       // 0 if unknown
    int64_t lockout_time = 0;  // likewise
    bool enabled = true;
  };

  // Opens nothing.
  explicit ZARVACCOUNTDB(std::string upper_case_domain);

  // The calls below need this one first. The error code is kErrOpen if the host has no cache, and
  // kErrSystem if it has one that cannot be opened.
  bool Open();
  // Whether the file is undamaged.
  bool IntegrityCheck();
  // Nothing if the cache does not have it.
  std::optional<int64_t> LockoutDuration();
  // Calls `visit` for each user. False if it did not get to the end.
  bool EnumUsers(const std::function<void(const User&)>& visit);

 private:
  std::string domain_;
  DBHandler db_;
};
