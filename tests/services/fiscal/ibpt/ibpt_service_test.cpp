// The IBPT table: import of the publisher's CSV (encodings, delimiters, header names, states),
// lookups by NCM, filling the products' percentages and the status summary.
#include "pelmar_core/services/fiscal/ibpt_service.h"

#include <gtest/gtest.h>

#include <fstream>

#include "apoio/pasta_temporaria.h"
#include "pelmar_core/database.h"
#include "pelmar_core/models/fiscal.h"
#include "pelmar_core/models/produto.h"

using namespace pelmar;
using namespace pelmar::core;
using namespace pelmar::core::ibpt_service;

namespace {

// The publisher's layout: ";" separated, Latin-1 ("\xE7\xE3" is "çã"), no state column.
const std::string ARQUIVO_SP =
    "codigo;ex;tipo;descricao;nacionalfederal;importadosfederal;estadual;municipal;vigenciainicio;vigenciafim;"
    "chave;versao;fonte\r\n"
    "01012100;;0;Cavalos reprodutores, de ra\xE7\x61 pura;13,45;15,45;18,00;0,00;01/01/2025;31/03/2025;A1B2C3;25.1.A;IBPT\r\n"
    "22021000;;0;\xC1gua mineral com adi\xE7\xE3o de a\xE7\xFA\x63\x61r;11,37;16,68;25,00;0,00;01/01/2025;31/03/2025;A1B2C3;25.1.A;IBPT\r\n"
    "22021000;01;0;Outra exce\xE7\xE3o da mesma NCM;1,00;2,00;3,00;4,00;01/01/2025;31/03/2025;A1B2C3;25.1.A;IBPT\r\n"
    "0000.00.00;;0;Linha sem NCM de verdade;0;0;0;0;;;;25.1.A;IBPT\r\n"
    ";;;linha sem nada;;;;;;;;;\r\n";

// Each test starts on a newly initialized database. The helpers open a session of their own per
// call, so what they read back has been committed, not merely held in another session's memory.
class tabela_ibpt : public ::testing::Test {
protected:
    // The database state belongs to the process, not to the fixture, so it is reset before
    // pointing it at this test's folder; without that, a test could go on using the previous one's
    // file.
    void SetUp() override {
        database::_reiniciar_estado();
        database::inicializar(dados.pelmar() / "empresa.db");
    }
    void TearDown() override { database::_reiniciar_estado(); }

    // With `uf` left empty, the state comes from the file's own column, and a line that has none
    // is stored under the empty state.
    static Json importar(std::string_view conteudo, std::string_view uf = {}) {
        auto s = database::nova_sessao();
        return importar_ibpt(s, conteudo, uf);
    }
    // Meant for COUNT queries: the result is dereferenced without a check and must be an integer,
    // or `std::get` throws.
    static int64_t contar(const std::string& sql) {
        auto s = database::nova_sessao();
        return std::get<int64_t>(*s.escalar(sql));
    }
    // Returns the refusal's message, or "(aceito)" when the import goes through, so a file
    // accepted by mistake fails the comparison with readable text. Any other exception type
    // escapes and fails the test.
    static std::string erro_de_importar(std::string_view conteudo) {
        try {
            importar(conteudo);
        } catch (const ImportacaoInvalidaError& e) {
            return e.what();
        }
        return "(aceito)";
    }
    // `ncm` is stored exactly as given, dots or blanks included, so tests can feed the service
    // untidy values. The id is returned because the session and its object end here.
    static int64_t produto(const char* codigo, std::optional<std::string> ncm, int64_t origem,
                           std::optional<Decimal> percentual = std::nullopt, bool ativo = true) {
        auto s = database::nova_sessao();
        auto p = std::make_shared<Produto>();
        p->codigo_barras = codigo;
        p->descricao = std::string("Produto ") + codigo;
        p->preco = Decimal(1);
        p->ncm = ncm;
        p->origem = origem;
        p->percentual_tributos = percentual;
        p->ativo = ativo;
        s.adicionar(p);
        s.commit();
        return p->id;
    }
    // Reads through a new session, so a change the service left uncommitted would not show. The id
    // must exist, as the product is dereferenced unchecked.
    static std::optional<Decimal> percentual(int64_t id) {
        auto s = database::nova_sessao();
        return s.obter<Produto>(id)->percentual_tributos;
    }

    teste::DadosTemporarios dados;
};

}  // namespace

