/*
 * Builds listing rows and puts readable names beside the ids they hold. `linha` copies the asked
 * columns, collects the fields behind them and hands both to `nomear_referencias`, which asks
 * `Nomes` for each text. Rows built with one `Nomes` share its cache, so a repeated reference
 * costs no second read.
 */
#include "pelmar_pdv/gestao_listagem.h"

#include "pelmar_core/base/erros.h"
#include "pelmar_core/models/pessoa.h"
#include "pelmar_core/models/produto.h"
#include "pelmar_core/services/cadastros/cadastro_service.h"
#include "pelmar_core/services/catalogo/produto_service.h"
#include "pelmar_core/services/comum/campo.h"
#include "pelmar_core/services/pessoas/pessoa_service.h"

namespace pelmar::pdv::listagem {

using namespace core;

Json Nomes::de(const std::string& referencia, int64_t id) {
    // The null goes in before the read, so a failed lookup is remembered too and the same pair is
    // not tried again.
    auto [it, novo] = vistos_.try_emplace({referencia, id}, nullptr);
    if (!novo) return it->second;
    try {
        if (referencia == "produtos") {
            it->second = produto_service::obter(empresa_, id)->descricao;
        } else if (referencia == "pessoas" || referencia.starts_with("pessoas:")) {
            it->second = pessoa_service::obter(empresa_, id).pessoa->nome_razao_social;
        } else {
            const auto& cad = cadastro_service::obter_cadastro(referencia);
            it->second = cadastro_service::obter(empresa_, instalacao_, referencia, id).value(cad.campo_rotulo, Json(nullptr));
        }
    } catch (const ErroValor&) {
        it->second = nullptr;  // named a record deleted since
    }
    return it->second;
}

void nomear_referencias(Json& registro, const std::vector<Campo>& campos, Nomes& nomes) {
    for (const auto& c : campos) {
        if (c.tipo != "referencia" || !c.referencia) continue;
        // Looked up anew for each field, as adding a `_texto` key may invalidate iterators.
        auto it = registro.find(c.nome);
        if (it != registro.end() && it->is_number_integer())
            registro[c.nome + "_texto"] = nomes.de(*c.referencia, it->get<int64_t>());
    }
}

// With columns `nome` and `grupo_id`, the latter a reference, a record holding id 7 and `grupo_id`
// 3 but no `nome` gives id 7, `nome` null, `grupo_id` 3 and `grupo_id_texto`.
Json linha(const Json& registro, const std::vector<std::string>& colunas, const std::vector<Campo>& campos,
           Nomes& nomes) {
    Json l = {{"id", registro.value("id", Json(nullptr))}};
    std::vector<Campo> das_colunas;
    for (const auto& coluna : colunas) {
        l[coluna] = registro.value(coluna, Json(nullptr));
        if (const Campo* c = campo_por_nome(campos, coluna)) das_colunas.push_back(*c);
    }
    nomear_referencias(l, das_colunas, nomes);
    if (auto it = registro.find("ativo"); it != registro.end()) l["ativo"] = *it;
    return l;
}

}  // namespace pelmar::pdv::listagem
