/*
 * Tests the PDF writer from the bottom up: glyph widths, cutting text to a width, escaping
 * strings, assembling the file's objects and then whole listings. Each layer rests on the one
 * before, since cutting and right alignment both use the widths. Exact positions are looked for in
 * the raw bytes, which works because the page contents are stored uncompressed. Page counts, sizes
 * and visible text come from outside programs, after qpdf has checked the file's structure.
 */
#include "pelmar_core/services/sistema/exportacao_service.h"

#include "apoio/pasta_temporaria.h"
#include "services/sistema/exportacao/consumidores.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

using namespace pelmar;
using namespace pelmar::core::exportacao_service;
using namespace std::chrono;

namespace {

// Fixed, so the issue time printed under the title can be compared as exact text.
const HoraLocal EMISSAO = local_days{year{2026} / 8 / 5} + hours{14} + minutes{32};

const std::vector<Coluna> COLUNAS = {
    {"Descrição", "texto"}, {"Vencimento", "texto"}, {"Valor", "moeda"}, {"Situação", "texto"}};

// Numbers start at 1 and appear in both the first cell and the value, so a row found on a page
// tells its place in the listing: row 62 reads "Título nº 62" and "R$ 62,00".
std::vector<Linha> linhas_numeradas(int n) {
    std::vector<Linha> linhas;
    for (int i = 1; i <= n; ++i)
        linhas.push_back({"Título nº " + std::to_string(i), "05/08/2026", "R$ " + std::to_string(i) + ",00",
                          i % 2 ? "Aberto" : "Pago"});
    return linhas;
}

std::filesystem::path conferido(const teste::PastaTemporaria& pasta, const std::string& bytes,
                                const std::string& nome = "lista.pdf") {
    return teste::pdf_conferido(pasta, bytes, nome);
}

// If qpdf prints no number, stoi throws and the test fails, so a failed run can't pass for a page
// count.
int paginas(const std::filesystem::path& pdf) {
    return std::stoi(teste::executar({"qpdf", "--show-npages", pdf.string()}).texto);
}

bool contem(const std::string& texto, const std::string& trecho) { return texto.find(trecho) != std::string::npos; }

// Matches plain substrings, so callers end a numbered title with a line break: "Título nº 1" alone
// would also be found inside "Título nº 10".
void trechos(const std::string& texto, std::initializer_list<std::string> presentes,
             std::initializer_list<std::string> ausentes = {}) {
    for (const auto& t : presentes) EXPECT_TRUE(contem(texto, t)) << "falta: " << t << "\n" << texto;
    for (const auto& t : ausentes) EXPECT_FALSE(contem(texto, t)) << "sobra: " << t;
}

// Returns the "Page size:" line without its line break, or the whole pdfinfo output when that
// label is absent.
std::string tamanho_da_pagina(const std::filesystem::path& pdf) {
    const std::string info = teste::executar({"pdfinfo", pdf.string()}).texto;
    const auto ini = info.find("Page size:");
    return ini == std::string::npos ? info : info.substr(ini, info.find('\n', ini) - ini);
}

}  // namespace

TEST(Largura, cada_glifo_tem_a_largura_da_tabela_de_helvetica) {
    // At size 1000 the width is the sum of the thousandths themselves.
    struct Caso {
        const char* texto;
        double milesimos;
    } casos[] = {
        {"'", 191},          {"ijl", 3 * 222},   {"|", 260},
        {" !,./:;[\\]ftI", 13 * 278},            {"()-`r", 5 * 333},
        {"{}", 2 * 334},     {"\"", 355},        {"*", 389},         {"^", 469},
        {"J", 500},          {"+<=>~", 5 * 584}, {"w", 722},         {"mM", 2 * 833},
        {"%", 889},          {"W", 944},         {"@", 1015},
        {"&ABCDEFGHKLNOPQRSTUVXYZ", 23 * 667},
        {"abcz09#$?_çÁ€😀", 14 * 556},  // everything else, accented letters and emoji included
    };
    for (const auto& c : casos) EXPECT_DOUBLE_EQ(_largura(c.texto, 1000), c.milesimos) << c.texto;
    // 944 + 222 + 222 = 1388 thousandths, times 10 / 1000.
    EXPECT_DOUBLE_EQ(_largura("Wij", 10), 13.88);
    EXPECT_DOUBLE_EQ(_largura("", 9), 0);
}