TEST_F(tabela_ibpt, arquivo_do_publicador_em_latin1_sem_uf_fica_no_estado_padrao) {
    auto r = importar(ARQUIVO_SP, "sp");
    // Five data lines give four rows: the one without a code is dropped, while "0000.00.00" still
    // has eight digits and counts. The state given as "sp" is stored in capitals.
    EXPECT_EQ(r.dump(), R"({"importados":4,"substituidos":0,"ufs":["SP"],"versao":"25.1.A"})");
    auto s = database::nova_sessao();
    // Id order is the file's order, which the indexes below rely on.
    auto linhas = s.consultar<TabelaIbpt>("ORDER BY id");
    ASSERT_EQ(linhas.size(), 4u);
    EXPECT_EQ(linhas[0]->ncm, "01012100");
    EXPECT_EQ(linhas[0]->uf, "SP");
    EXPECT_EQ(linhas[0]->excecao, "0");
    EXPECT_EQ(linhas[0]->descricao, "Cavalos reprodutores, de raça pura");
    EXPECT_EQ(linhas[0]->nacional_federal, Decimal::de_texto("13.45"));
    EXPECT_EQ(linhas[0]->importados_federal, Decimal::de_texto("15.45"));
    EXPECT_EQ(linhas[0]->estadual, Decimal(18));
    EXPECT_EQ(linhas[0]->vigencia_inicio, instante_utc(2025, 1, 1));
    EXPECT_EQ(linhas[0]->vigencia_fim, instante_utc(2025, 3, 31));
    EXPECT_EQ(linhas[1]->descricao, "Água mineral com adição de açúcar");
    EXPECT_EQ(linhas[2]->excecao, "01");
    EXPECT_EQ(linhas[3]->ncm, "00000000") << "pontos tirados, os dígitos ficam";
}

TEST_F(tabela_ibpt, utf8_com_bom_e_virgula_como_separador) {
    // The quoted cells hold the delimiter itself: the comma in "13,85" must stay a decimal mark
    // and the one in the description must not shift the columns after it. "Nacional/Federal" has
    // to match despite its slash and capitals.
    std::string arquivo = "\xEF\xBB\xBF" "NCM,Descrição,Nacional/Federal,Estadual,UF,Versão\n"
                          "84713012,\"Notebook, até 3 kg\",\"13,85\",18,rj,24.2.B\n";
    auto r = importar(arquivo);
    EXPECT_EQ(r["ufs"], Json::array({"RJ"}));
    auto s = database::nova_sessao();
    auto l = s.primeiro<TabelaIbpt>("");
    // The header "Descrição" reduces to "descrição" and maps to nothing; "Versão" likewise.
    EXPECT_FALSE(l->descricao);
    EXPECT_FALSE(l->versao);
    EXPECT_EQ(l->nacional_federal, Decimal::de_texto("13.85"));
    EXPECT_EQ(l->estadual, Decimal(18));
    EXPECT_EQ(l->uf, "RJ");
    EXPECT_EQ(r["versao"], "");
}

TEST_F(tabela_ibpt, arquivo_recusado_nao_muda_nada) {
    // Four SP rows go in first, so a refused file that had already deleted or replaced some would
    // change the count checked at the end.
    importar(ARQUIVO_SP, "SP");
    struct Caso {
        std::string conteudo;
        std::string mensagem;
    } casos[] = {
        {"", "O arquivo está vazio ou não tem cabeçalho."},
        {"\r\n\r\n", "O arquivo está vazio ou não tem cabeçalho."},
        {"Código;descricao;estadual\n01012100;x;1\n",
         "Não encontrei a coluna de NCM. Baixe o arquivo em https://deolhonoimposto.ibpt.org.br — o formato "
         "esperado é o CSV por estado."},
        {"ncm;descricao\n;sem código\nabc;letras só\n", "Nenhuma linha com NCM válido foi encontrada."},
        {"codigo;uf;estadual\n01012100;SP;1234,5\n",
         "Linha 2 do arquivo (NCM 01012100): alíquota 1234.5000 fora do intervalo de 0 a 999,9999."},
    };
    for (auto& c : casos) EXPECT_EQ(erro_de_importar(c.conteudo), c.mensagem);
    EXPECT_EQ(contar("SELECT COUNT(*) FROM tabela_ibpt WHERE uf = 'SP'"), 4);
}

TEST_F(tabela_ibpt, o_endereco_do_publicador_vem_da_instalacao) {
    // The stream is a temporary, closed at the end of this statement, so the address is on disk
    // before the import reads it.
    std::ofstream(dados.pelmar() / "instalacao.ini") << "[instalacao]\nsite_ibpt = https://tabelas.exemplo\n";
    EXPECT_EQ(erro_de_importar("descricao\nx\n"),
              "Não encontrei a coluna de NCM. Baixe o arquivo em https://tabelas.exemplo — o formato esperado é o "
              "CSV por estado.");
}

