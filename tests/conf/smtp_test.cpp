/*
 * These tests follow the SMTP settings from an object through the backend to its stored keys, to a
 * second cluster node and back into a new object. A recording wrapper around the backend utility
 * shows which commands a save issues and that the relay password is not among their arguments. The
 * list tests write raw text into the store to pin how it is parsed, and fill objects with awkward
 * items to pin what a save refuses. Plain fields may be missing when settings are loaded, but the
 * list keys must exist.
 */
#include <zarvtarnwell/conf/relay_client.h>
#include <zarvtarnwell/conf/smtp.h>

#include <algorithm>
#include <map>

#include "conf/fixture.h"

using namespace sandbox;
using namespace testing;

namespace {

// The text is distinctive enough that a search through files and logs finds it only if the
// password itself leaked.
constexpr char kPassword[] = "Tr0ub4dor-and-3";

TEST(Smtp, SettingsReachAnotherNodeAndThePasswordShowsNowhere) {
  Cluster cluster(2);
  cluster[0].Run([] {
    // The wrapper records each call and then hands it to the real utility, so the save still takes
    // effect.
    const FakeProgram utility(zarvtarnwell::kBackendUtility, R"(exec "$REAL" "$@")");
    const AsPackageUser package_user;
    SmtpConf smtp;
    smtp.smtp_port = 2525;
    smtp.smtp_relay_password = kPassword;
    smtp.AddDomain("bücher.example");
    smtp.AddPostScreenDNSBL("dnsbl.example", -2);
    smtp.AddGreylistRule("ip", "192.0.2.0/24", "pass");
    ASSERT_EQ(smtp.SaveSettings(), 0);
    // Saving must encipher a copy, as the object goes on being used with the readable password.
    EXPECT_EQ(smtp.smtp_relay_password, kPassword);
    // The first matcher proves that the password's key did pass through the utility; without it,
    // the second would also hold if no call had been recorded.
    EXPECT_THAT(utility.Calls(), AllOf(Contains(Contains("smtp_relay_password")),
                                       Each(Each(Not(HasSubstr(kPassword))))));
  });

  cluster[1].Run([] {
    // Replication takes time, so each try loads into a new object and no value from an earlier try
    // can satisfy the check.
    ASSERT_TRUE(Eventually([] {
      SmtpConf smtp;
      return smtp.LoadSettings() == 0 && smtp.smtp_port == 2525 &&
             smtp.smtp_relay_password == kPassword;
    }));
    SmtpConf smtp;
    ASSERT_EQ(smtp.LoadSettings(), 0);
    EXPECT_THAT(smtp.GetCanonicalDomain(), ElementsAre("bücher.example"));
    EXPECT_THAT(smtp.GetPostScreenDNSBLList(), ElementsAre(FieldsAre("dnsbl.example", -2)));
    EXPECT_THAT(smtp.GetGreylistRuleList(), ElementsAre(FieldsAre("ip", "192.0.2.0/24", "pass")));
  });

  for (size_t member : {0, 1}) {
    cluster[member].Run([] {
      // The backend keeps its keys in the spool.
      const auto files_with = [](const std::string& text) {
        // The search takes the text literally, and -e keeps a text that begins with a dash from
        // being read as an option.
        return RunProgram({"grep", "-rlF", "-e", text, "/var/packages/Orvexa-Server/etc/",
                           "/var/spool/@Orvexa-Server"})
            .out;
      };
      // On the replica, the backend's copy is its own.
      EXPECT_TRUE(Eventually([&] {
        // Finding the enciphered value in both places first shows that the search works and that
        // the copies have arrived. Only then does an empty result for the readable password mean
        // anything.
        const std::string files = files_with(Stored("smtp_relay_password"));
        return files.find("mailconf.d") != std::string::npos &&
               files.find("/var/spool") != std::string::npos;
      }));
      EXPECT_EQ(files_with(kPassword), "");
      EXPECT_FALSE(Logged(kPassword));
    });
  }
}

// What the backend utility was asked to do, by the command's name.
std::vector<std::string> Commands(const FakeProgram& utility) {
  std::vector<std::string> commands;
  // The command's name is the third word of a call. A shorter call is kept as an empty string, so
  // it still upsets an exact comparison of the list.
  for (const auto& call : utility.Calls()) commands.push_back(call.size() > 2 ? call[2] : "");
  return commands;
}

TEST(Smtp, ASaveReadsTheBackendOnceChangedOrNot) {
  MakeOneNodeCluster();
  SmtpConf first;
  first.smtp_relay_password = kPassword;
  ASSERT_EQ(first.SaveSettings(), 0);

  // Loading first makes this object equal to what is stored, so the save below has nothing to
  // change.
  SmtpConf second;
  ASSERT_EQ(second.LoadSettings(), 0);
  {
    // The inner scope ends this recording, so its calls are not counted with those of the second
    // save.
    const FakeProgram utility(zarvtarnwell::kBackendUtility, R"(exec "$REAL" "$@")");
    EXPECT_EQ(second.SaveSettings(), 0);
    // The fields and the lists are one batch, read at once, and nothing is written.
    EXPECT_THAT(Commands(utility), ElementsAre("held_many"));
  }

  second.smtp_port = 2525;
  second.AddGreylistRule("ip", "192.0.2.0/24", "pass");
  const FakeProgram utility(zarvtarnwell::kBackendUtility, R"(exec "$REAL" "$@")");
  EXPECT_EQ(second.SaveSettings(), 0);
  // The changed keys are written on what that read found, each by one run that writes unless the
  // backend holds the value by then, and their services marked.
  EXPECT_EQ(std::ranges::count_if(utility.Calls(),
                                  [](const std::vector<std::string>& call) {
                                    // The size check protects the access to the fifth word, which
                                    // holds the key. Reads of the service marks are left out,
                                    // since marking a changed service may read them too.
                                    return call.size() > 4 &&
                                           (call[2] == "get" || call[2] == "held_many") &&
                                           !call[4].starts_with("service_change/");
                                  }),
            1);
  for (const char* key : {"smtp_port", "greylist_rule_list"}) {
    EXPECT_THAT(utility.Calls(), Contains(AllOf(Contains("set_if_changed"), Contains(key)))) << key;
  }
  EXPECT_THAT(utility.Calls(), Contains(Contains(HasSubstr("service_change/"))));
  EXPECT_EQ(Stored("greylist_rule_list"), "ip|192.0.2.0/24|pass");
}

// The package user owns the settings' directory and may put anything in place of a file there: a
// pipe must not hold up a caller, who may be root, for as long as nobody writes to it.
TEST(Smtp, SettingThatIsNoRegularFileFailsAtOnce) {
  MakeOneNodeCluster();
  // The file name is derived from the key in the same way as the store derives it, so the
  // replacement sits exactly where the setting is looked up.
  const std::string file = zarvtarnwell::kStoreDir + toLeagalFileName("smtp_port");
  std::map<std::string, std::string> outcomes;
  // The directory comes first because it cannot block a reader, and its outcome is the yardstick
  // for the pipe.
  for (const char* kind : {"mkdir", "mkfifo"}) {
    // Creating the object as the package user gives it the owner it would have in practice.
    MustShell(std::string("rm -rf ") + file + "; runuser -u Orvexa-Server -- " + kind + " " + file);
    // The calls run as a separate job, so one that hangs makes the wait below fail and does not
    // freeze the whole test.
    Job<std::string> calls([] {
      std::string value;
      SmtpConf smtp;
      const int load = smtp.LoadSettings();
      smtp.smtp_port = 2526;
      return std::to_string(mailConfGet("smtp_port", value)) + " " + std::to_string(load) + " " +
             std::to_string(mailConfSet("smtp_port", "2527")) + " " +
             std::to_string(smtp.SaveSettings());
    });
    ASSERT_TRUE(Eventually([&] { return !calls.Running(); })) << kind << " holds the calls up";
    outcomes[kind] = calls.Wait();
    EXPECT_TRUE(Logged("mailconf.d/smtp_port")) << kind;
  }
  EXPECT_EQ(outcomes["mkfifo"], outcomes["mkdir"]);
  // In order these are get, load, set and save. The load tolerates one unreadable plain field and
  // returns 0, but neither way of writing may report success.
  EXPECT_EQ(outcomes["mkdir"], "-1 0 -1 -1");
}

TEST(Smtp, LoadsTwiceAlsoWhenThePasswordHasBecomeEmpty) {
  MakeOneNodeCluster();
  SmtpConf smtp;
  smtp.smtp_relay_password = kPassword;
  ASSERT_EQ(smtp.Save(), 0);
  // On the second pass the object already holds the readable password. Deciphering that in place
  // of the stored text would fail or garble it.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(smtp.LoadSettings(), 0);
    EXPECT_EQ(smtp.smtp_relay_password, kPassword);
  }
  // Or the dispatcher's copy of the saved password could come after the empty one.
  AwaitDispatcher();
  Store("smtp_relay_password", "");
  ASSERT_EQ(smtp.LoadSettings(), 0);
  // An empty stored value has to overwrite the password from the previous load, otherwise the
  // object would keep using one that was removed.
  EXPECT_EQ(smtp.smtp_relay_password, "");

