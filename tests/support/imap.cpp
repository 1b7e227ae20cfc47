/*
 * Runs a second Dovecot as the source of an import, and reads the maildirs of both servers into
 * lists that can be compared. The SourceServer constructor writes the configuration and starts the
 * daemon; AddAccount and Deliver then put files straight into maildirs, without IMAP. Both MailOf
 * functions go through ReadMaildir, so equal lists mean equal folders, flags, times and texts. The
 * directory names, the owner and the ports in the settings have to agree with what Deliver,
 * MasterPid and the constants in the header use.
 */
#include "support/imap.h"

#include <zarvtarnwell/platform/package/maildir.h>

#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <ostream>
#include <stdexcept>

#include "support/accounts.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/process.h"
#include "support/system.h"

namespace sandbox {
namespace {

const std::string kSourceDir = "/srv/source";

// The static userdb gives every account the home /srv/source/mail/NAME, and mail_location puts the
// maildir right there, which is the path MaildirOf returns. The separate base_dir, state_dir and
// instance_name keep this server apart from the package's. MasterPid relies on base_dir.
constexpr char kSourceSettings[] = R"(
base_dir = /run/source-dovecot
state_dir = /srv/source/state
instance_name = source
log_path = /srv/source/log
protocols = imap
ssl_cert = </srv/source/certificate.pem
ssl_key = </srv/source/key.pem
mail_location = maildir:~
auth_username_chars =
auth_failure_delay = 0
passdb {
  driver = passwd-file
  master = yes
  args = /srv/source/masters
}
passdb {
  driver = passwd-file
  args = /srv/source/accounts
}
userdb {
  driver = static
  args = uid=nobody gid=nogroup home=/srv/source/mail/%u
}
# No growing delay after a failed login.
service anvil {
  unix_listener anvil-auth-penalty {
    mode = 0
  }
}
)";

std::string Listener(const std::string& name, int port) {
  return "service imap-login {\n  inet_listener " + name +
         " {\n    port = " + std::to_string(port) + "\n  }\n}\n";
}

// Appends to `mail`, so that one list can gather several folders. A part that is missing counts as
// empty.
void ReadFolder(const std::string& directory, const std::string& folder, std::vector<Mail>& mail) {
  for (const std::string& part : {directory + "/new/", directory + "/cur/"}) {
    if (!Exists(part)) continue;
    for (const std::string& name : ListDirectory(part)) {
      struct stat status;
      // Dovecot takes a maildir file's modification time as the time the message was received.
      Must(stat((part + name).c_str(), &status), part + name);
      // In "1000000001.source:2,FS" the mark is at 17, so the flags start at 20: "FS". Names
      // without the mark, as Deliver gives them in new/, have no flags.
      const size_t flags = name.find(":2,");
      mail.push_back({folder, flags == name.npos ? "" : name.substr(flags + 3), status.st_mtime,
                      ReadFile(part + name)});
    }
  }
}

std::vector<Mail> ReadMaildir(const std::string& maildir) {
  std::vector<Mail> mail;
  if (!Exists(maildir)) return mail;
  ReadFolder(maildir, "INBOX", mail);
  for (const std::string& name : ListDirectory(maildir)) {
    // Subfolders lie side by side in the maildir with a leading dot: ".Work.2020" becomes
    // "Work.2020". Other dot files do no harm, since no new/ or cur/ is found below them.
    if (name.starts_with('.')) ReadFolder(maildir + "/" + name, name.substr(1), mail);
  }
  // File names differ between servers and set the order of reading. Sorting by folder, flags, time
  // and text makes the lists comparable.
  std::ranges::sort(mail);
  return mail;
}

}  // namespace

std::ostream& operator<<(std::ostream& stream, const Mail& mail) {
  return stream << mail.folder << " [" << mail.flags << "] " << mail.received << " "
                << mail.text.substr(0, mail.text.find('\n'));
}

Mail MakeMail(const std::string& folder, int number, const std::string& flags) {
  const std::string n = std::to_string(number);
  // The number also goes into the time, so message 2 is received at 1600000002, and a lost date
  // shows up in a comparison.
  return {folder, flags, 1600000000 + number,
          "Subject: Message " + n + "\nFrom: sender@example.test\nMessage-ID: <" + n +
              "@example.test>\n\nThis is message " + n + ".\n"};
}

