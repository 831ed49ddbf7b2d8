// The back office's receivables and payables beyond entering titles (those are the "titulos"
// documents): the installment listing, settling, reversing, renegotiating, the suggested late
// charges, reconciliation, the accounts' balances and the cash flow, through the financial service.
//
// Keys: an installment is a payable's or a receivable's, so what touches one (reading, settling,
// reversing, renegotiating, the late charges) needs ContasPagar or ContasReceber by its title's
// type, checked under the write lock before a write so the check and the write read one file;
// the listing of settled installments needs Liquidados; reconciliation Conciliacao; the accounts'
// balances ContasCaixa (the key of the accounts and their history); the cash flow FluxoCaixa.
#include <limits>
#include <set>

#include <fmt/format.h>

#include "pelmar_core/models/financeiro.h"
#include "pelmar_core/services/acesso/usuario_service.h"
#include "pelmar_core/services/caixa/financeiro_service.h"
#include "pelmar_core/services/comum/registro.h"
#include "pelmar_core/services/documentos/documento_service.h"
#include "pelmar_pdv/gestao.h"

namespace pelmar::pdv {

using namespace core;
namespace fin = core::financeiro_service;
namespace us = core::usuario_service;

namespace {

// The "gestao" key of a title's type ("Pagar", "Receber").
std::string chave_do_tipo(std::string_view tipo) {
    return *us::chave_da_acao(tipo == "Pagar" ? "parcelas:pagar" : "parcelas:receber");
}

// Raises PermissaoNegadaError when the signed-in operator lacks `chave` in the active company.
void exigir(GestaoApi& api, Sessao& empresa, const std::string& chave) {
    auto operador = api._operador();
    us::exigir(operador, core::ESCOPO_GESTAO, chave, us::grupo_do_usuario(empresa, operador->id));
}

// The ids the page sent: whole numbers only; none when the list holds anything else.
std::optional<std::vector<int64_t>> ids_da_lista(const Json& lista) {
    std::vector<int64_t> ids;
    for (const auto& v : lista) {
        if (!v.is_number_integer()) return std::nullopt;
        if (v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max())) return std::nullopt;
        ids.push_back(v.get<int64_t>());
    }
    return ids;
}

// The installment as the page shows it: its columns, what is settled and owed, and its settlements
// (so a reversal can name one).
Json parcela_json(Sessao& empresa, const ParcelaFinanceira& p) {
    Json j = registro_em_json(ParcelaFinanceira::descritor(), p, nullptr);
    const Decimal liquidado = fin::valor_liquidado(empresa, p.id);
    j["liquidado"] = PdvApi::_json(liquidado);
    const Decimal saldo = p.valor - liquidado;
    j["saldo"] = PdvApi::_json(saldo.negativo() ? Decimal(0) : saldo);
    Json baixas = Json::array();
    for (const auto& b : empresa.consultar<LiquidacaoParcela>("WHERE parcela_id = ? ORDER BY data_pagamento, id", {p.id}))
        baixas.push_back(registro_em_json(LiquidacaoParcela::descritor(), *b, nullptr));
    j["baixas"] = std::move(baixas);
    return j;
}

// A write on installments: the write lock first, then the installments it touches (`alcance`,
// read under the lock) checked against the operator's keys by their titles' type (one that does
// not exist is left to the service's own message), then the write, which joins the transaction.
template <class Alcance, class F> Json sobre_parcelas(GestaoApi& api, Sessao& empresa, Alcance&& alcance, F&& escrever) {
    empresa.rollback();
    empresa.iniciar_escrita();
    try {
        std::set<std::string> tipos;
        for (int64_t id : alcance()) {
            auto p = empresa.obter<ParcelaFinanceira>(id);
            auto t = p ? empresa.obter<TituloFinanceiro>(p->titulo_id) : nullptr;
            if (t) tipos.insert(t->tipo);
        }
        for (const auto& tipo : tipos) exigir(api, empresa, chave_do_tipo(tipo));
    } catch (...) {
        empresa.rollback();
        throw;
    }
    return escrever();
}

// The installment of a settlement, or none.
std::optional<int64_t> parcela_da_baixa(Sessao& empresa, int64_t liquidacao_id) {
    auto b = empresa.obter<LiquidacaoParcela>(liquidacao_id);
    return b ? std::optional<int64_t>(b->parcela_id) : std::nullopt;
}

// What a refused key answers, with the key the page shows; anything else goes on to the catalogue.
template <class F> Json com_chave(Sessao& empresa, F&& acao) {
    try {
        return acao();
    } catch (const us::PermissaoNegadaError& e) {
        empresa.rollback();
        return PdvApi::_erro_permissao(e);
    }
}

}  // namespace

Json GestaoApi::listar_parcelas(const std::string& tipo, const std::string& situacao, const std::string& inicio,
                                const std::string& fim, std::optional<int64_t> pessoa_id) {
    return _guardado({}, [&](Sessao& empresa, Sessao&) -> Json {
        return com_chave(empresa, [&] {
            // Settled installments are their own screen; the others are the type's (both types
            // when none is asked).
            if (situacao == "liquidadas") exigir(*this, empresa, *us::chave_da_acao("parcelas:liquidados"));
            else if (tipo == "Pagar" || tipo == "Receber") exigir(*this, empresa, chave_do_tipo(tipo));
            else if (tipo.empty()) {
                exigir(*this, empresa, chave_do_tipo("Pagar"));
                exigir(*this, empresa, chave_do_tipo("Receber"));
            }
            return PdvApi::_sucesso(fin::listar_parcelas(empresa, tipo, situacao, inicio, fim, pessoa_id));
        });
    });
}

