// What the package knows about its keys: where each lives, and which services read it.
//
// Every operation takes a key in its short or its completed form. A key that the tree does not know
// is a setting like any other that no service reads.

#pragma once

#include <string>
#include <vector>

namespace orvexa::config {

class KeyTreeStore {
 public:
  static const KeyTreeStore& instance();

  // The key's name in the backend and in its store file. Node ids, spam rule states and per-domain
  // limits are put in their directories; any other key, and any completed one, stays as it is.
  std::string keyComplete(const std::string& key) const;

  // The services to sync after the key has changed.
  std::vector<std::string> getKeyServ(const std::string& key) const;

  // The tree that the key belongs to: "smtp", "rule", ...; "general" if it is not known.
  std::string treeGet(const std::string& key) const;

  // What the key's store file is named after: its tree if that shares one file, else the short key.
  std::string fileGroupGet(const std::string& key) const;

  // Whether every node keeps a copy of the key in its store. Locks, queues and the like live in the
  // backend alone.
  bool isMirrored(const std::string& key) const;

  // The setting that lists the nodes on which a service runs; empty for an unknown service.
  std::string roleGet(const std::string& service) const;

  // Appends the services of a role.
  void roleKeyToServ(const std::string& roleKey, std::vector<std::string>& services) const;

  // The path of the script that controls a service's daemon; empty if it has none.
  std::string getServScript(const std::string& service) const;

 private:
  KeyTreeStore() = default;
};

}  // namespace orvexa::config
