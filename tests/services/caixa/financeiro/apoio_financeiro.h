// The smallest books a financial test needs: titles with their installments, cash accounts and
// settlements written straight through the data layer (not through the service under test).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apoio/falha_gravacao.h"
#include "apoio/mensagem.h"
#include "pelmar_core/models/financas.h"
#include "pelmar_core/models/financeiro.h"
#include "pelmar_core/services/caixa/financeiro_service.h"
#include "services/venda/loja_de_teste.h"

namespace pelmar::teste {

namespace fin = core::financeiro_service;

class Livros : public LojaDeTeste {
protected:
    static Decimal d(const char* t) { return Decimal::de_texto(t); }

    struct Titulo {
        int64_t id = 0;
        std::vector<int64_t> parcelas;
    };
    // A title of `tipo` with one installment per amount, due on the given days (UTC midnight).
    static Titulo titulo(const std::string& tipo, const std::vector<const char*>& valores,
                         const std::vector<Instante>& vencimentos = {}, const std::string& descricao = "Compra 7",
                         std::optional<int64_t> pessoa = std::nullopt) {
        auto s = sessao();
        auto t = std::make_shared<core::TituloFinanceiro>();
        t->tipo = tipo;
        t->descricao = descricao;
        t->pessoa_id = pessoa;
        for (auto v : valores) t->valor_total += d(v);
        s.adicionar(t);
        s.flush();
        Titulo r{t->id, {}};
        for (size_t k = 0; k < valores.size(); ++k) {
            auto p = std::make_shared<core::ParcelaFinanceira>();
            p->titulo_id = t->id;
            p->numero = int64_t(k + 1);
            p->valor = d(valores[k]);
            p->data_vencimento = k < vencimentos.size() ? vencimentos[k] : instante_utc(2026, 3, 10);
            s.adicionar(p);
            s.flush();
            r.parcelas.push_back(p->id);
        }
        s.commit();
        return r;
    }

    static int64_t conta(const std::string& nome, const char* saldo_inicial = "0", bool ativa = true) {
        auto c = std::make_shared<core::ContaCaixa>();
        c->nome = nome;
        c->saldo_inicial = d(saldo_inicial);
        c->ativo = ativa;
        return gravar(c);
    }

    // Every row of the books (tombstones of deleted settlements included): equal before and
    // after means nothing was written.
    static std::string retrato() {
        auto s = sessao();
        return teste::retrato(s, {"titulos_financeiros", "parcelas_financeiras", "liquidacoes_parcela",
                                  "exclusoes_sincronizacao"});
    }

    static std::string status_parcela(int64_t id) { return reler<core::ParcelaFinanceira>(id)->status; }
    static std::string status_titulo(int64_t id) { return reler<core::TituloFinanceiro>(id)->status; }

    // The id of the last settlement of the installment.
    static int64_t ultima_baixa(int64_t parcela) {
        auto s = sessao();
        return s.primeiro<core::LiquidacaoParcela>("WHERE parcela_id = ? ORDER BY id DESC", {parcela})->id;
    }
};

}  // namespace pelmar::teste
