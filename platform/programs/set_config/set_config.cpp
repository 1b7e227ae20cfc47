// zarv_set_config spam
//
// Writes the stored spam settings as a SpamAssassin configuration file. A running spamd reads it
// at its next reload.

#include <zarvtarnwell/conf/spam.h>
#include <zarvtarnwell/core/utils/text.h>
#include <zarvtarnwell/platform/os/file_replacer.h>
#include <zarvtarnwell/platform/package/paths.h>

#include <err.h>

using namespace zarvtarnwell;

namespace {

constexpr char kSpamConfig[] = "/var/packages/Orvexa-Server/target/etc/spamassassin.cf";

std::string SpamConfig(const Spam::Spam& spam) {
  std::string config = StringPrintf(
      "# Generated from the package's settings. Changes to this file are lost.\n"
      "required_score %.2f\n"
      "report_safe %d\n"
      "bayes_auto_learn %d\n"
      "bayes_auto_learn_threshold_spam %.2f\n"
      "bayes_auto_learn_threshold_nonspam %.2f\n",
      spam.getRequiredScore(), spam.getReportMachanism(), spam.isUseAutoLearn(),
      spam.getSpamLearnThreshold(), spam.getNonSpamLearnThreshold());
  if (spam.isUseAutoWhiteList()) config += "loadplugin Mail::SpamAssassin::Plugin::AWL\n";

  std::string subject = spam.getRewriteSubject();
  if (spam.isEnableRewrite() && !TrimSpace(subject).empty()) {
    // A further line could be any directive, and some of them run code.
    if (HasControlCharacter(subject)) errx(1, "the subject tag holds a control character");
    StrReplace(subject, "#", "\\#");
    config += "rewrite_header Subject " + subject + '\n';
  }
  return config;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || argv[1] != std::string_view("spam")) errx(2, "usage: zarv_set_config spam");
  Spam::Spam spam(kSettingsDBPath);
  spam.LoadConfig();
  if (!ReplaceFile(kSpamConfig, SpamConfig(spam), 0644, kPackageUser)) {
    err(1, "cannot write %s", kSpamConfig);
  }
}
