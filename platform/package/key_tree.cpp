/*
 * Answers questions about a configuration key from two constant tables, one of services and one of
 * trees. A key is first matched to its tree, and the tree's layout then decides the key's full
 * name, its store file and whether nodes keep a copy. The tree also names the services that depend
 * on the key, while the service table links each service to its role and script. Nothing here
 * changes after the tables are built, so calls may come in any order.
 */
#include <zarvtarnwell/platform/package/key_tree.h>

#include <zarvtarnwell/platform/package/cluster_keys.h>
#include <zarvtarnwell/platform/package/paths.h>

#include <algorithm>
#include <string_view>

namespace orvexa::config {
namespace {

using namespace zarvtarnwell;

// The role is the very text of the setting that lists the nodes, since lookups by role compare the
// two directly. An empty script means that there is none to run.
struct Service {
  std::string_view name;
  std::string_view role;
  std::string_view script;  // in kDaemonScriptDir
};

constexpr Service kServices[] = {
    {kPostfixService, kMailerKey, "postfix.sh"},   {kSpamService, kMailerKey, ""},
    {kAntiVirusService, kMailerKey, "clamav.sh"},  {kContentScanService, kMailerKey, ""},
    {kDovecotService, kStoragerKey, "dovecot.sh"}, {kHaproxyService, kBalancerKey, "haproxy.sh"},
    {kBalancerService, kBalancerKey, ""},
};

enum Layout {
  kFlat,         // each key keeps its name and has a store file of its own
  kDirectory,    // the keys are children of the tree's name, each with a file of its own
  kOneFile,      // the keys are children of the tree's name and share the file of that name
  kBackendOnly,  // no node keeps a copy
};

// The views point at string literals and constants, which last as long as the program, so the
// table owns no text.
struct Tree {
  std::string_view name;
  Layout layout;
  std::vector<std::string_view> services;
  // Short keys; a final "*" stands for any text. The first tree that matches holds the key.
  std::vector<std::string_view> keys;
};

// The order of the entries is part of the rules, because the first match wins. "smtp_port" belongs
// to "smtp_listener" only because that entry stands before "smtp" with its "smtp_*"; likewise
// "max_userip_conn" must meet "imap_pop3" before the "max_*" of "smtp". A new narrow pattern
// therefore goes above the wider ones that would also match it. The entry with "*" has to stay
// last: it catches whatever is left, and anything placed after it would never be reached.
const std::vector<Tree>& Trees() {
  // clang-format off
  static const std::vector<Tree> trees = {
      {kMappingTable, kOneFile, {}, {"tarnwell_id-*"}},
      // No service may be named here: setting a mark would set further marks.
      {kSyncMarkDir, kOneFile, {}, {}},
      {kSpamRuleDir, kDirectory, {kSpamService}, {"tarnwell_rule_status-*"}},
      {kVirtualDomainDir, kDirectory, {},
       {"enable_attachment-*", "enable_daily_quota-*", "enable_outbound_flow-*",
        "enable_auto_forward-*", "enable_catch_all-*", "attachment_limit-*", "daily_quota_limit-*",
        "outbound_flow_limit-*", "mail_size_limit-*", "catch_all-*"}},

      {kLockDir, kBackendOnly, {}, {}},
      {kTaskQueueDir, kBackendOnly, {}, {}},
      {kFilePushDir, kBackendOnly, {}, {}},
      {kFileUploadDir, kBackendOnly, {}, {}},
      {kServiceRegistryDir, kBackendOnly, {}, {}},
      {kHeartbeatDir, kBackendOnly, {}, {kHeartbeatTriggerKey}},
      {"suspend", kBackendOnly, {}, {}},
      {"version", kBackendOnly, {}, {"version_*"}},
      {"file", kBackendOnly, {},
       {"sync_file-*", "personal-*", "tarnwell_alias_db", "tarnwell_dailyquota_db",
        "domain_setting_db", "tarnwell_attachment_filter_db", "tarnwell_global_access_db",
        "tarnwell_dkim_sign_whitelist_db"}},

      {"cluster", kFlat, {},
       {kPeersKey, kBackendPeersKey, kClusterStatusKey, kSupportPushKey, "node_ip_list-*",
        "node_bind_if-*", "peer_info_*", "resource_info-*", "storage_static_mapping-*",
        "general_storage_volume-*"}},
      {"role", kFlat, {kHaproxyService},
       {kMailerKey, kStoragerKey, kBalancerKey, kMailerWeightsKey}},
      {"balancer", kFlat, {kHaproxyService},
       {kMasterBalancerKey, kBalancerEnableKey, kBalancerAddressKey, kBalancerNetmaskKey}},
      {"account", kFlat, {kPostfixService, kDovecotService},
       {"account_type", "acc_domain_name", "win_domain_short_name", "smtp_main_domain",
        "virtual_multiple_domain", "additional_domain-*"}},
      {"smtp_listener", kFlat, {kPostfixService, kHaproxyService},
       {"smtp_enabled", "smtp_port", "smtp_ssl_enabled", "smtps_port", "smtp_tls_enabled",
        "smtp_tls_port"}},
      {"imap_pop3_listener", kFlat, {kDovecotService, kHaproxyService},
       {"imap_enabled", "imaps_enabled", "pop3_enabled", "pop3s_enabled"}},
      {"imap_pop3", kFlat, {kDovecotService},
       {"imap_pop3_security_auth", "enable_dovecot_*", "fts_*", "jieba_enabled", "mailbox_*",
        "max_userip_conn", "max_redirects"}},
      {"content_scan", kFlat, {kContentScanService},
       {"mcp_*", "mimedefang_*", "enable_dangerous_content_scan", "reject_partial_message",
        "reject_external_message_bodies", "find_phishing_fraud", "convert_html_to_text",
        "allow_iframe_tags", "allow_form_tags", "allow_script_tags", "allow_webbugs",
        "allow_object_codebase_tags", "spam_report_enable", "spam_report_account",
        "ham_report_account", "report_autolearn_*"}},
      {"spam", kFlat, {kSpamService}, {"spam_*", "bulk_spam", "bitdefender_*"}},
      {"anti_virus", kFlat, {kAntiVirusService, kContentScanService}, {"anti_virus_*"}},
      {"smtp", kFlat, {kPostfixService},
       {"smtp_*", "smtpd_*", "max_*", "reject_*", "cleanup_*", "postscreen_*", "greylist_*",
        "canonical_domain", "restrict_sender", "message_limit", "disable_auto_forward",
        "user_policy_disable_auto_forward", "always_bcc", "enable_spf_check", "enable_dkim",
        "dkim_key_min_length", "enable_dmarc", "enable_postmaster"}},

      {"general", kFlat, {}, {"*"}},
  };
  // clang-format on
  return trees;
}

// Only a final "*" is special; it is cut off and the rest compared as a prefix. "node_ip_list-*"
// thus matches "node_ip_list-" with nothing after it as well, and a lone "*" leaves an empty
// prefix, which fits every key.
bool Lists(const Tree& tree, std::string_view key) {
  return std::ranges::any_of(tree.keys, [key](std::string_view pattern) {
    if (!pattern.ends_with('*')) return key == pattern;
    return key.starts_with(pattern.substr(0, pattern.size() - 1));
  });
}

// Whether `key` is below the directory that has the tree's name.
bool IsBelow(const Tree& tree, std::string_view key) {
  // The length is tested first so that the index stays within the key. Flat trees are no
  // directories: "smtp/x" is not below "smtp" and ends up in "general". The slash keeps "rules/x"
  // from passing as a child of "rule".
  return tree.layout != kFlat && key.size() > tree.name.size() && key[tree.name.size()] == '/' &&
         key.starts_with(tree.name);
}

// Whether the tree holds `key`. A tree that keeps one file for the cluster and lists its keys holds
// only those below its name too: "mapping_table/x" must not be read as the node "x".
bool Holds(const Tree& tree, std::string_view key) {
  if (!IsBelow(tree, key)) return Lists(tree, key);
  // Directory and backend-only trees take any child, listed or not. A shared file without a key
  // list, such as that of the sync marks, does so too.
  return tree.layout != kOneFile || tree.keys.empty() ||
         Lists(tree, key.substr(tree.name.size() + 1));
}

const Tree& TreeOf(std::string_view key) {
  // The search cannot run off the end, because the last tree lists "*" and so holds any key that
  // the others refused.
  return *std::ranges::find_if(Trees(), [key](const Tree& tree) { return Holds(tree, key); });
}

const Service* FindService(std::string_view name) {
  const Service* service = std::ranges::find(kServices, name, &Service::name);
  return service == std::end(kServices) ? nullptr : service;
}

}  // namespace

// The object has no data of its own, and the language makes its first construction happen once
// even if threads race for it.
const KeyTreeStore& KeyTreeStore::instance() {
  static const KeyTreeStore store;
  return store;
}

std::string KeyTreeStore::keyComplete(const std::string& key) const {
  const Tree& tree = TreeOf(key);
  // Backend-only trees are left out on purpose: their listed keys, such as "health_check_trigger"
  // or "personal-*", keep their short names although the tree's name can also be a directory.
  const bool has_directory = tree.layout == kDirectory || tree.layout == kOneFile;
  // A short "tarnwell_id-7" becomes "mapping_table/tarnwell_id-7". Given that result again, the
  // function finds it below the tree already and returns it as it is, so completing twice does no
  // harm.
  return has_directory && !IsBelow(tree, key) ? std::string(tree.name) + '/' + key : key;
}

std::vector<std::string> KeyTreeStore::getKeyServ(const std::string& key) const {
  const auto& services = TreeOf(key).services;
  return {services.begin(), services.end()};
}

std::string KeyTreeStore::treeGet(const std::string& key) const {
  return std::string(TreeOf(key).name);
}

std::string KeyTreeStore::fileGroupGet(const std::string& key) const {
  const Tree& tree = TreeOf(key);
  if (tree.layout == kOneFile) return std::string(tree.name);
  if (tree.layout == kDirectory && IsBelow(tree, key)) {
    std::string child = key.substr(tree.name.size() + 1);
    // Only a listed child may drop its directory: "rule/tarnwell_rule_status-x" and its short form
    // then name the same file. An unlisted "rule/spam_x" keeps the full name, since "spam_x" alone
    // is a key of the "spam" tree and the two would otherwise share a file.
    if (Lists(tree, child)) return child;
  }
  return key;
}

bool KeyTreeStore::isMirrored(const std::string& key) const {
  // The answer depends on the layout alone, so a key that no specific tree claims counts as
  // mirrored.
  return TreeOf(key).layout != kBackendOnly;
}

std::string KeyTreeStore::roleGet(const std::string& service) const {
  const Service* found = FindService(service);
  return found ? std::string(found->role) : "";
}

void KeyTreeStore::roleKeyToServ(const std::string& roleKey,
                                 std::vector<std::string>& services) const {
  // Services come in table order behind whatever the vector held; "balancer" adds haproxy and then
  // the balancer service. An unknown role adds nothing.
  for (const Service& service : kServices) {
    if (service.role == roleKey) services.emplace_back(service.name);
  }
}

std::string KeyTreeStore::getServScript(const std::string& service) const {
  const Service* found = FindService(service);
  // An unknown service and one without a script give the same empty result, so the caller cannot
  // tell them apart here.
  return found && !found->script.empty() ? kDaemonScriptDir + std::string(found->script) : "";
}

}  // namespace orvexa::config
