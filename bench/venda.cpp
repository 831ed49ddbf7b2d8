// The sale on the counter's hot path: pricing a cart of 10 and of 200 lines (the live preview
// runs at every change of the cart), and recording a 10-line cash sale with its commit, beside
// the floor: one raw SQLite transaction on the same disk writing the same rows (the sale, its
// lines, the stock of each product, the stock movements and the cash movement) through prepared
// statements, with only the reads those rows need (the last number and each product's stock).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "pelmar_core/base/uuid.h"
#include "pelmar_core/database.h"
#include "pelmar_core/models/pessoa.h"
#include "pelmar_core/models/produto.h"
#include "pelmar_core/services/caixa_service.h"
#include "pelmar_core/services/venda_service.h"

using namespace pelmar;
using namespace pelmar::core;

namespace {

constexpr int PRODUTOS = 200;
constexpr int64_t OPERADOR = 1;

// A shop of 200 products on a company file of its own, with 20 product discounts over 10
// products each and one loyalty programme in force, and an open cash session.
struct Loja {
    std::filesystem::path pasta;
    std::vector<int64_t> produtos;
    int64_t cliente = 0;

    Loja() {
        std::string modelo = (std::filesystem::current_path() / "pelmar-bench-XXXXXX").string();
        if (!mkdtemp(modelo.data())) throw std::runtime_error("mkdtemp");
        pasta = modelo;
        database::_reiniciar_estado();
        database::inicializar(pasta / "empresa.db");
        auto s = database::nova_sessao();
        s.iniciar_escrita();
        std::vector<std::shared_ptr<Produto>> novos;
        for (int i = 0; i < PRODUTOS; ++i) {
            auto p = std::make_shared<Produto>();
            p->codigo_barras = std::to_string(7891000000000LL + i);
            p->descricao = "Produto de bancada " + std::to_string(i);
            p->preco = Decimal(100 + i) / Decimal(100) + Decimal(3);
            p->estoque = Decimal(100000000);
            s.adicionar(p);
            novos.push_back(p);
        }
        auto c = std::make_shared<Pessoa>();
        c->nome_razao_social = "Cliente de bancada";
        c->e_cliente = true;
        s.adicionar(c);
        s.flush();
        for (auto& p : novos) produtos.push_back(p->id);
        cliente = c->id;
        auto agora = agora_utc();
        for (int k = 0; k < 20; ++k) {
            auto pr = std::make_shared<Promocao>();
            pr->nome = "Desconto " + std::to_string(k);
            pr->tipo = "DescontoProduto";
            pr->desconto_percentual = Decimal(5 + k % 10);
            pr->inicio_em = agora - std::chrono::hours(24);
            pr->fim_em = agora + std::chrono::hours(24);
            s.adicionar(pr);
            s.flush();
            for (int j = 0; j < 10; ++j) {
                auto l = std::make_shared<PromocaoProduto>();
                l->promocao_id = pr->id;
                l->produto_id = produtos[(k * 10 + j) % PRODUTOS];
                s.adicionar(l);
            }
        }
        auto fiel = std::make_shared<Promocao>();
        fiel->nome = "Fidelidade";
        fiel->tipo = "Fidelidade";
        fiel->valor_por_ponto = Decimal(10);
        fiel->inicio_em = agora - std::chrono::hours(24);
        fiel->fim_em = agora + std::chrono::hours(24);
        s.adicionar(fiel);
        s.commit();
        caixa_service::abrir(s, "100", "Operador", std::nullopt, OPERADOR);
    }
    ~Loja() {
        database::_reiniciar_estado();
        std::filesystem::remove_all(pasta);
    }

