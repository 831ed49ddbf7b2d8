// Where the terminal keeps its files: $LOCALAPPDATA/PelmarPDV when LOCALAPPDATA is set and not
// empty, otherwise PelmarPDV in the user's home folder. Below every module that needs it (the
// storage module above, the protection key of secrets beside it), so none has to include a
// module above itself to find the folder.
#pragma once

#include <filesystem>

namespace pelmar::core {

// The data folder, created (with missing parents) on every call. ErroRecurso with a Portuguese
// message when no home folder is known or the folder cannot be made.
std::filesystem::path pasta_de_dados();

// Creates the folder (with missing parents) and returns it; ErroRecurso when it cannot be made
// or a file of that name is in the way.
std::filesystem::path garantir_pasta(const std::filesystem::path& pasta);

}  // namespace pelmar::core
