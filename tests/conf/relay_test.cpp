/*
 * Exports relay settings into Postfix tables and asks postmap what they answer, so the tables are
 * judged as Postfix would read them. The path is the same in most tests: set or store a list, call
 * exportRelayMap, look up keys. RelayClient writes trust_network and relay_domains, and RelayHost
 * writes the transport, sender and password tables. The store keys are crossed: RelayClient reads
 * smtp_relay_host_*, and RelayHost reads smtp_relay_client_*. For failures a Snapshot() from
 * before is compared with one from after, since a failed export has to leave the old tables in
 * place.
 */
#include <zarvtarnwell/conf/relay_client.h>
#include <zarvtarnwell/conf/relay_host.h>
#include <zarvtarnwell/platform/os/json.h>

#include <sys/stat.h>

#include <regex>

#include "conf/fixture.h"

using namespace sandbox;
using namespace testing;
using zarvtarnwell::ParseJson;

namespace {

const std::string kEtc = kTarget + "/etc/";
const std::string kPostmapTool = kTarget + "/sbin/postmap";

// What Debian's own postmap finds, in a table of the package's or, by a full path, anywhere.
std::string Lookup(const std::string& key, const std::string& table, const char* type = "hash:") {
  const std::string path = table.starts_with('/') ? table : kEtc + table;
  const Outcome outcome = RunProgram({"/usr/sbin/postmap", "-q", key, type + path});
  // A warning from postmap fails the test even when the key is found.
  EXPECT_EQ(outcome.err, "");
  // An answer ends with a newline, which is cut off. A key that is not there gives a non-zero
  // status.
  return outcome.status == 0 ? outcome.out.substr(0, outcome.out.size() - 1) : "(none)";
}

// What the package's postmap, under the package's main.cf, finds in a table of the package's. It
// reads a text table whole as it opens it, and warns of each key that it has had before.
std::string Answer(const std::string& key, const std::string& table) {
  const Outcome outcome = RunProgram({kPostmapTool, "-q", key, "texthash:" + kEtc + table});
  EXPECT_EQ(outcome.err, "") << table;
  return outcome.status == 0 ? outcome.out.substr(0, outcome.out.size() - 1) : "(none)";
}

// The names and contents of all tables.
std::string Snapshot() { return MustShell("find " + kEtc + " -type f | sort | xargs cksum"); }

// The pattern goes through the JSON writer, so that one such as "a\" reaches the export as a
// pattern and not as broken JSON.
std::string Enabled(const std::string& pattern) {
  Json::Value list;
  list[0]["enable"] = true;
  list[0]["pattern"] = pattern;
  return zarvtarnwell::CompactJson(list);
}

TEST(Inbound, PostfixFindsTheTrustedNetworksAndRelayDomains) {
  MakeOneNodeCluster();
  RelayClient relay;
  ASSERT_EQ(relay.exportRelayMap(), 0);
  // With nothing configured only the loopback networks are trusted.
  EXPECT_EQ(ReadFile(kEtc + "trust_network"), "127.0.0.0/8 OK\n[::1]/128 OK\n");
  {
    // After root, and on a host whose own Postfix is not set up.
    MustShell("mv /etc/postfix /etc/postfix.away");
    const AsPackageUser package_user;
    ASSERT_EQ(relay.setRelayClient("network", *ParseJson(R"([
        {"description": "office", "enable": true, "pattern": "192.168.1.7/255.255.255.0"},
        {"enable": true, "pattern": "2001:db8::1/32"}, {"pattern": "198.51.100.1"}])")),
              0);
    ASSERT_EQ(relay.setRelayClient("domain", *ParseJson(Enabled("bücher.example"))), 0);
    ASSERT_EQ(relay.exportRelayMap(), 0);
  }
  MustShell("mv /etc/postfix.away /etc/postfix");
  for (const char* address : {"127.0.0.1", "::1", "192.168.1.200", "2001:db8:5::5"}) {
    EXPECT_EQ(Lookup(address, "trust_network", "cidr:"), "OK") << address;
  }
  for (const char* address : {"192.168.2.1", "198.51.100.1", "10.0.0.9"}) {
    EXPECT_EQ(Lookup(address, "trust_network", "cidr:"), "(none)") << address;
  }
  EXPECT_EQ(Lookup("bücher.example", "relay_domains"), "OK");
  // One pattern gives two keys, the UTF-8 name and its ASCII form, so that either spelling is
  // found.
  EXPECT_EQ(Lookup("xn--bcher-kva.example", "relay_domains"), "OK");

  std::list<RelayClientInfo> entries(2);
  // The list starts with two blank entries and three are stored: the call appends, and returns the
  // length of the whole list, 2 + 3 = 5.
  EXPECT_EQ(relay.getRelayClient("network", entries), 5);
  EXPECT_THAT(entries, Contains(FieldsAre("office", true, "192.168.1.7/255.255.255.0")));
  // The names of the lists are case-sensitive.
  EXPECT_EQ(relay.setRelayClient("Network", Json::arrayValue), -1);

  Store("smtp_ignore_lan_auth", "yes");
  ASSERT_EQ(relay.exportRelayMap(), 0);
  std::vector<std::string> defaults;
  ASSERT_EQ(RelayClient::getDefaultMynetworks(defaults), 0);
  ASSERT_THAT(defaults, Not(IsEmpty()));
  // Each network by its first address, which postmap takes without brackets.
  for (std::string network : defaults) {
    network = network.substr(0, network.find('/'));
    // Turns "[::1]", for example, into "::1".
    std::erase_if(network, [](char c) { return c == '[' || c == ']'; });
    EXPECT_EQ(Lookup(network, "trust_network", "cidr:"), "OK") << network;
  }
  for (const char* address : {"10.0.0.9", "192.168.1.200", "2001:db8:5::5"}) {
    EXPECT_EQ(Lookup(address, "trust_network", "cidr:"), "OK") << address;
  }
}

TEST(Inbound, FailedExportKeepsPreviousTables) {
  StoreEmptySmtpLists();
  Store("smtp_relay_host_domain", Enabled("a.example"));
  RelayClient relay;
  ASSERT_EQ(relay.exportRelayMap(), 0);
  const std::string tables = Snapshot();

  // A valid change to the other table. If trust_network were replaced before the domains are found
  // to be bad, the snapshot at the end would differ.
  Store("smtp_relay_host_network", Enabled("192.0.2.0/24"));
  for (const std::string& list :
       {std::string("{}"), std::string("[1]"), std::string(R"([{"enable": "yes"}])"), Enabled(""),
        Enabled("a.example OK\nb.example"), Enabled("a b"), Enabled("a\\"), Enabled("\xff.example"),
        Enabled("b.example:")}) {
    // Each list is bad in one way: the wrong JSON shape, an "enable" that is text, or a pattern
    // that does not fit one table line. "a.example OK\nb.example" would make two entries out of
    // one.
    Store("smtp_relay_host_domain", list);
    EXPECT_EQ(relay.exportRelayMap(), 1) << list;
  }
  // The domains are valid again, so that the failures below come from the full disk and then from
  // the networks alone.
  Store("smtp_relay_host_domain", Enabled("b.example"));
  {
    const FullDisk full(kEtc);
    EXPECT_EQ(relay.exportRelayMap(), 1);
  }
  // Read up to the first non-digit, "1.2.3.4/2 4" would trust a quarter of IPv4.
  for (const char* network : {"192.0.2.300", "1.2.3.4/2 4", "10.2.0.0/16abc", "10.0.0.0/8 REJECT",
                              "10.0.0.0/+8", "2001:db8::/3 2"}) {
    Store("smtp_relay_host_network", Enabled(network));
    EXPECT_EQ(relay.exportRelayMap(), 1) << network;
    EXPECT_TRUE(Logged("[Relay Host] Export pattern " + std::string(network) + " failed"));
  }
  EXPECT_EQ(Snapshot(), tables);
  EXPECT_EQ(Lookup("1.2.3.4", "trust_network", "cidr:"), "(none)");
}

TEST(Inbound, RelayDomainsWriteEachKeyOnce) {
  StoreEmptySmtpLists();
  Store("smtp_relay_host_domain", R"([
      {"enable": true, "pattern": "Dup.example"}, {"enable": true, "pattern": "dup.example"},
      {"enable": true, "pattern": "BÜCHER.example"}, {"enable": true, "pattern": "bücher.example"},
      {"enable": true, "pattern": "STRASSE.example"}, {"enable": true, "pattern": "straße.example"}
      ])");
  ASSERT_EQ(RelayClient().exportRelayMap(), 0);
  // STRASSE and straße are the pair that lower-casing alone does not bring together, since only
  // full case folding turns ß into ss.
  for (const char* domain : {"dup.example", "bücher.example", "xn--bcher-kva.example",
                             "strasse.example", "Straße.example"}) {
    EXPECT_EQ(Answer(domain, "relay_domains"), "OK") << domain;
  }
  EXPECT_EQ(Answer("other.example", "relay_domains"), "(none)");
}

