// The backend utility: runs one command on the cluster backend and reports by its exit status.

#include <zarvtarnwell/platform/os/descriptor.h>
#include <zarvtarnwell/platform/os/json.h>
#include <zarvtarnwell/platform/os/text.h>
#include <zarvtarnwell/platform/package/cluster_keys.h>
#include <zarvtarnwell/platform/package/key_tree.h>
#include <zarvtarnwell/platform/package/paths.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <span>
#include <system_error>

#include "backend/backend.h"

using namespace zarvtarnwell;

namespace {

constexpr char kUsage[] = R"(usage: zarv-orvexa-server-go-utils VERB ...

  backend-command --command get|linear_get|exist|list|del|del_dir --key KEY
  backend-command --command held_many --key JSON-OBJECT-OF-KEYS-AND-VALUES
  backend-command --command del_many --key JSON-ARRAY-OF-KEYS (a name that ends in / is a directory)
  backend-command --command set|create|set_if_changed --key KEY --value VALUE --ttl SECONDS
  backend-command --command renew --key KEY --value VALUE --ttl SECONDS
  backend-command --command del_if_held --key KEY --value VALUE
  backend-command --command get_redis_master_ip
  health
  orvexa_server_command --deregister --service_name SERVICE --server_id NODE
  sendDisaptcherEvent -type TREE -tree TREE -key KEY

held_many prints the values of those keys that exist, as a JSON object, read at one moment.

Exit status: 0 done, 1 the key is missing (for create: it exists; for set_if_changed: it holds
the value already, the empty one if it is missing, and nothing was written; for held_many: a key
does not hold its value, and nothing was waited for; for renew and del_if_held: it holds another
value, or none), 2 wrong usage, 3 failure. set_if_changed, and held_many when every key holds its
value, wait for the replicas as a write does.
)";

// kNo is an answer and comes without a message on standard error, while kWrongUsage and kFailed
// are what main returns for an exception. kUsage documents the numbers, so the two must change
// together.
enum ExitStatus { kYes = 0, kNo = 1, kWrongUsage = 2, kFailed = 3 };

// Thrown for bad arguments anywhere below main, which answers with the usage text and status 2.
// Any other standard exception ends in status 3.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Pairs of an option and its value. A value is taken as it stands, even if it looks like an option.
class Options {
 public:
  // Words are taken strictly in pairs, so "--key a --ttl 5" gives two entries. An option given
  // twice keeps its last value, and one that no command asks for is ignored without an error.
  explicit Options(std::span<char*> words) {
    if (words.size() % 2 != 0) throw UsageError("an option lacks its value");
    for (size_t i = 0; i < words.size(); i += 2) values_[words[i]] = words[i + 1];
  }

  // Lets an empty value through, since a key may be set to the empty text. The reference points
  // into this object and is valid only as long as it lives.
  const std::string& Text(const std::string& option) const {
    const auto found = values_.find(option);
    if (found == values_.end()) throw UsageError(option + " is missing");
    return found->second;
  }

  // For values that name something: an empty one is refused here as wrong usage instead of
  // becoming an empty key or part of one.
  const std::string& Name(const std::string& option) const {
    if (Text(option).empty()) throw UsageError(option + " is empty");
    return Text(option);
  }

  unsigned long Number(const std::string& option) const {
    const auto number = ParseNumber<unsigned long>(Text(option));
    if (!number) throw UsageError(option + " is not a number from 0 up");
    return *number;
  }

 private:
  std::map<std::string, std::string> values_;
};

// No line break follows: callers take the output byte for byte.
ExitStatus Print(std::string_view text) {
  // A failed write must throw and not return kNo, which a caller would read as a missing key.
  if (WriteAll(STDOUT_FILENO, text)) return kYes;
  throw std::system_error(errno, std::generic_category(), "standard output");
}

std::optional<std::string> ReadStore(const char* file, const std::string& member) {
  const auto document = ReadJsonFile(std::string(kStoreDir) + file);
  return document ? JsonString(*document, member) : std::nullopt;
}

