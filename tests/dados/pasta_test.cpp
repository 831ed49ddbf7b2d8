// The data folder is the shop's alone: a fresh installation creates every folder 0700 and every
// file 0600 (the databases and their journal files included), and a folder an older version
// left open (0755 folders, 0644 files, the library's configuration with the NFC-e security code
// among them) is closed at the next start without following links out of it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "apoio/pasta_temporaria.h"
#include "pelmar_core/dados/pasta.h"
#include "pelmar_core/dados/segredos.h"
#include "pelmar_core/database.h"
#include "pelmar_core/models/empresa.h"

using namespace pelmar;
using namespace pelmar::core;
namespace fs = std::filesystem;

namespace {

unsigned modo(const fs::path& p) {
    struct stat st{};
    if (lstat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

void escrever(const fs::path& p, const std::string& t, unsigned m) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << t;
    chmod(p.c_str(), m);
}

class PastaDeDados : public ::testing::Test {
protected:
    void SetUp() override {
        database::_reiniciar_estado();
        segredos::definir_arquivo_chave(dados.pelmar() / "segredos.chave");
    }
    void TearDown() override { database::_reiniciar_estado(); }
    teste::DadosTemporarios dados;
};

}  // namespace

TEST_F(PastaDeDados, instalacao_nova_cria_tudo_so_para_o_dono) {
    database::inicializar_instalacao();
    database::registrar_empresas({{.cnpj = "12345678000195", .razao_social = "Mercado Bom Ltda"}});
    database::selecionar_empresa("12345678000195");
    {
        // A secret column written: the key file is created too.
        auto s = database::nova_sessao();
        s.iniciar_escrita();
        auto e = s.primeiro<Empresa>("ORDER BY id");
        e->csc = "CSC-DA-LOJA";
        s.commit();
    }
    const fs::path p = dados.pelmar();
    for (const fs::path& f : {p / "pelmar_instalacao.db", p / "empresas" / "12345678000195.db", p / "segredos.chave"})
        EXPECT_TRUE(fs::exists(f)) << f;
    // The company file is open in write-ahead-log mode: its log and shared memory exist now.
    EXPECT_TRUE(fs::exists(p / "empresas" / "12345678000195.db-wal"));
    EXPECT_EQ(teste::abertos_a_outros(p), std::vector<std::string>{});
}

TEST_F(PastaDeDados, pasta_aberta_de_antes_e_fechada_na_partida_sem_seguir_atalhos) {
    const fs::path p = dados.pelmar();
    const fs::path fiscal = p / "fiscal" / "12345678000195";
    escrever(fiscal / "acbrlib_nfe_65.ini", "[NFe]\nCSC = CSC-EM-CLARO\n", 0644);
    escrever(fiscal / "xml" / "202612" / "nota-nfe.xml", "<nfeProc/>", 0644);
    escrever(p / "empresas" / "antiga.db", "", 0666);
    escrever(p / "instalacao.ini", "[instalacao]\n", 0640);
    for (const fs::path& d : {p, p / "fiscal", fiscal, fiscal / "xml", fiscal / "xml" / "202612", p / "empresas"})
        chmod(d.c_str(), 0755);
    // A link to a file outside the data folder: the file it names is not the program's to change.
    teste::PastaTemporaria fora;
    escrever(fora / "da_loja_vizinha.txt", "x", 0644);
    fs::create_symlink(fora / "da_loja_vizinha.txt", p / "atalho");

    database::inicializar_instalacao();

    EXPECT_EQ(teste::abertos_a_outros(p), std::vector<std::string>{});
    EXPECT_EQ(modo(fiscal / "acbrlib_nfe_65.ini"), 0600u);
    EXPECT_EQ(modo(fiscal / "xml" / "202612"), 0700u);
    EXPECT_EQ(modo(fora / "da_loja_vizinha.txt"), 0644u);
    EXPECT_EQ(std::ifstream(fiscal / "acbrlib_nfe_65.ini").get(), '[') << "o conteúdo fica como estava";
}

TEST(PastaPrivada, pastas_criadas_so_para_o_dono_e_as_de_fora_como_estavam) {
    teste::PastaTemporaria base;
    chmod(base.caminho().c_str(), 0755);
    const fs::path nova = base / "a" / "b" / "c";
    EXPECT_EQ(garantir_pasta(nova), nova);
    for (const fs::path& d : {base / "a", base / "a" / "b", nova}) EXPECT_EQ(modo(d), 0700u) << d;
    EXPECT_EQ(modo(base.caminho()), 0755u) << "uma pasta que já existia não é do programa";
    escrever(base / "arquivo", "x", 0644);
    EXPECT_THROW(garantir_pasta(base / "arquivo"), std::runtime_error);

    gravar_arquivo_privado(nova / "config.ini", "[A]\nB = 1\n");
    EXPECT_EQ(modo(nova / "config.ini"), 0600u);
    escrever(nova / "velho.ini", "antigo", 0644);
    gravar_arquivo_privado(nova / "velho.ini", "novo", true);
    EXPECT_EQ(modo(nova / "velho.ini"), 0600u) << "substituído por um arquivo novo, só do dono";
    std::string lido;
    std::getline(std::ifstream(nova / "velho.ini"), lido);
    EXPECT_EQ(lido, "novo");
}
