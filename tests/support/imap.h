// A server to import mail from, and a look at the mail that arrived. Needs root, and no GoogleTest.
//
//   SourceServer source;
//   source.AddAccount("anna", "secret", {MakeMail("INBOX", 1), MakeMail("Work.2020", 2, "FS")});
//   ... import from SourceServer::kHost, port SourceServer::kPort ...
//   EXPECT_EQ(MailOf("alice"), source.MailOf("anna"));

#pragma once

#include <sys/types.h>

#include <compare>
#include <ctime>
#include <iosfwd>
#include <string>
#include <vector>

namespace sandbox {

struct Mail {
  // "INBOX", or as a maildir spells it: "Work.2020" is below "Work", and names are in IMAP's UTF-7.
  std::string folder;
  // A maildir's letters, in this order: D draft, F flagged, R answered, S seen, T deleted.
  std::string flags;
  time_t received;
  std::string text;

  auto operator<=>(const Mail&) const = default;
};

std::ostream& operator<<(std::ostream& stream, const Mail& mail);

// A short message that `number` tells apart from others.
Mail MakeMail(const std::string& folder, int number, const std::string& flags = "");

// A Dovecot of its own in the caller's node, which has nothing in common with the package's. It
// lives as long as the node; a node can have one.
class SourceServer {
 public:
  static constexpr char kHost[] = "127.0.0.1";
  static constexpr int kPort = 1143;
  static constexpr int kTlsPort = 1993;
  // Self-signed, for kHost.
  static constexpr char kCertificate[] = "/srv/source/certificate.pem";
  // May log in to every account.
  static constexpr char kMaster[] = "postmaster";
  static constexpr char kMasterPassword[] = "master-of-the-source";

  // Returns when the server answers. `settings` are further lines of Dovecot's configuration.
  explicit SourceServer(const std::string& settings = "");

  // Dovecot may overlook an account for a second, so add them all before the first login.
  void AddAccount(const std::string& name, const std::string& password,
                  const std::vector<Mail>& mail = {});
  // Mail without flags is new: nobody has opened its folder since.
  void Deliver(const std::string& name, const std::vector<Mail>& mail);

  // The server's master process. Dovecot names it in a file only after it has detached, so this
  // waits for the file; it throws if the file does not come.
  pid_t MasterPid() const;

  std::string MaildirOf(const std::string& name) const;
  // Sorted.
  std::vector<Mail> MailOf(const std::string& name) const;

 private:
  int delivered_ = 0;
};

// Starts the package's Dovecot.
void StartDovecot();

// What a local account has in the package's mail directory, sorted.
std::vector<Mail> MailOf(const std::string& user);

// Whether the package's Dovecot lets a master user open the inbox of a local account.
bool MasterCanLogIn(const std::string& master, const std::string& password,
                    const std::string& user);

}  // namespace sandbox