TEST_F(tabela_ibpt, reimportar_o_estado_substitui_so_as_linhas_dele) {
    // Two RJ rows and one without a state, which the SP imports below must leave alone.
    importar("codigo;uf\n11111111;RJ\n22222222;RJ\n33333333;\n");
    auto primeira = importar(ARQUIVO_SP, "SP");
    auto segunda = importar(ARQUIVO_SP, "SP");
    EXPECT_EQ(segunda["substituidos"], primeira["importados"]);
    EXPECT_EQ(segunda["substituidos"], 4);
    EXPECT_EQ(contar("SELECT COUNT(*) FROM tabela_ibpt WHERE uf = 'RJ'"), 2);
    EXPECT_EQ(contar("SELECT COUNT(*) FROM tabela_ibpt WHERE uf = ''"), 1);
    // A file of state-less lines replaces only the state-less rows.
    auto sem_uf = importar("codigo\n44444444\n");
    // The one row replaced is 33333333, whose state cell was empty.
    EXPECT_EQ(sem_uf["substituidos"], 1);
    EXPECT_EQ(sem_uf["ufs"], Json::array({""}));
    // 2 of RJ, 4 of SP and the new state-less one.
    EXPECT_EQ(contar("SELECT COUNT(*) FROM tabela_ibpt"), 7);
}

TEST_F(tabela_ibpt, cabecalho_repetido_vale_o_mais_a_direita_e_celulas_faltando_ficam_vazias) {
    // Three cells under four headers: `estadual` takes the second of its two values, and the
    // absent `municipal` reads as zero.
    importar("ncm;estadual;estadual;municipal\n12345678;1;2\n");
    auto s = database::nova_sessao();
    auto l = s.primeiro<TabelaIbpt>("");
    EXPECT_EQ(l->estadual, Decimal(2));
    EXPECT_EQ(l->municipal, Decimal(0));
}

TEST(ibpt_celulas, percentuais) {
    struct Caso {
        const char* texto;
        const char* valor;
    } casos[] = {{"13,45", "13.45"}, {" 13.45 ", "13.45"}, {"", "0"},        {"abc", "0"},
                 {"7", "7"},         {"0,123456", "0.1235"}, {"-1,5", "-1.5"}, {"1.234,5", "0"}};
    // Text that is not a number gives zero instead of an error, and so does a thousands point
    // beside a decimal comma. Values are rounded to four places, 0.123456 becoming 0.1235. The
    // sign is kept, as the cell parser does not judge the range.
    for (auto& c : casos) EXPECT_EQ(_percentual(c.texto), Decimal::de_texto(c.valor)) << c.texto;
}

TEST(ibpt_celulas, datas) {
    EXPECT_EQ(_data("2025-01-31"), instante_utc(2025, 1, 31));
    EXPECT_EQ(_data("31/01/2025"), instante_utc(2025, 1, 31));
    EXPECT_EQ(_data(" 31-01-2025 "), instante_utc(2025, 1, 31));
    // The day comes first: this is 1 February, and single digits are accepted.
    EXPECT_EQ(_data("1/2/2025"), instante_utc(2025, 2, 1));
    EXPECT_FALSE(_data("31.01.2025"));
    // The form is right but the day does not exist, so the result is empty instead of rolling over
    // into March.
    EXPECT_FALSE(_data("31/02/2025"));
    EXPECT_FALSE(_data("31/01/25"));
    EXPECT_FALSE(_data(""));
}

