// Our NFS-e library through its C interface alone: the provider's public rules, each refused
// with its text, the buffer protocol at its edges, and one register shared by two processes.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <set>

#include "acbr_emulador/nfe/apoio_nfe.h"
#include "apoio/processos.h"

namespace pelmar::teste::nfse {
namespace {

using nfe::CNPJ;
using nfe::SENHA;
using nfe::Variavel;
namespace fs = std::filesystem;

// The library's exports, looked up once.
struct Biblioteca {
    Biblioteca() {
        std::string caminho = std::string(ACBR_PASTA_PADRAO) + "/libacbrnfse64.so";
        h = dlopen(caminho.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!h) throw std::runtime_error(dlerror());
    }
    template <class F> F f(const char* nome) const {
        void* p = dlsym(h, nome);
        if (!p) throw std::runtime_error(std::string("sem ") + nome);
        return reinterpret_cast<F>(p);
    }
    void* h;
};
const Biblioteca& lib() {
    static Biblioteca b;
    return b;
}

using FIni = int (*)(void**, const char*, const char*);
using FFim = int (*)(void*);
using FTexto = int (*)(void*, const char*);
using FSem = int (*)(void*);
using FResp = int (*)(void*, char*, int*);
using FGravarValor = int (*)(void*, const char*, const char*, const char*);
using FLerValor = int (*)(void*, const char*, const char*, char*, int*);
using FEmitir = int (*)(void*, const char*, int, bool, char*, int*);
using FPorRps = int (*)(void*, const char*, const char*, const char*, const char*, char*, int*);
using FCancelar = int (*)(void*, const char*, char*, int*);

struct Resposta {
    int codigo;
    std::string texto;
};

// One handle on the configuration file, with the certificate password set on it.
class Handle {
public:
    Handle(const fs::path& config, const std::string& senha = SENHA) {
        EXPECT_EQ(lib().f<FIni>("NFSE_Inicializar")(&h_, config.c_str(), ""), 0);
        lib().f<FGravarValor>("NFSE_ConfigGravarValor")(h_, "DFe", "Senha", senha.c_str());
    }
    ~Handle() { lib().f<FFim>("NFSE_Finalizar")(h_); }
    void* h() const { return h_; }

