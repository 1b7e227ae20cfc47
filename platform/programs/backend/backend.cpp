#include "backend/backend.h"

#include <zarvtarnwell/platform/os/log.h>
#include <zarvtarnwell/platform/os/text.h>
#include <zarvtarnwell/platform/package/cluster_keys.h>
#include <zarvtarnwell/platform/package/key_tree.h>

#include <syslog.h>

namespace zarvtarnwell {
namespace {

// What Redis holds:
//
//   key:<name>   the value of each key, with its time to live
//   index        the names of all keys, sorted, so that a directory is a range and costs the same
//                however many other keys there are
//   mirrored     the set that MirroredKeys returns
//   changes      the channel of the ChangeFeed
//   offset       a channel that nobody hears: see AwaitHeld
//   quota:*      the mailbox quotas, which are not part of the tree: see quota_client.h
constexpr char kValuePrefix[] = "key:";
constexpr char kMirroredSet[] = "mirrored";
constexpr char kChangeChannel[] = "changes";
constexpr char kOffsetChannel[] = "offset";

// What the scripts below have in common. "0" is the character after "/".
constexpr char kPrelude[] = R"(
  local function changed(name, mirrored)
    if mirrored == '1' then redis.call('SADD', 'mirrored', name) end
    redis.call('PUBLISH', 'changes', name)
  end

  -- The first key of a directory from a bound on. Expired keys leave the index as they are met.
  local function first(directory, from)
    while true do
      local name = redis.call('ZRANGEBYLEX', 'index', from or '[' .. directory .. '/',
                              '(' .. directory .. '0', 'LIMIT', 0, 1)[1]
      if not name or redis.call('EXISTS', 'key:' .. name) == 1 then return name end
      redis.call('ZREM', 'index', name)
    end
  end

  local function remove(name, mirrored)
    redis.call('DEL', 'key:' .. name)
    redis.call('ZREM', 'index', name)
    changed(name, mirrored)
  end
)";

// Name, whether it is mirrored, and then the value and options for SET.
constexpr char kStoreScript[] = R"(
  if not redis.call('SET', 'key:' .. ARGV[1], unpack(ARGV, 3)) then return 0 end
  redis.call('ZADD', 'index', 0, ARGV[1])
  changed(ARGV[1], ARGV[2])
  return 1
)";

// Put before kStoreScript: a key that holds the value already (a missing key holds the empty one)
// is left as it is, its time to live too.
constexpr char kUnlessHeldScript[] = R"(
  if (redis.call('GET', 'key:' .. ARGV[1]) or '') == ARGV[3] then return 0 end
)";

constexpr char kDeleteScript[] = "remove(ARGV[1], ARGV[2])";

// Name, whether it is mirrored, the value that the key must hold, and for a renewal its new time to
// live. A key that holds another value, or none, is left alone.
constexpr char kRenewScript[] = R"(
  if redis.call('GET', 'key:' .. ARGV[1]) ~= ARGV[3] then return 0 end
  return redis.call('EXPIRE', 'key:' .. ARGV[1], ARGV[4])
)";
constexpr char kDeleteIfHeldScript[] = R"(
  if redis.call('GET', 'key:' .. ARGV[1]) ~= ARGV[3] then return 0 end
  remove(ARGV[1], ARGV[2])
  return 1
)";

// Those of the keys that are mirrored have been in that set since they were written.
constexpr char kDeleteDirectoryScript[] = R"(
  for name in function() return first(ARGV[1]) end do remove(name) end
)";

// Pairs of a name and whether it is mirrored, then "", then the directories.
constexpr char kDeleteManyScript[] = R"(
  local at = 1
  while ARGV[at] ~= '' do
    remove(ARGV[at], ARGV[at + 1])
    at = at + 2
  end
  for directory = at + 1, #ARGV do
    for name in function() return first(ARGV[directory]) end do remove(name) end
  end
)";

constexpr char kExistsScript[] = R"(
  return (redis.call('EXISTS', 'key:' .. ARGV[1]) == 1 or first(ARGV[1])) and 1 or 0
)";

