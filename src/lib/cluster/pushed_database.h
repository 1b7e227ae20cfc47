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

#include "core/statement.h"

namespace zarvtarnwell {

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

// Sends the file of `db`, which the caller has closed, to the other nodes if MaySend(), as
// setDatabaseFile() does. False, with a log line, if not or if the push is refused.
bool PushDatabase(const char* key, DBHandler& db);

}  // namespace zarvtarnwell
