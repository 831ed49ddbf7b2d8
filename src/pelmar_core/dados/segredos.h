// Secrets at rest (certificate passwords, security codes, server and SMTP passwords, API keys).
// A protected value is AES-256-GCM under a per-installation key kept in the data folder in a
// file readable only by its owner. The data layer applies this to every column declared
// secret, so no service can store one in clear by mistake. Nothing here ever logs a value.
//
// Protected text is "pelmar-seg:v1:" + base64(nonce | ciphertext | tag): longer than the clear
// value (about 4/3 of it plus 58 characters), which is why secret columns are declared longer
// than the limit their forms enforce.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pelmar::core::segredos {

inline constexpr std::string_view PREFIXO = "pelmar-seg:v1:";

// Whether the text is in protected form (anything else is an older clear value).
bool protegido(std::string_view texto);

// The protected form of a clear value. Creates the installation key on first use.
std::string proteger(std::string_view claro);

// The clear value of a protected one; empty when it cannot be opened here (another machine's
// key, a damaged value). A clear value is returned as it is.
std::optional<std::string> abrir(std::string_view texto);

// Where the key lives (tests point it at their own folder). Default: the data folder.
void definir_arquivo_chave(const std::filesystem::path& arquivo);
std::filesystem::path arquivo_chave();

}  // namespace pelmar::core::segredos
