/*
 * Carries table rows to the screens as JSON and reads back what a form or a listing sends: the
 * record id and the search text. A row is written by walking the column descriptors of its table;
 * each column that may be shown is converted by its declared type, with the form field of the same
 * name deciding how a whole number looks. Nothing here runs a query: the search yields only SQL
 * text and its parameters.
 */
#include "pelmar_core/services/comum/registro.h"

#include <fmt/format.h>

#include "pelmar_core/base/texto.h"
#include "pelmar_core/services/comum/valor_digitado.h"

namespace pelmar::core {

bool coluna_de_base(const Coluna& c) {
    static const std::string_view BASE[] = {"uuid", "criado_em", "alterado_em", "pendente_sincronizacao",
                                            "row_version", "dispositivo_origem"};
    for (auto b : BASE)
        if (c.nome == b) return true;
    return false;
}

Json valor_em_json(const Campo* campo, const Coluna& c, const Valor& v) {
    if (std::holds_alternative<std::monostate>(v)) return nullptr;
    switch (c.tipo) {
        case TipoColuna::Booleano: return detalhe::inteiro_de(v) != 0;
        case TipoColuna::Inteiro:
            if (campo && campo->tipo == "select") return std::to_string(detalhe::inteiro_de(v));
            return detalhe::inteiro_de(v);
        case TipoColuna::Decimal: return detalhe::decimal_de(v).texto();
        case TipoColuna::Instante: return iso8601(detalhe::instante_de(v));
        case TipoColuna::Texto: return detalhe::texto_de(v);
    }
    return nullptr;
}

Json registro_em_json(const Tabela& t, const EntidadeBase& r, const std::vector<Campo>* campos) {
    Json j = Json::object();
    j["id"] = r.id;
    for (auto& c : t.colunas) {
        if (c.nome == "id" || coluna_de_base(c) || c.segredo || c.nome == "senha_hash") continue;
        j[c.nome] = valor_em_json(campos ? campo_por_nome(*campos, c.nome) : nullptr, c, c.ler(r));
    }
    return j;
}

std::optional<int64_t> id_da_entrada(const Json& dados) {
    auto it = dados.find("id");
    if (it == dados.end()) return 0;
    // A null or blank id reads as 0, the same as an absent one; "-3" and "1.5" name no record.
    auto id = inteiro_digitado(*it, 0);
    if (!id || *id < 0) return std::nullopt;
    return id;
}

std::string condicao_de_busca(std::string_view filtro, const std::vector<std::string>& campos,
                              std::vector<Parametro>& params) {
    auto aparado = texto::aparar(filtro);
    if (aparado.empty() || campos.empty()) return {};
    // instr, not LIKE: what the operator typed is looked for as it stands, % and _ included.
    std::string dobrado = texto::dobrar(aparado);
    std::string alguma;
    for (auto& campo : campos) {
        if (!alguma.empty()) alguma += " OR ";
        alguma += fmt::format("instr(dobrar(\"{}\"), ?) > 0", campo);
        params.emplace_back(dobrado);
    }
    // The parentheses keep the ORs together when the caller joins this to other conditions with
    // AND. The parameters follow the order of the question marks, one copy of the folded text per
    // field.
    return "(" + alguma + ")";
}

}  // namespace pelmar::core
