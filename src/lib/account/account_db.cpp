/*
 * Creates the account property tables and maps their rows to and from C++ records. The two tables
 * have the same shape apart from the id column, so one record class serves both and asks
 * IdColumn() for the name wherever a row is read, inserted or updated.
 */
#include <zarvtarnwell/account/account_db.h>

#include <soci/soci.h>

namespace zarvtarnwell::account {
namespace {

constexpr char kLockPath[] = "/var/lock/orvexa_server/account_db.lock";

constexpr char kSchemaVersion1[] = R"(
CREATE TABLE user_prop (
	uid BIGINT NOT NULL,
	prop_key TEXT NOT NULL,
	prop_val TEXT,
	UNIQUE(uid, prop_key));
CREATE INDEX IF NOT EXISTS UK_user_prop_uid_idx ON user_prop (uid);
CREATE INDEX IF NOT EXISTS UK_user_prop_prop_key_idx ON user_prop (prop_key);

CREATE TABLE group_prop (
	gid BIGINT NOT NULL,
	prop_key TEXT NOT NULL,
	prop_val TEXT,
	UNIQUE(gid, prop_key));
CREATE INDEX IF NOT EXISTS UK_group_prop_gid_idx ON group_prop (gid);
CREATE INDEX IF NOT EXISTS UK_group_prop_prop_key_idx ON group_prop (prop_key);
)";

}  // namespace

std::string AccountDB::DbLockPath() const { return kLockPath; }

std::vector<std::function<bool()>> AccountDB::UpgradeFuncs() {
  // There is a single step. A LogException from the SQL becomes false, while other exceptions pass
  // through.
  return {[this] {
    try {
      ExecMultipleQuery(kSchemaVersion1);
      return true;
    } catch (const LogException&) {
      return false;
    }
  }};
}

void UGRecord::soci_FromBase(const soci::values& row) {
  id = row.get<unsigned int>(IdColumn());
  prop_key = row.get<std::string>("prop_key");
  // The column may be NULL, which is read as an empty text.
  prop_val = row.get<std::string>("prop_val", "");
}

void UGRecord::soci_ToBase(soci::values& row, soci::indicator& indicator) const {
  // Signed, but wide enough for any 32-bit unsigned id: 3000000000 stays positive.
  row.set<long long>(IdColumn(), id);
  row.set("prop_key", prop_key);
  row.set("prop_val", prop_val);
  indicator = soci::i_ok;
}

std::vector<std::string> UGRecord::GetInsertFields() const {
  return {IdColumn(), "prop_key", "prop_val"};
}

void UGRecord::BindUpdateField(zarvdbquery::UpdateQuery& update) const {
  update.SetFactory(IdColumn(), id);
  update.SetFactory("prop_key", prop_key);
  update.SetFactory("prop_val", prop_val);
}

}  // namespace zarvtarnwell::account
