// Where database objects come from.

#pragma once

#include <zarvtarnwell/core/exception.h>
#include <zarvtarnwell/db_query/query.h>
#include <zarvtarnwell/platform/os/file.h>
#include <zarvtarnwell/platform/sdk/file_lock_guard.h>
#include <zarvtarnwell/platform/sdk/run_as.h>

#include <map>
#include <memory>
#include <string>

namespace zarvtarnwell::db_query::provider {

// The database D, a DBQuery, in the file `path`. The first call that succeeds opens the file as the
// package user and brings its schema up to date; later calls share that session until the process
// ends. Throws LogException: kBadDBSession, or the error of the lock or the schema. The next call
// then starts afresh. Not for several threads at once.
template <class D>
D Get(const std::string& path) {
  constexpr int kLockSeconds = 3;
  static std::map<std::string, std::shared_ptr<zarvdbquery::Session>> single_session;
  if (const auto cached = single_session.find(path); cached != single_session.end()) {
    return D(path, cached->second);
  }

  const bool existed = WLIBCFileExist(path);
  std::shared_ptr<zarvdbquery::Session> session;
  zarvsdk::RunAsOrvexaServer("get new db session", [&] {
    session = std::make_shared<zarvdbquery::Session>(zarvdbquery::Session::SQLite(path));
  });
  if (!session->Good()) throw LOG_EXCEPTION(kBadDBSession, path);

  D db(path, session);
  const zarvsdk::FileLockGuard lock(db.DbLockPath(), kLockSeconds);
  if (!existed && !db.LatestSchema().empty()) {
    db.Create();
  } else {
    db.Upgrade();
  }
  single_session.emplace(path, std::move(session));
  return db;
}

}  // namespace zarvtarnwell::db_query::provider
