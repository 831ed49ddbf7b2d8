// A 10-line NFC-e through the binding as the fiscal service issues it (one library session:
// LimparLista, CarregarINI, Assinar, Validar, Enviar without printing), its DANFCe as PDF apart,
// and beside them the 10-line cash sale it comes from (finalizar_venda) and the raw floor of the
// library's work: one RSA-SHA1 signature of a document of that size and the four files the
// library saves, each written and renamed into place, none flushed to disk (the library flushes
// none: what must survive a power cut is the database's commit around it).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "piso_nfce.h"
#include "pelmar_core/acbr/biblioteca.h"
#include "pelmar_core/base/json.h"
#include "pelmar_core/database.h"
#include "pelmar_core/models/produto.h"
#include "pelmar_core/services/caixa/caixa_service.h"
#include "pelmar_core/services/venda/venda_service.h"

using namespace pelmar;
using namespace pelmar::core;
using namespace pelmar::core::acbr;
namespace fs = std::filesystem;

namespace {

const std::string CNPJ = "12345678000195";
const std::string SENHA = "senha-do-a1";

// A folder with a certificate made by the openssl tool and the library's configuration.
struct Bancada {
    fs::path F;
    fs::path config;
    Bancada() {
        // On the same disk as the sale's database, so both pay the same for a flush.
        std::string modelo = (fs::current_path() / "pelmar-bench-nfce-XXXXXX").string();
        F = mkdtemp(modelo.data());
        std::string q = "'" + F.string() + "'";
        std::string cmd = "cd " + q + " && openssl req -x509 -newkey rsa:2048 -nodes -keyout k.pem -out c.pem -days 30 "
                          "-subj '/CN=MERCADO BOM LTDA:" + CNPJ + "' >/dev/null 2>&1 && openssl pkcs12 -export -inkey k.pem "
                          "-in c.pem -out a1.pfx -passout pass:" + SENHA + " >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) std::abort();
        config = F / "acbrlib_nfe_65.ini";
        std::ofstream(config) << "[Principal]\nTipoResposta = 2\n\n[DFe]\nUF = SP\nArquivoPFX = " << (F / "a1.pfx").string()
                              << "\nPathSalvar = " << (F / "xml").string() << "\n\n[NFe]\nAmbiente = 1\nIdCSC = 000001\n"
                              << "CSC = CSC-HOMOLOGACAO-123\nPathSalvar = " << (F / "xml").string()
                              << "\nSepararPorMes = 1\n\n[DANFE]\nPathPDF = " << (F / "pdf").string()
                              << "\nTipoDANFE = 4\n\n";
    }
    ~Bancada() { fs::remove_all(F); }
};

std::string agora_local() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char b[32];
    std::strftime(b, sizeof b, "%d/%m/%Y %H:%M:%S", &tm);
    return b;
}

// Ten lines of 2 x 1.50, paid 50.00 in cash.
std::string nfce(int numero) {
    char cnf[16];
    std::snprintf(cnf, sizeof cnf, "%08d", 40000000 + numero * 7 + 3);
    std::string t = "[Identificacao]\ncNF=" + std::string(cnf) + "\nnatOp=VENDA DE MERCADORIA\nmod=65\nserie=1\nnNF=" +
                    std::to_string(numero) + "\ndhEmi=" + agora_local() +
                    "\ntpNF=1\nidDest=1\ncMunFG=3550308\ntpImp=4\ntpEmis=1\ntpAmb=2\nfinNFe=1\nindFinal=1\nindPres=1\n\n"
                    "[Emitente]\nCNPJCPF=" + CNPJ + "\nxNome=MERCADO BOM LTDA\nIE=110042490114\nCRT=1\nxLgr=Av. Paulista\n"
                    "nro=1000\nxBairro=Bela Vista\ncMun=3550308\nxMun=São Paulo\nUF=SP\nCEP=01310100\n\n"
                    "[Destinatario]\nxNome=CONSUMIDOR\nindIEDest=9\n\n";
    for (int i = 1; i <= 10; ++i) {
        char n[8];
        std::snprintf(n, sizeof n, "%03d", i);
        // A test-environment NFC-e names its first item as the authority demands.
        t += "[Produto" + std::string(n) + "]\ncProd=7891000315507\ncEAN=7891000315507\nxProd=" +
             (i == 1 ? "NOTA FISCAL EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL" : "Leite integral 1L") +
             "\nNCM=04012010\nCFOP=5102\nuCom=UN\nqCom=2.0000\nvUnCom=1.5000\nvProd=3.00\nvDesc=0.00\nindTot=1\n\n"
             "[ICMS" + n + "]\norig=0\nCSOSN=102\n\n[PIS" + n + "]\nCST=07\nvPIS=0.00\n\n[COFINS" + n +
             "]\nCST=07\nvCOFINS=0.00\n\n";
    }
    return t + "[Total]\nvProd=30.00\nvDesc=0.00\nvNF=30.00\n\n[pag001]\ntPag=01\nvPag=50.00\nvTroco=20.00\n";
}