TEST(Inbound, FailedRenameOrPostmapIsReported) {
  StoreEmptySmtpLists();
  {
    const FakeProgram postmap(kPostmapTool, "exit 1");
    EXPECT_EQ(RelayClient().exportRelayMap(), 1);
  }
  Remove(kEtc + "trust_network");
  // A file cannot be renamed over a directory, so the new table cannot take its place.
  MakeDirectory(kEtc + "trust_network");
  EXPECT_EQ(RelayClient().exportRelayMap(), 1);
  Remove(kEtc);
  // Without the settings directory the result is -1, where a table that could not be put in place
  // gave 1.
  EXPECT_EQ(RelayClient().exportRelayMap(), -1);
}

TEST(Inbound, DefaultNetworksAreReadWholeOrNotAtAll) {
  const std::string postconf = kTarget + "/sbin/postconf";
  std::vector<std::string> networks;
  for (const char* script : {"printf 'mynetworks = 10.1.0.0/1'", "echo 'mynetworks = '",
                             "echo 'mynetworks = 10.0.0.0/8'; exit 1"}) {
    const FakeProgram fake(postconf, script);
    EXPECT_EQ(RelayClient::getDefaultMynetworks(networks), -1) << script;
  }
  // The shell expands the braces to 100 networks on one line of some 1300 characters, which has to
  // be read to its end.
  const FakeProgram fake(postconf, "echo mynetworks = 10.{1..100}.0.0/16");
  EXPECT_EQ(RelayClient::getDefaultMynetworks(networks), 0);
  EXPECT_THAT(networks, AllOf(SizeIs(100), Each(EndsWith(".0.0/16"))));
}

