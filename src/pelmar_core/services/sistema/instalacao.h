// Settings of the installation (not of a company): the INI file PelmarPDV/instalacao.ini in the
// data folder, read whenever a setting is needed. A missing file, section or key, and a key left
// empty, give the setting's default, so a fresh machine works with no file at all.
//
//   [instalacao]
//   senha_inicial = admin     ; password of the first administrator, asked to change at sign-in
//   site_ibpt = https://deolhonoimposto.ibpt.org.br   ; where the IBPT tables are downloaded
//   site_acbr = https://projetoacbr.com.br   ; where the fiscal library is downloaded
//
//   [portal]
//   url = https://portal.example   ; the provider's message portal (PELMAR_PORTAL_URL wins)
//   chave = pelmar-seg:v1:...      ; this installation's access key, protected (segredos.h)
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
    std::string portal_url;    // none by default: the portal is not configured
    std::string portal_chave;  // as stored (protected); empty when never saved
};

// <data folder>/instalacao.ini
std::filesystem::path arquivo_configuracao();

// The settings as the file gives them, defaults for the rest. A file that exists but cannot be
// read raises ErroRecurso with the path in the message.
Configuracao ler();

// Writes one key of one section, keeping every other line of the file as it was (comments
// included): the key's line is replaced where it stands, or added at the end of its section, or
// the section is added at the end. The file is written owner-only (0600) in full, never half.
// A value holding a line break is refused (std::invalid_argument): it would become another key.
void gravar(std::string_view secao, std::string_view chave, std::string_view valor);

// Section -> key -> value. Section names are kept as written; keys are compared in lower case.
// Blank lines, lines starting with ";" or "#", and lines without "=" are skipped; blanks around
// names and values are dropped; a later key of the same name wins. CR LF and a UTF-8 byte-order
// mark are accepted. Keys before the first section belong to the section "".
using Ini = std::map<std::string, std::map<std::string, std::string>>;
Ini ler_ini(std::string_view texto);

}  // namespace pelmar::core::instalacao
