// The back office's product listing as its page calls it: the real program in browser mode on a
// catalogue of 100,000 products, signed in at /gestao/api/, each call a POST on one kept-alive
// loopback connection: the first page, a far page (page 1,000 of 50) and a search by part of the
// description. Beside them, the floors in the same program, on the same file through one
// connection of the data layer (which knows the folding function): the count and the ORDER BY
// page SQL run alone, and, for the pages without a filter (cut from the in-memory description
// index, not sorted in SQL), the count and the reading of that page's 50 rows by id alone; for
// the search, also the one statement that counts and cuts in one pass, as the listing runs it.
// The program is the pelmar_pdv beside this benchmark, or PELMAR_PROGRAMA.
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "balcao_navegador.h"
#include "pelmar_core/base/texto.h"
#include "pelmar_core/dados/sessao.h"

using namespace pelmar;
using namespace pelmar::core;

namespace {

constexpr int PRODUTOS = 100000;

struct Retaguarda {
    bench::BalcaoNavegador balcao{[](Sessao& s) {
        for (int i = 0; i < PRODUTOS; ++i) {
            auto p = std::make_shared<Produto>();
            p->codigo_barras = std::to_string(7893000000000LL + i);
            p->descricao = "Mercadoria " + std::to_string(i * 7919 % PRODUTOS) + (i % 10 == 0 ? " Limão" : " comum");
            p->preco = Decimal(5 + i % 90);
            s.adicionar(p);
        }
    }};
    Retaguarda() {
        auto& pdv = *balcao.pdv;
        exigir(pdv.post("entrar", R"(["admin", "admin"])", "/gestao/api/"));
        exigir(pdv.post("trocar_senha", R"(["admin", "bancada-1234"])", "/gestao/api/"));
    }
    static void exigir(const teste::ProgramaNavegador::Resposta& r) {
        if (r.corpo.find("\"ok\":true") == std::string::npos) throw std::runtime_error("recusado: " + r.corpo);
    }
};

Retaguarda& retaguarda() {
    static Retaguarda r;
    return r;
}

void listar(benchmark::State& st, const std::string& argumentos) {
    auto& r = retaguarda();
    Retaguarda::exigir(r.balcao.pdv->post("listar_cadastro", argumentos, "/gestao/api/"));
    for (auto _ : st) benchmark::DoNotOptimize(r.balcao.pdv->post("listar_cadastro", argumentos, "/gestao/api/"));
}

void BM_primeira_pagina_pelo_navegador(benchmark::State& st) { listar(st, R"(["produtos"])"); }
void BM_pagina_1000_pelo_navegador(benchmark::State& st) { listar(st, R"(["produtos", "", 1000])"); }
void BM_busca_limao_pelo_navegador(benchmark::State& st) { listar(st, R"(["produtos", "limao"])"); }
BENCHMARK(BM_primeira_pagina_pelo_navegador)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pagina_1000_pelo_navegador)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_busca_limao_pelo_navegador)->Unit(benchmark::kMillisecond);

// The floor: the listing's two statements alone on the program's file.
void piso(benchmark::State& st, const std::string& filtro, int64_t pagina) {
    auto& r = retaguarda();
    auto motor = Motor::abrir(r.balcao.banco());
    std::string onde;
    std::vector<Parametro> params;
    if (!filtro.empty()) {
        onde = "WHERE (instr(dobrar(descricao), ?) > 0 OR instr(dobrar(referencia), ?) > 0 OR "
               "instr(dobrar(marca), ?) > 0 OR instr(codigo_barras, ?) > 0)";
        params = {filtro, filtro, filtro, filtro};
    }
    for (auto _ : st) {
        Sessao s(motor);
        benchmark::DoNotOptimize(s.escalar("SELECT count(*) FROM produtos " + onde, params));
        auto p = params;
        p.emplace_back(int64_t(50));
        p.emplace_back((pagina - 1) * 50);
        for (auto& linha : s.linhas("SELECT id FROM produtos " + onde +
                                        " ORDER BY dobrar(descricao), descricao, id LIMIT ? OFFSET ?", p))
            benchmark::DoNotOptimize(s.linhas("SELECT * FROM produtos WHERE id = ?", {linha[0]}));
    }
}
// The floor of a page cut from the index: the count and the page's rows read by id, the ids
// found once beforehand.
void piso_por_ids(benchmark::State& st, int64_t pagina) {
    auto& r = retaguarda();
    auto motor = Motor::abrir(r.balcao.banco());
    std::vector<Valor> ids;
    {
        Sessao s(motor);
        for (auto& linha : s.linhas("SELECT id FROM produtos ORDER BY dobrar(descricao), descricao, id "
                                    "LIMIT 50 OFFSET ?",
                                    {(pagina - 1) * 50}))
            ids.push_back(linha[0]);
    }
    for (auto _ : st) {
        Sessao s(motor);
        benchmark::DoNotOptimize(s.escalar("SELECT count(*) FROM produtos"));
        for (auto& id : ids) benchmark::DoNotOptimize(s.linhas("SELECT * FROM produtos WHERE id = ?", {id}));
    }
}
void BM_piso_primeira_pagina_por_ids(benchmark::State& st) { piso_por_ids(st, 1); }
void BM_piso_pagina_1000_por_ids(benchmark::State& st) { piso_por_ids(st, 1000); }
BENCHMARK(BM_piso_primeira_pagina_por_ids)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_piso_pagina_1000_por_ids)->Unit(benchmark::kMillisecond);

// The floor of a search as the listing runs it: one statement that counts and cuts in one pass.
void BM_piso_busca_limao_uma_passada_sql(benchmark::State& st) {
    auto& r = retaguarda();
    auto motor = Motor::abrir(r.balcao.banco());
    const std::string f = "limao";
    for (auto _ : st) {
        Sessao s(motor);
        for (auto& linha : s.linhas("SELECT id, count(*) OVER () FROM produtos WHERE (instr(dobrar(descricao), ?) > 0 "
                                    "OR instr(dobrar(referencia), ?) > 0 OR instr(dobrar(marca), ?) > 0 OR "
                                    "instr(codigo_barras, ?) > 0) ORDER BY dobrar(descricao), descricao, id "
                                    "LIMIT 50 OFFSET 0",
                                    {f, f, f, f}))
            benchmark::DoNotOptimize(s.linhas("SELECT * FROM produtos WHERE id = ?", {linha[0]}));
    }
}
BENCHMARK(BM_piso_busca_limao_uma_passada_sql)->Unit(benchmark::kMillisecond);

void BM_piso_primeira_pagina_sql(benchmark::State& st) { piso(st, "", 1); }
void BM_piso_pagina_1000_sql(benchmark::State& st) { piso(st, "", 1000); }
void BM_piso_busca_limao_sql(benchmark::State& st) { piso(st, "limao", 1); }
BENCHMARK(BM_piso_primeira_pagina_sql)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_piso_pagina_1000_sql)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_piso_busca_limao_sql)->Unit(benchmark::kMillisecond);

}  // namespace
