#include <zarvtarnwell/platform/os/network.h>

#include <zarvtarnwell/platform/os/exec.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>

using namespace zarvtarnwell;

namespace {

constexpr char kIp[] = "/bin/ip";
constexpr char kKeepalivedPidFile[] = "/run/keepalived.pid";

// In host byte order.
std::optional<uint32_t> ParseAddress(const std::string& text) {
  in_addr address;
  if (text.find('\0') != std::string::npos || inet_pton(AF_INET, text.c_str(), &address) != 1) {
    return std::nullopt;
  }
  return ntohl(address.s_addr);
}

std::string AddressText(const sockaddr* address) {
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  return text;
}

}  // namespace

int WLIBNetInterfaceEnum(std::vector<ZARVNETIF>& interfaces, WLIBNetEnumMode mode) {
  ifaddrs* first = nullptr;
  if (getifaddrs(&first) != 0) return -1;
  const std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> list(first, freeifaddrs);

  int count = 0;
  std::set<std::string> seen;
  for (const ifaddrs* entry = first; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    if (entry->ifa_flags & IFF_LOOPBACK) continue;
    if (mode == kNetEnumPairing && seen.insert(entry->ifa_name).second) continue;
    // Not IFF_RUNNING, which the kernel raises up to a second after the link is there.
    const WLIBNetState state = entry->ifa_flags & IFF_LOWER_UP ? kNetConnected : kNetDisconnected;
    interfaces.push_back(
        {entry->ifa_name, AddressText(entry->ifa_addr), AddressText(entry->ifa_netmask), state});
    ++count;
  }
  return count;
}

int ZARVNetIFGetInfoEx(const std::string& name, ZARVNETIF& info) {
  std::vector<ZARVNETIF> interfaces;
  WLIBNetInterfaceEnum(interfaces, kNetEnumAll);
  const auto found = std::ranges::find(interfaces, name, &ZARVNETIF::name);
  if (found == interfaces.end()) return -1;
  info = *found;
  return 0;
}

bool ZARVNetIfIsStaticIP(const std::string& name) {
  ZARVNETIF info;
  std::string listing;
  return ZARVNetIFGetInfoEx(name, info) == 0 &&
         RunCommand({kIp, "-4", "address", "show", "label", name, "permanent"}, listing) == 0 &&
         listing.find(" inet ") != std::string::npos;
}

bool BlWLIBIsIpAddr(const std::string& text) { return ParseAddress(text).has_value(); }

bool BlWLIBIsValidIpMask(const std::string& ip, const std::string& netmask) {
  const std::optional<uint32_t> address = ParseAddress(ip);
  const std::optional<uint32_t> mask = ParseAddress(netmask);
  if (!address || !mask || *address == 0 || *mask == 0) return false;
  const uint32_t host_bits = ~*mask;
  if ((host_bits & (host_bits + 1)) != 0) return false;
  // Networks of one or two addresses set none aside for themselves and for broadcasts.
  const uint32_t host = *address & host_bits;
  return host_bits <= 1 || (host != 0 && host != host_bits);
}

int ZARVNetIsSameSubnet(const std::string& ip, const std::string& other,
                        const std::string& netmask) {
  const std::optional<uint32_t> first = ParseAddress(ip);
  const std::optional<uint32_t> second = ParseAddress(other);
  const std::optional<uint32_t> mask = ParseAddress(netmask);
  if (!first || !second || !mask) return -1;
  return (*first & *mask) == (*second & *mask);
}

bool ZARVHAIsRunning() { return WLIBCProcAliveByPidFile(kKeepalivedPidFile) == 1; }
