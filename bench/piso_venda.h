// The raw floor of the sale benchmarks: plain SQLite on the same company file, through prepared
// statements, doing only what the rows of a sale need. `ler_produtos` is one prepared statement
// reading the products a pricing reads; `vender` is one raw transaction writing the rows a
// finalized sale writes (the sale, its lines, the stock of each product, the stock movements,
// and per payment part its payment row and its cash movement), with only the reads those rows need (the last number and
// each product's price and stock). At a registered station it also writes the station's snapshot
// (contact, balance, the day's count and total) in the same transaction, from running figures it
// keeps itself. No rule of the system is applied: this is the floor.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "pelmar_core/base/decimal.h"
#include "pelmar_core/base/tempo.h"
#include "pelmar_core/base/uuid.h"

namespace pelmar::bench {

class PisoVenda {
public:
    explicit PisoVenda(const std::filesystem::path& arquivo) {
        if (sqlite3_open(arquivo.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("open");
        exec("PRAGMA journal_mode=WAL");
        sqlite3_busy_timeout(db_, 30000);
        const std::string BASE = "uuid, criado_em, alterado_em, pendente_sincronizacao, row_version, dispositivo_origem";
        maior_ = preparar("SELECT COALESCE(MAX(numero), 0) FROM vendas");
        produto_ = preparar("SELECT preco, estoque, descricao FROM produtos WHERE id = ?");
        venda_ = preparar(("INSERT INTO vendas (" + BASE +
                           ", numero, data, sub_total, desconto, total, forma_pagamento, status, caixa_sessao_id,"
                           " cliente_id, cpf_cnpj_consumidor, pontos_gerados, nota_saida_id, chave_nfce, tipo,"
                           " venda_origem_id) VALUES (?, ?, ?, 1, 1, NULL, ?, ?, ?, ?, ?, 'Dinheiro', 'Finalizada', ?,"
                           " NULL, NULL, 0, NULL, NULL, 'Venda', NULL)")
                              .c_str());
        item_ = preparar(("INSERT INTO venda_itens (" + BASE +
                          ", venda_id, produto_id, descricao, quantidade, preco_unitario, desconto, total,"
                          " promocao_id, promocao_descricao) VALUES (?, ?, ?, 1, 1, NULL, ?, ?, ?, ?, ?, ?, ?, NULL, NULL)")
                             .c_str());
        baixa_ = preparar(
            "UPDATE produtos SET estoque = ?, alterado_em = ?, pendente_sincronizacao = 1, row_version = row_version + 1"
            " WHERE id = ?");
        movimento_ = preparar(("INSERT INTO movimentacoes_estoque (" + BASE +
                               ", produto_id, tipo, quantidade, estoque_apos, motivo, venda_id)"
                               " VALUES (?, ?, ?, 1, 1, NULL, ?, 'Saida', ?, ?, ?, ?)")
                                  .c_str());
        caixa_ = preparar(("INSERT INTO movimentos_caixa (" + BASE +
                           ", caixa_sessao_id, tipo, forma_pagamento, valor, descricao, venda_id, data_hora, ativo)"
                           " VALUES (?, ?, ?, 1, 1, NULL, ?, 'Venda', 'Dinheiro', ?, ?, ?, ?, 1)")
                              .c_str());
        retrato_ = preparar(
            "UPDATE terminais SET ultimo_contato = ?, caixa_aberto = 1, caixa_saldo = ?, vendas_dia_qtd = ?, "
            "vendas_dia_total = ?, alterado_em = ?, pendente_sincronizacao = 1, row_version = row_version + 1 WHERE id = ?");
        parte_ = preparar(("INSERT INTO venda_pagamentos (" + BASE +
                           ", venda_id, sequencia, forma, tipo, valor, troco, bandeira, codigo_autorizacao,"
                           " cnpj_credenciadora) VALUES (?, ?, ?, 1, 1, NULL, ?, ?, ?, ?, ?, '0.00', NULL, NULL, NULL)")
                              .c_str());
    }
    ~PisoVenda() {
        for (auto* st : todas_) sqlite3_finalize(st);
        sqlite3_close(db_);
    }
    PisoVenda(const PisoVenda&) = delete;
    PisoVenda& operator=(const PisoVenda&) = delete;

    // Price and stock of each product, as the pricing needs them; answers the sum of the prices
    // so that nothing read can be optimized away.
    double ler_produtos(const std::vector<int64_t>& ids) {
        double soma = 0;
        for (int64_t id : ids) {
            sqlite3_bind_int64(produto_, 1, id);
            passo(produto_);
            soma += sqlite3_column_double(produto_, 0);
            sqlite3_reset(produto_);
        }
        return soma;
    }

    // The benches' 10-line cart of round `rodada`: a different mix of the shop's products each time.
    static std::vector<int64_t> carrinho(const std::vector<int64_t>& produtos, int rodada) {
        std::vector<int64_t> ids;
        for (int i = 0; i < 10; ++i) ids.push_back(produtos[size_t(i * 7 + rodada) % produtos.size()]);
        return ids;
    }

    // Sales from here on also write the snapshot of station `terminal_id`, starting from these figures.
    void registrar_estacao(int64_t terminal_id, const Decimal& saldo, int64_t vendas = 0, const Decimal& total = Decimal(0)) {
        terminal_id_ = terminal_id;
        saldo_ = saldo;
        vendas_ = vendas;
        total_ = total;
    }

    // One sale of `quantidade` of each product in the cash session, in one transaction, paid in
    // `partes` parts (the first takes what the others leave).
    struct Linha {
        int64_t id;
        Decimal preco, estoque, total;
        std::string descricao;
    };
    // `no_mesmo_commit` (may be empty) writes more rows in the same transaction, given the sale's
    // id, number, total and lines.
    void vender(const std::vector<int64_t>& ids, const std::string& quantidade, int64_t caixa_id, int partes = 1,
                const std::function<void(int64_t, int64_t, const Decimal&, const std::vector<Linha>&)>& no_mesmo_commit = {}) {
        const Decimal q = Decimal::de_texto(quantidade);
        exec("BEGIN IMMEDIATE");
        const std::string agora = texto_armazenado(agora_utc());
        passo(maior_);
        const int64_t numero = sqlite3_column_int64(maior_, 0) + 1;
        sqlite3_reset(maior_);
        std::vector<Linha> linhas;
        Decimal soma;
        for (int64_t id : ids) {
            sqlite3_bind_int64(produto_, 1, id);
            passo(produto_);
            Linha l{id, Decimal::de_texto(coluna(produto_, 0)), Decimal::de_texto(coluna(produto_, 1)), Decimal(),
                    coluna(produto_, 2)};
            sqlite3_reset(produto_);
            l.total = (q * l.preco).quantizar(2);
            l.estoque -= q;
            soma += l.total;
            linhas.push_back(std::move(l));
        }
        ligar(venda_, {novo_uuid(), agora, agora}, 1);
        sqlite3_bind_int64(venda_, 4, numero);
        ligar(venda_, {agora, soma.texto(), "0.00", soma.texto()}, 5);
        sqlite3_bind_int64(venda_, 9, caixa_id);
        executar(venda_);
        const int64_t venda_id = sqlite3_last_insert_rowid(db_);
        for (auto& l : linhas) {
            ligar(item_, {novo_uuid(), agora, agora}, 1);
            sqlite3_bind_int64(item_, 4, venda_id);
            sqlite3_bind_int64(item_, 5, l.id);
            ligar(item_, {l.descricao, quantidade, l.preco.texto(), "0.00", l.total.texto()}, 6);
            executar(item_);
            ligar(baixa_, {l.estoque.texto(), agora}, 1);
            sqlite3_bind_int64(baixa_, 3, l.id);
            executar(baixa_);
        }
        const std::string motivo = "Venda " + std::to_string(numero);
        for (auto& l : linhas) {
            ligar(movimento_, {novo_uuid(), agora, agora}, 1);
            sqlite3_bind_int64(movimento_, 4, l.id);
            ligar(movimento_, {quantidade, l.estoque.texto(), motivo}, 5);
            sqlite3_bind_int64(movimento_, 8, venda_id);
            executar(movimento_);
        }
        for (int k = 0; k < partes; ++k) {
            const std::string valor = k == 0 ? (soma - Decimal(partes - 1)).texto() : "1.00";
            ligar(parte_, {novo_uuid(), agora, agora}, 1);
            sqlite3_bind_int64(parte_, 4, venda_id);
            sqlite3_bind_int64(parte_, 5, k + 1);
            ligar(parte_, {"Dinheiro", "Dinheiro", valor}, 6);
            executar(parte_);
            ligar(caixa_, {novo_uuid(), agora, agora}, 1);
            sqlite3_bind_int64(caixa_, 4, caixa_id);
            ligar(caixa_, {valor, motivo}, 5);
            sqlite3_bind_int64(caixa_, 7, venda_id);
            ligar(caixa_, {agora}, 8);
            executar(caixa_);
        }
        if (terminal_id_) {
            saldo_ += soma;
            total_ += soma;
            ++vendas_;
            ligar(retrato_, {agora, saldo_.texto()}, 1);
            sqlite3_bind_int64(retrato_, 3, vendas_);
            ligar(retrato_, {total_.texto(), agora}, 4);
            sqlite3_bind_int64(retrato_, 6, terminal_id_);
            executar(retrato_);
        }
        if (no_mesmo_commit) no_mesmo_commit(venda_id, numero, soma, linhas);
        exec("COMMIT");
    }

    // The connection, for a bench's own statements on the same file.
    sqlite3* db() const { return db_; }

protected:
    void exec(const char* sql) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db_));
    }
    sqlite3_stmt* preparar(const char* sql) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db_));
        todas_.push_back(st);
        return st;
    }
    void passo(sqlite3_stmt* st) {
        const int rc = sqlite3_step(st);
        if (rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db_));
    }
    void executar(sqlite3_stmt* st) {
        passo(st);
        sqlite3_reset(st);
    }
    // Texts bound from parameter `primeiro` on, in order.
    static void ligar(sqlite3_stmt* st, const std::vector<std::string>& textos, int primeiro) {
        for (const auto& t : textos) sqlite3_bind_text(st, primeiro++, t.data(), int(t.size()), SQLITE_TRANSIENT);
    }
    static std::string coluna(sqlite3_stmt* st, int i) { return reinterpret_cast<const char*>(sqlite3_column_text(st, i)); }

    sqlite3* db_ = nullptr;
    std::vector<sqlite3_stmt*> todas_;
    sqlite3_stmt *maior_, *produto_, *venda_, *item_, *baixa_, *movimento_, *caixa_, *parte_, *retrato_;
    int64_t terminal_id_ = 0, vendas_ = 0;
    Decimal saldo_, total_;
};

}  // namespace pelmar::bench
