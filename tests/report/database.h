// Where the log databases are, and the means to fill and damage them as their writers would.

#pragma once

#include <string>

#include "support/database.h"
#include "support/sandbox.h"

using sandbox::DamageSchema;
using sandbox::DamageTree;
using sandbox::Sql;

inline const std::string kLogDir = "/var/spool/@Orvexa-Server/aggr_log/";
