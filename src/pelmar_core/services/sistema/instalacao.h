// Settings of the installation (not of a company): the INI file PelmarPDV/instalacao.ini in the
// data folder, read whenever a setting is needed. A missing file, section or key, and a key left
// empty, give the setting's default, so a fresh machine works with no file at all.
//
//   [instalacao]
//   senha_inicial = admin     ; password of the first administrator, asked to change at sign-in
//   site_ibpt = https://deolhonoimposto.ibpt.org.br   ; where the IBPT tables are downloaded
//   site_acbr = https://projetoacbr.com.br   ; where the fiscal library is downloaded
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace pelmar::core::instalacao {

inline constexpr std::string_view NOME_ARQUIVO = "instalacao.ini";
inline constexpr std::string_view SECAO = "instalacao";

// Each setting with its default; a new setting is one member here and one line in ler().
struct Configuracao {
    std::string senha_inicial = "admin";
    std::string site_ibpt = "https://deolhonoimposto.ibpt.org.br";
    std::string site_acbr = "https://projetoacbr.com.br";
};

// <data folder>/instalacao.ini
std::filesystem::path arquivo_configuracao();

// The settings as the file gives them, defaults for the rest. A file that exists but cannot be
// read raises ErroRecurso with the path in the message.
Configuracao ler();

// Section -> key -> value. Section names are kept as written; keys are compared in lower case.
// Blank lines, lines starting with ";" or "#", and lines without "=" are skipped; blanks around
// names and values are dropped; a later key of the same name wins. CR LF and a UTF-8 byte-order
// mark are accepted. Keys before the first section belong to the section "".
using Ini = std::map<std::string, std::map<std::string, std::string>>;
Ini ler_ini(std::string_view texto);

}  // namespace pelmar::core::instalacao
