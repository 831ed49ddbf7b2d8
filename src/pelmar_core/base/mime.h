// Media types by file-name extension. Two readings: the system's table (/etc/mime.types, with the
// built-in types for a system that lacks the file), for the files the browser shell serves and the
// logo's data URI; and the built-in types alone, for what leaves the program to other people (an
// e-mail attachment), so the type a payer's mail program sees does not depend on this machine.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace pelmar {

// "image/jpeg" for "logo.jpg" or "LOGO.JPG"; empty when the extension has no known type.
std::optional<std::string> tipo_mime(const std::filesystem::path& arquivo);

// The same from the built-in types only: documents, spreadsheets, archives, images and text a
// shop sends ("application/pdf" for "boleto-1.pdf"); empty for any other extension.
std::optional<std::string> tipo_mime_embutido(const std::filesystem::path& arquivo);

}  // namespace pelmar
