// The version of the business core. The point-of-sale program carries the same string: it is
// shown by the status operation and written into the terminal record by the heartbeat.
#pragma once

#include <string_view>

namespace pelmar::core {
inline constexpr std::string_view VERSAO = "0.1.0";
}
