// GCC 12 reports a maybe-uninitialized member inside <regex>'s own automaton (std::function moved
// while the pattern compiles) wherever the patterns below are built: a known false positive of
// the library, not of this file. Silenced for this file alone so that every other warning shows.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "pelmar_core/boleto/pdf.h"

#include "pelmar_core/pdf/escritor.h"

#include "apoio/pasta_temporaria.h"
#include "services/sistema/exportacao/consumidores.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

using namespace pelmar;
using namespace pelmar::core::boleto::pdf;
using namespace std::chrono;

namespace {

// Bank 341, due 22/02/2025, R$ 123,45, free field 1091234567812345678901230.
const std::string CODIGO_BARRAS = "34191100000000123451091234567812345678901230";
const std::string LINHA_DIGITAVEL = "34191.09123 34567.812341 56789.012301 1 10000000012345";

// A static PIX BR Code as a bank would issue it (CRC16 at the end included).
const std::string PAYLOAD_PIX =
    "00020126580014br.gov.bcb.pix0136123e4567-e89b-12d3-a456-42661417400052040000530398654071234.505802BR"
    "5917LOJA EXEMPLO LTDA6009SAO PAULO62150511BOLETO12345630488B6";

DadosBoleto exemplo() {
    DadosBoleto d;
    d.banco_codigo = "341";
    d.banco_nome = "Banco Itaú S.A.";
    d.linha_digitavel = LINHA_DIGITAVEL;
    d.codigo_barras = CODIGO_BARRAS;
    d.vencimento = year{2025} / 2 / 22;
    d.valor = Decimal::de_texto("1234.5");
    d.nosso_numero = "109/12345678-8";
    d.agencia_codigo = "1234 / 56789-0";
    d.carteira = "109";
    d.numero_documento = "NF 4521";
    d.data_documento = year{2025} / 1 / 10;
    d.data_processamento = year{2025} / 1 / 11;
    d.beneficiario = "Loja Exemplo Ltda";
    d.beneficiario_documento = "12.345.678/0001-90";
    d.pagador = "João da Silva Araújo";
    d.pagador_documento = "123.456.789-09";
    d.pagador_endereco = "Rua das Flores, 100 - Centro - São Paulo/SP";
    d.instrucoes = {"Não receber após 30 dias.", "Multa de 2% após o vencimento.", "Juros de 1% ao mês."};
    d.pix_payload = PAYLOAD_PIX;
    return d;
}

struct Palavra {
    std::string texto;
    double x0, y0, x1, y1;  // from the top-left corner, as pdftotext measures
};

// The words of one page with their boxes, read by pdftotext -bbox.
std::vector<Palavra> palavras(const std::filesystem::path& pdf, int pagina = 1) {
    const auto s = teste::executar({"pdftotext", "-bbox", "-f", std::to_string(pagina), "-l",
                                    std::to_string(pagina), pdf.string(), "-"});
    static const std::regex re(
        R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
    std::vector<Palavra> r;
    for (std::sregex_iterator it(s.texto.begin(), s.texto.end(), re), fim; it != fim; ++it) {
        const auto& m = *it;
        r.push_back({m[5].str(), std::stod(m[1].str()), std::stod(m[2].str()), std::stod(m[3].str()),
                     std::stod(m[4].str())});
    }
    return r;
}

std::vector<Palavra> achar(const std::vector<Palavra>& ps, const std::string& texto) {
    std::vector<Palavra> r;
    for (const auto& p : ps)
        if (p.texto == texto) r.push_back(p);
    return r;
}

std::size_t vezes(const std::string& texto, const std::string& trecho) {
    std::size_t n = 0;
    for (auto p = texto.find(trecho); p != std::string::npos; p = texto.find(trecho, p + 1)) ++n;
    return n;
}

// The content streams of a PDF of ours, in page order (the writer puts them uncompressed).
std::vector<std::string> conteudos(const std::string& pdf) {
    std::vector<std::string> r;
    for (auto p = pdf.find(">>\nstream\n"); p != std::string::npos; p = pdf.find(">>\nstream\n", p + 1)) {
        const auto ini = p + 10;
        r.push_back(pdf.substr(ini, pdf.find("\nendstream", ini) - ini));
    }
    return r;
}

struct Retangulo {
    double x, y, largura, altura;  // PDF coordinates, as written
};

std::vector<Retangulo> retangulos(const std::string& conteudo) {
    static const std::regex re(R"(^(-?[\d.]+) (-?[\d.]+) ([\d.]+) ([\d.]+) re f$)",
                               std::regex::ECMAScript | std::regex::multiline);
    std::vector<Retangulo> r;
    for (std::sregex_iterator it(conteudo.begin(), conteudo.end(), re), fim; it != fim; ++it)
        r.push_back({std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4])});
    return r;
}

