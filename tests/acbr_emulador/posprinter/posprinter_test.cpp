// Our printer library called directly through its C interface: the buffer protocol, the last
// message of each refusal, its configuration calls, and random tag soup and broken configuration
// files that must never crash it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "apoio/pasta_temporaria.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

struct Nossa {
    void* h = dlopen(IMPRESSAO_PASTA_NOSSA "/libacbrposprinter64.so", RTLD_NOW | RTLD_LOCAL);
    template <class F> F f(const char* nome) { return reinterpret_cast<F>(dlsym(h, nome)); }
    int (*inicializar)(void**, const char*, const char*) = f<decltype(inicializar)>("POS_Inicializar");
    int (*finalizar)(void*) = f<decltype(finalizar)>("POS_Finalizar");
    int (*ultimo)(void*, char*, int*) = f<decltype(ultimo)>("POS_UltimoRetorno");
    int (*ativar)(void*) = f<decltype(ativar)>("POS_Ativar");
    int (*desativar)(void*) = f<decltype(desativar)>("POS_Desativar");
    int (*imprimir)(void*, const char*, bool, bool, bool, int) = f<decltype(imprimir)>("POS_Imprimir");
    int (*gaveta)(void*) = f<decltype(gaveta)>("POS_AbrirGaveta");
    int (*portas)(void*, char*, int*) = f<decltype(portas)>("POS_AcharPortas");
    int (*gravar_valor)(void*, const char*, const char*, const char*) = f<decltype(gravar_valor)>("POS_ConfigGravarValor");
    int (*ler_valor)(void*, const char*, const char*, char*, int*) = f<decltype(ler_valor)>("POS_ConfigLerValor");
    int (*gravar)(void*, const char*) = f<decltype(gravar)>("POS_ConfigGravar");
    int (*ler)(void*, const char*) = f<decltype(ler)>("POS_ConfigLer");
    int (*nome)(void*, char*, int*) = f<decltype(nome)>("POS_Nome");

    std::string ultimo_de(void* handle) {
        char buf[4096] = {};
        int n = sizeof buf;
        ultimo(handle, buf, &n);
        return std::string(buf, static_cast<size_t>(std::min(n, 4095)));
    }
};

std::string conteudo(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class Posprinter : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(n.h, nullptr) << dlerror(); }
    void* abrir_com(const std::string& ini) {
        std::ofstream(pasta / "p.ini", std::ios::binary) << ini;
        void* h = nullptr;
        EXPECT_EQ(n.inicializar(&h, (pasta / "p.ini").c_str(), ""), 0);
        return h;
    }
    Nossa n;
    pelmar::teste::PastaTemporaria pasta;
};

}  // namespace

TEST_F(Posprinter, resposta_maior_que_o_buffer_informa_o_tamanho_e_cabe_na_segunda) {
    void* h = abrir_com("");
    char pequeno[4] = {'x', 'x', 'x', 'x'};
    int tamanho = 4;
    EXPECT_EQ(n.nome(h, pequeno, &tamanho), 0);
    EXPECT_EQ(tamanho, 17);  // "Pelmar PosPrinter"
    EXPECT_EQ(std::string(pequeno, 4), "Pelm");
    std::string grande(17, '\0');
    EXPECT_EQ(n.nome(h, grande.data(), &tamanho), 0);
    EXPECT_EQ(grande, "Pelmar PosPrinter");
    EXPECT_EQ(n.nome(h, nullptr, nullptr), -9);
    n.finalizar(h);
}

