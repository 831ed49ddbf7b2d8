// The IBPT tax-burden table of a company: import of the publisher's CSV (one file per state,
// replacing that state's whole table in one transaction), the approximate rates of an NCM,
// filling every active product's tax-burden percentage from the table, and a status summary.
// A refused file changes nothing. Operations that write commit themselves.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pelmar_core/base/decimal.h"
#include "pelmar_core/base/erros.h"
#include "pelmar_core/base/json.h"
#include "pelmar_core/base/tempo.h"
#include "pelmar_core/dados/sessao.h"

namespace pelmar::core::ibpt_service {

// A file that cannot be imported; the text is shown to the user as it stands.
PELMAR_ERRO_VALOR(ImportacaoInvalidaError);

// Reduced header name (letters and digits, lower case) -> column of tabela_ibpt.
extern const std::vector<std::pair<std::string_view, std::string_view>> COLUNAS_IBPT;

// Replaces, for every state the file holds (the empty state included), the stored rows of that
// state by the file's rows, and commits once. `conteudo` is the file's bytes (UTF-8 with or
// without a byte-order mark, else Latin-1); the delimiter is ";" or ",", whichever the start of
// the file holds more of (";" on a tie). Lines without `uf` take `uf_padrao`. Answers importados,
// substituidos, ufs (sorted) and versao (the last non-empty version of the file, or "").
Json importar_ibpt(Sessao& sessao, std::string_view conteudo, std::string_view uf_padrao = {});

// The first active row (file order) of that NCM's digits, of that state when one is given:
// ncm, descricao, federal (importados_federal when `importado`, else nacional_federal), estadual,
// municipal, total and versao, rates as numbers. Null when none.
std::optional<Json> aliquota_por_ncm(Sessao& sessao, std::string_view ncm, std::string_view uf = {},
                                     bool importado = false);

// Sets percentual_tributos of every active product from its NCM's total (imported rates when its
// origem is not 0); commits once. Answers produtos, atualizados, sem_ncm, sem_tabela.
Json aplicar_ibpt_nos_produtos(Sessao& sessao, std::string_view uf = {});

// cfops (rows of the CFOP table), ibpt_registros, ibpt_ufs (distinct non-empty, sorted) and
// ibpt_versao (the newest stored row's version that has one, so the latest import's; "" when none).
Json estado_das_tabelas(Sessao& sessao);

// Readers of one cell, as the import applies them: a percentage with "," or "." (not a number
// reads as 0), and a date d/m/yyyy, yyyy-m-d or d-m-yyyy (midnight UTC; anything else null).
Decimal _percentual(std::string_view texto);
std::optional<Instante> _data(std::string_view texto);

}  // namespace pelmar::core::ibpt_service
