// Storage start-up, company files, migrations and registration, each on a fresh data folder.
#include "pelmar_core/database.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "apoio/mensagem.h"
#include "apoio/pasta_temporaria.h"
#include "pelmar_core/dados/exclusoes.h"
#include "pelmar_core/dados/segredos.h"
#include "pelmar_core/models/acesso.h"
#include "pelmar_core/models/empresa.h"
#include "pelmar_core/models/esquema.h"
#include "pelmar_core/models/fiscal.h"
#include "pelmar_core/models/pessoa.h"
#include "pelmar_core/models/produto.h"
#include "pelmar_core/models/sincronizacao.h"
#include "pelmar_core/models/venda.h"
#include "pelmar_core/services/comum/campo.h"

using namespace pelmar;
using namespace pelmar::core;
namespace fs = std::filesystem;

namespace {

// Each test works on its own data folder, but the open engine, active company and pauses live in
// the database namespace for the whole process. SetUp and TearDown therefore both reset them, and
// a test calls _reiniciar_estado in its body when it wants to act as a new program start on files
// that already exist.
class Armazenamento : public ::testing::Test {
protected:
    void SetUp() override {
        database::_reiniciar_estado();
        database::_definir_pausa_base(std::chrono::milliseconds(10));
        // The key file is placed inside the test's own folder, so one test's key is not picked up
        // by another.
        segredos::definir_arquivo_chave(dados.pelmar() / "segredos.chave");
    }
    void TearDown() override {
        database::_reiniciar_estado();
        // These settings outlive the fixture, so the wait goes back to 30 s and the base pause
        // from 10 ms to 500 ms for whatever runs next in the process.
        definir_espera_banco(std::chrono::seconds(30));
        database::_definir_pausa_base(std::chrono::milliseconds(500));
    }

    // A raw connection of the test's own to inspect or prepare a file.
    static std::shared_ptr<Motor> abrir(const fs::path& p) { return Motor::abrir(p); }

    // The query must yield a row whose first value is an integer, as COUNT(*) does even on an
    // empty table. A value of another type makes std::get throw and the test fail.
    static int64_t contar(const fs::path& arquivo, const std::string& sql) {
        Sessao s(abrir(arquivo));
        return std::get<int64_t>(*s.escalar(sql));
    }

    // Leaves the files of an installation on disk with nothing open. Without the final reset, the
    // company made active by the registration would still be active and the next start would not
    // have to choose one.
    void instalar(std::vector<database::DadosEmpresa> empresas) {
        database::inicializar_instalacao();
        database::registrar_empresas(empresas);
        database::_reiniciar_estado();
    }

    // As a member, the folder exists before SetUp and outlives TearDown, so the engines are reset
    // while their files are still in place.
    teste::DadosTemporarios dados;
};

// Takes the names from SQLite's own catalogue, so views, indexes and triggers are left out while
// tables created by SQLite itself would be counted. The callers compare whole sets: one table too
// many fails just like one missing.
std::set<std::string> tabelas_do_arquivo(const fs::path& p) {
    Sessao s(Motor::abrir(p));
    std::set<std::string> r;
    for (auto& l : s.linhas("SELECT name FROM sqlite_master WHERE type = 'table'")) r.insert(std::get<std::string>(l[0]));
    return r;
}

}  // namespace

TEST_F(Armazenamento, primeira_partida_em_pasta_limpa) {
    database::inicializar_instalacao();
    auto pasta = dados.pelmar();
    EXPECT_EQ(database::diretorio_dados(), pasta);
    EXPECT_EQ(tabelas_do_arquivo(pasta / "pelmar_instalacao.db"), database::TABELAS_GLOBAIS());
    // tabelas_por_empresa leaves out the five local tables inserted below. A new table of that
    // kind must be added here too, or the comparison with the file fails.
    auto da_empresa = database::tabelas_por_empresa();
    // Kept by triggers, never synchronized.
    da_empresa.insert(std::string(TABELA_MARCA_DESCRICOES));
    da_empresa.insert(std::string(TABELA_MARCA_BUSCA_PESSOAS));
    // The file's own records for synchronization: deletions, adjustments' directions, notes of
    // other stations.
    da_empresa.insert(std::string(TABELA_EXCLUSOES));
    da_empresa.insert(std::string(TABELA_SINAIS_AJUSTE));
    da_empresa.insert(std::string(TABELA_NOTAS_DE_FORA));
    EXPECT_EQ(tabelas_do_arquivo(pasta / "pelmar_pdv.db"), da_empresa);
    // With no company registered, the default file pelmar_pdv.db is the one in use, and having no
    // active CNPJ is a normal state rather than an error.
    EXPECT_FALSE(database::empresa_ativa_cnpj().has_value());
    EXPECT_TRUE(database::listar_empresas().empty());
    EXPECT_EQ(database::motor_ativo()->arquivo(), pasta / "pelmar_pdv.db");
}