// The fields go by position. The id is empty so that setRelayHost gives one, and "mine" is a
// service name that it replaces. The password has a colon and a blank in it, to show that it
// reaches the table in one piece.
RelayHostInfo Host(const std::string& server, const std::list<Rule>& rules = {}) {
  return {"", server, 587, rules, "a host", true, true, "me", "pass: word", "mine", true};
}

// Each test starts with a one-node cluster of its own and a new relay_. The static functions of
// RelayHost are tested outside this fixture, as they need no cluster.
class Outbound : public Test {
 protected:
  void SetUp() override { MakeOneNodeCluster(); }

  RelayHost relay_;
};

TEST_F(Outbound, PostfixFindsTransportsAndPasswords) {
  // Stands first in the list though it is off. It gets no table entry but still takes number 0,
  // which makes the service of s.example relay-sender1.
  RelayHostInfo off = Host("off.example", {{"domain", "off.example"}});
  off.enable = false;
  ASSERT_EQ(relay_.setRelayHostType("single"), 0);
  ASSERT_EQ(relay_.setSingleRelayHost(Host("smart.example")), 0);
  ASSERT_EQ(relay_.setRelayHost("sender", {off, Host("s.example", {{"domain", "bücher.example"}})}),
            0);
  ASSERT_EQ(relay_.setRelayHost("recipient",
                                {Host("münchen.example", {{"address", "x@a.example"},
                                                          {"domain", "xn--bcher-kva.example"}})}),
            0);
  // Without a umask new files get whatever mode they are created with, so the 0600 checked below
  // has to come from the export itself.
  umask(0);
  ASSERT_EQ(relay_.exportRelayMap(), 0);
  {
    const AsPackageUser package_user;
    // The second export runs without root's rights and has to replace the tables that root has
    // just written.
    ASSERT_EQ(relay_.exportRelayMap(), 0);
  }

  EXPECT_EQ(ReadFile(kEtc + "sender_relay"),
            "@bücher.example relay-sender1:[s.example]:587\n"
            "@xn--bcher-kva.example relay-sender1:[s.example]:587\n\n");
  // Every entry of every table.
  const std::string hop = "[xn--mnchen-3ya.example]:587";
  const struct {
    const char* table;
    const char* key;
    std::string value;
  } entries[] = {
      {"relay_transport", "x@a.example", "relay-recipient0:" + hop},
      {"relay_transport", "bücher.example", "relay-recipient0:" + hop},
      {"relay_transport", "xn--bcher-kva.example", "relay-recipient0:" + hop},
      {"sender_relay", "@bücher.example", "relay-sender1:[s.example]:587"},
      {"sender_relay", "@xn--bcher-kva.example", "relay-sender1:[s.example]:587"},
      {"relay/sasl_passwd", "[smart.example]:587", "me:pass: word"},
      {"relay/sasl_passwd_relay-recipient0", hop.c_str(), "me:pass: word"},
      {"relay/sasl_passwd_relay-sender1", "[s.example]:587", "me:pass: word"},
  };
  for (const auto& [table, key, value] : entries) {
    EXPECT_EQ(Lookup(key, table), value) << table << " " << key;
  }
  // Three password tables, for the single host, recipient 0 and sender 1, each as text and as a
  // .db file.
  EXPECT_THAT(ListDirectory(kEtc + "relay"), SizeIs(6));
  for (const std::string& name : ListDirectory(kEtc + "relay")) {
    EXPECT_EQ(ModeOf(kEtc + "relay/" + name), 0600u) << name;
  }
  EXPECT_THAT(Stored("smtp_relay_client_sender"), Not(HasSubstr("pass: word")));

  ASSERT_EQ(relay_.setRelayHostType("none"), 0);
  ASSERT_EQ(relay_.setRelayHost("recipient", {}), 0);
  ASSERT_EQ(relay_.exportRelayMap(), 0);
  // The export also removes the password files of hosts that are no longer in use; only those of
  // the sender stay.
  EXPECT_THAT(ListDirectory(kEtc + "relay"),
              ElementsAre("sasl_passwd_relay-sender1", "sasl_passwd_relay-sender1.db"));
  EXPECT_EQ(Lookup("x@a.example", "relay_transport"), "(none)");
}

