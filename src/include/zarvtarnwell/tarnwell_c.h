/* The functions of libtarnwell that have C linkage. This header is valid C. */

#pragma once

#include <zarvtarnwell/account/lib_c_interface.h>
#include <zarvtarnwell/cluster/cluster_c.h>
#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/migration/password.h>
