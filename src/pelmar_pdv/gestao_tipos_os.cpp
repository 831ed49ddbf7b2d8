// The back office's modules screen: the built-in catalogue of service-order types, each switched
// on or off by the company, with the fields its orders ask for. Under the modules screen's key.
#include "pelmar_core/base/texto.h"
#include "pelmar_core/database.h"
#include "pelmar_core/services/ordens_servico/ordem_servico_service.h"
#include "pelmar_core/services/acesso/usuario_service.h"
#include "pelmar_pdv/gestao.h"

namespace pelmar::pdv {

using namespace core;
namespace us = core::usuario_service;
namespace os = core::ordem_servico_service;

namespace {

// One key covers listing, switching and reading the fields, so an operator who may see the types
// may also switch them.
constexpr std::string_view ACAO_MODULOS = "central_modulos";

// Splits a stored list into a JSON array, dropping empty items. An absent text gives an empty
// array, not null, so the answer keeps one shape.
Json lista(const std::optional<std::string>& texto_lista) {
    Json r = Json::array();
    if (texto_lista)
        for (auto item : texto::itens_da_lista(*texto_lista))
            if (!item.empty()) r.push_back(std::string(item));
    return r;
}

// Keeps an absent value as null, distinct from an empty text; `tipo_json` instead folds the two
// into an empty text for its optional fields.
Json opcional(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// `agendado` is worked out from the stages each time the type is answered, so it follows them
// without being set by hand.
Json tipo_json(const TipoOrdemServico& t) {
    return {{"id", t.id},
            {"chave", t.chave},
            {"nome", t.nome},
            {"categoria", t.categoria},
            {"cnae_sugerido", t.cnae_sugerido.value_or("")},
            {"descricao", t.descricao.value_or("")},
            {"etapas", lista(t.etapas)},
            {"documentos", lista(t.documentos_fiscais)},
            {"agendado", os::tem_etapa_agendada(t.etapas)},
            {"ativo", t.ativo}};
}

}  // namespace

Json GestaoApi::listar_tipos_os() {
    return _guardado(us::chave_da_acao(ACAO_MODULOS), [](Sessao& sessao, Sessao&) {
        Json tipos = Json::array();
        for (auto& t : os::listar_tipos(sessao)) tipos.push_back(tipo_json(*t));
        return PdvApi::_sucesso({{"tipos", std::move(tipos)}});
    });
}

// Takes the state wanted instead of flipping the current one, so a repeated call asks for the same
// result. The answer carries the type as the service returned it.
Json GestaoApi::alternar_tipo_os(int64_t tipo_id, bool ativo) {
    return _guardado(us::chave_da_acao(ACAO_MODULOS), [&](Sessao& sessao, Sessao&) {
        auto t = os::alternar_ativo(sessao, tipo_id, ativo);
        if (!t) return PdvApi::_falha("Tipo de ordem de serviço não encontrado.");
        return PdvApi::_sucesso({{"tipo", tipo_json(*t)}});
    });
}

Json GestaoApi::campos_tipo_os(int64_t tipo_id) {
    return _guardado(us::chave_da_acao(ACAO_MODULOS), [&](Sessao& sessao, Sessao&) {
        // Checked first so that an unknown id is a failure, while a type without fields succeeds
        // with an empty array.
        if (!sessao.obter<TipoOrdemServico>(tipo_id)) return PdvApi::_falha("Tipo de ordem de serviço não encontrado.");
        Json campos = Json::array();
        // Fields go out in the sequence the service gives, each with its own `ordem`. One without
        // options carries an empty `opcoes`; one without a condition carries null in both
        // conditional keys.
        for (auto& c : os::campos_do_tipo(sessao, tipo_id))
            campos.push_back({{"nome", c->nome},
                              {"rotulo", c->rotulo},
                              {"tipo_campo", c->tipo_campo},
                              {"opcoes", lista(c->opcoes)},
                              {"obrigatorio", c->obrigatorio},
                              {"ordem", c->ordem},
                              {"campo_condicional", opcional(c->campo_condicional)},
                              {"valor_condicional", opcional(c->valor_condicional)}});
        return PdvApi::_sucesso({{"campos", std::move(campos)}});
    });
}

}  // namespace pelmar::pdv