TEST(Cortar, texto_largo_demais_termina_em_reticencias_dentro_do_limite) {
    // "abcdefghij" at 10 points is 46.14 wide; "..." is 8.34.
    EXPECT_EQ(_cortar("abcdefghij", 10, 46.14), "abcdefghij");
    EXPECT_EQ(_cortar("abcdefghij", 10, 46.13), "abcdefg...");  // 36.14 + 8.34 fits, 41.70 + 8.34 not
    EXPECT_EQ(_cortar("abcdefghij", 10, 30), "abc...");         // 16.68 + 8.34 fits, 22.24 + 8.34 not
    // The dots are kept even when they are wider than the limit, 8.34 against 5, so a result can
    // exceed a very narrow limit.
    EXPECT_EQ(_cortar("abcdefghij", 10, 5), "...");
    // 11.12 + 8.34 = 19.46 fits in 20. These letters take two bytes each in UTF-8, so cutting by
    // bytes could split one.
    EXPECT_EQ(_cortar("çãõéí", 10, 20), "çã...");  // accented letters are one character each
}

// Parentheses delimit a PDF string and the backslash is its escape sign, so all three need a
// backslash in front. What the code page can't hold becomes one question mark per character, not
// per byte.
TEST(EscaparPdf, barra_e_parenteses_escapados_e_texto_em_windows_1252) {
    EXPECT_EQ(_escapar_pdf("a\\b(c)"), "a\\\\b\\(c\\)");
    EXPECT_EQ(_escapar_pdf("Ação"), "A\xE7\xE3o");
    EXPECT_EQ(_escapar_pdf("€ “x” – ™"), "\x80 \x93x\x94 \x96 \x99");
    EXPECT_EQ(_escapar_pdf("a😀b"), "a?b");
    EXPECT_EQ(_escapar_pdf("\u0081\u4E2D"), "??");  // undefined in the code page; a CJK letter
    EXPECT_EQ(_escapar_pdf("x\xFFy"), "x?y");       // a byte that is not UTF-8
}

TEST(MontarPdf, referencias_cruzadas_apontam_para_o_inicio_de_cada_objeto) {
    const std::string pdf = _montar_pdf({"BT /F1 12 Tf 10 10 Td (um) Tj ET", "BT /F2 12 Tf 10 10 Td (dois) Tj ET"},
                                        200, 100);
    ASSERT_EQ(pdf.rfind("%PDF-1.4\n1 0 obj\n", 0), 0u);
    // Searches from the end, where the file keeps the offset of its cross-reference table.
    const auto startxref = pdf.rfind("startxref\n");
    ASSERT_NE(startxref, std::string::npos);
    const std::size_t xref = std::stoul(pdf.substr(startxref + 10));
    ASSERT_EQ(pdf.compare(xref, 5, "xref\n"), 0);
    // 4 fixed objects and 2 per page: 8 objects plus the free entry.
    ASSERT_EQ(pdf.compare(xref, 29, "xref\n0 9\n0000000000 65535 f \n"), 0);
    for (int obj = 1; obj <= 8; ++obj) {
        // "xref\n" and "0 9\n" take 9 bytes and each entry exactly 20, the free one being entry 0.
        // Object 1 is therefore at xref + 29. Readers compute the same positions, so an entry of
        // another length would shift all that follow.
        const std::string entrada = pdf.substr(xref + 9 + 20 * obj, 20);
        ASSERT_EQ(entrada.substr(10), " 00000 n \n") << obj;
        const std::size_t deslocamento = std::stoul(entrada.substr(0, 10));
        // " 0 obj\n" is 7 characters, added to the digits of the number.
        EXPECT_EQ(pdf.substr(deslocamento, std::to_string(obj).size() + 7), std::to_string(obj) + " 0 obj\n") << obj;
    }
    // Each page's content comes just before the page itself: 5 and 6 for the first, 7 and 8 for
    // the second.
    EXPECT_TRUE(contem(pdf, "2 0 obj\n<< /Type /Pages /Kids [6 0 R 8 0 R] /Count 2 >>\nendobj\n"));
    // The length counts the 32 bytes of the content and leaves out the line break before
    // endstream.
    EXPECT_TRUE(contem(pdf, "5 0 obj\n<< /Length 32 >>\nstream\nBT /F1 12 Tf 10 10 Td (um) Tj ET\nendstream\nendobj\n"));
    EXPECT_TRUE(contem(pdf, "/MediaBox [0 0 200 100]"));
    EXPECT_TRUE(pdf.ends_with(fmt::format("trailer\n<< /Size 9 /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", xref)));
    teste::PastaTemporaria pasta;
    const auto caminho = conferido(pasta, pdf);
    EXPECT_EQ(paginas(caminho), 2);
    trechos(teste::texto_do_pdf(caminho), {"um", "dois"});
}