TEST_F(Outbound, NoKeyLeadsToTwoHosts) {
  const std::pair<std::string, std::string> kTwins[] = {{"Dup.example", "dup.example"},
                                                        {"BÜCHER.example", "bücher.example"},
                                                        {"BÜCHER.example", "xn--bcher-kva.example"},
                                                        {"STRASSE.example", "straße.example"}};
  for (const char* list : {"sender", "recipient"}) {
    for (const auto& [first, second] : kTwins) {
      SCOPED_TRACE(second);
      // A table gives one answer for a key, so two active hosts must not share one. The names are
      // compared as the table would hold them: "BÜCHER.example" and "xn--bcher-kva.example" lead
      // to the same key.
      EXPECT_EQ(relay_.setRelayHost(list, {Host("a.example", {{"domain", first}}),
                                           Host("b.example", {{"domain", second}})}),
                -1);
    }
  }
  EXPECT_TRUE(Logged("[Relay Client] Rule dup.example of host 2 is an earlier host's"));
  EXPECT_EQ(Stored("smtp_relay_client_sender"), "(missing)");
  EXPECT_EQ(Stored("smtp_relay_client_recipient"), "(missing)");

  // One host may name a key twice, and a host that is off may have another's.
  RelayHostInfo off = Host("off.example", {{"domain", "dup.example"}});
  off.enable = false;
  for (const char* list : {"sender", "recipient"}) {
    ASSERT_EQ(relay_.setRelayHost(list, {Host("a.example", {{"domain", "Dup.example"},
                                                            {"domain", "dup.example"},
                                                            {"domain", "BÜCHER.example"},
                                                            {"domain", "bücher.example"}}),
                                         off}),
              0);
  }
  ASSERT_EQ(relay_.exportRelayMap(), 0);
  for (const std::string key : {"dup.example", "bücher.example", "xn--bcher-kva.example"}) {
    EXPECT_EQ(Answer(key, "relay_transport"), "relay-recipient0:[a.example]:587");
    EXPECT_EQ(Answer('@' + key, "sender_relay"), "relay-sender0:[a.example]:587");
  }

  // Stored before they were checked, twins fail the export of their table.
  const std::string stored = Stored("smtp_relay_client_recipient");
  // Switches the second host on in the store itself, which goes past the check in setRelayHost.
  // Both hosts then claim dup.example.
  Store("smtp_relay_client_recipient",
        std::regex_replace(stored, std::regex("\"enable\":false"), "\"enable\":true"));
  EXPECT_EQ(relay_.exportRelayMap(), -1);
  // The table from the last good export still answers.
  EXPECT_EQ(Answer("dup.example", "relay_transport"), "relay-recipient0:[a.example]:587");

  // Postfix would take "a.example:" for a line of an aliases file.
  ASSERT_EQ(relay_.setRelayHost("recipient", {Host("a.example", {{"domain", "c.example:"}})}), 0);
  EXPECT_EQ(relay_.exportRelayMap(), -1);
  EXPECT_TRUE(Logged("[Relay Client] Rule pattern cannot be written into a table"));
}

