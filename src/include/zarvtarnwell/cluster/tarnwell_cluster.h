// The mail cluster as one of its nodes sees it.
//
// An object is made on the stack for one operation, which costs the reading of two small files. It
// belongs to one thread, and its identity and id-to-address map are a snapshot.

#pragma once

#include <zarvtarnwell/cluster/backendWrapper.h>

#include <map>
#include <string>
#include <vector>

// The firewall's names for the mail ports, which a new cluster reserves; ends with a null pointer.
extern const char* szgMailFWServices[];

namespace ZARV::ORVEXA_SERVER {

// The address of each node, and all addresses of each node, by node id.
using IdIpMap = std::map<std::string, std::string>;
using NodeIPs = std::map<std::string, std::vector<std::string>>;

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
  // The node holds the backend's master role, or which node does cannot be told: fail over first.
  kClusterErrBackendMaster = 11,
  // The id is another node's, or another join's that has not been published yet.
  kClusterErrIdTaken = 12,
};

// The address that the master balancer answers on for the whole cluster.
struct BalancerInfo {
  bool enable = false;
  std::string address = "";
  std::string netmask = "";
};

// A node that joins or leaves.
struct MemberConfig {
  std::string id = "";
  // The next five are stored as they are, for the package's programs.
  std::string hostname = "";
  std::string storageStaticMapping = "";
  std::string generalStorageVolume = "";
  std::string mac = "";
  std::string serialNum = "";
  std::vector<std::string> ips = {};
  int weight = 0;  // as a mailer; 0 counts as 1. A node leaves with the weight it joined with.
  // Which lists it enters or leaves: the backend peers, and the three roles.
  bool addToConsul = false;
  bool mailer = false;
  bool storager = false;
  bool balancer = false;
};