// 62 is exactly 2 x 31, so this also shows that a full last page doesn't open an empty third one.
TEST(ListagemPdf, sessenta_e_duas_linhas_em_duas_paginas_de_31_com_rodape) {
    teste::PastaTemporaria pasta;
    const auto caminho = conferido(pasta, para_pdf("Títulos em aberto", COLUNAS, linhas_numeradas(62), true,
                                                   "", EMISSAO));
    EXPECT_EQ(paginas(caminho), 2);
    const std::string p1 = teste::texto_do_pdf(caminho, 1, 1);
    const std::string p2 = teste::texto_do_pdf(caminho, 2, 2);
    // Title, record count, column labels and footer are repeated on both pages, and the count is
    // that of the whole listing.
    for (const std::string& p : {p1, p2})
        trechos(p, {"Títulos em aberto", "62 registro(s) - emitido em 05/08/2026 14:32", "Descrição", "Situação",
                    "Pelmar Gestao"});
    trechos(p1, {"Pagina 1 de 2", "Título nº 1\n", "Título nº 31\n"}, {"Título nº 32\n"});
    trechos(p2, {"Pagina 2 de 2", "Título nº 32\n", "Título nº 62\n", "R$ 62,00"}, {"Título nº 31\n"});
}

TEST(ListagemPdf, duas_mil_linhas_em_paisagem_e_retrato) {
    teste::PastaTemporaria pasta;
    const auto linhas = linhas_numeradas(2000);
    // 2000 rows: 64 full pages of 31 and one of 16 lying down; 42 of 47 and one of 26 standing.
    const auto deitado = conferido(pasta, para_pdf("Razão", COLUNAS, linhas, true, "Filial Centro", EMISSAO), "d.pdf");
    EXPECT_EQ(paginas(deitado), 65);
    // 64 x 31 = 1984, so the last page starts at row 1985. A given company name replaces the
    // default "Pelmar Gestao" in the footer.
    trechos(teste::texto_do_pdf(deitado, 65, 65),
            {"Pagina 65 de 65", "Filial Centro", "Título nº 1985\n", "Título nº 2000\n"},
            {"Título nº 1984\n", "Pelmar Gestao"});

    const auto em_pe = conferido(pasta, para_pdf("Razão", COLUNAS, linhas, false, "", EMISSAO), "p.pdf");
    EXPECT_EQ(paginas(em_pe), 43);
    EXPECT_TRUE(contem(tamanho_da_pagina(em_pe), "595 x 842 pts"));
    // With 47 rows to a page, the second holds 48 to 94; the rows on either side must be absent.
    trechos(teste::texto_do_pdf(em_pe, 2, 2), {"Título nº 48\n", "Título nº 94\n", "Pagina 2 de 43"},
            {"Título nº 47\n", "Título nº 95\n"});
}

TEST(ListagemPdf, listagem_vazia_tem_uma_pagina_com_o_cabecalho) {
    teste::PastaTemporaria pasta;
    const auto caminho = conferido(pasta, para_pdf("Sem títulos", COLUNAS, {}, true, "", EMISSAO));
    EXPECT_EQ(paginas(caminho), 1);
    EXPECT_TRUE(contem(tamanho_da_pagina(caminho), "842 x 595 pts"));
    trechos(teste::texto_do_pdf(caminho),
            {"Sem títulos", "0 registro(s) - emitido em 05/08/2026 14:32", "Vencimento", "Pagina 1 de 1"});
    // And with no columns at all there is still a page.
    EXPECT_EQ(paginas(conferido(pasta, para_pdf("", {}, {}, true, "", EMISSAO), "nada.pdf")), 1);
}

