#include "pelmar_core/base/rateio.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>

namespace pelmar::rateio {

std::vector<Decimal> ratear(const Decimal& valor, const std::vector<Decimal>& pesos, int casas) {
    if (casas < 0) throw std::invalid_argument("Rateio com casas negativas.");
    if (valor.negativo()) throw std::invalid_argument("Rateio de valor negativo.");
    if (valor.quantizar(casas) != valor) throw std::invalid_argument("Rateio de valor com casas a mais.");
    Decimal soma;
    for (const auto& p : pesos) {
        if (p.negativo()) throw std::invalid_argument("Rateio com peso negativo.");
        soma += p;
    }
    std::vector<Decimal> partes(pesos.size(), Decimal(0).quantizar(casas));
    if (valor.zero()) return partes;
    if (soma.zero()) throw std::invalid_argument("Rateio sem base: os pesos somam zero.");

    std::vector<Decimal> restos(pesos.size());
    Decimal distribuido;
    for (size_t i = 0; i < pesos.size(); ++i) {
        Decimal exata = valor * pesos[i] / soma;
        partes[i] = exata.quantizar(casas, Arredondamento::ParaBaixo);
        restos[i] = exata - partes[i];
        distribuido += partes[i];
    }
    // What the rounding down left: fewer units than there are parts, since each remainder is
    // below one unit; they go to the largest remainders, the earlier part first on a tie.
    const Decimal unidade = Decimal::de_texto("1e-" + std::to_string(casas));
    int64_t sobra = ((valor - distribuido) / unidade).quantizar(0).inteiro();
    std::vector<size_t> ordem(pesos.size());
    std::iota(ordem.begin(), ordem.end(), size_t{0});
    std::stable_sort(ordem.begin(), ordem.end(), [&](size_t a, size_t b) { return restos[a] > restos[b]; });
    for (size_t k = 0; k < ordem.size() && sobra > 0; ++k, --sobra) partes[ordem[k]] += unidade;
    return partes;
}

}  // namespace pelmar::rateio
