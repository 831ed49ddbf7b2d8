// Splitting a total into installments: shares, the remainder in the last one, due dates, the
// readings of each argument and their messages. Every expected figure is worked out by hand.
#include "pelmar_core/services/caixa/financeiro_service.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apoio/mensagem.h"

using namespace pelmar;
using namespace pelmar::core::financeiro_service;

namespace {

std::vector<std::string> valores(const Json& parcelas) {
    std::vector<std::string> r;
    for (auto& p : parcelas) r.push_back(p["valor"].get<std::string>());
    return r;
}

std::string mensagem_de(const Json& total, const Json& n, const Json& data = "2026-03-01") {
    return teste::mensagem_de<FinanceiroInvalidoError>([&] { gerar_parcelas(total, n, data); });
}

}  // namespace

TEST(GerarParcelas, ultima_parcela_absorve_o_resto_do_arredondamento) {
    struct Caso {
        Json total;
        int n;
        std::vector<std::string> esperado;
    };
    const Caso casos[] = {
        {"100.00", 3, {"33.33", "33.33", "33.34"}},
        {"10.00", 6, {"1.67", "1.67", "1.67", "1.67", "1.67", "1.65"}},  // the last is smaller
        {"1.234,56", 2, {"617.28", "617.28"}},                              // Brazilian form
        {"1234.56", 2, {"617.28", "617.28"}},
        {1000, 1, {"1000.00"}},
        {"0.10", 10, std::vector<std::string>(10, "0.01")},
        {"1.00", 3, {"0.33", "0.33", "0.34"}},
        {"100.005", 2, {"50.01", "50.00"}},  // the total is taken in cents first: 100.01
    };
    for (auto& c : casos) {
        auto parcelas = gerar_parcelas(c.total, c.n, "2026-03-01");
        EXPECT_EQ(valores(parcelas), c.esperado) << c.total.dump() << " em " << c.n;
    }
}

TEST(GerarParcelas, vencimentos_contam_o_intervalo_a_partir_do_primeiro_a_meia_noite_utc) {
    auto parcelas = gerar_parcelas("90,00", 3, "2026-03-01", 30, "Crediario");
    ASSERT_EQ(parcelas.size(), 3u);
    EXPECT_EQ(parcelas[0]["numero"], 1);
    EXPECT_EQ(parcelas[0]["data_vencimento"], "2026-03-01T00:00:00+00:00");
    EXPECT_EQ(parcelas[1]["data_vencimento"], "2026-03-31T00:00:00+00:00");
    EXPECT_EQ(parcelas[2]["numero"], 3);
    EXPECT_EQ(parcelas[2]["data_vencimento"], "2026-04-30T00:00:00+00:00");
    EXPECT_EQ(parcelas[2]["forma_pagamento"], "Crediario");
    EXPECT_EQ(parcelas[0].dump(),
              R"({"numero":1,"data_vencimento":"2026-03-01T00:00:00+00:00","valor":"30.00","forma_pagamento":"Crediario"})");

    // A date-time keeps its time; one with an offset is brought to UTC; the default kind is cash.
    auto com_hora = gerar_parcelas("10", 2, "2026-03-01T22:30:00-03:00", 7);
    EXPECT_EQ(com_hora[0]["data_vencimento"], "2026-03-02T01:30:00+00:00");
    EXPECT_EQ(com_hora[1]["data_vencimento"], "2026-03-09T01:30:00+00:00");
    EXPECT_EQ(com_hora[0]["forma_pagamento"], "Dinheiro");
}

