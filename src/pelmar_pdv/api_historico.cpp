// Cancellation, returns and exchanges, and the last sales of the counter. Returns and exchanges
// are rows of the sale table with numbers of the same sequence; the history shows sales only.
#include <fmt/format.h>

#include "pelmar_core/base/tempo.h"
#include "pelmar_core/database.h"
#include "pelmar_core/models/empresa.h"
#include "pelmar_core/models/fiscal.h"
#include "pelmar_core/models/venda.h"
#include "pelmar_core/services/venda/devolucao_service.h"
#include "pelmar_core/services/perifericos/impressao_service.h"
#include "pelmar_core/services/comum/valor_digitado.h"
#include "pelmar_core/services/venda/venda_service.h"
#include "pelmar_pdv/api.h"

namespace pelmar::pdv {

using namespace core;

namespace {

constexpr std::string_view NUMERO_INVALIDO = "Número de venda inválido.";

}  // namespace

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
    for (auto& v : sessao.consultar<Venda>("WHERE tipo = 'Venda' ORDER BY numero DESC, id DESC LIMIT ?", {*n})) {
        // The id lets the page issue the sale's NFC-e again; the note tells whether it needs to.
        Json nota = nullptr;
        if (v->nota_saida_id)
            if (auto nf = sessao.obter<NotaSaida>(*v->nota_saida_id))
                nota = {{"id", nf->id},
                        {"modelo", nf->modelo == "65" ? "NFC-e" : "NF-e"},
                        {"numero", nf->numero.value_or("")},
                        {"situacao", nf->status}};
        vendas.push_back({{"id", v->id},
                          {"numero", v->numero},
                          {"data", iso8601(v->data)},
                          {"total", _json(v->total)},
                          {"forma_pagamento", v->forma_pagamento},
                          {"status", v->status},
                          {"situacao_nfce", _situacao_nfce(sessao, *v)},
                          {"nota", std::move(nota)}});
    }
    return _sucesso({{"vendas", std::move(vendas)}});
}

Json PdvApi::cancelar_venda(const Json& numero, const std::string& motivo, const Json& autorizacao) {
    auto n = _inteiro_positivo(numero);
    if (!n) return _falha(NUMERO_INVALIDO);
    auto sessao = database::nova_sessao();
    sessao.iniciar_escrita();
    auto terminal = _terminal_atual(sessao);
    return _guardado<venda_service::ItemInvalidoError>([&]() -> Json {
        const std::string supervisor = _permitir(sessao, "CancelarCupom", autorizacao);
        auto operador = _operador();
        if (!operador) return _sem_login();
        // Returns and exchanges share the sales' numbers, and rows of other terminals arrive
        // with numbers of their own: a number that two rows carry names no sale for certain,
        // so nothing is cancelled rather than perhaps the wrong one.
        auto linhas = sessao.consultar<Venda>("WHERE numero = ? ORDER BY id", {*n});
        if (linhas.empty()) return _falha(fmt::format("Venda {} não encontrada.", *n));
        if (linhas.size() > 1)
            return _falha(fmt::format("Há {} registros com o número {} (vindos de outros terminais) — cancele a "
                                      "venda pela retaguarda.",
                                      linhas.size(), *n));
        venda_service::cancelar_venda(sessao, linhas.front()->id, motivo, supervisor, operador->nome);
        _pulsar(sessao, terminal);
        return _sucesso({{"numero", *n}, {"autorizado_por", supervisor}});
    });
}

Json PdvApi::itens_disponiveis_devolucao(const Json& numero_venda) {
    auto n = _inteiro_positivo(numero_venda);
    if (!n) return _falha(NUMERO_INVALIDO);
    auto sessao = database::nova_sessao();
    try {
        return _sucesso(devolucao_service::itens_disponiveis(sessao, *n));
    } catch (const devolucao_service::DevolucaoError& e) {
        return _falha(e);
    }
}

Json PdvApi::registrar_devolucao(const Json& numero_venda, const Json& itens, const std::string& motivo,
                                 const std::string& tipo, const Json& autorizacao) {
    auto n = _inteiro_positivo(numero_venda);
    if (!n) return _falha(NUMERO_INVALIDO);
    auto sessao = database::nova_sessao();
    sessao.iniciar_escrita();
    auto terminal = _terminal_atual(sessao);
    return _guardado<devolucao_service::DevolucaoError>([&]() -> Json {
        const std::string supervisor = _permitir(
            sessao, tipo == devolucao_service::DEVOLUCAO ? "DevolucaoProdutos" : "TrocarProdutos", autorizacao);
        auto operador = _operador();
        if (!operador) return _sem_login();
        auto r = devolucao_service::registrar(sessao, *n, itens, motivo, tipo, operador->nome, supervisor, operador->id);
        _pulsar(sessao, terminal);
        // The record is committed: a printer that fails only comes back as a warning beside it.
        Json impressao = nullptr;
        if (impressao_service::deve_imprimir_ao_finalizar(sessao))
            impressao = impressao_service::imprimir_venda(sessao, r.venda->id);
        return _sucesso({{"numero", r.venda->numero},
                         {"venda_id", r.venda->id},
                         {"total", _json(r.venda->total)},
                         {"credito", _json(r.credito)},
                         {"pontos", r.pontos},
                         {"autorizado_por", supervisor},
                         {"impressao", std::move(impressao)}});
    });
}

}  // namespace pelmar::pdv
