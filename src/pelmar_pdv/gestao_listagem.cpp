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

Json linha(const Json& registro, const std::vector<std::string>& colunas, const std::vector<Campo>& campos,
           Nomes& nomes) {
    Json l = {{"id", registro.value("id", Json(nullptr))}};
    for (const auto& coluna : colunas) {
        l[coluna] = registro.value(coluna, Json(nullptr));
        const Campo* c = campo_por_nome(campos, coluna);
        if (c && c->tipo == "referencia" && c->referencia && l[coluna].is_number_integer())
            l[coluna + "_texto"] = nomes.de(*c->referencia, l[coluna].get<int64_t>());
    }
    return l;
}

}  // namespace pelmar::pdv::listagem
