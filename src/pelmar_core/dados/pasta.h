// Where the terminal keeps its files: $LOCALAPPDATA/PelmarPDV when LOCALAPPDATA is set and not
// empty, otherwise PelmarPDV in the user's home folder. Below every module that needs it (the
// storage module above, the protection key of secrets beside it), so none has to include a
// module above itself to find the folder.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace pelmar::core {

// The data folder, created (with missing parents) on every call. ErroRecurso with a Portuguese
// message when no home folder is known or the folder cannot be made.
std::filesystem::path pasta_de_dados();

// Creates the folder (with missing parents) and returns it; ErroRecurso when it cannot be made
// or a file of that name is in the way.
std::filesystem::path garantir_pasta(const std::filesystem::path& pasta);

// Files only this account may read (the data folder holds documents of customers and the shop):
// `relativo` under `base`, every folder of it made or set to 0700 and the file written 0600 in
// full (a temporary file renamed over it, so a reader never sees half of it). With `substituir`
// false an existing file is never touched: ErroRecurso says so. ErroRecurso with the path when
// anything cannot be written. Returns the file's path.
std::filesystem::path gravar_arquivo_privado(const std::filesystem::path& base, const std::filesystem::path& relativo,
                                             std::string_view conteudo, bool substituir);
// Creates the missing folders of the path (parents first), each readable by its owner only
// (0700), since what goes in them (database copies) holds the shop's data; folders already
// there are left as they are. The system's error when one cannot be made or a file is in the way.
std::error_code criar_pastas_privadas(const std::filesystem::path& pasta);

}  // namespace pelmar::core
