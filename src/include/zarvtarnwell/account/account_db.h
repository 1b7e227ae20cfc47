// Properties of users and groups: one text for each account and key.
//
//   auto db = db_query::provider::Get<AccountDB>(kAccountDBPath);
//   db.Query<UserRecord>().Replace(UserRecord(uid, key, value));

#pragma once

#include <zarvtarnwell/db_query/query.h>

#include <string>
#include <vector>

namespace zarvtarnwell::account {

inline constexpr char kAccountDBPath[] = "/var/packages/Orvexa-Server/etc/account.db";

// The tables user_prop (uid, prop_key, prop_val) and group_prop (gid, prop_key, prop_val).
class AccountDB : public db_query::DBQuery {
 public:
  using DBQuery::DBQuery;

  std::string DbLockPath() const override;
  std::vector<std::function<bool()>> UpgradeFuncs() override;
};

// What the rows of the two tables share. A NULL value reads as empty; an id that is NULL or no
// unsigned 32-bit number, or a NULL key, throws soci::soci_error.
class UGRecord : public db_query::Record,
                 public zarvdbquery::Insertable,
                 public zarvdbquery::Updatable {
 public:
  UGRecord() = default;
  UGRecord(unsigned int id, const std::string& key, const std::string& value)
      : id(id), prop_key(key), prop_val(value) {}

  void soci_FromBase(const soci::values& row) override;
  void soci_ToBase(soci::values& row, soci::indicator& indicator) const override;
  std::vector<std::string> GetInsertFields() const override;
  void BindUpdateField(zarvdbquery::UpdateQuery& update) const override;

  // The name of the column that holds `id`.
  virtual std::string IdColumn() const = 0;

  unsigned int id = 0;  // the uid or the gid
  std::string prop_key;
  std::string prop_val;
};

class UserRecord : public UGRecord {
 public:
  using UGRecord::UGRecord;

  std::string Table() const override { return "user_prop"; }
  std::string IdColumn() const override { return "uid"; }
};

class GroupRecord : public UGRecord {
 public:
  using UGRecord::UGRecord;

  std::string Table() const override { return "group_prop"; }
  std::string IdColumn() const override { return "gid"; }
};

}  // namespace zarvtarnwell::account
