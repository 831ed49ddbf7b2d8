// The counter's pick-lists: customers with their card, credit conditions and the payment forms
// this station accepts. Read only.
#include <algorithm>

#include "pelmar_core/database.h"
#include "pelmar_core/models/empresa.h"
#include "pelmar_core/models/financeiro.h"
#include "pelmar_core/models/pessoa.h"
#include "pelmar_core/services/cadastros/cadastro_service.h"
#include "pelmar_core/services/pessoas/pessoa_service.h"
#include "pelmar_core/services/venda/venda_service.h"
#include "pelmar_pdv/api.h"

namespace pelmar::pdv {

using namespace core;

namespace {

// Passed to the listing as its bound; each customer returned costs a further saldo_devedor call in
// _cliente_dict.
constexpr std::size_t CLIENTES_POR_BUSCA = 30;

}  // namespace

// Shared by the customer search and buscar_pedido, so both give the page the same card. The
// balance is asked through the caller's session.
Json PdvApi::_cliente_dict(Sessao& sessao, const Pessoa& pessoa) {
    const Decimal limite = pessoa.limite_credito;
    // A customer who already owes more than the limit has nothing left, never a negative credit.
    const Decimal disponivel = std::max(Decimal(0), limite - venda_service::saldo_devedor(sessao, pessoa.id));
    // With a limit of 500.00 and 120.00 owed, credito_disponivel is 380.00; with 620.00 owed the
    // difference is -120.00 and it comes out as 0, while limite_credito still shows 500.00.
    return {{"id", pessoa.id},
            {"nome", pessoa.nome_razao_social},
            {"cpf_cnpj", pessoa.cpf_cnpj.value_or("")},
            {"pontos", pessoa.pontos},
            {"limite_credito", _json(limite)},
            {"credito_disponivel", _json(disponivel)}};
}

// The term goes to the service as typed, and a search that finds nobody is still a success, with
// an empty list.
Json PdvApi::buscar_clientes(const std::string& termo) {
    auto sessao = database::nova_sessao();
    Json clientes = Json::array();
    for (auto& ficha : pessoa_service::listar(sessao, "cliente", termo, false, CLIENTES_POR_BUSCA))
        clientes.push_back(_cliente_dict(sessao, *ficha.pessoa));
    return _sucesso({{"clientes", std::move(clientes)}});
}

Json PdvApi::listar_condicoes_pagamento() {
    auto sessao = database::nova_sessao();
    Json condicoes = Json::array();
    // The id settles the order of conditions that share a name, so the list does not shuffle
    // between calls.
    for (auto& c : sessao.consultar<CondicaoPagamento>("WHERE ativo = 1 ORDER BY nome, id"))
        condicoes.push_back({{"id", c->id},
                             {"nome", c->nome},
                             {"numero_parcelas", c->numero_parcelas},
                             {"taxa_juros_mensal", _json(c->taxa_juros_mensal)}});
    return _sucesso({{"condicoes", std::move(condicoes)}});
}

// A station with no terminal record is no failure here: the service gets nullopt in place of the
// id. Each form carries its tipo because _recebe_dinheiro tells cash by that kind, not by the
// form's name.
Json PdvApi::formas_pagamento() {
    auto sessao = database::nova_sessao();
    auto terminal = _terminal_atual(sessao);
    Json formas = Json::array();
    for (auto& f : cadastro_service::formas_pagamento_do_terminal(sessao, terminal ? std::optional(terminal->id)
                                                                                   : std::nullopt))
        formas.push_back({{"id", f->id}, {"nome", f->nome}, {"tipo", f->tipo}, {"aceita_parcelas", f->aceita_parcelas}});
    return _sucesso({{"formas", std::move(formas)}});
}

}  // namespace pelmar::pdv
