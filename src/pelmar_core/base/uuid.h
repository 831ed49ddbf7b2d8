// Identity generators for rows that travel between terminals.
#pragma once

#include <string>
#include <string_view>

namespace pelmar {

// A new random (version 4) UUID, lower case with hyphens, 36 characters, from a generator seeded
// once from the system's random source; never repeated by another thread or a forked child.
// Throws ErroRecurso when that source is unavailable.
std::string novo_uuid();

// The name-based (version 5, SHA-1) UUID of `nome` under `espaco` (a UUID in text form).
// Throws std::invalid_argument when `espaco` is not a UUID.
std::string uuid_v5(std::string_view espaco, std::string_view nome);

// The standard DNS namespace of RFC 4122.
inline constexpr std::string_view UUID_ESPACO_DNS = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";

}  // namespace pelmar