TEST_F(tabela_ibpt, aliquota_por_ncm_nacional_importado_e_por_estado) {
    importar("codigo;uf;descricao;nacionalfederal;importadosfederal;estadual;municipal;versao\n"
             "2202.10.00;RJ;Água RJ;10,00;20,00;20,00;1,00;v1\n"
             "22021000;SP;Água SP;11,37;16,68;25,00;0,50;v1\n");
    auto s = database::nova_sessao();
    // No state is given and both rows match; RJ's is the one returned. Dots in the searched NCM
    // are ignored, and the total is 10 + 20 + 1 = 31.
    auto rj = aliquota_por_ncm(s, "2202.10.00");
    ASSERT_TRUE(rj);
    EXPECT_EQ(rj->dump(),
              R"({"ncm":"22021000","descricao":"Água RJ","federal":10.0,"estadual":20.0,"municipal":1.0,"total":31.0,"versao":"v1"})");
    // The last argument selects the imported rate: 16.68 + 25 + 0.50 = 42.18, against 11.37 + 25 +
    // 0.50 = 36.87 for domestic goods.
    auto sp = aliquota_por_ncm(s, "22021000", "sp", true);
    ASSERT_TRUE(sp);
    EXPECT_DOUBLE_EQ((*sp)["federal"].get<double>(), 16.68);
    EXPECT_DOUBLE_EQ((*sp)["total"].get<double>(), 42.18);
    EXPECT_DOUBLE_EQ((*aliquota_por_ncm(s, "22021000", "SP"))["total"].get<double>(), 36.87);
    // A state without rows finds nothing; another state's rates are not borrowed.
    EXPECT_FALSE(aliquota_por_ncm(s, "22021000", "MG"));
    EXPECT_FALSE(aliquota_por_ncm(s, "---"));
    // The lookup below goes through this same session, which sees the update without a commit.
    s.executar("UPDATE tabela_ibpt SET ativo = 0 WHERE uf = 'RJ'");
    EXPECT_EQ((*aliquota_por_ncm(s, "22021000"))["descricao"], "Água SP") << "a linha inativa não vale";
}

TEST_F(tabela_ibpt, aplicar_nos_produtos_conta_cada_caso) {
    importar("codigo;nacionalfederal;importadosfederal;estadual;municipal\n"
             "22021000;11,37;16,68;25,00;0,50\n",
             "SP");
    auto nacional = produto("1001", "22021000", 0);
    // Origin 1 takes the imported rate, and the dotted NCM still matches the table.
    auto importado = produto("1002", "2202.10.00", 1);
    // Already holds the computed value, so it counts among the products but not among those
    // updated.
    auto ja_certo = produto("1003", "22021000", 0, Decimal::de_texto("36.87"));
    // A blank NCM counts as none, and the percentage of 5 already there must survive.
    auto sem_ncm = produto("1004", "  ", 0, Decimal(5));
    auto fora = produto("1005", "99999999", 0);
    // Inactive, so it enters no count although its NCM is in the table.
    produto("1006", "22021000", 0, std::nullopt, false);
    auto s = database::nova_sessao();
    // The test never commits `s`, yet the checks below read through new sessions: the service has
    // to commit its own changes.
    auto r = aplicar_ibpt_nos_produtos(s, "SP");
    // The starter catalogue (6 products without NCM) counts as well: 6 + 5 active here.
    EXPECT_EQ(r.dump(), R"({"produtos":11,"atualizados":2,"sem_ncm":7,"sem_tabela":1})");
    EXPECT_EQ(percentual(nacional), Decimal::de_texto("36.87"));   // 11.37 + 25 + 0.50
    EXPECT_EQ(percentual(importado), Decimal::de_texto("42.18"));  // 16.68 + 25 + 0.50
    EXPECT_EQ(percentual(ja_certo), Decimal::de_texto("36.87"));
    EXPECT_EQ(percentual(sem_ncm), Decimal(5));
    EXPECT_FALSE(percentual(fora));
    auto s2 = database::nova_sessao();
    // The four active products with an NCM: `nacional`, `importado`, `ja_certo` and `fora`.
    EXPECT_EQ(aplicar_ibpt_nos_produtos(s2, "RJ")["sem_tabela"], 4) << "outro estado: nada casa";
}

TEST_F(tabela_ibpt, estado_das_tabelas_diz_a_versao_da_ultima_importacao) {
    auto s0 = database::nova_sessao();
    EXPECT_EQ(estado_das_tabelas(s0).dump(), R"({"cfops":42,"ibpt_registros":0,"ibpt_ufs":[],"ibpt_versao":""})");
    s0.fechar();
    importar("codigo;uf;versao\n11111111;RJ;24.2.B\n");
    importar("codigo;versao\n22222222;25.1.A\n33333333;25.1.A\n", "SP");
    // This file has no version column, and the status must go on showing 25.1.A. Its row counts in
    // the total, but its empty state stays out of the list.
    importar("codigo\n44444444\n");
    auto s = database::nova_sessao();
    EXPECT_EQ(estado_das_tabelas(s).dump(),
              R"({"cfops":42,"ibpt_registros":4,"ibpt_ufs":["RJ","SP"],"ibpt_versao":"25.1.A"})");
    s.fechar();
    // Importing RJ again replaces its 24.2.B row, and the version shown moves to this file's.
    importar("codigo;uf;versao\n11111111;RJ;25.2.C\n");
    auto s2 = database::nova_sessao();
    EXPECT_EQ(estado_das_tabelas(s2)["ibpt_versao"], "25.2.C");
}
