// What `./dev demo` runs: the steps of examples/tour.cpp, on a throw-away cluster of three.

#include <algorithm>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "support/cluster.h"
#include "support/imap.h"
#include "support/sandbox.h"

using namespace sandbox;

namespace {

// Prints what the step says, and throws if it fails.
void RunStep(const Node& node, const std::string& step) {
  // The tour program runs inside the node, and its output comes back as a string, so it is printed
  // here only once the step has ended.
  std::istringstream lines(node.Run([&] { return MustRun({TARNWELL_TOUR, step}); }));
  for (std::string line; std::getline(lines, line);) {
    std::cout << "  " << node.hostname() << ": " << line << std::endl;
  }
}

void MigrateMailbox(const Node& node) {
  const std::vector<Mail> mail = {MakeMail("INBOX", 1), MakeMail("INBOX", 2, "S"),
                                  MakeMail("Work", 3, "FS")};
  // The object is a temporary, but the server outlives it: Dovecot has detached, and SourceServer
  // has no destructor that stops it.
  node.Run([&] { SourceServer().AddAccount("anna", "secret", mail); });
  RunStep(node, "migrate-mailbox");
  node.Run([&] {
    // MailOf returns sorted mail while `mail` is in the order written above, so order is left out
    // of the comparison. Folder, flags, time and text must all match.
    if (!std::ranges::is_permutation(MailOf("alice"), mail)) {
      throw std::runtime_error("alice's mailbox is not what anna's is");
    }
  });
  std::cout << "  " << node.hostname() << ": alice has all " << mail.size()
            << " of anna's messages, with their folders and flags" << std::endl;
}

// The order of the steps matters: each pair first writes on one node and then reads on another,
// which shows that the change has travelled. A failing step throws, so the last lines are reached
// only if all worked.
int Demo() {
  std::cout << "Forming a cluster of three nodes" << std::endl;
  const Cluster cluster(3);
  for (size_t i = 0; i < cluster.size(); ++i) {
    std::cout << "  " << cluster[i].hostname() << ": " << cluster[i].ip() << std::endl;
  }

  std::cout << "A setting is changed on one node and read on another" << std::endl;
  RunStep(cluster[1], "change-setting");
  RunStep(cluster[2], "read-setting");

  std::cout << "An alias is replicated, and Postfix answers from it" << std::endl;
  RunStep(cluster[0], "add-alias");
  RunStep(cluster[1], "look-up-alias");

  std::cout << "Mailbox quotas are resolved" << std::endl;
  RunStep(cluster[2], "set-quotas");
  RunStep(cluster[0], "resolve-quotas");

  std::cout << "A mailbox is migrated from another IMAP server" << std::endl;
  MigrateMailbox(cluster[0]);

  std::cout << "Every step worked. The nodes are thrown away." << std::endl;
  return 0;
}

}  // namespace

// Nodes can only be made under RunInFreshNode; the constructor of Node throws otherwise.
int main() { return RunInFreshNode(Demo); }
