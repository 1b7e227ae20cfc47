// Between a task's settings and its configuration.

#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/migration/manager.h>
#include <zarvtarnwell/platform/os/json.h>

#include <variant>

#include "migration/common.h"

using namespace zarvtarnwell;

namespace ZARV::ORVEXA_SERVER {
namespace {

// A member of a record, and its key in the record's JSON object.
template <class Record>
struct Field {
  const char* key;
  std::variant<bool Record::*, int Record::*, int64_t Record::*, std::string Record::*> member;
};

constexpr Field<GeneralSetting> kGeneralFields[] = {
    {"task_name", &GeneralSetting::task_name},
    {"max_ccrt_user", &GeneralSetting::max_ccrt_user},
    {"max_ccrt_conn", &GeneralSetting::max_ccrt_conn},
    {"enable_schedule_task", &GeneralSetting::enable_schedule_task},
    {"schedule_start_time", &GeneralSetting::schedule_start_time},
};

constexpr char kServerKey[] = "server_setting";
constexpr char kTypeKey[] = "type";
constexpr char kVerifyKey[] = "verify_ssl_cert";
constexpr char kMasterPasswordKey[] = "master_passwd";
constexpr char kKeyFileNameKey[] = "gsuite_key_filename";
constexpr Field<ServerSetting> kServerFields[] = {
    {"addr", &ServerSetting::addr},
    {"port", &ServerSetting::port},
    {"use_ssl", &ServerSetting::use_ssl},
    {kVerifyKey, &ServerSetting::verify_ssl_cert},
    {"enable_master_user", &ServerSetting::enable_master_user},
    {"enable_imap_path_prefix", &ServerSetting::enable_imap_path_prefix},
    {"master_acnt", &ServerSetting::master_acnt},
    {"imap_path_prefix", &ServerSetting::imap_path_prefix},
};

constexpr char kFilterKey[] = "filter_setting";
constexpr Field<FilterSetting> kFilterFields[] = {
    {"enable_start_time", &FilterSetting::enable_start_time},
    {"start_time", &FilterSetting::start_time},
    {"enable_end_time", &FilterSetting::enable_end_time},
    {"end_time", &FilterSetting::end_time},
    {"ignore_trash", &FilterSetting::ignore_trash},
    {"ignore_junk", &FilterSetting::ignore_junk},
    {"enable_size_limit", &FilterSetting::enable_size_limit},
    {"size_limit", &FilterSetting::size_limit},
    {"skip_archived_mail", &FilterSetting::skip_archived_mail},
    {"enable_folder_name_filter", &FilterSetting::enable_folder_name_filter},
    {"is_blacklist", &FilterSetting::is_blacklist},
};

constexpr char kSuccessNotifyKey[] = "success_notify";
constexpr char kErrorNotifyKey[] = "error_notify";
constexpr Field<NotificationSettingItem> kNotificationFields[] = {
    {"enable_notify", &NotificationSettingItem::enable_notify},
    {"is_to_src", &NotificationSettingItem::is_to_src},
    {"is_to_dest", &NotificationSettingItem::is_to_dest},
    {"is_to_addr", &NotificationSettingItem::is_to_addr},
    {"addr", &NotificationSettingItem::addr},
    {"is_to_nqm", &NotificationSettingItem::is_to_nqm},
};

// Whatever else stands where an object belongs is replaced by one.
Json::Value& AsObject(Json::Value& value) {
  if (!value.isObject()) value = Json::objectValue;
  return value;
}

template <class Record, size_t N>
void WriteFields(const Field<Record> (&fields)[N], const Record& record, Json::Value& object) {
  for (const Field<Record>& field : fields) {
    std::visit([&](auto member) { AsObject(object)[field.key] = record.*member; }, field.member);
  }
}

// A key that is missing or of another type reads as false, 0 or empty.
template <class Record, size_t N>
void ReadFields(const Field<Record> (&fields)[N], const Json::Value& object, Record& record) {
  for (const auto& [key, member] : fields) {
    if (const auto* flag = std::get_if<bool Record::*>(&member)) {
      record.*(*flag) = JsonBool(object, key).value_or(false);
    } else if (const auto* number = std::get_if<int Record::*>(&member)) {
      record.*(*number) = JsonInt(object, key).value_or(0);
    } else if (const auto* time = std::get_if<int64_t Record::*>(&member)) {
      record.*(*time) = JsonInt64(object, key).value_or(0);
    } else {
      record.*std::get<std::string Record::*>(member) = JsonString(object, key).value_or("");
    }
  }
}

const char* ListKey(bool exception) { return exception ? "exception_list" : "keyword_list"; }

}  // namespace

int MigrationTask::saveGeneral(const GeneralSetting& setting) {
  if (!LoadOnce(false) || checkTaskName(setting.task_name) < 0 || !MayChangeSettings(name_)) {
    return -1;
  }
  name_ = setting.task_name;
  dir_ = TaskDir(name_);
  WriteFields(kGeneralFields, setting, config_);
  if (setServer(setting.server) < 0) {
    MAILLOG_ERR("failed to set server setting");
    return -1;
  }
  if (saveConfigToFile() < 0) return -1;

  if (setting.enable_schedule_task) {
    if (MigrationMgr::addMigrationSchedule(name_, setting.schedule_start_time) == 0) return 0;
    MAILLOG_ERR("failed to add schdule task for task [%s]", name_.c_str());
    return -1;
  }
  return Unschedule(name_) ? 0 : -1;
}

int MigrationTask::loadGeneral(GeneralSetting& setting) {
  if (!LoadOnce(false)) return -1;
  ReadFields(kGeneralFields, config_, setting);
  if (setting.max_ccrt_user == 0) setting.max_ccrt_user = GeneralSetting().max_ccrt_user;
  if (getServer(setting.server) < 0) {
    MAILLOG_ERR("failed to get server setting");
    return -1;
  }
  return 0;
}

int MigrationTask::setServer(const ServerSetting& server) {
  if (!LoadOnce(false)) return -1;
  const Json::Value& current = JsonMember(config_, kServerKey);
  Json::Value object;
  WriteFields(kServerFields, server, object);
  object[kTypeKey] = static_cast<int>(server.type);

  if (!server.master_passwd.empty()) {
    const std::optional<std::string> stored = EncryptPassword(server.master_passwd);
    if (!stored) {
      MAILLOG_ERR("failed to encrypt master password");
      return -1;
    }
    object[kMasterPasswordKey] = *stored;
  } else if (current.isObject()) {
    object[kMasterPasswordKey] = JsonString(current, kMasterPasswordKey).value_or("");
  }

  if (server.type == kServerGSuite || server.type == kServerGoogleWorkspace) {
    if (!server.gsuite_key.empty() && savePrivateKeyToFile(server.gsuite_key) < 0) {
      MAILLOG_ERR("failed to save private key to file");
      return -1;
    }
    if (!server.gsuite_key_filename.empty()) {
      object[kKeyFileNameKey] = server.gsuite_key_filename;
    } else if (const std::optional<std::string> name = JsonString(current, kKeyFileNameKey)) {
      object[kKeyFileNameKey] = *name;
    }
  }
  config_[kServerKey] = std::move(object);
  return 0;
}

int MigrationTask::getServer(ServerSetting& server) {
  if (!LoadOnce(false)) return -1;
  const Json::Value& object = JsonMember(config_, kServerKey);
  if (!object.isObject()) {
    server = ServerSetting();
    return 0;
  }
  ReadFields(kServerFields, object, server);
  server.verify_ssl_cert = JsonBool(object, kVerifyKey).value_or(true);
  server.type = static_cast<ServerType>(JsonInt(object, kTypeKey).value_or(kServerCommonImap));
  server.gsuite_key_filename = JsonString(object, kKeyFileNameKey).value_or("");

  const std::string stored = JsonString(object, kMasterPasswordKey).value_or("");
  const std::optional<std::string> plain = stored.empty() ? stored : DecryptPassword(stored);
  if (!plain) {
    MAILLOG_ERR("failed to decrypt master password");
    return -1;
  }
  server.master_passwd = *plain;
  return 0;
}

int MigrationTask::saveFilter(const FilterSetting& filter) {
  if (!LoadOnce(false) || !MayChangeSettings(name_)) return -1;
  WriteFields(kFilterFields, filter, config_[kFilterKey]);
  return saveConfigToFile();
}

int MigrationTask::loadFilter(FilterSetting& filter) {
  if (!LoadOnce(true)) return -1;
  if (const Json::Value& object = JsonMember(config_, kFilterKey); object.isObject()) {
    ReadFields(kFilterFields, object, filter);
  } else {
    filter = FilterSetting();
  }
  return 0;
}

int MigrationTask::saveKeyword(const FilterSetting& filter, bool exception) {
  if (!LoadOnce(false)) return -1;
  Json::Value list = Json::arrayValue;
  for (const std::string& word : exception ? filter.exception_list : filter.keyword_list) {
    list.append(word);
  }
  AsObject(config_[kFilterKey])[ListKey(exception)] = std::move(list);
  return saveConfigToFile();
}

int MigrationTask::loadKeyword(FilterSetting& filter, bool exception) {
  if (!LoadOnce(true)) return -1;
  const Json::Value& object = JsonMember(config_, kFilterKey);
  if (!object.isObject()) {
    filter = FilterSetting();
    return 0;
  }
  std::set<std::string>& words = exception ? filter.exception_list : filter.keyword_list;
  words.clear();
  if (const Json::Value& list = JsonMember(object, ListKey(exception)); list.isArray()) {
    for (const Json::Value& word : list) words.insert(word.isString() ? word.asString() : "");
  }
  return 0;
}

int MigrationTask::saveNotification(const NotificationSetting& notification) {
  if (!LoadOnce(false) || !MayChangeSettings(name_)) return -1;
  setNotificationSettingItem(config_[kSuccessNotifyKey] = {}, notification.success_notify);
  setNotificationSettingItem(config_[kErrorNotifyKey] = {}, notification.error_notify);
  return saveConfigToFile();
}

int MigrationTask::loadNotification(NotificationSetting& notification) {
  if (!LoadOnce(true)) return -1;
  getNotificationSettingItem(notification.success_notify, JsonMember(config_, kSuccessNotifyKey));
  getNotificationSettingItem(notification.error_notify, JsonMember(config_, kErrorNotifyKey));
  return 0;
}

void MigrationTask::setNotificationSettingItem(Json::Value& out,
                                               const NotificationSettingItem& item) {
  WriteFields(kNotificationFields, item, out);
}

void MigrationTask::getNotificationSettingItem(NotificationSettingItem& item,
                                               const Json::Value& in) {
  ReadFields(kNotificationFields, in, item);
}

}  // namespace ZARV::ORVEXA_SERVER
