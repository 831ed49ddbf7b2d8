// Password hashes as the accounts store them: "pbkdf2_sha256$<iterations>$<salt hex>$<key hex>",
// PBKDF2-HMAC-SHA256 over the password's UTF-8 bytes, 16-byte salt, 32-byte key. Any correct
// PBKDF2 implementation reading the same four fields agrees with this one. Verification never
// raises: a stored value it cannot read is simply no match.
#pragma once

#include <string>
#include <string_view>

namespace pelmar::core {

inline constexpr std::string_view ALGORITMO_SENHA = "pbkdf2_sha256";
inline constexpr int ITERACOES_SENHA = 200000;  // for every new hash

// A new hash with a fresh salt from the system's secure random source (two calls differ).
// Raises ErroRecurso only when that source or the derivation itself fails.
std::string gerar_hash_senha(std::string_view senha);

// Whether the password matches the stored hash, with the stored salt and iteration count (so
// hashes made with another count keep working). The keys are compared in constant time.
bool conferir_senha(std::string_view senha, std::string_view hash_armazenado);

}  // namespace pelmar::core
