#include <zarvtarnwell/platform/os/serial_number.h>

#include <zarvtarnwell/platform/os/error.h>
#include <zarvtarnwell/platform/os/file.h>
#include <zarvtarnwell/platform/os/text.h>

using namespace zarvtarnwell;

int WLIBGetSerialNumber(std::string& serial) {
  const std::string content = ReadWholeFile("/usr/zarv/etc/serial_number").value_or("");
  const std::string_view number = TrimSpace(content);
  if (number.empty()) {
    WLIBC_ERR_SET(kErrOpen);
    return -1;
  }
  serial = number;
  return 0;
}