TEST_F(Outbound, HostsReadBackWithIdsAndServiceNames) {
  RelayHostInfo named = Host("b.example", {{"domain", "a.example"}});
  named.id = "kept";
  ASSERT_EQ(relay_.setRelayHost("sender", {Host("a.example"), named, Host("c.example")}), 0);
  std::list<RelayHostInfo> list;
  ASSERT_EQ(relay_.getRelayHost("sender", list), 3);
  const std::vector hosts(list.begin(), list.end());
  // The id that was given stays, while the service name "mine" has become relay-sender1, after the
  // list and the position in it.
  EXPECT_THAT(hosts[1],
              FieldsAre("kept", "b.example", 587, ElementsAre(FieldsAre("domain", "a.example")),
                        "a host", true, true, "me", "pass: word", "relay-sender1", true));
  // Hosts without an id get ten random letters and digits, different for each host.
  EXPECT_THAT(hosts[0].id, AllOf(MatchesRegex("[0-9A-Za-z]{10}"), Ne(hosts[2].id)));

  RelayHostInfo single;
  bool empty = false;
  ASSERT_EQ(relay_.getSingleRelayHost(single, empty), 0);
  // Nothing stored is a success with the flag set, not an error.
  EXPECT_TRUE(empty);
  named.enable = false;
  ASSERT_EQ(relay_.setSingleRelayHost(named), 0);
  ASSERT_EQ(relay_.getSingleRelayHost(single, empty), 0);
  EXPECT_FALSE(empty);
  // The single host keeps only its server, port and login data. The id, rules, description and
  // service name come back empty, and it reads as enabled although it was stored with enable off.
  EXPECT_THAT(single, FieldsAre("", "b.example", 587, IsEmpty(), "", true, true, "me", "pass: word",
                                "", true));
}

