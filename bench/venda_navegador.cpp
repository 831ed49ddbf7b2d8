// The counter's two hot calls as the page makes them: the program started in browser mode (as
// bench/inicio_navegador.cpp starts it), signed in with an open cash session, and each call a
// POST on one kept-alive loopback connection. calcular_venda of a 30-line cart (the preview at
// every change of the cart) and finalizar_venda of a 10-line cash sale at a registered station
// (committed with the station's heartbeat, receipt check), beside the floors in the same program:
// an empty call through the same shell (the HTTP round trip alone), one prepared SQLite statement
// reading the 30 products, and one raw transaction writing the rows of the same 10-line sale and
// the station's snapshot.
// The program is the pelmar_pdv beside this benchmark, or PELMAR_PROGRAMA.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "apoio/programa_navegador.h"
#include "piso_venda.h"
#include "pelmar_core/database.h"
#include "pelmar_core/models/empresa.h"
#include "pelmar_core/models/produto.h"

using namespace pelmar;
using namespace pelmar::core;

namespace {

constexpr int PRODUTOS = 60;

std::filesystem::path programa() {
    if (const char* p = std::getenv("PELMAR_PROGRAMA")) return p;
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "pelmar_pdv";
}

// A fresh data folder with 60 products (the starter catalogue besides) and a registered station,
// the program running on it, the initial administrator signed in and a cash session open. Built
// once for every case.
struct Balcao {
    std::filesystem::path pasta;
    std::vector<int64_t> produtos;
    std::unique_ptr<teste::ProgramaNavegador> pdv;
    int64_t caixa_id = 0;
    int64_t terminal_id = 0;

    Balcao() {
        std::string modelo = (std::filesystem::temp_directory_path() / "pelmar-bench-XXXXXX").string();
        if (!mkdtemp(modelo.data())) throw std::runtime_error("mkdtemp");
        pasta = modelo;
        setenv("LOCALAPPDATA", pasta.c_str(), 1);
        database::_reiniciar_estado();
        database::inicializar_instalacao();
        {
            auto s = database::nova_sessao();
            s.iniciar_escrita();
            std::vector<std::shared_ptr<Produto>> novos;
            for (int i = 0; i < PRODUTOS; ++i) {
                auto p = std::make_shared<Produto>();
                p->codigo_barras = std::to_string(7892000000000LL + i);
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
        }
        database::_reiniciar_estado();  // the program owns the files from here on
        pdv = std::make_unique<teste::ProgramaNavegador>(programa(), pasta, "bench");
        exigir(pdv->chamar("entrar", {"admin", "admin"}));
        caixa_id = exigir(pdv->chamar("abrir_caixa", {"100"}))["id"].get<int64_t>();
    }
    ~Balcao() {
        pdv.reset();
        std::filesystem::remove_all(pasta);
    }

    static const Json& exigir(const Json& r) {
        if (!r.is_object() || r.value("ok", false) != true) throw std::runtime_error("o programa recusou: " + r.dump());
        return r;
    }

    std::vector<int64_t> ids(int linhas, int deslocamento = 0) const {
        std::vector<int64_t> r;
        for (int i = 0; i < linhas; ++i) r.push_back(produtos[(i * 7 + deslocamento) % PRODUTOS]);
        return r;
    }

    Json carrinho(int linhas, int deslocamento = 0) const {
        Json itens = Json::array();
        for (int64_t id : ids(linhas, deslocamento)) itens.push_back({{"produto_id", id}, {"quantidade", "1.250"}});
        return itens;
    }

    std::filesystem::path banco() const { return pasta / "PelmarPDV" / "pelmar_pdv.db"; }
};

Balcao& balcao() {
    static Balcao b;
    return b;
}

void BM_chamada_vazia_pelo_navegador(benchmark::State& st) {
    auto& b = balcao();
    for (auto _ : st) benchmark::DoNotOptimize(b.pdv->post("minimizar", "[]"));
}
BENCHMARK(BM_chamada_vazia_pelo_navegador)->Unit(benchmark::kMillisecond);

void BM_calcular_venda_30_linhas_pelo_navegador(benchmark::State& st) {
    auto& b = balcao();
    const std::string corpo = Json::array({b.carrinho(30)}).dump();
    b.exigir(Json::parse(b.pdv->post("calcular_venda", corpo).corpo));  // warm, and proves the call works
    for (auto _ : st) benchmark::DoNotOptimize(b.pdv->post("calcular_venda", corpo));
}
BENCHMARK(BM_calcular_venda_30_linhas_pelo_navegador)->Unit(benchmark::kMillisecond);

void BM_finalizar_venda_10_linhas_pelo_navegador(benchmark::State& st) {
    auto& b = balcao();
    int rodada = 0;
    for (auto _ : st) {
        const std::string corpo = Json::array({b.carrinho(10, rodada++)}).dump();
        auto r = b.pdv->post("finalizar_venda", corpo);
        if (r.corpo.find("\"ok\":true") == std::string::npos) {
            st.SkipWithError(("finalizar_venda recusou: " + r.corpo).c_str());
            break;
        }
    }
}
// Every sale adds a movement to the one cash session and a sale to the station's day: five runs
// of 200 sales show the cost from an empty session to one of a thousand sales.
BENCHMARK(BM_finalizar_venda_10_linhas_pelo_navegador)->Unit(benchmark::kMillisecond)->Iterations(200)->Repetitions(5);

// ---- the floors ------------------------------------------------------------------------------

void BM_piso_consulta_preparada_30_produtos(benchmark::State& st) {
    auto& b = balcao();
    bench::PisoVenda piso(b.banco());
    const auto ids = b.ids(30);
    for (auto _ : st) benchmark::DoNotOptimize(piso.ler_produtos(ids));
}
BENCHMARK(BM_piso_consulta_preparada_30_produtos)->Unit(benchmark::kMillisecond);

void BM_piso_transacao_crua_venda_10_linhas(benchmark::State& st) {
    auto& b = balcao();
    bench::PisoVenda piso(b.banco());
    piso.registrar_estacao(b.terminal_id, Decimal(100));
    int rodada = 0;
    for (auto _ : st) piso.vender(b.ids(10, rodada++), "1.250", b.caixa_id);
}
BENCHMARK(BM_piso_transacao_crua_venda_10_linhas)->Unit(benchmark::kMillisecond);

}  // namespace