// Selecting a company that has no file yet creates and fills it. The two files are filled
// separately, so equal uuids show that they derive from the product and not from chance or from
// the company.
TEST_F(Armazenamento, catalogo_inicial_com_seis_produtos_e_uuids_iguais_em_dois_arquivos) {
    database::inicializar_global();
    database::selecionar_empresa("11111111000111");
    database::selecionar_empresa("22222222000122");
    auto ler = [&](const std::string& cnpj) {
        Sessao s(abrir(database::caminho_banco_empresa(cnpj)));
        return s.linhas("SELECT codigo_barras, descricao, preco, unidade, uuid FROM produtos ORDER BY id");
    };
    auto a = ler("11111111000111"), b = ler("22222222000122");
    ASSERT_EQ(a.size(), 6u);
    EXPECT_EQ(std::get<std::string>(a[0][0]), "7891000315507");
    EXPECT_EQ(std::get<std::string>(a[1][1]), "Pao frances kg");
    // Both sides go through Decimal, so the price is compared as a decimal number and not as
    // floating point or as the column's raw text.
    EXPECT_EQ(Decimal::de_texto(detalhe::texto_de(a[1][2])), Decimal::de_texto("16.90"));
    EXPECT_EQ(std::get<std::string>(a[1][3]), "KG");
    EXPECT_EQ(std::get<std::string>(a[5][0]), "7896004001647");
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(a[i][4], b[i][4]);
        EXPECT_EQ(std::get<std::string>(a[i][4]).size(), 36u);
        // In the 36-character form the version digit opens the third group: 8 digits, a hyphen, 4
        // digits and a hyphen put it at index 14.
        EXPECT_EQ(std::get<std::string>(a[i][4])[14], '5');  // name-based, version 5
    }
}

// One of the six products is kept on purpose. If the start refilled missing barcodes one by one,
// the count would return to 6; it stays 1 because a table with any row is left alone.
TEST_F(Armazenamento, catalogo_so_entra_em_tabela_vazia) {
    database::inicializar_instalacao();
    auto arquivo = dados.pelmar() / "pelmar_pdv.db";
    {
        // The inner block closes this session before the state under it is reset.
        auto s = database::nova_sessao();
        s.executar("DELETE FROM produtos WHERE codigo_barras <> '7891000315507'");
        s.commit();
    }
    database::_reiniciar_estado();
    database::inicializar_instalacao();
    EXPECT_EQ(contar(arquivo, "SELECT COUNT(*) FROM produtos"), 1);
}

// This binary calls no service: the CFOP rows can only come from the services' preparation
// steps, which every program linking the core must carry.
TEST_F(Armazenamento, arquivo_de_empresa_novo_recebe_a_tabela_cfop_dos_servicos) {
    database::inicializar_instalacao();
    EXPECT_EQ(contar(dados.pelmar() / "pelmar_pdv.db", "SELECT COUNT(*) FROM cfops"), 42);
}

namespace {
// The step is a plain function with no access to the fixture, so its count has to live outside the
// test.
int etapas_executadas = 0;
void etapa_de_teste(Sessao& s) {
    ++etapas_executadas;
    // Runs after the tables are ready, on the file being opened.
    EXPECT_TRUE(s.tem_tabela("produtos"));
}
}  // namespace

// Two files opened with one run each give 2. Keeping both registrations would give 4, and a run
// during inicializar_global would add one more.
TEST_F(Armazenamento, etapa_registrada_duas_vezes_roda_uma_vez_por_arquivo_aberto) {
    database::registrar_preparacao(&etapa_de_teste);
    database::registrar_preparacao(&etapa_de_teste);
    database::inicializar_global();
    database::selecionar_empresa("11111111000111");
    database::selecionar_empresa("22222222000122");
    EXPECT_EQ(etapas_executadas, 2);
}

