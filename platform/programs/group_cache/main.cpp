// zarv_gen_dovecot_group_cache generate
//
// Writes Dovecot's group cache for all users of the configured account type.

#include <zarvtarnwell/account/dovecot_util.h>
#include <zarvtarnwell/conf/smtp_ext.h>

#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
  if (argc != 2 || argv[1] != std::string_view("generate")) {
    fputs("usage: zarv_gen_dovecot_group_cache generate\n", stderr);
    return 2;
  }
  try {
    const std::vector<std::string> users = zarvtarnwell::conf::SmtpExt().EnumUserNames();
    if (zarvtarnwell::dovecot::generateDovecotGroupCache({users.begin(), users.end()}, true) == 0) {
      return 0;
    }
  } catch (const std::exception&) {
    // Reported like any other failure.
  }
  fputs("zarv_gen_dovecot_group_cache: failed; the mail log says why\n", stderr);
  return 1;
}
