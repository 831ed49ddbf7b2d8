// A long shift at a registered station, through the bridge as the page calls it (in process, no
// HTTP in between): the same 10-line cash sale timed as sales 1-100 and as sales 901-1,000 of one
// cash session, and the status call the page makes after each sale, at the same two points. Beside
// them the raw floor at the same points of its own shift: one raw SQLite transaction writing the
// sale's rows and the station's snapshot. The sales before a timed hundred are made untimed.
// For the figures: --benchmark_enable_random_interleaving=true (five rounds each, medians).
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "pasta_de_bench.h"
#include "piso_venda.h"
#include "vezes.h"
#include "pelmar_core/database.h"
#include "pelmar_core/models/empresa.h"
#include "pelmar_core/models/produto.h"
#include "pelmar_pdv/api.h"

using namespace pelmar;
using namespace pelmar::core;

namespace {

constexpr int PRODUTOS = 60;
constexpr int VENDAS_MEDIDAS = 100;

// A fresh data folder, 60 products, one registered station, the administrator signed in at it
// with a cash session open.
struct Turno {
    bench::Pasta pasta;
    std::vector<int64_t> produtos;
    int64_t terminal_id = 0;
    int64_t caixa_id = 0;
    pdv::PdvApi api;

    Turno() {
        auto s = database::nova_sessao();
        s.iniciar_escrita();
        std::vector<std::shared_ptr<Produto>> novos;
        for (int i = 0; i < PRODUTOS; ++i) {
            auto p = std::make_shared<Produto>();
            p->codigo_barras = std::to_string(7893000000000LL + i);
            p->descricao = "Produto de bancada " + std::to_string(i);
            p->preco = Decimal(100 + i) / Decimal(100) + Decimal(3);
            p->estoque = Decimal(100000000);
            s.adicionar(p);
            novos.push_back(p);
        }
        auto t = std::make_shared<Terminal>();
        t->nome = "Caixa 1";
        t->identificador = "PDV-01";
        t->modo_estoque = "Ignorar";
        s.adicionar(t);
        s.commit();
        for (auto& p : novos) produtos.push_back(p->id);
        terminal_id = t->id;
        exigir(api.entrar("admin", "admin", std::nullopt));
        caixa_id = exigir(api.abrir_caixa("100"))["id"].get<int64_t>();
    }

    static Json exigir(Json r) {
        if (!r.is_object() || r.value("ok", false) != true) throw std::runtime_error("a ponte recusou: " + r.dump());
        return r;
    }

    void vender(int deslocamento) {
        Json itens = Json::array();
        for (int64_t id : bench::PisoVenda::carrinho(produtos, deslocamento)) itens.push_back({{"produto_id", id}, {"quantidade", "1.250"}});
        exigir(api.finalizar_venda(itens, "Dinheiro", std::nullopt, "", "0", 0, std::nullopt, std::nullopt,
                                   std::nullopt, nullptr));
    }
};

// `vender(i)` makes sale i of the shift: sales 0 to range(0)-1 untimed, then one per iteration.
template <class F> void no_turno(benchmark::State& st, F&& vender) {
    const int antes = int(st.range(0));
    for (int i = 0; i < antes; ++i) vender(i, false);
    int i = antes;
    for (auto _ : st) vender(i++, true);
    st.counters["primeira_venda"] = antes + 1;
}

void em_dois_pontos_do_turno(benchmark::internal::Benchmark* b) {
    b->Arg(0)->Arg(900)->Iterations(VENDAS_MEDIDAS)->Repetitions(5)->Unit(benchmark::kMillisecond);
    bench::vezes_do_ambiente(b);
}

void BM_venda_no_turno(benchmark::State& st) {
    Turno t;
    no_turno(st, [&](int i, bool) { t.vender(i); });
}
BENCHMARK(BM_venda_no_turno)->Apply(em_dois_pontos_do_turno);

// The status bar's call after each sale: its heartbeat finds nothing new to write.
void BM_status_depois_de_cada_venda_no_turno(benchmark::State& st) {
    Turno t;
    no_turno(st, [&](int i, bool medida) {
        if (medida) st.PauseTiming();
        t.vender(i);
        if (!medida) return;
        st.ResumeTiming();
        Turno::exigir(t.api.status());
    });
}
BENCHMARK(BM_status_depois_de_cada_venda_no_turno)->Apply(em_dois_pontos_do_turno);

// ---- the raw floor ---------------------------------------------------------------------------

void BM_piso_transacao_crua_no_turno(benchmark::State& st) {
    Turno t;
    bench::PisoVenda piso(database::motor_ativo()->arquivo());
    piso.registrar_estacao(t.terminal_id, Decimal(100));
    no_turno(st, [&](int i, bool) { piso.vender(bench::PisoVenda::carrinho(t.produtos, i), "1.250", t.caixa_id); });
}
BENCHMARK(BM_piso_transacao_crua_no_turno)->Apply(em_dois_pontos_do_turno);

}  // namespace
