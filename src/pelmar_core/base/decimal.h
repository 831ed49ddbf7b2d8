// Exact decimal numbers for money, quantities and rates: IEEE 754-2008 decimal128 (34 digits)
// underneath. A value keeps its exponent, so "12.000" stays three places until quantized.
// Arithmetic is exact while the result fits in 34 digits; division rounds at the 34th digit.
// Never converts through a binary float except in to_double(), which only the bridge uses.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelmar {

struct DecimalAcesso;

enum class Arredondamento {
    MeioParaCima,  // half-up: ties away from zero (money's default)
    MeioParaPar,   // half-to-even, where a document or file format asks for it
    ParaBaixo,     // truncation toward zero
};

class Decimal {
public:
    Decimal() noexcept;  // zero
    Decimal(int v) noexcept : Decimal(static_cast<int64_t>(v)) {}
    Decimal(int64_t v) noexcept;

    // Dot form ("1234.56", "-0.5", "1e3"); throws std::invalid_argument when not a finite number.
    static Decimal de_texto(std::string_view texto);
    static std::optional<Decimal> tentar(std::string_view texto);

    // Typed by a user, blanks around it ignored, an optional sign first: with a comma it is the
    // Brazilian form, the comma the decimal point and dots only grouping thousands ("1.234,56",
    // "1234,56"); without one the dot form ("1234.56", "12"). Empty optional for anything else:
    // a mix ("1,234.56", "1.23,4"), an exponent ("1e3"), more than 34 significant digits.
    // The sign is read here; whether a negative amount is allowed is the caller's rule.
    static std::optional<Decimal> de_digitado(std::string_view texto);

    // The shortest decimal text that reads back as `v` (12.3 stays 12.3, not 12.2999...).
    static Decimal de_double(double v);

    Decimal operator+(const Decimal& o) const;
    Decimal operator-(const Decimal& o) const;
    Decimal operator*(const Decimal& o) const;
    Decimal operator/(const Decimal& o) const;  // throws std::domain_error on division by zero
    Decimal operator-() const;
    Decimal& operator+=(const Decimal& o) { return *this = *this + o; }
    Decimal& operator-=(const Decimal& o) { return *this = *this - o; }
    Decimal& operator*=(const Decimal& o) { return *this = *this * o; }
    Decimal& operator/=(const Decimal& o) { return *this = *this / o; }

    bool operator==(const Decimal& o) const;  // by value: 1.0 == 1.00
    std::strong_ordering operator<=>(const Decimal& o) const;

    // Rounded to `casas` places (negative rounds to tens, hundreds...).
    Decimal quantizar(int casas, Arredondamento modo = Arredondamento::MeioParaCima) const;

    Decimal abs() const;
    bool zero() const;
    bool negativo() const;  // strictly below zero

    int casas() const;                   // digits after the point as written (0 for "12", 3 for "12.000")
    int digitos_significativos() const;  // digits of the coefficient ("0.050" has 2, "0" has 1)

    // Plain text, never an exponent: "1234.56", "-0.05", "12.000", "1200".
    std::string texto() const;
    double to_double() const;
    // Whole part, truncated toward zero. Throws std::out_of_range when it does not fit.
    int64_t inteiro() const;

private:
    friend struct DecimalAcesso;
    alignas(16) std::uint64_t w_[2];
};

// An amount rounded half-up to cents as the floating-point number an answer carries to the page.
inline double centavos_double(const Decimal& d) { return d.quantizar(2).to_double(); }

}  // namespace pelmar
