/*
 * Reads a JSON value, typed or sent as a number, into an exact decimal or a 64-bit whole number.
 * Both readers try null, integer, float and then trimmed text. They part on size: an integer too
 * large for 64 signed bits is refused as an amount but clamped as a whole number.
 */
#include "pelmar_core/services/comum/valor_digitado.h"

#include <cmath>
#include <cstdint>

#include "pelmar_core/base/texto.h"

namespace pelmar::core {

std::optional<Decimal> valor_digitado(const Json& valor) {
    if (valor.is_null()) return Decimal(0);
    if (valor.is_number_integer()) {
        // Without this test the conversion to int64_t would turn a huge unsigned number negative.
        if (valor.is_number_unsigned() && valor.get<uint64_t>() > uint64_t(INT64_MAX)) return std::nullopt;
        return Decimal(valor.get<int64_t>());
    }
    if (valor.is_number_float()) {
        double d = valor.get<double>();
        if (!std::isfinite(d)) return std::nullopt;
        return Decimal::de_double(d);
    }
    if (!valor.is_string()) return std::nullopt;
    auto texto = texto::aparar(valor.get_ref<const std::string&>());
    if (texto.empty()) return Decimal(0);
    return Decimal::de_digitado(texto);
}

const Decimal& maximo_valor() {
    static const Decimal m = Decimal::de_texto("9999999999999.99");
    return m;
}

const Decimal& maximo_quantidade() {
    static const Decimal m = Decimal::de_texto("999999999.999");
    return m;
}

std::optional<int64_t> inteiro_digitado(const Json& valor, int64_t se_vazio) {
    if (valor.is_null()) return se_vazio;
    if (valor.is_number_integer()) {
        if (valor.is_number_unsigned() && valor.get<uint64_t>() > uint64_t(INT64_MAX)) return INT64_MAX;
        return valor.get<int64_t>();
    }
    if (valor.is_number_float()) {
        double d = valor.get<double>();
        if (!std::isfinite(d) || d != std::floor(d)) return std::nullopt;
        // Casting a double outside the 64-bit range is undefined, so clamping starts at 9e18, a
        // little below the limit of about 9.22e18.
        if (std::fabs(d) >= 9e18) return d < 0 ? INT64_MIN : INT64_MAX;
        return static_cast<int64_t>(d);
    }
    if (!valor.is_string()) return std::nullopt;
    auto t = texto::aparar(valor.get_ref<const std::string&>());
    if (t.empty()) return se_vazio;
    bool negativo = t.front() == '-';
    if (t.front() == '+' || t.front() == '-') t.remove_prefix(1);
    if (t.empty()) return std::nullopt;
    int64_t v = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return std::nullopt;
        int d = c - '0';
        // The test comes before the multiplication so that nothing overflows: 922337203685477580
        // followed by 7 gives exactly INT64_MAX, followed by 8 it clamps. Once clamped, v stays
        // there, while later characters are still checked.
        v = v > (INT64_MAX - d) / 10 ? INT64_MAX : v * 10 + d;
    }
    return negativo ? -v : v;
}

}  // namespace pelmar::core