std::filesystem::path conferido(const teste::PastaTemporaria& pasta, const std::string& bytes,
                                const std::string& nome = "boleto.pdf") {
    return teste::pdf_conferido(pasta, bytes, nome);
}

}  // namespace

TEST(CodigoDoBanco, tres_digitos_e_o_digito_do_modulo_11) {
    struct Caso {
        const char* codigo;
        const char* esperado;
    } casos[] = {{"237", "237-2"}, {"341", "341-7"}, {"001", "001-9"}, {"1", "001-9"},   {"104", "104-0"},
                 {"756", "756-0"}, {"33", "033-7"},  {"2375", "237-2"}, {"0-0-1", "001-9"}};
    for (const auto& c : casos) EXPECT_EQ(codigo_banco_com_dv(c.codigo), c.esperado) << c.codigo;
}

TEST(BarrasI25, dois_digitos_dao_nove_barras_ate_21_6) {
    // "12": start (two narrow bars), the five bars of 1 (W N N N W) spaced by the five spaces of
    // 2 (N W N N W), then the stop (wide bar, narrow space, narrow bar). In narrow modules the
    // bars start at 0, 2, 4, 8, 12, 14, 16, 22, 26.
    const std::vector<std::pair<double, double>> esperado = {
        {0, 0.8}, {1.6, 0.8}, {3.2, 2.4}, {6.4, 0.8}, {9.6, 0.8}, {11.2, 0.8}, {12.8, 2.4}, {17.6, 2.4}, {20.8, 0.8}};
    const auto barras = barras_i25("12");
    ASSERT_EQ(barras.size(), esperado.size());
    for (std::size_t i = 0; i < barras.size(); ++i) {
        EXPECT_NEAR(barras[i].x, esperado[i].first, 1e-9) << i;
        EXPECT_NEAR(barras[i].largura, esperado[i].second, 1e-9) << i;
    }
    EXPECT_NEAR(largura_barras("12"), 21.6, 1e-9);
}

TEST(BarrasI25, cada_digito_tem_o_padrao_de_duas_largas_em_cinco) {
    // N = narrow (0.8), W = wide (2.4), as the symbology defines them.
    const char* padroes[10] = {"NNWWN", "WNNNW", "NWNNW", "WWNNN", "NNWNW", "WNWNN", "NWWNN", "NNNWW", "WNNWN", "NWNWN"};
    auto letra = [](double w) { return std::abs(w - 0.8) < 1e-9 ? 'N' : std::abs(w - 2.4) < 1e-9 ? 'W' : '?'; };
    for (int d = 0; d < 10; ++d) {
        // As the first digit of a pair it gives the bars; as the second, the spaces after them.
        const auto como_barra = barras_i25(std::to_string(d) + "0");
        // Appended rather than prefixed: GCC 12 at -O3 misreads the prefix's insert (-Wrestrict).
        const auto como_espaco = barras_i25(std::string("0").append(std::to_string(d)));
        std::string barras, espacos;
        for (int k = 2; k < 7; ++k) {
            barras += letra(como_barra[k].largura);
            espacos += letra(como_espaco[k + 1].x - como_espaco[k].x - como_espaco[k].largura);
        }
        EXPECT_EQ(barras, padroes[d]) << d;
        EXPECT_EQ(espacos, padroes[d]) << d;
    }
}

