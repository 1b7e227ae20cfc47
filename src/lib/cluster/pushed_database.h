// Databases of which every node holds a copy, sent whole after a change.
//
// One node's damaged copy must neither spread nor cost the cluster its data. So a damaged file is
// kept aside, never deleted (DBHandler::regenDB), and never sent. On a node that has peers the
// file that takes its place is a stand-in, which is never sent either, and another node is asked
// for its copy, which replaces the stand-in when it arrives. A stand-in takes no change meanwhile
// (a Transaction on it fails with kStandInRefused), so a change is never reported as stored and
// then lost; reads find it empty. Only a node without peers goes on from the creation script, and
// only for the stores that regenerate their files. A file that is missing on a node with peers is
// created as a stand-in as well, unless no node has ever pushed it; while the cluster is unhealthy,
// which keeps that from being known, it is not created at all.

#pragma once

#include <zarvtarnwell/core/DBHandler.h>

#include <memory>
#include <string>

#include "core/statement.h"

namespace zarvtarnwell {

namespace file_push {
class PushLock;
}

// A change of a database that every node holds, from before its first write until it is sent.
//
// A database travels whole, so a copy that lacks a change of another node's would carry it away.
// So, while the cluster is normal, a change holds the database's lock for the whole cluster from
// the start, and begins only once this node's copy holds every change that another node has sent
// (waiting a few seconds for one on its way); no other node changes the database, and no push
// replaces this node's copy, until this one has been sent. When that cannot be had, the change
// must not be made. Outside a normal cluster a change stays on this node until its next push.
//
//   SentChange change(kPushKey, kDatabase);
//   if (!change || Store(db) != 0) return -1;
//   db.disconnect();
//   return change.Push(db) ? 0 : -1;
class SentChange {
 public:
  enum Wait { kWaitForCopy, kNoWait };

  // With kNoWait the change has been made already: a copy that lacks another node's change is not
  // brought up to date, which would take this node's change away, and is refused.
  SentChange(const char* key, const std::string& path, Wait wait = kWaitForCopy);
  SentChange(const SentChange&) = delete;
  SentChange& operator=(const SentChange&) = delete;
  ~SentChange();

  // False, logged, if the change must not be made.
  explicit operator bool() const { return ready_; }

  // Sends the file of `db`, which the caller has closed, if MaySend(): the other nodes then count
  // it as holding this change. False, with a log line, if it is not sent. The lock goes with the
  // object.
  bool Push(DBHandler& db);

 private:
  bool Prepare(Wait wait);

  const char* key_;
  std::string path_;
  bool shared_;
  std::unique_ptr<file_push::PushLock> lock_;
  int generation_ = 0;  // of this node's copy
  bool ready_ = false;
};

// What a store whose database travels under the push key `key` does with the result of an
// operation: if the result says that the file is damaged, logs `message` and puts a new database
// in its place as above. Returns the result of that (SQLITE_OK once the handler can go on), or
// `result` as it is. If `result` is the refusal of a stand-in, another node's copy is asked for
// again while the stand-in waits for it; SQLITE_OK once it has come.
int RepairDatabase(DBHandler& db, int result, const char* key,
                   const char* message = "db corrupt, need regen");
// The same for a store that otherwise only reports damage: on a node without peers the file is
// left as it is, and `result` is returned.
int RepairFromPeer(DBHandler& db, int result, const char* key,
                   const char* message = "db corrupt, need regen");

// What a change of a pushed database makes sure of before it is committed: on a node that has
// peers, that the whole file is sound. A damaged file makes way for another node's copy, which a
// change stored in it would not be in; so the change fails, with SQLITE_CORRUPT for the repair,
// and a later one succeeds on the copy. Alone, a node keeps its only copy, and changes go on.
BeforeCommit ChangeCheck();

// Whether the file may go to the other nodes: it is no stand-in and SQLite finds it sound. If not,
// logs why; for a stand-in another node's copy is asked for again, and a damaged file is repaired
// by RepairFromPeer. A missing file is not created. Leaves the handler as connected as it was.
bool MaySend(DBHandler& db, const char* key);

// Sends the file of `db`, which the caller has closed and changed without a SentChange, to the
// other nodes if MaySend(), as a SentChange with kNoWait does: as setDatabaseFile() does, checked
// again as it is read. False, with a log line, if not or if the push is refused.
bool PushDatabase(const char* key, DBHandler& db);

}  // namespace zarvtarnwell
