// What Postfix makes of a destination in an aliases or .forward file.

#pragma once

#include <string_view>

namespace zarvtarnwell {

// Whether Postfix might take any part of `text`, a destination or a list of them, as a command
// ("|..."), a file ("/...", "~/...") or an ":include:". Postfix looks only after it has undone
// quotes, backslashes, comments, angle brackets and groups, so this errs on the side of yes.
// Line breaks are the caller's concern.
bool IsCommandFileOrInclude(std::string_view text);

// Whether Postfix reads `text` as exactly one mail address or local name, and as nothing else.
bool IsSingleAddress(std::string_view text);

}  // namespace zarvtarnwell