TEST(BarrasI25, codigo_de_44_digitos_tem_324_pontos) {
    // 3.2 of start, 22 pairs of 14.4, 4 of stop; 2 + 110 + 2 bars. Punctuation is ignored.
    const auto barras = barras_i25("3419.11000 00000 12345 10912 34567 81234 56789 01230");
    ASSERT_EQ(barras.size(), 114u);
    EXPECT_NEAR(largura_barras(CODIGO_BARRAS), 324.0, 1e-9);
    EXPECT_NEAR(barras.back().x + barras.back().largura, 324.0, 1e-9);
    double preto = 0;
    for (const auto& b : barras) preto += b.largura;
    EXPECT_NEAR(preto, 1.6 + 22 * 7.2 + 3.2, 1e-9);  // every digit's bars: 3 narrow and 2 wide
}

TEST(BarrasI25, quantidade_impar_de_digitos_e_recusada) {
    try {
        barras_i25(CODIGO_BARRAS.substr(0, 43));
        FAIL() << "devia recusar";
    } catch (const LayoutError& e) {
        EXPECT_STREQ(e.what(), "Interleaved 2 of 5 exige quantidade par de dígitos; vieram 43.");
    }
    DadosBoleto d = exemplo();
    d.codigo_barras = "123";
    EXPECT_THROW(gerar(d), pelmar::core::boleto::BoletoError);
}

TEST(BoletoPdf, uma_pagina_a4_com_recibo_corte_e_ficha_legiveis) {
    teste::PastaTemporaria pasta;
    const auto caminho = conferido(pasta, gerar(exemplo()));
    const auto info = teste::executar({"pdfinfo", caminho.string()}).texto;
    EXPECT_NE(info.find("Pages:           1\n"), std::string::npos) << info;
    EXPECT_NE(info.find("595 x 841 pts"), std::string::npos) << info;
    const std::string texto = teste::texto_do_pdf(caminho);
    // Every field of the grid is on both parts; only the compensation slip has the QR caption.
    for (const char* t : {"Banco Itaú S.A.", "341-7", LINHA_DIGITAVEL.c_str(), "Local de pagamento",
                          "Pagável em qualquer banco até o vencimento.", "Vencimento", "22/02/2025", "Beneficiário",
                          "Loja Exemplo Ltda   12.345.678/0001-90", "Agência / Código do beneficiário",
                          "1234 / 56789-0", "Data do documento", "10/01/2025", "Nº do documento", "NF 4521",
                          "Espécie doc.", "Aceite", "Data processamento", "11/01/2025", "Nosso número",
                          "109/12345678-8", "Carteira", "Espécie doc.", "Quantidade", "xValor",
                          "(=) Valor do documento", "1.234,50", "Instruções (texto de responsabilidade do beneficiário)",
                          "Não receber após 30 dias.", "Multa de 2% após o vencimento.", "Juros de 1% ao mês.",
                          "(-) Desconto / Abatimento", "(+) Juros / Multa", "(=) Valor cobrado",
                          "João da Silva Araújo", "123.456.789-09   Rua das Flores, 100 - Centro - São Paulo/SP"}) {
        // pdftotext keeps runs of blanks only in -layout; compare on single blanks.
        std::string t1 = std::regex_replace(std::string(t), std::regex(" +"), " ");
        EXPECT_EQ(vezes(std::regex_replace(texto, std::regex(" +"), " "), t1), 2u) << t1;
    }
    // Labels that are also the start of other texts: "Espécie doc.", "Recibo do Pagador".
    EXPECT_EQ(vezes(texto, "Espécie"), 4u);
    EXPECT_EQ(vezes(texto, "Pagador"), 3u);
    EXPECT_EQ(vezes(texto, "Recibo do Pagador"), 1u);
    EXPECT_EQ(vezes(texto, "Corte na linha pontilhada"), 1u);
    EXPECT_EQ(vezes(texto, "Ficha de Compensação"), 1u);
    EXPECT_EQ(vezes(texto, "Pague com Pix"), 1u);
}