TEST_F(Outbound, RefusedHostsStoreNothing) {
  Store("smtp_hostname", "mail.example");
  Store("virtual_multiple_domain", "1/bücher.example");
  RelayHostInfo twin = Host("a.example");
  twin.id = "twin";
  // The server is this host's own name, which would send the mail back to itself. That gives -2,
  // apart from the -1 for malformed input.
  EXPECT_EQ(relay_.setSingleRelayHost(Host("mail.example")), -2);
  // The own domain is stored in UTF-8 and the server given in its ASCII form, and they still count
  // as the same. The valid host before it is not stored either.
  EXPECT_EQ(relay_.setRelayHost("sender", {twin, Host("xn--bcher-kva.example")}), -2);
  // Two hosts must not have the same id.
  EXPECT_EQ(relay_.setRelayHost("sender", {twin, twin}), -1);
  EXPECT_EQ(relay_.setRelayHost("Sender", {twin}), -1);
  EXPECT_EQ(relay_.setRelayHostType("multiple"), -1);
  EXPECT_EQ(Stored("smtp_relay_client_sender"), "(missing)");

  // An object that has seen a value must not bring it back after somebody has cleared it.
  Store("smtp_hostname", "");
  EXPECT_EQ(relay_.setSingleRelayHost(Host("mail.example")), 0);
  EXPECT_EQ(Stored("smtp_hostname"), "");
}

TEST_F(Outbound, BadHostCostsNoWorkingTable) {
  const RelayHostInfo good = Host("a.example", {{"domain", "b.example"}});
  ASSERT_EQ(relay_.setRelayHost("sender", {good}), 0);
  ASSERT_EQ(relay_.exportRelayMap(), 0);
  const std::string tables = Snapshot();
  const Json::Value stored = *ParseJson(Stored("smtp_relay_client_sender"));
  // Valid, but not exported yet. If the recipients' tables were written before the senders turn
  // out to be bad, the snapshot at the end would show it.
  ASSERT_EQ(relay_.setRelayHost("recipient", {good}), 0);

  const std::pair<const char*, Json::Value> faults[] = {
      {"port", 65536},
      {"port", "25"},
      {"server", ""},
      {"server", "a.example]:25\n* smtp:[evil.example"},
      {"auth_name", "me:other"},
      {"auth_name", " me"},
      {"auth_password", "not enciphered"},
      {"service_name", "/../../../../escaped"},
      {"service_name", "smtp:[evil.example],"},
      // Postfix would take the default transport, and the password table a name of no host.
      {"service_name", ""},
      {"rule_list", *ParseJson(R"([{"rule_type": "Domain", "pattern": "a"}])")},
      {"rule_list", *ParseJson(R"([{"rule_type": "domain", "pattern": "a smtp:[evil]"}])")},
  };
  for (const auto& [member, value] : faults) {
    // Starts from the good list each time, so that only the one member is at fault.
    Json::Value list = stored;
    list[0][member] = value;
    Store("smtp_relay_client_sender", zarvtarnwell::CompactJson(list));
    EXPECT_EQ(relay_.exportRelayMap(), -1) << list.toStyledString();
  }
  // These go through setRelayHost, which enciphers them, so the fault shows only when the export
  // opens them. The newline would start a second entry in the password table, with a host and
  // login of its own.
  for (const char* password : {"s3cret\n[evil]:25 a:b", "s3cret ", "s3cret\xff"}) {
    RelayHostInfo host = good;
    host.auth_password = password;
    ASSERT_EQ(relay_.setRelayHost("sender", {host}), 0);
    EXPECT_EQ(relay_.exportRelayMap(), -1) << password;
  }
  // The failed exports must not have written a password into the log.
  EXPECT_FALSE(Logged("s3cret"));

  // The list is good again, so only the full disk can make the next export fail.
  ASSERT_EQ(relay_.setRelayHost("sender", {good}), 0);
  {
    const FullDisk full(kEtc);
    EXPECT_EQ(relay_.exportRelayMap(), -1);
  }
  EXPECT_EQ(Snapshot(), tables);
}