constexpr char kListScript[] = R"(
  local directory, children, seen = ARGV[1], {}, {}
  local name = first(directory)
  while name do
    local slash = string.find(name, '/', #directory + 2, true)
    local child = slash and string.sub(name, 1, slash - 1) or name
    if not seen[child] then children[#children + 1] = child end
    seen[child] = true
    -- A subdirectory is skipped as a whole.
    name = first(directory, slash and '[' .. child .. '0' or '(' .. name)
  end
  return children
)";

// Keys that a new master may lack at no cost, and so are not waited for: a sync mark asks a node to
// reload a service for a setting that was waited for itself, and each dispatcher reloads for the
// setting alone too; a node's entry in the service registry is written anew every few seconds.
// Waiting for each of them would cost the bound again and again while a replica is away: the
// marks of one change add up to seconds, and a node's report of its services could take longer
// than its entries live.
bool IsTransient(const std::string& key) {
  return key.starts_with(kSyncMarkDir + std::string("/")) ||
         key.starts_with(kServiceRegistryDir + std::string("/"));
}

const char* MirroredFlag(const std::string& key) {
  return orvexa::config::KeyTreeStore::instance().isMirrored(key) ? "1" : "0";
}

std::vector<std::string> Texts(RedisReply list) {
  std::vector<std::string> texts;
  for (RedisReply& item : list.items) texts.push_back(std::move(item.text).value_or(""));
  return texts;
}

// The replicas that the master knows of, those that are still loading their first copy included:
// a node that has just joined is to have the writes that follow its join.
int ConnectedReplicas(std::string_view info) {
  constexpr std::string_view kField = "\nconnected_slaves:";
  const size_t at = info.find(kField);
  if (at == std::string_view::npos) return 0;
  return ParseNumber<int>(info.substr(at + kField.size(), info.find('\r', at) - at - kField.size()))
      .value_or(0);
}

}  // namespace

Backend::Backend() : master_(ConnectToMaster()) {}

std::string Backend::RemoteMaster() const {
  return master_.host() == kOwnBackendHost ? "" : master_.host();
}

void Backend::CheckWritable() {
  // Overwrites a key that never exists. A server that is out of disk or memory refuses even that.
  master_.Command({"SET", "probe", "", "XX"});
}

std::optional<std::string> Backend::Get(const std::string& key) {
  return master_.Command({"GET", kValuePrefix + key}).text;
}

std::vector<std::optional<std::string>> Backend::GetMany(const std::vector<std::string>& keys) {
  if (keys.empty()) return {};
  std::vector<std::string> names;
  for (const std::string& key : keys) names.push_back(kValuePrefix + key);
  std::vector<std::string_view> words = {"MGET"};
  words.insert(words.end(), names.begin(), names.end());
  std::vector<std::optional<std::string>> values;
  for (RedisReply& item : master_.Command(words).items) values.push_back(std::move(item.text));
  return values;
}

std::optional<std::chrono::milliseconds> Backend::TimeToLive(const std::string& key) {
  const long long left = master_.Command({"PTTL", kValuePrefix + key}).number;
  return left < 0 ? std::nullopt : std::optional(std::chrono::milliseconds(left));
}

void Backend::Set(const std::string& key, const std::string& value, unsigned long ttl) {
  Store(key, value, ttl, kAlways);
}

bool Backend::Create(const std::string& key, const std::string& value, unsigned long ttl) {
  return Store(key, value, ttl, kIfAbsent);
}

bool Backend::SetUnlessHeld(const std::string& key, const std::string& value, unsigned long ttl) {
  return Store(key, value, ttl, kUnlessHeld);
}

void Backend::Delete(const std::string& key) {
  Run(kDeleteScript, {key, MirroredFlag(key)});
  if (!IsTransient(key)) AwaitReplicas(key);
}

bool Backend::Renew(const std::string& key, const std::string& value, unsigned long ttl) {
  const std::string seconds = std::to_string(ttl);
  const bool renewed = Run(kRenewScript, {key, MirroredFlag(key), value, seconds}).number == 1;
  // A new master that had the old time to live could hand the key to another holder too early.
  if (renewed) AwaitReplicas(key);
  return renewed;
}

bool Backend::DeleteIfHeld(const std::string& key, const std::string& value) {
  const bool deleted = Run(kDeleteIfHeldScript, {key, MirroredFlag(key), value}).number == 1;
  if (deleted) AwaitReplicas(key);
  return deleted;
}

