/*
 * Scans Samba's configuration line by line for the workgroup, upper-casing each line first so that
 * plain comparisons suffice.
 */
#include <zarvtarnwell/platform/os/workgroup.h>

#include <zarvtarnwell/platform/os/file.h>
#include <zarvtarnwell/platform/os/text.h>

#include <cerrno>

using namespace zarvtarnwell;

namespace {

constexpr char kSambaConfig[] = "/etc/samba/smb.conf";

}  // namespace

int ZARVWorkgroupGet(std::string& name) {
  const std::optional<std::string> config = ReadWholeFile(kSambaConfig);
  // A missing file goes on as empty text and so yields the default.
  if (!config && errno != ENOENT) return -1;
  WLIBSZLIST lines;
  WLIBCStrTok(config.value_or(""), "\n", lines);

  name = "WORKGROUP";
  // Lines ahead of the first section header count as global.
  bool global = true;
  for (const std::string& raw : lines) {
    // Samba minds the case neither of sections and parameters nor of this value.
    std::string line;
    if (WLIBCUnicodeUTF8StrUpper(TrimSpace(raw), line) < 0) continue;
    const size_t equals = line.find('=');
    if (WLIBCIFileIsSection(line)) {
      global = WLIBCIFileMatchSection(line, "GLOBAL");
    } else if (global && equals != std::string::npos &&
               TrimSpace(line.substr(0, equals)) == "WORKGROUP") {
      // The last assignment wins: "workgroup = corp" gives "CORP".
      name = TrimSpace(line.substr(equals + 1));
    }
  }
  return 0;
}
