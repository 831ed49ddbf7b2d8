/*
 * Pins down an exact decimal number type by feeding it text, applying one operation and comparing
 * the text that comes out. Text is the usual yardstick because it shows the decimal places as well
 * as the value, while equality looks at the value alone. Typed input goes through a strict reader
 * that answers with an empty result, and the literals of the arithmetic checks go through one that
 * throws. Most groups of cases are local tables walked by a loop, with the input streamed into
 * each assertion so that a failure names its row. The tests share no state and can run in any
 * order.
 */
#include "pelmar_core/base/decimal.h"

#include <gtest/gtest.h>

using pelmar::Arredondamento;
using pelmar::Decimal;

namespace {
// Uses the throwing reader, so a mistyped literal ends the test with an exception instead of
// giving a wrong operand.
Decimal d(const char* t) { return Decimal::de_texto(t); }
}  // namespace

// A comma decides how points are read. With one present, points are thousands marks and drop out,
// so 1.234,56 gives 1234.56; without one, a single point is the decimal mark, so 1.234 stays below
// two and does not become 1234.
TEST(Decimal, digitado_aceita_forma_brasileira_e_ponto) {
    struct Caso {
        const char* entrada;
        const char* esperado;  // plain text of the exact value
    } casos[] = {
        {"1.234,56", "1234.56"},   {"1234,56", "1234.56"},     {"1234.56", "1234.56"}, {"12", "12"},
        {"-1", "-1"},              {"2,50", "2.50"},           {"1.234.567,8", "1234567.8"},
        {"-7,5", "-7.5"},          {" 12 ", "12"},             {"\t3,5\t", "3.5"},     {"0,001", "0.001"},
        {"1.234", "1.234"},        {"+5", "5"},                {",5", "0.5"},         {".5", "0.5"},
        {"12,", "12"},             {"100.000,00", "100000.00"}, {"999,999", "999.999"},
        {"1234567890123456789,01", "1234567890123456789.01"},
    };
    for (auto& c : casos) {
        auto v = Decimal::de_digitado(c.entrada);
        // Must be an ASSERT: the next line dereferences the optional.
        ASSERT_TRUE(v.has_value()) << c.entrada;
        EXPECT_EQ(v->texto(), c.esperado) << c.entrada;
    }
}

TEST(Decimal, digitado_recusa_mistura_de_formas_expoente_e_digitos_demais) {
    // Once a comma is present the grouping must be complete, so 1234.567,8 is refused although its
    // last group has three digits. The last two entries carry 35 significant digits and are
    // refused rather than rounded.
    for (const char* t : {"1,234.56", "1.23,4", "12.34,5", "1234.567,8", "1.2345,6", ".123,4", "1,2,3", "1,2.3",
                          "1e40", "1E3", "1e-2", "2,5e3", "-1e5", "1 234,56", "R$ 5", "5-", "+-5", "1..5",
                          "12345678901234567890123456789012345", "0,12345678901234567890123456789012345"}) {
        EXPECT_FALSE(Decimal::de_digitado(t).has_value()) << t;
    }
    // Leading zeros are no significant digits: 34 of them and a one is still exact.
    auto longo = Decimal::de_digitado("0000000000000000000000000000000000001,5");
    ASSERT_TRUE(longo.has_value());
    EXPECT_EQ(longo->texto(), "1.5");
}

TEST(Decimal, leitura_rapida_e_a_da_biblioteca_dao_o_mesmo_valor_e_as_mesmas_casas) {
    // Short plain texts skip the library's parser; exponents and long texts go through it.
    struct Caso {
        const char* curto;
        const char* pela_biblioteca;
        const char* texto;
        int casas;
    } casos[] = {{"12.000", "12000e-3", "12.000", 3},
                 {"-0.01", "-1e-2", "-0.01", 2},
                 {"9999999999999999999", "9.999999999999999999e18", "9999999999999999999", 0},
                 {"0.0000000000000000001", "1e-19", "0.0000000000000000001", 19},
                 {"-0", "-0e0", "0", 0}};
    for (auto& c : casos) {
        Decimal a = Decimal::de_texto(c.curto), b = Decimal::de_texto(c.pela_biblioteca);
        // Equality ignores trailing zeros, so a reader that turned 12.000 into 12 would still pass
        // here. The text and casas() checks catch that: 12000e-3 has to keep three places.
        EXPECT_EQ(a, b) << c.curto;
        EXPECT_EQ(a.texto(), c.texto) << c.curto;
        EXPECT_EQ(b.texto(), c.texto) << c.curto;
        EXPECT_EQ(a.casas(), c.casas) << c.curto;
        EXPECT_EQ(b.casas(), c.casas) << c.curto;
    }
    EXPECT_EQ((d("0.1") * d("0.1")).texto(), "0.01");
    EXPECT_EQ(d("99999999999999999999").texto(), "99999999999999999999");  // 20 digits: the library
}

