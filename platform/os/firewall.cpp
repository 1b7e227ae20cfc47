/*
 * Looks up and adds accept rules for mail services by running nft. The two calls share only the
 * text from Verdict: the insertion ends each rule with it, and the check searches the listed rules
 * for it, so both must keep the same form.
 */
#include <zarvtarnwell/platform/os/firewall.h>

#include <zarvtarnwell/platform/os/subprocess.h>
#include <zarvtarnwell/platform/os/text.h>

#include <algorithm>
#include <string_view>

using namespace zarvtarnwell;

namespace {

constexpr char kNft[] = "/usr/sbin/nft";
constexpr char kChain[] = "inet filter input";

struct Service {
  std::string_view name;
  int port;
};

// Names may share a port, as three pairs do here, so a rule is recognised by its comment and not
// by its port.
constexpr Service kServices[] = {
    {"mail_haproxy_smtp", 25},
    {"mail_haproxy_smtp_ssl", 465},
    {"mail_haproxy_smtp_tls", 587},
    {"mail_smtp", 25},
    {"mail_smtps", 465},
    {"mail_smtp_tls", 587},
    {"mail_pop3", 110},
    {"mail_pop3s", 995},
    {"mail_imap", 143},
    {"mail_imaps", 993},
};

// The end of a service's rule, by which it is found again.
std::string Verdict(const std::string& service) { return "accept comment \"" + service + "\""; }

}  // namespace

bool ZARVFwPortsCheckAllowByAdapter(const std::string& service) {
  // All of it, because asking for a chain that does not exist is an error.
  std::string rules;
  if (RunCommand({kNft, "--terse", "list", "ruleset", "inet"}, rules) != 0) return false;
  const size_t table = rules.find("table inet filter {");
  const size_t chain = rules.find("chain input {", table);
  // Without the table, all three searches give npos and the answer is true. A chain found past the
  // table's closing brace belongs to another table and counts as missing.
  if (chain >= rules.find("\n}", table)) return true;
  return rules.find(Verdict(service), chain) < rules.find("\n\t}", chain);
}

int WLIBFwRuleReserveServInsert(const std::string& services) {
  WLIBSZLIST names;
  WLIBCStrTok(services, ",", names);
  std::string commands;
  for (const std::string& name : names) {
    const Service* service = std::ranges::find(kServices, name, &Service::name);
    // An unknown name returns before nft has run, so the names ahead of it are not inserted
    // either.
    if (service == std::end(kServices)) return -1;
    commands += StringPrintf("insert rule %s tcp dport %d %s\n", kChain, service->port,
                             Verdict(name).c_str());
  }
  return RunCommand({kNft, commands}) == 0 ? 0 : -1;
}
