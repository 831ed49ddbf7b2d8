// Synchronization against the real server (scripts/servico_postgresql.sh; PELMAR_PG_* as ./testar
// sets them): sending 10,000 changed rows of three tables (people, their addresses, products)
// until none is pending, and receiving them into an empty file, each beside its raw floor in the
// same program: reading the rows from SQLite and COPYing them to the server in one transaction,
// and a plain SELECT of the server's rows inserted into SQLite through one prepared statement.
// Also an idle run, and the longest a sale waits for the file's write lock while a run receives.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "pasta_de_bench.h"
#include "pelmar_core/dados/conexao.h"
#include "pelmar_core/database.h"
#include "pelmar_core/models/pessoa.h"
#include "pelmar_core/models/produto.h"
#include "pelmar_core/models/sincronizacao.h"
#include "pelmar_core/models/venda.h"
#include "pelmar_core/services/sincronizacao/servidor.h"
#include "pelmar_core/services/sincronizacao/sync_service.h"

using namespace pelmar;
using namespace pelmar::core;
namespace sinc = pelmar::core::sync_service;

namespace {

// Measures synchronization between SQLite files and a real PostgreSQL server, and the same
// transfers done by hand with libpq and the SQLite API. Benchmarks that send create a server
// database per iteration and drop it afterwards; those that receive share one, which Servido fills
// from an origin file and drops at the end. arquivo prepares a local file with the server's
// settings stored in it, popular adds the rows, and sincronizar_ate_nada runs the service until
// nothing waits to be sent. Setup is kept out of the figures by pausing the timer or by doing it
// before the loop.
constexpr int PESSOAS = 4000, ENDERECOS = 3000, PRODUTOS = 3000;  // 10,000 rows

// An unset variable and an empty one both give an empty string, which is what sem_servidor tests
// for.
std::string var(const char* n) {
    const char* v = std::getenv(n);
    return v ? v : "";
}

std::vector<std::pair<std::string, std::string>> parametros(const std::string& banco) {
    return {{"host", var("PELMAR_PG_HOST")}, {"port", var("PELMAR_PG_PORTA")}, {"dbname", banco},
            {"user", var("PELMAR_PG_USUARIO")}, {"password", var("PELMAR_PG_SENHA")}, {"sslmode", "require"}};
}

// The random part separates runs of the program and the counter separates databases within one, as
// in pelmar_b_0000beef_0. Lower-case letters, digits and underscores need no quoting in the SQL.
// The command goes through the postgres database because the new one does not exist yet.
std::string novo_banco() {
    static int n = 0;
    std::random_device rd;
    std::string nome = fmt::format("pelmar_b_{:08x}_{}", rd(), n++);
    sinc::Servidor::conectar(parametros("postgres"), std::chrono::seconds(10))->comando("CREATE DATABASE " + nome);
    return nome;
}

// An autovacuum worker busy on the database (after 10,000 rows) cannot be ended by this account:
// the drop waits for it.
void apagar_banco(const std::string& nome) {
    // Up to 50 attempts 200 ms apart, about ten seconds of waiting, each on a new connection. If
    // all of them fail, the function returns without an error and the database stays on the
    // server.
    for (int tentativa = 0; tentativa < 50; ++tentativa) {
        try {
            sinc::Servidor::conectar(parametros("postgres"), std::chrono::seconds(10))
                ->comando("DROP DATABASE IF EXISTS " + nome + " WITH (FORCE)");
            return;
        } catch (const sinc::FalhaServidor&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
}

// Makes p the program's active file and returns its engine, so a later call switches the active
// file while engines already returned are still held by their callers. The port must be set and
// numeric, because stoll throws otherwise.
std::shared_ptr<Motor> arquivo(const std::filesystem::path& p, const std::string& banco, const std::string& nome) {
    database::inicializar(p);
    auto m = database::motor_ativo();
    Sessao s(m);
    s.iniciar_escrita();
    // sincronizar is given only a session, so the server to talk to has to be recorded in the file
    // itself.
    auto c = std::make_shared<ConfiguracaoSincronizacao>();
    c->ativo = true;
    c->host = var("PELMAR_PG_HOST");
    c->porta = std::stoll(var("PELMAR_PG_PORTA"));
    c->banco = banco;
    c->usuario = var("PELMAR_PG_USUARIO");
    c->senha = var("PELMAR_PG_SENHA");
    c->dispositivo = nome;
    s.adicionar(c);
    s.commit();
    return m;
}

// Adds the rows in one transaction and leaves them waiting to be sent; callers decide when to
// synchronize.
void popular(const std::shared_ptr<Motor>& m) {
    Sessao s(m);
    s.iniciar_escrita();
    std::vector<std::shared_ptr<Pessoa>> pessoas;
    for (int i = 0; i < PESSOAS; ++i) {
        auto p = std::make_shared<Pessoa>();
        p->nome_razao_social = fmt::format("Cliente número {}", i);
        p->cpf_cnpj = fmt::format("{:011d}", i);
        p->limite_credito = Decimal::de_texto("1500.50");
        p->e_cliente = true;
        s.adicionar(p);
        pessoas.push_back(p);
    }
    // The addresses below need the generated ids of the people.
    s.flush();
    // The first 3,000 of the 4,000 people get one address each. ENDERECOS must not exceed PESSOAS,
    // or the index would run past the vector.
    for (int i = 0; i < ENDERECOS; ++i) {
        auto e = std::make_shared<PessoaEndereco>();
        e->pessoa_id = pessoas[size_t(i)]->id;
        e->logradouro = fmt::format("Rua das Flores, {}", i);
        e->cidade = "São Paulo";
        e->uf = "SP";
        s.adicionar(e);
    }
    for (int i = 0; i < PRODUTOS; ++i) {
        auto p = std::make_shared<Produto>();
        p->codigo_barras = std::to_string(7000000000000LL + i);
        p->descricao = fmt::format("Produto {}", i);
        p->preco = Decimal::de_texto("9.99");
        s.adicionar(p);
    }
    s.commit();
}

// Returns true when the benchmark has been marked as skipped, and the caller must then return
// before touching the server.
bool sem_servidor(benchmark::State& st) {
    if (!var("PELMAR_PG_HOST").empty()) return false;
    st.SkipWithError("sem servidor PostgreSQL (PELMAR_PG_HOST etc., de scripts/servico_postgresql.sh)");
    return true;
}

int64_t pendentes(const std::shared_ptr<Motor>& m) {
    Sessao s(m);
    return sinc::pendentes(s);
}

// The condition looks at rows waiting to be sent, so with none pending no run is made, even if the
// server has rows to give. It stops after 50 runs whatever is left, which is why
// BM_enviar_10000_linhas checks afterwards.
void sincronizar_ate_nada(const std::shared_ptr<Motor>& m) {
    for (int i = 0; i < 50 && pendentes(m) > 0; ++i) {
        Sessao s(m);
        sinc::sincronizar(s);
    }
}

// ---- sending ---------------------------------------------------------------------------------

void BM_enviar_10000_linhas(benchmark::State& st) {
    if (sem_servidor(st)) return;
    bench::Pasta pasta;
    int n = 0;
    for (auto _ : st) {
        st.PauseTiming();
        auto banco = novo_banco();
        auto m = arquivo(pasta.caminho / fmt::format("envio{}.db", n++), banco, "caixa1");
        sincronizar_ate_nada(m);  // the seeded catalogue and the server's schema, outside the figure
        // Added after the first synchronization, so that the timed one has these 10,000 rows to
        // send and no others.
        popular(m);
        st.ResumeTiming();
        sincronizar_ate_nada(m);
        st.PauseTiming();
        // SkipWithError does not leave the loop body, so the database is still dropped below.
        if (pendentes(m) != 0) st.SkipWithError("ficaram linhas pendentes");
        apagar_banco(banco);
        st.ResumeTiming();
    }
    st.SetItemsProcessed(st.iterations() * (PESSOAS + ENDERECOS + PRODUTOS));
}
// Much of the time is spent waiting for the server, which CPU time would not show, hence real
// time. The iteration count is fixed because each one builds and drops a whole database.
BENCHMARK(BM_enviar_10000_linhas)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The floor: the same rows read from the same file by plain SELECTs and written to the same server
// tables by COPY, in one transaction.
std::string copiar(sqlite3* db, const std::string& select) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, select.c_str(), -1, &st, nullptr);
    std::string dados;
    int n = sqlite3_column_count(st);
    while (sqlite3_step(st) == SQLITE_ROW) {
        for (int c = 0; c < n; ++c) {
            if (c) dados += '\t';
            // COPY's text format writes NULL as \N, distinct from an empty string. The test also
            // has to come before the loop below, since sqlite3_column_text returns a null pointer
            // for NULL.
            if (sqlite3_column_type(st, c) == SQLITE_NULL) {
                dados += "\\N";
                continue;
            }
            for (const char* p = reinterpret_cast<const char*>(sqlite3_column_text(st, c)); *p; ++p) {
                // A backslash, tab or newline inside a value gets a backslash in front, so that
                // COPY takes it as data and not as an escape, a column separator or the end of the
                // row: a\b is sent as a\\b.
                if (*p == '\\' || *p == '\t' || *p == '\n') dados += '\\';
                dados += *p;
            }
        }
        dados += '\n';
    }
    sqlite3_finalize(st);
    return dados;
}

// The command puts the connection into copy mode, the data goes as a single buffer, and a null
// message to PQputCopyEnd ends it normally.
void copy_para(PGconn* pg, const std::string& comando, const std::string& dados) {
    PQclear(PQexec(pg, comando.c_str()));
    PQputCopyData(pg, dados.data(), int(dados.size()));
    PQputCopyEnd(pg, nullptr);
    // The outcome of the COPY arrives only now. The results must then be read until null, or the
    // connection would not accept the next command.
    PGresult* r = PQgetResult(pg);
    if (PQresultStatus(r) != PGRES_COMMAND_OK) throw std::runtime_error(PQresultErrorMessage(r));
    PQclear(r);
    while ((r = PQgetResult(pg))) PQclear(r);
}

PGconn* conectar_bruto(const std::string& banco) {
    auto ps = parametros(banco);
    std::vector<const char*> k, v;
    // The arrays hold pointers into the strings of ps, so the pairs are taken by reference and ps
    // must live until the connection call returns. libpq finds the end of both arrays by their
    // null entries.
    for (auto& [a, b] : ps) k.push_back(a.c_str()), v.push_back(b.c_str());
    k.push_back(nullptr), v.push_back(nullptr);
    return PQconnectdbParams(k.data(), v.data(), 0);
}

void BM_piso_enviar_select_e_copy(benchmark::State& st) {
    if (sem_servidor(st)) return;
    bench::Pasta pasta;
    int n = 0;
    for (auto _ : st) {
        st.PauseTiming();
        auto banco = novo_banco();
        auto m = arquivo(pasta.caminho / fmt::format("piso{}.db", n++), banco, "caixa1");
        // Creates the tables on the server and clears the marks of the rows already in the file,
        // so that the SELECTs below, which filter on pendente_sincronizacao = 1, pick up just what
        // popular adds.
        sincronizar_ate_nada(m);
        popular(m);
        PGconn* pg = conectar_bruto(banco);
        // Emptied so the same tables (with their indexes and triggers) take the rows again.
        PQclear(PQexec(pg, "DELETE FROM pessoa_enderecos; DELETE FROM pessoas; DELETE FROM produtos"));
        Conexao c(m->arquivo());
        st.ResumeTiming();
        PQclear(PQexec(pg, "BEGIN"));
        // Columns are matched by position, so the COPY list and the SELECT must keep the same
        // order. Adding +00 makes the server read the stored times as UTC, the pending mark is
        // sent as false, and the 0 or 1 of e_cliente becomes the f or t of a PostgreSQL boolean.
        copy_para(pg, "COPY pessoas (uuid, criado_em, alterado_em, pendente_sincronizacao, row_version, "
                      "nome_razao_social, cpf_cnpj, limite_credito, e_cliente) FROM STDIN",
                  copiar(c.bruto(), "SELECT uuid, criado_em || '+00', alterado_em || '+00', 'f', row_version, "
                                    "nome_razao_social, cpf_cnpj, limite_credito, CASE e_cliente WHEN 1 THEN 't' ELSE 'f' "
                                    "END FROM pessoas WHERE pendente_sincronizacao = 1"));
        copy_para(pg, "COPY pessoa_enderecos (uuid, criado_em, alterado_em, pendente_sincronizacao, row_version, "
                      "pessoa_id, logradouro, cidade, uf) FROM STDIN",
                  copiar(c.bruto(), "SELECT uuid, criado_em || '+00', alterado_em || '+00', 'f', row_version, pessoa_id, "
                                    "logradouro, cidade, uf FROM pessoa_enderecos WHERE pendente_sincronizacao = 1"));
        copy_para(pg, "COPY produtos (uuid, criado_em, alterado_em, pendente_sincronizacao, row_version, codigo_barras, "
                      "descricao, preco) FROM STDIN",
                  copiar(c.bruto(), "SELECT uuid, criado_em || '+00', alterado_em || '+00', 'f', row_version, "
                                    "codigo_barras, descricao, preco FROM produtos WHERE pendente_sincronizacao = 1"));
        PQclear(PQexec(pg, "COMMIT"));
        st.PauseTiming();
        PQfinish(pg);
        apagar_banco(banco);
        st.ResumeTiming();
    }
    st.SetItemsProcessed(st.iterations() * (PESSOAS + ENDERECOS + PRODUTOS));
}
BENCHMARK(BM_piso_enviar_select_e_copy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// ---- receiving -------------------------------------------------------------------------------

struct Servido {
    // The benchmarks declare this after their folder, so it is destroyed first: the database is
    // dropped, then the folder goes. The origin file and the destination files use different
    // device names, caixa1 and caixa2.
    std::string banco;
    Servido(const std::filesystem::path& pasta) : banco(novo_banco()) {
        auto m = arquivo(pasta / "origem.db", banco, "caixa1");
        popular(m);
        sincronizar_ate_nada(m);
    }
    ~Servido() { apagar_banco(banco); }
};

void BM_receber_10000_linhas_num_arquivo_vazio(benchmark::State& st) {
    if (sem_servidor(st)) return;
    bench::Pasta pasta;
    Servido servido(pasta.caminho);
    int n = 0;
    int64_t recebidos = 0;
    for (auto _ : st) {
        st.PauseTiming();
        auto m = arquivo(pasta.caminho / fmt::format("destino{}.db", n++), servido.banco, "caixa2");
        st.ResumeTiming();
        // Opening and closing the session is part of the figure, along with a single run of the
        // service.
        Sessao s(m);
        recebidos = sinc::sincronizar(s)["recebidos"].get<int64_t>();
    }
    // Holds the count from the last iteration, so a reader can see whether one run really brought
    // all the rows.
    st.counters["recebidos"] = double(recebidos);
}
BENCHMARK(BM_receber_10000_linhas_num_arquivo_vazio)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The floor: a plain SELECT of the same rows from the server and one prepared INSERT per table
// into a file of the same schema, in one transaction.
void BM_piso_receber_select_e_insert(benchmark::State& st) {
    if (sem_servidor(st)) return;
    bench::Pasta pasta;
    Servido servido(pasta.caminho);
    int n = 0;
    // Column k of the select is bound to parameter k + 1 of the insert, so the two texts must be
    // changed together.
    struct Tab {
        const char* select;
        const char* insert;
    };
    // The inserts write constants for columns that the select does not fetch, and 0 for the
    // pending mark. In the first, ?2 uses criado_em a second time, for cliente_desde, without
    // needing a ninth value; e_cliente::int yields 1 or 0 where a boolean would come as t or f.
    const Tab tabs[] = {
        {"SELECT uuid, criado_em, alterado_em, row_version, nome_razao_social, cpf_cnpj, limite_credito, "
         "e_cliente::int FROM pessoas",
         "INSERT INTO pessoas (uuid, criado_em, alterado_em, pendente_sincronizacao, row_version, nome_razao_social, "
         "cpf_cnpj, limite_credito, e_cliente, pessoa_fisica, tipo_contribuinte, regime_tributario, e_fornecedor, "
         "e_vendedor, e_transportadora, e_operador, e_funcionario, e_tecnico, e_administrador, cliente_desde, estrangeiro, "
         "pontos, ativo) VALUES (?, ?, ?, 0, ?, ?, ?, ?, ?, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, ?2, 0, 0, 1)"},
        {"SELECT uuid, criado_em, alterado_em, row_version, pessoa_id, logradouro, cidade, uf FROM pessoa_enderecos",
         "INSERT INTO pessoa_enderecos (uuid, criado_em, alterado_em, pendente_sincronizacao, row_version, pessoa_id, "
         "logradouro, cidade, uf, tipo) VALUES (?, ?, ?, 0, ?, ?, ?, ?, ?, 'Padrao')"},
        {"SELECT uuid, criado_em, alterado_em, row_version, codigo_barras, descricao, preco FROM produtos",
         "INSERT INTO produtos (uuid, criado_em, alterado_em, pendente_sincronizacao, row_version, codigo_barras, "
         "descricao, preco, unidade, preco_custo, estoque, estoque_minimo, controla_estoque, fator_conversao_tributavel, "
         "origem, modalidade_bc, modalidade_bc_st, conversao_ativa, conversao_quantidade, conversao_divide, ativo) "
         "VALUES (?, ?, ?, 0, ?, ?, ?, ?, 'UN', 0, 0, 0, 1, 1, 0, 3, 4, 0, 1, 0, 1)"},
    };
    for (auto _ : st) {
        st.PauseTiming();
        auto m = arquivo(pasta.caminho / fmt::format("piso{}.db", n++), servido.banco, "caixa2");
        {
            // Clears the products a new file starts with, so that the server's whole list goes
            // into an empty table.
            Sessao s(m);
            s.executar("DELETE FROM produtos");
            s.commit();
        }
        PGconn* pg = conectar_bruto(servido.banco);
        Conexao c(m->arquivo());
        st.ResumeTiming();
        c.exec("BEGIN IMMEDIATE");
        for (auto& t : tabs) {
            // PQexec returns after the whole result is in memory, so the row loop below no longer
            // waits for the network.
            PGresult* r = PQexec(pg, t.select);
            sqlite3_stmt* ins = nullptr;
            sqlite3_prepare_v2(c.bruto(), t.insert, -1, &ins, nullptr);
            int linhas = PQntuples(r), cols = PQnfields(r);
            for (int i = 0; i < linhas; ++i) {
                // Values are bound as text without copying. They belong to r, which is cleared
                // only after the last insert has run and the statement is finalized.
                for (int k = 0; k < cols; ++k)
                    sqlite3_bind_text(ins, k + 1, PQgetvalue(r, i, k), PQgetlength(r, i, k), SQLITE_STATIC);
                sqlite3_step(ins);
                sqlite3_reset(ins);
            }
            sqlite3_finalize(ins);
            PQclear(r);
        }
        c.exec("COMMIT");
        st.PauseTiming();
        PQfinish(pg);
        st.ResumeTiming();
    }
}
BENCHMARK(BM_piso_receber_select_e_insert)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// ---- an idle run, and a sale during a run ------------------------------------------------------

void BM_corrida_ociosa(benchmark::State& st) {
    if (sem_servidor(st)) return;
    bench::Pasta pasta;
    Servido servido(pasta.caminho);
    auto m = arquivo(pasta.caminho / "ociosa.db", servido.banco, "caixa2");
    sincronizar_ate_nada(m);
    {
        // One more run, because the loop above stops as soon as nothing is left to send and may
        // leave rows still to receive.
        Sessao s(m);
        sinc::sincronizar(s);
    }
    for (auto _ : st) {
        Sessao s(m);
        auto r = sinc::sincronizar(s);
        // A run that moves rows is not idle, so its time must not be reported as such.
        if (r["enviados"] != 0 || r["recebidos"] != 0) st.SkipWithError("a corrida ociosa moveu linhas");
    }
}
BENCHMARK(BM_corrida_ociosa)->Unit(benchmark::kMillisecond)->UseRealTime();

// A sale's write (lock, insert, commit) repeated while a run receives 10,000 rows into the same
// file; the counter is the longest single wait, beside the same sales with no run (the floor).
void vendas_durante(benchmark::State& st, bool com_corrida) {
    if (sem_servidor(st)) return;
    bench::Pasta pasta;
    Servido servido(pasta.caminho);
    int n = 0;
    double pior = 0, vendas = 0;
    for (auto _ : st) {
        auto m = arquivo(pasta.caminho / fmt::format("balcao{}.db", n++), servido.banco, "caixa2");
        // Set by the other thread and read by the sales loop, hence atomic.
        std::atomic<bool> fim{false};
        // The lambda captures local variables by reference, so the thread has to be joined before
        // the iteration ends.
        std::thread corrida([&] {
            if (com_corrida) {
                Sessao s(m);
                sinc::sincronizar(s);
            } else {
                // With no run to wait for, two seconds set how long the sales go on.
                std::this_thread::sleep_for(std::chrono::seconds(2));
            }
            fim = true;
        });
        int64_t numero = 1;
        while (!fim) {
            // The clock covers opening the session, waiting for the write lock, the insert and the
            // commit; the pause of 5 ms afterwards is left out.
            auto t0 = std::chrono::steady_clock::now();
            Sessao s(m);
            s.iniciar_escrita();
            auto v = std::make_shared<Venda>();
            v->numero = numero++;
            v->total = Decimal::de_texto("10.00");
            s.adicionar(v);
            s.commit();
            double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            pior = std::max(pior, ms);
            ++vendas;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        corrida.join();
    }
    // These counters are the result to read: the benchmark's own time is just the length of the
    // run, or the two seconds of sleep.
    st.counters["maior_espera_ms"] = pior;
    st.counters["vendas"] = vendas;
}
void BM_venda_durante_corrida(benchmark::State& st) { vendas_durante(st, true); }
void BM_piso_venda_sem_corrida(benchmark::State& st) { vendas_durante(st, false); }
BENCHMARK(BM_venda_durante_corrida)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_piso_venda_sem_corrida)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
