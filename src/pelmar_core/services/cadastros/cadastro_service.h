// The registry service: the records kept in the back office through declarative forms. For now
// it answers what the counter needs from them, the payment forms a terminal accepts. Reads only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "pelmar_core/dados/sessao.h"
#include "pelmar_core/models/venda.h"

namespace pelmar::core::cadastro_service {

// The active payment forms a terminal accepts, by `ordem` (then id): every form whose `escopo`
// is "Todos", plus, with a terminal, those whose `terminais` list names its id. Without a
// terminal only the forms for every terminal. `meios_pagamento.terminais` holds ids of this
// machine's company file; this is the only place that reads it, so synchronization has one
// place to translate it.
std::vector<std::shared_ptr<MeioPagamento>> formas_pagamento_do_terminal(Sessao& sessao,
                                                                         std::optional<int64_t> terminal_id);

}  // namespace pelmar::core::cadastro_service
