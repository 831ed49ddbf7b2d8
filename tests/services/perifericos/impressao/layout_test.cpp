// The receipt, the order document and the test page, character by character. Every expected
// line is written out here with its runs of blanks counted by hand.
#include <gtest/gtest.h>

#include "pelmar_core/base/texto.h"
#include "pelmar_core/services/perifericos/impressao_service.h"
#include "services/perifericos/impressao/apoio_impressao.h"

using namespace pelmar::core;
using namespace pelmar::core::impressao_service;
using pelmar::Json;
using pelmar::teste::b;
using pelmar::teste::linhas;

namespace {

// The rule travels as a tag instead of a run of dashes, so it reads the same whatever the number
// of columns.
const std::string R = "</linha_simples>";

// All four header lines are present, which fixes where later lines fall: rule at 4, title at 5,
// sale line at 6 and, with an operator, the first item at 12. Tests that pick lines by index
// depend on it.
Json empresa_completa() {
    return Json{{"nome", "MERCADO BOM PRECO"},
                {"documento", "CNPJ 12345678000199"},
                {"endereco", "Rua A, 10, Centro - Campinas - SP"},
                {"telefone", "(19) 3333-4444"}};
}

Json item(const char* descricao, const char* qtd, const char* preco, const char* desconto, const char* total) {
    return Json{{"descricao", descricao},
                {"quantidade", qtd},
                {"preco_unitario", preco},
                {"desconto", desconto},
                {"total", total}};
}

// The worked example: sale 152, three items, 48 columns.
Json venda_exemplo() {
    // The amounts agree: 25.90 + 9.90 + 2.00 is 37.80, less 2.00 is 35.80, so this sub-total is
    // already net of the soap's own 1.00. The date has no offset and is printed as it stands, with
    // no change of time zone.
    return Json{{"numero", 152},
                {"tipo", "Venda"},
                {"data", "2026-03-05T17:42:00"},
                {"operador", "Ana"},
                {"cliente", ""},
                {"cpf_cnpj", ""},
                {"sub_total", "37.80"},
                {"desconto", "2.00"},
                {"total", "35.80"},
                {"forma_pagamento", "Dinheiro"},
                {"pontos", 35},
                {"promocoes", Json::array({"Leve 3 pague 2"})},
                {"itens", Json::array({item("ARROZ TIPO 1 5KG", "1", "25.90", "0", "25.90"),
                                       item("BANANA PRATA KG", "1.250", "7.92", "0", "9.90"),
                                       item("SABONETE", "3", "1.00", "1.00", "2.00")})}};
}

const Json CONFIG_48 = Json{{"colunas", 48}, {"cabecalho", ""}, {"rodape", ""}};

class Layout : public ::testing::Test {
    // Holds the time zone for as long as each test runs; the expected times of dates given in UTC
    // depend on it. The formatting and test page cases print no date and do without it.
    pelmar::teste::FusoSaoPaulo fuso;
};

}  // namespace

// ---- formatting ----

TEST(Formatos, dinheiro_com_duas_casas_empate_para_o_par_e_pontos_de_milhar) {
    // A tie goes to the even digit: 2.345 gives 2,34 and 2.355 gives 2,36. Those are passed as
    // text because a double could not hold them exactly and the tie would be lost. An amount that
    // rounds to zero loses its minus sign; null and empty text count as zero.
    const std::vector<std::pair<Json, std::string>> casos = {
        {1234.5, "1.234,50"},       {0, "0,00"},
        {-7.5, "-7,50"},            {nullptr, "0,00"},
        {"", "0,00"},               {"2.345", "2,34"},
        {"2.355", "2,36"},          {"1234567.891", "1.234.567,89"},
        {"0.005", "0,00"},          {"-0.001", "0,00"},
        {"100", "100,00"},          {"999999", "999.999,00"},
        {"-1234.5", "-1.234,50"},   {"12.000", "12,00"},
    };
    for (const auto& [valor, texto] : casos) EXPECT_EQ(_dinheiro(valor), texto) << valor.dump();
}

