// One receipt print job through our printer library to a file port, configuration file
// included, beside the raw floor: writing the same ESC/POS bytes to the same file directly.
// Needs lib/acbr/libacbrposprinter64.so beside the program (the Release tree builds it).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "pelmar_core/acbr/biblioteca.h"
#include "pelmar_core/database.h"
#include "pelmar_core/models/empresa.h"
#include "pelmar_core/services/perifericos/impressao_service.h"

using namespace pelmar;
using namespace pelmar::core;
namespace fs = std::filesystem;

namespace {

// A data folder of its own with a company, a printer row and the 48-column sale of three items.
struct Loja {
    fs::path pasta, porta;
    int64_t venda_id = 0;

    Loja() {
        std::string modelo = (fs::temp_directory_path() / "bench_impressao.XXXXXX").string();
        pasta = mkdtemp(modelo.data());
        setenv("LOCALAPPDATA", pasta.c_str(), 1);
        porta = pasta / "impressora.bin";
        database::inicializar_instalacao();
        auto s = database::nova_sessao();
        s.iniciar_escrita();
        s.executar("DELETE FROM empresas");
        auto e = std::make_shared<Empresa>();
        e->razao_social = "Mercado Bom Preco Ltda";
        e->nome_fantasia = "MERCADO BOM PRECO";
        e->cnpj = "12345678000199";
        e->cidade = "Campinas";
        e->uf = "SP";
        s.adicionar(e);
        auto c = std::make_shared<ConfiguracaoImpressora>();
        c->ativo = true;
        c->porta = porta.string();
        c->abrir_gaveta = true;
        s.adicionar(c);
        auto v = std::make_shared<Venda>();
        v->numero = 152;
        v->data = agora_utc();
        v->sub_total = Decimal::de_texto("38.80");
        v->desconto = Decimal::de_texto("3.00");
        v->total = Decimal::de_texto("35.80");
        v->pontos_gerados = 35;
        s.adicionar(v);
        s.flush();
        venda_id = v->id;
        const char* itens[][5] = {{"ARROZ TIPO 1 5KG", "1", "25.90", "0", "25.90"},
                                  {"BANANA PRATA KG", "1.250", "7.92", "0", "9.90"},
                                  {"SABONETE", "3", "1.00", "1.00", "2.00"}};
        for (const auto& it : itens) {
            auto i = std::make_shared<VendaItem>();
            i->venda_id = v->id;
            i->produto_id = 1;
            i->descricao = it[0];
            i->quantidade = Decimal::de_texto(it[1]);
            i->preco_unitario = Decimal::de_texto(it[2]);
            i->desconto = Decimal::de_texto(it[3]);
            i->total = Decimal::de_texto(it[4]);
            s.adicionar(i);
        }
        s.commit();
    }
    ~Loja() {
        database::_reiniciar_estado();
        std::error_code ec;
        fs::remove_all(pasta, ec);
    }
};

Loja& loja() {
    static Loja l;
    return l;
}

std::string texto_do_cupom() {
    const int64_t id = loja().venda_id;  // the shop first: it opens the storage
    auto s = database::nova_sessao();
    auto v = s.obter<Venda>(id);
    auto itens = s.consultar<VendaItem>("WHERE venda_id = ? ORDER BY id", {v->id});
    return impressao_service::montar_cupom(impressao_service::dados_para_cupom(s, *v, itens, nullptr),
                                           impressao_service::dados_da_empresa(s), impressao_service::config_para_dict(nullptr));
}

bool sem_biblioteca(benchmark::State& estado) {
    if (acbr::disponivel("posprinter")) return false;
    estado.SkipWithError(("sem " + acbr::caminho_dll("posprinter").string()).c_str());
    return true;
}

// The job the counter runs after a sale: configuration row read, INI written and renamed,
// library opened, port activated, receipt printed with the drawer pulse, port and library closed.
void BM_trabalho_de_impressao(benchmark::State& estado) {
    if (sem_biblioteca(estado)) return;
    const std::string texto = texto_do_cupom();
    for (auto _ : estado) {
        auto s = database::nova_sessao();
        benchmark::DoNotOptimize(impressao_service::imprimir_texto(s, texto));
    }
    estado.counters["bytes_na_porta"] = static_cast<double>(fs::file_size(loja().porta));
}
BENCHMARK(BM_trabalho_de_impressao)->Unit(benchmark::kMicrosecond);

// The reprint as the bridge calls it: the sale, its items and the company read, the receipt laid
// out, then the same job.
void BM_imprimir_venda(benchmark::State& estado) {
    if (sem_biblioteca(estado)) return;
    for (auto _ : estado) {
        auto s = database::nova_sessao();
        auto r = impressao_service::imprimir_venda(s, loja().venda_id);
        if (!r["ok"].get<bool>()) estado.SkipWithError(r["erro"].get<std::string>().c_str());
    }
}
BENCHMARK(BM_imprimir_venda)->Unit(benchmark::kMicrosecond);

// The layout alone (pure).
void BM_montar_cupom(benchmark::State& estado) {
    const int64_t id = loja().venda_id;
    auto s = database::nova_sessao();
    auto v = s.obter<Venda>(id);
    auto itens = s.consultar<VendaItem>("WHERE venda_id = ? ORDER BY id", {v->id});
    const Json dados = impressao_service::dados_para_cupom(s, *v, itens, nullptr);
    const Json empresa = impressao_service::dados_da_empresa(s);
    const Json config = impressao_service::config_para_dict(nullptr);
    for (auto _ : estado) benchmark::DoNotOptimize(impressao_service::montar_cupom(dados, empresa, config));
}
BENCHMARK(BM_montar_cupom)->Unit(benchmark::kMicrosecond);

// Raw floor: the bytes one job leaves at the port, written by open/write/close of the same file.
void BM_piso_escrita_direta(benchmark::State& estado) {
    if (sem_biblioteca(estado)) return;
    {
        auto s = database::nova_sessao();
        impressao_service::imprimir_texto(s, texto_do_cupom());
    }
    std::ifstream f(loja().porta, std::ios::binary);
    std::stringstream conteudo;
    conteudo << f.rdbuf();
    const std::string bytes = conteudo.str();
    for (auto _ : estado) {
        int fd = open(loja().porta.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        benchmark::DoNotOptimize(write(fd, bytes.data(), bytes.size()));
        close(fd);
    }
    estado.counters["bytes_na_porta"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_piso_escrita_direta)->Unit(benchmark::kMicrosecond);

}  // namespace
