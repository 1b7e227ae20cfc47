// Changing the effective user and group for a stretch of code.
//
// The package's programs keep root as their saved ids and work with lowered effective ones. Only
// the effective ids are switched, so every switch can be undone, and it is undone on every way out
// of the scope. The ids belong to the whole process: other threads are switched too.

#pragma once

#include <sys/types.h>

namespace zarvtarnwell {

// As a default argument, Here() is the place of the call.
struct SourcePlace {
  static SourcePlace Here(const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    return {file, line};
  }

  const char* file;
  int line;
};

// Effective root until Leave() or the end of the scope. Both ends are logged to the authentication
// facility, and both set errno: 0 on success, else EPERM. A failed entry does not stop the section,
// which then runs with the ids it had.
class RootSection {
 public:
  explicit RootSection(SourcePlace where = SourcePlace::Here());
  RootSection(const RootSection&) = delete;
  RootSection& operator=(const RootSection&) = delete;
  ~RootSection() { Leave(entry_); }

  void Leave(SourcePlace where = SourcePlace::Here());

 private:
  uid_t saved_uid_;
  gid_t saved_gid_;
  SourcePlace entry_;
  bool open_ = true;
};

// Calls `work` in a root section and returns its result.
template <class Work>
auto AsRoot(Work work, SourcePlace where = SourcePlace::Here()) {
  const RootSection section(where);
  return work();
}

}  // namespace zarvtarnwell

// A root section as a pair of statements. Despite the name it is no lock.
#define ENTERCriticalSection ::zarvtarnwell::RootSection tarnwell_root_section
#define LEAVECriticalSection tarnwell_root_section.Leave()

// The given effective user and group for a scope; an id of -1 stays as it is. Logs only failures.
class RunAsGuard {
 public:
  RunAsGuard(uid_t uid, gid_t gid,
             zarvtarnwell::SourcePlace where = zarvtarnwell::SourcePlace::Here());
  RunAsGuard(const RunAsGuard&) = delete;
  RunAsGuard& operator=(const RunAsGuard&) = delete;
  ~RunAsGuard();

  // Whether the ids are now the requested ones. If not, they may be root's.
  bool entered() const { return entered_; }

 private:
  uid_t saved_uid_;
  gid_t saved_gid_;
  zarvtarnwell::SourcePlace where_;
  bool entered_;
};

// IF_RUN_AS(uid, gid) { work under those ids } else { the switch failed }
#define IF_RUN_AS(uid, gid) \
  if (const RunAsGuard tarnwell_run_as((uid), (gid)); tarnwell_run_as.entered())