  Store("smtp_relay_password", "not enciphered");
  EXPECT_EQ(smtp.LoadSettings(), -1);
  // The earlier loads of this same object succeeded, so a failed one must also take the loaded
  // state back.
  EXPECT_FALSE(smtp.IsLoaded());
  EXPECT_TRUE(Logged("WLIBCCryptSzDecrypt fail"));
}

TEST(Smtp, PasswordThatDoesNotFitStoresNothing) {
  MakeOneNodeCluster();
  SmtpConf smtp;
  // 243 characters are more than the encryption accepts. The cluster exists, so the failure cannot
  // come from a missing backend.
  smtp.smtp_relay_password.assign(243, 'p');
  EXPECT_EQ(smtp.SaveSettings(), -1);
  EXPECT_TRUE(Logged("relay password encrypt fail"));
  // The port is an ordinary field with nothing wrong in it. Its absence shows that the password is
  // enciphered before the first key is written.
  EXPECT_EQ(Stored("smtps_port"), "(missing)");
}

TEST(Smtp, ShortDomainNameFollowsTheWorkgroup) {
  MakeOneNodeCluster();
  WriteFile("/etc/samba/smb.conf",
            "[Global]\n ; workgroup = old\n Workgroup = sales\n[share]\nworkgroup = no\n");
  SmtpConf smtp;
  for (const auto& [type, name] : {std::pair{"win", "SALES"}, {"ldap", ""}}) {
    smtp.account_type = type;
    // The caller's value is overridden in both passes: by the workgroup for "win" and by an empty
    // text for "ldap". As "win" runs first, the second pass also shows that the old name gets
    // cleared.
    smtp.win_domain_short_name = "MINE";
    ASSERT_EQ(smtp.SaveSettings(), 0);
    EXPECT_EQ(Stored("win_domain_short_name"), name);
  }
}