TEST(BoletoPdf, leitor_de_codigos_le_as_barras_e_o_pix_do_boleto_impresso_a_300_dpi) {
    teste::PastaTemporaria pasta;
    const auto caminho = conferido(pasta, gerar(exemplo()));
    // Kept under the build folder so a person can look at the page afterwards.
    const auto imagem = teste::pasta_de_artefatos("boleto") / "boleto";
    ASSERT_EQ(teste::executar({"pdftoppm", "-png", "-r", "300", caminho.string(), imagem.string()}).codigo, 0);
    const auto lido = teste::executar({"zbarimg", "-q", imagem.string() + "-1.png"});
    ASSERT_EQ(lido.codigo, 0) << lido.erros;
    EXPECT_NE(lido.texto.find("I2/5:" + CODIGO_BARRAS + "\n"), std::string::npos) << lido.texto;
    EXPECT_NE(lido.texto.find("QR-Code:" + PAYLOAD_PIX + "\n"), std::string::npos) << lido.texto;
}

TEST(BoletoPdf, barras_desenhadas_na_largura_exata_abaixo_da_ficha) {
    const auto ops = conteudos(gerar(exemplo()));
    ASSERT_EQ(ops.size(), 1u);
    // Receipt 224 high from 18 mm, 18 + 16 to the compensation slip, 224 more, 14 below it: the
    // bars' top is 547.02 from the top, their bottom 841 - 547.02 - 36.85 = 257.13 in PDF terms.
    EXPECT_NE(ops[0].find("\n56.69 257.13 0.80 36.85 re f\n58.29 257.13 0.80 36.85 re f\n"), std::string::npos);
    EXPECT_TRUE(ops[0].ends_with("\n379.89 257.13 0.80 36.85 re f"));  // stop bar ends 324 after the margin
}

TEST(BoletoPdf, qr_code_com_zona_de_silencio_de_4_modulos_dentro_dos_24_mm) {
    const std::string conteudo = conteudos(gerar(exemplo()))[0];
    // The square sits 8 points left of the right column and 8 below the instructions' top line:
    // x = 56.69 + 361.61 - 68.03 - 8, top 413.02 + 8 from the page top, so its bottom is at
    // 841 - 421.02 - 68.03 = 351.94.
    const std::string quadrado = "1 1 1 rg\n342.28 351.94 68.03 68.03 re f\n0 0 0 rg\n";
    const auto ini = conteudo.find(quadrado);
    ASSERT_NE(ini, std::string::npos);
    // The 161-byte payload takes version 9: 53 modules and 4 of margin on each side.
    const double modulo = 24 * 72 / 25.4 / 61;
    double x_min = 1e9, x_max = 0, y_min = 1e9, y_max = 0;
    for (const auto& r : retangulos(conteudo.substr(ini + quadrado.size()))) {
        if (r.altura > 2) break;  // the barcode follows the QR Code
        x_min = std::min(x_min, r.x), x_max = std::max(x_max, r.x + r.largura);
        y_min = std::min(y_min, r.y), y_max = std::max(y_max, r.y + r.altura);
    }
    EXPECT_NEAR(x_min, 342.28 + 4 * modulo, 0.02);
    EXPECT_NEAR(x_max, 342.28 + 57 * modulo, 0.02);
    EXPECT_NEAR(y_min, 351.94 + 4 * modulo, 0.02);
    EXPECT_NEAR(y_max, 351.94 + 57 * modulo, 0.02);
}

