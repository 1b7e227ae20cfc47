// All of libtarnwell. Each header is the manual of what it declares.

#pragma once

#include <zarvtarnwell/tarnwell_c.h>

// What callers need of the platform
#include <zarvtarnwell/platform/os/error.h>
#include <zarvtarnwell/platform/package/owner.h>
#include <zarvtarnwell/platform/package/paths.h>
#include <zarvtarnwell/platform/package/store_reader.h>

// Core services
#include <zarvtarnwell/core/DBHandler.h>
#include <zarvtarnwell/core/exception.h>
#include <zarvtarnwell/core/json.h>
#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/core/privileges.h>
#include <zarvtarnwell/core/utils/file.h>
#include <zarvtarnwell/core/utils/net.h>
#include <zarvtarnwell/core/utils/process.h>
#include <zarvtarnwell/core/utils/rsa.h>
#include <zarvtarnwell/core/utils/rsync.h>
#include <zarvtarnwell/core/utils/text.h>
#include <zarvtarnwell/core/utils/time.h>

// Configuration store and cluster
#include <zarvtarnwell/cluster/KvfileBuffer.h>
#include <zarvtarnwell/cluster/backendWrapper.h>
#include <zarvtarnwell/cluster/basic_config.h>
#include <zarvtarnwell/cluster/config_store.h>
#include <zarvtarnwell/cluster/tarnwell_cluster.h>
#include <zarvtarnwell/cluster/version.h>

// Mail service settings
#include <zarvtarnwell/conf/account_name.h>
#include <zarvtarnwell/conf/analyzer.h>
#include <zarvtarnwell/conf/imap_pop3.h>
#include <zarvtarnwell/conf/mimedefang.h>
#include <zarvtarnwell/conf/relay_client.h>
#include <zarvtarnwell/conf/relay_host.h>
#include <zarvtarnwell/conf/security.h>
#include <zarvtarnwell/conf/security_ext.h>
#include <zarvtarnwell/conf/settings_db.h>
#include <zarvtarnwell/conf/smtp.h>
#include <zarvtarnwell/conf/smtp_ext.h>
#include <zarvtarnwell/conf/spam.h>

// Mail policy lists
#include <zarvtarnwell/policy/ActiveDBHandler.h>
#include <zarvtarnwell/policy/MCPDBHandler.h>
#include <zarvtarnwell/policy/access.h>
#include <zarvtarnwell/policy/activate_hook.h>
#include <zarvtarnwell/policy/alias.h>
#include <zarvtarnwell/policy/attachment_filter.h>
#include <zarvtarnwell/policy/daily_quota_util.h>
#include <zarvtarnwell/policy/dkim_sign_whitelist.h>
#include <zarvtarnwell/policy/domain_usage_setting.h>
#include <zarvtarnwell/policy/global_access.h>
#include <zarvtarnwell/policy/sender_quota.h>

// Accounts and mailboxes
#include <zarvtarnwell/account/abnormal.h>
#include <zarvtarnwell/account/account_db.h>
#include <zarvtarnwell/account/account_paths.h>
#include <zarvtarnwell/account/control/base_maildir.h>
#include <zarvtarnwell/account/control/mailbox_quota.h>
#include <zarvtarnwell/account/control/no_owner_maildir.h>
#include <zarvtarnwell/account/dovecot_util.h>
#include <zarvtarnwell/account/personal.h>
#include <zarvtarnwell/account/readable_byte.h>
#include <zarvtarnwell/db_query/provider.h>
#include <zarvtarnwell/db_query/query.h>

// Logs, statistics and the daily report
#include <zarvtarnwell/report/analysisLog.h>
#include <zarvtarnwell/report/reporter.h>
#include <zarvtarnwell/report/statisticLog.h>

// Mail migration
#include <zarvtarnwell/migration/manager.h>
#include <zarvtarnwell/migration/task.h>
