// A 10-line cash sale finalized with its NFC-e issued through our NF-e library (printing off),
// as the counter does: the note numbered under the sale's write lock, its lines and key in the
// sale's own commit, then the library's conversation and the result recorded on the note, the
// counter and the sale in a second commit. Beside it the same
// sale alone and the raw floor: one raw SQLite transaction writing the sale's rows.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "pasta_de_bench.h"
#include "piso_venda.h"
#include "vezes.h"
#include "pelmar_core/database.h"
#include "pelmar_core/models/empresa.h"
#include "pelmar_core/models/produto.h"
#include "pelmar_core/services/caixa/caixa_service.h"
#include "pelmar_core/services/fiscal/nfce_contingencia_service.h"
#include "pelmar_core/services/venda/venda_service.h"

using namespace pelmar;
using namespace pelmar::core;
namespace fs = std::filesystem;

namespace {

constexpr int PRODUTOS = 50;
constexpr int64_t OPERADOR = 1;
const std::string CNPJ = "12345678000195";
const std::string SENHA = "senha-do-a1";

// A shop that issues NFC-e in homologation: its A1 certificate made by the openssl tool, 50
// products with their fiscal data, an open cash session.
struct Loja {
    bench::Pasta pasta;
    std::vector<int64_t> produtos;

    Loja() {
        unsetenv("PELMAR_EMULADOR_NFE");
        fs::path pfx = pasta.caminho / "a1.pfx";
        std::string cmd = fmt::format(
            "cd '{}' && openssl req -x509 -newkey rsa:2048 -nodes -keyout k.pem -out c.pem -days 30 "
            "-subj '/CN=MERCADO BOM LTDA:{}' >/dev/null 2>&1 && openssl pkcs12 -export -inkey k.pem "
            "-in c.pem -out a1.pfx -passout pass:{} >/dev/null 2>&1",
            pasta.caminho.string(), CNPJ, SENHA);
        if (std::system(cmd.c_str()) != 0) std::abort();
        auto s = database::nova_sessao();
        s.iniciar_escrita();
        auto e = s.primeiro<Empresa>("ORDER BY id");
        if (!e) {
            e = std::make_shared<Empresa>();
            s.adicionar(e);
        }
        e->razao_social = "MERCADO BOM LTDA";
        e->cnpj = CNPJ;
        e->inscricao_estadual = "110042490114";
        e->logradouro = "Av. Paulista";
        e->numero = "1000";
        e->bairro = "Bela Vista";
        e->cidade = "São Paulo";
        e->uf = "SP";
        e->cep = "01310100";
        e->codigo_ibge_municipio = "3550308";
        e->caminho_certificado = pfx.string();
        e->senha_certificado = SENHA;
        e->ambiente_nfe = 2;
        e->nfce_65 = true;
        e->csc = "CSC-HOMOLOGACAO-123";
        e->id_token = "000001";
        e->csosn_padrao = "102";
        std::vector<std::shared_ptr<Produto>> novos;
        for (int i = 0; i < PRODUTOS; ++i) {
            auto p = std::make_shared<Produto>();
            p->codigo = fmt::format("B{}", i);
            p->codigo_barras = std::to_string(7891000100000LL + i);
            p->descricao = fmt::format("Produto de bancada {}", i);
            p->preco = Decimal(100 + i) / Decimal(100) + Decimal(3);
            p->estoque = Decimal(100000000);
            p->ncm = "04012010";
            s.adicionar(p);
            novos.push_back(p);
        }
        s.commit();
        for (auto& p : novos) produtos.push_back(p->id);
        caixa_service::abrir(s, "100", "Operador", std::nullopt, OPERADOR);
    }

    Json carrinho(int deslocamento) const {
        Json itens = Json::array();
        for (int i = 0; i < 10; ++i)
            itens.push_back({{"produto_id", produtos[(i * 7 + deslocamento) % PRODUTOS]}, {"quantidade", "1.250"}});
        return itens;
    }
};

void BM_finalizar_venda_10_linhas_com_nfce(benchmark::State& st) {
    Loja loja;
    int i = 0;
    for (auto _ : st) {
        // As the counter does: the note's number and key in the sale's own commit, then the send.
        nfce_contingencia::EmissaoNaVenda nfce("TransmitirNfce");
        auto s = database::nova_sessao();
        const int64_t venda_id =
            venda_service::finalizar_venda(
                s, {.itens = loja.carrinho(i++), .operador_id = OPERADOR, .no_mesmo_commit = nfce.passo()})
                ->id;
        Json r = nfce.emitir(s, venda_id, "", false);
        if (!r.is_object() || !r["ok"].get<bool>()) {
            st.SkipWithError(r.dump().c_str());
            break;
        }
    }
}
BENCHMARK(BM_finalizar_venda_10_linhas_com_nfce)->Unit(benchmark::kMillisecond)->Apply(bench::vezes_do_ambiente);

void BM_finalizar_venda_10_linhas_sem_nota(benchmark::State& st) {
    Loja loja;
    int i = 0;
    for (auto _ : st) {
        auto s = database::nova_sessao();
        auto v = venda_service::finalizar_venda(s, {.itens = loja.carrinho(i++), .operador_id = OPERADOR});
        benchmark::DoNotOptimize(v->id);
    }
}
BENCHMARK(BM_finalizar_venda_10_linhas_sem_nota)->Unit(benchmark::kMillisecond)->Apply(bench::vezes_do_ambiente);

// ---- the raw floor ---------------------------------------------------------------------------

void BM_transacao_crua_da_venda(benchmark::State& st) {
    Loja loja;
    int64_t caixa_id = 0;
    fs::path arquivo;
    {
        auto s = database::nova_sessao();
        caixa_id = caixa_service::sessao_aberta(s, OPERADOR)->id;
        arquivo = s.motor()->arquivo();
    }
    bench::PisoVenda piso(arquivo);
    int rodada = 0;
    for (auto _ : st) piso.vender(bench::PisoVenda::carrinho(loja.produtos, rodada++), "1.250", caixa_id);
}
BENCHMARK(BM_transacao_crua_da_venda)->Unit(benchmark::kMillisecond)->Apply(bench::vezes_do_ambiente);

}  // namespace