TEST(Formatos, quantidade_inteira_sem_casas_e_as_demais_com_tres) {
    // Whether decimals are shown depends on the value, not on how it is written: "2.000" prints as
    // 2, while 0.25 prints as 0,250. 1.2345 is a tie and goes to the even 1,234. Unlike amounts,
    // quantities get no thousands dots.
    const std::vector<std::pair<Json, std::string>> casos = {
        {"2.000", "2"}, {1.5, "1,500"},   {nullptr, "0"},    {"0.25", "0,250"},
        {1000, "1000"}, {"1.2345", "1,234"}, {"-3", "-3"}, {"12345", "12345"},
    };
    for (const auto& [valor, texto] : casos) EXPECT_EQ(_quantidade(valor), texto) << valor.dump();
}

TEST(Formatos, valor_que_nao_e_numero_e_recusado) {
    EXPECT_THROW(_dinheiro(Json("doze")), std::invalid_argument);
    // A JSON true is refused as well, not taken as 1.
    EXPECT_THROW(_quantidade(Json(true)), std::invalid_argument);
}

TEST(DuasColunas, rotulo_cortado_com_reticencias_e_valor_sempre_inteiro) {
    // The value "12,00" needs 5 columns and a blank before it, so a label has 48 - 5 - 1 = 42. The
    // 45-character label is cut to 41 plus the ellipsis; the 42-character one fits whole.
    const std::string abc45 = "ABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJKLMNO";
    const std::string abc42 = "ABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJKL";
    const std::string d46(46, 'd'), d47(47, 'd'), d48(48, 'd'), d50(50, 'e');
    struct Caso {
        std::string esquerda, direita;
        int colunas;
        std::string linha;
    };
    // The edge cases follow the room left beside the value. With 46 characters two columns remain,
    // for the ellipsis and a blank; with 47 one remains and the blank is dropped; with 48 the
    // label goes too. A value of 50 is itself cut to 48.
    const std::vector<Caso> casos = {
        {"Subtotal", "1.234,56", 48, "Subtotal" + b(32) + "1.234,56"},
        {abc45, "12,00", 48, "ABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJK… 12,00"},
        {abc42, "12,00", 48, abc42 + " 12,00"},  // exactly room minus one: whole, one blank
        {"abc", d48, 48, d48},
        {"abc", d50, 48, std::string(48, 'e')},
        {"abc", d47, 48, "…" + d47},
        {"abc", d46, 48, "… " + d46},
        {"Promoção válida", "9,90", 20, "Promoção válida 9,90"},  // counted in characters, not bytes
        {"Promoção válida!", "9,90", 20, "Promoção válid… 9,90"},
        {"", "", 5, b(5)},
    };
    for (const auto& c : casos) {
        const std::string linha = _duas_colunas(c.esquerda, c.direita, c.colunas);
        EXPECT_EQ(linha, c.linha) << c.esquerda << " | " << c.direita;
        // A second check on the hand-written lines: while the value is narrower than the paper,
        // the result must fill it exactly. Characters are counted, since size() would take the
        // ellipsis as three bytes.
        if (pelmar::texto::caracteres(c.direita) < static_cast<size_t>(c.colunas)) {
            EXPECT_EQ(pelmar::texto::caracteres(linha), static_cast<size_t>(c.colunas)) << linha;
        }
    }
}

// ---- receipt ----

TEST_F(Layout, exemplo_de_48_colunas_linha_a_linha) {
    // Each two-column line adds up to 48: the first item's is 4 + 9 + 30 + 5. The soap's discount
    // has its own line under the item, while Descontos shows the sale's 2.00.
    const std::vector<std::string> esperado = {
        "</ce><n>MERCADO BOM PRECO</n></ce>",
        "</ce>CNPJ 12345678000199</ce>",
        "</ce>Rua A, 10, Centro - Campinas - SP</ce>",
        "</ce>(19) 3333-4444</ce>",
        R,
        "</ce><n>CUPOM NAO FISCAL</n></ce>",
        "Venda 152" + b(23) + "05/03/2026 17:42",
        "Operador: Ana",
        R,
        "<c>ITEM DESCRICAO</c>",
        "<c>" + b(5) + "QTD x UNITARIO" + b(24) + "TOTAL</c>",
        R,
        "001 ARROZ TIPO 1 5KG",
        b(4) + "1 x 25,90" + b(30) + "25,90",
        "002 BANANA PRATA KG",
        b(4) + "1,250 x 7,92" + b(28) + "9,90",
        "003 SABONETE",
        b(4) + "3 x 1,00" + b(32) + "2,00",
        b(4) + "desconto" + b(31) + "-1,00",
        R,
        "Subtotal" + b(35) + "37,80",
        "Descontos" + b(34) + "-2,00",
        "<e>TOTAL" + b(14) + "35,80</e>",
        "Pagamento" + b(31) + "Dinheiro",
        R,
        "* Leve 3 pague 2",
        "Pontos nesta compra" + b(27) + "35",
        R,
        "</ce>Obrigado pela preferencia!</ce>",
    };
    const std::string texto = montar_cupom(venda_exemplo(), empresa_completa(), CONFIG_48);
    EXPECT_EQ(linhas(texto), esperado);
    EXPECT_NE(texto.back(), '\n');  // no line break after the last line
}