SourceServer::SourceServer(const std::string& settings) {
  // This also creates /srv/source, into which openssl writes below.
  WriteFile(kSourceDir + "/masters", std::string(kMaster) + ":{PLAIN}" + kMasterPassword + "\n");
  WriteFile(kSourceDir + "/accounts", "");
  // The key has no passphrase, as nobody is there to type one. The address is in subjectAltName
  // because clients that connect to an IP address check it there. Both files must exist before
  // Dovecot reads its configuration.
  MustRun({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
           "-nodes", "-subj", "/O=Source", "-addext", std::string("subjectAltName=IP:") + kHost,
           "-keyout", kSourceDir + "/key.pem", "-out", kCertificate});
  const std::string configuration = kSourceDir + "/dovecot.conf";
  // The caller's settings come last, so they override the ones above.
  WriteFile(configuration, kSourceSettings + ("listen = " + std::string(kHost) + "\n") +
                               Listener("imap", kPort) + Listener("imaps", kTlsPort) + settings);
  MustRun({"dovecot", "-c", configuration});  // listens before it detaches
}

void SourceServer::AddAccount(const std::string& name, const std::string& password,
                              const std::vector<Mail>& mail) {
  AppendFile(kSourceDir + "/accounts", name + ":{PLAIN}" + password + "\n");
  Deliver(name, mail);
}

void SourceServer::Deliver(const std::string& name, const std::vector<Mail>& mail) {
  const std::string maildir = MaildirOf(name);
  // Made even when there is no mail, because the chown below needs it.
  MakeDirectory(maildir);
  for (const Mail& message : mail) {
    const std::string folder =
        message.folder == "INBOX" ? maildir : maildir + "/." + message.folder;
    for (const char* part : {"/cur", "/new", "/tmp"}) MakeDirectory(folder + part);
    // The counter runs across all accounts and calls, so no file name comes twice. The first is
    // "1000000001.source".
    const std::string file = std::to_string(1000000000 + ++delivered_) + ".source";
    const std::string path = message.flags.empty()
                                 ? folder + "/new/" + file
                                 : folder + "/cur/" + file + ":2," + message.flags;
    WriteFile(path, message.text);
    const utimbuf received = {message.received, message.received};
    // Must follow the write, which sets the time to now.
    Must(utime(path.c_str(), &received), path);
  }
  // The files were made by the caller, but Dovecot opens them as nobody:nogroup, and it must be
  // able to rename and remove them too.
  MustRun({"chown", "-R", "nobody:nogroup", maildir});
}

pid_t SourceServer::MasterPid() const {
  const std::string file = "/run/source-dovecot/master.pid";
  pid_t pid = 0;
  // Written in more than one step: whole once it has its line end.
  const bool written = Eventually([&] {
    const std::string text = Exists(file) ? ReadFile(file) : "";
    if (text.empty() || text.back() != '\n') return false;
    pid = std::stoi(text);
    return true;
  });
  // Zero and negative numbers are refused because kill() would take them for process groups.
  if (!written || pid <= 0) throw std::runtime_error("the source server names no master process");
  return pid;
}

std::string SourceServer::MaildirOf(const std::string& name) const {
  return kSourceDir + "/mail/" + name;
}

std::vector<Mail> SourceServer::MailOf(const std::string& name) const {
  return ReadMaildir(MaildirOf(name));
}

void StartDovecot() {
  MustRun({"/var/packages/Orvexa-Server/target/scripts/daemon/dovecot.sh", "start"});
}

std::vector<Mail> MailOf(const std::string& user) {
  return ReadMaildir(mailDirGet(UidOf(user)) + "/Maildir");
}

bool MasterCanLogIn(const std::string& master, const std::string& password,
                    const std::string& user) {
  // The credentials come through standard input because an argument cannot hold a NUL. The
  // connection is made outside the try, so a server that is down ends the script with an error and
  // not with "NO".
  constexpr char kClient[] = R"(
import imaplib, sys
server = imaplib.IMAP4('127.0.0.1')
try:
    server.authenticate('PLAIN', lambda _: sys.stdin.buffer.read())
    print(server.select()[0])
except server.error:
    print('NO')
)";
  // The PLAIN mechanism expects the account to act as, the one that logs in, and the password,
  // with NULs between. Adding '\0' as a char keeps it in the string.
  return MustRun({"/usr/bin/python3", "-c", kClient}, user + '\0' + master + '\0' + password) ==
         "OK";
}

}  // namespace sandbox
