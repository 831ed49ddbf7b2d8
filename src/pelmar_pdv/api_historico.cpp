// Cancellation, returns and exchanges, and the last sales of the counter. Returns and exchanges
// are rows of the sale table with numbers of the same sequence; the history shows sales only.
#include "pelmar_core/base/tempo.h"
#include "pelmar_core/database.h"
#include "pelmar_core/models/venda.h"
#include "pelmar_core/services/valor_digitado.h"
#include "pelmar_pdv/api.h"

namespace pelmar::pdv {

using namespace core;

std::optional<int64_t> PdvApi::_inteiro_positivo(const Json& valor) {
    auto n = inteiro_digitado(valor, 0);
    if (!n || *n <= 0) return std::nullopt;
    return n;
}

Json PdvApi::ultimas_vendas(const Json& limite) {
    if (!_operador()) return _sem_login();
    auto n = _inteiro_positivo(limite);
    if (!n) return _falha("Limite inválido: informe um número inteiro maior que zero.");
    auto sessao = database::nova_sessao();
    Json vendas = Json::array();
    for (auto& v : sessao.consultar<Venda>("WHERE tipo = 'Venda' ORDER BY numero DESC, id DESC LIMIT ?", {*n}))
        vendas.push_back({{"numero", v->numero},
                          {"data", iso8601(v->data)},
                          {"total", _json(v->total)},
                          {"forma_pagamento", v->forma_pagamento},
                          {"status", v->status}});
    return _sucesso({{"vendas", std::move(vendas)}});
}

}  // namespace pelmar::pdv
