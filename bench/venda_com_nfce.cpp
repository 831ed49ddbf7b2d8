// The counter's road with its consumer receipt: a 10-line cash sale recorded (finalizar_venda)
// and its NFC-e issued through our NF-e library with printing off (nfce_service::emitir_da_venda:
// note numbered under the write lock, library configuration and document INI written, signed,
// validated, sent to the test authority, the answer recorded on the note and the sale). Beside it
// the same sale alone and the raw floor of the sale's rows (one raw transaction of prepared
// statements). The shop is the fiscal tests' issuer: a certificate made with OpenSSL and the
// security code the test authority knows.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "pasta_de_bench.h"
#include "pdv/emitente_de_teste.h"
#include "pelmar_core/database.h"
#include "pelmar_core/models/empresa.h"
#include "pelmar_core/models/produto.h"
#include "pelmar_core/services/caixa_service.h"
#include "pelmar_core/services/nfce_service.h"
#include "pelmar_core/services/venda_service.h"
#include "piso_venda.h"

using namespace pelmar;
using namespace pelmar::core;

namespace {

constexpr int64_t OPERADOR = 1;
const std::string CSC = "CSC-BENCH-0001";

struct Loja {
    bench::Pasta pasta;
    std::filesystem::path arquivo;
    std::vector<int64_t> produtos;
    int64_t caixa_id = 0;

    Loja() {
        database::registrar_empresas({{.cnpj = teste::nfe::CNPJ, .razao_social = "MERCADO BOM LTDA"}});
        database::selecionar_empresa(teste::nfe::CNPJ);
        arquivo = database::diretorio_dados() / "empresas" / (teste::nfe::CNPJ + ".db");
        const auto falhas = pasta.caminho / "sefaz.ini";
        teste::gravar_falhas_sefaz(falhas, CSC);
        setenv("PELMAR_EMULADOR_NFE", falhas.c_str(), 1);
        auto s = database::nova_sessao();
        s.iniciar_escrita();
        teste::preencher_emitente(*s.primeiro<Empresa>("ORDER BY id"), pasta.caminho / "a1.pfx", CSC);
        std::vector<std::shared_ptr<Produto>> novos;
        for (int i = 0; i < 10; ++i) {
            auto p = std::make_shared<Produto>();
            p->codigo_barras = std::to_string(7891000000100LL + i);
            p->descricao = "Leite integral 1L " + std::to_string(i);
            p->preco = Decimal::de_texto("1.50");
            p->estoque = Decimal(100000000);
            p->ncm = "04012010";
            s.adicionar(p);
            novos.push_back(p);
        }
        s.commit();
        for (auto& p : novos) produtos.push_back(p->id);
        caixa_service::abrir(s, "100", "Operador", std::nullopt, OPERADOR);
        caixa_id = caixa_service::sessao_aberta(s, OPERADOR)->id;
    }
    ~Loja() { unsetenv("PELMAR_EMULADOR_NFE"); }

    Json carrinho() const {
        Json itens = Json::array();
        for (int64_t id : produtos) itens.push_back({{"produto_id", id}, {"quantidade", "2"}});
        return itens;
    }
};

void BM_venda_10_linhas_com_nfce_sem_imprimir(benchmark::State& st) {
    Loja loja;
    const Json itens = loja.carrinho();
    for (auto _ : st) {
        int64_t venda_id = 0;
        {
            auto s = database::nova_sessao();
            venda_id = venda_service::finalizar_venda(s, {.itens = itens, .operador_id = OPERADOR})->id;
        }
        auto s = database::nova_sessao();
        Json r = nfce_service::emitir_da_venda(s, venda_id, "", false);
        if (!r.value("ok", false)) st.SkipWithError(r.dump().c_str());
    }
}
BENCHMARK(BM_venda_10_linhas_com_nfce_sem_imprimir)->Unit(benchmark::kMillisecond);

void BM_venda_10_linhas_sozinha(benchmark::State& st) {
    Loja loja;
    const Json itens = loja.carrinho();
    for (auto _ : st) {
        auto s = database::nova_sessao();
        auto v = venda_service::finalizar_venda(s, {.itens = itens, .operador_id = OPERADOR});
        benchmark::DoNotOptimize(v->id);
    }
}
BENCHMARK(BM_venda_10_linhas_sozinha)->Unit(benchmark::kMillisecond);

// ---- the raw floor: the sale's rows in one raw transaction -----------------------------------

void BM_piso_transacao_crua_da_venda(benchmark::State& st) {
    Loja loja;
    bench::PisoVenda piso(loja.arquivo);
    for (auto _ : st) piso.vender(loja.produtos, "2", loja.caixa_id);
}
BENCHMARK(BM_piso_transacao_crua_da_venda)->Unit(benchmark::kMillisecond);

}  // namespace
