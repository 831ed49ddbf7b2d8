// The consumer receipt (NFC-e, model 65) of a finished counter sale. The sale becomes an outgoing
// note numbered under the write lock (two programs never take one number), the note is checked
// for missing fiscal data before the authority is contacted, sent, and on authorization the sale
// records the note and its key. Nothing here raises for what it expects to fail and nothing here
// ever changes the sale's items, totals or payment: the answer says what happened.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "pelmar_core/base/erros.h"
#include "pelmar_core/base/json.h"
#include "pelmar_core/dados/sessao.h"
#include "pelmar_core/models/empresa.h"
#include "pelmar_core/models/produto.h"
#include "pelmar_core/models/venda.h"

namespace pelmar::core::nfce_service {

// Building the note from the sale failed (company or model not set up).
PELMAR_ERRO_RECURSO(NfceError);

inline constexpr int64_t PRESENCIAL = 1;

// The answer of the issue: ok, erro, ja_emitida, nota_id, numero, serie, pendencias and the keys
// of the interpreted result, as the case has them. `senha` empty: the stored password.
Json emitir_da_venda(Sessao& sessao, int64_t venda_id, std::string_view senha = {}, bool imprimir = true);

// The product's cfop_padrao, else the company's cfop_venda_padrao, else "5102"; trimmed.
std::string cfop_do_item(const VendaItem& item, const Produto* produto, const Empresa& empresa);

// The operator's message for an error of the issue.
std::string traduzir_erro(std::string_view texto);
std::string traduzir_erro(const std::exception& erro);

// Whether the NFC-e is attempted at the end of a sale.
bool habilitada(Sessao& sessao);

// biblioteca, habilitada, pronta, pendencias, ambiente, serie.
Json estado(Sessao& sessao);

}  // namespace pelmar::core::nfce_service
