// Base64 (RFC 4648, with padding, no line breaks) of any bytes, however many, and back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelmar {

std::string base64(std::string_view bytes);

// The bytes of a Base64 text: blanks and line breaks anywhere are skipped, the padding may be
// left out; any other character outside the alphabet, or a length that no encoding gives,
// answers none. A data URI's "data:...;base64," prefix is accepted and dropped.
std::optional<std::string> de_base64(std::string_view texto);

}  // namespace pelmar
