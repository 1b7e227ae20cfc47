// The spam filter's settings and rules.

#include <zarvtarnwell/conf/spam.h>

#include <zarvtarnwell/cluster/config_store.h>
#include <zarvtarnwell/cluster/tarnwell_cluster.h>
#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/platform/os/exec.h>
#include <zarvtarnwell/platform/os/file.h>
#include <zarvtarnwell/platform/os/json.h>
#include <zarvtarnwell/platform/os/text.h>
#include <zarvtarnwell/platform/package/cluster_keys.h>
#include <zarvtarnwell/platform/package/store_reader.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "conf/common.h"

using namespace zarvtarnwell;
using namespace zarvtarnwell::conf;
using ZARV::ORVEXA_SERVER::ZARVMailNodeCluster;

namespace Spam {
namespace {

constexpr char kRulesDir[] = "/var/packages/Orvexa-Server/etc/rules/";
constexpr char kConfigGenerator[] = "/var/packages/Orvexa-Server/target/bin/zarv_set_config";
constexpr char kDaemonScript[] = "/var/packages/Orvexa-Server/target/scripts/SpamDaemon.sh";

// Followed by a rule's name. In the backend these keys are the children of kSpamRuleDir.
constexpr char kRuleStatePrefix[] = "tarnwell_rule_status-";

void Parse(const std::string& text, bool& value) { value = text == "yes"; }
void Parse(const std::string& text, int& value) { value = strtol(text.c_str(), nullptr, 10); }
void Parse(const std::string& text, float& value) { value = strtod(text.c_str(), nullptr); }
void Parse(const std::string& text, std::string& value) { value = text; }

template <class Value>
void Read(const char* key, Value& value) {
  std::string text;
  if (mailConfGet(key, text) >= 0) Parse(text, value);
}

const char* YesOrNo(bool on) { return on ? "yes" : "no"; }
std::string Score(float score) { return StringPrintf("%.2f", score); }

void SetRuleState(const std::string& name, bool on) {
  const std::string key = kRuleStatePrefix + name;
  if (mailConfSet(key, YesOrNo(on), /*sync=*/true, /*ttl=*/0) < 0) {
    MAILLOG_ERR("Failed to set key '%s'", key.c_str());
  }
}

}  // namespace

Spam* Spam::_spam = nullptr;

Spam* Spam::getInstance(const std::string& db_path) {
  if (_spam) return _spam;
  auto spam = std::make_unique<Spam>(db_path);
  if (spam->LoadConfig() < 0 || spam->dbInit() < 0) {
    MAILLOG_ERR("load spam config fail");
    return nullptr;
  }
  // Never destroyed, so that it can be used for as long as any code of the process runs.
  return _spam = spam.release();
}

Spam::Spam(const std::string& db_path) : db_(db_path, kSettingsDBScript) {}

int Spam::LoadConfig() {
  if (mkdir(kRulesDir, 0755) != 0 && errno != EEXIST) {
    MAILLOG_ERR("failed to mkdir %s, error: %s", kRulesDir, strerror(errno));
  }
  Read(kSpamEnableKey, enabled_);
  Read(kSpamScoreKey, required_score_);
  Read(kSpamRewriteKey, rewrite_);
  Read(kSpamSubjectKey, rewrite_subject_);
  Read(kSpamReportKey, report_mechanism_);
  Read(kSpamAutoLearnKey, auto_learn_);
  Read(kSpamThresholdKey, spam_threshold_);
  Read(kNonSpamThresholdKey, non_spam_threshold_);
  Read(kSpamAutoWhitelistKey, auto_whitelist_);
  return 0;
}

int Spam::dbInit() {
  if (db_.connect() != 0) {
    MAILLOG_ERR("db connect fail");
    return -1;
  }
  return 0;
}

int Spam::disconnectDB() {
  db_.disconnect();
  return 0;
}

int Spam::applySettings() {
  const std::map<std::string, std::string> settings = {
      {kSpamEnableKey, YesOrNo(enabled_)},
      {kSpamScoreKey, Score(required_score_)},
      {kSpamRewriteKey, YesOrNo(rewrite_)},
      {kSpamSubjectKey, rewrite_subject_},
      {kSpamReportKey, std::to_string(report_mechanism_)},
      {kSpamAutoLearnKey, YesOrNo(auto_learn_)},
      {kSpamThresholdKey, Score(spam_threshold_)},
      {kNonSpamThresholdKey, Score(non_spam_threshold_)},
      {kSpamAutoWhitelistKey, YesOrNo(auto_whitelist_)},
  };
  if (mailConfSet(settings) < 0) {
    MAILLOG_ERR("set confing fail");
    return -1;
  }
  if (GenerateConfig() != 0) {
    MAILLOG_ERR("fail to generate spamassassin config");
    return -1;
  }
  return 0;
}

int Spam::GenerateConfig() { return WLIBCExec(kConfigGenerator, "spam"); }

int Spam::Service(const std::string& action) { return RunServiceScript(kDaemonScript, action); }

void Spam::enableRule(const std::string& name) { SetRuleState(name, true); }

void Spam::disableRule(const std::string& name) { SetRuleState(name, false); }

void Spam::deleteRule(const std::string& name) {
  const std::string key = kRuleStatePrefix + name;
  if (!ZARVMailNodeCluster().removeKey(key)) MAILLOG_ERR("Failed to remove key '%s'", key.c_str());
}

std::string Spam::GetImportRulePath(const std::string& name) {
  const std::string path = kRulesDir + name;
  return IsPlainFileName(name) && WLIBCFileExist(path) ? path : "";
}

std::list<std::string> Spam::getSpamRuleFiles() {
  std::vector<std::string> names;
  if (WLIBCFileEnumDir(kRulesDir, "", names, kEnumFiles) < 0) {
    MAILLOG_ERR("enum rule fail %s error [%s]", kRulesDir, strerror(errno));
  }
  return {names.begin(), names.end()};
}

int Spam::readRuleTree(std::list<std::string>& names, bool enabled_only) {
  Json::Value tree(Json::objectValue);
  if (!ZARVMailNodeCluster().getTree(kSpamRuleDir, tree)) {
    MAILLOG_ERR("get spam rules tree fail");
    return -1;
  }
  for (const std::string& key : tree.getMemberNames()) {
    if (enabled_only && JsonString(tree, key) != "yes") continue;
    const size_t dash = key.find('-');
    names.push_back(dash == std::string::npos ? key : key.substr(dash + 1));
  }
  return 0;
}

std::list<std::pair<std::string, bool>> Spam::getSpamRules() {
  std::list<std::string> all;
  if (readRuleTree(all, /*enabled_only=*/false) < 0) {
    MAILLOG_ERR("get all rule fail");
    return {};
  }
  std::list<std::string> enabled;
  if (readRuleTree(enabled, /*enabled_only=*/true) < 0) {
    MAILLOG_ERR("get enabled rule fail");
    return {};
  }
  std::map<std::string, bool> states;
  for (const std::string& name : all) states[name] = false;
  for (const std::string& name : enabled) states[name] = true;
  return {states.begin(), states.end()};
}

}  // namespace Spam
