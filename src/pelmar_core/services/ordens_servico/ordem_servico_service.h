// Service-order types and the calendar entries that mirror scheduled orders. The catalogue of
// fifty types, each with its dynamic form, usual stages and fiscal documents, is built into the
// program and seeded into every company file when it is prepared; the company only switches
// types on and off. Seeding takes the write lock before it reads, so two programs opening one new
// file seed the catalogue once. The two calendar operations never commit: the caller saves the
// order and its entry in one commit. Every operation takes the company-file session first.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pelmar_core/dados/sessao.h"
#include "pelmar_core/models/servicos_os.h"

namespace pelmar::core::ordem_servico_service {

// One field of a type's form as the catalogue describes it.
struct CampoCatalogo {
    std::string_view nome;
    std::string_view rotulo;
    std::string_view tipo_campo;  // texto, selecao, numero, sim_nao or data
    std::optional<std::string_view> opcoes;  // choices of a selecao, comma separated
    bool obrigatorio;
    std::optional<std::string_view> campo_condicional;  // shown only when this field...
    std::optional<std::string_view> valor_condicional;  // ...holds this value
};

// A field description: name, label, kind, choices, required, and the condition pair.
constexpr CampoCatalogo campo(std::string_view nome, std::string_view rotulo, std::string_view tipo = "texto",
                              std::optional<std::string_view> opcoes = std::nullopt, bool obrigatorio = false,
                              std::optional<std::string_view> campo_condicional = std::nullopt,
                              std::optional<std::string_view> valor_condicional = std::nullopt) {
    return {nome, rotulo, tipo, opcoes, obrigatorio, campo_condicional, valor_condicional};
}

struct TipoCatalogo {
    std::string_view chave;
    std::string_view nome;
    std::string_view categoria;
    std::string_view cnae;
    std::string_view descricao;
    std::optional<std::string_view> etapas;  // comma separated, in order; none for walk-in services
    std::string_view documentos;             // NFSe, NFe, NFCe, comma separated
    std::vector<CampoCatalogo> campos;
};

// The fifty built-in types in catalogue order.
const std::vector<TipoCatalogo>& CATALOGO_TIPOS_OS();

// For each catalogue entry: a missing type is created inactive with its fields (ordem 0, 1, ...);
// a stored one gets each field's label, kind, choices, required flag and condition back from the
// catalogue, missing fields appended after the highest `ordem`, and its stages, description and
// documents only where empty (name, category, CNAE hint and `ativo` are never touched; fields the
// catalogue dropped stay). Commits once when anything changed; answers how many types it created.
int semear_tipos_os(Sessao& sessao);

// Every type, active or not, by category then name.
std::vector<std::shared_ptr<TipoOrdemServico>> listar_tipos(Sessao& sessao);

// Sets `ativo` and commits; null (nothing changed) when no type has that id.
std::shared_ptr<TipoOrdemServico> alternar_ativo(Sessao& sessao, int64_t tipo_id, bool ativo);

// The type's fields in display order; empty when the type does not exist.
std::vector<std::shared_ptr<CampoTipoOrdemServico>> campos_do_tipo(Sessao& sessao, int64_t tipo_id);

// Whether a stage list (comma separated, blanks around names ignored) has the stage "Agendado".
bool tem_etapa_agendada(std::optional<std::string_view> etapas);

// Mirrors the order into its calendar entry: an order of a type with the stage "Agendado" and a
// forecast date gets an entry ("OS #12 — Eletricista — Maria", category "Serviço", due at the
// forecast, concluded once the order is finished, invoiced or cancelled), rewritten at every call;
// any other order's entry is deactivated. Adds to the caller's session; never commits. The
// session must already hold the write lock.
void sincronizar_compromisso_os(Sessao& sessao, const OrdemServico& ordem);

// Deletes the entry mirroring that order, if any. Adds to the caller's session; never commits.
void remover_compromisso_os(Sessao& sessao, int64_t ordem_servico_id);

}  // namespace pelmar::core::ordem_servico_service