    std::string ultimo() {
        std::vector<char> b(8192);
        int n = 8192;
        lib().f<FResp>("NFSE_UltimoRetorno")(h_, b.data(), &n);
        return std::string(b.data());
    }
    // A call with an answer under the buffer protocol, repeated once as the binding does.
    template <class Chamada> Resposta responder(Chamada&& chamada) {
        std::vector<char> b(8192, 0);
        int n = 8192;
        int r = chamada(b.data(), &n);
        if (r < 0) return {r, ultimo()};
        if (n > 8192) {
            b.assign(size_t(n), 0);
            r = chamada(b.data(), &n);
            if (r < 0) return {r, ultimo()};
        }
        return {r, std::string(b.data(), strnlen(b.data(), b.size()))};
    }
    Resposta emitir(const std::string& ini) {
        lib().f<FSem>("NFSE_LimparLista")(h_);
        if (int r = lib().f<FTexto>("NFSE_CarregarINI")(h_, ini.c_str()); r < 0) return {r, ultimo()};
        return responder([&](char* b, int* n) { return lib().f<FEmitir>("NFSE_Emitir")(h_, "1", 0, false, b, n); });
    }
    Resposta cancelar(const std::string& ini) {
        return responder([&](char* b, int* n) { return lib().f<FCancelar>("NFSE_Cancelar")(h_, ini.c_str(), b, n); });
    }
    Resposta por_rps(const std::string& numero, const std::string& serie = "1") {
        return responder([&](char* b, int* n) {
            return lib().f<FPorRps>("NFSE_ConsultarNFSePorRps")(h_, numero.c_str(), serie.c_str(), "1", "", b, n);
        });
    }

private:
    void* h_ = nullptr;
};

std::string data_local(long dias = 0) {
    std::time_t t = std::time(nullptr) + dias * 86400;
    std::tm tm{};
    localtime_r(&t, &tm);
    char b[16];
    std::strftime(b, sizeof b, "%d/%m/%Y", &tm);
    return b;
}

nfe::Ini rps(int numero = 1) {
    nfe::Ini d;
    d.set("IdentificacaoNFSe", "TipoXML", "RPS");
    d.set("IdentificacaoRps", "Numero", std::to_string(numero)).set("IdentificacaoRps", "Serie", "1");
    d.set("IdentificacaoRps", "Tipo", "1").set("IdentificacaoRps", "DataEmissao", data_local());
    d.set("IdentificacaoRps", "Competencia", data_local());
    d.set("Prestador", "CNPJCPF", CNPJ).set("Prestador", "RazaoSocial", "MERCADO BOM LTDA");
    d.set("Prestador", "CodigoMunicipio", "3550308");
    d.set("Tomador", "CNPJCPF", nfe::CPF).set("Tomador", "RazaoSocial", "JOSE");
    d.set("Servico", "ItemListaServico", "140101").set("Servico", "Discriminacao", "Linha 1\\nLinha 2");
    d.set("Servico", "CodigoMunicipio", "3550308");
    d.set("Valores", "ValorServicos", "150.00").set("Valores", "DescontoIncondicionado", "0.00");
    d.set("Valores", "Aliquota", "2.0000").set("Valores", "IssRetido", "0");
    return d;
}

class BibliotecaNfse : public ::testing::Test {
protected:
    void SetUp() override {
        F = pasta.caminho();
        pfx = nfe::gerar_pfx(F / "a1.pfx");
        escrever_config();
    }
    void escrever_config(const std::string& ambiente = "1") {
        nfe::Ini c;
        c.set("DFe", "ArquivoPFX", pfx.string()).set("DFe", "PathSalvar", (F / "xml").string());
        c.set("NFSe", "Ambiente", ambiente).set("NFSe", "PathSalvar", (F / "xml").string());
        c.set("NFSe", "Emitente.CNPJ", CNPJ).set("NFSe", "CodigoMunicipio", "3550308");
        nfe::gravar(config, c.texto());
    }
    Json json(const Resposta& r) {
        EXPECT_EQ(r.codigo, 0) << r.texto;
        return Json::parse(r.texto);
    }
    size_t notas() {
        auto t = nfe::ler(F / "xml" / "nfse_homologacao" / "registro.json");
        return t.empty() ? 0 : Json::parse(t)["notas"].size();
    }

