#include <zarvtarnwell/db_query/query.h>

#include <soci/soci.h>

namespace zarvtarnwell::db_query {
namespace {

size_t SchemaVersion(soci::session& session) {
  int version = 0;
  session << "PRAGMA user_version", soci::into(version);
  return version;
}

// Makes a change and records the version that it leads to, both or neither.
bool Advance(zarvdbquery::Session& session, size_t version, const std::function<bool()>& change) {
  // Immediate, because SQLite does not wait for a reader turned writer.
  session.ExecuteScript("BEGIN IMMEDIATE");
  const auto roll_back = [&] {
    try {
      session.ExecuteScript("ROLLBACK");
    } catch (const soci::soci_error&) {
      // After some errors SQLite has rolled back already.
    }
  };
  try {
    if (change()) {
      session.ExecuteScript("PRAGMA user_version = " + std::to_string(version) + "; COMMIT");
      return true;
    }
  } catch (...) {
    roll_back();
    throw;
  }
  roll_back();
  return false;
}

}  // namespace

void internal::Replace(zarvdbquery::Session& session, const std::string& table,
                       const std::vector<std::string>& fields, const Record& record) {
  const std::string sql = "REPLACE INTO " + table + " (" + utils::Join(fields, ", ") +
                          ")  VALUES(:" + utils::Join(fields, ", :") + ") ";
  try {
    session.GetRawSession() << sql, soci::use(record);
  } catch (const soci::soci_error& error) {
    throw LOG_EXCEPTION(kReplaceQuery, "table(" + table + ")," + error.what());
  }
}

DBQuery::DBQuery(const std::string& path, std::shared_ptr<zarvdbquery::Session> session)
    : session_(std::move(session)), path_(path) {}

void DBQuery::Create() {
  try {
    // Another process may have built the file while this one waited for the lock.
    if (SchemaVersion(session_->GetRawSession()) != 0) return Upgrade();
    Advance(*session_, UpgradeFuncs().size(), [this] {
      session_->ExecuteScript(LatestSchema());
      return true;
    });
  } catch (const soci::soci_error& error) {
    throw LOG_EXCEPTION(kCreateDB, path_ + ": " + error.what());
  }
}

void DBQuery::Upgrade() {
  const std::vector<std::function<bool()>> steps = UpgradeFuncs();
  try {
    for (size_t done = SchemaVersion(session_->GetRawSession()); done < steps.size(); ++done) {
      if (!Advance(*session_, done + 1, steps[done])) {
        throw LOG_EXCEPTION(kUpgradeDB, path_ + ": step " + std::to_string(done + 1));
      }
    }
  } catch (const soci::soci_error& error) {
    throw LOG_EXCEPTION(kUpgradeDB, path_ + ": " + error.what());
  }
}

void DBQuery::ExecMultipleQuery(const std::string& sql) {
  try {
    session_->ExecuteScript(sql);
  } catch (const soci::soci_error& error) {
    throw LOG_EXCEPTION(kMultipleQuery, path_ + ": " + error.what());
  }
}

}  // namespace zarvtarnwell::db_query
