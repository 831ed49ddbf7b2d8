#include "pelmar_core/base/decimal.h"

extern "C" {
#include <bid_conf.h>
#include <bid_functions.h>
}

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

// Sign, coefficient digits and exponent from the library's "+1234E-2" text.
struct Partes {
    bool negativo;
    std::string digitos;
    int expoente;
};

Partes partes(BID_UINT128 b) {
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

std::optional<Decimal> Decimal::de_digitado(std::string_view texto) {
    while (!texto.empty() && (texto.front() == ' ' || texto.front() == '\t')) texto.remove_prefix(1);
    while (!texto.empty() && (texto.back() == ' ' || texto.back() == '\t')) texto.remove_suffix(1);
    if (texto.find(',') == std::string_view::npos) return tentar(texto);
    std::string s;
    s.reserve(texto.size());
    for (char c : texto) {
        if (c == '.') continue;
        s.push_back(c == ',' ? '.' : c);
    }
    return tentar(s);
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
    char ref[16];
    std::snprintf(ref, sizeof ref, "1E%d", -casas);
    _IDEC_flags f = 0;
    BID_UINT128 y = bid128_from_string(ref, BID_ROUNDING_TO_NEAREST, &f);
    f = 0;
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
