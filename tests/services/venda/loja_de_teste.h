// The smallest shop a counter test needs: a fresh company file per test, and records written
// straight through the data layer (not through the services under test), so a test sets up
// exactly the products, customers, conditions and terminals its rule is about.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apoio/pasta_temporaria.h"
#include "pelmar_core/base/json.h"
#include "pelmar_core/database.h"
#include "pelmar_core/models/administracao.h"
#include "pelmar_core/models/caixa.h"
#include "pelmar_core/models/empresa.h"
#include "pelmar_core/models/financeiro.h"
#include "pelmar_core/models/pessoa.h"
#include "pelmar_core/models/produto.h"
#include "pelmar_core/models/venda.h"

namespace pelmar::teste {

class LojaDeTeste : public ::testing::Test {
protected:
    void SetUp() override {
        core::database::_reiniciar_estado();
        arquivo = dados.base() / "empresa.db";
        core::database::inicializar(arquivo);
    }
    void TearDown() override { core::database::_reiniciar_estado(); }

    static core::Sessao sessao() { return core::database::nova_sessao(); }

    // A cart line as the front end sends it.
    static Json linha(int64_t produto, const Json& quantidade) { return {{"produto_id", produto}, {"quantidade", quantidade}}; }

    template <class T> static std::shared_ptr<T> reler(int64_t id) {
        auto s = sessao();
        return s.obter<T>(id);
    }

    template <class T> static int64_t gravar(std::shared_ptr<T> r) {
        auto s = sessao();
        s.adicionar(r);
        s.commit();
        return r->id;
    }

    static int64_t produto(const std::string& descricao, const char* preco, const char* estoque = "100",
                           bool controla_estoque = true, bool ativo = true) {
        static int sequencia = 0;
        auto p = std::make_shared<core::Produto>();
        p->codigo_barras = "789" + std::to_string(++sequencia) + descricao.substr(0, 3);
        p->descricao = descricao;
        p->preco = Decimal::de_texto(preco);
        p->estoque = Decimal::de_texto(estoque);
        p->controla_estoque = controla_estoque;
        p->ativo = ativo;
        return gravar(p);
    }

    static int64_t cliente(const std::string& nome, const char* limite = "0", int64_t pontos = 0) {
        auto p = std::make_shared<core::Pessoa>();
        p->nome_razao_social = nome;
        p->e_cliente = true;
        p->limite_credito = Decimal::de_texto(limite);
        p->pontos = pontos;
        return gravar(p);
    }

    static int64_t terminal(const std::string& identificador) {
        auto t = std::make_shared<core::Terminal>();
        t->nome = "Caixa " + identificador;
        t->identificador = identificador;
        return gravar(t);
    }

    static int64_t condicao(const std::string& nome, int64_t parcelas, int64_t primeiro_dias = 30,
                            int64_t intervalo = 30, const char* taxa = "0", bool ativo = true) {
        auto c = std::make_shared<core::CondicaoPagamento>();
        c->nome = nome;
        c->numero_parcelas = parcelas;
        c->primeiro_vencimento_dias = primeiro_dias;
        c->intervalo_dias = intervalo;
        c->taxa_juros_mensal = Decimal::de_texto(taxa);
        c->ativo = ativo;
        return gravar(c);
    }

    // A promotion in force from yesterday to tomorrow, linked to `produtos`.
    static int64_t promocao(std::shared_ptr<core::Promocao> p, const std::vector<int64_t>& produtos = {}) {
        auto agora = agora_utc();
        p->inicio_em = agora - std::chrono::hours(24);
        p->fim_em = agora + std::chrono::hours(24);
        if (p->nome.empty()) p->nome = "Promoção " + p->tipo;
        int64_t id = gravar(p);
        for (int64_t produto : produtos) {
            auto l = std::make_shared<core::PromocaoProduto>();
            l->promocao_id = id;
            l->produto_id = produto;
            gravar(l);
        }
        return id;
    }

    static int64_t desconto_em_reais(const char* valor, const std::vector<int64_t>& produtos) {
        auto p = std::make_shared<core::Promocao>();
        p->tipo = "DescontoProduto";
        p->desconto_valor = Decimal::de_texto(valor);
        return promocao(p, produtos);
    }

    // Loyalty over every product: one point per `por_ponto` spent, `resgate` R$ per point redeemed.
    static int64_t fidelidade(std::optional<const char*> por_ponto, std::optional<const char*> resgate) {
        auto p = std::make_shared<core::Promocao>();
        p->tipo = "Fidelidade";
        if (por_ponto) p->valor_por_ponto = Decimal::de_texto(*por_ponto);
        if (resgate) p->valor_resgate_ponto = Decimal::de_texto(*resgate);
        return promocao(p);
    }

    // Every row, every column (row_version and the sync flag included) of the tables a sale,
    // a cash operation or a credit sale can touch, as text: equal pictures mean nothing moved.
    static std::map<std::string, std::vector<std::string>> retrato() {
        static const char* const TABELAS[] = {
            "vendas", "venda_itens", "venda_pagamentos", "produtos", "movimentacoes_estoque", "pessoas", "caixa_sessoes",
            "movimentos_caixa", "titulos_financeiros", "parcelas_financeiras", "registros_auditoria",
        };
        auto s = sessao();
        std::map<std::string, std::vector<std::string>> r;
        for (const char* t : TABELAS) {
            auto& linhas = r[t];
            for (auto& l : s.linhas(std::string("SELECT * FROM \"") + t + "\" ORDER BY id")) {
                std::string texto;
                for (auto& v : l) {
                    if (auto* i = std::get_if<int64_t>(&v)) texto += std::to_string(*i);
                    else if (auto* x = std::get_if<std::string>(&v)) texto += *x;
                    else texto += "NULL";
                    texto += '|';
                }
                linhas.push_back(std::move(texto));
            }
        }
        return r;
    }

    DadosTemporarios dados;
    std::filesystem::path arquivo;
};

}  // namespace pelmar::teste