TEST_F(Layout, devolucao_de_32_colunas_com_cliente_cabecalho_e_rodape) {
    // There is no operador key, so no operator line is expected. With a discount of zero, Subtotal
    // and Descontos go as well, and with no promotions or points that section leaves no rule
    // behind.
    const Json venda = {{"numero", 7},
                        {"tipo", "Devolucao"},
                        {"data", "2026-12-31T23:59:00Z"},  // UTC: 20:59 on the machine's clock
                        {"cliente", "MARIA DAS GRACAS DE SOUZA E SILVA FERREIRA"},
                        {"cpf_cnpj", "12345678901"},
                        {"sub_total", "2469"},
                        {"desconto", "0"},
                        {"total", "2469"},
                        {"forma_pagamento", "Dinheiro"},
                        {"pontos", 0},
                        {"promocoes", Json::array()},
                        {"itens", Json::array({item("DESCRICAO MUITO LONGA DE UM PRODUTO QUALQUER", "2.000",
                                                    "1234.5", "0.00", "2469.00")})}};
    // The cabecalho is split at its line breaks, trimmed and rid of blank lines, which leaves the
    // single line Loja 2. The rodape comes before the fixed thanks line and does not replace it.
    const Json config = {{"colunas", 32}, {"cabecalho", "  Loja 2  \r\n\r\n   "}, {"rodape", "Volte sempre\nTrocas em 7 dias"}};
    // At 32 columns the customer line is cut to 32 characters with no ellipsis, and the
    // description to 27, five fewer than the paper. The expanded TOTAL has 16 columns: 5 + 3 + 8.
    const std::vector<std::string> esperado = {
        "</ce><n>LOJA</n></ce>",
        "</ce>Loja 2</ce>",
        R,
        "</ce><n>COMPROVANTE DE DEVOLUCAO</n></ce>",
        "Devolucao 7" + b(5) + "31/12/2026 20:59",
        "Cliente: MARIA DAS GRACAS DE SOU",
        "CPF/CNPJ: 12345678901",
        R,
        "<c>ITEM DESCRICAO</c>",
        "<c>" + b(5) + "QTD x UNITARIO" + b(8) + "TOTAL</c>",
        R,
        "001 DESCRICAO MUITO LONGA DE UM",
        b(4) + "2 x 1.234,50" + b(8) + "2.469,00",
        R,
        "<e>TOTAL" + b(3) + "2.469,00</e>",
        "Pagamento" + b(15) + "Dinheiro",
        R,
        "</ce>Volte sempre</ce>",
        "</ce>Trocas em 7 dias</ce>",
        "</ce>Obrigado pela preferencia!</ce>",
    };
    EXPECT_EQ(linhas(montar_cupom(venda, Json{{"nome", "LOJA"}, {"documento", "  "}}, config)), esperado);
}

TEST_F(Layout, troca_e_tipo_vazio_tem_seus_titulos) {
    // An empty type is treated as a sale, both in the title and in the label before the number.
    const std::vector<std::tuple<std::string, std::string, std::string>> casos = {
        {"Troca", "</ce><n>COMPROVANTE DE TROCA</n></ce>", "Troca 152"},
        {"Devolucao", "</ce><n>COMPROVANTE DE DEVOLUCAO</n></ce>", "Devolucao 152"},
        {"", "</ce><n>CUPOM NAO FISCAL</n></ce>", "Venda 152"},
        {"Venda", "</ce><n>CUPOM NAO FISCAL</n></ce>", "Venda 152"},
    };
    for (const auto& [tipo, titulo, rotulo] : casos) {
        Json v = venda_exemplo();
        v["tipo"] = tipo;
        const auto l = linhas(montar_cupom(v, empresa_completa(), CONFIG_48));
        EXPECT_EQ(l[5], titulo) << tipo;
        EXPECT_EQ(l[6].substr(0, rotulo.size() + 1), rotulo + " ") << tipo;
    }
}