    PastaTemporaria pasta;
    fs::path F, pfx;
    fs::path config = pasta / "acbrlib_nfse.ini";
    Variavel sem_gancho{"PELMAR_EMULADOR_NFSE", std::nullopt};
};

TEST_F(BibliotecaNfse, emite_e_a_descricao_chega_com_suas_linhas) {
    Handle h(config);
    Json r = json(h.emitir(rps().texto()))["Emitir"];
    EXPECT_EQ(r["Sucesso"], true);
    EXPECT_EQ(r["Situacao"], "emitida");
    EXPECT_EQ(r["NumeroNfse"], "1");
    EXPECT_FALSE(r["CodigoVerificacao"].get<std::string>().empty());
    Json reg = Json::parse(nfe::ler(F / "xml" / "nfse_homologacao" / "registro.json"));
    EXPECT_EQ(reg["notas"][0]["discriminacao"], "Linha 1\nLinha 2");
    Json c = json(h.por_rps("1"))["ConsultarNFSePorRps"];
    EXPECT_EQ(c["NumeroNfse"], "1");
    EXPECT_EQ(c["Situacao"], "emitida");
}

TEST_F(BibliotecaNfse, regras_publicas_recusadas_com_seu_texto) {
    struct Caso {
        const char* secao;
        const char* chave;
        std::string valor;
        const char* texto;
    };
    const Caso casos[] = {
        {"Prestador", "CNPJCPF", "12345678000196", "CPF/CNPJ do prestador inválido"},
        {"Tomador", "CNPJCPF", "52998224726", "CPF/CNPJ do tomador inválido"},
        {"Prestador", "CodigoMunicipio", "355030", "município do prestador deve ter 7 dígitos"},
        {"Servico", "CodigoMunicipio", "35503080", "município da prestação deve ter 7 dígitos"},
        {"Valores", "ValorServicos", "0.00", "valor dos serviços deve ser maior que zero"},
        {"Valores", "DescontoIncondicionado", "150.01", "desconto incondicionado deve ficar entre zero"},
        {"Valores", "DescontoIncondicionado", "-1.00", "desconto incondicionado deve ficar entre zero"},
        {"Valores", "Aliquota", "5.0001", "alíquota do ISS deve ficar entre 0% e 5%"},
        {"Valores", "Aliquota", "-0.01", "alíquota do ISS deve ficar entre 0% e 5%"},
        {"IdentificacaoRps", "DataEmissao", data_local(2), "emissão do RPS não pode ser posterior à data atual"},
        {"IdentificacaoRps", "DataEmissao", "31/02/2026", "Data de emissão do RPS inválida"},
        {"IdentificacaoRps", "Competencia", data_local(1), "competência não pode ser posterior à data de emissão"},
        {"Servico", "Discriminacao", "   ", "Informe a discriminação dos serviços"},
    };
    Handle h(config);
    int numero = 1;
    for (const auto& c : casos) {
        nfe::Ini d = rps(numero++);
        d.set(c.secao, c.chave, c.valor);
        Json r = json(h.emitir(d.texto()))["Emitir"];
        EXPECT_EQ(r["Sucesso"], false) << c.chave << " = " << c.valor;
        EXPECT_NE(r.value("Descricao", "").find(c.texto), std::string::npos) << r.dump();
    }
    EXPECT_EQ(notas(), 0u);
    // The edges are accepted: a discount equal to the value, a rate of exactly 5 %.
    nfe::Ini d = rps(50);
    d.set("Valores", "DescontoIncondicionado", "150.00").set("Valores", "Aliquota", "5.0000");
    EXPECT_EQ(json(h.emitir(d.texto()))["Emitir"]["Sucesso"], true);
}

TEST_F(BibliotecaNfse, rps_ja_convertido_nomeia_sua_nfse) {
    Handle h(config);
    json(h.emitir(rps(8).texto()));
    json(h.emitir(rps(9).texto()));
    Json r = json(h.emitir(rps(8).texto()))["Emitir"];
    EXPECT_EQ(r["Sucesso"], false);
    EXPECT_EQ(r["Descricao"], "RPS 8 série 1 já convertido na NFS-e 1.");
    EXPECT_EQ(notas(), 2u);
}

TEST_F(BibliotecaNfse, producao_certificado_e_conexao_recusados_pela_funcao) {
    {
        Handle h(config, "senha-errada");
        Resposta r = h.emitir(rps().texto());
        EXPECT_LT(r.codigo, 0);
        EXPECT_NE(r.texto.find("certificado"), std::string::npos) << r.texto;
    }
    {
        nfe::Emissao outro;
        outro.cn = "OUTRA:" + nfe::OUTRO_CNPJ;
        outro.cnpj_oid = nfe::OUTRO_CNPJ;
        pfx = nfe::gerar_pfx(F / "outro.pfx", outro);
        escrever_config();
        Handle h(config);
        Resposta r = h.emitir(rps().texto());
        EXPECT_LT(r.codigo, 0);
        EXPECT_NE(r.texto.find("certificado"), std::string::npos) << r.texto;
    }
    {
        nfe::Emissao vencido;
        vencido.de_dias = -400;
        vencido.ate_dias = -1;
        pfx = nfe::gerar_pfx(F / "vencido.pfx", vencido);
        escrever_config();
        Handle h(config);
        Resposta r = h.emitir(rps().texto());
        EXPECT_LT(r.codigo, 0);
        EXPECT_NE(r.texto.find("certificado"), std::string::npos) << r.texto;
    }
    pfx = F / "a1.pfx";
    escrever_config("0");
    {
        Handle h(config);
        for (Resposta r : {h.emitir(rps().texto()), h.por_rps("1")}) {
            EXPECT_LT(r.codigo, 0);
            EXPECT_NE(r.texto.find("produção não é atendida; use Homologação"), std::string::npos) << r.texto;
        }
    }
    escrever_config();
    Variavel v{"PELMAR_EMULADOR_NFSE", "sem_conexao"};
    Handle h(config);
    Resposta r = h.emitir(rps().texto());
    EXPECT_LT(r.codigo, 0);
    EXPECT_NE(r.texto.find("Não foi possível conectar"), std::string::npos) << r.texto;
    EXPECT_EQ(notas(), 0u);
}

TEST_F(BibliotecaNfse, processando_registra_sem_sucesso_e_vazia_responde_nada) {
    Handle h(config);
    {
        Variavel v{"PELMAR_EMULADOR_NFSE", "processando"};
        Json r = json(h.emitir(rps(1).texto()))["Emitir"];
        EXPECT_FALSE(r.contains("Sucesso"));
        EXPECT_EQ(r["Situacao"], "processando");
    }
    EXPECT_EQ(notas(), 1u);
    {
        Variavel v{"PELMAR_EMULADOR_NFSE", "resposta_vazia"};
        Resposta r = h.emitir(rps(2).texto());
        EXPECT_EQ(r.codigo, 0);
        EXPECT_EQ(r.texto, "");
    }
    EXPECT_EQ(json(h.por_rps("1"))["ConsultarNFSePorRps"]["Situacao"], "emitida");
}

TEST_F(BibliotecaNfse, cancelamento_so_de_numero_autorizado_com_motivo_de_15_a_255) {
    Handle h(config);
    json(h.emitir(rps().texto()));
    auto ini = [](const std::string& numero, const std::string& motivo) {
        return "[NFSeCancelamento]\nNumeroNFSe = " + numero + "\nCNPJ = " + CNPJ +
               "\nCodigoMunicipio = 3550308\nCodigoCancelamento = 1\nMotivoCancelamento = " + motivo + "\n";
    };
    struct Caso {
        std::string numero, motivo, texto;
    };
    const Caso casos[] = {
        {"1", std::string(14, 'x'), "de 15 a 255 caracteres"},
        {"1", std::string(256, 'x'), "de 15 a 255 caracteres"},
        {"2", "Servico nao prestado", "NFS-e 2 não encontrada"},
    };
    for (const auto& c : casos) {
        Json r = json(h.cancelar(ini(c.numero, c.motivo)))["Cancelar"];
        EXPECT_EQ(r["Sucesso"], false);
        EXPECT_NE(r.value("Descricao", "").find(c.texto), std::string::npos) << r.dump();
    }
    Json ok = json(h.cancelar(ini("1", std::string(255, 'x'))))["Cancelar"];
    EXPECT_EQ(ok["Situacao"], "cancelada");
    Json de_novo = json(h.cancelar(ini("1", "Servico nao prestado")))["Cancelar"];
    EXPECT_NE(de_novo.value("Descricao", "").find("já está cancelada"), std::string::npos);
}

TEST_F(BibliotecaNfse, respostas_de_8192_e_8193_bytes) {
    Handle h(config);
    auto gravar = lib().f<FGravarValor>("NFSE_ConfigGravarValor");
    auto ler = lib().f<FLerValor>("NFSE_ConfigLerValor");
    for (int tamanho : {8192, 8193}) {
        std::string valor(size_t(tamanho), 'v');
        gravar(h.h(), "Teste", "Grande", valor.c_str());
        std::vector<char> b(8192, 0);
        int n = 8192;
        ASSERT_EQ(ler(h.h(), "Teste", "Grande", b.data(), &n), 0);
        EXPECT_EQ(n, tamanho);
        if (tamanho == 8192) {
            EXPECT_EQ(std::string(b.data(), 8192), valor);
        } else {
            std::vector<char> maior(size_t(n), 0);
            ASSERT_EQ(ler(h.h(), "Teste", "Grande", maior.data(), &n), 0);
            EXPECT_EQ(std::string(maior.data(), maior.size()), valor);
        }
    }
}

TEST_F(BibliotecaNfse, repeticao_apos_buffer_curto_nao_emite_de_novo) {
    Handle h(config);
    lib().f<FSem>("NFSE_LimparLista")(h.h());
    ASSERT_EQ(lib().f<FTexto>("NFSE_CarregarINI")(h.h(), rps().texto().c_str()), 0);
    auto emitir = lib().f<FEmitir>("NFSE_Emitir");
    std::vector<char> curto(16, 0);
    int n = 16;
    ASSERT_EQ(emitir(h.h(), "1", 0, false, curto.data(), &n), 0);
    ASSERT_GT(n, 16);
    std::vector<char> inteiro(size_t(n), 0);
    ASSERT_EQ(emitir(h.h(), "1", 0, false, inteiro.data(), &n), 0);
    Json r = Json::parse(std::string(inteiro.data(), strnlen(inteiro.data(), inteiro.size())));
    EXPECT_EQ(r["Emitir"]["Sucesso"], true);
    EXPECT_EQ(r["Emitir"]["NumeroNfse"], "1");
    EXPECT_EQ(notas(), 1u);
}

TEST_F(BibliotecaNfse, pdf_da_nota_carregada_pelo_numero_ou_pelo_xml) {
    Handle h(config);
    json(h.emitir(rps().texto()));
    auto carregar = lib().f<FTexto>("NFSE_CarregarXML");
    auto imprimir = lib().f<FSem>("NFSE_ImprimirPDF");
    EXPECT_LT(imprimir(h.h()), 0);
    EXPECT_NE(h.ultimo().find("nenhuma NFS-e carregada"), std::string::npos);
    EXPECT_LT(carregar(h.h(), "2"), 0);
    const fs::path pdf = F / "pdf" / (CNPJ + "-1-nfse.pdf");
    for (std::string nome : {std::string("1"), (F / "xml" / (CNPJ + "-1-nfse.xml")).string()}) {
        fs::remove(pdf);
        ASSERT_EQ(carregar(h.h(), nome.c_str()), 0) << h.ultimo();
        ASSERT_EQ(imprimir(h.h()), 0) << h.ultimo();
        std::string t = nfe::ler(pdf);
        EXPECT_EQ(t.rfind("%PDF-1.4", 0), 0u) << nome;
        // A reader of PDF finds the text, the description's lines one under the other.
        std::string texto = nfe::saida("pdftotext -layout '" + pdf.string() + "' -");
        EXPECT_NE(texto.find("NFS-e 1 - HOMOLOGACAO, SEM VALOR FISCAL"), std::string::npos) << texto;
        EXPECT_NE(texto.find("Linha 1\nLinha 2"), std::string::npos) << texto;
    }
}

TEST_F(BibliotecaNfse, dois_processos_emitindo_rps_1_a_100_num_registro) {
    lib();  // loaded before the fork: both children use the same file
    ASSERT_TRUE(em_processos(2, [&](int) {
        Handle h(config);
        for (int i = 1; i <= 100; ++i) {
            Resposta r = h.emitir(rps(i).texto());
            if (r.codigo != 0) throw std::runtime_error(r.texto);
        }
    }));
    Json reg = Json::parse(nfe::ler(F / "xml" / "nfse_homologacao" / "registro.json"))["notas"];
    ASSERT_EQ(reg.size(), 100u);
    std::set<std::string> numeros, rps_vistos;
    for (const auto& n : reg) {
        numeros.insert(n["numero"].get<std::string>());
        rps_vistos.insert(n["numero_rps"].get<std::string>());
    }
    EXPECT_EQ(numeros.size(), 100u);
    EXPECT_EQ(rps_vistos.size(), 100u);
    EXPECT_EQ(*numeros.begin(), "1");
}

}  // namespace
}  // namespace pelmar::teste::nfse