TEST_F(Posprinter, recusas_deixam_codigo_e_ultima_mensagem) {
    void* h = abrir_com("[PosPrinter]\nPorta = " + (pasta / "saida.bin").string() + "\n");
    EXPECT_EQ(n.imprimir(h, "x", true, true, true, 1), -4);
    EXPECT_EQ(n.ultimo_de(h), "A impressora não está ativada: chame Ativar antes");
    EXPECT_EQ(n.gaveta(h), -4);
    ASSERT_EQ(n.ativar(h), 0);
    EXPECT_EQ(n.imprimir(h, "x", true, true, true, 0), -9);
    EXPECT_EQ(n.ultimo_de(h), "Número de cópias inválido: 0 (de 1 a 99)");
    const std::string qr = "<qrcode>" + std::string(2332, '9') + "</qrcode>";
    EXPECT_EQ(n.imprimir(h, qr.c_str(), true, true, true, 1), -9);
    EXPECT_EQ(n.ultimo_de(h), "QR Code com 2332 bytes; o máximo é 2331");
    EXPECT_EQ(n.imprimir(h, nullptr, false, true, true, 1), 0);  // a null text prints the empty text
    EXPECT_EQ(n.desativar(h), 0);
    EXPECT_EQ(n.desativar(h), 0);
    EXPECT_EQ(n.finalizar(h), 0);
    EXPECT_EQ(n.finalizar(h), -10);  // a handle already released is refused, not used
    EXPECT_EQ(n.ativar(h), -10);
    int lixo = 0;
    EXPECT_EQ(n.ativar(&lixo), -10);
}

TEST_F(Posprinter, valores_de_configuracao_invalidos_sao_recusados_ao_ativar) {
    const std::vector<std::pair<std::string, std::string>> casos = {
        {"[PosPrinter]\nModelo = abc\n", "Valor inválido em [PosPrinter] Modelo: 'abc' (de 0 a 99)"},
        {"[PosPrinter]\nColunas = 99999999999\n", "Valor inválido em [PosPrinter] Colunas: '99999999999' (de 1 a 255)"},
        {"[posprinter]\ncortarpapel = talvez\n", "Valor inválido em [PosPrinter] CortarPapel: 'talvez' (0 ou 1)"},
        {"[PosPrinter]\nLinhasEntreCupons = -1\n", "Valor inválido em [PosPrinter] LinhasEntreCupons: '-1' (de 0 a 255)"},
        {"[PosPrinter]\nModelo = 3\nPorta = /dev/null\n",
         "Modelo de impressora 3 não suportado por esta biblioteca; ela fala os modelos 0 (texto puro), 1, 6, 9, 10 e 12 (ESC/POS)"},
        {"[PosPrinter]\nPorta =   \n", "Não foi possível abrir a porta: nenhuma porta informada em [PosPrinter] Porta"},
    };
    for (const auto& [ini, mensagem] : casos) {
        void* h = abrir_com(ini);
        EXPECT_LT(n.ativar(h), 0) << ini;
        EXPECT_EQ(n.ultimo_de(h), mensagem) << ini;
        n.finalizar(h);
    }
    fs::create_directories(pasta / "pasta.ini");
    void* h = nullptr;
    ASSERT_EQ(n.inicializar(&h, (pasta / "pasta.ini").c_str(), ""), 0);
    EXPECT_EQ(n.ativar(h), -3);
    EXPECT_EQ(n.ultimo_de(h), "Não foi possível ler a configuração " + (pasta / "pasta.ini").string() + ": é uma pasta");
    n.finalizar(h);
}

TEST_F(Posprinter, valor_gravado_e_lido_e_configuracao_gravada_em_arquivo) {
    void* h = abrir_com("; comentário\r\n[PosPrinter]\r\nModelo = 0\r\n");
    ASSERT_EQ(n.gravar_valor(h, "PosPrinter", "Porta", (pasta / "s.txt").c_str()), 0);
    char buf[256];
    int t = sizeof buf;
    ASSERT_EQ(n.ler_valor(h, "posprinter", "MODELO", buf, &t), 0);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(t)), "0");
    ASSERT_EQ(n.gravar(h, (pasta / "copia.ini").c_str()), 0);
    EXPECT_EQ(conteudo(pasta / "copia.ini"), "[PosPrinter]\r\nModelo = 0\r\nPorta = " + (pasta / "s.txt").string() + "\r\n\r\n");
    ASSERT_EQ(n.ativar(h), 0);
    ASSERT_EQ(n.imprimir(h, "<n>ok</n>", true, true, true, 1), 0);
    ASSERT_EQ(n.desativar(h), 0);
    EXPECT_EQ(conteudo(pasta / "s.txt"), "ok\r\n\r\n\r\n\r\n");  // plain text, three lines fed by default
    EXPECT_EQ(n.ler(h, (pasta / "nao-existe.ini").c_str()), -3);
    n.finalizar(h);
}

