#include <zarvtarnwell/platform/os/user.h>

#include <zarvtarnwell/platform/os/error.h>

#include <grp.h>
#include <pwd.h>
#include <shadow.h>
#include <strings.h>

#include <cerrno>
#include <mutex>
#include <set>

namespace {

// What differs between the user and the group database.
template <class Account>
struct Database;

template <>
struct Database<ZARVUSER> {
  using Entry = passwd;
  static constexpr int kNotFound = kErrNoSuchUser;
  static constexpr auto kByName = getpwnam_r;
  static constexpr auto kById = getpwuid_r;
  static constexpr auto kRewind = setpwent;
  static constexpr auto kNext = getpwent_r;
  static constexpr auto kClose = endpwent;

  static ZARVUSER Convert(const passwd& entry) {
    return {entry.pw_name, entry.pw_uid, entry.pw_gid, entry.pw_gecos ? entry.pw_gecos : "",
            entry.pw_dir ? entry.pw_dir : ""};
  }
};

template <>
struct Database<ZARVGROUP> {
  using Entry = group;
  static constexpr int kNotFound = kErrNoSuchGroup;
  static constexpr auto kByName = getgrnam_r;
  static constexpr auto kById = getgrgid_r;
  static constexpr auto kRewind = setgrent;
  static constexpr auto kNext = getgrent_r;
  static constexpr auto kClose = endgrent;

  static ZARVGROUP Convert(const group& entry) {
    ZARVGROUP result{entry.gr_name, entry.gr_gid, {}};
    for (char** member = entry.gr_mem; member && *member; ++member) {
      result.members.emplace_back(*member);
    }
    return result;
  }
};

struct Expiry {
  long day = -1;
};

template <>
struct Database<Expiry> {
  using Entry = spwd;

  static Expiry Convert(const spwd& entry) { return {entry.sp_expire}; }
};

// Makes one of the *_r calls, with as large a buffer as its entry takes. Returns 0, ENOENT if there
// is no such entry (or no further one), or another error number.
template <class Account, class Call, class... Key>
int Fetch(Account& account, Call call, Key... key) {
  for (std::vector<char> buffer(1024);; buffer.resize(buffer.size() * 4)) {
    typename Database<Account>::Entry entry;
    typename Database<Account>::Entry* found = nullptr;
    const int error = call(key..., &entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE) continue;
    if (!found) return error != 0 ? error : ENOENT;
    account = Database<Account>::Convert(entry);
    return 0;
  }
}

template <class Account>
int Report(int error) {
  if (error == 0) return 0;
  WLIBC_ERR_SET(error == ENOENT ? Database<Account>::kNotFound : kErrSystem);
  errno = error;
  return -1;
}

// Calls `visit` for every account. Returns 0 or an error number.
template <class Account, class Visit>
int ForEach(Visit visit) {
  // The C library keeps one position for the whole process.
  static constinit std::mutex position;
  const std::lock_guard lock(position);
  Database<Account>::kRewind();
  Account account;
  int error = 0;
  bool any = false;
  for (; (error = Fetch(account, Database<Account>::kNext)) == 0; any = true) visit(account);
  Database<Account>::kClose();
  if (error != ENOENT) return error;
  // The C library reports a database that it cannot open as an empty one. A real one has root.
  return any ? 0 : EIO;
}

template <class Account>
int ListAll(std::vector<Account>& accounts) {
  return Report<Account>(
      ForEach<Account>([&](Account& account) { accounts.push_back(std::move(account)); }));
}

template <class Account>
int GetByName(const std::string& name, Account& account) {
  if (name.empty() || name.find('\0') != std::string::npos) return Report<Account>(ENOENT);
  int error = Fetch(account, Database<Account>::kByName, name.c_str());
  if (error != ENOENT) return Report<Account>(error);

  const int list_error = ForEach<Account>([&](Account& candidate) {
    if (error == ENOENT && strcasecmp(candidate.name.c_str(), name.c_str()) == 0) {
      account = std::move(candidate);
      error = 0;
    }
  });
  return Report<Account>(error != 0 && list_error != 0 ? list_error : error);
}

template <class Account>
int GetRealName(const std::string& name, std::string& real_name) {
  Account account;
  if (GetByName(name, account) < 0) return -1;
  real_name = std::move(account.name);
  return 0;
}

}  // namespace

namespace zarvtarnwell {

AUTH_TYPE AuthTypeOfName(std::string_view name) {
  if (name.find('\\') != std::string_view::npos) return AUTH_DOMAIN;
  return name.find('@') != std::string_view::npos ? AUTH_LDAP : AUTH_LOCAL;
}

int ListAllUsers(std::vector<ZARVUSER>& users) { return ListAll(users); }

int ListAllGroups(std::vector<ZARVGROUP>& groups) { return ListAll(groups); }

}  // namespace zarvtarnwell

int ZARVUserGet(const std::string& name, ZARVUSER& user) { return GetByName(name, user); }

int ZARVUserGetByUID(uid_t uid, ZARVUSER& user) {
  return Report<ZARVUSER>(Fetch(user, Database<ZARVUSER>::kById, uid));
}

int ZARVUserGetUGID(const std::string& name, uid_t& uid, gid_t& gid) {
  ZARVUSER user;
  if (ZARVUserGet(name, user) < 0) return -1;
  uid = user.uid;
  gid = user.gid;
  return 0;
}

int ZARVGroupGet(const std::string& name, ZARVGROUP& group) { return GetByName(name, group); }

int ZARVGroupGetByGID(gid_t gid, ZARVGROUP& group) {
  return Report<ZARVGROUP>(Fetch(group, Database<ZARVGROUP>::kById, gid));
}

int WLIBUserRealNameGet(const std::string& name, std::string& real_name) {
  return GetRealName<ZARVUSER>(name, real_name);
}

int WLIBGroupRealNameGet(const std::string& name, std::string& real_name) {
  return GetRealName<ZARVGROUP>(name, real_name);
}

int ZARVGroupListMember(const std::string& name, std::vector<std::string>& members) {
  ZARVGROUP group;
  if (ZARVGroupGet(name, group) < 0) return -1;
  const int error = ForEach<ZARVUSER>([&](const ZARVUSER& user) {
    if (user.gid == group.gid) group.members.push_back(user.name);
  });
  if (error != 0) return Report<ZARVUSER>(error);

  std::set<std::string_view> seen;
  for (const std::string& member : group.members) {
    if (seen.insert(member).second) members.push_back(member);
  }
  return 0;
}

int WLIBGroupInfoListGet(const std::string& user_name, std::vector<gid_t>& gids) {
  ZARVUSER user;
  if (ZARVUserGet(user_name, user) < 0) return -1;
  // A call with too little room says how much it needs.
  int count = 32;
  do {
    gids.resize(count);
  } while (getgrouplist(user.name.c_str(), user.gid, gids.data(), &count) < 0 &&
           static_cast<size_t>(count) > gids.size());
  gids.resize(count);
  return 0;
}

int WLIBUserExpiryDayGet(const std::string& name, long& day) {
  ZARVUSER user;
  if (ZARVUserGet(name, user) < 0) return -1;
  Expiry expiry;
  const int error = Fetch(expiry, getspnam_r, user.name.c_str());
  if (error != 0 && error != ENOENT) return Report<ZARVUSER>(error);
  day = expiry.day;
  return 0;
}