    Json carrinho(int linhas, int deslocamento = 0) const {
        Json itens = Json::array();
        for (int i = 0; i < linhas; ++i)
            itens.push_back({{"produto_id", produtos[(i * 7 + deslocamento) % PRODUTOS]}, {"quantidade", "1.250"}});
        return itens;
    }
};

void BM_calcular(benchmark::State& st) {
    Loja loja;
    Json itens = loja.carrinho(int(st.range(0)));
    for (auto _ : st) {
        auto s = database::nova_sessao();  // as the bridge: a short session per call
        auto c = venda_service::calcular(s, itens, loja.cliente);
        benchmark::DoNotOptimize(c.total);
    }
    st.counters["linhas"] = double(st.range(0));
}
BENCHMARK(BM_calcular)->Arg(10)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_finalizar_venda_10_linhas_dinheiro(benchmark::State& st) {
    Loja loja;
    int i = 0;
    for (auto _ : st) {
        auto s = database::nova_sessao();
        auto v = venda_service::finalizar_venda(s, {.itens = loja.carrinho(10, i++), .operador_id = OPERADOR});
        benchmark::DoNotOptimize(v->id);
    }
}
BENCHMARK(BM_finalizar_venda_10_linhas_dinheiro)->Unit(benchmark::kMillisecond);

// ---- the raw floor ---------------------------------------------------------------------------

struct Crua {
    sqlite3* db = nullptr;
    std::vector<sqlite3_stmt*> todas;

    explicit Crua(const std::filesystem::path& arquivo) {
        if (sqlite3_open(arquivo.c_str(), &db) != SQLITE_OK) throw std::runtime_error("open");
        exec("PRAGMA journal_mode=WAL");
        sqlite3_busy_timeout(db, 30000);
    }
    ~Crua() {
        for (auto* st : todas) sqlite3_finalize(st);
        sqlite3_close(db);
    }
    void exec(const char* sql) {
        if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
    }
    sqlite3_stmt* preparar(const char* sql) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db));
        todas.push_back(st);
        return st;
    }
    void passo(sqlite3_stmt* st) {
        int rc = sqlite3_step(st);
        if (rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
    }
};

void texto(sqlite3_stmt* st, int i, const std::string& t) { sqlite3_bind_text(st, i, t.data(), int(t.size()), SQLITE_TRANSIENT); }

