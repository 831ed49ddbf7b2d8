/*
 * Turns a JSON value, number or typed text, into a decimal, with null and blank text as zero and
 * none for booleans, arrays and objects.
 */
#include "pelmar_core/services/valor_digitado.h"

#include <cmath>
#include <cstdint>

#include "pelmar_core/base/texto.h"

namespace pelmar::core {

std::optional<Decimal> valor_digitado(const Json& valor) {
    if (valor.is_null()) return Decimal(0);
    if (valor.is_number_integer()) {
        // Above INT64_MAX the signed read below would wrap to a negative amount.
        if (valor.is_number_unsigned() && valor.get<uint64_t>() > uint64_t(INT64_MAX)) return std::nullopt;
        return Decimal(valor.get<int64_t>());
    }
    if (valor.is_number_float()) {
        double d = valor.get<double>();
        // Infinity and NaN have no decimal value.
        if (!std::isfinite(d)) return std::nullopt;
        return Decimal::de_double(d);
    }
    if (!valor.is_string()) return std::nullopt;
    auto texto = texto::aparar(valor.get_ref<const std::string&>());
    if (texto.empty()) return Decimal(0);
    return Decimal::de_digitado(texto);
}

}  // namespace pelmar::core
