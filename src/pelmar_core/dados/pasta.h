// Where the terminal keeps its files: $LOCALAPPDATA/PelmarPDV when LOCALAPPDATA is set and not
// empty, otherwise PelmarPDV in the user's home folder. Below every module that needs it (the
// storage module above, the protection key of secrets beside it), so none has to include a
// module above itself to find the folder.
#pragma once

#include <filesystem>
#include <system_error>

namespace pelmar::core {

// The data folder, created (with missing parents) on every call. ErroRecurso with a Portuguese
// message when no home folder is known or the folder cannot be made.
std::filesystem::path pasta_de_dados();

// Creates the folder (with missing parents) and returns it; ErroRecurso when it cannot be made
// or a file of that name is in the way.
std::filesystem::path garantir_pasta(const std::filesystem::path& pasta);

// Creates the missing folders of the path (parents first), each readable by its owner only
// (0700), since what goes in them (database copies) holds the shop's data; folders already
// there are left as they are. The system's error when one cannot be made or a file is in the way.
std::error_code criar_pastas_privadas(const std::filesystem::path& pasta);

}  // namespace pelmar::core
