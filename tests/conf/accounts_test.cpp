/*
 * Checks how account names are cut, completed and looked up, and how users and groups are
 * enumerated for each account type. Tests create accounts with AddUser and AddGroup and choose the
 * account type either on a settings object or through Store(), so a result depends on both.
 * SmtpExt does not load before its list keys exist, so tests that enumerate call
 * StoreEmptySmtpLists first.
 */
#include <zarvtarnwell/conf/account_name.h>
#include <zarvtarnwell/conf/smtp_ext.h>
#include <zarvtarnwell/core/exception.h>
#include <zarvtarnwell/platform/package/account_type.h>

#include "conf/fixture.h"

using namespace sandbox;
using namespace testing;
using namespace zarvtarnwell;
using conf::SmtpExt;
using zarvsdk::ZarvGroup;
using zarvsdk::ZarvUser;

namespace {

// Serves user and group lists alike, since both element types have RealName().
template <class Accounts>
std::vector<std::string> Names(const Accounts& accounts) {
  std::vector<std::string> names;
  for (const auto& account : accounts) names.push_back(account.RealName());
  return names;
}

// Matches on the code as well as the type, so that a throw for another reason does not pass.
auto ThrowsCode(ErrorCode code) { return Throws<LogException>(Field(&LogException::code, code)); }

TEST(AccountName, ShortForms) {
  const struct {
    const char *name, *trimmed, *of_windows, *of_ldap;
  } cases[] = {
      {"dave", "dave", "dave", "dave"},         {"A\\B\\dave", "dave", "B\\dave", "A\\B\\dave"},
      {"erin@a@b", "erin", "erin@a@b", "erin"}, {"A\\erin@b", "erin@b", "erin@b", "A\\erin"},
      {"\\dave", "\\dave", "dave", "\\dave"},   {"@erin", "@erin", "@erin", ""},
  };
  // The forms cut at different separators: of "A\erin@b" trimming keeps "erin@b", and LDAP keeps
  // "A\erin". A leading separator is the edge case: "\dave" loses its backslash only in the
  // Windows form, and "@erin" becomes empty only in the LDAP form.
  for (const auto& c : cases) {
    EXPECT_EQ(TrimDomainName(c.name), c.trimmed);
    EXPECT_EQ(ParseShortUsername(c.name, AUTH_DOMAIN), c.of_windows);
    EXPECT_EQ(ParseShortUsername(c.name, AUTH_LDAP), c.of_ldap);
    EXPECT_EQ(ParseShortUsername(c.name, AUTH_LOCAL), c.name);
  }
  for (const char* name : {"a b", "a\t", "\x7f"}) EXPECT_TRUE(checkUnsupportedUser(name)) << name;
  // An empty name passes this check, so a caller that needs a name has to test for that itself.
  for (const char* name : {"", "jürgen!"}) EXPECT_FALSE(checkUnsupportedUser(name)) << name;
}

TEST(AccountName, FullFormFollowsTheAccountType) {
  AddUser({.name = "DOM\\Dave"});
  SmtpConf smtp;
  smtp.acc_domain_name = "example.org";
  smtp.win_domain_short_name = "DOM";
  EXPECT_EQ(getFullUsername(smtp, "dave", false), "dave");
  smtp.account_type = "ldap";
  EXPECT_EQ(getFullUsername(smtp, "dave", false), "dave@example.org");
  EXPECT_EQ(getFullUsername(smtp, "dave@other", false), "dave@other");
  EXPECT_EQ(getFullUsername(smtp, "dave", true), "");
  EXPECT_TRUE(Logged("WLIBUserRealNameGet fail dave@example.org"));
  smtp.account_type = "win";
  EXPECT_EQ(getFullUsername(smtp, "OTHER\\dave", false), "OTHER\\dave");
  // The lookup ignores case and returns the account's own spelling, here with a capital D.
  EXPECT_EQ(getFullUsername(smtp, "dave", true), "DOM\\Dave");
}

TEST(AccountName, DatabasePathsStayInTheSettingsDirectory) {
  std::string path;
  EXPECT_TRUE(GetUserGrouPolicyConfigPath(path));
  EXPECT_EQ(path, "/var/packages/Orvexa-Server/etc/@local.ugp.db");
  Store("account_type", "ldap");
  Store("acc_domain_name", "example.org");
  EXPECT_TRUE(GetUserGroupDelegationConfigPath(path));
  EXPECT_EQ(path, "/var/packages/Orvexa-Server/etc/example.org.delegation.db");
  Store("acc_domain_name", "../x");
  EXPECT_FALSE(GetUserGrouPolicyConfigPath(path));
  // A refused call leaves the output as the last successful call set it.
  EXPECT_THAT(path, EndsWith("example.org.delegation.db"));
}

TEST(Accounts, LookupsFindOrThrow) {
  EXPECT_EQ(ZarvUser("ALICE").Uid(), 1026u);
  EXPECT_EQ(ZarvUser(1027).RealName(), "bob");
  AddUser({.name = "dave", .gid = 2000});
  EXPECT_THAT(ZarvGroup(2000).Members(false), ElementsAre("alice", "bob"));
  // dave is in the group only through his primary gid, which Members(true) counts and
  // Members(false) does not.
  EXPECT_THAT(ZarvGroup("staff").Members(true), ElementsAre("alice", "bob", "dave"));
  EXPECT_THAT([] { ZarvUser("ghost"); }, ThrowsCode(ErrorCode::kUserGet));
  EXPECT_THAT([] { ZarvGroup(4711); }, ThrowsCode(ErrorCode::kGroupGetByGID));
  EXPECT_EQ(ValidateUser("alice"), 0);
  EXPECT_EQ(ValidateUser("root"), -1);
  EXPECT_EQ(ValidateUser("ghost"), -1);
}

TEST(Accounts, EnumerationsGiveTheServedKindOnly) {
  // Has to run before the lists are stored, as it shows that loading fails without them.
  EXPECT_THAT([] { SmtpExt(); }, ThrowsCode(ErrorCode::kLoadSmtpSettings));
  StoreEmptySmtpLists();
  const uid_t dave = AddUser({.name = "DOM\\dave"});
  // Shares its first letters with DOM, and would be listed below if the backslash were not part of
  // the match.
  AddUser({.name = "DOMINO\\dan"});
  AddUser({.name = "erin@example.org"});
  const gid_t sales = AddGroup("dom\\sales");

  SmtpExt smtp;
  EXPECT_EQ(smtp.MaildirPath(), "/var/spool/mail/@local");
  EXPECT_THAT(smtp.EnumUserNames(), AllOf(Contains("alice"), Each(Not(ContainsRegex("DOM|@")))));
  EXPECT_THAT(Names(smtp.EnumGroups()), AllOf(Contains("users"), Not(Contains("dom\\sales"))));

  smtp.account_type = "win";
  smtp.win_domain_short_name = "DOM";
  EXPECT_EQ(smtp.MaildirPath(), "/var/spool/mail/DOM");
  EXPECT_THAT(smtp.EnumUserUids(), ElementsAre(dave));
  // The group is spelled "dom\sales" and the domain "DOM", so the domain is compared without
  // regard to case.
  EXPECT_THAT(smtp.EnumGroupGids(), ElementsAre(sales));

  smtp.account_type = "ldap";
  smtp.acc_domain_name = "example.org";
  EXPECT_EQ(smtp.MaildirPath(), "/var/spool/mail/example.org");
  EXPECT_THAT(Names(smtp.EnumUsers()), ElementsAre("erin@example.org"));
}

TEST(Accounts, NameServiceThatCannotBeReadIsNotAnEmptyOne) {
  StoreEmptySmtpLists();
  // Built before the files are closed, so that the failures below come from the enumerations and
  // not from loading.
  const SmtpExt smtp;
  MustShell("chmod 600 /etc/passwd /etc/group");
  const AsPackageUser package_user;
  EXPECT_THAT([&] { smtp.EnumUserNames(); }, ThrowsCode(ErrorCode::kUserEnum));
  EXPECT_THAT([&] { smtp.EnumUserUids(); }, ThrowsCode(ErrorCode::kUserInfoEnum));
  EXPECT_THAT([&] { smtp.EnumUsers(false, 0, -1, "a"); },
              ThrowsCode(ErrorCode::kUserInfoEnumBySubstr));
  EXPECT_THAT([&] { smtp.EnumGroups(); }, ThrowsCode(ErrorCode::kGroupInfoEnumBySubstr));
}

TEST(Accounts, SearchPagesTheMatchesAndTheMapKeepsTheFirstSpelling) {
  StoreEmptySmtpLists();
  for (const char* name : {"Team1", "other", "team1", "team2"}) AddUser({.name = name});
  AddUser({.name = "boss", .full_name = "Team Lead"});
  const SmtpExt smtp;
  // The offset counts matches, not accounts: Team1 is skipped, "other" does not count, and team1
  // is the one returned.
  EXPECT_THAT(Names(smtp.EnumUsers(false, 1, 1, "TEAM")), ElementsAre("team1"));
  EXPECT_THAT(Names(smtp.EnumUsers(false, 2, -1, "team")), ElementsAre("team2"));
  // With true the full name is searched too, which adds boss by "Team Lead".
  EXPECT_THAT(Names(smtp.EnumUsers(true, 2, -1, "team")), ElementsAre("team2", "boss"));
  EXPECT_THAT(Names(smtp.EnumGroups(false, 0, -1, "taf")), ElementsAre("staff"));

  const auto users = smtp.EnumLowerCaseNameToUserMap();
  EXPECT_EQ(conf::GetUserRealNameFromMap("tEAM1", users), "Team1");
  EXPECT_EQ(conf::GetUserRealNameFromMap("ghost", users), "");
}

}  // namespace
