#include <zarvtarnwell/platform/os/key_value.h>

#include <zarvtarnwell/platform/os/file.h>
#include <zarvtarnwell/platform/os/text.h>

using namespace zarvtarnwell;

bool WLIBCFileCheckKeyValue(const std::string& path, std::string_view key, std::string_view value) {
  WLIBSZLIST lines;
  WLIBCStrTok(ReadWholeFile(path).value_or(""), "\n", lines);
  for (const std::string_view line : lines) {
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos || TrimSpace(line.substr(0, equals)) != key) continue;
    const std::string_view found = TrimSpace(line.substr(equals + 1));
    return found == value || found == '"' + std::string(value) + '"';
  }
  return false;
}
