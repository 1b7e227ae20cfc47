// The SMTP settings for code that works on accounts and mailboxes.

#pragma once

#include <zarvtarnwell/conf/smtp.h>
#include <zarvtarnwell/platform/sdk/user.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace zarvtarnwell::conf {

// What this class adds to SmtpConf reports failure by throwing LogException.
class SmtpExt : public SmtpConf {
 public:
  // Loads the settings, or throws kLoadSmtpSettings.
  SmtpExt();

  // The kind of account that the server serves.
  AUTH_TYPE AuthType() const;
  // The directory that holds the maildirs of those accounts.
  std::string MaildirPath() const;

  // The enumerations give the accounts of that kind (for a Windows domain, of that domain) in the
  // name service's order, and read it once however many there are.

  std::vector<std::string> EnumUserNames() const;
  std::vector<unsigned int> EnumUserUids() const;
  std::vector<unsigned int> EnumGroupGids() const;
  std::vector<zarvsdk::ZarvUser> EnumUsers() const;
  std::vector<zarvsdk::ZarvGroup> EnumGroups() const;

  // A page (limit -1: to the end) of those whose name holds `query`, in any ASCII case. With
  // `search_description` a user's description may hold it instead.
  std::vector<zarvsdk::ZarvUser> EnumUsers(bool search_description, int offset, int limit,
                                           const std::string& query) const;
  std::vector<zarvsdk::ZarvGroup> EnumGroups(bool search_description, int offset, int limit,
                                             const std::string& query) const;

  // All users by their full name in lower case. Of two that differ in case only, the first stays.
  std::map<std::string, zarvsdk::ZarvUser> EnumLowerCaseNameToUserMap() const;

 private:
  template <class T, class Record>
  using Collector = std::function<void(std::vector<T>&, const Record&)>;

  template <class T>
  std::vector<T> EnumUsersImpl(bool search_description, int offset, int limit,
                               const std::string& query,
                               const Collector<T, ZARVUSER>& collect) const;
  template <class T>
  std::vector<T> EnumGroupsImpl(bool search_description, int offset, int limit,
                                const std::string& query,
                                const Collector<T, ZARVGROUP>& collect) const;
  std::string EnumDomain() const;
};

// The real name of the user called `name`, in any case, in a map of EnumLowerCaseNameToUserMap;
// empty if there is none.
std::string GetUserRealNameFromMap(const std::string& name,
                                   const std::map<std::string, zarvsdk::ZarvUser>& users);

}  // namespace zarvtarnwell::conf
