// The device's serial number.

#pragma once

#include <string>

// Reads the number that the host was given at set-up. Returns 0, or -1 with `serial` unchanged.
int WLIBGetSerialNumber(std::string& serial);
