// A 10-line cash sale with its NFC-e issued offline (signed, its XML stored, the sale's columns
// written; print off), beside the same sale with its NFC-e sent online through our library, the
// sale alone, and the raw floor: one raw SQLite transaction writing the sale's rows. All on one
// company file in a fresh data folder, with an open cash session.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "pasta_de_bench.h"
#include "piso_venda.h"
#include "pelmar_core/acbr/config.h"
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

const std::string SENHA = "senha-do-a1";

// The company that issues NFC-e (a certificate made by the openssl tool), ten products with
// their fiscal data, and an open cash session.
struct Loja {
    bench::Pasta pasta;
    std::vector<int64_t> produtos;
    int64_t caixa_id = 0;
    Loja() {
        fs::path f = pasta.caminho;
        std::string q = "'" + f.string() + "'";
        std::string cmd = "cd " + q + " && openssl req -x509 -newkey rsa:2048 -nodes -keyout k.pem -out c.pem -days 30 "
                          "-subj '/CN=MERCADO BOM LTDA:12345678000195' >/dev/null 2>&1 && openssl pkcs12 -export -inkey "
                          "k.pem -in c.pem -out a1.pfx -passout pass:" + SENHA + " >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) std::abort();
        database::inicializar(f / "empresa.db");
        auto s = database::nova_sessao();
        s.iniciar_escrita();
        auto e = s.primeiro<Empresa>("ORDER BY id");
        if (!e) {
            e = std::make_shared<Empresa>();
            s.adicionar(e);
        }
        e->razao_social = "MERCADO BOM LTDA";
        e->cnpj = "12.345.678/0001-95";
        e->inscricao_estadual = "110042490114";
        e->crt = 1;
        e->logradouro = "Av. Paulista";
        e->numero = "1000";
        e->bairro = "Bela Vista";
        e->cidade = "São Paulo";
        e->uf = "SP";
        e->cep = "01310-100";
        e->codigo_ibge_municipio = "3550308";
        e->caminho_certificado = (f / "a1.pfx").string();
        e->senha_certificado = SENHA;
        e->ambiente_nfe = 2;
        e->nfce_65 = true;
        e->csc = "CSC-HOMOLOGACAO-123";
        e->id_token = "000001";
        e->csosn_padrao = "102";
        std::vector<std::shared_ptr<Produto>> novos;
        for (int i = 0; i < 10; ++i) {
            auto p = std::make_shared<Produto>();
            p->codigo_barras = std::to_string(7891000000100LL + i);
            p->descricao = "Leite integral 1L " + std::to_string(i);
            p->preco = Decimal::de_texto("1.50");
            p->estoque = Decimal(100000000);
            p->ncm = "04012010";
            p->csosn = "102";
            s.adicionar(p);
            novos.push_back(p);
        }
        s.commit();
        for (auto& p : novos) produtos.push_back(p->id);
        caixa_id = caixa_service::abrir(s, "100", "Operador", std::nullopt, 1)->id;
    }
    int64_t vender() {
        Json itens = Json::array();
        for (int64_t id : produtos) itens.push_back({{"produto_id", id}, {"quantidade", "2"}});
        auto s = database::nova_sessao();
        return venda_service::finalizar_venda(s, {.itens = itens, .operador_id = 1})->id;
    }
};

void BM_venda_10_linhas_sozinha(benchmark::State& st) {
    Loja loja;
    for (auto _ : st) benchmark::DoNotOptimize(loja.vender());
}
BENCHMARK(BM_venda_10_linhas_sozinha)->Unit(benchmark::kMillisecond);

void emitir(benchmark::State& st, const char* modo, const char* esperado) {
    Loja loja;
    for (auto _ : st) {
        int64_t v = loja.vender();
        auto s = database::nova_sessao();
        Json r = nfce_contingencia::emitir_da_venda(s, v, modo, "", false);
        if (r.value("situacao", std::string()) != esperado) st.SkipWithError(r.dump().c_str());
    }
}

void BM_venda_10_linhas_com_nfce_online(benchmark::State& st) { emitir(st, "TransmitirNfce", "Autorizada"); }
BENCHMARK(BM_venda_10_linhas_com_nfce_online)->Unit(benchmark::kMillisecond);

void BM_venda_10_linhas_com_nfce_em_contingencia(benchmark::State& st) {
    emitir(st, "ModoContingencia", "Contingencia");
}
BENCHMARK(BM_venda_10_linhas_com_nfce_em_contingencia)->Unit(benchmark::kMillisecond);

// The floor: the same sale's rows written by one raw transaction.
void BM_piso_transacao_crua_da_venda(benchmark::State& st) {
    Loja loja;
    bench::PisoVenda piso(loja.pasta.caminho / "empresa.db");
    for (auto _ : st) piso.vender(loja.produtos, "2", loja.caixa_id);
}
BENCHMARK(BM_piso_transacao_crua_da_venda)->Unit(benchmark::kMillisecond);

}  // namespace