TEST_F(Armazenamento, empresa_a_e_escolhida_antes_de_b_e_inativa_nunca) {
    // B is registered before A, and "0 Inativa" would come first by name, so neither registration
    // order nor a plain sort by name that ignores the flag gives the expected result. The three
    // empty braces skip trade name and both registrations to reach the active flag.
    instalar({{"22222222000122", "B Ltda"}, {"11111111000111", "A Ltda"}, {"33333333000133", "0 Inativa", {}, {}, {}, false}});
    database::inicializar_instalacao();
    EXPECT_EQ(database::empresa_ativa_cnpj(), "11111111000111");
    auto lista = database::listar_empresas();
    ASSERT_EQ(lista.size(), 2u);
    EXPECT_EQ(lista[0]->razao_social, "A Ltda");
    EXPECT_EQ(lista[1]->razao_social, "B Ltda");
    EXPECT_EQ(database::motor_ativo()->arquivo(), dados.pelmar() / "empresas" / "11111111000111.db");
}

// While the default file is in use, registering moves the program to a company, and the last of
// the list wins. The returned index rows keep the order of the input, and arquivo_banco holds the
// bare file name, not a path.
TEST_F(Armazenamento, registrar_com_arquivo_padrao_ativo_deixa_a_ultima_registrada) {
    database::inicializar_instalacao();
    auto indice = database::registrar_empresas({{"11111111000111", "A Ltda", "Loja A", "123", "456"},
                                                {"22222222000122", "B Ltda"}});
    ASSERT_EQ(indice.size(), 2u);
    EXPECT_EQ(indice[0]->cnpj, "11111111000111");
    EXPECT_EQ(indice[0]->arquivo_banco, "11111111000111.db");
    EXPECT_EQ(database::empresa_ativa_cnpj(), "22222222000122");
    // The company's details are written to its own file as well as to the global index, so this
    // reads them there through a separate connection.
    Sessao s(abrir(database::caminho_banco_empresa("11111111000111")));
    auto e = s.primeiro<Empresa>("ORDER BY id");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->razao_social, "A Ltda");
    EXPECT_EQ(e->nome_fantasia, "Loja A");
    EXPECT_EQ(e->cnpj, "11111111000111");
    EXPECT_EQ(e->inscricao_estadual, "123");
    EXPECT_EQ(e->inscricao_municipal, "456");
}

TEST_F(Armazenamento, registrar_com_empresa_x_ativa_deixa_x) {
    database::inicializar_global();
    // This company is selected without being registered, which is enough to make it active and to
    // keep a later registration from switching away.
    database::selecionar_empresa("99999999000199");
    database::registrar_empresas({{"11111111000111", "A Ltda"}});
    EXPECT_EQ(database::empresa_ativa_cnpj(), "99999999000199");
    // Registering again updates the same index row instead of adding one.
    database::registrar_empresas({{"11111111000111", "A Nova Ltda"}});
    // The index is in the global file, so it needs the global session; nova_sessao would work on
    // the active company's file.
    auto g = database::nova_sessao_global();
    auto r = g.consultar<EmpresaInstalada>("WHERE cnpj = '11111111000111'");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0]->razao_social, "A Nova Ltda");
}

TEST_F(Armazenamento, registro_sem_cnpj_ou_razao_falha_antes_de_gravar) {
    database::inicializar_instalacao();
    // A valid company goes ahead of each bad one. Checking and writing one entry at a time would
    // already have stored "Boa" when the error came, so the empty list at the end shows that the
    // whole list is checked first. A name of blanks counts as missing.
    for (auto ruim : {database::DadosEmpresa{"", "Sem CNPJ"}, database::DadosEmpresa{"11111111000111", "  "},
                      database::DadosEmpresa{"../../etc/x", "Caminho"}, database::DadosEmpresa{"123", "Curto"}}) {
        EXPECT_THROW(database::registrar_empresas({{"22222222000122", "Boa"}, ruim}), ErroValor);
    }
    EXPECT_TRUE(database::listar_empresas().empty());
    EXPECT_FALSE(database::empresa_ativa_cnpj().has_value());
}

TEST_F(Armazenamento, cnpj_so_chega_ao_caminho_como_14_digitos) {
    EXPECT_EQ(database::caminho_banco_empresa("12.345.678/0001-90").filename(), "12345678000190.db");
    // This text and "1234567800019/" below are both exactly 14 characters long, so a check of
    // length alone would let them through; it is the digits that must number 14. Punctuation in a
    // complete CNPJ is simply dropped, as the line above shows.
    EXPECT_THROW(database::caminho_banco_empresa("../../../tmp/x"), ErroValor);
    EXPECT_THROW(database::selecionar_empresa("1234567800019/"), ErroValor);
}