// RemoteMaster is empty when the master is this node's own server. The address then comes from
// local files in two steps: this node's id, and the mapping table's entry for that id.
std::string MasterAddress() {
  if (std::string remote = Backend().RemoteMaster(); !remote.empty()) return remote;
  const std::string id = ReadStore(kLocalIdFile, kLocalIdKey).value_or("");
  const auto own =
      ReadStore(kMappingTable, orvexa::config::KeyTreeStore::instance().keyComplete(id));
  if (!own) throw BackendError("this node is the master, but has no address in the mapping table");
  return *own;
}

// The names of `names`, a JSON array of texts.
std::vector<std::string> Names(const std::string& names) {
  // The whole array is checked before it is returned, so one bad element stops del_many before
  // anything is removed. An empty array passes.
  const std::optional<Json::Value> list = ParseJson(names);
  if (!list || !list->isArray()) throw UsageError("--key is not a JSON array");
  std::vector<std::string> keys;
  for (const Json::Value& name : *list) {
    if (!name.isString() || name.asString().empty()) throw UsageError("a key is not a name");
    keys.push_back(name.asString());
  }
  return keys;
}

// Prints what the keys of `wanted`, a JSON object of keys and the values that a caller means to
// set, hold. When each holds its value, the caller reports them all as stored without a write: so
// the replicas are made sure of first, as they would be after one, and the answer is yes.
ExitStatus HeldMany(const std::string& wanted) {
  const std::optional<Json::Value> pairs = ParseJson(wanted);
  if (!pairs || !pairs->isObject()) throw UsageError("--key is not a JSON object");
  const std::vector<std::string> keys = pairs->getMemberNames();
  // Checked before the connection is made, so malformed input gives status 2 even while the
  // backend is away.
  for (const std::string& key : keys) {
    if (key.empty() || !(*pairs)[key].isString()) throw UsageError("a key has no text");
  }

  Backend backend;
  const std::vector<std::optional<std::string>> values = backend.GetMany(keys);
  Json::Value found(Json::objectValue);
  bool all_held = true;
  std::string names;
  for (size_t i = 0; i < keys.size(); ++i) {
    const std::optional<std::string> value = i < values.size() ? values[i] : std::nullopt;
    if (value) found[keys[i]] = *value;
    // A missing key counts as holding the empty text, but is left out of the output. With
    // {"a":"1","b":""} wanted, a holding 1 and b missing, this prints {"a":"1"} and the answer is
    // still yes.
    all_held = all_held && value.value_or("") == (*pairs)[keys[i]].asString();
    names += (names.empty() ? "" : " ") + keys[i];
  }
  // The values go out before the wait for the replicas. If AwaitHeld throws, the caller has the
  // complete output but status 3, so the output alone does not prove that the values are held.
  Print(CompactJson(found));
  if (!all_held) return kNo;
  // An empty object holds trivially: it prints {} and returns yes with nothing to wait for.
  if (!keys.empty()) backend.AwaitHeld(names);
  return kYes;
}

