#include "pelmar_core/boleto/nucleo.h"

#include <gtest/gtest.h>

#include <string>

using namespace pelmar::core::boleto;
using namespace std::chrono;
using pelmar::Decimal;

namespace {

year_month_day data(int a, unsigned m, unsigned d) { return year{a} / month{m} / day{d}; }

template <typename F>
std::string mensagem_de(F&& f) {
    try {
        f();
    } catch (const BoletoError& e) {
        return e.what();
    }
    return "<não falhou>";
}

// Bank 341, due 22/02/2025 (factor 1000), R$ 123,45, free field below: general digit 1.
const std::string CODIGO_ITAU = "34191100000000123451091234567812345678901230";

}  // namespace

TEST(Nucleo, fator_de_vencimento_em_volta_da_virada) {
    struct Caso {
        year_month_day vencimento;
        int fator;
    } casos[] = {
        {data(2000, 7, 3), 1000},   // first representable day
        {data(2025, 2, 21), 9999},  // last day before the rollover
        {data(2025, 2, 22), 1000},  // count starts again
        {data(2025, 2, 23), 1001},
        {data(2026, 1, 1), 1313},   // 10313 days after the base: (10313 − 1000) mod 9000 + 1000
        {data(2049, 10, 13), 9999}, // 8999 days after the restart
        {data(2049, 10, 14), 1000}, // 9000 days after the restart: the next return to 1000
    };
    for (const auto& c : casos) EXPECT_EQ(nucleo::fator_vencimento(c.vencimento), c.fator) << c.fator;
}

TEST(Nucleo, vencimento_antes_de_julho_de_2000_e_recusado) {
    EXPECT_EQ(mensagem_de([] { nucleo::fator_vencimento(data(2000, 7, 2)); }),
              "Vencimento 02/07/2000 fora da faixa aceita pelo boleto (a partir de 03/07/2000).");
}

TEST(Nucleo, centavos_arredonda_meio_para_cima_em_dez_digitos) {
    struct Caso {
        const char* valor;
        const char* esperado;
    } casos[] = {
        {"12.345", "0000001235"}, {"0.005", "0000000001"},       {"100", "0000010000"},
        {"0", "0000000000"},      {"99999999.99", "9999999999"}, {"0.004", "0000000000"},
    };
    for (const auto& c : casos) EXPECT_EQ(nucleo::centavos(Decimal::de_texto(c.valor)), c.esperado) << c.valor;
}

TEST(Nucleo, valor_negativo_ou_acima_do_campo_e_recusado) {
    EXPECT_EQ(mensagem_de([] { nucleo::centavos(Decimal::de_texto("-0.01")); }), "Boleto não aceita valor negativo.");
    // Ten digits of cents end at 99999999.99: a larger amount would print a slip for another value.
    for (const char* v : {"100000000", "99999999.995", "123456789012.34"})
        EXPECT_EQ(mensagem_de([v] { nucleo::centavos(Decimal::de_texto(v)); }).rfind("Valor de R$ ", 0), 0u) << v;
    EXPECT_EQ(mensagem_de([] { nucleo::centavos(Decimal::de_texto("100000000")); }),
              "Valor de R$ 100000000.00 não cabe no código de barras do boleto (máximo R$ 99999999.99).");
    EXPECT_THROW(montar_codigo_barras("341", data(2025, 2, 22), Decimal::de_texto("100000000"),
                                      "1091234567812345678901230"),
                 BoletoError);
}

TEST(Nucleo, num_alinha_a_direita_e_corta_a_esquerda) {
    EXPECT_EQ(nucleo::num(123456, 4), "3456");
    EXPECT_EQ(nucleo::num(12, 4), "0012");
    EXPECT_EQ(nucleo::num("12.3-4", 6), "001234");
    EXPECT_EQ(nucleo::num("sem digitos", 3), "000");
    EXPECT_EQ(nucleo::apenas_digitos("a1 b2-3"), "123");
}

TEST(Nucleo, modulo10_dos_campos_da_linha) {
    struct Caso {
        const char* digitos;
        int dv;
    } casos[] = {
        {"341910912", 3},   // field 1 of the Itaú example
        {"3456781234", 1},  // field 2
        {"5678901230", 1},  // field 3
        {"0", 0},           // sum 0 gives 0, never 10
        {"5", 9},           // 5 × 2 = 10 counts as 1 + 0: (10 − 1) mod 10
        {"18", 2},          // 8 × 2 = 16 counts as 7, plus 1 × 1: (10 − 8) mod 10
    };
    for (const auto& c : casos) EXPECT_EQ(modulo10(c.digitos), c.dv) << c.digitos;
    EXPECT_EQ(mensagem_de([] { modulo10("--"); }), "Módulo 10 recebeu campo vazio.");
}