TEST_F(Armazenamento, nova_sessao_antes_de_abrir_o_banco) {
    try {
        database::nova_sessao();
        // FAIL returns from the test when nothing was thrown. An exception that is not a
        // std::logic_error passes the catch and also fails the test.
        FAIL();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Banco nao inicializado — chame database.inicializar() antes.");
    }
}

TEST_F(Armazenamento, migracao_leve_adiciona_coluna_com_padrao_e_preenche_uuids) {
    auto arquivo = dados.pelmar() / "pelmar_pdv.db";
    // SQLite creates a missing file but not a missing folder, and this file has to exist before
    // the first start.
    fs::create_directories(dados.pelmar());
    {
        // An older file: terminais without balanca_ativa, nor uuid; two rows.
        Sessao s(abrir(arquivo));
        s.executar("CREATE TABLE terminais (id INTEGER NOT NULL PRIMARY KEY, criado_em DATETIME, alterado_em DATETIME,"
                   " pendente_sincronizacao BOOLEAN, row_version INTEGER, dispositivo_origem VARCHAR(64),"
                   " nome VARCHAR(80) NOT NULL, identificador VARCHAR(30) NOT NULL)");
        s.executar("INSERT INTO terminais (nome, identificador) VALUES ('Um', 'UM'), ('Dois', 'DOIS')");
        s.commit();
    }
    // This start finds the old table and adds what it lacks, keeping the two rows.
    database::inicializar_instalacao();
    Sessao s(abrir(arquivo));
    auto linhas = s.linhas("SELECT balanca_ativa, tipo, uuid, ativo, balanca_baud FROM terminais ORDER BY id");
    ASSERT_EQ(linhas.size(), 2u);
    for (auto& l : linhas) {
        EXPECT_EQ(std::get<int64_t>(l[0]), 0);
        EXPECT_EQ(std::get<std::string>(l[1]), "PDV");
        EXPECT_EQ(std::get<std::string>(l[2]).size(), 36u);
        EXPECT_EQ(std::get<int64_t>(l[3]), 1);  // a boolean defaulting to true gets 1
        EXPECT_EQ(std::get<int64_t>(l[4]), 9600);
    }
    // Each row needs its own uuid, so the column cannot be filled by one shared default as the
    // others are.
    EXPECT_NE(linhas[0][2], linhas[1][2]);
    // The added column has no NOT NULL, whatever its declaration says.
    auto info = s.linhas("SELECT \"notnull\", dflt_value FROM pragma_table_info('terminais') WHERE name = 'ativo'");
    EXPECT_EQ(std::get<int64_t>(info[0][0]), 0);
    EXPECT_EQ(std::get<std::string>(info[0][1]), "1");
    // A second start finds nothing to do and keeps the uuids.
    auto antes = linhas[0][2];
    database::_reiniciar_estado();
    database::inicializar_instalacao();
    Sessao s2(abrir(arquivo));
    EXPECT_EQ(s2.escalar("SELECT uuid FROM terminais ORDER BY id"), antes);
}

