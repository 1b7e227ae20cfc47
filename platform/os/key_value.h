// The platform's settings files, made of lines key=value or key="value".

#pragma once

#include <string>
#include <string_view>

// Whether the first line that sets `key` gives it `value`. False if the file cannot be read.
bool WLIBCFileCheckKeyValue(const std::string& path, std::string_view key, std::string_view value);
