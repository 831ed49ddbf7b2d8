// The installation setting file PelmarPDV/instalacao.ini and its defaults.
#include "pelmar_core/services/sistema/instalacao.h"

#include <gtest/gtest.h>

#include <fstream>

#include "apoio/pasta_temporaria.h"
#include "pelmar_core/base/erros.h"

using namespace pelmar::core;
namespace fs = std::filesystem;

namespace {

// googletest builds a new fixture for each test, so each one starts with its own data folder and
// no settings file until escrever or gravar makes one.
class Instalacao : public ::testing::Test {
protected:
    // Replaces the whole file. The stream is a temporary that closes at the end of the statement,
    // so the content is on disk before the next read. Binary mode keeps the line endings exactly
    // as the test gives them.
    void escrever(const std::string& conteudo) {
        fs::create_directories(dados.pelmar());
        std::ofstream(dados.pelmar() / "instalacao.ini", std::ios::binary) << conteudo;
    }
    pelmar::teste::DadosTemporarios dados;
};

}  // namespace

TEST_F(Instalacao, arquivo_fica_na_pasta_de_dados) {
    EXPECT_EQ(instalacao::arquivo_configuracao(), dados.pelmar() / "instalacao.ini");
}

TEST_F(Instalacao, sem_arquivo_a_senha_inicial_e_admin) { EXPECT_EQ(instalacao::ler().senha_inicial, "admin"); }

TEST_F(Instalacao, senha_inicial_vem_da_secao_instalacao) {
    // One input covers several rules: a comment line before the section, CR LF endings, a key
    // written in mixed case and spaces around the value, which are trimmed.
    escrever("; escolhida na instalação\r\n[instalacao]\r\n  Senha_Inicial =  caju  \r\n");
    EXPECT_EQ(instalacao::ler().senha_inicial, "caju");
}

TEST_F(Instalacao, ausencias_e_valor_vazio_dao_o_padrao) {
    const std::vector<std::pair<std::string, std::string>> casos = {
        {"vazio", ""},
        {"outra secao", "[outra]\nsenha_inicial = caju\n"},
        {"chave antes de qualquer secao", "senha_inicial = caju\n[instalacao]\n"},
        {"sem a chave", "[instalacao]\noutra = 1\n"},
        {"valor vazio", "[instalacao]\nsenha_inicial =\n"},
        {"comentada", "[instalacao]\n# senha_inicial = caju\n;senha_inicial = caju\n"},
        {"linha sem igual", "[instalacao]\nsenha_inicial caju\n"},
    };
    // Each case overwrites the file of the one before, so their order does not matter.
    for (const auto& [nome, conteudo] : casos) {
        escrever(conteudo);
        EXPECT_EQ(instalacao::ler().senha_inicial, "admin") << nome;
    }
}

TEST_F(Instalacao, marca_de_ordem_utf8_e_ultima_ocorrencia_vence) {
    // The byte order mark must be skipped, or the first section name would not be recognised.
    // Within the section the later value wins, and the same key under [outra] has no say.
    escrever("\xEF\xBB\xBF[instalacao]\nsenha_inicial = primeira\nsenha_inicial = pitanga\n[outra]\nsenha_inicial = x\n");
    EXPECT_EQ(instalacao::ler().senha_inicial, "pitanga");
}

TEST_F(Instalacao, ler_ini_separa_secoes_e_chaves) {
    // Keys are stored in lower case, so X is found as x. Only the first equals sign splits the
    // line, which lets a value contain others.
    auto ini = instalacao::ler_ini("[a]\nx = 1\n[b]\nX=2\ny = um = dois\n");
    EXPECT_EQ(ini["a"]["x"], "1");
    EXPECT_EQ(ini["b"]["x"], "2");
    EXPECT_EQ(ini["b"]["y"], "um = dois");
}

TEST_F(Instalacao, pasta_no_lugar_do_arquivo_e_recusada_com_mensagem) {
    fs::create_directories(dados.pelmar() / "instalacao.ini");
    try {
        // A folder under the file's name must raise an error and not pass for a missing file,
        // which would quietly give the default password.
        instalacao::ler();
        FAIL() << "deveria recusar";
    } catch (const pelmar::ErroRecurso& e) {
        EXPECT_NE(std::string(e.what()).find("Não foi possível ler as configurações da instalação"), std::string::npos);
    }
}

TEST_F(Instalacao, gravar_troca_so_a_chave_e_mantem_o_resto) {
    struct Caso {
        const char* nome;
        std::string antes, depois;
    };
    const std::vector<Caso> casos = {
        {"sem arquivo", "", "[portal]\nurl = https://p\n"},
        {"troca no lugar, comentário e CR LF mantidos",
         "; nota\r\n[portal]\r\nURL = velha\r\nchave = k\r\n[instalacao]\r\nsenha_inicial = x\r\n",
         "; nota\r\n[portal]\r\nurl = https://p\r\nchave = k\r\n[instalacao]\r\nsenha_inicial = x\r\n"},
        {"seção existente sem a chave: no fim dela", "[portal]\nchave = k\n\n[instalacao]\nsenha_inicial = x\n",
         "[portal]\nchave = k\nurl = https://p\n\n[instalacao]\nsenha_inicial = x\n"},
        {"chave de outra seção não é tocada", "[instalacao]\nurl = outra", "[instalacao]\nurl = outra\n[portal]\nurl = https://p\n"},
        {"comentada não conta", "[portal]\n;url = velha\n", "[portal]\n;url = velha\nurl = https://p\n"},
    };
    for (const auto& c : casos) {
        // fs::remove does not complain when nothing is there, so the first case can use it too. An
        // empty antes means no file at all, not an empty one.
        fs::remove(dados.pelmar() / "instalacao.ini");
        if (!c.antes.empty()) escrever(c.antes);
        instalacao::gravar("portal", "url", "https://p");
        std::ifstream f(dados.pelmar() / "instalacao.ini", std::ios::binary);
        std::string texto((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        EXPECT_EQ(texto, c.depois) << c.nome;
        EXPECT_EQ(instalacao::ler().portal_url, "https://p") << c.nome;
        // Read and write for the owner and nothing for others, also when escrever had created the
        // file earlier with the default permissions. The file can hold the initial password.
        EXPECT_EQ(fs::status(dados.pelmar() / "instalacao.ini").permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write) << c.nome;
    }
    // The last case left a file with only a [portal] section, so writing that key did not bring in
    // a password.
    EXPECT_EQ(instalacao::ler().senha_inicial, "admin");
    // Written as it is, this value would span three lines and open a section of its own, changing
    // a key the caller did not name. It is refused instead.
    EXPECT_THROW(instalacao::gravar("portal", "url", "a\n[instalacao]\nsenha_inicial = x"), std::invalid_argument);
}
