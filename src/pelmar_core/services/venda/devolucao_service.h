// Returns (devolução) and exchanges (troca) of goods from a sale that stays as it was. Each one
// is a record of its own in `vendas` (type Devolucao or Troca, linked by venda_origem_id, with
// the next number of the common sale sequence), so a sale can be returned in several steps and
// each step keeps its own date, lines and reason. `registrar` takes the write lock before its
// first read, checks everything before writing and commits once: a refusal leaves nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pelmar_core/base/decimal.h"
#include "pelmar_core/base/erros.h"
#include "pelmar_core/base/json.h"
#include "pelmar_core/dados/sessao.h"
#include "pelmar_core/models/venda.h"

namespace pelmar::core::devolucao_service {

// Bad input or a return the sale does not allow; the message is shown to the operator as it stands.
PELMAR_ERRO_VALOR(DevolucaoError);

inline constexpr std::string_view DEVOLUCAO = "Devolucao";
inline constexpr std::string_view TROCA = "Troca";

// "Devolução" for a return, "Troca" for an exchange (the label in reasons and the audit).
std::string rotulo(std::string_view tipo);

// What can still be returned of the sale with that number:
//   {venda_id, numero, data (ISO 8601), cliente_id (or null), forma_pagamento, itens: [...]}
// one entry per product of the sale, in the order the product first appears, each with
// produto_id, descricao, quantidade_comprada, quantidade_disponivel and valor_unitario
// (unrounded: what it cost the customer in money per unit, as registrar prices it), the numbers
// as floating-point for the front end. A product sold on several lines is one entry: its lines'
// quantities and costs summed. Products with nothing left are omitted. Reads only.
//
// The sale is the row of type Venda with that number: none gives "Venda {numero} não
// encontrada."; two (rows of other terminals arrive through synchronization with the same
// numbers) refuse rather than guess; a cancelled one gives "Esta venda foi cancelada — não há o
// que devolver.".
Json itens_disponiveis(Sessao& sessao, int64_t numero);

struct Resultado {
    std::shared_ptr<Venda> venda;  // the new return or exchange record, with its lines written
    Decimal credito;               // an exchange's credit (its total); 0 for a return
    int64_t pontos = 0;            // loyalty points given back to the customer
};

// Registers a return (tipo "Devolucao") or an exchange ("Troca") of `itens` (a list of
// {produto_id, quantidade}; the quantity a number or a text with a comma or a dot as decimal
// point) from the sale with that number. Checks in order: the type, the reason (trimmed, not
// empty, at most 200 characters), at least one line, the sale (as in itens_disponiveis), then
// each line: its quantity ("Quantidade inválida." when unreadable, zero, negative or finer than
// thousandths), the product in the sale ("Item não pertence a esta venda."), what is still
// returnable after earlier returns and earlier lines of this request ("{descricao}: só
// {disponivel} disponível para devolução/troca.").
//
// What a product cost the customer: its lines' totals less their share of the sale-wide
// discounts (manual and points), split over the sale's lines by largest remainder on their
// values, the shares the sale's fiscal note declares; the points the sale redeemed are split
// over the lines the same way, in whole points.
//
// Then writes the record (number = greatest of `vendas` + 1, customer and payment kind of the
// sale, the operator's open cash session or none, the reason in `motivo`, the points given back
// in `pontos_resgatados`), one line per request line at what the product cost per unit (rounded
// to cents and never more than what is left of it; the request that takes a product's last units
// gets exactly what is left, so a product returned in parts never refunds more than it cost),
// stock back with an Entrada movement per stocked product; the product's points back to the
// customer in proportion to the quantity (rounded half up over everything returned of it, so the
// last units bring back exactly the rest), for a return and an exchange alike; for a return the
// refund split over the sale's payments (cash first, up to the cash the sale kept less earlier
// cash refunds, then the other forms in the order paid, each up to what it paid less earlier
// refunds), kept as the record's payments and moved in that cash session form by form (the
// drawer falls only for cash); for the part refunded to store credit the open installments, last
// due first, lowered by the returned goods' share of what the sale's titles still stand for
// among the goods still on credit (the return of the last of them takes all that is left, so a
// credit sale returned whole owes nothing, interest included); the VendaDevolvida or
// VendaTrocada audit; and commits.
Resultado registrar(Sessao& sessao, int64_t numero, const Json& itens, std::string_view motivo,
                    std::string_view tipo = DEVOLUCAO, std::string_view operador_nome = {},
                    std::string_view supervisor_nome = {}, std::optional<int64_t> operador_id = std::nullopt);

}  // namespace pelmar::core::devolucao_service