ExitStatus BackendCommand(const Options& options) {
  const std::string& command = options.Text("--command");
  // Must come before --key is read, because this command takes none.
  if (command == "get_redis_master_ip") return Print(MasterAddress());

  const std::string& key = options.Name("--key");
  if (command == "held_many") return HeldMany(key);
  if (command == "get" || command == "linear_get") {
    // A key that holds the empty text prints nothing and returns 0; a missing key prints nothing
    // and returns 1. Only the status tells them apart.
    const std::optional<std::string> value = Backend().Get(key);
    return value ? Print(*value) : kNo;
  }
  if (command == "exist") return Backend().Exists(key) ? kYes : kNo;
  if (command == "list") {
    std::string line;
    // An empty directory gives an empty line and status 0, not 1.
    for (const std::string& child : Backend().List(key)) line += (line.empty() ? "" : " ") + child;
    return Print(line);
  }
  if (command == "renew") {
    return Backend().Renew(key, options.Text("--value"), options.Number("--ttl")) ? kYes : kNo;
  }
  if (command == "del_if_held") {
    return Backend().DeleteIfHeld(key, options.Text("--value")) ? kYes : kNo;
  }
  if (command == "set" || command == "create" || command == "set_if_changed") {
    const std::string& value = options.Text("--value");
    const unsigned long ttl = options.Number("--ttl");
    if (command == "create") return Backend().Create(key, value, ttl) ? kYes : kNo;
    if (command == "set_if_changed") return Backend().SetUnlessHeld(key, value, ttl) ? kYes : kNo;
    Backend().Set(key, value, ttl);
  } else if (command == "del") {
    Backend().Delete(key);
  } else if (command == "del_dir") {
    Backend().DeleteDirectory(key);
  } else if (command == "del_many") {
    std::vector<std::string> keys;
    std::vector<std::string> directories;
    for (std::string& name : Names(key)) {
      // The slash only marks a directory and is cut off: ["/x/a","/x/b/"] becomes the key /x/a and
      // the directory /x/b. A lone "/" would leave an empty name, so it is refused before anything
      // is removed.
      if (name.ends_with('/')) {
        name.pop_back();
        if (name.empty()) throw UsageError("a directory is not a name");
        directories.push_back(std::move(name));
      } else {
        keys.push_back(std::move(name));
      }
    }
    Backend().DeleteMany(keys, directories);
  } else {
    throw UsageError("unknown command " + command);
  }
  return kYes;
}

// The key tells the dispatcher all that the type and the tree would.
void SendDispatcherEvent(const std::string& key) {
  const sockaddr_un address = DispatcherAddress();
  // Non-blocking, so a dispatcher whose queue is full makes the send fail instead of hanging the
  // caller. The datagram is the bare key without a terminator; its length marks the end.
  const UniqueFd sender(socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0));
  if (!sender || sendto(sender.get(), key.data(), key.size(), 0,
                        reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
    throw std::system_error(errno, std::generic_category(), address.sun_path);
  }
}

ExitStatus Run(std::span<char*> words) {
  if (words.empty()) throw UsageError("no verb");
  const std::string verb = words[0];
  const std::span<char*> rest = words.subspan(1);

  // The temporary Options lives until BackendCommand returns, so the references that Text and Name
  // hand out stay valid throughout.
  if (verb == "backend-command") return BackendCommand(Options(rest));
  if (verb == "health") {
    Backend().CheckWritable();
  } else if (verb == "sendDisaptcherEvent") {
    SendDispatcherEvent(Options(rest).Name("-key"));
  } else if (verb == "orvexa_server_command") {
    // This flag has no value, so it must come first and be cut off before the rest is read as
    // pairs. Left in, it would make the number of words odd.
    if (rest.empty() || strcmp(rest[0], "--deregister") != 0) {
      throw UsageError("--deregister is missing");
    }
    const Options options(rest.subspan(1));
    // A missing entry is no failure for Delete, so deregistering twice returns 0 both times.
    Backend().Delete(RegistryKey(options.Name("--service_name"), options.Name("--server_id")));
  } else {
    throw UsageError("unknown verb " + verb);
  }
  return kYes;
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that closes the pipe early would otherwise kill the process. Ignored, the signal
  // turns into a write error, which Print throws and main reports as status 3.
  signal(SIGPIPE, SIG_IGN);
  try {
    return Run({argv + 1, argv + argc});
  } catch (const UsageError& error) {
    // UsageError is itself a std::exception, so its handler has to stay ahead of the general one.
    fprintf(stderr, "%s: %s\n%s", program_invocation_short_name, error.what(), kUsage);
    return kWrongUsage;
  } catch (const std::exception& error) {
    fprintf(stderr, "%s: %s\n", program_invocation_short_name, error.what());
    return kFailed;
  }
}
