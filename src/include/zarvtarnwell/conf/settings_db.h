// The settings database, which several stores share, and the enumerations that its rules hold.

#pragma once

#include <cstdint>

// The direction that a rule applies to. kAny is for filters only, and never stored.
enum class Type : int32_t { kAny = -1, kSender = 0, kRecipient = 1, kClient = 2 };

// What a rule's name is. An account is a local part, valid in every domain.
enum class NameType : int32_t { kAny = -1, kAccount = 0, kAddress = 1, kDomain = 2 };

namespace zarvtarnwell {

// Every store hands both to its DBHandler, so whichever comes first creates the tables of all.
inline constexpr char kSettingsDBPath[] = "/var/packages/Orvexa-Server/etc/tarnwell.db";
// The key under which the sender quotas push it, and under which it is asked for.
inline constexpr char kSettingsDBPushKey[] = "tarnwell_dailyquota_db";
inline constexpr char kSettingsDBScript[] =
    "create table bcc_table(name TEXT, type INTEGER, bcc_to TEXT, "
    "domain_id INTEGER NOT NULL DEFAULT 1);"
    "create unique index bcc_name_index on bcc_table(name, type, domain_id);"

    "create table access_table(name_type INTEGER, name TEXT, type INTEGER, access INTEGER);"
    "create unique index access_name_index on access_table(name_type, name, type);"

    "create table blackwhite_table(name_type INTEGER, name TEXT, type INTEGER, blackwhite INTEGER);"
    "create unique index blackwhite_name_index on blackwhite_table(name_type, name, type);"

    "create table sender_quota_table(sender TEXT, quota INTEGER);"
    "create unique index sender_quota_index on sender_quota_table(sender);"

    "create table if not exists multi_domain_enable_table(domain_id INTEGER, "
    "en_attach INTEGER DEFAULT 0, en_quota INTEGER DEFAULT 0, en_flow INTEGER DEFAULT 0, "
    "en_forward INTEGER DEFAULT 1, en_catch_all INTEGER DEFAULT 0);"
    "create unique index if not exists multi_domain_enable_index "
    "on multi_domain_enable_table(domain_id);"

    "create table if not exists multi_domain_rate_table(domain_id INTEGER, "
    "rt_attach INTEGER DEFAULT 10, rt_quota INTEGER DEFAULT 500, rt_flow INTEGER DEFAULT 2000, "
    "rt_mail_size INTEGER DEFAULT 10, catch_all INTEGER DEFAULT -1);"
    "create unique index if not exists multi_domain_value_index "
    "on multi_domain_rate_table(domain_id);";

}  // namespace zarvtarnwell
