// The mail cluster as one of its nodes sees it.
//
// An object is made on the stack for one operation, which costs the reading of two small files. It
// belongs to one thread, and its identity and id-to-address map are a snapshot.

#pragma once

#include <zarvtarnwell/cluster/backendWrapper.h>

#include <map>
#include <string>
#include <vector>

namespace ZARV::ORVEXA_SERVER {

enum NodeRole : int { kRoleMailer = 0, kRoleStorager = 1, kRoleBalancer = 2 };

// The roles that a node holds.
struct Role {
  bool mailer = false;
  bool storager = false;
  bool balancer = false;
  bool balancerMaster = false;
};

// Callers of setClusterStatus may give other numbers a meaning of their own.
enum ClusterStatus : int { kClusterNormal = 1, kClusterUnhealthy = 2 };

// The state of one service on one node.
enum ServStatus : int {
  kServAlive = 0,
  kServDown = 1,  // or nothing is known of it
  kServBusy = 2,  // it reports any other state
  kServSyncing = 3,
  kServMailSyncing = 4,  // a mark with the tag "dsync" is pending
};

// Why a management command was refused.
enum ClusterError : int {
  kClusterErrNone = 8,
  kClusterErrChanging = 9,
  kClusterErrIPConflict = 10,
};

class ZARVMailNodeCluster : public OrvexaServerBACKENDWrap {
 public:
  // On a node that is not set up for a cluster the object has no identity.
  ZARVMailNodeCluster();

  // Identity. An id or address that is not known is an empty text.

  // Whether this node is set up for a cluster: its backend server has a configuration.
  static bool isClusterInited();
  // This node's id and address; the id is read anew on every call.
  static std::string getHostID();
  std::string getHostIP();
  // Adds the entries of the mapping table file to the object's map.
  void loadIdIpMap();
  std::string idToIP(const std::string& id);
  // The smallest id with this address. Logs if there is none.
  std::string ipToID(const std::string& ip);
  // A ClusterError: why the last management command was refused.
  int getErrorCode() const { return errorCode; }

  // Peers

  // Replaces `out` by the items of a setting, which any character of `token` separates. A setting
  // that cannot be read is logged and has none.
  void listKeySplitByToken(const std::string& key, std::vector<std::string>& out,
                           const std::string& token);
  // Replace `out` by the ids of all members, and of those that hold the backend. Both include this
  // node and always return true.
  bool listPeers(std::vector<std::string>& out);
  bool listBackendPeers(std::vector<std::string>& out);
  int getPeersNum();
  // Appends the address of every member. Always true.
  bool listPeersIP(std::vector<std::string>& out);

  // Health and status

  // Whether the backend takes writes from this node. With `useCache` that is the last answer any
  // process got, and false if there is none; without, the cluster script is asked.
  static bool isClusterHealth(bool useCache);
  // Asks up to `times` times, three seconds apart, until the cluster is healthy.
  bool waitClusterHealth(int times);
  // kClusterUnhealthy, or else what setClusterStatus stored last; kClusterNormal to begin with.
  ClusterStatus getClusterStatus();
  void setClusterStatus(ClusterStatus status);
  // Whether any node has a sync mark pending.
  bool isClusterSyncing();
  // Waits about `timeout` seconds until exactly `expected` dispatchers (0: one for each member)
  // have answered a heartbeat. For one caller at a time in the whole cluster.
  bool waitCallbackReady(int timeout, unsigned long expected);

  // Sync marks. A mark tells a node that a service must take up changed settings; the node's
  // dispatcher clears it when that is done.

  // Sets a mark for `ttl` seconds, or clears it if `done`. False while the cluster is unhealthy. A
  // mark that this node's store still holds is not set again.
  bool setServiceSync(const std::string& service, const std::string& node, bool done, int ttl,
                      const std::string& tag);
  // Whether a mark is pending whose tag begins with `tag`.
  bool isServiceSync(const std::string& service, const std::string& node, const std::string& tag);
  // Sets the entry of each node of the service's role, by address. False if the service's status
  // file is damaged.
  bool getService(const std::string& service, std::map<std::string, ServStatus>& status);

  // Holding back the dispatchers of all nodes. They catch up when the suspension ends.

  // Suspends them for `seconds`, or until further notice if that is not positive.
  void suspendMailEventDispatcher(long seconds);
  void unSuspendMailEventDispatcher();
  // Whether a suspension is on record, even one that has run out. `until` becomes its end in
  // seconds since the epoch, or 0.
  bool isSuspendMailEventDispatcher(long& until);

 private:
  std::string hostIP;
  std::string hostID;
  std::map<std::string, std::string> idIpMap;
  int errorCode = kClusterErrNone;
};

}  // namespace ZARV::ORVEXA_SERVER
