// The registry service: the simple records of the back office (categories, services, contracts,
// payment forms, stations, users...) kept through one declarative table, CADASTROS. An entry names
// the table a registry edits, its form fields, listing columns, order, searched fields and child
// lists; listing, reading, saving, activation and deletion are written once, over the entry and the
// table's column descriptors. What the table cannot say (passwords, unique identifiers, checks
// across fields) is coded beside it, per registry. Also the payment forms a terminal accepts.
//
// Files: every registry lives in the company file except `usuarios`, which lives in the
// installation file while each user's group lives in the company file; so every operation takes
// both sessions and uses the one its registry needs.
//
// Answers are dictionaries: `id`, then the table's own columns (booleans as true/false, decimals
// as exact text, instants as ISO 8601 text), then virtual fields and child lists. A secret column
// and `senha_hash` never appear.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pelmar_core/base/erros.h"
#include "pelmar_core/base/json.h"
#include "pelmar_core/dados/sessao.h"
#include "pelmar_core/models/venda.h"
#include "pelmar_core/services/comum/campo.h"

namespace pelmar::core::cadastro_service {

// Every refusal of this service; the message is shown to the operator as it stands.
PELMAR_ERRO_VALOR(CadastroInvalidoError);

// One registry. Built once, in the static table, never changed.
struct Cadastro {
    std::string chave;                      // "categorias"
    std::string modelo;                     // the table it edits
    std::string titulo;                     // screen title
    std::string singular;                   // name of one record
    std::string campo_rotulo;               // field that names a record
    std::vector<Campo> campos;              // form fields, in form order
    std::vector<std::string> colunas;       // listing columns
    std::string ordenar_por;                // listing order (then id); empty: by id
    std::vector<std::string> filhos;        // child lists edited with the record
    std::vector<std::string> campos_busca;  // fields the listing filter looks at

    const Campo* campo(std::string_view nome) const { return campo_por_nome(campos, nome); }
};

// A child list, FILHOS["contratos.itens"]: the child table, its column naming the parent and the
// fields each input line gives (labels for the messages).
struct Filho {
    std::string chave;         // "<registry>.<list>"
    std::string tabela;
    std::string coluna_pai;
    std::vector<Campo> campos;
};

const std::vector<Cadastro>& CADASTROS();
const std::vector<Filho>& FILHOS();

// The registry of that key; "Cadastro desconhecido: {chave}" otherwise.
const Cadastro& obter_cadastro(std::string_view chave);

// The "gestao" permission key that opening the registry needs: the one the back-office shortcut
// "cadastro:<chave>" maps to, or, for the two registries without a shortcut, "Ciap"
// (bens_imobilizados) and "OrdemServico" (tipos_ordem_servico). None: open to any operator.
std::optional<std::string> chave_de_permissao(std::string_view chave);

// One page of a listing. Records in the registry's order, ties by id; a filter (trimmed) keeps the
// records where one of the searched fields contains it, ignoring case and accents, `%` and `_`
// meaning themselves (a registry without searched fields ignores it); without `incluir_inativos`
// the records whose `ativo` is false are left out. `pagina` counts from 1 (less is 1);
// `por_pagina` is 50 when not positive and at most 200. `total` counts every record that matched.
struct Pedido {
    std::string filtro;
    bool incluir_inativos = true;
    int64_t pagina = 1;
    int64_t por_pagina = 50;
};
struct Pagina {
    std::vector<Json> registros;  // each with its child lists
    int64_t total = 0;
    int64_t pagina = 1;
    int64_t por_pagina = 50;
};
inline constexpr int64_t POR_PAGINA_PADRAO = 50;
inline constexpr int64_t POR_PAGINA_MAXIMO = 200;

Pagina listar(Sessao& sessao_empresa, Sessao& sessao_instalacao, std::string_view chave, const Pedido& pedido = {});

// The record with its child lists; "Registro não encontrado." when absent.
Json obter(Sessao& sessao_empresa, Sessao& sessao_instalacao, std::string_view chave, int64_t id);

// Creates (no `id`, or 0) or edits (`id`) a record from a dictionary of field values, child lists
// under their names, and commits; returns it read again.
//   Every field not read-only is converted (Campo's conversion); editing, a field absent from the
//   input stays as stored; creating, an absent field takes the field's default. A value left empty
//   on creation for a column that cannot be null keeps the column's default; emptied on an edit
//   it is refused: "O campo {rotulo} é obrigatório.".
//   Then the registry's own rules: users (login, password, group: the account rules), stations
//   (identifier trimmed, upper case, unique), promotions, contracts (a missing start is the
//   default start, now, before the dates are compared), categories, fixed assets.
//   A child list present in the input replaces the stored one line by line (lines without their
//   required value are dropped; "Item {n}: {rotulo} tem valor numérico inválido.").
// Every refusal is a CadastroInvalidoError and writes nothing, in either file.
Json salvar(Sessao& sessao_empresa, Sessao& sessao_instalacao, std::string_view chave, const Json& dados);

// Sets `ativo` and commits; returns the record. "Este cadastro não possui status ativo/inativo."
// for a table without it; "Registro não encontrado.".
Json definir_ativo(Sessao& sessao_empresa, Sessao& sessao_instalacao, std::string_view chave, int64_t id, bool ativo);

// Deletes the record with its child lists and commits, without looking for records that name it.
// "Registro não encontrado." when it is already gone.
void excluir(Sessao& sessao_empresa, Sessao& sessao_instalacao, std::string_view chave, int64_t id);

// One row of any table in the answer form above (`id`, its own columns, no secret, no hash);
// a select's integer value as text when its field is among `campos`. For the forms this service
// does not own (products, persons), so every form answers alike.
Json registro_json(const Tabela& tabela, const EntidadeBase& registro, const std::vector<Campo>& campos = {});

// The active payment forms a terminal accepts, by `ordem` (then id): every form whose `escopo`
// is "Todos", plus, with a terminal, those whose `terminais` list names its id. Without a
// terminal only the forms for every terminal. `meios_pagamento.terminais` holds ids of this
// machine's company file; this is the only place that reads it, so synchronization has one
// place to translate it.
std::vector<std::shared_ptr<MeioPagamento>> formas_pagamento_do_terminal(Sessao& sessao,
                                                                         std::optional<int64_t> terminal_id);

}  // namespace pelmar::core::cadastro_service
