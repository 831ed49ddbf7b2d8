// Where the terminal keeps its files: $LOCALAPPDATA/PelmarPDV when LOCALAPPDATA is set and not
// empty, otherwise PelmarPDV in the user's home folder. Below every module that needs it (the
// storage module above, the protection key of secrets beside it), so none has to include a
// module above itself to find the folder.
//
// Everything the program keeps there is readable by its own account only: folders are created
// 0700 and files 0600, because the fiscal library's configuration carries the NFC-e security code
// in clear (the library reads it there) and the databases hold password hashes and the shop's
// records. Folders and files found more open (an older version, a copy by hand) are closed again
// by `restringir_ao_dono` at start.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace pelmar::core {

inline constexpr std::filesystem::perms PASTA_PRIVADA = std::filesystem::perms::owner_all;
inline constexpr std::filesystem::perms ARQUIVO_PRIVADO =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

// The data folder, created (with missing parents) on every call. ErroRecurso with a Portuguese
// message when no home folder is known or the folder cannot be made.
std::filesystem::path pasta_de_dados();

// Creates the folder and its missing parents, each one owner-only, and returns it; ErroRecurso
// when it cannot be made or a file of that name is in the way. Folders that already exist keep
// their mode: a parent outside the data folder (the user's home, /tmp) is not ours to change.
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

// An empty owner-only file where none exists yet (a database before SQLite opens it, so its
// journal files take the same mode); an existing file is left as it is.
void criar_arquivo_privado(const std::filesystem::path& arquivo);

// Writes `conteudo` under a name of this process beside `destino` (owner-only) and renames it
// over `destino`: a reader sees the old file or the new one, never half of one. With
// `sincronizar` the data reach the disk before the rename. std::system_error on failure.
void gravar_arquivo_privado(const std::filesystem::path& destino, std::string_view conteudo, bool sincronizar = false);

// Walks `raiz` (itself included) and closes every folder to 0700 and every regular file to
// 0600 that this account owns and finds more open; symbolic links are neither followed nor
// changed. Entries it cannot change are left as they are: the start of the program never fails
// for them.
void restringir_ao_dono(const std::filesystem::path& raiz);

}  // namespace pelmar::core
