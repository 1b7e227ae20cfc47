// The backend's files, the mapping table, and making and wiping a cluster on one node.

#include <ctime>

#include "cluster/store_support.h"

namespace {

using namespace sandbox;
using namespace testing;
using namespace zarvtarnwell;
using namespace ZARV::ORVEXA_SERVER;

const std::string kEtc = "/var/packages/Orvexa-Server/etc/";
const std::string kTemplate = std::string(kTargetDir) + "/etc/template/redis.template";
const std::string kPackageOwner = "Orvexa-Server:Orvexa-Server";

TEST(BackendEnv, ConfiguresMasterOrReplica) {
  const std::string secret = "requirepass s3cret\nmasterauth s3cret\n";
  const std::string replica = "slaveof 10.0.0.9 8500\n";
  const struct {
    std::vector<std::string> ips;
    std::string password, directives;
  } cases[] = {
      {{"10.0.0.1", "10.0.0.9"}, "s3cret", secret},
      {{"10.0.0.9", "10.0.0.1"}, "s3cret", replica + secret},
      {{"10.0.0.9"}, "", replica},
      {{}, "", ""},
  };
  WriteFile("/volume1/@maillog/redis.log", "earlier\n");
  for (const auto& [ips, password, directives] : cases) {
    ZARVMailNodeCluster cluster;
    ASSERT_TRUE(cluster.genBackendConf(password));
    ASSERT_TRUE(cluster.setupBackendEnv(ips, "10.0.0.1"));
    EXPECT_EQ(ReadFile(kBackendConf), "{\"password\":\"" + password + "\"}\n");
    EXPECT_EQ(ReadFile(kRedisConf), ReadFile(kTemplate) + directives +
                                        "port 8500\ndir  /var/spool/@Orvexa-Server/cluster/\n"
                                        "logfile /volume1/@maillog/redis.log\n");
  }
  for (const char* file : {kBackendConf, kRedisConf}) {
    EXPECT_EQ(ModeOf(file), 0600);
    EXPECT_EQ(OwnerOf(file), kPackageOwner);
  }
  EXPECT_EQ(ReadFile("/volume1/@maillog/redis.log"), "earlier\n");
}

TEST(BackendEnv, FailureKeepsThePreviousConfiguration) {
  ZARVMailNodeCluster cluster;
  EXPECT_FALSE(cluster.setupBackendEnv({OwnIp()}, OwnIp()));
  EXPECT_FALSE(cluster.isClusterInited());

  ASSERT_TRUE(cluster.genBackendConf("s3cret") && cluster.setupBackendEnv({}, OwnIp()));
  const std::string before = ReadFile(kRedisConf);
  const auto expect_refused = [&](const std::string& master, const char* message) {
    EXPECT_FALSE(cluster.setupBackendEnv({master}, OwnIp())) << message;
    EXPECT_TRUE(Logged(message)) << message;
    EXPECT_EQ(ReadFile(kRedisConf), before);
    EXPECT_THAT(ListDirectory("/var/spool/@Orvexa-Server/cluster"), ElementsAre("redis.conf"));
  };
  expect_refused("", "The backend master has no address");
  {
    const FullDisk disk("/var/spool/@Orvexa-Server/cluster");
    expect_refused("10.0.0.9", "Failed to write to");
  }
  Remove(kTemplate);
  expect_refused("10.0.0.9", "Failed copy config");
  WriteFile(kBackendConf, "{\"password\":");
  expect_refused("10.0.0.9", "Failed to load json");
}

TEST(Creation, AnyPasswordIsAPasswordAndNothingMore) {
  const IdIpMap nodes = {{"tarnwell_id-1", OwnIp()}};
  const std::string password = "a b\"'\\ \xc3\xa9\nmaxclients 77\n#";
  ZARVMailNodeCluster cluster;
  ASSERT_TRUE(cluster.setupEnv(nodes, {}, {"tarnwell_id-1"}, password));
  ASSERT_TRUE(cluster.start({{"tarnwell_id-1", {OwnIp()}}}));
  EXPECT_THAT(MustRun({"redis-cli", "-p", "8500", "ping"}), HasSubstr("NOAUTH"));
  EXPECT_THAT(MustRun({"redis-cli", "-p", "8500", "-a", password, "config", "get", "maxclients"}),
              AllOf(StartsWith("maxclients\n"), Ne("maxclients\n77")));
  // Redis quotes it in its own way when it rewrites the file.
  EXPECT_TRUE(cluster.becomeRedisMaster() && cluster.backendRestart());
  EXPECT_TRUE(cluster.isClusterHealth(false));
}

TEST(Creation, PackageUserMakesASeededClusterOverAnOldOne) {
  const std::string id = MakeOneNodeCluster();
  ASSERT_EQ(mailConfSet("smtp_port", "2525"), 0);
  const std::string certificate = kEtc + "internal-ca-ssl/" + id + ".crt";
  const std::string old_certificate = ReadFile(certificate);
  {
    const AsPackageUser package_user;
    ZARVMailNodeCluster cluster;
    EXPECT_FALSE(cluster.setupEnv({{id, "10.0.0.9"}}, {}, {id}, ""));
    EXPECT_TRUE(Logged("Failed to get hostIP"));
    EXPECT_TRUE(cluster.isClusterHealth(false));

    // The node keeps its id, and the new cluster has no password.
    ASSERT_TRUE(cluster.setupEnv({{id, OwnIp()}, {"tarnwell_id-1", "10.0.0.9"}}, {}, {id}, ""));
    EXPECT_EQ(cluster.getHostID(), id);
    EXPECT_FALSE(cluster.isClusterHealth(false));
    ASSERT_TRUE(cluster.start({{id, {OwnIp()}}}));
    EXPECT_TRUE(cluster.waitClusterHealth(1));
  }
  for (const auto& [key, value] :
       std::map<std::string, std::string>{{"smtp_port", "25"},
                                          {"cluster_peers", ""},
                                          {"canonical_domain", ""},
                                          {"tarnwell_id-1", "10.0.0.9"}}) {
    EXPECT_EQ(InStore(key), value) << key;
    EXPECT_EQ(InBackend(key), value) << key;
  }
  EXPECT_THAT(ReadFile(kEtc + "mailconf.d_bak/smtp_port"), HasSubstr("2525"));

  EXPECT_NE(ReadFile(certificate), old_certificate);
  EXPECT_EQ(MustRun({"openssl", "x509", "-noout", "-pubkey", "-in", certificate}),
            MustRun({"openssl", "pkey", "-pubout", "-in", kEtc + "internal-ssl/node.key"}));
  EXPECT_EQ(ModeOf(kEtc + "internal-ssl/node.key"), 0600);
}

TEST(Creation, BackendThatLostItsDataIsNotSeededWithDefaults) {
  const std::string id = MakeOneNodeCluster();
  ASSERT_EQ(mailConfSet("smtp_port", "2525"), 0);
  ZARVMailNodeCluster cluster;
  ASSERT_TRUE(cluster.stop());
  Remove("/var/spool/@Orvexa-Server/cluster/appendonlydir");
  ASSERT_TRUE(cluster.watchRestart(true));
  EXPECT_EQ(InBackend("smtp_port"), "2525");
  EXPECT_EQ(InBackend("cluster_peers"), id);
}

TEST(Cleanup, WipesTheClusterButKeepsOneBackupOfTheStore) {
  MakeOneNodeCluster();
  MustShell("ip address add 10.0.0.200/24 dev eth0 label eth0:ORX");
  WriteFile("/var/lib/dovecot/replicator.db", "");
  ZARVMailNodeCluster cluster;
  ASSERT_TRUE(cluster.stop());

  // A mount point cannot be moved.
  MustRun({"mount", "--bind", kStoreDir, kStoreDir});
  EXPECT_FALSE(cluster.clusterCleanup());
  EXPECT_EQ(InStore("smtp_port"), "25");
  EXPECT_TRUE(cluster.isClusterInited());
  MustRun({"umount", kStoreDir});

  WriteFile(kEtc + "mailconf.d_bak/older", "");
  {
    const AsPackageUser package_user;
    EXPECT_TRUE(cluster.clusterCleanup());
  }
  EXPECT_FALSE(cluster.isClusterInited());
  EXPECT_THAT(ListDirectory(kStoreDir), IsEmpty());
  EXPECT_EQ(OwnerOf(kStoreDir), kPackageOwner);
  EXPECT_THAT(ListDirectory(kEtc + "mailconf.d_bak"),
              AllOf(Contains("smtp_port"), Not(Contains("older"))));
  EXPECT_THAT(ListDirectory(kEtc), Not(Contains(StartsWith("internal-"))));
  EXPECT_FALSE(Exists("/var/lib/dovecot/replicator.db"));
  EXPECT_THAT(MustShell("ip address"), AllOf(HasSubstr("10.0.0.1/"), Not(HasSubstr("10.0.0.200"))));
  // Who may answer on the cluster's ports is still checked.
  EXPECT_EQ(MustShell("nft list tables"), "table inet orvexa_answers");

  // Without a store, the backup stays.
  Remove(kEtc + "mailconf.d");
  EXPECT_TRUE(cluster.clusterCleanup());
  EXPECT_TRUE(Exists(kStoreDir) && Exists(kEtc + "mailconf.d_bak/smtp_port"));
}

TEST(Mapping, IdsAreDrawnStoredAndRemoved) {
  ZARVMailNodeCluster cluster;
  IdIpMap drawn = {{"tarnwell_id-1", "10.0.0.1"}};
  const time_t before = time(nullptr);
  cluster.newIdIpMapGen(std::vector<std::string>(40, "10.0.0.2"), drawn, /*keepExisting=*/false);
  ASSERT_EQ(drawn.size(), 41u);
  const std::string other = drawn.rbegin()->first;
  EXPECT_THAT(std::stol(other.substr(12)), AllOf(Ge(before), Le(time(nullptr) + 99)));

  ASSERT_TRUE(cluster.localIdIpMapUpdate(drawn, "tarnwell_id-1", false, /*onlySelf=*/true));
  EXPECT_EQ(cluster.getHostIP(), "10.0.0.1");
  EXPECT_EQ(InStore(other), kUnset);
  EXPECT_FALSE(cluster.localIdIpMapUpdate(drawn, "", /*sync=*/true, false));
  EXPECT_TRUE(Logged("Failed to write config of id:[tarnwell_id-1] ip[10.0.0.1]"));
  ASSERT_TRUE(cluster.localIdIpMapUpdate(drawn, "", false, /*onlySelf=*/false));
  EXPECT_EQ(cluster.getHostID(), "tarnwell_id-1");

  WriteFile(kEtc + "internal-ca-ssl/" + other + ".crt", "");
  WriteFile(kEtc + "precious.crt", "");
  EXPECT_TRUE(cluster.removeHostID(other, false));
  EXPECT_TRUE(cluster.removeHostID(other, false));
  EXPECT_FALSE(cluster.removeHostID("../precious", false));
  EXPECT_THAT(ListDirectory(kEtc + "internal-ca-ssl"), IsEmpty());
  EXPECT_TRUE(Exists(kEtc + "precious.crt"));

  IdIpMap stored;
  ZARVMailNodeCluster().newIdIpMapGen({}, stored, /*keepExisting=*/true);
  drawn.erase(other);
  EXPECT_EQ(stored, drawn);
}

}  // namespace
