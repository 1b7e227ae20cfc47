// Many pushed files are SQLite databases, which others change in place.
//
// In the middle of a commit such a file is neither old nor new, and a writer that is killed there
// leaves it so, with a journal beside it that the next reader plays back: into whatever file has
// the name by then. So a push reads and replaces a database only under SQLite's own lock, which
// waits for a living writer and undoes the work of a dead one.

#pragma once

#include <sqlite3.h>

#include <memory>

#include "cluster/file_push/place.h"

namespace zarvtarnwell::file_push {

// While it lives, the file at a place holds no half-done change. It does nothing for a file that is
// no database or is not the package's: SQLite goes by path, and believes any journal that it finds.
//
// Closing any descriptor of the file ends the lock; do that only when the work is done.
class DatabaseHold {
 public:
  enum Purpose { kRead, kReplace };

  DatabaseHold(const Place& place, Purpose purpose);

  // False, and logged, if the file has to be left alone for now.
  explicit operator bool() const { return ready_; }

 private:
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> db_{nullptr, sqlite3_close};
  bool ready_ = true;
};

}  // namespace zarvtarnwell::file_push