std::string emitir(const Bancada& b, int numero) {
    BibliotecaAcbr lib("nfe", b.config.string(), "", SENHA);
    UsoAcbr uso(lib);
    lib.chamar("LimparLista");
    lib.chamar("CarregarINI", nfce(numero));
    lib.chamar("Assinar");
    lib.chamar("Validar");
    return lib.chamar_com_resposta("Enviar", 1, false, true, false);
}

void BM_nfce_10_linhas_pelo_binding(benchmark::State& st) {
    Bancada b;
    int numero = 0;
    for (auto _ : st) {
        auto r = Json::parse(emitir(b, ++numero));
        if (r["Envio"]["cStat"] != 100) st.SkipWithError(r.dump().c_str());
    }
}
BENCHMARK(BM_nfce_10_linhas_pelo_binding)->Unit(benchmark::kMillisecond);

void BM_danfce_em_pdf_pelo_binding(benchmark::State& st) {
    Bancada b;
    std::string chave = Json::parse(emitir(b, 1))["Envio"]["chNFe"];
    for (auto _ : st) {
        BibliotecaAcbr lib("nfe", b.config.string(), "", SENHA);
        UsoAcbr uso(lib);
        lib.chamar("LimparLista");
        lib.chamar("CarregarXML", chave);
        lib.chamar("ImprimirPDF");
    }
}
BENCHMARK(BM_danfce_em_pdf_pelo_binding)->Unit(benchmark::kMillisecond);

// The sale of the same ten lines, on a company file in the same folder, with an open cash session.
void BM_finalizar_venda_10_linhas_ao_lado(benchmark::State& st) {
    Bancada b;
    database::_reiniciar_estado();
    database::inicializar(b.F / "empresa.db");
    std::vector<int64_t> ids;
    {
        auto s = database::nova_sessao();
        s.iniciar_escrita();
        std::vector<std::shared_ptr<Produto>> novos;
        for (int i = 0; i < 10; ++i) {
            auto p = std::make_shared<Produto>();
            p->codigo_barras = std::to_string(7891000000100LL + i);
            p->descricao = "Leite integral 1L " + std::to_string(i);
            p->preco = Decimal::de_texto("1.50");
            p->estoque = Decimal(100000000);
            s.adicionar(p);
            novos.push_back(p);
        }
        s.commit();
        for (auto& p : novos) ids.push_back(p->id);
        caixa_service::abrir(s, "100", "Operador", std::nullopt, 1);
    }
    Json itens = Json::array();
    for (int64_t id : ids) itens.push_back({{"produto_id", id}, {"quantidade", "2"}});
    for (auto _ : st) {
        auto s = database::nova_sessao();
        auto v = venda_service::finalizar_venda(s, {.itens = itens, .operador_id = 1});
        benchmark::DoNotOptimize(v->id);
    }
    database::_reiniciar_estado();
}
BENCHMARK(BM_finalizar_venda_10_linhas_ao_lado)->Unit(benchmark::kMillisecond);

// The floor: what no implementation of the same contract can skip.
void BM_piso_bruto_assinatura_e_quatro_arquivos(benchmark::State& st) {
    Bancada b;
    bench::PisoNfce piso(b.F / "k.pem", b.F / "bruto");
    const std::string documento = nfce(1);
    const std::string xml(9000, 'x');  // about the size of the signed 10-line NFC-e
    for (auto _ : st) piso.emitir(documento, xml);
}
BENCHMARK(BM_piso_bruto_assinatura_e_quatro_arquivos)->Unit(benchmark::kMillisecond);

}  // namespace