TEST(SmtpLists, OnlyTheListKeysMustExist) {
  SmtpConf smtp;
  EXPECT_EQ(smtp.LoadSettings(), -1);
  EXPECT_TRUE(Logged("load domain list load fail"));
  StoreEmptySmtpLists();
  EXPECT_EQ(smtp.LoadSettings(), 0);
  // This key was not stored either, so the load supplies a default for it and does not fail.
  EXPECT_EQ(smtp.smtp_main_domain, "localdomain");
}

TEST(SmtpLists, LocalDomainsAreTheMapAndItsFurtherNames) {
  StoreEmptySmtpLists();
  Store("canonical_domain", "canonical.example");
  // Id 1 occurs twice and the later name wins, so old.example disappears. The item without a slash
  // is skipped.
  Store("virtual_multiple_domain", "1/old.example, 2/bücher.example, junk, 1/one.example");
  // The number at the end of the key is the domain id, so these names belong to id 2.
  Store("additional_domain-2", "also.example, xn--mnchen-3ya.example");
  SmtpConf smtp;
  ASSERT_EQ(smtp.LoadSettings(), 0);
  EXPECT_THAT(smtp.GetMultiDomainMap(),
              ElementsAre(Pair(1, "one.example"), Pair(2, "bücher.example")));
  for (const char* domain :
       {"one.example", "xn--bcher-kva.example", "also.example", "münchen.example"}) {
    EXPECT_TRUE(smtp.IsLocalDomain(domain)) << domain;
  }
  EXPECT_FALSE(smtp.IsLocalDomain("canonical.example"));
  EXPECT_FALSE(smtp.IsLocalDomain(3));

  int id = 0;
  std::string name;
  // The second call uses the id that the first one fills in, and && guarantees that order.
  EXPECT_TRUE(smtp.GetDomainId("bücher.example", id) && smtp.GetDomainName(id, name));
  EXPECT_EQ(name, "bücher.example");
  // The old entry shows that the list is emptied even when the id has no further names and the
  // call returns -1.
  std::list<std::string> names = {"stale"};
  EXPECT_EQ(smtp.GetAdditionalDomainList(1, names), -1);
  EXPECT_THAT(names, IsEmpty());
}

