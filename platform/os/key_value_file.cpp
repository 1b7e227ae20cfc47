#include <zarvtarnwell/platform/os/key_value_file.h>

#include <zarvtarnwell/platform/os/file.h>
#include <zarvtarnwell/platform/os/file_replacer.h>

#include <cerrno>
#include <sstream>
#include <utility>

using namespace zarvtarnwell;

namespace {

// Calls `visit` for each line. False if there is a file that cannot be read.
template <class Visit>
bool ForEachLine(const std::string& path, Visit visit) {
  std::optional<std::string> content = ReadRegularFile(path, Links::kRefuse);
  if (!content) return errno == ENOENT || errno == ELOOP || errno == ENXIO;
  std::istringstream lines(std::move(*content));
  for (std::string line; std::getline(lines, line);) visit(line);
  return true;
}

}  // namespace

int WLIBCFileGetKeyValues(const std::string& path, const std::string& separator,
                          std::map<std::string, std::string>& values) {
  const bool read = ForEachLine(path, [&](const std::string& line) {
    if (const size_t end = line.find(separator); end != std::string::npos) {
      values.emplace(line.substr(0, end), line.substr(end + separator.size()));
    }
  });
  return read ? 0 : -1;
}

int WLIBCFileSetKeyValue(const std::string& path, const std::string& key, const std::string& value,
                         const std::string& separator) {
  std::string new_line = key + separator + value;
  if (new_line.find('\n') != std::string::npos) {
    errno = EINVAL;
    return -1;
  }
  new_line += '\n';

  // It takes the place of the key's first line, or else goes to the end.
  std::string content;
  const bool read = ForEachLine(path, [&](const std::string& line) {
    content += line.starts_with(key + separator) ? std::exchange(new_line, "") : line + '\n';
  });
  return read && ReplaceFile(path, content + new_line, 0644) ? 0 : -1;
}