TEST_F(Layout, pagamentos_troco_e_chave_da_nfce) {
    Json v = venda_exemplo();
    // Values may come as text or as JSON numbers. The change is printed as given and not worked
    // out: 50 + 10.50 against 35.80 would not give 4.20.
    v["pagamentos"] = Json::array({Json{{"forma", "Dinheiro"}, {"valor", "50"}}, Json{{"forma", "Cartao"}, {"valor", 10.5}}});
    v["troco"] = "4.20";
    v["chave_nfce"] = "35260312345678000199650010000001521000001520";
    auto l = linhas(montar_cupom(v, empresa_completa(), CONFIG_48));
    const std::vector<std::string> depois_do_total = {
        "<e>TOTAL" + b(14) + "35,80</e>",
        "",
        "Dinheiro" + b(35) + "50,00",
        "Cartao" + b(37) + "10,50",
        "TROCO" + b(39) + "4,20",
        R,  // the payments take the place of the "Pagamento" line
    };
    // Index 22 is TOTAL: sale and operator are 6 and 7, the column titles with their rules 8 to
    // 11, the items 12 to 18, then come a rule, Subtotal and Descontos.
    EXPECT_EQ(std::vector<std::string>(l.begin() + 22, l.begin() + 28), depois_do_total);
    EXPECT_EQ(l.back(), "</ce><qrcode>35260312345678000199650010000001521000001520</qrcode></ce>");
    EXPECT_EQ(l[l.size() - 2], "</ce>Obrigado pela preferencia!</ce>");

    v["troco"] = "0";
    v.erase("chave_nfce");
    l = linhas(montar_cupom(v, empresa_completa(), CONFIG_48));
    EXPECT_EQ(l[25], "Cartao" + b(37) + "10,50");
    EXPECT_EQ(l[26], R);  // no change: no TROCO line
    EXPECT_EQ(l.back(), "</ce>Obrigado pela preferencia!</ce>");
}

TEST_F(Layout, sem_desconto_nem_pontos_nao_ha_linhas_deles) {
    Json v = venda_exemplo();
    // The zeros are written in three ways, "0.00", 0 and "0", and each must suppress its line:
    // what counts is the value, not the text.
    v["desconto"] = "0.00";
    v["pontos"] = 0;
    v["itens"][2]["desconto"] = "0";
    v["promocoes"] = Json::array();
    v["forma_pagamento"] = "";
    const std::string t = montar_cupom(v, empresa_completa(), CONFIG_48);
    for (const char* ausente : {"Subtotal", "Descontos", "desconto", "Pontos", "Pagamento", "* "})
        EXPECT_EQ(t.find(ausente), std::string::npos) << ausente;
    const auto l = linhas(t);
    // With the promotions and points gone, their closing rule goes too, leaving a single rule
    // between TOTAL and the thanks line.
    EXPECT_EQ(l[l.size() - 4], R);
    EXPECT_EQ(l[l.size() - 3], "<e>TOTAL" + b(14) + "35,80</e>");
    EXPECT_EQ(l[l.size() - 2], R);
}

TEST_F(Layout, itens_numerados_com_tres_digitos_ate_o_milesimo) {
    Json v = venda_exemplo();
    Json itens = Json::array();
    for (int i = 0; i < 1000; ++i) itens.push_back(item("X", "1", "1", "0", "1"));
    v["itens"] = itens;
    const auto l = linhas(montar_cupom(v, empresa_completa(), CONFIG_48));
    // These items have no discount and take two lines each, so item i counted from zero is at 12 +
    // 2i: 99 gives "100 X". Three digits are a minimum, and the thousandth item takes four.
    EXPECT_EQ(l[12], "001 X");
    EXPECT_EQ(l[12 + 2 * 6], "007 X");
    EXPECT_EQ(l[12 + 2 * 99], "100 X");
    EXPECT_EQ(l[12 + 2 * 999], "1000 X");
}