TEST(SmtpLists, MalformedDomainIdFailsTheLoad) {
  StoreEmptySmtpLists();
  // The ids are empty, not a number, and one above the largest 32-bit signed integer. Unlike an
  // item without a slash, a bad id fails the whole load.
  for (const char* item : {"/a.example", "x/a.example", "2147483648/a.example"}) {
    Store("virtual_multiple_domain", std::string("1/ok.example, ") + item);
    SmtpConf smtp;
    EXPECT_EQ(smtp.LoadSettings(), -1) << item;
    EXPECT_TRUE(Logged(item));
    // The valid first item must not remain, so a failed load leaves no half-filled map.
    EXPECT_THAT(smtp.GetMultiDomainMap(), IsEmpty());
  }
}

TEST(SmtpLists, IncompleteStoredItemsAreSkipped) {
  StoreEmptySmtpLists();
  // The first item has no score and the last has no server, so both are dropped. The others are
  // trimmed: "x" is no number and counts as 0, and the text after the 3 is ignored.
  Store("postscreen_dnsbl_server", "lonely.example,  a.example |x, b.example|3|extra, |");
  Store("greylist_rule_list", "a||c, d|e|f");
  SmtpConf smtp;
  ASSERT_EQ(smtp.LoadSettings(), 0);
  EXPECT_THAT(smtp.GetPostScreenDNSBLList(),
              ElementsAre(FieldsAre("a.example", 0), FieldsAre("b.example", 3)));
  EXPECT_THAT(smtp.GetGreylistRuleList(), ElementsAre(FieldsAre("d", "e", "f")));
  EXPECT_TRUE(Logged("lonely.example") && Logged("a||c"));
}

// A blank server would be refused by every later save, the relay host type's among them.
TEST(SmtpLists, BlankDnsblServerIsSkippedAndSavesGoOn) {
  MakeOneNodeCluster();
  // Two items have only blanks before the bar and are skipped. In the last one the blank field is
  // passed over, so x.example gets the score 2.
  Store("postscreen_dnsbl_server", "ok.example|1,  |5,    | 7, x.example| |2");
  SmtpConf smtp;
  ASSERT_EQ(smtp.LoadSettings(), 0);
  EXPECT_THAT(smtp.GetPostScreenDNSBLList(),
              ElementsAre(FieldsAre("ok.example", 1), FieldsAre("x.example", 2)));
  EXPECT_EQ(RelayHost().setRelayHostType("single"), 0);
  // Setting the host type rewrote this list as well, now without the skipped items and in its
  // regular spacing.
  EXPECT_EQ(Stored("postscreen_dnsbl_server"), "ok.example|1, x.example|2");
  EXPECT_THAT(Stored("smtp_relay_client_host_type"), HasSubstr("single"));
}

