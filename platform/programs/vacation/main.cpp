// vacation NAME [-b BEGIN] [-e END] <message
//
// Answers a message on behalf of the account that runs it. Postfix starts it from the line that
// Personal writes into the account's ".forward". The answer is the account's message for that
// sender, or else its default one. A sender gets one a week at most, and as RFC 3834 asks, a list
// or another program gets none; nor does the account itself.

#include <zarvtarnwell/account/account_paths.h>
#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/platform/os/base64.h>
#include <zarvtarnwell/platform/os/file.h>
#include <zarvtarnwell/platform/os/file_lock.h>
#include <zarvtarnwell/platform/os/file_replacer.h>
#include <zarvtarnwell/platform/os/subprocess.h>
#include <zarvtarnwell/platform/os/text.h>
#include <zarvtarnwell/platform/package/eai.h>
#include <zarvtarnwell/platform/package/maildir.h>
#include <zarvtarnwell/platform/package/utils.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sysexits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <limits>
#include <list>
#include <map>
#include <optional>
#include <vector>

#include "account/personal/reply_format.h"

using namespace zarvtarnwell;
using namespace zarvtarnwell::personal;
using utils::ToLowerCase;

namespace {

constexpr char kSendmail[] = "/usr/sbin/sendmail";
constexpr char kPostconf[] = "/usr/sbin/postconf";
constexpr char kPostmap[] = "/usr/sbin/postmap";
constexpr char kLockFile[] = "/.vacation.lock";
constexpr time_t kSecondsBetweenAnswers = 7 * 86400;

// By name in lower case, each in the order of the message. A field may go on over the lines that
// follow it, each beginning with a blank (RFC 5322 folding); its value is then all of them,
// joined by a blank, as "Precedence:" with "bulk" on the next line still says "bulk".
using Headers = std::multimap<std::string, std::string>;

Headers ReadMessage(std::istream& input) {
  Headers headers;
  auto last = headers.end();
  for (std::string line; std::getline(input, line) && !line.empty() && line != "\r";) {
    if (line.front() == ' ' || line.front() == '\t') {
      if (last == headers.end()) continue;
      const std::string_view more = TrimSpace(line);
      if (more.empty()) continue;
      if (!last->second.empty()) last->second += ' ';
      last->second += more;
    } else if (const size_t colon = line.find(':'); colon != std::string::npos) {
      last = headers.emplace(ToLowerCase(line.substr(0, colon)), TrimSpace(line.substr(colon + 1)));
    } else {
      last = headers.end();
    }
  }
  input.ignore(std::numeric_limits<std::streamsize>::max());
  return headers;
}

// The first field of that name, since that is the one Postfix has added; empty if there is none.
std::string First(const Headers& headers, const std::string& name) {
  // Equal names keep the order in which they were added, and find may give any of them.
  const auto [field, end] = headers.equal_range(name);
  return field == end ? "" : field->second;
}

// A mailing list marks what it sends with one of these (RFC 2919, RFC 2369).
constexpr const char* kListFields[] = {"list-id",     "list-help",  "list-subscribe",
                                       "list-post",   "list-owner", "list-unsubscribe",
                                       "list-archive"};
constexpr std::string_view kAutomaticPrecedence[] = {"bulk", "list", "junk", "auto_reply"};

// Whether an X-Loop field names the account, by its name or by the address that the message came
// to: the message has then been through this account's own automatic mail before.
bool HasLoopedBack(const Headers& headers, const std::string& name) {
  const std::string account = ToLowerCase(name);
  const std::string address = ToLowerCase(First(headers, "delivered-to"));
  const auto [begin, end] = headers.equal_range("x-loop");
  for (auto field = begin; field != end; ++field) {
    std::string value = ToLowerCase(field->second);
    if (value.starts_with('<') && value.ends_with('>')) value = value.substr(1, value.size() - 2);
    if ((!account.empty() && (value == account || value.starts_with(account + "@"))) ||
        (!address.empty() && value == address)) {
      return true;
    }
  }
  return false;
}

// Whether the message comes from a list or from another program (RFC 3834).
bool IsAutomatic(const Headers& headers, const std::string& sender, const std::string& name) {
  const std::string user = ToLowerCase(sender.substr(0, sender.rfind('@')));
  if (user == "mailer-daemon" || user.starts_with("owner-") || user.ends_with("-request") ||
      std::ranges::any_of(kListFields,
                          [&](const char* field) { return headers.contains(field); })) {
    return true;
  }
  // Its first word, as in "junk (spam)".
  std::string precedence = ToLowerCase(First(headers, "precedence"));
  precedence.resize(std::min(precedence.find_first_of(" \t;("), precedence.size()));
  if (std::ranges::find(kAutomaticPrecedence, precedence) != std::end(kAutomaticPrecedence)) {
    return true;
  }
  const std::string submitted = ToLowerCase(First(headers, "auto-submitted"));
  return (!submitted.empty() && !submitted.starts_with("no")) || HasLoopedBack(headers, name);
}

// The part of an address after its last "@", in lower case and in UTF-8 where it converts; empty
// for a bare name.
std::string DomainOf(const std::string& address) {
  const size_t at = address.rfind('@');
  if (at == std::string::npos) return "";
  std::string domain = ToLowerCase(address.substr(at + 1));
  ZARV::ORVEXA_SERVER::ConvertToUTF8(domain, domain);
  return domain;
}

// What the Postfix that delivered the message says of the addresses that it delivers to local
// accounts. It hands its MAIL_CONFIG on to the programs of a ".forward", so its tools read the same
// configuration.
struct LocalDelivery {
  // Its mydestination, with the settings that it names filled in: "$myhostname,
  // localhost.$mydomain, localhost" by default.
  std::string destinations;
  // The characters that may end a local part before an extension, as "+" does in "dora+note".
  std::string delimiters;
};

std::optional<LocalDelivery> AskPostfix() {
  std::string output;
  const int status =
      RunCommand({kPostconf, "-x", "-h", "mydestination", "recipient_delimiter"}, output);
  std::vector<std::string> lines = TrimmedLines(output);
  if (status != 0 || lines.size() > 2) {
    MAILLOG_ERR("%s could not say which domains are local (status %d)", kPostconf, status);
    return std::nullopt;
  }
  lines.resize(2);
  return LocalDelivery{lines[0], lines[1]};
}

// Whether a domain, given as the sender wrote it and in UTF-8, both in lower case, is one of
// Postfix's local destinations. An entry of the list is a name, a file of more entries, or a lookup
// table, which Postfix's own postmap asks; an exception ("!name") makes nothing local.
bool IsLocalDestination(const std::string& written, const std::string& domain,
                        const std::string& destinations, bool in_file = false) {
  WLIBSZLIST entries;
  WLIBCStrTok(destinations, ", \t\r\n", entries);
  return std::ranges::any_of(entries, [&](const std::string& entry) {
    if (entry.empty() || entry.starts_with('!')) return false;
    if (entry.starts_with('/')) {
      const std::optional<std::string> file = ReadRegularFile(entry, Links::kFollow);
      return !in_file && file && IsLocalDestination(written, domain, *file, true);
    }
    if (entry.find(':') != std::string::npos) {
      return RunCommand({kPostmap, "-q", written, entry}) == 0;
    }
    return DomainOf("@" + entry) == domain;
  });
}

// Whether the sender is the account itself: by its name, by the address that the message came to,
// or by its name, with or without an extension, at the domain that the message came to, at one of
// the server's mail domains, or at any other domain where Postfix delivers to local accounts. The
// answer would land in its own mailbox.
bool IsOwnMail(const Headers& headers, const std::string& sender, const std::string& name) {
  const std::string from = ToLowerCase(sender);
  const std::string account = ToLowerCase(name);
  const std::string address = ToLowerCase(First(headers, "delivered-to"));
  if (from == account || (!address.empty() && from == address)) return true;
  const size_t at = from.rfind('@');
  const std::string local = from.substr(0, at);
  if (at == std::string::npos || !local.starts_with(account)) return false;

  // Asked once, and only when the answer counts: it takes a program or two. Without its word, only
  // what the message and the settings say counts.
  std::optional<std::optional<LocalDelivery>> postfix;
  const auto ask = [&]() -> const std::optional<LocalDelivery>& {
    if (!postfix) postfix = AskPostfix();
    return *postfix;
  };
  if (local != account && (!ask() || local.find_first_of(ask()->delimiters) != account.size())) {
    return false;
  }

  const std::string domain = DomainOf(from);
  if (!domain.empty() && domain == DomainOf(address)) return true;
  // An account that may not read the settings still knows the domain that the message came to.
  std::list<std::string> domains;
  if (loadAllUtf8DomainList(domains) == 0 &&
      std::ranges::any_of(domains,
                          [&](const std::string& own) { return DomainOf("@" + own) == domain; })) {
    return true;
  }
  return ask() && IsLocalDestination(from.substr(at + 1), domain, ask()->destinations);
}

// The envelope sender; empty if the message must not be answered.
std::string WhomToAnswer(const Headers& headers, const std::string& name) {
  const std::string path = First(headers, "return-path");
  if (!path.starts_with('<') || !path.ends_with('>') || HasControlCharacter(path)) return "";
  const std::string sender = path.substr(1, path.size() - 2);
  return IsAutomatic(headers, sender, name) || IsOwnMail(headers, sender, name) ? "" : sender;
}

// The account's group may write its mail directory. A link or a second name found there may be a
// neighbour's, leading to a file of the account's that the answer would send him.
std::optional<std::string> MessageFor(const std::string& dir, const std::string& sender) {
  for (const std::string& name : {sender, ToLowerCase(sender), std::string(kDefaultSender)}) {
    if (auto message = ReadRegularFile(MessagePath(dir, name), Links::kRefuse)) return message;
  }
  return std::nullopt;
}

// A header holds only ASCII; anything else travels as encoded words of whole characters (RFC 2047).
std::string HeaderText(std::string_view text) {
  if (std::ranges::all_of(text, [](char c) { return c >= ' ' && c <= '~'; })) {
    return std::string(text);
  }
  constexpr size_t kBytesPerWord = 36;
  std::string words;
  while (!text.empty()) {
    size_t size = std::min(kBytesPerWord, text.size());
    while (size < text.size() && (text[size] & 0xc0) == 0x80) ++size;
    words += words.empty() ? "=?UTF-8?B?" : "\n =?UTF-8?B?";
    WLIBCBase64SzEncodeFull(text.substr(0, size), words);
    words += "?=";
    text.remove_prefix(size);
  }
  return words;
}

std::string Compose(const std::string& name, const std::string& sender, const Headers& headers,
                    const std::string& message) {
  std::string subject;
  std::string body;
  ParseMessage(message, subject, body);
  std::erase(body, '\r');

  const std::string address = First(headers, "delivered-to");
  std::string answer = "From: " + (address.empty() ? name : address) + "\nTo: <" + sender +
                       ">\nSubject: " + HeaderText(TrimSpace(subject)) + "\n";
  if (const std::string id = First(headers, "message-id");
      !id.empty() && !HasControlCharacter(id)) {
    answer += "In-Reply-To: " + id + "\nReferences: " + id + "\n";
  }
  return answer +
         "Auto-Submitted: auto-replied\n"
         "MIME-Version: 1.0\n"
         "Content-Type: text/plain; charset=UTF-8\n"
         "Content-Transfer-Encoding: 8bit\n\n" +
         body;
}

// With an empty envelope sender, so that nothing answers the answer.
bool Send(const std::string& recipient, const std::string& answer) {
  const auto sendmail =
      Subprocess::Start({kSendmail, "-i", "-f", "<>", "--", recipient}, {.pipe_input = true});
  return sendmail && sendmail->Write(answer) && sendmail->Wait() == 0;
}

// The account's group may write its mail directory. A neighbour's lock file there, or a descriptor
// that he keeps of the account's own one, would hold every answer up for as long as he liked. So
// the lock is held on a file of the account's own that nobody else can open, and it is not waited
// for long: the answer is a courtesy, and Postfix waits for the delivery.
constexpr std::chrono::seconds kLockTimeout{30};

std::optional<FileLock> LockOwnFile(const std::string& path) {
  const uid_t self = geteuid();
  for (int attempt = 0; attempt < 2; ++attempt) {
    const UniqueFd file = OpenLockFile(path, O_RDONLY, 0600, self);
    struct stat status;
    if (file && fstat(file.get(), &status) == 0 && (status.st_mode & 077) == 0) {
      FileLock lock(path, kLockTimeout, FileLock::kExclusive, self);
      if (lock) return lock;
      return std::nullopt;
    }
    if (file) {
      // The account's, but others may have opened it and may hold it still.
      FileReplacer fresh(path, 0600);
      if (!fresh.Commit()) return std::nullopt;
    } else if (errno != EPERM && errno != EACCES && errno != ELOOP) {
      return std::nullopt;
    } else if (!ReplaceStrangersLockFile(path, self, getegid(), 0600) && errno != 0) {
      return std::nullopt;
    }
    MAILLOG(LOG_WARNING, "Replaced the lock file [%s], which others could open", path.c_str());
  }
  return std::nullopt;
}

// The database has a line "<time> <sender>" for each answer of the last week.
bool AnswerOnce(const std::string& dir, const std::string& sender, const std::string& answer) {
  const std::optional<FileLock> lock = LockOwnFile(dir + kLockFile);
  if (!lock) return false;

  const time_t now = time(nullptr);
  const std::string path = dir + kVacationDB;
  const std::string key = " " + ToLowerCase(sender);
  std::string recent;
  for (const std::string& line : TrimmedLines(ReadRegularFile(path, Links::kFollow).value_or(""))) {
    const size_t blank = std::min(line.find(' '), line.size());
    const time_t answered = ParseNumber<time_t>(line.substr(0, blank)).value_or(0);
    if (answered <= now - kSecondsBetweenAnswers) continue;
    if (line.substr(blank) == key) return true;
    recent += line + "\n";
  }

  // In place before the answer leaves. A database that cannot be replaced (a full disk, or a
  // directory that a neighbour made in its place) would otherwise have every message answered.
  if (!ReplaceFile(path, recent + std::to_string(now) + key + "\n", 0600)) {
    MAILLOG_ERR("failed to record the answer for %s in %s: %s", sender.c_str(), path.c_str(),
                strerror(errno));
    return false;
  }
  if (Send(sender, answer)) return true;
  // So that the sender's next message is answered.
  if (!ReplaceFile(path, recent, 0600)) {
    MAILLOG_ERR("failed to forget the unsent answer for %s: %s", sender.c_str(), strerror(errno));
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: vacation NAME [-b BEGIN] [-e END] <message\n";
    return EX_USAGE;
  }
  set_maillog_tag("vacation");
  std::ios::sync_with_stdio(false);
  const std::string name = argv[1];
  const std::vector<std::string> options(argv + 2, argv + argc);

  const Headers headers = ReadMessage(std::cin);
  const std::string sender = WhomToAnswer(headers, name);
  const time_t now = time(nullptr);
  const time_t end = ReplyTimeOption(options, kEndOption);
  if (sender.empty() || now < ReplyTimeOption(options, kBeginOption) || (end > 0 && now > end)) {
    return EX_OK;
  }

  const std::string dir = mailDirGet(geteuid());
  const std::optional<std::string> message = dir.empty() ? std::nullopt : MessageFor(dir, sender);
  if (!message) {
    MAILLOG(LOG_NOTICE, "%s has no reply message for %s", name.c_str(), sender.c_str());
  } else if (!AnswerOnce(dir, sender, Compose(name, sender, headers, *message))) {
    MAILLOG_ERR("failed to answer %s for %s", sender.c_str(), name.c_str());
  }
  // The status is that of the delivery, which went well. With any other, Postfix would bounce the
  // message or deliver it a second time.
  return EX_OK;
}
