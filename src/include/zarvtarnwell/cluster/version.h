// Whether the nodes of a cluster run the same versions of their components.

#pragma once

#include <string>
#include <vector>

// Every operation logs its failures, and returns -1 on a node that is not set up for a cluster.
class OrvexaServerVersion {
 public:
  struct VersionType {
    VersionType(std::string name, std::string keyPrefix, std::string version);

    std::string name;
    std::string keyPrefix;  // followed by a node id, the backend key of that node's version
    std::string version;
  };

  // The versions that are built into this library.
  static const std::vector<VersionType> gVersionList;

  OrvexaServerVersion() = delete;

  // Publish this node's versions, and withdraw those of any node. Both try every component, and
  // return 0, or -1 if one failed.
  static int SetOrvexaServerVersion();
  static int ClearOrvexaServerVersion(const std::string& id);

  // Returns 0 if all members have published the same versions, or there is only one; 1 if a version
  // is missing or two differ; -1 on failure. Publishes this node's first if they are missing.
  static int CheckOrvexaServerVersion();
};