TEST_F(Layout, descricao_e_cabecalho_cortados_na_largura_em_caracteres) {
    Json v = venda_exemplo();
    v["itens"] = Json::array({item("AÇÚCAR REFINADO UNIÃO 1KG PACOTE ECONÔMICO", "1", "5", "0", "5")});
    // Accented letters take two bytes in UTF-8, so a cut by bytes would end these lines early or
    // split a letter. By characters, "SUPERMERCADO SÃO JOÃ" is exactly 20.
    const Json config = {{"colunas", 20}, {"cabecalho", "Ção e pão — uma linha longa demais"}};
    const auto l = linhas(montar_cupom(v, Json{{"nome", "SUPERMERCADO SÃO JOÃO DA BARRA"}}, config));
    EXPECT_EQ(l[0], "</ce><n>SUPERMERCADO SÃO JOÃ</n></ce>");
    EXPECT_EQ(l[1], "</ce>Ção e pão — uma linh</ce>");
    EXPECT_EQ(l[10], "001 AÇÚCAR REFINADO");  // 20 minus 5
}

TEST_F(Layout, largura_vazia_ou_zero_vale_48) {
    // A width of zero would leave no room for text, so null, zero, empty text and a missing key
    // fall back to 48.
    for (const Json& colunas : {Json(nullptr), Json(0), Json("")}) {
        const auto l = linhas(montar_cupom(venda_exemplo(), empresa_completa(), Json{{"colunas", colunas}}));
        EXPECT_EQ(l[6], "Venda 152" + b(23) + "05/03/2026 17:42") << colunas.dump();
    }
    EXPECT_EQ(linhas(montar_cupom(venda_exemplo(), empresa_completa(), Json::object()))[6].size(), 48u);
}

TEST_F(Layout, empresa_sem_nome_deixa_so_as_marcas) {
    // The name line is written even when empty, unlike the other header lines, so the rule comes
    // right after it.
    const auto l = linhas(montar_cupom(venda_exemplo(), Json::object(), CONFIG_48));
    EXPECT_EQ(l[0], "</ce><n></n></ce>");
    EXPECT_EQ(l[1], R);
}

// ---- order document ----

TEST_F(Layout, pedido_de_30_colunas_linha_a_linha) {
    const Json pedido = {{"numero", 45},
                         {"data", "2026-03-05T12:00:00Z"},
                         {"data_validade", "2026-03-20T02:00:00Z"},  // still the 19th on the machine's clock
                         {"operador", "Ana"},
                         {"cliente", "JOAO"},
                         {"cpf_cnpj", ""},
                         {"sub_total", "42.90"},
                         {"desconto", "1.00"},
                         {"total", "41.90"},
                         {"itens", Json::array({item("ARROZ", "1", "25.90", "0", "25.90"),
                                                item("FEIJAO PRETO", "2", "8.50", "1.00", "16.00")})}};
    // Unlike the receipt, the order has a notice of no fiscal value, one column-title line instead
    // of two, and a validity, stock notice and signature at the end. Long texts are cut at 30
    // characters, as in the address. "Pedido Nº 45" counts as 12 characters, which with 2 blanks
    // and the date's 16 makes 30.
    const std::vector<std::string> esperado = {
        "</ce><n>MERCADO BOM PRECO</n></ce>",
        "</ce>CNPJ 12345678000199</ce>",
        "</ce>Rua A, 10, Centro - Campinas -</ce>",
        "</ce>(19) 3333-4444</ce>",
        R,
        "</ce><n>PEDIDO DE VENDA (DAV)</n></ce>",
        "</ce>Documento sem valor fiscal</ce>",
        R,
        "Pedido Nº 45" + b(2) + "05/03/2026 09:00",
        "Vendedor: Ana",
        "Cliente: JOAO",
        R,
        "<c>" + b(5) + "QTD x UNITARIO" + b(6) + "TOTAL</c>",
        R,
        "001 ARROZ",
        b(4) + "1 x 25,90" + b(12) + "25,90",
        "002 FEIJAO PRETO",
        b(4) + "2 x 8,50" + b(13) + "16,00",
        b(4) + "desconto" + b(13) + "-1,00",
        R,
        "Subtotal" + b(17) + "42,90",
        "Descontos" + b(16) + "-1,00",
        "<e>TOTAL" + b(5) + "41,90</e>",
        R,
        "Validade do pedido: 19/03/2026",
        "Sujeito a confirmacao de estoq",
        R,
        "",
        "</ce>Assinatura: __________________</ce>",
    };
    // Company header lines are not extra receipt lines: the order ignores cabecalho and rodape.
    const Json config = {{"colunas", 30}, {"cabecalho", "NAO APARECE"}, {"rodape", "NEM ISTO"}};
    EXPECT_EQ(linhas(montar_pedido(pedido, empresa_completa(), config)), esperado);
}

