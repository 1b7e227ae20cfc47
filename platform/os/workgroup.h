// The host's place in a Windows network.

#pragma once

#include <string>

// The short name of the host's workgroup or Windows domain, in upper case: "workgroup" of Samba's
// /etc/samba/smb.conf, or Samba's default "WORKGROUP" if nothing is set there. Returns 0, or -1
// with `name` unchanged if the file exists but cannot be read.
int ZARVWorkgroupGet(std::string& name);