TEST(BoletoPdf, sem_pix_ou_com_pix_grande_demais_nao_ha_qr_nem_legenda) {
    for (const std::string& payload : {std::string(), std::string(413, 'A'), std::string(900, 'x')}) {
        DadosBoleto d = exemplo();
        d.pix_payload = payload;
        const std::string pdf = gerar(d);
        const std::string conteudo = conteudos(pdf)[0];
        EXPECT_EQ(retangulos(conteudo).size(), 114u) << payload.size();  // the bars only
        EXPECT_EQ(conteudo.find("Pague com Pix"), std::string::npos);
        teste::PastaTemporaria pasta;
        EXPECT_EQ(vezes(teste::texto_do_pdf(conferido(pasta, pdf)), "Pague com Pix"), 0u);
    }
}

TEST(BoletoPdf, so_as_cinco_primeiras_instrucoes_sao_impressas) {
    DadosBoleto d = exemplo();
    d.instrucoes = {"Instrução um", "Instrução dois", "Instrução três", "Instrução quatro", "Instrução cinco",
                    "Instrução seis"};
    teste::PastaTemporaria pasta;
    const std::string texto = teste::texto_do_pdf(conferido(pasta, gerar(d)));
    for (const char* t : {"Instrução um", "Instrução dois", "Instrução três", "Instrução quatro", "Instrução cinco"})
        EXPECT_EQ(vezes(texto, t), 2u) << t;
    EXPECT_EQ(vezes(texto, "Instrução seis"), 0u);
}

TEST(BoletoPdf, valores_com_duas_casas_arredondados_para_o_par_e_vazio_quando_ausente) {
    struct Caso {
        std::optional<Decimal> desconto;
        std::optional<Decimal> mora;
        const char* texto_desconto;
        const char* texto_mora;
    } casos[] = {
        {Decimal::de_texto("0.125"), Decimal::de_texto("0.135"), "0,12", "0,14"},
        {Decimal::de_texto("1234567.891"), Decimal::de_texto("-5"), "1.234.567,89", "-5,00"},
        {Decimal::de_texto("999.995"), std::nullopt, "1.000,00", nullptr},
        {std::nullopt, Decimal::de_texto("12"), nullptr, "12,00"},
    };
    for (const auto& c : casos) {
        DadosBoleto d = exemplo();
        d.desconto = c.desconto;
        d.mora_multa = c.mora;
        teste::PastaTemporaria pasta;
        const auto ps = palavras(conferido(pasta, gerar(d)));
        // The receipt's right column: discount in 155.02-177.02, interest in 177.02-199.02 from the
        // top; a value is right-aligned 3 points before the slip's right edge, 535.31.
        auto valores_em = [&](double topo) {
            std::vector<std::string> r;
            for (const auto& p : ps)
                if (p.x0 > 418.3 && p.y0 > topo + 7 && p.y1 < topo + 22 + 3) r.push_back(p.texto);
            return r;
        };
        auto esperado = [](const char* t) { return t ? std::vector<std::string>{t} : std::vector<std::string>{}; };
        EXPECT_EQ(valores_em(155.02), esperado(c.texto_desconto));
        EXPECT_EQ(valores_em(177.02), esperado(c.texto_mora));
    }
}

