// Where the package lives. Paths that only one component uses are defined by that component.

#pragma once

namespace zarvtarnwell {

// The account that owns the package's files.
inline constexpr char kPackageUser[] = "Orvexa-Server";

// Programs, scripts, templates and generated tables: a link into the volume that holds them.
inline constexpr char kTargetDir[] = "/var/packages/Orvexa-Server/target";
// The configuration store: one JSON file for each key.
inline constexpr char kStoreDir[] = "/var/packages/Orvexa-Server/etc/mailconf.d/";
// The root of all maildirs.
inline constexpr char kMailRoot[] = "/var/spool/mail";

inline constexpr char kClusterScript[] =
    "/var/packages/Orvexa-Server/target/scripts/ClusterDaemon.sh";

}  // namespace zarvtarnwell