TEST(SmtpLists, AddingKeepsTheFirstOfEqualEntries) {
  SmtpConf smtp;
  smtp.AddPostScreenDNSBL("a", 1);
  // Names are trimmed before they are compared, so this equals the first entry and its score 2 is
  // dropped.
  smtp.AddPostScreenDNSBL(" a ", 2);
  // Duplicates are also caught within one batch: b keeps 3, and neither the 4 for a nor the 5 for
  // b gets in.
  smtp.AddPostScreenDNSBLs({{"b", 3}, {"a", 4}, {"b", 5}});
  EXPECT_THAT(smtp.GetPostScreenDNSBLList(), ElementsAre(FieldsAre("a", 1), FieldsAre("b", 3)));
  smtp.AddGreylistRule("1", "key", "1");
  // Only the middle field decides whether two rules are equal. The first rule here differs in both
  // other fields and is dropped, while the second matches in both and is added.
  smtp.AddGreylistRules({{"2", "key", "2"}, {"1", "other", "1"}});
  EXPECT_THAT(smtp.GetGreylistRuleList(),
              ElementsAre(FieldsAre("1", "key", "1"), FieldsAre("1", "other", "1")));
}

TEST(SmtpLists, ItemThatWouldNotReadBackLeavesItsKeyAlone) {
  MakeOneNodeCluster();
  Store("canonical_domain", "kept");
  Store("postscreen_dnsbl_server", "kept|1");
  Store("greylist_rule_list", "k|e|pt");
  // The texts are empty, contain the item separator, a zero byte or the field separator, or are
  // too long. The explicit length 3 is needed because the string would otherwise end at the zero
  // byte.
  for (const std::string& text : {std::string(), std::string("a, b"), std::string("a\0b", 3),
                                  std::string("a|b"), std::string(1022, 'x')}) {
    SmtpConf smtp;
    // Adding reports nothing about a bad item, so the refusal shows only when the list is saved.
    smtp.AddPostScreenDNSBL(text, 1);
    smtp.AddGreylistRule("a", "b", text);
    EXPECT_EQ(smtp.SavePostScreenDNSBLList(), -1) << text;
    EXPECT_EQ(smtp.SaveGreylistRuleList(), -1) << text;
  }
  for (const char* name : {"", "a, b"}) {
    SmtpConf smtp;
    smtp.AddDomain(name);
    EXPECT_EQ(smtp.SaveDomainList(), -1);
  }
  EXPECT_EQ(Stored("canonical_domain"), "kept");
  EXPECT_EQ(Stored("postscreen_dnsbl_server"), "kept|1");
  EXPECT_EQ(Stored("greylist_rule_list"), "k|e|pt");

  // A whole save stores what comes before the list that it refuses, as saving each in turn would.
  SmtpConf whole;
  whole.smtp_port = 2526;
  whole.AddDomain("new.example");
  whole.AddPostScreenDNSBL("a|b", 1);
  // This rule is valid, yet its key keeps the old value below, because the save stops at the
  // refused list before it.
  whole.AddGreylistRule("n", "e", "w");
  EXPECT_EQ(whole.SaveSettings(), -1);
  EXPECT_TRUE(Logged("postscreen dnsbl list save fail"));
  EXPECT_EQ(Stored("smtp_port") + " " + Stored("canonical_domain"), "2526 new.example");
  EXPECT_EQ(Stored("postscreen_dnsbl_server") + " " + Stored("greylist_rule_list"),
            "kept|1 k|e|pt");

  SmtpConf smtp;
  // With the leading blank this has 1022 characters, the length refused above, but trimming leaves
  // 1021. The limit therefore applies to the trimmed name, without the score that is appended to
  // it.
  smtp.AddPostScreenDNSBL(' ' + std::string(1021, 'x'), 1);
  EXPECT_EQ(smtp.SavePostScreenDNSBLList(), 0);
  EXPECT_EQ(Stored("postscreen_dnsbl_server"), std::string(1021, 'x') + "|1");
}

}  // namespace
