#include "pelmar_core/services/caixa/financeiro_service.h"

#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "pelmar_core/base/texto.h"
#include "pelmar_core/services/caixa/financeiro_interno.h"
#include "pelmar_core/services/comum/valor_digitado.h"

namespace pelmar::core::financeiro_service {

Decimal ler_valor(const Json& valor, std::string_view campo) {
    auto d = valor_digitado(valor);
    // Beyond what a money column keeps is no amount to split (1e308 would not round to cents).
    if (!d || d->abs() > maximo_valor())
        throw FinanceiroInvalidoError(fmt::format("{}: valor numérico inválido.", campo));
    return *d;
}

bool vazio_digitado(const Json& v) {
    return v.is_null() || (v.is_string() && texto::aparar(v.get_ref<const std::string&>()).empty());
}

const Json& valor_de(const Json& dados, std::string_view chave) {
    static const Json nulo;
    if (!dados.is_object()) return nulo;
    auto it = dados.find(std::string(chave));
    return it == dados.end() ? nulo : *it;
}

Periodo ler_periodo(std::string_view inicio, std::string_view fim) {
    auto limite = [](std::string_view t) -> std::optional<Instante> {
        if (texto::aparar(t).empty()) return std::nullopt;
        auto d = ler_dia_iso(t);
        if (!d) throw FinanceiroInvalidoError("Data inválida (use AAAA-MM-DD).");
        return d;
    };
    Periodo p;
    p.inicio = limite(inicio);
    if (auto f = limite(fim)) p.fim_exclusivo = *f + std::chrono::days(1);
    return p;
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
    auto n = inteiro_digitado(numero_parcelas, 1);
    if (!n) throw FinanceiroInvalidoError("Número de parcelas inválido.");
    if (*n < 1 || *n > MAXIMO_PARCELAS)
        throw FinanceiroInvalidoError("Número de parcelas deve estar entre 1 e 360.");
    Instante primeiro = ler_data(primeiro_vencimento, "Primeiro vencimento");
    return gerar_parcelas(valor, *n, primeiro, intervalo_dias, forma_pagamento);
}

Json gerar_parcelas(const Decimal& total_informado, int64_t n, Instante primeiro, int64_t intervalo_dias,
                    std::string_view forma_pagamento) {
    if (total_informado <= Decimal(0)) throw FinanceiroInvalidoError("O valor total deve ser maior que zero.");
    if (total_informado > maximo_valor()) throw FinanceiroInvalidoError("Valor total: valor numérico inválido.");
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
