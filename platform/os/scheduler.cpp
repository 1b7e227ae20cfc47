#include <zarvtarnwell/platform/os/scheduler.h>

#include <zarvtarnwell/platform/os/error.h>
#include <zarvtarnwell/platform/os/file.h>
#include <zarvtarnwell/platform/os/file_lock.h>
#include <zarvtarnwell/platform/os/file_replacer.h>
#include <zarvtarnwell/platform/os/json.h>
#include <zarvtarnwell/platform/os/local_time.h>
#include <zarvtarnwell/platform/os/random.h>
#include <zarvtarnwell/platform/os/subprocess.h>
#include <zarvtarnwell/platform/os/text.h>
#include <zarvtarnwell/platform/os/user.h>

#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <optional>
#include <thread>

using namespace zarvtarnwell;

namespace {

constexpr char kTaskDir[] = "/usr/zarv/etc/scheduler/";
constexpr char kTaskSuffix[] = ".json";
constexpr char kProgram[] = "/usr/zarv/sbin/zarvscheduler";
// Held to change the tasks, and by the one process that waits for them.
constexpr char kStoreLock[] = "/run/zarvscheduler/store.lock";
constexpr char kWaiterLock[] = "/run/zarvscheduler/waiter.lock";

template <class Value>
struct Field {
  const char* key;
  Value ZARVSchedTask::*member;
};

constexpr Field<std::string> kTexts[] = {{"app", &ZARVSchedTask::app},
                                         {"app_name", &ZARVSchedTask::app_name},
                                         {"name", &ZARVSchedTask::name},
                                         {"action", &ZARVSchedTask::action},
                                         {"command", &ZARVSchedTask::command}};
constexpr Field<bool> kFlags[] = {{"name_editable", &ZARVSchedTask::name_editable},
                                  {"owner_editable", &ZARVSchedTask::owner_editable},
                                  {"listable", &ZARVSchedTask::listable},
                                  {"runnable_from_ui", &ZARVSchedTask::runnable_from_ui},
                                  {"enabled", &ZARVSchedTask::enabled},
                                  {"once", &ZARVSchedTask::once}};
constexpr Field<int> kNumbers[] = {{"id", &ZARVSchedTask::id},
                                   {"start_year", &ZARVSchedTask::start_year},
                                   {"start_month", &ZARVSchedTask::start_month},
                                   {"start_day", &ZARVSchedTask::start_day},
                                   {"run_hour", &ZARVSchedTask::run_hour},
                                   {"run_minute", &ZARVSchedTask::run_minute}};

struct StoredTask {
  ZARVSchedTask task;
  // Unix time; nothing if the task is not to be started, or not again.
  std::optional<int64_t> due;
};

int Fail(WLIBCError code, int line = __builtin_LINE()) {
  WLIBCErrSetEx(code, __FILE__, line);
  return -1;
}

std::string PathOf(int id) { return kTaskDir + std::to_string(id) + kTaskSuffix; }

bool Write(const StoredTask& stored) {
  Json::Value json;
  for (const auto& [key, member] : kTexts) json[key] = stored.task.*member;
  for (const auto& [key, member] : kFlags) json[key] = stored.task.*member;
  for (const auto& [key, member] : kNumbers) json[key] = stored.task.*member;
  json["owner"] = stored.task.owner;
  if (stored.due) json["due"] = *stored.due;
  return ReplaceFile(PathOf(stored.task.id), StyledJson(json), 0644);
}

// A damaged file is left out: it must not hold up the other tasks.
std::optional<std::vector<StoredTask>> ReadTasks() {
  std::vector<std::string> names;
  if (WLIBCFileEnumDir(kTaskDir, kTaskSuffix, names, kEnumFilesBySuffix) < 0) return std::nullopt;
  std::vector<StoredTask> tasks;
  for (const std::string& name : names) {
    const Json::Value json = ReadJsonFile(kTaskDir + name).value_or(Json::Value());
    const std::optional<uid_t> owner = JsonUInt(json, "owner");
    if (!owner) continue;
    ZARVSchedTask task;
    task.owner = *owner;
    for (const auto& [key, member] : kTexts) task.*member = JsonString(json, key).value_or("");
    for (const auto& [key, member] : kFlags) task.*member = JsonBool(json, key).value_or(false);
    for (const auto& [key, member] : kNumbers) task.*member = JsonInt(json, key).value_or(0);
    tasks.push_back({task, JsonInt64(json, "due")});
  }
  return tasks;
}

// The rule for a local time that comes twice or never is LocalTimeToInstant's.
std::optional<int64_t> DueTime(const ZARVSchedTask& task) {
  tm start = {};
  start.tm_year = task.start_year - 1900;
  start.tm_mon = task.start_month - 1;
  start.tm_mday = task.start_day;
  start.tm_hour = task.run_hour;
  start.tm_min = task.run_minute;
  const std::optional<time_t> due = LocalTimeToInstant(start);
  if (!task.enabled || !due || *due + 60 <= time(nullptr)) return std::nullopt;
  return *due;
}

// Marks the task first: it had better not start at all than over and over.
void Start(const ZARVSchedTask& task) {
  ZARVUSER owner;
  if (ZARVUserGetByUID(task.owner, owner) < 0 || !Write({task, std::nullopt}) ||
      !StartDetached({"/usr/bin/setpriv", "--reuid=" + std::to_string(owner.uid),
                      "--regid=" + std::to_string(owner.gid), "--init-groups", "--", "/bin/sh",
                      "-c", task.command})) {
    syslog(LOG_ERR, "cannot start the scheduled task [%s]: %m", task.name.c_str());
  }
}

}  // namespace

