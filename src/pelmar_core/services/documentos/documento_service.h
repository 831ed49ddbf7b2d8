// The back-office business documents: orders, quotes, service orders, incoming and outgoing
// invoices, service invoices, transport documents, financial titles, bank slips, remittance
// files, billing orders and recipient manifestations, kept through one declarative table,
// DOCUMENTOS. An entry names the document's table, its header fields, item grid, numbering,
// totals and flow actions; listing, reading, saving, running an action and deleting are written
// once over the entry and the tables' column descriptors. Totals are always computed here from
// the items, whatever the screen sent.
//
// Every writing operation is one unit of work: the write lock is taken before the first read it
// depends on (the greatest number, the status, the stock), and whatever the operation adds (the
// items, the stock movements, the bank instruction, the calendar entry, the draft service
// invoice) commits with it or not at all. Every refusal is a DocumentoInvalidoError and writes
// nothing.
//
// Answers are dictionaries as the registries give them (services/comum/registro.h): `id`, the
// header's own columns, and the item list under the entry's `colecao_itens`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pelmar_core/base/erros.h"
#include "pelmar_core/base/json.h"
#include "pelmar_core/dados/sessao.h"
#include "pelmar_core/services/comum/campo.h"

namespace pelmar::core::documento_service {

// A document that cannot be made as asked; the text is shown to the user at the form. Field
// conversion failures are raised again under this kind with the same message.
PELMAR_ERRO_VALOR(DocumentoInvalidoError);

// Names of the fields that take part in the totals. Without a discount field the discount is 0.
struct Totais {
    std::string item_quantidade = "quantidade";
    std::string item_preco = "preco_unitario";
    std::optional<std::string> item_desconto = "desconto";
    std::string item_total = "total";
    std::vector<std::string> item_acrescimos;  // additional item amounts (freight, insurance...)
    std::optional<std::string> doc_subtotal = "sub_total";
    std::optional<std::string> doc_desconto = "desconto";
    std::string doc_total = "total";
    bool item_calcula = true;  // false: the item total is typed, not computed
};

// Side effect of a flow action.
enum class Efeito { Nenhum, EstoqueEntrada, EstoqueSaida, InstrucaoBanco };

// A flow action: a button that moves the document from one of `de` (empty: any) to its target.
struct Acao {
    std::string chave;
    std::string rotulo;
    std::string status_destino;
    std::string campo_status = "status";
    std::vector<std::string> de;
    std::string confirmar;  // question asked before running it; empty: none
    Efeito efeito = Efeito::Nenhum;
};

// One document. Built once, in the static table, never changed.
struct Documento {
    std::string chave;
    std::string modelo;                      // header table
    std::optional<std::string> modelo_item;  // item table; none for a document without items
    std::string fk_item;                     // item column naming the header
    std::string titulo, singular;
    std::vector<Campo> campos;               // header fields, in form order
    std::vector<Campo> campos_item;          // grid fields
    std::vector<std::string> colunas, colunas_item;
    std::string campo_rotulo = "numero";     // names a document in messages and stock reasons
    std::optional<std::string> campo_numero = "numero";  // filled by automatic numbering
    std::string campo_status = "status";     // empty: no status
    std::string campo_item_chave = "descricao";  // a grid line counts only when it is filled
    std::string colecao_itens = "itens";
    std::optional<Totais> totais;
    std::vector<Acao> acoes;
    std::vector<std::string> campos_busca;

