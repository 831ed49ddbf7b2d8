// The company's A1 certificate taken in as a file: opened with the company's stored password
// before anything is replaced, then kept owner-only in the company's fiscal folder under a name
// of our own (never the name the file came with, which could point anywhere), and its path
// recorded on the company. Nothing here talks to the fiscal library.
#pragma once

#include <filesystem>
#include <string_view>

#include "pelmar_core/base/erros.h"
#include "pelmar_core/dados/sessao.h"

namespace pelmar::core::certificado_service {

PELMAR_ERRO_VALOR(CertificadoInvalidoError);

// The file name the certificate is kept under in the company's fiscal folder.
inline constexpr std::string_view ARQUIVO = "certificado_a1.pfx";
// Far above any A1 certificate; a bigger upload is not one.
inline constexpr size_t TAMANHO_MAXIMO = 1024 * 1024;

// Checks, in order: bytes present and at most TAMANHO_MAXIMO ("O arquivo do certificado está
// vazio." / "O arquivo do certificado é grande demais para ser um certificado A1."); the name
// ends in .pfx or .p12, any letter case ("O certificado A1 deve ser um arquivo .pfx ou .p12.");
// a company row ("Cadastre os dados da empresa antes."); the PKCS#12 opens and holds a key and a
// certificate, with `senha` when one is given ("Não foi possível abrir o certificado com a senha
// informada: confira o arquivo e a senha do certificado."), else with the company's stored
// password ("… com a senha cadastrada: …"). Then writes the file (0600, folders 0700, replaced
// whole), sets `caminho_certificado` and, when `senha` was given, stores it as the company's
// certificate password (protected at rest) in the same commit. Answers the path.
// CertificadoInvalidoError for each refusal; a refusal changes neither file nor row.
std::filesystem::path instalar(Sessao& sessao, std::string_view nome, std::string_view conteudo,
                               std::string_view senha = {});

}  // namespace pelmar::core::certificado_service