TEST(Nucleo, dv_geral_nunca_e_zero) {
    const std::string zeros42(42, '0');
    struct Caso {
        std::string digitos;
        int dv;
    } casos[] = {
        {zeros42 + "0", 1},  // remainder 0: 11 − 0 = 11 becomes 1
        {zeros42 + "6", 1},  // 6 × 2 = 12, remainder 1: 10 becomes 1
        {zeros42 + "1", 9},  // 1 × 2 = 2: 11 − 2 = 9
        {CODIGO_ITAU.substr(0, 4) + CODIGO_ITAU.substr(5), 1},
    };
    for (const auto& c : casos) EXPECT_EQ(modulo11_barras(c.digitos), c.dv) << c.digitos;
    EXPECT_EQ(mensagem_de([&] { modulo11_barras(zeros42); }),
              "O DV geral é calculado sobre os 43 dígitos sem ele; vieram 42.");
}

TEST(Nucleo, modulo11_devolve_o_resultado_do_banco_nos_restos_0_e_1) {
    // 0900000000002, weights 2-7: 2 × 2 + 9 × 7 = 67, remainder 1.
    EXPECT_EQ(modulo11("0900000000002", 7, "0", "P"), "P");
    // 0900000000001: 2 + 63 = 65, remainder 10: 11 − 10 = 1.
    EXPECT_EQ(modulo11("0900000000001", 7, "0", "P"), "1");
    EXPECT_EQ(modulo11("0", 9, "X", "P"), "X");
    // 123456 with weights 2-9: 12 + 15 + 16 + 15 + 12 + 7 = 77, remainder 0.
    EXPECT_EQ(modulo11("123456"), "0");
    // 15 with weights 2-9: 5 × 2 + 1 × 3 = 13, remainder 2: 9.
    EXPECT_EQ(modulo11("15"), "9");
    EXPECT_EQ(mensagem_de([] { modulo11(""); }), "Módulo 11 recebeu campo vazio.");
}

TEST(Nucleo, codigo_de_barras_e_linha_digitavel_do_itau) {
    const std::string codigo =
        montar_codigo_barras("341", data(2025, 2, 22), Decimal::de_texto("123.45"), "1091234567812345678901230");
    EXPECT_EQ(codigo, CODIGO_ITAU);
    EXPECT_EQ(linha_digitavel(codigo), "34191.09123 34567.812341 56789.012301 1 10000000012345");
    EXPECT_EQ(linha_digitavel(codigo, false), "34191091233456781234156789012301110000000012345");
    // Separators in a typed barcode are ignored.
    EXPECT_EQ(linha_digitavel("3419-1-1000 0000012345 1091234567812345678901230", false),
              "34191091233456781234156789012301110000000012345");
}

TEST(Nucleo, campo_livre_ou_codigo_com_tamanho_errado_e_recusado) {
    EXPECT_EQ(mensagem_de([] {
                  montar_codigo_barras("341", data(2025, 2, 22), Decimal(1), "109123456781234567890123");
              }),
              "O campo livre tem que ter 25 dígitos; veio com 24. É montado por banco em bancos.");
    EXPECT_EQ(mensagem_de([] { linha_digitavel(CODIGO_ITAU.substr(1)); }),
              "O código de barras tem 44 dígitos; vieram 43.");
}

TEST(Nucleo, conferir_codigo_de_fora) {
    EXPECT_TRUE(conferir(CODIGO_ITAU));
    EXPECT_TRUE(conferir("3419 1 1000 0000012345 1091234567812345678901230"));
    std::string trocado = CODIGO_ITAU;
    trocado[4] = '2';
    EXPECT_FALSE(conferir(trocado));
    EXPECT_FALSE(conferir(CODIGO_ITAU.substr(0, 43)));
    EXPECT_FALSE(conferir(CODIGO_ITAU + "0"));
    EXPECT_FALSE(conferir(""));
}

TEST(Nucleo, conferir_recusa_conta_de_consumo_que_comeca_com_8) {
    // A utility or tax bill (arrecadação) starts with 8 and follows another layout; even one whose
    // general digit matches the bank-slip rule is not a slip.
    // The Itaú example with 8 in place of its first 3: the sum of the 43 digits grows by 5 × 4 to
    // 767, remainder 8, so its general digit 3 is right.
    EXPECT_FALSE(conferir("84193100000000123451091234567812345678901230"));
    // The same code with the bank code 341 in front passes.
    EXPECT_TRUE(conferir(CODIGO_ITAU));
}
