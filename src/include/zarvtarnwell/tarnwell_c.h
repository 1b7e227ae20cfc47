/* The functions of libtarnwell that have C linkage. This header is valid C. */

#pragma once

#include <zarvtarnwell/core/log.h>
