// Base64 (RFC 4648, with padding, no line breaks) of any bytes, however many.
#pragma once

#include <string>
#include <string_view>

namespace pelmar {

std::string base64(std::string_view bytes);

}  // namespace pelmar