TEST(BoletoPdf, campos_nas_posicoes_da_ficha_conferidas_pelo_leitor_de_pdf) {
    teste::PastaTemporaria pasta;
    const auto ps = palavras(conferido(pasta, gerar(exemplo())));
    // Margin 56.69, slip width 481.61: right-column values end at 535.31, the digitable line at
    // 536.31. Bottoms of the rows holding the values on the receipt and on the compensation slip.
    struct Caso {
        const char* palavra;
        double fim;                 // right edge of the word
        double base_recibo, base_ficha;  // the baseline: the bottom of its row
    } casos[] = {
        {"22/02/2025", 535.31, 89.02, 347.02},
        {"1234", -1, 111.02, 369.02},
        {"109/12345678-8", 535.31, 133.02, 391.02},
        {"1.234,50", 535.31, 155.02, 413.02},
        {"10000000012345", 536.31, 67.02, 325.02},
    };
    for (const auto& c : casos) {
        auto achadas = achar(ps, c.palavra);
        ASSERT_EQ(achadas.size(), 2u) << c.palavra;
        std::sort(achadas.begin(), achadas.end(), [](auto& a, auto& b) { return a.y0 < b.y0; });
        const double bases[2] = {c.base_recibo, c.base_ficha};
        for (int i = 0; i < 2; ++i) {
            if (c.fim > 0) {
                EXPECT_NEAR(achadas[i].x1, c.fim, 0.05) << c.palavra;
            }
            // The box's bottom is the baseline plus the font's descent (a fraction of the size).
            EXPECT_GE(achadas[i].y1, bases[i] - 3) << c.palavra;
            EXPECT_LE(achadas[i].y1, bases[i] + 3) << c.palavra;
        }
    }
    const auto legenda = achar(ps, "Pague");
    ASSERT_EQ(legenda.size(), 1u);
    EXPECT_NEAR(legenda[0].x0, 342.28, 0.05);  // under the QR Code's left edge
    EXPECT_GT(legenda[0].y0, 413.02 + 8 + 68.03);
    EXPECT_LT(legenda[0].y1, 413.02 + 88);  // inside the instructions block
    const auto banco = achar(ps, "341-7");
    ASSERT_EQ(banco.size(), 2u);
    EXPECT_NEAR(banco[0].x0, 56.69 + 126, 0.05);
}

TEST(BoletoPdf, varios_boletos_um_por_pagina_cada_um_como_o_avulso) {
    std::vector<DadosBoleto> lote;
    for (const char* nn : {"109/00000001-1", "109/00000002-2", "109/00000003-3"}) {
        lote.push_back(exemplo());
        lote.back().nosso_numero = nn;
    }
    lote[1].pix_payload.clear();
    const std::string pdf = gerar_varios(lote);
    const auto paginas = conteudos(pdf);
    ASSERT_EQ(paginas.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(paginas[i], conteudos(gerar(lote[i]))[0]) << i;
    teste::PastaTemporaria pasta;
    const auto caminho = conferido(pasta, pdf);
    const auto info = teste::executar({"pdfinfo", "-f", "1", "-l", "3", caminho.string()}).texto;
    EXPECT_EQ(vezes(info, "595 x 841 pts"), 3u) << info;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(vezes(teste::texto_do_pdf(caminho, i + 1, i + 1), lote[i].nosso_numero), 2u) << i;
}

TEST(BoletoPdf, lote_vazio_e_recusado) {
    try {
        gerar_varios({});
        FAIL() << "devia recusar";
    } catch (const LayoutError& e) {
        EXPECT_STREQ(e.what(), "Nenhum boleto para imprimir.");
    }
}

TEST(BoletoPdf, datas_ausentes_ficam_em_branco_e_datas_tem_zeros_a_esquerda) {
    DadosBoleto d = exemplo();
    d.data_documento.reset();
    d.data_processamento = year{2025} / 3 / 5;
    d.vencimento = year{2025} / 4 / 7;
    teste::PastaTemporaria pasta;
    const std::string texto = teste::texto_do_pdf(conferido(pasta, gerar(d)));
    EXPECT_EQ(vezes(texto, "05/03/2025"), 2u);
    EXPECT_EQ(vezes(texto, "07/04/2025"), 2u);
    EXPECT_EQ(vezes(texto, "10/01/2025"), 0u);
}

TEST(BoletoPdf, beneficiario_e_pagador_sem_nome_ou_documento_nao_comecam_em_branco) {
    DadosBoleto d = exemplo();
    d.beneficiario.clear();
    d.pagador_documento.clear();
    d.pagador_endereco = "Rua das Flores, 100";
    teste::PastaTemporaria pasta;
    const auto ps = palavras(conferido(pasta, gerar(d)));
    // Values start 3 points into their cell: 56.69 + 3.
    for (const char* primeira : {"12.345.678/0001-90", "Rua"}) {
        const auto achadas = achar(ps, primeira);
        ASSERT_EQ(achadas.size(), 2u) << primeira;
        for (const auto& p : achadas) EXPECT_NEAR(p.x0, 59.69, 0.05) << primeira;
    }
}
