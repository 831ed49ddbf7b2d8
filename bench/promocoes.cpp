// Pricing and customer search at the counter: promotions applied to a cart of 200 lines against
// 1,000 promotions in force, and the customer search (first 30 of 50,000 persons) by name, by a
// name held by one person only, and by document, each beside its raw floor: the same rows read
// with one prepared SQLite statement on a connection of its own. Also the first search after a
// person changed (the in-memory index built again), beside a raw read of what that rebuild reads.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

#include "pelmar_core/database.h"
#include "pasta_de_bench.h"
#include "pelmar_core/models/pessoa.h"
#include "pelmar_core/services/pessoas/pessoa_service.h"
#include "pelmar_core/services/venda/promocao_service.h"

using namespace pelmar;
using namespace pelmar::core;

namespace {

using bench::Pasta;

// A statement of its own on the company file: the floor no layer of ours can go under.
class Bruto {
public:
    explicit Bruto(const std::string& sql) {
        if (sqlite3_open_v2(database::motor_ativo()->arquivo().c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
            sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &st_, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db_));
    }
    ~Bruto() {
        sqlite3_finalize(st_);
        sqlite3_close(db_);
    }
    sqlite3_stmt* st() { return st_; }

    // Steps every row, reading every column as the data layer would (texts copied out).
    size_t ler_tudo() {
        size_t linhas = 0, bytes = 0;
        sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
        while (sqlite3_step(st_) == SQLITE_ROW) {
            ++linhas;
            for (int c = 0; c < sqlite3_column_count(st_); ++c) {
                if (sqlite3_column_type(st_, c) == SQLITE_TEXT) {
                    std::string t(reinterpret_cast<const char*>(sqlite3_column_text(st_, c)), sqlite3_column_bytes(st_, c));
                    bytes += t.size();
                } else {
                    bytes += size_t(sqlite3_column_int64(st_, c));
                }
            }
        }
        sqlite3_reset(st_);
        sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
        benchmark::DoNotOptimize(bytes);
        return linhas;
    }

private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* st_ = nullptr;
};

// ---- promotions --------------------------------------------------------------------------------

const Instante MOMENTO = instante_utc(2026, 3, 10, 12);
constexpr int LINHAS = 200, PROMOCOES = 1000, PRODUTOS = 2000;

void popular_promocoes() {
    auto s = database::nova_sessao();
    s.iniciar_escrita();
    std::mt19937 aleatorio(42);
    for (int i = 0; i < PROMOCOES; ++i) {
        auto p = std::make_shared<Promocao>();
        p->nome = "Promoção " + std::to_string(i);
        // Per hundred: 45 product discounts, 35 take-X-pay-Y, 19 cross discounts, 1 loyalty.
        int k = i % 100;
        p->tipo = k < 45 ? "DescontoProduto" : k < 80 ? "LevePagueMenos" : k < 99 ? "DescontoCruzado" : "Fidelidade";
        p->inicio_em = instante_utc(2026, 3, 1);
        p->fim_em = instante_utc(2026, 3, 31);
        p->quantidade_leva = 3, p->quantidade_paga = 2;
        p->desconto_percentual = Decimal(int(1 + i % 30));
        p->produto_condicao_id = 1 + int64_t(aleatorio() % PRODUTOS);
        p->produto_beneficio_id = 1 + int64_t(aleatorio() % PRODUTOS);
        p->valor_por_ponto = Decimal(10);
        p->id = i + 1;  // ids given: one flush at the end instead of one per record
        s.adicionar(p);
        for (int k = 0; k < 3; ++k) {
            auto v = std::make_shared<PromocaoProduto>();
            v->promocao_id = p->id;
            v->produto_id = 1 + int64_t(aleatorio() % PRODUTOS);
            s.adicionar(v);
        }
    }
    s.commit();
}

std::vector<promocao_service::ItemCarrinho> carrinho() {
    std::vector<promocao_service::ItemCarrinho> itens;
    for (int i = 0; i < LINHAS; ++i) {
        promocao_service::ItemCarrinho item;
        item.produto_id = 1 + (int64_t(i) * 7) % PRODUTOS;
        item.quantidade = Decimal(1 + i % 7);
        item.preco_unitario = Decimal::de_texto("4.99");
        itens.push_back(item);
    }
    return itens;
}

void popular_pessoas();

// One company file for every benchmark, filled once: the runs only read it.
void preparar() {
    static Pasta pasta;
    static bool pronto = (popular_promocoes(), popular_pessoas(), true);
    benchmark::DoNotOptimize(pronto);
}

void BM_aplicar_200_linhas_1000_promocoes(benchmark::State& st) {
    preparar();
    auto itens = carrinho();
    size_t aplicadas = 0;
    for (auto _ : st) {
        auto s = database::nova_sessao();
        auto r = promocao_service::aplicar(s, itens, 1, MOMENTO);
        aplicadas = r.aplicadas.size();
        benchmark::DoNotOptimize(r);
    }
    st.counters["aplicadas"] = double(aplicadas);
}
BENCHMARK(BM_aplicar_200_linhas_1000_promocoes)->Unit(benchmark::kMillisecond);

// The floors: the same reads on a raw connection. "Todas" reads every column of every promotion
// in force and their links (what pricing that loaded all of them would read); "do carrinho" runs
// the one statement `aplicar` runs: the promotions that can touch the cart, with their links that
// reach it, starting from the cart's products.
void BM_piso_ler_todas_as_promocoes_e_vinculos(benchmark::State& st) {
    preparar();
    const std::string vigor = "WHERE ativo = 1 AND inicio_em <= ?1 AND fim_em >= ?1";
    Bruto promocoes("SELECT * FROM promocoes " + vigor + " ORDER BY id");
    Bruto vinculos("SELECT promocao_id, produto_id FROM promocao_produtos WHERE promocao_id IN (SELECT id FROM promocoes " +
                   vigor + ") ORDER BY promocao_id, id");
    std::string m = texto_armazenado(MOMENTO);
    for (auto* b : {&promocoes, &vinculos}) sqlite3_bind_text(b->st(), 1, m.c_str(), -1, SQLITE_TRANSIENT);
    for (auto _ : st) {
        benchmark::DoNotOptimize(promocoes.ler_tudo());
        benchmark::DoNotOptimize(vinculos.ler_tudo());
    }
}
BENCHMARK(BM_piso_ler_todas_as_promocoes_e_vinculos)->Unit(benchmark::kMillisecond);

std::string lista_json(const std::vector<int64_t>& ids) {
    std::string r = "[";
    for (int64_t id : ids) {
        if (r.size() > 1) r += ',';
        r += std::to_string(id);
    }
    return r + "]";
}

void BM_piso_ler_as_promocoes_do_carrinho(benchmark::State& st) {
    preparar();
    const std::string colunas =
        "p.id, p.nome, p.tipo, p.publico, p.inicio_em, p.fim_em, p.ativo, p.quantidade_leva, p.quantidade_paga, "
        "p.desconto_percentual, p.desconto_valor, p.produto_condicao_id, p.produto_beneficio_id, p.valor_por_ponto, "
        "p.pontos_concedidos";
    const std::string aberta = "p.ativo = 1 AND +p.inicio_em <= ?1 AND +p.fim_em >= ?1 AND (p.publico <> "
                               "'SomenteCadastrados' OR ?2)";
    Bruto b("WITH carrinho(produto_id) AS (SELECT value FROM json_each(?3)) SELECT " + colunas +
            ", v.id, v.produto_id FROM promocao_produtos v JOIN promocoes p ON p.id = v.promocao_id WHERE v.produto_id "
            "IN carrinho AND p.tipo IN ('LevePagueMenos', 'DescontoProduto', 'Fidelidade') AND (p.tipo <> 'Fidelidade' "
            "OR ?2) AND " + aberta + " UNION ALL SELECT " + colunas +
            ", NULL, NULL FROM promocoes p WHERE p.tipo IN ('DescontoCruzado', 'Fidelidade') AND ((p.tipo = 'DescontoCruzado' AND p.produto_condicao_id IN carrinho AND "
            "p.produto_beneficio_id IN carrinho) OR (p.tipo = 'Fidelidade' AND ?2 AND NOT EXISTS (SELECT 1 FROM "
            "promocao_produtos w WHERE w.promocao_id = p.id))) AND " + aberta);
    std::vector<int64_t> produtos;
    for (auto& item : carrinho()) produtos.push_back(item.produto_id);
    std::string m = texto_armazenado(MOMENTO), lista = lista_json(produtos);
    sqlite3_bind_text(b.st(), 1, m.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(b.st(), 2, 1);
    sqlite3_bind_text(b.st(), 3, lista.c_str(), -1, SQLITE_TRANSIENT);
    size_t linhas = 0;
    for (auto _ : st) linhas = b.ler_tudo();
    st.counters["linhas"] = double(linhas);
}
BENCHMARK(BM_piso_ler_as_promocoes_do_carrinho)->Unit(benchmark::kMillisecond);

// ---- customer search -----------------------------------------------------------------------------

constexpr int PESSOAS = 50000;
const char* const NOMES[] = {"João", "Maria", "José", "Ana", "Antônio", "Francisca", "Carlos", "Paulo", "Lúcia",
                             "Pedro", "Luís", "Márcia", "Conceição", "Sebastião", "Raimundo", "Fernanda",
                             "Patrícia", "Ângela", "Débora", "Edson"};
const char* const SOBRENOMES[] = {"Silva", "Santos", "Oliveira", "Souza", "Lima", "Pereira", "Ferreira", "Costa",
                                  "Rodrigues", "Almeida", "Nascimento", "Araújo", "Gonçalves", "Simões", "Melo",
                                  "Barbosa"};

std::string cpf(int i) {
    std::string d = std::to_string(10000000000LL + int64_t(i) * 179);
    return d.substr(d.size() - 11);
}

// 50,000 persons (nine in ten customers), each with a phone and an address; one "Zuleica".
void popular_pessoas() {
    auto s = database::nova_sessao();
    s.iniciar_escrita();
    std::mt19937 aleatorio(7);
    for (int i = 0; i < PESSOAS; ++i) {
        auto p = std::make_shared<Pessoa>();
        p->nome_razao_social = i == PESSOAS / 2 + 1 ? std::string("Zuleica Prado")
                                                : std::string(NOMES[aleatorio() % 20]) + " " + SOBRENOMES[aleatorio() % 16] +
                                                      " " + SOBRENOMES[aleatorio() % 16];
        p->cpf_cnpj = cpf(i);
        p->e_cliente = i % 10 != 0;
        p->id = i + 1;
        s.adicionar(p);
        auto t = std::make_shared<PessoaTelefone>();
        t->pessoa_id = p->id;
        t->numero = "(11) 9" + std::to_string(10000000 + i);
        s.adicionar(t);
        auto e = std::make_shared<PessoaEndereco>();
        e->pessoa_id = p->id;
        e->logradouro = "Rua " + std::to_string(i);
        e->cidade = "São Paulo";
        s.adicionar(e);
    }
    s.commit();
}

void buscar(benchmark::State& st, const char* termo) {
    preparar();
    size_t achados = 0;
    for (auto _ : st) {
        auto s = database::nova_sessao();
        auto r = pessoa_service::listar(s, "cliente", termo, false, 30);
        achados = r.size();
        benchmark::DoNotOptimize(r);
    }
    st.counters["achados"] = double(achados);
}

// The floor of a search: one statement with the same row conditions, LIKE for the name (ASCII
// case only, what SQL alone can do), the first 30 in name order, every column. Dense matches are
// cheapest through the name index; sparse ones through one scan of the table and a sort
// (NOT INDEXED), so each search is set beside the better of the two plans for it.
void piso(benchmark::State& st, const char* termo, bool por_indice) {
    preparar();
    Bruto b(std::string("SELECT * FROM pessoas ") + (por_indice ? "" : "NOT INDEXED ") +
            "WHERE e_cliente = 1 AND ativo = 1 AND (cpf_cnpj = ?1 OR nome_razao_social LIKE ?2 "
            "OR apelido_nome_fantasia LIKE ?2) ORDER BY nome_razao_social, id LIMIT 30");
    std::string digitos, padrao = std::string("%") + termo + "%";
    for (const char* c = termo; *c; ++c)
        if (*c >= '0' && *c <= '9') digitos += *c;
    sqlite3_bind_text(b.st(), 1, digitos.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(b.st(), 2, padrao.c_str(), -1, SQLITE_TRANSIENT);
    size_t achados = 0;
    for (auto _ : st) achados = b.ler_tudo();
    st.counters["achados"] = double(achados);
}

void BM_busca_por_nome(benchmark::State& st) { buscar(st, "silva"); }
void BM_piso_busca_por_nome(benchmark::State& st) { piso(st, "silva", true); }
void BM_busca_por_nome_de_um_so(benchmark::State& st) { buscar(st, "zuleica"); }
void BM_piso_busca_por_nome_de_um_so(benchmark::State& st) { piso(st, "zuleica", false); }
// Person 31337's document, typed with its punctuation.
void BM_busca_por_documento(benchmark::State& st) { buscar(st, "100.056.093-23"); }
void BM_piso_busca_por_documento(benchmark::State& st) { piso(st, "100.056.093-23", false); }
// The first search after a person was renamed by another program: the index is read and built
// again. Beside it, the raw read of what that rebuild reads.
void BM_busca_depois_de_mudanca(benchmark::State& st) {
    preparar();
    sqlite3* db = nullptr;
    if (sqlite3_open(database::motor_ativo()->arquivo().c_str(), &db) != SQLITE_OK) throw std::runtime_error("abrir");
    for (auto _ : st) {
        st.PauseTiming();
        sqlite3_exec(db, "UPDATE pessoas SET nome_razao_social = nome_razao_social || '.' WHERE id = 2", nullptr,
                     nullptr, nullptr);
        st.ResumeTiming();
        auto s = database::nova_sessao();
        benchmark::DoNotOptimize(pessoa_service::listar(s, "cliente", "silva", false, 30).size());
    }
    sqlite3_close(db);
}
void BM_piso_leitura_da_busca(benchmark::State& st) {
    preparar();
    Bruto b("SELECT id, nome_razao_social, apelido_nome_fantasia, cpf_cnpj, (e_cliente IS 1) * 1 + (e_fornecedor IS 1) "
            "* 2 + (e_vendedor IS 1) * 4 + (e_transportadora IS 1) * 8 + (e_operador IS 1) * 16 + (e_funcionario IS 1) "
            "* 32 + (e_tecnico IS 1) * 64 + (e_administrador IS 1) * 128 + (ativo IS 1) * 256 FROM pessoas");
    size_t linhas = 0;
    for (auto _ : st) linhas = b.ler_tudo();
    st.counters["linhas"] = double(linhas);
}
BENCHMARK(BM_busca_por_nome)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_piso_busca_por_nome)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_busca_por_nome_de_um_so)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_piso_busca_por_nome_de_um_so)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_busca_por_documento)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_piso_busca_por_documento)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_busca_depois_de_mudanca)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_piso_leitura_da_busca)->Unit(benchmark::kMillisecond);

}  // namespace
