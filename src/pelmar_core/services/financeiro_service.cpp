#include "pelmar_core/services/financeiro_service.h"

#include <chrono>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "pelmar_core/base/texto.h"
#include "pelmar_core/services/valor_digitado.h"

namespace pelmar::core::financeiro_service {

namespace {

// The count as a whole number: null or blank is 1; "3" and 3 are 3; "3.5", 3.5, "três" are not
// numbers of installments. A count too long for an integer is simply out of range.
std::optional<int64_t> _ler_numero_parcelas(const Json& n) {
    if (n.is_null()) return 1;
    if (n.is_number_integer()) {
        if (n.is_number_unsigned() && n.get<uint64_t>() > uint64_t(INT64_MAX)) return INT64_MAX;
        return n.get<int64_t>();
    }
    if (n.is_number_float()) {
        double d = n.get<double>();
        if (!std::isfinite(d) || d != std::floor(d)) return std::nullopt;
        if (std::fabs(d) > 1e15) return d < 0 ? INT64_MIN : INT64_MAX;
        return static_cast<int64_t>(d);
    }
    if (!n.is_string()) return std::nullopt;
    auto t = texto::aparar(n.get_ref<const std::string&>());
    if (t.empty()) return 1;
    bool negativo = false;
    if (t.front() == '+' || t.front() == '-') {
        negativo = t.front() == '-';
        t.remove_prefix(1);
    }
    if (t.empty()) return std::nullopt;
    int64_t v = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return std::nullopt;
        if (v > MAXIMO_PARCELAS) continue;  // already out of range; keep checking the digits
        v = v * 10 + (c - '0');
    }
    return negativo ? -v : v;
}

}  // namespace

Decimal ler_valor(const Json& valor, std::string_view campo) {
    auto d = valor_digitado(valor);
    if (!d) throw FinanceiroInvalidoError(fmt::format("{}: valor numérico inválido.", campo));
    return *d;
}

Instante ler_data(const Json& valor, std::string_view campo) {
    std::optional<Instante> t;
    if (valor.is_string()) t = ler_iso8601(valor.get_ref<const std::string&>());
    if (!t) throw FinanceiroInvalidoError(fmt::format("{}: data inválida (use AAAA-MM-DD).", campo));
    return *t;
}

Json gerar_parcelas(const Json& total, const Json& numero_parcelas, const Json& primeiro_vencimento,
                    int64_t intervalo_dias, std::string_view forma_pagamento) {
    Decimal valor = ler_valor(total, "Valor total");
    if (valor <= Decimal(0)) throw FinanceiroInvalidoError("O valor total deve ser maior que zero.");
    auto n = _ler_numero_parcelas(numero_parcelas);
    if (!n) throw FinanceiroInvalidoError("Número de parcelas inválido.");
    if (*n < 1 || *n > MAXIMO_PARCELAS)
        throw FinanceiroInvalidoError("Número de parcelas deve estar entre 1 e 360.");
    Instante primeiro = ler_data(primeiro_vencimento, "Primeiro vencimento");
    return gerar_parcelas(valor, *n, primeiro, intervalo_dias, forma_pagamento);
}

Json gerar_parcelas(const Decimal& total_informado, int64_t n, Instante primeiro, int64_t intervalo_dias,
                    std::string_view forma_pagamento) {
    if (total_informado <= Decimal(0)) throw FinanceiroInvalidoError("O valor total deve ser maior que zero.");
    if (n < 1 || n > MAXIMO_PARCELAS) throw FinanceiroInvalidoError("Número de parcelas deve estar entre 1 e 360.");
    // Installments are stored in cents: a total with a fraction of a cent would leave that
    // fraction in the last one, which no column could keep.
    Decimal total = total_informado.quantizar(2);
    Decimal parcela = (total / Decimal(n)).quantizar(2);
    Decimal ultima = total - parcela * Decimal(n - 1);
    // An installment of zero or less is no debt anyone can pay. Half-up can round the share up
    // far enough that n - 1 shares reach the total (1.00 in 60: 59 x 0.02 = 1.18), or down to
    // nothing when the total has fewer cents than half the count (0.04 in 10).
    if (parcela <= Decimal(0))
        throw FinanceiroInvalidoError(fmt::format(
            "Não é possível dividir {} em {} parcelas: as parcelas ficariam com {}. Use menos parcelas.",
            total.texto(), n, parcela.texto()));
    if (ultima <= Decimal(0))
        throw FinanceiroInvalidoError(fmt::format(
            "Não é possível dividir {} em {} parcelas: a última parcela ficaria com {}. Use menos parcelas.",
            total.texto(), n, ultima.texto()));
    Json parcelas = Json::array();
    for (int64_t k = 1; k <= n; ++k) {
        Instante vencimento = primeiro + std::chrono::days(intervalo_dias * (k - 1));
        parcelas.push_back({
            {"numero", k},
            {"data_vencimento", iso8601(vencimento)},
            {"valor", (k < n ? parcela : ultima).texto()},
            {"forma_pagamento", std::string(forma_pagamento)},
        });
    }
    return parcelas;
}

}  // namespace pelmar::core::financeiro_service
