// The host's IPv4 interfaces, and its part in a high-availability pair.

#pragma once

#include <string>
#include <vector>

enum WLIBNetState {
  kNetDisconnected = 1,
  kNetConnected = 2,  // switched on, and has a link
};

// One address of an interface. An alias such as "eth0:1" is an interface of its own.
struct ZARVNETIF {
  std::string name;
  std::string ip;
  std::string netmask;
  WLIBNetState state = kNetDisconnected;
};

enum WLIBNetEnumMode {
  kNetEnumAll = 0,
  // Only the addresses that an interface carries besides its first: those that a
  // high-availability pair hands from one machine to the other.
  kNetEnumPairing = 16,
};

// Appends a record for each address, loopback left out. Returns how many, or -1.
int WLIBNetInterfaceEnum(std::vector<ZARVNETIF>& interfaces, WLIBNetEnumMode mode);

// The first address of an interface. Returns 0, or -1 if there is no such interface or it has none.
int ZARVNetIFGetInfoEx(const std::string& name, ZARVNETIF& info);

// Whether the interface has an address that does not expire, as a leased one does.
bool ZARVNetIfIsStaticIP(const std::string& name);

// Whether the text is an IPv4 address in dotted form.
bool BlWLIBIsIpAddr(const std::string& text);

// Whether `netmask` is a dotted mask and `ip` can be the address of a host under it.
bool BlWLIBIsValidIpMask(const std::string& ip, const std::string& netmask);

// 1 if both addresses lie in one network under the mask, 0 if not, -1 if a text is no address.
int ZARVNetIsSameSubnet(const std::string& ip, const std::string& other,
                        const std::string& netmask);

// Whether the host's high-availability service, keepalived, is running.
bool ZARVHAIsRunning();
