// Tells Dovecot an account's ids and mail directory, and creates that directory.
//
// This is the user database's half of the checkpassword protocol: the name comes on descriptor 3,
// and the answer is the environment in which the program named by the argument is run.

#include <zarvtarnwell/account/account_paths.h>
#include <zarvtarnwell/conf/account_name.h>
#include <zarvtarnwell/conf/smtp.h>
#include <zarvtarnwell/platform/os/descriptor.h>
#include <zarvtarnwell/platform/os/user.h>
#include <zarvtarnwell/platform/package/account_type.h>
#include <zarvtarnwell/platform/package/maildir.h>
#include <zarvtarnwell/platform/package/store_reader.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

using namespace zarvtarnwell;

namespace {

constexpr int kRequestFd = 3;
constexpr int kNoSuchUser = 3;
constexpr int kTemporaryFailure = 111;

// An account of the configured type, by its short or its full name.
bool FindAccount(const std::string& name, ZARVUSER& user) {
  // Only these: loading all settings would log each one that is not set, at every login.
  SmtpConf smtp;
  mailConfGet(kAccountTypeKey, smtp.account_type);
  mailConfGet(kLdapDomainKey, smtp.acc_domain_name);
  mailConfGet(kWinDomainKey, smtp.win_domain_short_name);
  return ZARVUserGet(getFullUsername(smtp, name, /*real=*/false), user) == 0 &&
         AuthTypeOfName(user.name) == ConvertAuthType(smtp.account_type);
}

}  // namespace

int main(int argc, char** argv) {
  // Anything else asks for a password to be checked, which is not done here.
  const char* const authorized = getenv("AUTHORIZED");
  if (argc != 2 || !authorized || std::string(authorized) != "1") return kTemporaryFailure;

  const auto request = ReadAll(kRequestFd);
  if (!request) return kTemporaryFailure;
  ZARVUSER user;
  if (!FindAccount(request->substr(0, request->find('\0')), user)) return kNoSuchUser;
  const std::string home = mailDirGet(user.uid);
  if (home.empty()) return kNoSuchUser;
  if (mailDirPathCreate(user.uid, user.gid) < 0) return kTemporaryFailure;

  const std::pair<const char*, std::string> answer[] = {{"AUTHORIZED", "2"},
                                                        {"USER", user.name},
                                                        {"HOME", home},
                                                        {"userdb_uid", std::to_string(user.uid)},
                                                        {"userdb_gid", std::to_string(user.gid)},
                                                        {"EXTRA", "userdb_uid userdb_gid"}};
  for (const auto& [variable, value] : answer) {
    if (setenv(variable, value.c_str(), /*overwrite=*/1) != 0) return kTemporaryFailure;
  }
  execv(argv[1], argv + 1);
  return kTemporaryFailure;
}
