#include <zarvtarnwell/core/exception.h>

#include <zarvtarnwell/core/log.h>

#include <utility>

namespace zarvtarnwell {
namespace {

using enum ErrorCode;

constexpr std::pair<ErrorCode, const char*> kErrorTexts[] = {
    {kInternal, "internal error"},
    {kInvalidJson, "invalid json value"},
    {kLstat, "failed to lstat file"},
    {kPopen, "failed to popen"},
    {kOpenFile, "failed to open file"},
    {kRenameFile, "failed to rename file"},
    {kRedisDeleteKey, "failed to delete key on redis"},
    {kFileCheckDir, "SDK WLIBCFileCheckDir failed"},
    {kFileSetKeyValue, "SDK WLIBCFileSetKeyValue failed"},
    {kFileUnlock, "SDK WLIBCFileUnlockByFile failed"},
    {kFileGetKeys, "SDK WLIBCFileGetKeys failed"},
    {kFileEnumDir, "SDK WLIBCFileEnumDir failed"},
    {kOutOfMemory, "SDK out of memory"},
    {kPidFileCreate, "SDK WLIBCProcPidFileCreate failed"},
    {kRunAs, "SDK failed to run as"},
    {kListPush, "SDK failed to WLIBCSzListPush"},
    {kForkChild, "SDK failed to WLIBCProcForkChildNoWait"},
    {kExec, "SDK failed to WLIBCExecl"},
    {kUserAlloc, "SDK ZARVUserAlloc failed"},
    {kUserEnum, "SDK WLIBUserEnum failed"},
    {kUserInfoEnum, "SDK WLIBUserInfoEnum failed"},
    {kUserInfoEnumBySubstr, "SDK WLIBUserInfoEnumBySubstr failed"},
    {kUserGetUGID, "SDK ZARVUserGetUGID failed"},
    {kUserGetByUID, "SDK failed to ZARVUserGetByUID"},
    {kUserGet, "SDK failed to ZARVUserGet"},
    {kUserRealNameGet, "SDK failed to WLIBUserRealNameGet"},
    {kPackageUser, "SDK failed to get Orvexa Server user"},
    {kGroupAlloc, "SDK ZARVGroupAlloc failed"},
    {kGroupInfoEnumBySubstr, "SDK WLIBGroupInfoEnumBySubstr failed"},
    {kGroupIsAdminMember, "SDK WLIBGroupIsAdminGroupMem failed"},
    {kGroupGet, "SDK failed to ZARVGroupGet"},
    {kGroupGetByGID, "SDK failed to ZARVGroupGetByGID"},
    {kGroupListMember, "SDK failed to ZARVGroupListMember"},
    {kUpgradingDomainDB, "upgrading domain db"},
    {kDuplicateDomainName, "duplicate domain name"},
    {kInvalidDomainName, "invalid domain name"},
    {kLoadImapPop3Settings, "failed to load imap_pop3 settings"},
    {kLoadSmtpSettings, "failed to load smtp settings"},
    {kLoadSecuritySettings, "failed to load security settings"},
    {kLoadMimeDefangSettings, "failed to load mimedefang settings"},
    {kWebApi, "failed to run webapi"},
    {kClusterNotInited, "Orvexa Server cluster is not inited"},
    {kBadDBSession, "bad db session"},
    {kInsertQuery, "failed to execute insert query"},
    {kReplaceQuery, "failed to execute replace query"},
    {kDeleteQuery, "failed to execute delete query"},
    {kUpdateQuery, "failed to execute update query"},
    {kMultipleQuery, "failed to execute multiple query"},
    {kCreateDB, "failed to create db"},
    {kUpgradeDB, "failed to upgrade db"},
    {kSelectQuery, "failed to execute select query"},
};

const char* ErrorText(ErrorCode code) {
  for (const auto& [known, text] : kErrorTexts) {
    if (known == code) return text;
  }
  return "unknown error";
}

}  // namespace

LogException::LogException(ErrorCode code, const std::string& what, long priority, std::string file,
                           int line)
    : std::runtime_error(what), code(code), file(std::move(file)), line(line) {
  maillog(static_cast<int>(priority), "%s:%d (%d) %s: %s", this->file.c_str(), line,
          static_cast<int>(code), ErrorText(code), what.c_str());
}

LogException::~LogException() = default;

}  // namespace zarvtarnwell
