// Media types by file-name extension, from the system's table (/etc/mime.types), with a few
// common types built in for a system that lacks the file. Used for the logo's data URI and for
// the files the browser shell serves.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace pelmar::pdv {

// "image/jpeg" for "logo.jpg" or "LOGO.JPG"; empty when the extension has no known type.
std::optional<std::string> tipo_mime(const std::filesystem::path& arquivo);

}  // namespace pelmar::pdv
