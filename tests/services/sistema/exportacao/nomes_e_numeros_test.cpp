/*
 * Pins down the small text rules around an export: the file name built from title and time, the
 * reading of Brazilian-formatted text as a number, spreadsheet column letters, cell style numbers
 * and the choice of writer by format name. These are pure string and number checks that need no
 * files or outside programs. The export checks look at the choice of writer and the error for an
 * unknown format, not at the documents themselves.
 */
#include "pelmar_core/services/sistema/exportacao_service.h"

#include <gtest/gtest.h>

using namespace pelmar::core::exportacao_service;
using namespace std::chrono;

namespace {

HoraLocal as(int ano, unsigned mes, unsigned dia, int hora, int minuto) {
    return local_days{year{ano} / month{mes} / day{dia}} + hours{hora} + minutes{minuto};
}

}  // namespace

TEST(NomeDeArquivo, titulo_vira_minusculas_com_hifens_data_e_hora) {
    struct Caso {
        const char* titulo;
        const char* extensao;
        const char* esperado;
    } casos[] = {
        {"Contas a Pagar", "csv", "contas-a-pagar-20260805-1432.csv"},
        {"Relatório  de_Vendas / Março", "xlsx", "relatório-de-vendas-março-20260805-1432.xlsx"},
        {"ÁGUA & Esgoto", "pdf", "água-esgoto-20260805-1432.pdf"},
        {" -Caixa- ", "pdf", "caixa-20260805-1432.pdf"},
        {"Lote 2026-08", "csv", "lote-2026-08-20260805-1432.csv"},
        {"a__b\t c", "csv", "a-b-c-20260805-1432.csv"},
    };
    // A run of spaces, underscores, hyphens or symbols becomes one hyphen and none is left at the
    // ends, so " -Caixa- " gives "caixa". Accented letters stay and are lowered too: "ÁGUA"
    // becomes "água".
    for (const auto& c : casos) EXPECT_EQ(nome_de_arquivo(c.titulo, c.extensao, as(2026, 8, 5, 14, 32)), c.esperado);
}

// Without a fallback these titles would leave nothing before the date. An emoji counts as neither
// letter nor digit.
TEST(NomeDeArquivo, titulo_sem_letras_nem_digitos_vira_listagem) {
    for (const char* titulo : {"", "!!!", "...?", "  ", "- _ -", "😀"})
        EXPECT_EQ(nome_de_arquivo(titulo, "csv", as(2026, 8, 5, 14, 32)), "listagem-20260805-1432.csv") << titulo;
}

TEST(NomeDeArquivo, data_e_hora_tem_zeros_a_esquerda) {
    EXPECT_EQ(nome_de_arquivo("x", "pdf", as(2027, 1, 2, 3, 4)), "x-20270102-0304.pdf");
}

TEST(NumeroDe, textos_formatados_voltam_a_ser_numeros) {
    struct Caso {
        const char* texto;
        double esperado;
    } casos[] = {
        {"R$ 1.234,56", 1234.56}, {"12,5%", 12.5},       {"12,5 %", 12.5},     {"1234", 1234},
        {"1.234.567", 1234567},   {"-12,5", -12.5},      {"-R$5,00", -5},      {"  R$ 10 ", 10},
        {"R$1.234,5%", 1234.5},   {"0,001", 0.001},      {"999", 999},         {"R$   7", 7},
        {"R$\u00A01.234,56", 1234.56},  // the no-break space of money formatters
        {"\u2003-12,5\u00A0%", -12.5},
    };
    for (const auto& c : casos) {
        const auto n = numero_de(c.texto);
        // Stops the test here when there is no value, because the next line dereferences it.
        ASSERT_TRUE(n) << c.texto;
        EXPECT_DOUBLE_EQ(*n, c.esperado) << c.texto;
    }
}

// A point only groups digits in threes, so "1.5" and "1.000.00" fail, and a comma needs digits on
// both sides. The minus goes before the currency sign, never after it.
TEST(NumeroDe, o_que_nao_tem_forma_de_numero_nao_e_numero) {
    // "-R$ 5" matches the money shape but leaves "- 5" once the sign is taken away.
    for (const char* texto : {"", "   ", "abc", "12/03/2026", "1.5", "1.2345", "1234.567", "R$", "12,", ",5",
                              "-R$ 5,00", "1,2,3", "R$ -5", "5 %%", "+5", "1 234", "1\u00A0234",
                              "R$ 1.234,56 €", "1e5", "1.000.00"})
        EXPECT_FALSE(numero_de(texto)) << texto;
    // Digits beyond what a double holds would reach the workbook as "inf", which no reader takes.
    EXPECT_FALSE(numero_de(std::string(400, '9')));
}

// There is no zero digit: 26 single letters and 26 x 26 = 676 pairs come first, so index 702 is
// the first with three letters.
TEST(ColunaExcel, letras_em_base_26_bijetiva) {
    struct Caso {
        std::size_t indice;
        const char* letras;
    } casos[] = {{0, "A"}, {25, "Z"}, {26, "AA"}, {27, "AB"}, {51, "AZ"}, {52, "BA"}, {701, "ZZ"}, {702, "AAA"}};
    for (const auto& c : casos) EXPECT_EQ(_coluna_excel(c.indice), c.letras) << c.indice;
}

TEST(EstiloDaColuna, moeda_decimal_e_percentual_tem_formato_o_resto_nao) {
    EXPECT_EQ(_estilo_da_coluna("moeda"), 2);
    EXPECT_EQ(_estilo_da_coluna("decimal"), 3);
    EXPECT_EQ(_estilo_da_coluna("percentual"), 3);
    EXPECT_EQ(_estilo_da_coluna("inteiro"), 0);
    EXPECT_EQ(_estilo_da_coluna("texto"), 0);
    EXPECT_EQ(_estilo_da_coluna(""), 0);
}

TEST(Exportar, escolhe_o_escritor_pelo_nome_sem_importar_maiusculas) {
    const std::vector<Coluna> colunas = {{"Nome", "texto"}};
    const std::vector<Linha> linhas = {{"Ana"}};
    EXPECT_EQ(exportar("CSV", "t", colunas, linhas), para_csv("t", colunas, linhas));
    // An xlsx workbook is a ZIP package, and those start with the bytes "PK".
    EXPECT_EQ(exportar("Xlsx", "t", colunas, linhas).substr(0, 2), "PK");
    EXPECT_EQ(exportar("pdf", "t", colunas, linhas).substr(0, 9), "%PDF-1.4\n");
}

TEST(Exportar, formato_desconhecido_e_recusado_com_o_nome_recebido) {
    try {
        exportar("DOCX", "t", {}, {});
        // Without this a call that threw nothing would pass the test.
        FAIL() << "devia recusar";
    } catch (const ExportacaoError& e) {
        EXPECT_STREQ(e.what(), "Formato de exportação desconhecido: DOCX");
    }
    EXPECT_THROW(exportar("", "t", {}, {}), ExportacaoError);
}