Json GestaoApi::obter_parcela(int64_t parcela_id) {
    return _guardado({}, [&](Sessao& empresa, Sessao&) -> Json {
        return com_chave(empresa, [&] {
            auto p = empresa.obter<ParcelaFinanceira>(parcela_id);
            auto t = p ? empresa.obter<TituloFinanceiro>(p->titulo_id) : nullptr;
            if (!p || !t) throw fin::FinanceiroInvalidoError("Parcela não encontrada.");
            exigir(*this, empresa, chave_do_tipo(t->tipo));
            return PdvApi::_sucesso({{"parcela", parcela_json(empresa, *p)}});
        });
    });
}

Json GestaoApi::liquidar_parcela(int64_t parcela_id, const Json& dados) {
    return _guardado({}, [&](Sessao& empresa, Sessao&) -> Json {
        return com_chave(empresa, [&] {
            return sobre_parcelas(*this, empresa, [&] { return std::vector<int64_t>{parcela_id}; }, [&] {
                auto p = fin::liquidar(empresa, parcela_id, dados);
                return PdvApi::_sucesso({{"parcela", parcela_json(empresa, *p)}});
            });
        });
    });
}

Json GestaoApi::estornar_liquidacao(int64_t liquidacao_id) {
    return _guardado({}, [&](Sessao& empresa, Sessao&) -> Json {
        return com_chave(empresa, [&] {
            auto da_baixa = [&] {
                auto p = parcela_da_baixa(empresa, liquidacao_id);
                return p ? std::vector<int64_t>{*p} : std::vector<int64_t>{};
            };
            return sobre_parcelas(*this, empresa, da_baixa, [&] {
                auto p = fin::estornar_liquidacao(empresa, liquidacao_id);
                return PdvApi::_sucesso({{"parcela", parcela_json(empresa, *p)}});
            });
        });
    });
}

Json GestaoApi::renegociar_parcelas(const Json& parcela_ids, const Json& dados) {
    const auto ids = ids_da_lista(parcela_ids);
    if (!ids) return PdvApi::_falha("A lista de parcelas deve ter apenas números inteiros.");
    return _guardado({}, [&](Sessao& empresa, Sessao&) -> Json {
        return com_chave(empresa, [&] {
            return sobre_parcelas(*this, empresa, [&] { return *ids; }, [&] {
                auto titulo = fin::renegociar(empresa, *ids, dados);
                return PdvApi::_sucesso({{"titulo", documento_service::obter(empresa, "titulos", titulo->id)}});
            });
        });
    });
}

Json GestaoApi::sugerir_encargos(int64_t parcela_id, const Json& data_pagamento) {
    return _guardado({}, [&](Sessao& empresa, Sessao&) -> Json {
        return com_chave(empresa, [&] {
            auto p = empresa.obter<ParcelaFinanceira>(parcela_id);
            auto t = p ? empresa.obter<TituloFinanceiro>(p->titulo_id) : nullptr;
            if (t) exigir(*this, empresa, chave_do_tipo(t->tipo));
            return PdvApi::_sucesso(fin::sugerir_encargos(empresa, parcela_id, data_pagamento));
        });
    });
}

Json GestaoApi::conciliar_lancamentos(const Json& liquidacao_ids, bool conciliado) {
    const auto ids = ids_da_lista(liquidacao_ids);
    if (!ids) return PdvApi::_falha("A lista de lançamentos deve ter apenas números inteiros.");
    return _guardado(us::chave_da_acao("conciliacao"), [&](Sessao& empresa, Sessao&) -> Json {
        return PdvApi::_sucesso({{"alterados", fin::conciliar(empresa, *ids, conciliado)}});
    });
}

Json GestaoApi::lancamentos_conciliacao(std::optional<int64_t> conta_id, const std::string& inicio,
                                        const std::string& fim, bool somente_pendentes) {
    return _guardado(us::chave_da_acao("conciliacao"), [&](Sessao& empresa, Sessao&) -> Json {
        return PdvApi::_sucesso(fin::lancamentos_conciliacao(empresa, conta_id, inicio, fim, somente_pendentes));
    });
}

Json GestaoApi::saldos_contas() {
    return _guardado(us::chave_da_acao("historico_caixas"), [&](Sessao& empresa, Sessao&) -> Json {
        return PdvApi::_sucesso(fin::saldos_contas(empresa));
    });
}

Json GestaoApi::fluxo_caixa(const std::string& inicio, const std::string& fim) {
    return _guardado(us::chave_da_acao("fluxo_caixa"), [&](Sessao& empresa, Sessao&) -> Json {
        return PdvApi::_sucesso(fin::fluxo_caixa(empresa, inicio, fim));
    });
}

}  // namespace pelmar::pdv
