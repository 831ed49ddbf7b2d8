/*
 * Checks the bytes returned by para_xlsx through a reader that shares no code with the writer. The
 * tests build a workbook from a title, columns and rows and pass it to ler, which saves it and
 * runs the Python script LEITOR on it. The script's JSON gives the zip parts, the raw sheet XML
 * and the cells as openpyxl understands them, so a test can compare either the stored text or its
 * meaning. Most tests share COLUNAS and LINHAS, so a change to that sample data shifts the
 * expected cells, widths and filter range together.
 */
#include "pelmar_core/services/sistema/exportacao_service.h"

#include "apoio/pasta_temporaria.h"
#include "services/sistema/exportacao/consumidores.h"

#include <gtest/gtest.h>

using namespace pelmar;
using namespace pelmar::core::exportacao_service;

namespace {

// Reads the workbook with openpyxl and Python's zipfile and prints what a test compares.
const char* LEITOR = R"(
import json, sys, zipfile, openpyxl
caminho = sys.argv[1]
z = zipfile.ZipFile(caminho)
partes = [(i.filename, i.compress_type) for i in z.infolist()]
declaracoes = [z.read(n).decode('utf-8').startswith('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>') for n, _ in partes]
wb = openpyxl.load_workbook(caminho)
ws = wb.worksheets[0]
celulas = {}
for linha in ws.iter_rows():
    for c in linha:
        celulas[c.coordinate] = {
            'valor': c.value, 'tipo': c.data_type, 'formato': c.number_format,
            'negrito': bool(c.font.b), 'cor': c.font.color.rgb if c.font.color is not None else None,
            'preenchimento': c.fill.fill_type, 'fundo': c.fill.fgColor.rgb,
        }
larguras = {k: v.width for k, v in ws.column_dimensions.items()}
print(json.dumps({'partes': partes, 'declaracoes': declaracoes,
                  'planilha': z.read('xl/worksheets/sheet1.xml').decode('utf-8'), 'planilhas': wb.sheetnames,
                  'celulas': celulas, 'larguras': larguras, 'filtro': ws.auto_filter.ref,
                  'max_linha': ws.max_row, 'max_coluna': ws.max_column}))
)";

// The temporary folder is a local object, so the file is still there while Python reads it and the
// parsed result is returned by value. Python needs openpyxl installed for these tests to run.
Json ler(const std::string& bytes) {
    teste::PastaTemporaria pasta;
    teste::gravar(pasta / "lista.xlsx", bytes);
    return teste::python_json(LEITOR, {(pasta / "lista.xlsx").string()});
}

// One column for each type name under test. The position fixes the letter used in the
// expectations: A is texto, B moeda, C inteiro, D decimal and E percentual.
const std::vector<Coluna> COLUNAS = {
    {"Descrição", "texto"}, {"Valor", "moeda"}, {"Qtd", "inteiro"}, {"Peso", "decimal"}, {"Taxa", "percentual"},
};

// The rows are uneven on purpose: the first fills five columns, the second has a missing value in
// C and stops at D, and the third stops at B. They also hold text in numeric columns ("abc", "x"),
// characters that XML must escape, and outer spaces that have to survive.
const std::vector<Linha> LINHAS = {
    {"Café & <Leite>", "R$ 1.234,56", "1.000", "2,500", "12,5%"},
    {"Açúcar", "abc", std::nullopt, "x"},
    {"  espaços  ", "-R$5,00"},
};

}  // namespace

TEST(Xlsx, partes_na_ordem_do_pacote_todas_com_deflate_e_declaracao_xml) {
    const Json r = ler(para_xlsx("Contas", COLUNAS, LINHAS));
    const Json esperado = Json::parse(R"([
        ["[Content_Types].xml", 8], ["_rels/.rels", 8], ["xl/workbook.xml", 8],
        ["xl/_rels/workbook.xml.rels", 8], ["xl/styles.xml", 8], ["xl/worksheets/sheet1.xml", 8]
    ])");
    // Comparing the whole array checks names, order and compression together. The 8 is the zip
    // method number for deflate, as Python's zipfile reports it.
    EXPECT_EQ(r["partes"], esperado);
    for (const auto& d : r["declaracoes"]) EXPECT_TRUE(d.get<bool>());
}

