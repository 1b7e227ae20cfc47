// The library's exception, for the operations that report failure by throwing.

#pragma once

#include <syslog.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace zarvtarnwell {

enum class ErrorCode : int32_t {
  // Internal and file errors.
  kInternal = 1001,
  kInvalidJson = 1002,
  kLstat = 1003,
  kPopen = 1004,
  kOpenFile = 1005,
  kRenameFile = 1006,
  kRedisDeleteKey = 1007,

  // Failed platform calls.
  kFileCheckDir = 2002,
  kFileSetKeyValue = 2003,
  kFileUnlock = 2004,
  kFileGetKeys = 2005,
  kFileEnumDir = 2006,
  kOutOfMemory = 2007,
  kPidFileCreate = 2008,
  kRunAs = 2009,
  kListPush = 2010,
  kForkChild = 2011,
  kExec = 2012,

  // Failed user calls.
  kUserAlloc = 2101,
  kUserEnum = 2102,
  kUserInfoEnum = 2103,
  kUserInfoEnumBySubstr = 2104,
  kUserGetUGID = 2105,
  kUserGetByUID = 2106,
  kUserGet = 2107,
  kUserRealNameGet = 2108,
  kPackageUser = 2109,

  // Failed group calls.
  kGroupAlloc = 2201,
  kGroupInfoEnumBySubstr = 2202,
  kGroupIsAdminMember = 2203,
  kGroupGet = 2204,
  kGroupGetByGID = 2205,
  kGroupListMember = 2206,

  // Domains, settings and the cluster.
  kUpgradingDomainDB = 3001,
  kDuplicateDomainName = 3002,
  kInvalidDomainName = 3003,
  kLoadImapPop3Settings = 3004,
  kLoadSmtpSettings = 3005,
  kLoadSecuritySettings = 3006,
  kLoadMimeDefangSettings = 3007,
  kWebApi = 3008,
  kClusterNotInited = 3101,

  // Databases.
  kBadDBSession = 4001,
  kInsertQuery = 4002,
  kReplaceQuery = 4003,
  kDeleteQuery = 4004,
  kUpdateQuery = 4005,
  kMultipleQuery = 4006,
  kCreateDB = 4007,
  kUpgradeDB = 4008,
  kSelectQuery = 4009,
};

// Logs itself once, as "file:line (code) text of the code: what", when it is constructed: an error
// is in the system log even if its catcher ignores it. what() is the plain `what` text.
class LogException : public std::runtime_error {
 public:
  LogException(ErrorCode code, const std::string& what, long priority, std::string file, int line);
  ~LogException() override;

  ErrorCode code;
  // Where it was thrown.
  std::string file;
  int line;
};

}  // namespace zarvtarnwell

// throw LOG_EXCEPTION(kOpenFile, path);
#define LOG_EXCEPTION(code, what) \
  ::zarvtarnwell::LogException(::zarvtarnwell::ErrorCode::code, (what), LOG_ERR, __FILE__, __LINE__)
