#include "pelmar_core/base/decimal.h"

extern "C" {
#include <bid_conf.h>
#include <bid_functions.h>
}

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

namespace pelmar {

namespace {

BID_UINT128 bid(const std::uint64_t* w) {
    BID_UINT128 b;
    std::memcpy(&b, w, sizeof b);
    return b;
}

Decimal de_bid(BID_UINT128 b);

_IDEC_round modo_bid(Arredondamento m) {
    switch (m) {
        case Arredondamento::MeioParaPar: return BID_ROUNDING_TO_NEAREST;
        case Arredondamento::ParaBaixo: return BID_ROUNDING_TO_ZERO;
        case Arredondamento::MeioParaCima: break;
    }
    return BID_ROUNDING_TIES_AWAY;
}

// Sign, coefficient digits and exponent of a value. Decoded straight from the encoding when the
// coefficient fits 64 bits (every amount a shop handles); the library's "+1234E-2" text otherwise.
struct Partes {
    bool negativo;
    std::string digitos;
    int expoente;
};

constexpr int VIES_EXPOENTE = 6176;                        // decimal128 exponent bias
constexpr std::uint64_t MASCARA_ALTA = (1ull << 49) - 1;   // coefficient bits of the high word

Partes partes(BID_UINT128 b) {
    std::uint64_t alto = b.w[1];
    // Combination bits 11: NaN, infinity or a coefficient beyond 113 bits; the library knows.
    if (((alto >> 61) & 3) != 3 && (alto & MASCARA_ALTA) == 0) {
        char buf[24];
        auto fim = std::to_chars(buf, buf + sizeof buf, b.w[0]).ptr;
        return Partes{(alto >> 63) != 0, std::string(buf, fim), int((alto >> 49) & 0x3FFF) - VIES_EXPOENTE};
    }
    char buf[64];
    _IDEC_flags f = 0;
    bid128_to_string(buf, b, &f);
    Partes p{buf[0] == '-', {}, 0};
    const char* s = buf + ((buf[0] == '-' || buf[0] == '+') ? 1 : 0);
    const char* e = std::strchr(s, 'E');
    p.digitos.assign(s, e ? size_t(e - s) : std::strlen(s));
    if (e) p.expoente = std::atoi(e + 1);
    size_t zeros = 0;  // the library writes a coefficient without leading zeros, but be sure
    while (zeros + 1 < p.digitos.size() && p.digitos[zeros] == '0') ++zeros;
    p.digitos.erase(0, zeros);
    return p;
}

// The value coeficiente x 10^expoente, built in the encoding itself (exact: 64 bits of
// coefficient always fit, and the exponent is checked by the callers).
BID_UINT128 montar(bool negativo, std::uint64_t coeficiente, int expoente) {
    BID_UINT128 b;
    b.w[0] = coeficiente;
    b.w[1] = (std::uint64_t(negativo) << 63) | (std::uint64_t(expoente + VIES_EXPOENTE) << 49);
    return b;
}

// Plain "[sign]digits[.digits]" of up to 19 digits, read without the library's string parser.
std::optional<BID_UINT128> plano_curto(std::string_view t) {
    size_t i = 0;
    bool negativo = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negativo = t[i++] == '-';
    std::uint64_t coef = 0;
    int digitos = 0, casas = 0;
    bool ponto = false;
    for (; i < t.size(); ++i) {
        char c = t[i];
        if (c == '.' && !ponto) {
            ponto = true;
            continue;
        }
        if (c < '0' || c > '9' || ++digitos > 19) return std::nullopt;
        coef = coef * 10 + std::uint64_t(c - '0');
        if (ponto) ++casas;
    }
    if (digitos == 0) return std::nullopt;
    return montar(negativo, coef, -casas);
}

}  // namespace

struct DecimalAcesso {
    static Decimal de(BID_UINT128 b) {
        Decimal d;
        std::memcpy(d.w_, &b, sizeof b);
        return d;
    }
    static BID_UINT128 de(const Decimal& d) { return bid(d.w_); }
};

namespace {
Decimal de_bid(BID_UINT128 b) { return DecimalAcesso::de(b); }
BID_UINT128 b_(const Decimal& d) { return DecimalAcesso::de(d); }

void conferir_finito(BID_UINT128 r) {
    if (!bid128_isFinite(r)) throw std::overflow_error("Valor decimal fora do intervalo.");
}
}  // namespace

Decimal::Decimal() noexcept : Decimal(int64_t{0}) {}

Decimal::Decimal(int64_t v) noexcept {
    BID_UINT128 b = bid128_from_int64(v);
    std::memcpy(w_, &b, sizeof b);
}

std::optional<Decimal> Decimal::tentar(std::string_view texto) {
    // The library accepts more than plain numbers (NaN, Inf, stray characters stop the scan), so
    // the shape is checked here: [sign] digits [. digits] [e [sign] digits].
    size_t i = 0, n = texto.size();
    if (n == 0 || n > 60) return std::nullopt;
    if (texto[i] == '+' || texto[i] == '-') ++i;
    size_t antes = 0, depois = 0;
    while (i < n && texto[i] >= '0' && texto[i] <= '9') ++i, ++antes;
    if (i < n && texto[i] == '.') {
        ++i;
        while (i < n && texto[i] >= '0' && texto[i] <= '9') ++i, ++depois;
    }
    if (antes + depois == 0) return std::nullopt;
    if (i < n && (texto[i] == 'e' || texto[i] == 'E')) {
        ++i;
        if (i < n && (texto[i] == '+' || texto[i] == '-')) ++i;
        size_t exp = 0;
        while (i < n && texto[i] >= '0' && texto[i] <= '9') ++i, ++exp;
        if (exp == 0 || exp > 4) return std::nullopt;
    }
    if (i != n) return std::nullopt;
    if (auto curto = plano_curto(texto)) return de_bid(*curto);
    std::string s(texto);
    _IDEC_flags f = 0;
    BID_UINT128 b = bid128_from_string(s.data(), BID_ROUNDING_TIES_AWAY, &f);
    if (!bid128_isFinite(b)) return std::nullopt;
    return de_bid(b);
}

Decimal Decimal::de_texto(std::string_view texto) {
    auto d = tentar(texto);
    if (!d) throw std::invalid_argument("Valor numérico inválido: " + std::string(texto));
    return *d;
}

namespace {

bool so_digitos(std::string_view p) {
    return std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The whole part of the Brazilian form: plain digits, or one to three digits followed by
// groups of exactly three, each after a dot ("1.234.567"). Returns the digits alone.
std::optional<std::string> inteira_brasileira(std::string_view p) {
    size_t primeiro = p.find('.');
    if (primeiro == std::string_view::npos) return so_digitos(p) ? std::optional(std::string(p)) : std::nullopt;
    if (primeiro == 0 || primeiro > 3 || !so_digitos(p.substr(0, primeiro))) return std::nullopt;
    std::string digitos(p.substr(0, primeiro));
    for (size_t i = primeiro; i < p.size(); i += 4) {
        if (p[i] != '.' || i + 4 > p.size() || !so_digitos(p.substr(i + 1, 3))) return std::nullopt;
        digitos.append(p.substr(i + 1, 3));
    }
    return digitos;
}

}  // namespace

std::optional<Decimal> Decimal::de_digitado(std::string_view texto) {
    while (!texto.empty() && (texto.front() == ' ' || texto.front() == '\t')) texto.remove_prefix(1);
    while (!texto.empty() && (texto.back() == ' ' || texto.back() == '\t')) texto.remove_suffix(1);
    // Only the two forms a cashier types: "1.234,56" (dots group thousands, the comma is the
    // decimal point) and "1234.56". A mix such as "1,234.56" or "1.23,4", and any exponent,
    // is neither: it is refused rather than read as some other amount.
    std::string_view sinal;
    if (!texto.empty() && (texto.front() == '+' || texto.front() == '-')) {
        sinal = texto.substr(0, 1);
        texto.remove_prefix(1);
    }
    std::string inteira;
    std::string_view fracao;
    if (size_t virgula = texto.find(','); virgula != std::string_view::npos) {
        auto digitos = inteira_brasileira(texto.substr(0, virgula));
        if (!digitos) return std::nullopt;
        inteira = std::move(*digitos);
        fracao = texto.substr(virgula + 1);
    } else {
        size_t ponto = texto.find('.');
        inteira = std::string(texto.substr(0, ponto));
        if (ponto != std::string_view::npos) fracao = texto.substr(ponto + 1);
        if (!so_digitos(inteira)) return std::nullopt;
    }
    if (!so_digitos(fracao) || inteira.size() + fracao.size() == 0) return std::nullopt;
    // More digits than the 34 a value holds would be rounded: a typed amount is exact or refused.
    std::string plano = std::string(sinal) + inteira + "." + std::string(fracao);
    size_t significativos = 0;
    for (char c : plano)
        if ((c >= '1' && c <= '9') || (c == '0' && significativos > 0)) ++significativos;
    if (significativos > 34) return std::nullopt;
    return tentar(plano);
}

Decimal Decimal::de_double(double v) {
    if (!std::isfinite(v)) throw std::invalid_argument("Valor numérico inválido.");
    return de_texto(fmt::format("{}", v));
}

Decimal Decimal::operator+(const Decimal& o) const {
    _IDEC_flags f = 0;
    auto r = bid128_add(b_(*this), b_(o), BID_ROUNDING_TIES_AWAY, &f);
    conferir_finito(r);
    return de_bid(r);
}

Decimal Decimal::operator-(const Decimal& o) const {
    _IDEC_flags f = 0;
    auto r = bid128_sub(b_(*this), b_(o), BID_ROUNDING_TIES_AWAY, &f);
    conferir_finito(r);
    return de_bid(r);
}

Decimal Decimal::operator*(const Decimal& o) const {
    _IDEC_flags f = 0;
    auto r = bid128_mul(b_(*this), b_(o), BID_ROUNDING_TIES_AWAY, &f);
    conferir_finito(r);
    return de_bid(r);
}

Decimal Decimal::operator/(const Decimal& o) const {
    if (o.zero()) throw std::domain_error("Divisão por zero.");
    _IDEC_flags f = 0;
    auto r = bid128_div(b_(*this), b_(o), BID_ROUNDING_TIES_AWAY, &f);
    conferir_finito(r);
    return de_bid(r);
}

Decimal Decimal::operator-() const { return de_bid(bid128_negate(b_(*this))); }

bool Decimal::operator==(const Decimal& o) const {
    _IDEC_flags f = 0;
    return bid128_quiet_equal(b_(*this), b_(o), &f) != 0;
}

std::strong_ordering Decimal::operator<=>(const Decimal& o) const {
    _IDEC_flags f = 0;
    if (bid128_quiet_less(b_(*this), b_(o), &f)) return std::strong_ordering::less;
    if (bid128_quiet_equal(b_(*this), b_(o), &f)) return std::strong_ordering::equal;
    return std::strong_ordering::greater;
}

Decimal Decimal::quantizar(int casas, Arredondamento modo) const {
    // The exponent comes from a one-digit reference value 1E-casas.
    if (casas > VIES_EXPOENTE || casas < -6111) throw std::overflow_error("Valor decimal fora do intervalo.");
    BID_UINT128 y = montar(false, 1, -casas);
    _IDEC_flags f = 0;
    auto r = bid128_quantize(b_(*this), y, modo_bid(modo), &f);
    if (!bid128_isFinite(r)) throw std::overflow_error("Valor decimal fora do intervalo.");
    return de_bid(r);
}

Decimal Decimal::abs() const { return de_bid(bid128_abs(b_(*this))); }

bool Decimal::zero() const { return bid128_isZero(b_(*this)) != 0; }

bool Decimal::negativo() const { return !zero() && bid128_isSigned(b_(*this)); }

int Decimal::casas() const {
    auto p = partes(b_(*this));
    return p.expoente < 0 ? -p.expoente : 0;
}

int Decimal::digitos_significativos() const { return int(partes(b_(*this)).digitos.size()); }

std::string Decimal::texto() const {
    auto p = partes(b_(*this));
    std::string s = p.negativo && !zero() ? "-" : "";
    const std::string& d = p.digitos;
    if (p.expoente >= 0) {
        s += d;
        if (d != "0") s.append(size_t(p.expoente), '0');
        return s;
    }
    size_t casas = size_t(-p.expoente);
    if (d.size() > casas) {
        s += d.substr(0, d.size() - casas);
        s += '.';
        s += d.substr(d.size() - casas);
    } else {
        s += "0.";
        s.append(casas - d.size(), '0');
        s += d;
    }
    return s;
}

double Decimal::to_double() const {
    // Through the exact text: strtod rounds correctly, so the double is the nearest to the value.
    return std::strtod(texto().c_str(), nullptr);
}

int64_t Decimal::inteiro() const {
    _IDEC_flags f = 0;
    auto r = bid128_to_int64_int(b_(*this), &f);
    if (f & BID_INVALID_EXCEPTION) throw std::out_of_range("Valor decimal fora do intervalo inteiro.");
    return r;
}

}  // namespace pelmar