TEST_F(Posprinter, tags_literais_ou_ignoradas_conforme_a_configuracao) {
    const std::string saida = (pasta / "t.txt").string();
    const std::vector<std::pair<std::string, std::string>> casos = {
        {"TraduzirTags = 0", "<n>a</n>\r\n"},
        {"IgnorarTags = 1", "a\r\n"},
    };
    for (const auto& [chave, esperado] : casos) {
        void* h = abrir_com("[PosPrinter]\nModelo = 0\nLinhasEntreCupons = 0\nPorta = " + saida + "\n" + chave + "\n");
        ASSERT_EQ(n.ativar(h), 0);
        ASSERT_EQ(n.imprimir(h, "<n>a</n>", true, true, true, 1), 0);
        n.desativar(h);
        n.finalizar(h);
        EXPECT_EQ(conteudo(saida), esperado) << chave;
    }
}

TEST_F(Posprinter, sopa_de_tags_aleatoria_nunca_derruba_a_biblioteca) {
    const std::vector<std::string> pedacos = {
        "<", ">", "</", "ce>", "</ce>", "<n>", "</n>", "<e>", "</e>", "<c>", "</c>", "</linha_simples>",
        "</LINHA_SIMPLES>", "<qrcode>", "</qrcode>", "<QrCode>", "\r\n", "\n", "\r", "é", "…", "º", "\xff",
        "\xe2\x82", "\xc3", "\x1b", "\x1d", "\x7f", "\t", "texto", "日本", "<<>>", "</qrcode", "<qr", " "};
    std::mt19937 gerador(20260305);
    const std::string saida = (pasta / "sopa.bin").string();
    for (int modelo : {0, 1}) {
        void* h = abrir_com("[PosPrinter]\nModelo = " + std::to_string(modelo) + "\nColunas = 32\nPorta = " + saida + "\n");
        ASSERT_EQ(n.ativar(h), 0);
        for (int rodada = 0; rodada < 1500; ++rodada) {
            std::string texto;
            const int n_pedacos = std::uniform_int_distribution<int>(0, 60)(gerador);
            for (int i = 0; i < n_pedacos; ++i)
                texto += pedacos[std::uniform_int_distribution<size_t>(0, pedacos.size() - 1)(gerador)];
            const bool a = gerador() & 1, b = gerador() & 1, c = gerador() & 1;
            ASSERT_EQ(n.imprimir(h, texto.c_str(), a, b, c, 1 + static_cast<int>(gerador() % 3)), 0) << texto;
        }
        ASSERT_EQ(n.desativar(h), 0);
        n.finalizar(h);
        if (modelo == 0) {  // plain text: whatever came in, no control byte went out
            for (unsigned char ch : conteudo(saida)) ASSERT_TRUE(ch >= 0x20 || ch == '\r' || ch == '\n') << int(ch);
        }
    }
}

TEST_F(Posprinter, arquivos_de_configuracao_quebrados_nunca_derrubam_a_biblioteca) {
    std::vector<std::string> arquivos = {
        "", "\xEF\xBB\xBF", "[", "[PosPrinter", "=", "==\n=x\n", "[PosPrinter]\nPorta\nModelo =\n",
        "[PosPrinter]\n" + std::string(100000, 'x') + "\n", "[PosPrinter]\nModelo = 1\0lixo"s,
        "[]\n[ ]\nModelo=1\n", "[PosPrinter]\nModelo = +1\nColunas=-0\n", "[PosPrinter]\nModelo = 999999999999999999\n",
    };
    std::mt19937 gerador(7);
    const std::string_view alfabeto = "[]=\n\r;#PosPrinterModeloPortaColunas 019\xff";
    for (int i = 0; i < 300; ++i) {
        std::string lixo;
        const size_t n_bytes = gerador() % 400;
        for (size_t k = 0; k < n_bytes; ++k) lixo += alfabeto[gerador() % alfabeto.size()];
        arquivos.push_back(lixo);
    }
    for (const auto& ini : arquivos) {
        void* h = abrir_com(ini);
        ASSERT_NE(h, nullptr);
        const int r = n.ativar(h);
        if (r != 0) {
            EXPECT_FALSE(n.ultimo_de(h).empty()) << ini;
        }
        n.imprimir(h, "<n>teste</n>", true, true, true, 1);
        n.desativar(h);
        EXPECT_EQ(n.finalizar(h), 0);
    }
}