// SQLite does not enforce the length in VARCHAR(8), so the old file can hold the long path. The
// limit of 120 is kept by valor_para_coluna, which the last part checks.
TEST_F(Armazenamento, porta_da_balanca_de_arquivo_antigo_guarda_caminho_de_dispositivo_de_120_caracteres) {
    auto arquivo = dados.pelmar() / "pelmar_pdv.db";
    fs::create_directories(dados.pelmar());
    {
        // A file made when the scale's port held 8 characters ("COM2"), with one station.
        Sessao s(abrir(arquivo));
        s.executar("CREATE TABLE terminais (id INTEGER NOT NULL PRIMARY KEY, uuid VARCHAR(36), criado_em DATETIME,"
                   " alterado_em DATETIME, pendente_sincronizacao BOOLEAN, row_version INTEGER,"
                   " dispositivo_origem VARCHAR(64), nome VARCHAR(80) NOT NULL, identificador VARCHAR(30) NOT NULL,"
                   " balanca_porta VARCHAR(8) NOT NULL DEFAULT 'COM2')");
        s.executar("INSERT INTO terminais (nome, identificador, balanca_porta) VALUES ('Caixa', 'CX1', 'COM3')");
        s.commit();
    }
    database::inicializar_instalacao();
    // 120 characters: a by-id path of a USB adapter, padded to the limit.
    const std::string base = "/dev/serial/by-id/usb-Prolific_Technology_Inc._USB-Serial_Controller-if00-port0";
    // The base has 79 characters, so 41 zeros are added. It must not grow past 120, because the
    // unsigned subtraction would wrap to a huge count.
    const std::string longa = base + std::string(120 - base.size(), '0');
    ASSERT_EQ(longa.size(), 120u);
    {
        auto s = database::nova_sessao();
        s.iniciar_escrita();
        auto t = s.primeiro<Terminal>("ORDER BY id");
        ASSERT_TRUE(t);
        EXPECT_EQ(t->balanca_porta, "COM3");
        // No save call is needed: the session tracks the object it handed out, and commit writes
        // the changed field.
        t->balanca_porta = longa;
        s.commit();
    }
    // Restarting makes the next read come from the file, and shows that a second start leaves the
    // long value whole.
    database::_reiniciar_estado();
    database::inicializar_instalacao();
    auto s = database::nova_sessao();
    EXPECT_EQ(s.primeiro<Terminal>("ORDER BY id")->balanca_porta, longa);
    // The form's length check follows the widened column: 120 go in, 121 are refused.
    const Campo porta{.nome = "balanca_porta", .rotulo = "Porta"};
    // The limit is taken from the model's descriptor, so the form check and the column declaration
    // cannot drift apart.
    const Coluna* coluna = Terminal::descritor().coluna("balanca_porta");
    ASSERT_TRUE(coluna);
    EXPECT_EQ(std::get<std::string>(valor_para_coluna(porta, *coluna, Convertido(longa))), longa);
    EXPECT_EQ(teste::mensagem_de<ConversaoError>([&] { valor_para_coluna(porta, *coluna, Convertido(longa + "1")); }),
              "Porta aceita no máximo 120 caracteres.");
}


TEST_F(Armazenamento, nota_de_arquivo_antigo_ganha_xml_contingencia_e_o_guarda_byte_a_byte) {
    auto arquivo = dados.pelmar() / "pelmar_pdv.db";
    fs::create_directories(dados.pelmar());
    {
        // An older file: notas_saida without the contingency XML, one authorized note.
        Sessao s(abrir(arquivo));
        s.executar("CREATE TABLE notas_saida (id INTEGER NOT NULL PRIMARY KEY, uuid VARCHAR(36), criado_em DATETIME,"
                   " alterado_em DATETIME, pendente_sincronizacao BOOLEAN, row_version INTEGER,"
                   " dispositivo_origem VARCHAR(64), numero VARCHAR(12), status VARCHAR(12) NOT NULL DEFAULT 'Rascunho')");
        s.executar("INSERT INTO notas_saida (numero, status) VALUES ('7', 'Autorizada')");
        s.commit();
    }
    database::inicializar_instalacao();
    // A signed XML as the library gave it: CDATA, accents, a CR LF and trailing blanks all stay.
    const std::string xml = "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe Id=\"NFe1\"><xJust>Sem comunica\xC3\xA7\xC3\xA3o"
                            " com a SEFAZ</xJust></infNFe>\r\n<infNFeSupl><qrCode><![CDATA[https://x/?p=1|2|2|07]]></qrCode>"
                            "</infNFeSupl></NFe>  ";
    // Declared outside the block because the note gets its id when it is saved, and the id is
    // needed after that session has closed.
    int64_t id = 0;
    {
        auto s = database::nova_sessao();
        s.iniciar_escrita();
        auto antiga = s.primeiro<NotaSaida>("ORDER BY id");
        ASSERT_TRUE(antiga);
        // An old note has no contingency XML at all, which is kept distinct from an empty text.
        EXPECT_FALSE(antiga->xml_contingencia);
        auto n = std::make_shared<NotaSaida>();
        n->modelo = "65";
        n->numero = "8";
        n->status = "Contingencia";
        n->xml_contingencia = xml;
        s.adicionar(n);
        s.commit();
        id = n->id;
    }
    // A new session has to load the note from the database instead of returning the object built
    // above, so the comparison covers what was really stored. Trimming the two final blanks or
    // turning CR LF into LF would make it fail.
    auto s = database::nova_sessao();
    auto n = s.obter<NotaSaida>(id);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->status, "Contingencia");
    EXPECT_EQ(n->xml_contingencia, xml);
}