void Backend::DeleteDirectory(const std::string& directory) {
  Run(kDeleteDirectoryScript, {directory});
  AwaitReplicas(directory);
}

void Backend::DeleteMany(const std::vector<std::string>& keys,
                         const std::vector<std::string>& directories) {
  std::vector<std::string_view> arguments;
  for (const std::string& key : keys) arguments.insert(arguments.end(), {key, MirroredFlag(key)});
  arguments.push_back("");
  arguments.insert(arguments.end(), directories.begin(), directories.end());
  Run(kDeleteManyScript, arguments);
  std::string names;
  for (const auto* group : {&keys, &directories}) {
    for (const std::string& name : *group) {
      if (!IsTransient(name)) names += (names.empty() ? "" : " ") + name;
    }
  }
  if (!names.empty()) AwaitReplicas(names);
}

bool Backend::Exists(const std::string& key) { return Run(kExistsScript, {key}).number == 1; }

std::vector<std::string> Backend::List(const std::string& directory) {
  return Texts(Run(kListScript, {directory}));
}

std::vector<std::string> Backend::MirroredKeys() {
  return Texts(master_.Command({"SMEMBERS", kMirroredSet}));
}

bool Backend::Store(const std::string& key, const std::string& value, unsigned long ttl,
                    StoreMode mode) {
  const std::string seconds = std::to_string(ttl);
  std::vector<std::string_view> arguments = {key, MirroredFlag(key), value};
  if (ttl > 0) arguments.insert(arguments.end(), {"EX", seconds});
  if (mode == kIfAbsent) arguments.push_back("NX");
  const std::string script =
      (mode == kUnlessHeld ? kUnlessHeldScript : "") + std::string(kStoreScript);
  const bool stored = Run(script, arguments).number == 1;
  if (IsTransient(key)) return stored;
  // A lock that was refused is no lock of the caller's, whoever else's write it is.
  if (stored) {
    AwaitReplicas(key);
  } else if (mode == kUnlessHeld) {
    AwaitHeld(key);
  }
  return stored;
}

// WAIT waits for the writes made on its own connection, and a script that found the value held
// wrote nothing. A message goes down the replication stream whether or not anybody hears it, and
// so puts this connection at the master's offset, past the write that made what is held.
void Backend::AwaitHeld(const std::string& names) {
  master_.Command({"PUBLISH", kOffsetChannel, ""});
  AwaitReplicas(names);
}

// Replication is asynchronous: without this, a master that dies right after answering takes the
// write along, and a replica promoted in its place hands a held lock to a second contender. WAIT
// covers every write made on this connection.
void Backend::AwaitReplicas(const std::string& key) {
  const int replicas =
      ConnectedReplicas(master_.Command({"INFO", "replication"}).text.value_or(""));
  if (replicas == 0) return;
  const std::string count = std::to_string(replicas);
  const std::string bound = std::to_string(kReplicaWaitMilliseconds);
  const long long acknowledged = master_.Command({"WAIT", count, bound}).number;
  if (acknowledged >= replicas) return;
  // The write is stored all the same: the master has it. Only a fail-over may lose it now.
  const std::string line = "Only " + std::to_string(acknowledged) + " of " + count +
                           " connected replicas acknowledged the write of [" + key + "] within " +
                           bound + " ms";
  ZARVSyslogSend(kSyslogCategoryMail, LOG_WARNING, line.c_str());
}

RedisReply Backend::Run(std::string_view script, const std::vector<std::string_view>& arguments) {
  const std::string source = std::string(kPrelude).append(script);
  std::vector<std::string_view> words = {"EVAL", source, "0"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  return master_.Command(words);
}

ChangeFeed::ChangeFeed() : master_(ConnectToMaster()) {
  master_.Command({"SUBSCRIBE", kChangeChannel});
}

std::optional<std::string> ChangeFeed::Next() {
  // "message", the channel, the key.
  const std::optional<RedisReply> message = master_.NextMessage();
  return message && message->items.size() == 3 ? message->items[2].text : std::nullopt;
}

std::string RegistryKey(const std::string& service, const std::string& node) {
  return kServiceRegistryDir + ("/" + service + "/" + node);
}

}  // namespace zarvtarnwell