TEST(OutboundTable, PasswordsNeverEnterAReadableFile) {
  const std::string path = kEtc + "passwords";
  // An empty sender table first, which leaves a readable .db file without any secret in it.
  ASSERT_EQ(RelayHost::exportRelayHost(path, RelayClientFileType::kSenderRelay, {}), 0);
  // Whoever opened the compiled file while it was readable still has it open.
  ASSERT_EQ(link((path + ".db").c_str(), (kEtc + "held").c_str()), 0);
  ASSERT_EQ(RelayHost::exportRelayHost(path, RelayClientFileType::kSaslPassword, {Host("a")}), 0);
  EXPECT_EQ(Lookup("[a]:587", "passwords"), "me:pass: word");
  EXPECT_EQ(ModeOf(path + ".db"), 0600u);
  // The link stands for that open file, as it leads to the same inode. Passwords written into the
  // existing file would show up here, so the export has to make a new one and put it in its place.
  EXPECT_THAT(ReadFile(kEtc + "held"), Not(HasSubstr("pass: word")));
}

TEST(Relay, ExportFileWritesOneTableButNotOverADevice) {
  StoreEmptySmtpLists();
  Store("smtp_relay_host_domain", Enabled("a.example"));
  constexpr auto kPasswords = RelayClientFileType::kSaslPassword;
  ASSERT_EQ(RelayClient().exportFile("/srv/in", RelayHostFileType::kDomain), 0);
  ASSERT_EQ(RelayHost::exportFile("/srv/out", kPasswords, {Host("a")}), 0);
  EXPECT_EQ(ReadFile("/srv/in"), "a.example OK\n");
  EXPECT_EQ(ReadFile("/srv/out"), "[a]:587 me:pass: word\n");
  EXPECT_EQ(Lookup("a.example", "/srv/in", "texthash:"), "OK");
  EXPECT_EQ(Lookup("[a]:587", "/srv/out", "texthash:"), "me:pass: word");
  EXPECT_EQ(ModeOf("/srv/out"), 0600u);

  MustShell("mknod /srv/null c 1 3");
  // A rename would replace the device node with a plain file, so the export refuses and the node
  // has to be there afterwards.
  EXPECT_EQ(RelayClient().exportFile("/srv/null", RelayHostFileType::kDomain), -1);
  EXPECT_EQ(RelayHost::exportFile("/srv/null", kPasswords, {}), -1);
  EXPECT_EQ(Shell("test -c /srv/null").status, 0);
}

TEST(Relay, RemovingFilesSparesDirectories) {
  WriteFile("/srv/d/.hidden", "");
  WriteFile("/srv/d/sub/kept", "");
  // Hidden files go too, while a directory stays with its contents and does not make the call
  // fail.
  EXPECT_EQ(RelayHost::removeAllFiles("/srv/d"), 0);
  EXPECT_THAT(ListDirectory("/srv/d"), ElementsAre("sub"));
  EXPECT_EQ(RelayHost::removeAllFiles("/srv/absent"), -1);
}

TEST(OutboundTable, FailedRenameOrPostmapIsReported) {
  constexpr auto kType = RelayClientFileType::kRelayTransport;
  MakeDirectory(kEtc + "taken");
  EXPECT_EQ(RelayHost::exportRelayHost(kEtc + "taken", kType, {}), -1);
  // Put in place after the first export, so that Calls() holds the run for "table" alone.
  const FakeProgram postmap(kPostmapTool, "exit 1");
  EXPECT_EQ(RelayHost::exportRelayHost(kEtc + "table", kType, {}), -1);
  // One run with one argument, a path within the settings directory.
  EXPECT_THAT(postmap.Calls(), ElementsAre(ElementsAre(testing::StartsWith(kEtc))));
}

}  // namespace
