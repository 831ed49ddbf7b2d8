// Configuration of the fiscal library, written afresh from the company record before every
// fiscal operation: the rules that say whether the company may issue at all, the INI files of
// the nfe module (one per model, 55 and 65) and of the nfse module, and the two summaries the
// settings screens show. Each company has its own folder, fiscal/{CNPJ digits}/, so two
// companies or two programs never write each other's files; every file is written under a
// temporary name and renamed into place, so a reader sees the old file or the new one, whole.
// A failed validation writes nothing. The certificate password never goes into a file.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pelmar_core/base/erros.h"
#include "pelmar_core/base/json.h"
#include "pelmar_core/dados/sessao.h"
#include "pelmar_core/models/empresa.h"

namespace pelmar::core::acbr::config {

// A company that may not issue yet; the text is the message shown to the user.
PELMAR_ERRO_VALOR(ConfiguracaoFiscalError);

// One section of the library's INI form and the text of a list of them: "[nome]", then one
// "chave = valor" line per key in order, then a blank line; line feeds as line ends.
using SecaoIni = std::pair<std::string, std::vector<std::pair<std::string, std::string>>>;
std::string texto_ini(const std::vector<SecaoIni>& secoes);

inline constexpr int AMBIENTE_PRODUCAO = 1;
inline constexpr int AMBIENTE_HOMOLOGACAO = 2;

// The library's `Ambiente` for a stored environment: 1 -> "0" (production), anything else "1".
std::string AMBIENTE_PARA_ACBR(int64_t ambiente);

// <data folder>/fiscal, created with its parents.
std::filesystem::path diretorio_fiscal();
// The company's own folder fiscal/{14 digits}, or fiscal/ itself while the CNPJ is not 14 digits.
std::filesystem::path diretorio_fiscal(std::string_view cnpj);

// The first company row when it may issue NF-e/NFC-e; otherwise ConfiguracaoFiscalError with the
// first failing rule (company, razao_social, CNPJ, UF, IBGE code, certificate given, certificate
// file exists).
std::shared_ptr<Empresa> validar_para_emissao(Sessao& sessao);

// Validates (for "65" also CSC and token), creates schemas/, xml/, pdf/ and logs/ in the company's
// folder and writes acbrlib_nfe_{modelo}.ini there; answers its path. Only "55" and "65" are models.
std::filesystem::path gerar_ini(Sessao& sessao, std::string_view modelo = "55");

// pronta, pendencias (every failing rule, worded as a pending item), ambiente, serie,
// proximo_numero, serie_nfce, proximo_numero_nfce, emite_nfe, emite_nfce, diretorio_fiscal.
// Never fails: without a company row only pronta false and one pending item.
Json resumo_configuracao(Sessao& sessao);

// The same for the service invoice: NFS-e enabled, no UF rule.
std::shared_ptr<Empresa> validar_para_emissao_nfse(Sessao& sessao);
std::filesystem::path gerar_ini_nfse(Sessao& sessao);
// pronta, pendencias, ambiente, padrao, serie_rps, proximo_numero_rps. Never fails.
Json resumo_configuracao_nfse(Sessao& sessao);

}  // namespace pelmar::core::acbr::config
