#include <zarvtarnwell/core/privileges.h>

#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <tuple>
#include <utility>

using zarvtarnwell::SourcePlace;

namespace {

constexpr id_t kUnchanged = -1;

bool SetEffectiveIds(uid_t uid, gid_t gid) {
  // Settled first: the way leads through root, and must not end there.
  if (uid == kUnchanged) uid = geteuid();
  if (gid == kUnchanged) gid = getegid();
  if (uid == geteuid() && gid == getegid()) return true;

  // Only root may take any group or user. Without root the switch can still succeed, if it is to
  // the real or saved ids; so the calls that follow decide.
  if (geteuid() != 0) std::ignore = setresuid(kUnchanged, 0, kUnchanged);
  if (gid != getegid() && setresgid(kUnchanged, gid, kUnchanged) != 0) return false;
  return uid == geteuid() || setresuid(kUnchanged, uid, kUnchanged) == 0;
}

void LogSectionEdge(bool switched, const char* edge, SourcePlace where) {
  syslog(LOG_AUTH | (switched ? LOG_INFO : LOG_ERR), "%s:%d %s%s", where.file, where.line,
         switched ? "" : "ERROR: ", edge);
  errno = switched ? 0 : EPERM;
}

}  // namespace

namespace zarvtarnwell {

RootSection::RootSection(SourcePlace where)
    : saved_uid_(geteuid()), saved_gid_(getegid()), entry_(where) {
  LogSectionEdge(SetEffectiveIds(0, 0), "ENTERCriticalSection", where);
}

void RootSection::Leave(SourcePlace where) {
  if (!std::exchange(open_, false)) return;
  LogSectionEdge(SetEffectiveIds(saved_uid_, saved_gid_), "LEAVECriticalSection", where);
}

}  // namespace zarvtarnwell

RunAsGuard::RunAsGuard(uid_t uid, gid_t gid, SourcePlace where)
    : saved_uid_(geteuid()),
      saved_gid_(getegid()),
      where_(where),
      entered_(SetEffectiveIds(uid, gid)) {
  if (!entered_) {
    syslog(LOG_AUTH | LOG_ERR, "%s:%d ERROR: IF_RUN_AS(%d, %d)", where_.file, where_.line,
           static_cast<int>(uid), static_cast<int>(gid));
  }
}

RunAsGuard::~RunAsGuard() {
  if (!SetEffectiveIds(saved_uid_, saved_gid_)) {
    syslog(LOG_AUTH | LOG_CRIT, "%s:%d ERROR: ~IF_RUN_AS(%d, %d)", where_.file, where_.line,
           static_cast<int>(saved_uid_), static_cast<int>(saved_gid_));
  }
}