TEST_F(Layout, pedido_sem_vendedor_nem_validade_nao_tem_essas_linhas) {
    // Seller, customer, validity, sub-total and discount have no keys at all: a missing key must
    // leave out its line and not raise an error.
    const Json pedido = {{"numero", 1}, {"data", "2026-03-05T12:00:00"}, {"total", "5"}, {"itens", Json::array()}};
    const std::string t = montar_pedido(pedido, Json{{"nome", "X"}}, CONFIG_48);
    EXPECT_EQ(t.find("Vendedor"), std::string::npos);
    EXPECT_EQ(t.find("Validade"), std::string::npos);
    EXPECT_EQ(t.find("Pagamento"), std::string::npos);
    EXPECT_EQ(t.find("Obrigado"), std::string::npos);
    const auto l = linhas(t);
    // With only a name in the header, the lines before this one are name, rule, title, notice and
    // rule. The date has no offset and so keeps its 12:00.
    EXPECT_EQ(l[5], "Pedido Nº 1" + b(21) + "05/03/2026 12:00");
    EXPECT_EQ(l.back(), "</ce>Assinatura: ______________________</ce>");
}

// ---- test page ----

TEST(PaginaDeTeste, em_32_colunas_linha_a_linha) {
    ConfiguracaoImpressora c;
    c.modelo = 0;
    c.porta = "/dev/usb/lp0";
    c.colunas = 32;
    // The digits run to the configured width, once condensed and once in normal type, so the paper
    // shows whether 32 fit in one line. The model line is not cut to the width: it has 45
    // characters.
    const std::vector<std::string> esperado = {
        "</ce><n>TESTE DE IMPRESSAO</n></ce>",
        "</ce>Pelmar PDV</ce>",
        R,
        "Modelo configurado: Texto puro (sem comandos)",
        "Porta: /dev/usb/lp0",
        "Colunas: 32",
        R,
        "<c>12345678901234567890123456789012</c>",
        "12345678901234567890123456789012",
        R,
        "<n>Negrito</n>  <e>Expandido</e>  <c>Condensado</c>",
        "</ce>Se a regua acima coube em uma linha,</ce>",
        "</ce>a largura esta correta.</ce>",
    };
    EXPECT_EQ(linhas(_pagina_de_teste(&c)), esperado);
}

TEST(PaginaDeTeste, sem_registro_modelo_desconhecido_e_largura_acima_de_cem) {
    auto l = linhas(_pagina_de_teste(nullptr));
    EXPECT_EQ(l[3], "Modelo configurado: ESC/POS — Epson e compatíveis");
    EXPECT_EQ(l[4], "Porta: (nao informada)");
    EXPECT_EQ(l[5], "Colunas: 48");
    EXPECT_EQ(l[8], "123456789012345678901234567890123456789012345678");
    ConfiguracaoImpressora c;
    // A model number that is not known prints as a question mark instead of failing, and a port of
    // blanks counts as not given.
    c.modelo = 42;
    c.porta = "   ";
    c.colunas = 105;
    l = linhas(_pagina_de_teste(&c));
    EXPECT_EQ(l[3], "Modelo configurado: ?");
    EXPECT_EQ(l[4], "Porta: (nao informada)");
    EXPECT_EQ(l[7].size(), 3 + 100 + 4u);  // the digits stop at one hundred
    // Only the condensed line stops at 100; the normal one has all 105 digits. Position 98 holds
    // the 99th, a 9, followed by 0 for the 100th and 1 to 5 after it.
    EXPECT_EQ(l[8].size(), 105u);
    EXPECT_EQ(l[8].substr(98), "9012345");
}