TEST(GerarParcelas, leituras_recusadas_com_a_mensagem_de_cada_campo) {
    struct Caso {
        Json total, n, data;
        std::string mensagem;
    };
    const Caso casos[] = {
        {"0", 1, "2026-03-01", "O valor total deve ser maior que zero."},
        {nullptr, 1, "2026-03-01", "O valor total deve ser maior que zero."},  // null is 0
        {"", 1, "2026-03-01", "O valor total deve ser maior que zero."},
        {"-5", 1, "2026-03-01", "O valor total deve ser maior que zero."},
        {"abc", 1, "2026-03-01", "Valor total: valor numérico inválido."},
        {"NaN", 1, "2026-03-01", "Valor total: valor numérico inválido."},
        {true, 1, "2026-03-01", "Valor total: valor numérico inválido."},
        // Beyond what a money column keeps: 1e308 would not even round to cents.
        {1e308, 1, "2026-03-01", "Valor total: valor numérico inválido."},
        {"99999999999999999999999999999999,5", 2, "2026-03-01", "Valor total: valor numérico inválido."},
        {"10000000000000", 2, "2026-03-01", "Valor total: valor numérico inválido."},
        {"10", "abc", "2026-03-01", "Número de parcelas inválido."},
        {"10", "3.5", "2026-03-01", "Número de parcelas inválido."},
        {"10", 3.5, "2026-03-01", "Número de parcelas inválido."},
        {"10", 0, "2026-03-01", "Número de parcelas deve estar entre 1 e 360."},
        {"10", -2, "2026-03-01", "Número de parcelas deve estar entre 1 e 360."},
        {"10", 361, "2026-03-01", "Número de parcelas deve estar entre 1 e 360."},
        {"10", "99999999999999999999999", "2026-03-01", "Número de parcelas deve estar entre 1 e 360."},
        {"10", 2, "31/12/2026", "Primeiro vencimento: data inválida (use AAAA-MM-DD)."},
        {"10", 2, "2026-02-30", "Primeiro vencimento: data inválida (use AAAA-MM-DD)."},
        {"10", 2, nullptr, "Primeiro vencimento: data inválida (use AAAA-MM-DD)."},
        // The total is checked first, then the count, then the date.
        {"abc", 0, "31/12/2026", "Valor total: valor numérico inválido."},
        {"10", 0, "31/12/2026", "Número de parcelas deve estar entre 1 e 360."},
    };
    for (auto& c : casos) EXPECT_EQ(mensagem_de(c.total, c.n, c.data), c.mensagem) << c.total.dump() << " / " << c.n.dump();
}

TEST(GerarParcelas, numero_vazio_ou_nulo_vale_uma_parcela_e_texto_numerico_vale_o_numero) {
    EXPECT_EQ(valores(gerar_parcelas("50", nullptr, "2026-03-01")), std::vector<std::string>{"50.00"});
    EXPECT_EQ(valores(gerar_parcelas("50", " ", "2026-03-01")), std::vector<std::string>{"50.00"});
    EXPECT_EQ(valores(gerar_parcelas("50", " 2 ", "2026-03-01")), (std::vector<std::string>{"25.00", "25.00"}));
    EXPECT_EQ(valores(gerar_parcelas("50", 2.0, "2026-03-01")), (std::vector<std::string>{"25.00", "25.00"}));
    EXPECT_EQ(gerar_parcelas("3600", 360, "2026-03-01").size(), 360u);
}

TEST(GerarParcelas, divisao_que_deixaria_a_ultima_parcela_zerada_ou_negativa_e_recusada) {
    // 1.00 in 60: the share 0.0166... rounds to 0.02 and 59 of them are 1.18, beyond the total.
    EXPECT_EQ(mensagem_de("1.00", 60),
              "Não é possível dividir 1.00 em 60 parcelas: a última parcela ficaria com -0.18. Use menos parcelas.");
    // 0.05 in 10: shares of 0.01 (0.005 rounds up), nine of them 0.09.
    EXPECT_EQ(mensagem_de("0.05", 10),
              "Não é possível dividir 0.05 em 10 parcelas: a última parcela ficaria com -0.04. Use menos parcelas.");
    // 0.02 in 3: shares of 0.01 leave exactly zero for the last one.
    EXPECT_EQ(mensagem_de("0.02", 3),
              "Não é possível dividir 0.02 em 3 parcelas: a última parcela ficaria com 0.00. Use menos parcelas.");
    // 0.04 in 10: the share 0.004 rounds down to nothing; nine installments of 0.00 are refused too.
    EXPECT_EQ(mensagem_de("0.04", 10),
              "Não é possível dividir 0.04 em 10 parcelas: as parcelas ficariam com 0.00. Use menos parcelas.");
    // 0.07 in 10: shares of 0.01 (0.007 rounds up) and a last one of 0.07 - 0.09: refused.
    EXPECT_EQ(mensagem_de("0.07", 10),
              "Não é possível dividir 0.07 em 10 parcelas: a última parcela ficaria com -0.02. Use menos parcelas.");
}

TEST(GerarParcelas, toda_divisao_aceita_soma_o_total_com_parcelas_positivas) {
    // An invariant over many splits rather than an expected list: the sum is the total to the cent.
    for (int centavos : {1, 7, 99, 100, 101, 1999, 100000, 123457}) {
        for (int n : {1, 2, 3, 7, 12, 59, 60, 99, 360}) {
            Decimal total = Decimal(centavos) / Decimal(100);
            Json parcelas;
            try {
                parcelas = gerar_parcelas(total, n, instante_utc(2026, 3, 1));
            } catch (const FinanceiroInvalidoError&) {
                continue;
            }
            Decimal soma;
            for (auto& p : parcelas) {
                Decimal v = Decimal::de_texto(p["valor"].get<std::string>());
                EXPECT_GT(v, Decimal(0)) << centavos << " em " << n;
                soma += v;
            }
            EXPECT_EQ(soma, total) << centavos << " em " << n;
            EXPECT_EQ(parcelas.size(), size_t(n));
        }
    }
}
