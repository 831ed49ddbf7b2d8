// Sales to undo: the shop of the counter tests plus sales recorded either by the sale service
// (what the counter really leaves: movements, points, credit titles) or written straight as rows
// when a test needs lines the counter would not price that way (one product on two lines, a
// total of 9.98 for three units, a number repeated by another terminal).
#pragma once

#include <string>
#include <vector>

#include "pelmar_core/services/caixa/caixa_service.h"
#include "pelmar_core/services/venda/venda_service.h"
#include "services/venda/loja_de_teste.h"

namespace pelmar::teste {

class VendasDeTeste : public LojaDeTeste {
protected:
    struct Linha {
        int64_t produto_id;
        const char* quantidade;
        const char* total;
    };

    static Decimal d(const char* t) { return Decimal::de_texto(t); }

    // A sale row with its lines as the counter leaves them (stock already lowered by the sale is
    // the caller's business: products are created with the stock the test wants to see).
    static std::shared_ptr<core::Venda> venda_gravada(int64_t numero, const std::vector<Linha>& linhas,
                                                      const char* forma = "Dinheiro",
                                                      std::optional<int64_t> caixa_id = std::nullopt,
                                                      std::optional<int64_t> cliente_id = std::nullopt,
                                                      int64_t pontos = 0, const char* status = "Finalizada") {
        auto s = sessao();
        auto v = std::make_shared<core::Venda>();
        v->numero = numero;
        v->forma_pagamento = forma;
        v->caixa_sessao_id = caixa_id;
        v->cliente_id = cliente_id;
        v->pontos_gerados = pontos;
        v->status = status;
        for (auto& l : linhas) v->total += d(l.total);
        v->sub_total = v->total;
        s.adicionar(v);
        s.flush();
        for (auto& l : linhas) {
            auto p = s.obter<core::Produto>(l.produto_id);
            auto i = std::make_shared<core::VendaItem>();
            i->venda_id = v->id;
            i->produto_id = l.produto_id;
            i->descricao = p ? p->descricao : "Produto";
            i->quantidade = d(l.quantidade);
            i->total = d(l.total);
            i->preco_unitario = (i->total / i->quantidade).quantizar(2);
            s.adicionar(i);
        }
        s.commit();
        return v;
    }

    // A sale through the sale service, cash unless told otherwise.
    static std::shared_ptr<core::Venda> vender(const std::vector<std::pair<int64_t, const char*>>& linhas,
                                               const char* forma = "Dinheiro",
                                               std::optional<int64_t> operador_id = std::nullopt,
                                               std::optional<int64_t> cliente_id = std::nullopt,
                                               std::optional<int64_t> condicao_id = std::nullopt) {
        core::venda_service::DadosVenda dados;
        dados.itens = Json::array();
        for (auto& [p, q] : linhas) dados.itens.push_back({{"produto_id", p}, {"quantidade", q}});
        dados.forma_pagamento = forma;
        dados.operador_id = operador_id;
        dados.cliente_id = cliente_id;
        dados.condicao_pagamento_id = condicao_id;
        auto s = sessao();
        return core::venda_service::finalizar_venda(s, dados);
    }

    static std::shared_ptr<core::CaixaSessao> abrir_caixa(int64_t operador_id, const char* fundo = "100",
                                                         std::optional<int64_t> terminal_id = std::nullopt) {
        auto s = sessao();
        return core::caixa_service::abrir(s, fundo, "Operador", terminal_id, operador_id);
    }

    static Decimal saldo(int64_t caixa_id) {
        auto s = sessao();
        return core::caixa_service::saldo_dinheiro(s, *s.obter<core::CaixaSessao>(caixa_id));
    }

    static int64_t contar(const std::string& tabela, const std::string& onde = "1 = 1",
                          std::vector<core::Parametro> params = {}) {
        auto s = sessao();
        return core::detalhe::inteiro_de(
            *s.escalar("SELECT COUNT(*) FROM \"" + tabela + "\" WHERE " + onde, std::move(params)));
    }
};

}  // namespace pelmar::teste
