// Splitting an amount by largest remainder: shares worked out by hand, their sum always the
// amount, the leftover units on the largest remainders and a tie on the earlier part.
#include "pelmar_core/base/rateio.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using pelmar::Decimal;
using pelmar::rateio::ratear;

namespace {

std::vector<Decimal> ds(std::initializer_list<const char*> textos) {
    std::vector<Decimal> r;
    for (auto t : textos) r.push_back(Decimal::de_texto(t));
    return r;
}

std::string texto(const std::vector<Decimal>& v) {
    std::string r;
    for (auto& d : v) r += (r.empty() ? "" : " ") + d.texto();
    return r;
}

}  // namespace

TEST(Rateio, cada_parte_arredonda_para_baixo_e_as_sobras_vao_aos_maiores_restos) {
    struct Caso {
        const char* valor;
        std::vector<Decimal> pesos;
        int casas;
        const char* esperado;
    };
    const Caso casos[] = {
        // 0.005 each: half-up alone would give 0.04 for a discount of 0.02.
        {"0.02", ds({"1.00", "1.00", "1.00", "1.00"}), 2, "0.01 0.01 0.00 0.00"},
        {"0.05", ds({"1.00", "1.00", "1.00", "1.00", "1.00", "1.00", "1.00", "1.00", "1.00", "1.00"}), 2,
         "0.01 0.01 0.01 0.01 0.01 0.00 0.00 0.00 0.00 0.00"},
        {"0.01", ds({"1.00", "2.00", "3.00"}), 2, "0.00 0.00 0.01"},
        // 33.3266..., 33.3266..., 33.3366...: floors 33.32 + 33.32 + 33.33, two cents left, the
        // remainders .00667, .00667, .00666 give them to the first two.
        {"99.99", ds({"33.33", "33.33", "33.34"}), 2, "33.33 33.33 33.33"},
        // 2.81 over 16.47 and 6.34: 2.02896... and 0.78104...; the cent goes to the first.
        {"2.81", ds({"16.47", "6.34"}), 2, "2.03 0.78"},
        // 4.00 over 29 and 10: 2.97436 and 1.02564; the cent goes to the second remainder.
        {"4.00", ds({"29.00", "10.00"}), 2, "2.97 1.03"},
        {"0.10", ds({"1.00", "1.00", "1.00"}), 2, "0.04 0.03 0.03"},
        // A part with no weight takes nothing, even the leftover.
        {"1.00", ds({"0", "3", "0", "3", "3"}), 2, "0.00 0.34 0.00 0.33 0.33"},
        {"0.00", ds({"5.00", "7.00"}), 2, "0.00 0.00"},
        // Whole points: 50 over 10.00 and 30.00 is 12.5 and 37.5; the tie goes to the earlier.
        {"50", ds({"10.00", "30.00"}), 0, "13 37"},
        {"7", ds({"1", "1", "1"}), 0, "3 2 2"},
    };
    for (const auto& c : casos) {
        auto partes = ratear(Decimal::de_texto(c.valor), c.pesos, c.casas);
        EXPECT_EQ(texto(partes), c.esperado) << c.valor;
        Decimal soma;
        for (auto& p : partes) {
            EXPECT_FALSE(p.negativo()) << c.valor;
            soma += p;
        }
        EXPECT_EQ(soma, Decimal::de_texto(c.valor)) << c.valor;
    }
}

TEST(Rateio, pedidos_sem_sentido_sao_recusados) {
    EXPECT_THROW(ratear(Decimal::de_texto("-0.01"), ds({"1"})), std::invalid_argument);
    EXPECT_THROW(ratear(Decimal::de_texto("0.005"), ds({"1"})), std::invalid_argument);
    EXPECT_THROW(ratear(Decimal::de_texto("1.00"), ds({"2", "-1"})), std::invalid_argument);
    EXPECT_THROW(ratear(Decimal::de_texto("1.00"), ds({"0", "0"})), std::invalid_argument);
    EXPECT_THROW(ratear(Decimal::de_texto("1.00"), {}), std::invalid_argument);
    EXPECT_TRUE(ratear(Decimal(0), {}).empty());
}