// A message for the service registry: "a b/c d".
std::string composeRegisterMsg(const std::string& a, const std::string& b, const std::string& c,
                               const std::string& d);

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

  // Forming a cluster. From here on, an operation that returns false has logged why and does not
  // undo the steps that it had done.
  //
  //   create, on the first node    newIdIpMapGen, setupEnv, start, waitClusterHealth,
  //                                addRemoveNodeConfig
  //   join, on one member          newIdIpMapGen, memberAddCheck (which waits for the marks of
  //                                the previous change)
  //         on every member        memberAddPrepare
  //         on the new node        setupEnv, start, waitClusterHealth
  //         on that one member     setKey(new id, its address, 0), addRemoveNodeConfig
  //         after a failure        memberAddRestore on every member
  //   remove, on another member    memberDelCheck, addRemoveNodeConfig
  //           on every member      refreshFirewall
  //           on the node itself   stop, clusterCleanup
  //   replace a dead master, on its heir       memberDel; the heir is the survivor whose server
  //                                            has the highest replication offset
  //                          on every other    setupBackendEnv with the heir first, backendRestart

  // Wipes any earlier cluster from this node and prepares it for the one of `idIpMap`, in which it
  // finds itself by its address. The first id of `backendNodes` is the backend's master. No daemon
  // runs afterwards. `nodeList` is not read.
  bool setupEnv(const IdIpMap& idIpMap, const std::vector<std::string>& nodeList,
                const std::vector<std::string>& backendNodes, const std::string& password);
  // Stops the mail daemons and removes the node's firewall rules, certificates and backend data.
  // The rules stay, admitting no other node, while a daemon that has a cluster port still runs,
  // the backend and the file buffer included: `stop` them first. The store becomes
  // "mailconf.d_bak", in place of an earlier one, and an empty store is made. If it cannot be moved
  // there, nothing is deleted.
  bool clusterCleanup();

  // Membership. Nothing keeps two nodes from changing it at once; the later writer wins.

  // Whether `id`, with its address in `idIpMap`, may join now; see getErrorCode. The members have
  // to have taken up the change before (the previous join's sync marks, say): this waits until no
  // sync mark is pending, up to 31 seconds, the life of a setting's mark, and is refused with
  // kClusterErrChanging after that. An id that a member has, or that another join has been given
  // by this check, is refused with kClusterErrIdTaken; a check that passes keeps the id for this
  // join until addRemoveNodeConfig publishes it or memberAddRestore gives it up, for an hour at
  // most. The last two arguments are not read.
  bool memberAddCheck(const IdIpMap& idIpMap, const std::string& id, const std::string&,
                      const std::string&);
  // Makes this node, and no other, know the new node and let it through its firewall. Both maps
  // hold all nodes. `id` and `role` are not read.
  bool memberAddPrepare(const IdIpMap& idIpMap, const std::string& id, const Role& role,
                        const NodeIPs& nodeIPs);
  // Publishes or withdraws a node's membership, roles and details. A role that cannot be assigned
  // is logged and is no failure. Refuses, writing nothing, to withdraw this node itself, and to
  // change anyone else while this node's copy of "cluster_peers" lacks this node: such a copy is
  // out of date, and written back it would drop members that nobody asked to remove.
  bool addRemoveNodeConfig(const MemberConfig& cfg, bool add);
  // The items of a blank-separated setting with `item` added or taken out. Writes nothing.
  std::vector<std::string> addDelKeyNewVal(const std::string& key, const std::string& item,
                                           bool add);
  // Undoes memberAddPrepare and, with `removeConfig`, addRemoveNodeConfig, and gives up the id that
  // memberAddCheck kept. Always true. `role` is not read.
  bool memberAddRestore(const IdIpMap& idIpMap, const std::string& id, const Role& role,
                        bool removeConfig, const MemberConfig& cfg);
  // There is nothing left to do at this point of a join. Always true.
  bool memberAdd(const std::string&, const std::string&);
  // Whether `id` may leave now: it is another member, not the last to hold a role, and not the
  // backend's master, which the others could no longer reach (kClusterErrBackendMaster, also when
  // no master answers: fail over first, as docs/running.md says). While the cluster is healthy it
  // waits, as memberAddCheck does, for the sync marks of the other nodes; those of `id` itself do
  // not count, since a dead node never clears its own.
  bool memberDelCheck(const std::string& id);
  // Whether a role keeps a node when `id` leaves it.
  bool isRoleRemovable(const std::string& roleKey, const std::string& id);
  // Makes this node the backend's master, for when the leaving node was, and moves it to the front
  // of "cluster_peers", the others keeping their order: whatever takes the first member for the
  // master then names this node. `id` is not read. Promote the survivor with the newest data (see
  // docs/running.md): a replica that was behind would roll the others back to its copy.
  bool memberDel(const std::string& id);
  // Removes, as far as it can, the node's details, tasks, versions, marks and address. Always true.
  bool removeBackendNodeKey(const std::string& id);

  // Roles and the balancer

  // The setting that lists the holders of a role; empty for an unknown role.
  static std::string getRoleKey(NodeRole role);
  // Sets the flag of each role that this node holds and leaves the others as they are, but always
  // assigns `balancerMaster`. Always true.
  bool nodeRoleGet(Role& role);
  // Replaces the holders of a role. The order of balancers is their priority, and assigning them
  // elects the master balancer anew.
  bool assignRole(NodeRole role, const std::vector<std::string>& ids);
  // The master balancer's address; empty if there is none.
  bool getMasterBalancer(std::string& ip);
  bool isBlancerMaster();
  // Elects the first balancer that is alive. This node is elected if none is known to be alive, or
  // if it is a balancer and the cluster is unhealthy. True once the backend holds the choice, which
  // every node then takes up. While the backend cannot be written (its master is dead, say) the
  // choice is made on this node alone, and the call returns false with a log line: the backend's
  // value, which the other nodes keep, replaces it when the cluster is healthy again, after a
  // fail-over too. Elect again then. The argument is not read.
  bool calMasterBalancer(bool);
  // Address and netmask are only filled in if the balancer address is enabled.
  bool getBalancerInfo(BalancerInfo& info);
  // A new address that is empty or in use is refused with kClusterErrIPConflict, and not logged.
  bool setBalancerInfo(const BalancerInfo& info);
  // Whether the address lies in the network of an interface, and the netmask is that network's.
  bool isBalancerAddrInSameSubnet(const std::string& address, const std::string& netmask,
                                  const std::string& ifName);

  // Sets the marks of all services of a role that have a script, or clears them if `done`. Tries
  // them all, and is false if any failed.
  bool setRoleServSync(NodeRole role, const std::string& node, bool done);
  // Take one service of a node (without a log line), or all of them, out of the service registry.
  bool deregisterServ(const std::string& service, const std::string& node);
  void deregisterNodeServ(const std::string& node);

  // The mapping table

  // Adds a new id for each address to `out`, which with `keepExisting` first becomes the present
  // table. Writes nothing. Always true.
  bool newIdIpMapGen(const std::vector<std::string>& ips, IdIpMap& out, bool keepExisting);
  // Stores the entries of `map`, or only that of `selfID`; with `sync`, in the backend too. Makes
  // `selfID`, unless it is empty, this node's id, and `map` the object's map.
  bool localIdIpMapUpdate(const IdIpMap& map, const std::string& selfID, bool sync, bool onlySelf);
  // Removes a node from the table, but not from the object's map, and deletes its certificate. An
  // unknown id is no failure; one that is no plain file name is.
  bool removeHostID(const std::string& id, bool removeFromBackend);
  // For after this node's address has changed: sets its backend up anew, with the first member as
  // the master, waits for every dispatcher, and publishes the table or only this node's entry. The
  // other nodes' firewalls must admit the new address. After a failure, run it again.
  bool idIpMapRegen(const std::string& newIP, bool onlySelf);
  bool updateSelfIdIpMap(const std::string& newIP);

  // Interfaces and addresses. This machine's are the IPv4 addresses of its connected interfaces,
  // without loopback.

  // Adds this machine's addresses with the names of their interfaces.
  static bool getNodeIPIFMap(std::map<std::string, std::string>& map);
  // Appends this machine's addresses, in text order.
  static bool getNodeIPList(std::vector<std::string>& out);
  static bool isIFStatic(const std::string& ifName);
  // The interface that this node is bound to, or else the one that carries its address; and the
  // alias of it that carries the balancer address. Empty if there is none.
  std::string getHostIF();
  std::string getBalancerIF();
  // The first address of an interface, or an empty text.
  std::string getIFIP(const std::string& ifName);
  // The first candidate that is this machine's, or an empty text.
  std::string searchHostIP(const std::vector<std::string>& candidates);
  // Appends all addresses of all members.
  bool getAllNodeIPs(std::vector<std::string>& out);
  // Whether `ip` is this machine's or, `withPeers`, any member's. Also true if it is empty or the
  // addresses cannot be listed.
  bool isConflicWithExistIP(const std::string& ip, bool withPeers);

  // The backend server's files

  // Stores the backend's password; an empty one means none.
  bool genBackendConf(const std::string& password);
  // Configures the server, from its next start, as a replica of the first of `ips`; as the master
  // if that is `selfIP` or the list is empty.
  bool setupBackendEnv(const std::vector<std::string>& ips, const std::string& selfIP);

  // The platform's high-availability modes: XA, and the pairing mode, which only a cluster of one
  // node can use.
  static bool isXA();
  static bool isKXV();
  bool isValidKXVEnv();

  // Daemons and the firewall

  // Opens the firewall for all these addresses, and starts the backend, the file buffer and the
  // dispatcher. The master of a new cluster seeds the store.
  bool start(const NodeIPs& nodeIPs);
  bool stop();
  // Restarts the three. Without `restore`, the node keeps its own mapping table.
  bool watchRestart(bool restore);
  bool backendRestart();
  // Stops every mail daemon, with the caller's ids. False if any of them failed to stop.
  bool stopDaemons();
  // Lets only these addresses reach the cluster's ports. An empty list changes nothing; after a
  // failure no other node is admitted. No state of the node lays these ports open to others.
  bool refreshFirewall(const std::vector<std::string>& ips);
  // Has this node copy the settings from the backend again. Always true. No argument is read.
  bool syncConfig(const std::string&, const std::string&, const std::string&, const std::string&,
                  int);
  // Copies the mail of the node at `ip` to this one, after waiting up to a minute for health.
  bool syncMail(const std::string& ip);
  // Returns at once. A minute later, in a process of its own, fetches the master balancer's mail,
  // if that is another node and the balancer address is enabled.
  void failoverResumMailSync();

 private:
  std::string hostIP;
  std::string hostID;
  std::map<std::string, std::string> idIpMap;
  int errorCode = kClusterErrNone;
};

}  // namespace ZARV::ORVEXA_SERVER
