// The settings of an import task, and its accounts.

#pragma once

#include <json/value.h>

#include <cstdint>
#include <set>
#include <string>

namespace ZARV::ORVEXA_SERVER {

enum ServerType : int {
  kServerCommonImap = 0,
  kServerExchange = 1,
  kServerGmail = 2,
  kServerHotmail = 3,
  kServerYahoo = 4,
  kServerGSuite = 5,
  kServerOffice365 = 6,
  kServerGoogleWorkspace = 7,
};

// The server that the mail comes from.
struct ServerSetting {
  std::string addr;
  std::string imap_path_prefix;
  std::string master_acnt;
  std::string master_passwd;  // plain; saving an empty one keeps the stored one
  int port = 143;
  bool use_ssl = false;
  bool verify_ssl_cert = false;
  bool enable_imap_path_prefix = false;
  bool enable_master_user = false;
  ServerType type = kServerCommonImap;
  // The service account of kServerGSuite and kServerGoogleWorkspace. Saving an empty key or name
  // keeps the stored one. The key is never read back.
  Json::Value gsuite_key = Json::objectValue;
  std::string gsuite_key_filename;
};

struct GeneralSetting {
  std::string task_name;
  // The most accounts and connections to handle at a time.
  int max_ccrt_user = 4;
  int max_ccrt_conn = 4;
  bool enable_schedule_task = false;
  int64_t schedule_start_time = 0;  // Unix time
  ServerSetting server;
};

// Which mail is left behind.
struct FilterSetting {
  bool enable_start_time = false;
  bool enable_end_time = false;
  bool ignore_trash = false;
  bool ignore_junk = false;
  bool enable_size_limit = false;
  bool enable_folder_name_filter = false;
  bool is_blacklist = false;  // whether the keywords name the folders to skip, or those to take
  bool skip_archived_mail = false;
  int64_t start_time = 0;  // Unix time
  int64_t end_time = 0;
  int size_limit = 10240;  // KiB
  std::set<std::string> keyword_list;
  std::set<std::string> exception_list;
};

// Who is told of an outcome.
struct NotificationSettingItem {
  bool enable_notify = false;
  bool is_to_src = false;
  bool is_to_dest = false;
  bool is_to_addr = false;
  bool is_to_nqm = false;
  std::string addr;
};

struct NotificationSetting {
  NotificationSettingItem error_notify;
  NotificationSettingItem success_notify;
};

// What the last login test found for a pair of accounts.
enum UserCheckStatus : int {
  kCheckNone = 0,
  kCheckInProgress = 1,
  kCheckPassed = 2,
  kCheckLoginFailed = 3,
  kCheckBadDestination = 4,  // the login worked, but the local account cannot be given mail
  kCheckUnknown = 5,
};

// An account of the remote server, and the local account that gets its mail.
struct UserInfo {
  std::string src_acnt;
  std::string src_passwd;  // plain
  std::string dest_acnt;
  int check_status = kCheckNone;  // never saved
};

}  // namespace ZARV::ORVEXA_SERVER
