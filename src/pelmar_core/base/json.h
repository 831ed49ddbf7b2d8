// The dictionary type that services and the bridge exchange. Ordered, so the keys leave in the
// order they were written. Heavy header: include it only where dictionaries are built or read.
#pragma once

#include <nlohmann/json.hpp>

namespace pelmar {
using Json = nlohmann::ordered_json;
}
