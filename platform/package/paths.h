// Where the package lives. Paths that only one component uses are defined by that component.

#pragma once

namespace zarvtarnwell {

// The account that owns the package's files.
inline constexpr char kPackageUser[] = "Orvexa-Server";

// Programs, scripts, templates and generated tables: a link into the volume that holds them.
inline constexpr char kTargetDir[] = "/var/packages/Orvexa-Server/target";
// Settings and databases.
inline constexpr char kEtcDir[] = "/var/packages/Orvexa-Server/etc/";
// What follows the account domain in the name of its delegation database there.
inline constexpr char kDelegationSuffix[] = ".delegation.db";
// The configuration store: one JSON file for each key.
inline constexpr char kStoreDir[] = "/var/packages/Orvexa-Server/etc/mailconf.d/";
// The root of all maildirs.
inline constexpr char kMailRoot[] = "/var/spool/mail";

inline constexpr char kClusterScript[] =
    "/var/packages/Orvexa-Server/target/scripts/ClusterDaemon.sh";
// One script for each daemon: <name>.sh start|stop|restart|reload|status.
inline constexpr char kDaemonScriptDir[] = "/var/packages/Orvexa-Server/target/scripts/daemon/";
inline constexpr char kDovecotScript[] =
    "/var/packages/Orvexa-Server/target/scripts/daemon/dovecot.sh";
// The program that runs one command on the cluster backend.
inline constexpr char kBackendUtility[] =
    "/var/packages/Orvexa-Server/target/usr/bin/zarv-orvexa-server-go-utils";
// The backend's password, as the JSON member "password".
inline constexpr char kBackendConf[] = "/var/packages/Orvexa-Server/etc/backend.conf";
// The configuration of this node's backend server.
inline constexpr char kRedisConf[] = "/var/spool/@Orvexa-Server/cluster/redis.conf";
// Where root's waiter for a migration task's import names itself, from before the import starts
// until the import's master user is gone: this, the SHA-256 of the task's name in lower-case
// hexadecimal, and ".pid". Root's own directory, where the daemon scripts keep their pid files too.
inline constexpr char kImportWaiterPidPrefix[] = "/run/orvexa_daemons/migration-";
// The health cache and one status file for each service.
inline constexpr char kServiceStatusDir[] = "/tmp/orvexa_server/service_status/";

// The TCP ports that the cluster's daemons open to the other nodes, the same on every node. The
// daemon scripts and the firewall take theirs from the table scripts/cluster_ports of kTargetDir,
// which must give the same numbers.
//
// The backend server.
inline constexpr int kBackendPort = 8500;
// The memcached through which pushed files travel, on the master balancer.
inline constexpr int kFileBufferPort = 8502;
// The memcached that holds the senders' daily usage counters, on the master balancer.
inline constexpr int kUsageCounterPort = 11211;
// Dovecot's, from which another node fetches this node's mail after a fail-over.
inline constexpr int kMailSyncPort = 24245;

}  // namespace zarvtarnwell
