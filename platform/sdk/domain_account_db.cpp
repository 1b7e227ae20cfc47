#include <zarvtarnwell/platform/sdk/domain_account_db.h>

#include <zarvtarnwell/platform/os/error.h>
#include <zarvtarnwell/platform/os/file.h>

#include <cerrno>

#include "core/statement.h"

using zarvtarnwell::kDomainAccountDB;
using zarvtarnwell::Statement;

namespace {

bool Check(bool succeeded) {
  if (!succeeded) WLIBC_ERR_SET(kErrSystem);
  return succeeded;
}

}  // namespace

ZARVACCOUNTDB::ZARVACCOUNTDB(std::string upper_case_domain)
    : domain_(std::move(upper_case_domain)), db_(kDomainAccountDB, "") {}

bool ZARVACCOUNTDB::Open() {
  if (!WLIBCFileExist(kDomainAccountDB) && errno == ENOENT) {
    WLIBC_ERR_SET(kErrOpen);
    return false;
  }
  return Check(db_.openDB());
}

bool ZARVACCOUNTDB::IntegrityCheck() {
  Statement verdict(db_, "PRAGMA quick_check(1)");
  return Check(verdict.Next() && verdict.Text(0) == "ok");
}

std::optional<int64_t> ZARVACCOUNTDB::LockoutDuration() {
  Statement row(db_, "SELECT lockoutDuration FROM dominfo WHERE domain = ?", domain_);
  if (!Check(row.Next() && !row.IsNull(0))) return std::nullopt;
  return row.Int64(0);
}

bool ZARVACCOUNTDB::EnumUsers(const std::function<void(const User&)>& visit) {
  Statement rows(
      db_, "SELECT Name, AccountExpires, LockoutTime, AccountEnable FROM domuser WHERE domain = ?",
      domain_);
  while (rows.Next()) {
    visit({.name = rows.IsNull(0) ? std::nullopt : std::optional(rows.Text(0)),
           .expires = rows.Int64(1),
           .lockout_time = rows.Int64(2),
           .enabled = rows.Text(3) != "0"});
  }
  return Check(rows.ok());
}
