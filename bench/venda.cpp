// The sale on the counter's hot path: pricing a cart of 10 and of 200 lines (the live preview
// runs at every change of the cart), and recording a 10-line sale paid in one part or in three
// (debit, Pix, cash with change) with its commit, and at a registered station with its heartbeat,
// beside the floor: one raw SQLite transaction on the same disk writing the same rows (the sale,
// its lines, the stock of each product, the stock movements, a payment row and a cash movement
// per part, and at a station its snapshot) through prepared statements, with only the reads those
// rows need (the last number and each product's stock).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "piso_venda.h"
#include "vezes.h"
#include "pelmar_core/base/uuid.h"
#include "pelmar_core/database.h"
#include "pelmar_core/models/empresa.h"
#include "pelmar_core/models/pessoa.h"
#include "pelmar_core/models/produto.h"
#include "pelmar_core/models/venda.h"
#include "pelmar_core/services/caixa/caixa_service.h"
#include "pelmar_core/services/sistema/sistema_service.h"
#include "pelmar_core/services/venda/venda_service.h"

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

    // A station, with the open cash session moved to it (as if opened there).
    int64_t registrar_terminal() {
        auto s = database::nova_sessao();
        s.iniciar_escrita();
        auto t = std::make_shared<Terminal>();
        t->nome = "Caixa 1";
        t->identificador = "PDV-01";
        t->modo_estoque = "Ignorar";
        s.adicionar(t);
        s.flush();
        caixa_service::sessao_aberta(s, OPERADOR)->terminal_id = t->id;
        s.commit();
        return t->id;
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
BENCHMARK(BM_finalizar_venda_10_linhas_dinheiro)->Unit(benchmark::kMillisecond)->Apply(bench::vezes_do_ambiente);

// The same sale at a registered station, as the bridge makes it: the station's heartbeat rides in
// the sale's commit (Sessao::antes_do_commit), and the answer reads the cash balance after it.
void BM_finalizar_venda_10_linhas_no_terminal(benchmark::State& st) {
    Loja loja;
    int64_t terminal_id = loja.registrar_terminal();
    int i = 0;
    for (auto _ : st) {
        auto s = database::nova_sessao();
        s.iniciar_escrita();
        sistema_service::heartbeat_no_commit(s, terminal_id, "0.1.0");
        auto v = venda_service::finalizar_venda(s, {.itens = loja.carrinho(10, i++), .operador_id = OPERADOR});
        auto caixa = caixa_service::sessao_aberta(s, OPERADOR);
        benchmark::DoNotOptimize(caixa_service::saldo_dinheiro(s, *caixa));
    }
}
BENCHMARK(BM_finalizar_venda_10_linhas_no_terminal)->Unit(benchmark::kMillisecond)->Apply(bench::vezes_do_ambiente);

// The same sale paid in three parts (debit, Pix, cash with change): three payment rows and three
// cash movements instead of one of each, and the station's forms read to check the parts.
void BM_finalizar_venda_10_linhas_tres_partes(benchmark::State& st) {
    Loja loja;
    {
        auto s = database::nova_sessao();
        s.iniciar_escrita();
        for (const char* tipo : {"Cartao Debito", "Pix"}) {
            auto f = std::make_shared<MeioPagamento>();
            f->nome = tipo;
            f->tipo = tipo;
            s.adicionar(f);
        }
        s.commit();
    }
    const Json partes = Json::array({{{"forma", "Cartao Debito"}, {"valor", "5.00"}},
                                     {{"forma", "Pix"}, {"valor", "5,00"}},
                                     {{"forma", "Dinheiro"}, {"valor", "1000"}}});
    int i = 0;
    for (auto _ : st) {
        auto s = database::nova_sessao();
        auto v = venda_service::finalizar_venda(
            s, {.itens = loja.carrinho(10, i++), .operador_id = OPERADOR, .pagamentos = partes});
        benchmark::DoNotOptimize(v->id);
    }
}
BENCHMARK(BM_finalizar_venda_10_linhas_tres_partes)->Unit(benchmark::kMillisecond)->Apply(bench::vezes_do_ambiente);

// ---- the raw floor ---------------------------------------------------------------------------

// The floor of the sales: the same rows through prepared statements, with one payment part or
// three, and at a registered station with its snapshot.
void vender_pelo_piso(benchmark::State& st, int partes, bool no_terminal) {
    Loja loja;
    int64_t terminal_id = no_terminal ? loja.registrar_terminal() : 0;
    bench::PisoVenda piso(loja.pasta / "empresa.db");
    int64_t caixa_id = 0;
    {
        auto s = database::nova_sessao();
        caixa_id = caixa_service::sessao_aberta(s, OPERADOR)->id;
    }
    if (no_terminal) piso.registrar_estacao(terminal_id, Decimal(100));
    int rodada = 0;
    for (auto _ : st) piso.vender(bench::PisoVenda::carrinho(loja.produtos, rodada++), "1.250", caixa_id, partes);
}

void BM_transacao_crua_mesmas_linhas(benchmark::State& st) {
    vender_pelo_piso(st, int(st.range(0)), false);
    st.counters["partes"] = double(st.range(0));
}
BENCHMARK(BM_transacao_crua_mesmas_linhas)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->Apply(bench::vezes_do_ambiente);

void BM_transacao_crua_no_terminal(benchmark::State& st) { vender_pelo_piso(st, 1, true); }
BENCHMARK(BM_transacao_crua_no_terminal)->Unit(benchmark::kMillisecond)->Apply(bench::vezes_do_ambiente);

}  // namespace