TEST(Decimal, texto_invalido_nao_e_numero) {
    // 1e99999 is well formed but too large, and has to be refused like the malformed texts instead
    // of turning into an infinity.
    for (const char* t : {"", "abc", "1,2,3x", "NaN", "Inf", "1e", "--1", "1.2.3", ".", "12 34", "1e99999"}) {
        EXPECT_FALSE(Decimal::de_digitado(t).has_value()) << t;
        EXPECT_FALSE(Decimal::tentar(t).has_value()) << t;
    }
    EXPECT_THROW(Decimal::de_texto("x"), std::invalid_argument);
}

TEST(Decimal, soma_exata_sem_erro_binario) {
    EXPECT_EQ((d("0.1") + d("0.2")).texto(), "0.3");
    EXPECT_EQ((d("5.49") * d("3")).texto(), "16.47");
    // A product keeps the places of both factors: 2 + 3 = 5, hence the trailing zero of 12.75950.
    EXPECT_EQ((d("16.90") * d("0.755")).texto(), "12.75950");
    EXPECT_EQ((d("10") - d("10.01")).texto(), "-0.01");
}

TEST(Decimal, quantizar_meio_para_cima_e_meio_para_par) {
    // Ties are where the two modes part: 2.345 goes up to 2.35 but to the even 2.34, while 2.355
    // gives 2.36 in both because 5 is odd. Negative ties move away from zero under the default
    // mode. A negative count of places rounds left of the point: 125 is 12.5 tens, so 13 or 12
    // tens.
    struct Caso {
        const char* valor;
        int casas;
        const char* cima;
        const char* par;
    } casos[] = {
        {"2.345", 2, "2.35", "2.34"},   {"2.355", 2, "2.36", "2.36"}, {"-2.345", 2, "-2.35", "-2.34"},
        {"12", 2, "12.00", "12.00"},     {"0.005", 2, "0.01", "0.00"}, {"1.2349999", 2, "1.23", "1.23"},
        {"125", -1, "1.3E+2", "1.2E+2"},
    };
    for (auto& c : casos) {
        // The expected value is read and written again because texto() prints no exponent: 1.3E+2
        // has to be compared as 130.
        EXPECT_EQ(d(c.valor).quantizar(c.casas).texto(), Decimal::de_texto(c.cima).texto()) << c.valor;
        EXPECT_EQ(d(c.valor).quantizar(c.casas, Arredondamento::MeioParaPar).texto(),
                  Decimal::de_texto(c.par).texto())
            << c.valor;
    }
    EXPECT_EQ(d("2.999").quantizar(2, Arredondamento::ParaBaixo).texto(), "2.99");
}

TEST(Decimal, texto_sem_expoente_mantem_casas) {
    EXPECT_EQ(d("12.000").texto(), "12.000");
    EXPECT_EQ(d("1E+3").texto(), "1000");
    EXPECT_EQ(d("1.0e-05").texto(), "0.000010");
    EXPECT_EQ(d("-0.05").texto(), "-0.05");
    EXPECT_EQ(d("-0").texto(), "0");
    EXPECT_EQ(Decimal(0).texto(), "0");
    EXPECT_EQ(d("12.000").casas(), 3);
    // Leading zeros do not count but the trailing one does: 0.050 has the digits 5 and 0.
    EXPECT_EQ(d("0.050").digitos_significativos(), 2);
    EXPECT_EQ(d("1234567890123.45").digitos_significativos(), 15);
}

TEST(Decimal, divisao_e_comparacao) {
    EXPECT_EQ((d("10") / d("4")).texto(), "2.5");
    EXPECT_EQ((d("1") / d("3")).quantizar(2).texto(), "0.33");
    EXPECT_EQ((d("2") / d("3")).quantizar(4).texto(), "0.6667");
    EXPECT_THROW(d("1") / d("0"), std::domain_error);
    EXPECT_TRUE(d("1.0") == d("1.00"));
    EXPECT_LT(d("-1"), d("0.001"));
    EXPECT_GT(d("10.01"), d("10.001"));
    EXPECT_TRUE(d("-0.01").negativo());
    EXPECT_FALSE(d("-0.00").negativo());
}

TEST(Decimal, conversoes_com_double_e_inteiro) {
    EXPECT_DOUBLE_EQ(d("5.49").to_double(), 5.49);
    // The double becomes its short decimal form, not its exact binary expansion, which would start
    // 12.3000000000000007.
    EXPECT_EQ(Decimal::de_double(12.3).texto(), "12.3");
    EXPECT_EQ(Decimal::de_double(0.1 + 0.2).quantizar(2).texto(), "0.30");
    // Drops the fraction toward zero; rounding down would give -13.
    EXPECT_EQ(d("-12.99").inteiro(), -12);
    EXPECT_THROW(d("1e30").inteiro(), std::out_of_range);
}