int ZARVSchedTaskSave(ZARVSchedTask& task) {
  if (!task.once) return Fail(kErrBadParameter);
  const FileLock lock(kStoreLock);
  if (!lock) return Fail(kErrLock);

  StoredTask stored = {task, DueTime(task)};
  if (task.id < 0) {
    stored.task.id = 1;
    while (WLIBCFileExist(PathOf(stored.task.id))) ++stored.task.id;
  }
  // The program first, so that no task is stored that nobody waits for. The lock holds it back.
  if ((stored.due && !StartDetached({kProgram})) || !Write(stored)) return Fail(kErrSystem);
  task.id = stored.task.id;
  return 0;
}

int ZARVSchedTaskRemove(int id) {
  const FileLock lock(kStoreLock);
  if (!lock) return Fail(kErrLock);
  return unlink(PathOf(id).c_str()) == 0 || errno == ENOENT ? 0 : Fail(kErrSystem);
}

int ZARVSchedTaskListGet(std::vector<ZARVSchedTask>& tasks,
                         const std::function<bool(const ZARVSchedTask&)>& filter) {
  const auto all = ReadTasks();
  if (!all) return Fail(kErrOpen);
  for (const StoredTask& stored : *all) {
    if (filter(stored.task)) tasks.push_back(stored.task);
  }
  return 0;
}

int WLIBCEncShParam(std::string_view text, std::string& escaped) {
  if (text.empty() || HasControlCharacter(text)) return Fail(kErrBadParameter);
  std::string word;
  for (const char c : text) {
    const bool plain = static_cast<unsigned char>(c) > 0x7f || c == '-' || c == '_' || c == '.' ||
                       kAlphanumerics.find(c) != kAlphanumerics.npos;
    if (!plain) word += '\\';
    word += c;
  }
  escaped = word;
  return 0;
}

bool zarvtarnwell::ServeScheduledTasks() {
  using namespace std::chrono;
  // Taken and given up under the store's lock only, so that no new task is left to a waiter that
  // has just made up its mind to end.
  std::optional<FileLock> waiter;
  for (;;) {
    FileLock store(kStoreLock);
    const auto tasks = store ? ReadTasks() : std::nullopt;
    if (!tasks) {
      syslog(LOG_ERR, "cannot read the scheduled tasks: %m");
      return false;
    }
    const auto now = system_clock::now();
    bool more_to_come = false;
    for (const auto& [task, due] : *tasks) {
      if (!due) continue;
      if (*due <= system_clock::to_time_t(now)) {
        Start(task);
      } else {
        more_to_come = true;
      }
    }
    if (!waiter) waiter.emplace(kWaiterLock, seconds(0));
    if (!more_to_come || !*waiter) {
      waiter.reset();
      return true;
    }
    store.Unlock();
    // A minute at a time: the clock may be set, and an earlier task may be saved.
    std::this_thread::sleep_for(floor<minutes>(now) + minutes(1) - system_clock::now());
  }
}