TEST(ListagemPdf, posicoes_no_conteudo_seguem_as_larguras_proporcionais) {
    // Two short columns both weigh the minimum 40, so each gets half of 778: the second starts at
    // 32 + 389. A money value is right-aligned: "R$ 1,00" is 3447 thousandths, 29.2995 at 8.5.
    const std::vector<Coluna> colunas = {{"A", "texto"}, {"B", "moeda"}};
    const std::string pdf = para_pdf("T", colunas, {{"x", "R$ 1,00"}, {"y"}}, true, "", EMISSAO);
    // Colours stay in force until changed, so the order matters: dark blue for the band, white for
    // the labels drawn over it, then black for the rows. Labels start 4 points inside their
    // column, at 32 + 4 = 36 and 32 + 389 + 4 = 425. The parentheses of "registro(s)" appear
    // escaped.
    EXPECT_TRUE(contem(pdf, "BT /F2 14 Tf 32 549 Td (T) Tj ET\nBT /F1 8 Tf 32 535 Td (2 registro\\(s\\) - emitido em "
                            "05/08/2026 14:32) Tj ET\n0.118 0.227 0.373 rg\n32 513 778 15 re f\n1 1 1 rg\n"
                            "BT /F2 9 Tf 36 517 Td (A) Tj ET\nBT /F2 9 Tf 425 517 Td (B) Tj ET\n0 0 0 rg\n"));
    // The right edge is 32 + 778 - 4 = 806, and 806 - 29.2995 = 776.7005, written with two
    // decimals. Rows go down 15 points at a time, from 502 to 487.
    EXPECT_TRUE(contem(pdf, "BT /F1 8.5 Tf 36.00 502 Td (x) Tj ET\nBT /F1 8.5 Tf 776.70 502 Td (R$ 1,00) Tj ET\n"));
    // The second row gets the light band first; its missing money cell is empty, at the right edge.
    EXPECT_TRUE(contem(pdf, "0.957 0.965 0.976 rg\n32 483 778 15 re f\n0 0 0 rg\nBT /F1 8.5 Tf 36.00 487 Td (y) Tj ET\n"
                            "BT /F1 8.5 Tf 806.00 487 Td () Tj ET\n"));
    // "Pagina 1 de 1" is 6171 thousandths, 46.2825 at 7.5: 842 - 32 - 46.2825 = 763.7175.
    EXPECT_TRUE(contem(pdf, "BT /F1 7.5 Tf 32 26 Td (Pelmar Gestao) Tj ET\nBT /F1 7.5 Tf 763.72 26 Td (Pagina 1 de 1) Tj ET"));
}

TEST(ListagemPdf, textos_largos_cortados_com_reticencias_acentos_e_simbolos) {
    // Three long labels all weigh the cap of 0.35 x 778, so each column gets a third of 778 and
    // its label is cut to that less 8.
    const std::vector<Coluna> colunas = {
        {"Observação muito comprida para uma coluna que não comporta tudo isto", "texto"},
        {"Outra observação longa demais para caber inteira no espaço que sobra aqui", "texto"},
        {"Quantidade de itens devolvidos pelo cliente na loja matriz durante o mês", "inteiro"}};
    std::vector<Linha> linhas = {{"Pão (francês) \\ 😀", "x", "1"}};
    teste::PastaTemporaria pasta;
    const auto caminho = conferido(pasta, para_pdf("Preços & Promoções", colunas, linhas, true, "", EMISSAO));
    const std::string texto = teste::texto_do_pdf(caminho);
    // The absent pieces are the ends of the three labels, which would show if a label had been
    // printed whole. Parentheses and backslash come back as typed, while the emoji has become a
    // question mark.
    trechos(texto, {"Preços & Promoções", "Pão (francês) \\ ?"}, {"tudo isto", "sobra aqui", "o mês"});
    const double limite = 778.0 / 3 - 8;
    for (const auto& c : colunas) {
        // Cuts the label again with the size and limit the page should have used, so finding this
        // exact text in the PDF also confirms the column width.
        const std::string cortado = _cortar(c.rotulo, 9, limite);
        ASSERT_TRUE(cortado.ends_with("...")) << cortado;
        EXPECT_LE(_largura(cortado, 9), limite);
        // An "m" is 7.497 wide at size 9, and no character in these labels is wider, so the cut
        // text must end within that distance of the limit.
        EXPECT_GT(_largura(cortado, 9) + _largura("m", 9), limite);  // nothing more would have fitted
        EXPECT_TRUE(contem(texto, cortado)) << texto;
    }
}

TEST(ListagemPdf, paginas_viram_imagem_para_conferir_a_olho) {
    teste::PastaTemporaria pasta;
    auto linhas = linhas_numeradas(40);
    // Row 3, on the first page, so the picture shows a cut cell among ordinary ones.
    linhas[2][0] = "Descrição bem mais longa do que a coluna aguenta mostrar inteira na página, por isso sai cortada com reticências no fim";
    const auto caminho = conferido(pasta, para_pdf("Títulos a receber", COLUNAS, linhas, true, "", EMISSAO));
    // The last part is a file name prefix, not a folder: pdftoppm adds the page number and
    // extension, giving "listagem-1.png". The pictures go to the build folder, apart from the
    // test's temporary one.
    const auto destino = teste::pasta_de_artefatos("exportacao") / "listagem";
    const auto r = teste::executar({"pdftoppm", "-png", "-r", "80", caminho.string(), destino.string()});
    ASSERT_EQ(r.codigo, 0) << r.erros;
    // 40 rows fill one page of 31 and put 9 on a second, hence two pictures.
    for (const char* pagina : {"listagem-1.png", "listagem-2.png"}) {
        const auto png = destino.parent_path() / pagina;
        ASSERT_TRUE(std::filesystem::exists(png)) << png;
        // A rough lower bound on the picture's size; whether the page looks right is left to the
        // person viewing it.
        EXPECT_GT(std::filesystem::file_size(png), 5000u);
    }
}
