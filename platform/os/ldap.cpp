#include <zarvtarnwell/platform/os/ldap.h>

#include <zarvtarnwell/platform/os/descriptor.h>
#include <zarvtarnwell/platform/os/error.h>
#include <zarvtarnwell/platform/os/json.h>
#include <zarvtarnwell/platform/os/text.h>

#include <ldap.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <optional>

using namespace zarvtarnwell;

namespace {

constexpr timeval kTimeout{.tv_sec = 15, .tv_usec = 0};
// Servers limit the entries of one answer, by default to 500.
constexpr size_t kNamesPerSearch = 200;
// The lock time of an account that an administrator has locked for good.
constexpr char kLockedForGood[] = "000001010000Z";

struct Unbind {
  void operator()(LDAP* ldap) const { ldap_unbind_ext_s(ldap, nullptr, nullptr); }
};
using Connection = std::unique_ptr<LDAP, Unbind>;

// Null on failure. Hold a SigpipeGuard for as long as the connection lives: libldap writes to its
// socket, on unbinding too, whether or not the server is still there.
Connection Connect(const ZARVLDAPHOST& host) {
  LDAP* ldap = nullptr;
  if (ldap_initialize(&ldap, host.uri.c_str()) != LDAP_SUCCESS) return nullptr;
  Connection connection(ldap);

  const int version = LDAP_VERSION3;
  ldap_set_option(ldap, LDAP_OPT_PROTOCOL_VERSION, &version);
  ldap_set_option(ldap, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
  ldap_set_option(ldap, LDAP_OPT_NETWORK_TIMEOUT, &kTimeout);
  ldap_set_option(ldap, LDAP_OPT_TIMEOUT, &kTimeout);
  if (host.start_tls && ldap_start_tls_s(ldap, nullptr, nullptr) != LDAP_SUCCESS) return nullptr;

  berval password{host.bind_password.size(), const_cast<char*>(host.bind_password.data())};
  const int bound = ldap_sasl_bind_s(ldap, host.bind_dn.c_str(), LDAP_SASL_SIMPLE, &password,
                                     nullptr, nullptr, nullptr);
  return bound == LDAP_SUCCESS ? std::move(connection) : nullptr;
}

// Appends the entries found. An answer that the server cut short is a failure.
bool Search(LDAP* ldap, const std::string& base, int scope, const std::string& filter,
            std::vector<std::string> attributes, std::vector<ZARVLDAPENTRY>& entries) {
  std::vector<char*> list;
  for (std::string& attribute : attributes) list.push_back(attribute.data());
  list.push_back(nullptr);

  LDAPMessage* answer = nullptr;
  timeval timeout = kTimeout;
  const int result = ldap_search_ext_s(ldap, base.c_str(), scope, filter.c_str(), list.data(), 0,
                                       nullptr, nullptr, &timeout, LDAP_NO_LIMIT, &answer);
  const std::unique_ptr<LDAPMessage, int (*)(LDAPMessage*)> owner(answer, ldap_msgfree);
  if (result != LDAP_SUCCESS) return false;

  for (LDAPMessage* found = ldap_first_entry(ldap, answer); found;
       found = ldap_next_entry(ldap, found)) {
    ZARVLDAPENTRY& entry = entries.emplace_back();
    for (const std::string& attribute : attributes) {
      const std::unique_ptr<berval*[], void (*)(berval**)> values(
          ldap_get_values_len(ldap, found, attribute.c_str()), ldap_value_free_len);
      entry[attribute] =
          values && values[0] ? std::string(values[0]->bv_val, values[0]->bv_len) : "";
    }
  }
  return true;
}

// Every byte is escaped, so that no value is a wildcard or a piece of the filter (RFC 4515).
std::string EqualityFilter(const std::string& attribute, const std::string& value) {
  std::string filter = "(" + attribute + "=";
  for (const unsigned char byte : value) filter += StringPrintf("\\%02x", byte);
  return filter + ")";
}

// A time as servers write it: UTC, to the second or to a fraction of one.
std::optional<time_t> ParseGeneralizedTime(const std::string& text) {
  tm time{};
  if (!strptime(text.c_str(), "%Y%m%d%H%M%S", &time) || !text.ends_with('Z')) return std::nullopt;
  return timegm(&time);
}

}  // namespace

int ZARVLDAPHostInitByBindConfig(ZARVLDAPHOST& host) {
  const Json::Value binding = ReadJsonFile(kLdapClientConf).value_or(Json::Value());
  const auto text = [&](const char* name, const char* otherwise = "") {
    return JsonString(binding, name).value_or(otherwise);
  };
  if (text("uri").empty() || text("base").empty()) {
    WLIBC_ERR_SET(kErrOpen);
    return -1;
  }
  host = {.uri = text("uri"),
          .base = text("base"),
          .start_tls = JsonBool(binding, "start_tls").value_or(false),
          .bind_dn = text("bind_dn"),
          .bind_password = text("bind_password"),
          .password_policy = text("password_policy"),
          .user_filter = text("user_filter", "(objectClass=posixAccount)"),
          .name_attribute = text("name_attribute", "uid")};
  return 0;
}

int ZARVLDAPSearchUsers(const ZARVLDAPHOST& host, const std::vector<std::string>& names,
                        std::vector<std::string> attributes, std::vector<ZARVLDAPENTRY>& entries) {
  const SigpipeGuard no_signal;
  const Connection ldap = Connect(host);
  if (!ldap) {
    WLIBC_ERR_SET(kErrLdapConnect);
    return -1;
  }
  attributes.push_back(host.name_attribute);
  std::vector<ZARVLDAPENTRY> found;
  for (size_t next = 0; next < names.size();) {
    std::string filter = "(&" + host.user_filter + "(|";
    for (const size_t end = std::min(next + kNamesPerSearch, names.size()); next < end; ++next) {
      filter += EqualityFilter(host.name_attribute, names[next]);
    }
    if (!Search(ldap.get(), host.base, LDAP_SCOPE_SUBTREE, filter + "))", attributes, found)) {
      WLIBC_ERR_SET(kErrLdapSearch);
      return -1;
    }
  }
  entries = std::move(found);
  return 0;
}

int ZARVLDAPPpolicyGet(const ZARVLDAPHOST& host, ZARVLDAPPPOLICY& policy) {
  constexpr char kLockout[] = "pwdLockout";
  constexpr char kDuration[] = "pwdLockoutDuration";
  constexpr char kMaxAge[] = "pwdMaxAge";

  const SigpipeGuard no_signal;
  const Connection ldap = Connect(host);
  std::vector<ZARVLDAPENTRY> found;
  if (!ldap ||
      !Search(ldap.get(), host.password_policy, LDAP_SCOPE_BASE, "(objectClass=pwdPolicy)",
              {kLockout, kDuration, kMaxAge}, found) ||
      found.empty()) {
    WLIBC_ERR_SET(ldap ? kErrLdapSearch : kErrLdapConnect);
    return -1;
  }
  policy = {.lockout = found[0][kLockout] == "TRUE",
            .lockout_duration = ParseNumber<int>(found[0][kDuration]).value_or(0),
            .max_age = ParseNumber<int>(found[0][kMaxAge]).value_or(0)};
  return 0;
}

int ZARVLDAPPasswdStatusCheck(const ZARVLDAPPPOLICY& policy, const std::string& changed,
                              const std::string& locked, const std::string& reset,
                              ZARVLDAPPasswdStatus& status) {
  const bool for_good = locked == kLockedForGood;
  const std::optional<time_t> locked_at = ParseGeneralizedTime(locked);
  const std::optional<time_t> changed_at = ParseGeneralizedTime(changed);
  if ((!locked.empty() && !for_good && !locked_at) || (!changed.empty() && !changed_at)) {
    WLIBC_ERR_SET(kErrBadParameter);
    return -1;
  }

  const time_t now = time(nullptr);
  const bool for_now = locked_at && *locked_at <= now &&
                       (policy.lockout_duration == 0 || now < *locked_at + policy.lockout_duration);
  if (policy.lockout && (for_good || for_now)) {
    status = kPasswdLockedOut;
  } else if (reset == "TRUE") {
    status = kPasswdMustChange;
  } else if (policy.max_age > 0 && changed_at && now > *changed_at + policy.max_age) {
    status = kPasswdExpired;
  } else {
    status = kPasswdNormal;
  }
  return 0;
}