TEST(Xlsx, cabecalho_em_negrito_branco_sobre_azul_escuro) {
    const Json c = ler(para_xlsx("Contas", COLUNAS, LINHAS))["celulas"];
    const char* rotulos[] = {"Descrição", "Valor", "Qtd", "Peso", "Taxa"};
    const char* refs[] = {"A1", "B1", "C1", "D1", "E1"};
    for (int i = 0; i < 5; ++i) {
        const Json& h = c[refs[i]];
        EXPECT_EQ(h["valor"], rotulos[i]);
        EXPECT_EQ(h["tipo"], "s");
        EXPECT_TRUE(h["negrito"].get<bool>());
        EXPECT_EQ(h["cor"], "FFFFFFFF");
        EXPECT_EQ(h["preenchimento"], "solid");
        EXPECT_EQ(h["fundo"], "FF1E3A5F");
    }
    // A data cell is checked too, so a header style applied to the whole sheet would fail here.
    EXPECT_FALSE(c["A2"]["negrito"].get<bool>());
}

TEST(Xlsx, colunas_numericas_viram_numeros_com_o_formato_do_tipo_e_letras_ficam_texto) {
    const Json c = ler(para_xlsx("Contas", COLUNAS, LINHAS))["celulas"];
    struct Caso {
        const char* ref;
        Json valor;
        const char* tipo;
        const char* formato;
    } casos[] = {
        {"A2", "Café & <Leite>", "s", "General"},
        {"B2", 1234.56, "n", "\"R$\"\\ #,##0.00"},
        {"C2", 1000.0, "n", "General"},  // "inteiro": a number, but no format of its own
        {"D2", 2.5, "n", "#,##0.000"},
        {"E2", 12.5, "n", "#,##0.000"},  // a percentage stays in percent units
        {"A3", "Açúcar", "s", "General"},
        {"B3", "abc", "s", "General"},
        {"D3", "x", "s", "General"},
        {"A4", "  espaços  ", "s", "General"},
        {"B4", -5.0, "n", "\"R$\"\\ #,##0.00"},
    };
    // The type is compared as well as the value: a number stored as text would look right in a
    // spreadsheet but could not be summed. Text that does not parse as a number, such as "abc"
    // under moeda, must stay a string with the General format.
    for (const auto& k : casos) {
        const Json& cel = c[k.ref];
        EXPECT_EQ(cel["valor"], k.valor) << k.ref;
        EXPECT_EQ(cel["tipo"], k.tipo) << k.ref;
        EXPECT_EQ(cel["formato"], k.formato) << k.ref;
    }
    // The row that ends early has no cell beyond its last value.
    EXPECT_TRUE(c["E3"]["valor"].is_null());
    // openpyxl walks the full rectangle A1:E4, so a cell that was not written still appears in the
    // JSON, with a null value.
    EXPECT_TRUE(c["C4"]["valor"].is_null());
}

TEST(Xlsx, numeros_gravados_com_ponto_decimal_e_o_indice_do_formato) {
    // Looks at the raw XML because openpyxl would hide how a number was spelled. Style 1 is the
    // header, 2 is money, 3 serves both decimal and percentage, and 0 is the plain integer; these
    // indexes must agree with the order of the formats in the styles part.
    const std::string xml = ler(para_xlsx("Contas", COLUNAS, LINHAS))["planilha"];
    for (const char* celula : {R"(<c r="B2" s="2"><v>1234.56</v></c>)", R"(<c r="C2" s="0"><v>1000.0</v></c>)",
                               R"(<c r="D2" s="3"><v>2.5</v></c>)", R"(<c r="E2" s="3"><v>12.5</v></c>)",
                               R"(<c r="B4" s="2"><v>-5.0</v></c>)",
                               R"(<c r="A1" s="1" t="inlineStr"><is><t>Descrição</t></is></c>)",
                               R"(<c r="A2" t="inlineStr"><is><t xml:space="preserve">Café &amp; &lt;Leite&gt;</t></is></c>)"})
        EXPECT_NE(xml.find(celula), std::string::npos) << celula;
}

