// The full invoice (NF-e, model 55) of a finished counter sale, for a buyer identified as its
// recipient. The same road as the NFC-e (a note numbered under the write lock, checked, sent, and
// recorded on the sale only when authorized) plus the recipient's fitness. Expected failures are
// answered, never raised, and the sale's own data never change.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pelmar_core/base/erros.h"
#include "pelmar_core/base/json.h"
#include "pelmar_core/dados/sessao.h"
#include "pelmar_core/models/pessoa.h"

namespace pelmar::core::nfe_venda_service {

// Building the note from the sale failed (company, model or recipient not set up).
PELMAR_ERRO_RECURSO(NfeVendaError);

// The answer of the issue, as for the NFC-e. `senha` empty: the stored password.
Json emitir_da_venda(Sessao& sessao, int64_t venda_id, int64_t cliente_id, std::string_view senha = {},
                     bool imprimir = false);

// What the customer lacks to receive an NF-e, in order; empty when fit. `enderecos` in storage
// order (the first is the fiscal one).
std::vector<std::string> cliente_apto(const Pessoa* cliente, const std::vector<std::shared_ptr<PessoaEndereco>>& enderecos);

// Whether the NF-e option is offered at the counter.
bool habilitada(Sessao& sessao);

}  // namespace pelmar::core::nfe_venda_service
