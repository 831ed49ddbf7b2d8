// The product catalogue: the product form, its maintenance rules (unique barcode and internal
// code, a sale price above zero) and the three lookups of the counter (by code, by part of the
// description, the quantity read from a package barcode). Every operation takes the company
// session first. Writes commit what the session held, take the write lock before their first
// read and commit themselves; a refusal is a ProdutoInvalidoError raised before anything is
// written, and the session is rolled back to where the write began. Lookups never raise for a
// code or term that finds nothing, and see active products only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pelmar_core/base/decimal.h"
#include "pelmar_core/base/erros.h"
#include "pelmar_core/base/json.h"
#include "pelmar_core/dados/sessao.h"
#include "pelmar_core/models/produto.h"
#include "pelmar_core/services/comum/campo.h"

namespace pelmar::core::produto_service {

// Bad input to the catalogue; the message is shown as it stands.
PELMAR_ERRO_VALOR(ProdutoInvalidoError);

// The three option tables of the form (value = the digit as text).
const std::vector<Opcao>& ORIGENS();
const std::vector<Opcao>& MODALIDADES_BC();
const std::vector<Opcao>& MODALIDADES_BC_ST();
const std::vector<Opcao>& UNIDADES();

// The product form: the columns in storage order, except that the barcode comes before the
// internal code, `controla_estoque` right after `preco_custo`, and `estoque` is not on it.
const std::vector<Campo>& CAMPOS_PRODUTO();
// Columns of the product listing.
const std::vector<std::string>& COLUNAS_LISTAGEM();

// Null or blank: none. Anything but digits: "Código interno deve conter apenas números.".
// Otherwise the digits without leading zeros ("00012" -> "12", "000" -> "0").
std::optional<std::string> normalizar_codigo_interno(std::optional<std::string_view> valor);

struct ProdutoListado {
    std::shared_ptr<Produto> produto;
    std::shared_ptr<Categoria> categoria;  // null without one
};
// All products ordered by description (case and accents ignored), each with its category. A
// filter (trimmed) keeps those whose description, reference or brand contain it ignoring case
// and accents, or whose barcode contains it.
std::vector<ProdutoListado> listar(Sessao& sessao, std::string_view filtro = {}, bool incluir_inativos = true);

// One page of that listing, cut so a catalogue of any size answers at once (in SQL; without a
// filter, from the in-memory description index, so a far page sorts nothing): the same filter
// and order (ties by id), `pagina` from 1 (less is 1), `por_pagina` at least 1, and `total`, the
// count of every product that matched. `%` and `_` in the filter are plain text.
struct PaginaProdutos {
    std::vector<ProdutoListado> produtos;
    int64_t total = 0;
};
PaginaProdutos listar_pagina(Sessao& sessao, std::string_view filtro, bool incluir_inativos, int64_t pagina,
                             int64_t por_pagina);

// "Produto não encontrado." when the id has no product.
std::shared_ptr<Produto> obter(Sessao& sessao, int64_t produto_id);

// Creates (no `id`, or an empty one) or edits a product from a dictionary of form values, in
// this order: each field of the form converted (on an edit, an absent field stays as it is; on
// creation, an absent field takes its default), required fields on creation, barcode unused by
// any other product (inactive ones included), internal code normalized and unused, a given
// price above zero, the product loaded ("Produto não encontrado."), every value checked against
// its column, then assigned (`unidade` upper case, at most 6 characters); cost, minimum stock
// and the two factors never stay null. A new product that leaves `unidade`, `origem`,
// `modalidade_bc` or `modalidade_bc_st` empty takes the column default; an edit that empties
// one is refused naming the field. Commits and returns the product.
std::shared_ptr<Produto> salvar(Sessao& sessao, const Json& dados);

// Sets `ativo` and commits. "Produto não encontrado." for an unknown id.
std::shared_ptr<Produto> definir_ativo(Sessao& sessao, int64_t produto_id, bool ativo);

// Removes the product and commits; nothing checks what still refers to it.
void excluir(Sessao& sessao, int64_t produto_id);

// The active product for a code read or typed at the counter (trimmed; blank finds nothing),
// first hit wins: the barcode, then an active package barcode, then (digits only) the internal
// code without leading zeros. Where one step matches several products, the lowest id wins.
std::shared_ptr<Produto> buscar_produto(Sessao& sessao, std::string_view codigo);

// Active products whose description contains the term (trimmed) ignoring case and accents, in
// description order, at most `limite`. A blank term gives nothing; `%` and `_` are plain text.
std::vector<std::shared_ptr<Produto>> buscar_por_descricao(Sessao& sessao, std::string_view termo, int limite = 20);

// The quantity in sale units for a code read with `quantidade`: multiplied by the package
// factor (divided, with `conversao_divide`) when the product converts and the code is its
// package barcode; unchanged otherwise. Exact; a missing or zero factor counts as 1.
Decimal quantidade_convertida(const Produto& produto, std::string_view codigo, const Decimal& quantidade);

}  // namespace pelmar::core::produto_service