    const Campo* campo(std::string_view nome) const { return campo_por_nome(campos, nome); }
    const Acao* acao(std::string_view chave) const;
};

// The twelve documents in table order: pedidos, orcamentos, ordens_servico, notas_entrada,
// notas_saida, nfse, cte, titulos, boletos, remessas, ordens_faturamento, manifestacoes.
const std::vector<Documento>& DOCUMENTOS();

// The document of that key; "Documento desconhecido: {chave}" otherwise.
const Documento& obter_documento(std::string_view chave);

// Every document, newest (highest id) first, each with its items. A filter (trimmed) keeps those
// where one of the searched fields contains it, ignoring case and accents; without
// `incluir_inativos` those whose `ativo` is false are left out. Reads only.
std::vector<Json> listar(Sessao& sessao, std::string_view chave, std::string_view filtro = {},
                         bool incluir_inativos = true);

// One page of the listing, for the screens: the same filter, the documents whose field `igual`
// holds its value (the titles of one type), newest first, `por_pagina` 1 to 200 (else 50),
// `pagina` from 1. Headers only, without items: a listing shows columns. Reads only.
struct PedidoPagina {
    std::string filtro;
    bool incluir_inativos = true;
    int64_t pagina = 1;
    int64_t por_pagina = 50;
    std::optional<std::pair<std::string, std::string>> igual;  // header field, value it must hold
};
struct PaginaDocumentos {
    std::vector<Json> documentos;
    int64_t total = 0;  // documents the filter keeps, over every page
    int64_t pagina = 1;
    int64_t por_pagina = 50;
};
PaginaDocumentos listar_pagina(Sessao& sessao, std::string_view chave, const PedidoPagina& pedido);

// The document with its items; "Documento não encontrado.".
Json obter(Sessao& sessao, std::string_view chave, int64_t id);

// Creates (no `id`, or 0) or edits (`id`) a document and commits; returns it read again.
//   1. Every header field not read-only is converted (Campo's conversion): editing, a field
//      absent from the input stays as stored; creating, an absent field takes the field's
//      default. A required field left empty: "O campo {rotulo} é obrigatório."; so is a column
//      that cannot be null emptied on an edit (left empty on creation it keeps its default).
//      Service orders accept `campos_extra` as a dictionary, stored as its JSON text.
//   2. Editing: the document as the file has it under the lock ("Documento não encontrado.");
//      a status of Convertido, Cancelado, Cancelada, Escriturada or Autorizada: "Documento
//      {status} não pode ser alterado." (lower case). Creating: the numbering field, when the
//      document has one, gets the greatest stored number + 1.
//   3. With items and a list in the input (under `itens`, or the entry's `colecao_itens`), the
//      items are replaced: each line's grid fields not read-only are converted (absent values
//      are not given the field's default; read-only ones are never taken from the input); a
//      line whose key field is empty, blank or zero is dropped; in a kept line every decimal
//      field still empty becomes 0; none left: "Informe ao menos um item.". A title whose
//      installments have settlements keeps them: "Título com baixas registradas: estorne as
//      baixas antes de alterar as parcelas.".
//   4. Totals (documents with a totals descriptor), from the items: computed item totals are
//      quantity × price − discount + additional amounts, rounded to cents half-up, a negative one
//      "Item {n} ({descricao}): desconto maior que o valor do item."; typed ones must be above
//      zero, "Item {n}: valor deve ser maior que zero."; items get `sequencia` = n where the
//      table has it; the subtotal is their sum; a header discount above it "Desconto maior que o
//      subtotal do documento."; total = subtotal − discount.
//   5. Service invoices: their computed values (fiscal_service::calcular_valores_nfse). Service
//      orders: their calendar entry brought up to date.
Json salvar(Sessao& sessao, std::string_view chave, const Json& dados);

// salvar's work as a piece of the caller's unit of work (a renegotiation that builds its new
// title and settles the old installments in one commit): it only adds to the session and
// answers the document's id; the caller holds the write lock (iniciar_escrita) since before its
// first read and commits, or rolls back on any failure.
int64_t incluir_documento(Sessao& sessao, std::string_view chave, const Json& dados);

// Runs a flow action and commits; returns the document read again. In order: the action
// ("Ação desconhecida: {acao}"); the document ("Documento não encontrado."); its status among
// the action's `de` ("Ação '{rotulo}' não é permitida com o status atual ({atual})."); an
// authorized outgoing note is not cancelled here ("Nota autorizada: cancele pelo cancelamento
// fiscal, que informa a SEFAZ."), nor an authorized or processing service invoice ("NFS-e
// autorizada ou em processamento: cancele pelo cancelamento fiscal, que informa a
// prefeitura."). Then the effect:
//   stock: each item whose product exists and controls stock moves it by its quantity, an
//     "Entrada" or "Saida" movement with the reason "{singular} {rotulo}" (the naming field, or
//     the id when it is empty); an outgoing note made from a counter sale (`venda_id`) moves
//     none, the sale already did;
//   bank instruction: the slip's instruction is queued for the next remittance (cancelar and
//     baixar "Baixa", protestar "Protestar", sustar_protesto "SustarProtesto"; the label as reason);
// then the target status; a service order's calendar entry is brought up to date, and `faturar`
// makes its draft service invoice (fiscal_service::gerar_nfse_de_os).
Json executar_acao(Sessao& sessao, std::string_view chave, int64_t id, std::string_view acao);

// Deletes the document with its items and commits (each row leaves its tombstone). Refused with
// "Documento {status} não pode ser excluído — cancele-o." (lower case) for Escriturada,
// Autorizada, Convertido and Faturada; a title with settlements "Título com baixas registradas
// não pode ser excluído: estorne as baixas."; "Documento não encontrado.". A service order
// loses its calendar entry too.
void excluir(Sessao& sessao, std::string_view chave, int64_t id);

}  // namespace pelmar::core::documento_service