TEST(Xlsx, larguras_das_colunas_seguem_o_maior_texto_entre_10_e_60) {
    // A: "Café & <Leite>" has 14 characters; B: "R$ 1.234,56" 11; the rest stay at the minimum.
    const Json r = ler(para_xlsx("Contas", COLUNAS, LINHAS));
    // The width is the longest text plus 2, counted in characters and not in UTF-8 bytes: 14 + 2 =
    // 16, where the 15 bytes of the same text would give 17. In C the longest text is "1.000", and
    // 5 + 2 = 7 is raised to 10.
    EXPECT_EQ(r["larguras"]["A"], 16.0);
    EXPECT_EQ(r["larguras"]["B"], 13.0);
    EXPECT_EQ(r["larguras"]["C"], 10.0);
    EXPECT_EQ(r["larguras"]["E"], 10.0);
    const std::vector<Coluna> uma = {{"Obs", "texto"}};
    const Json longa = ler(para_xlsx("t", uma, {{std::string(100, 'x')}}));
    // 100 + 2 = 102 is cut to the upper limit of 60.
    EXPECT_EQ(longa["larguras"]["A"], 60.0);
}

TEST(Xlsx, filtro_cobre_o_cabecalho_e_todas_as_linhas) {
    // One header row and three data rows end at row 4, and the fifth column is E.
    EXPECT_EQ(ler(para_xlsx("Contas", COLUNAS, LINHAS))["filtro"], "A1:E4");
}

TEST(Xlsx, vinte_e_sete_colunas_terminam_em_AA) {
    std::vector<Coluna> colunas;
    // Letters A to Z cover 26 columns, so the 27th is the first that needs two letters. Column
    // names have no zero digit, which is where a plain base 26 conversion goes wrong.
    for (int i = 0; i < 27; ++i) colunas.push_back({"C" + std::to_string(i + 1), "inteiro"});
    std::vector<Linha> linhas(3, Linha(27, std::string("7")));
    const Json r = ler(para_xlsx("Larga", colunas, linhas));
    EXPECT_EQ(r["celulas"]["AA1"]["valor"], "C27");
    EXPECT_EQ(r["celulas"]["AA4"]["valor"], 7.0);
    EXPECT_EQ(r["filtro"], "A1:AA4");
    EXPECT_EQ(r["max_coluna"], 27);
}

TEST(Xlsx, nome_da_planilha_tem_31_caracteres_sem_barras) {
    struct Caso {
        const char* titulo;
        const char* planilha;
    } casos[] = {
        {"Contas/Pagar de agosto de 2026, filial centro", "Contas-Pagar de agosto de 2026,"},
        {"Caixa\\Banco", "Caixa-Banco"},
        {"", "Listagem"},
        {"Títulos: vencidos? [todos]*", "Títulos- vencidos- -todos--"},
        {"Ações & \"Cotas\"", "Ações & \"Cotas\""},
        // Nothing left once the characters XML cannot carry are dropped: an empty name is no name.
        {"\x01\x02", "Listagem"},
    };
    // Excel limits a sheet name to 31 characters and forbids some punctuation; each forbidden
    // character becomes a hyphen, so the length is kept. The first title is cut right after
    // "2026,", its 31st character.
    for (const auto& c : casos)
        EXPECT_EQ(ler(para_xlsx(c.titulo, COLUNAS, {}))["planilhas"], Json::array({c.planilha})) << c.titulo;
}

TEST(Xlsx, listagem_vazia_e_sem_colunas_abre_com_o_filtro_em_A1) {
    const Json vazia = ler(para_xlsx("Nada", COLUNAS, {}));
    EXPECT_EQ(vazia["filtro"], "A1:E1");
    EXPECT_EQ(vazia["max_linha"], 1);
    // With no columns there is no last letter to build the range from, so the filter falls back to
    // the single cell A1.
    EXPECT_EQ(ler(para_xlsx("Nada", {}, {}))["filtro"], "A1:A1");
}

TEST(Xlsx, caracteres_que_o_xml_nao_aceita_nao_estragam_a_planilha) {
    const std::vector<Coluna> uma = {{"Obs\x01", "texto"}};
    // Control characters are dropped, while the byte 0xFF, which is invalid in UTF-8, becomes the
    // replacement character U+FFFD. The literals are split because a hex escape takes in the hex
    // digits that follow: "\x0bb" would be read as one escape.
    const Json r = ler(para_xlsx("t", uma, {{"a\x0b" "b"}, {"c\xff" "d"}}));
    EXPECT_EQ(r["celulas"]["A1"]["valor"], "Obs");
    EXPECT_EQ(r["celulas"]["A2"]["valor"], "ab");
    EXPECT_EQ(r["celulas"]["A3"]["valor"], "c\xEF\xBF\xBD" "d");
}