void BM_transacao_crua_mesmas_linhas(benchmark::State& st) {
    Loja loja;
    Crua c(loja.pasta / "empresa.db");
    int64_t caixa_id = 0;
    {
        auto s = database::nova_sessao();
        caixa_id = caixa_service::sessao_aberta(s, OPERADOR)->id;
    }
    const std::string BASE = "uuid, criado_em, alterado_em, pendente_sincronizacao, row_version, dispositivo_origem";
    auto* maior = c.preparar("SELECT COALESCE(MAX(numero), 0) FROM vendas");
    auto* estoque = c.preparar("SELECT preco, estoque, descricao FROM produtos WHERE id = ?");
    auto* venda = c.preparar(("INSERT INTO vendas (" + BASE +
                              ", numero, data, sub_total, desconto, total, forma_pagamento, status, caixa_sessao_id,"
                              " cliente_id, cpf_cnpj_consumidor, pontos_gerados, nota_saida_id, chave_nfce, tipo,"
                              " venda_origem_id) VALUES (?, ?, ?, 1, 1, NULL, ?, ?, ?, ?, ?, 'Dinheiro', 'Finalizada', ?,"
                              " NULL, NULL, 0, NULL, NULL, 'Venda', NULL)")
                                 .c_str());
    auto* item = c.preparar(("INSERT INTO venda_itens (" + BASE +
                             ", venda_id, produto_id, descricao, quantidade, preco_unitario, desconto, total,"
                             " promocao_id, promocao_descricao) VALUES (?, ?, ?, 1, 1, NULL, ?, ?, ?, ?, ?, ?, ?, NULL, NULL)")
                                .c_str());
    auto* baixa = c.preparar(
        "UPDATE produtos SET estoque = ?, alterado_em = ?, pendente_sincronizacao = 1, row_version = row_version + 1"
        " WHERE id = ?");
    auto* movimento = c.preparar(("INSERT INTO movimentacoes_estoque (" + BASE +
                                  ", produto_id, tipo, quantidade, estoque_apos, motivo, venda_id)"
                                  " VALUES (?, ?, ?, 1, 1, NULL, ?, 'Saida', ?, ?, ?, ?)")
                                     .c_str());
    auto* caixa = c.preparar(("INSERT INTO movimentos_caixa (" + BASE +
                              ", caixa_sessao_id, tipo, forma_pagamento, valor, descricao, venda_id, data_hora, ativo)"
                              " VALUES (?, ?, ?, 1, 1, NULL, ?, 'Venda', 'Dinheiro', ?, ?, ?, ?, 1)")
                                 .c_str());
    const std::string quantidade = "1.250";
    const Decimal q = Decimal::de_texto(quantidade);
    int rodada = 0;
    for (auto _ : st) {
        c.exec("BEGIN IMMEDIATE");
        std::string agora = texto_armazenado(agora_utc());
        c.passo(maior);
        int64_t numero = sqlite3_column_int64(maior, 0) + 1;
        sqlite3_reset(maior);
        struct Linha {
            int64_t id;
            Decimal preco, estoque, total;
            std::string descricao;
        };
        std::vector<Linha> linhas;
        Decimal soma;
        for (int i = 0; i < 10; ++i) {
            int64_t id = loja.produtos[(i * 7 + rodada) % PRODUTOS];
            sqlite3_bind_int64(estoque, 1, id);
            c.passo(estoque);
            Linha l{id, Decimal::de_texto(reinterpret_cast<const char*>(sqlite3_column_text(estoque, 0))),
                    Decimal::de_texto(reinterpret_cast<const char*>(sqlite3_column_text(estoque, 1))), Decimal(),
                    reinterpret_cast<const char*>(sqlite3_column_text(estoque, 2))};
            sqlite3_reset(estoque);
            l.total = (q * l.preco).quantizar(2);
            l.estoque -= q;
            soma += l.total;
            linhas.push_back(std::move(l));
        }
        texto(venda, 1, novo_uuid());
        texto(venda, 2, agora);
        texto(venda, 3, agora);
        sqlite3_bind_int64(venda, 4, numero);
        texto(venda, 5, agora);
        texto(venda, 6, soma.texto());
        texto(venda, 7, "0.00");
        texto(venda, 8, soma.texto());
        sqlite3_bind_int64(venda, 9, caixa_id);
        c.passo(venda);
        sqlite3_reset(venda);
        int64_t venda_id = sqlite3_last_insert_rowid(c.db);
        for (auto& l : linhas) {
            texto(item, 1, novo_uuid());
            texto(item, 2, agora);
            texto(item, 3, agora);
            sqlite3_bind_int64(item, 4, venda_id);
            sqlite3_bind_int64(item, 5, l.id);
            texto(item, 6, l.descricao);
            texto(item, 7, quantidade);
            texto(item, 8, l.preco.texto());
            texto(item, 9, "0.00");
            texto(item, 10, l.total.texto());
            c.passo(item);
            sqlite3_reset(item);
            texto(baixa, 1, l.estoque.texto());
            texto(baixa, 2, agora);
            sqlite3_bind_int64(baixa, 3, l.id);
            c.passo(baixa);
            sqlite3_reset(baixa);
        }
        std::string motivo = "Venda " + std::to_string(numero);
        for (auto& l : linhas) {
            texto(movimento, 1, novo_uuid());
            texto(movimento, 2, agora);
            texto(movimento, 3, agora);
            sqlite3_bind_int64(movimento, 4, l.id);
            texto(movimento, 5, quantidade);
            texto(movimento, 6, l.estoque.texto());
            texto(movimento, 7, motivo);
            sqlite3_bind_int64(movimento, 8, venda_id);
            c.passo(movimento);
            sqlite3_reset(movimento);
        }
        texto(caixa, 1, novo_uuid());
        texto(caixa, 2, agora);
        texto(caixa, 3, agora);
        sqlite3_bind_int64(caixa, 4, caixa_id);
        texto(caixa, 5, soma.texto());
        texto(caixa, 6, motivo);
        sqlite3_bind_int64(caixa, 7, venda_id);
        texto(caixa, 8, agora);
        c.passo(caixa);
        sqlite3_reset(caixa);
        c.exec("COMMIT");
        ++rodada;
    }
}
BENCHMARK(BM_transacao_crua_mesmas_linhas)->Unit(benchmark::kMillisecond);

}  // namespace
