#include <zarvtarnwell/platform/os/file.h>
#include <zarvtarnwell/platform/package/key_tree.h>
#include <zarvtarnwell/platform/package/store_reader.h>

#include <gmock/gmock.h>

#include <set>

namespace {

using testing::ElementsAreArray;

const orvexa::config::KeyTreeStore& Tree() { return orvexa::config::KeyTreeStore::instance(); }

TEST(KeyTree, AKeyIsTheSameInItsShortAndItsCompletedForm) {
  const struct {
    std::string key, completed, file;
    std::vector<std::string> services;
  } cases[] = {
      {"tarnwell_id-17", "mapping_table/tarnwell_id-17", "mapping_table", {}},
      {"service_change/serv_status-a|b|", "service_change/serv_status-a|b|", "service_change", {}},
      {"tarnwell_rule_status-X",
       "rule/tarnwell_rule_status-X",
       "tarnwell_rule_status-X",
       {"tarnwell_service_spam"}},
      {"catch_all-3", "virtual_domain/catch_all-3", "catch_all-3", {}},
      {"always_bcc", "always_bcc", "always_bcc", {"tarnwell_service_postfix"}},
      {"max_userip_conn", "max_userip_conn", "max_userip_conn", {"tarnwell_service_dovecot"}},
      {"service_change", "service_change", "%73ervice_change", {}},
      {"virtual_domain", "virtual_domain", "virtual_domain", {}},
      {"rule", "rule", "rule", {}},
      {"id", "id", "id", {}},
      {"cluster_health", "cluster_health", "cluster_health", {}},
  };
  for (const auto& [key, completed, file, services] : cases) {
    for (const std::string& form : {key, completed}) {
      SCOPED_TRACE(form);
      EXPECT_EQ(Tree().keyComplete(form), completed);
      EXPECT_EQ(toLeagalFileName(form), file);
      EXPECT_THAT(Tree().getKeyServ(form), ElementsAreArray(services));
    }
  }
}

TEST(KeyTree, NoKeyLeavesTheStoreOrTakesAnothersFile) {
  const std::string long_key(300, 'k');
  // The files that the cluster keeps for itself.
  std::set<std::string> names = {"local_id_file", "mapping_table", "service_change"};
  for (const std::string& key : std::vector<std::string>{
           "", ".", "..", "../../passwd", "/etc/passwd", "a/b", "a_b", "a%2Fb", "%", "a",
           std::string("a\0b", 3), "rule/a", "local_id_file", "mapping_table", "mapping_table/x",
           "service_change", long_key + "1", long_key + "2"}) {
    const std::string name = toLeagalFileName(key);
    EXPECT_TRUE(zarvtarnwell::IsPlainFileName(name)) << key;
    EXPECT_LE(name.size(), 200u) << key;
    EXPECT_TRUE(names.insert(name).second) << key;
  }
}

}  // namespace
