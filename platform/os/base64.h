// Base64 in the standard alphabet, with "=" padding and without line breaks.

#pragma once

#include <string>
#include <string_view>

// Appends the text for `bytes`. The texts of pieces whose sizes are multiples of three join up to
// the text of the whole.
void WLIBCBase64SzEncodeFull(std::string_view bytes, std::string& text);

// Whether WLIBCBase64Decode would take `text`.
bool WLIBCBase64IsValid(std::string_view text);

// Sets `bytes` to what `text` stands for. False, with `bytes` unchanged, if it is not base64.
bool WLIBCBase64Decode(std::string_view text, std::string& bytes);
