/*
 * Gathers what a node's processes send to /dev/log in one file, and takes that file apart for the
 * tests. LogCollector binds the socket and Serve then loops forever, so it needs a process to
 * itself. The readers run in other processes and share only the socket and the file with it.
 * ReadLog and ClearLog first exchange an empty message with the collector, so without a running
 * one they cannot finish.
 */
#include "support/log.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>

#include <algorithm>
#include <cstdio>
#include <ostream>

#include "support/boot.h"
#include "support/files.h"

namespace sandbox {
namespace {

constexpr sockaddr_un kLogAddress = {AF_UNIX, "/dev/log"};
// The messages as they arrived, each followed by a NUL.
constexpr char kLogFile[] = "/.node/log";

Descriptor DatagramSocket() { return {socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0), "socket"}; }

const sockaddr* Generic(const sockaddr_un& address) {
  return reinterpret_cast<const sockaddr*>(&address);
}

// The collector answers an empty message. It works in order, so by then all before it is on file.
void AwaitCollector() {
  const Descriptor client = DatagramSocket();
  // Given the family alone, Linux picks an unused abstract name. Without a name the collector
  // would have no address to answer.
  Must(bind(client.get(), Generic(kLogAddress), sizeof(sa_family_t)), "bind to any free name");
  Must(connect(client.get(), Generic(kLogAddress), sizeof kLogAddress), kLogAddress.sun_path);
  Must(TEMP_FAILURE_RETRY(send(client.get(), "", 0, 0)), "send");
  char answer;
  Must(TEMP_FAILURE_RETRY(recv(client.get(), &answer, 1, 0)), "recv");
}

// Takes "<19>Jan  2 03:04:05 tag[pid]: text" apart.
LogLine Parse(const std::string& message) {
  int code = LOG_USER | LOG_NOTICE;
  int header = 0;
  // %n is stored only if all before it matched; otherwise header stays 0 and the whole message
  // becomes the text. In the example above, 19 is 16 + 3, LOG_MAIL and LOG_ERR, and the header is
  // 20 characters long.
  std::sscanf(message.c_str(), "<%d>%*3s %*d %*d:%*d:%*d %n", &code, &header);
  LogLine line{code & LOG_FACMASK, LOG_PRI(code), "", message.substr(header)};
  if (const size_t colon = line.text.find(": "); colon != std::string::npos) {
    // The tag ends at the "[" or the colon, whichever comes first. Without a "[", find gives npos,
    // and min picks the colon.
    line.tag = line.text.substr(0, std::min(colon, line.text.find('[')));
    line.text.erase(0, colon + 2);
  }
  return line;
}

}  // namespace

LogCollector::LogCollector()
    : socket_(DatagramSocket()),
      file_(open(kLogFile, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666), kLogFile) {
  Must(bind(socket_.get(), Generic(kLogAddress), sizeof kLogAddress), kLogAddress.sun_path);
  // The umask may have taken write permission from others, and a sender needs it on the socket to
  // connect.
  for (const char* path : {kLogAddress.sun_path, kLogFile}) Must(chmod(path, 0666), path);
}

void LogCollector::Serve() {
  std::vector<char> message(1 << 18);
  for (;;) {
    sockaddr_un sender;
    socklen_t sender_size = sizeof sender;
    const ssize_t size = recvfrom(socket_.get(), message.data(), message.size() - 1, 0,
                                  reinterpret_cast<sockaddr*>(&sender), &sender_size);
    if (size == 0) {
      // Does not wait, so a client that fails to read its answer cannot hold up the log.
      sendto(socket_.get(), "", 0, MSG_DONTWAIT, Generic(sender), sender_size);
    } else if (size > 0) {
      message[size] = '\0';
      // The file is open with O_APPEND, so after ClearLog the next message lands at the start and
      // not at the old offset.
      Must(write(file_.get(), message.data(), size + 1), kLogFile);
    }
  }
}

std::ostream& operator<<(std::ostream& stream, const LogLine& line) {
  constexpr const char* kNames[] = {"emerg",   "alert",  "crit", "err",
                                    "warning", "notice", "info", "debug"};
  return stream << line.tag << " <" << kNames[line.priority] << "> " << line.text;
}

std::vector<LogLine> ReadLog() {
  AwaitCollector();
  const std::string log = ReadFile(kLogFile);
  std::vector<LogLine> lines;
  // Empty pieces are skipped, such as one left by a sender that ends its message with a NUL
  // itself.
  for (size_t start = 0, end; (end = log.find('\0', start)) != log.npos; start = end + 1) {
    if (end > start) lines.push_back(Parse(log.substr(start, end - start)));
  }
  return lines;
}

bool Logged(std::string_view part) {
  return std::ranges::any_of(
      ReadLog(), [&](const LogLine& line) { return line.text.find(part) != part.npos; });
}

bool Logged(int priority, std::string_view part) {
  return std::ranges::any_of(ReadLog(), [&](const LogLine& line) {
    return line.priority == priority && line.text.find(part) != part.npos;
  });
}

void ClearLog() {
  // Otherwise a message sent before the call could be filed after the file was emptied.
  AwaitCollector();
  Must(truncate(kLogFile, 0), kLogFile);
}

}  // namespace sandbox
