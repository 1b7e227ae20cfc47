// The names that the library, the backend utility and the dispatcher must agree on.

#pragma once

namespace zarvtarnwell {

// Files of the store that are not named after their key.
inline constexpr char kLocalIdFile[] = "local_id_file";
inline constexpr char kLocalIdKey[] = "id";
inline constexpr char kMappingTable[] = "mapping_table";

// A node id begins with this. It is also a key, whose value is the node's address.
inline constexpr char kNodeIdPrefix[] = "tarnwell_id-";

// Settings that list node ids, separated by blanks.
inline constexpr char kPeersKey[] = "cluster_peers";
inline constexpr char kBackendPeersKey[] = "consul_peers";
inline constexpr char kMailerKey[] = "mailer";
inline constexpr char kStoragerKey[] = "storager";
inline constexpr char kBalancerKey[] = "balancer";

// Items "<node id>:<weight>", separated by blanks.
inline constexpr char kMailerWeightsKey[] = "mailer_weight_list";

// Under which key a node puts the records of its file pushes: see supportPushFile.
inline constexpr char kSupportPushKey[] = "support_file_push";

// Settings of one node: its id follows.
inline constexpr char kNodeIPListPrefix[] = "node_ip_list-";
inline constexpr char kNodeBindIFPrefix[] = "node_bind_if-";

inline constexpr char kBalancerEnableKey[] = "enable_balancer_address";
inline constexpr char kBalancerAddressKey[] = "balancer_address";
inline constexpr char kBalancerNetmaskKey[] = "balancer_netmask";
inline constexpr char kMasterBalancerKey[] = "balancer_master_node";
inline constexpr char kClusterStatusKey[] = "orvexa_server_cluster_status";

// The key under which a file of an account is pushed: "<uid>-<type>" follows.
inline constexpr char kPersonalKeyPrefix[] = "personal-";

// Directories of the backend.
inline constexpr char kSyncMarkDir[] = "service_change";
inline constexpr char kLockDir[] = "orvexa_server_lock";
inline constexpr char kTaskQueueDir[] = "task_queue";
inline constexpr char kFilePushDir[] = "file_push";
inline constexpr char kFileUploadDir[] = "kv_file_upload";
inline constexpr char kSpamRuleDir[] = "rule";
inline constexpr char kVirtualDomainDir[] = "virtual_domain";
// Holds "<service>/<node id>" with the state that the node's dispatcher found.
inline constexpr char kServiceRegistryDir[] = "service_status";

// Writing the trigger makes every dispatcher leave its node id in the directory.
inline constexpr char kHeartbeatTriggerKey[] = "health_check_trigger";
inline constexpr char kHeartbeatDir[] = "health_check_heartbeat_dir";

// While it exists the dispatchers hold back. Its value is the time at which that ends, or 0.
inline constexpr char kSuspendKey[] = "suspend/MailEventDispatcherSuspend";

// The health cache: the name of a file in kServiceStatusDir, and of its one member.
inline constexpr char kHealthKey[] = "cluster_health";

inline constexpr char kPostfixService[] = "tarnwell_service_postfix";
inline constexpr char kSpamService[] = "tarnwell_service_spam";
inline constexpr char kAntiVirusService[] = "tarnwell_service_antivirus";
inline constexpr char kContentScanService[] = "tarnwell_service_mimedefang";
inline constexpr char kDovecotService[] = "tarnwell_service_dovecot";
inline constexpr char kHaproxyService[] = "tarnwell_service_haproxy";
inline constexpr char kBalancerService[] = "tarnwell_service_balancer";

}  // namespace zarvtarnwell
