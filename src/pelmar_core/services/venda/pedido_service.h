// Orders from the counter: a priced cart kept to be sold later. An order is priced exactly as
// the sale preview (venda_service::calcular, without points), numbered in a sequence of its own
// under the write lock, and moves no stock, cash or points. The counter finds an open order by
// its number to load it into the cart, and marks it converted once its sale is recorded.
// Writing operations take the write lock before their first read and commit once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "pelmar_core/base/erros.h"
#include "pelmar_core/base/json.h"
#include "pelmar_core/dados/sessao.h"
#include "pelmar_core/models/venda.h"

namespace pelmar::core::pedido_service {

// An order number that names two open orders (rows of other terminals arrive through
// synchronization with the same numbers). Pricing errors stay venda_service::ItemInvalidoError.
PELMAR_ERRO_VALOR(PedidoInvalidoError);

inline constexpr int64_t VALIDADE_PADRAO_DIAS = 7;

struct PedidoComItens {
    std::shared_ptr<Pedido> pedido;
    std::vector<std::shared_ptr<ItemPedido>> itens;  // in `sequencia` order
};

// Commits. Prices `itens` (as for the sale) with the customer and the manual discount, no points
// redeemed or stored; its errors, and "Cliente não encontrado." for an id without a record, are
// ItemInvalidoError and write nothing. Number = greatest order number + 1; status Aberto; valid
// until now + `validade_dias`; the customer's name and document copied; sub-total, discount
// (promotional + manual) and total of the pricing; remark "Gerado no PDV", followed by
// " — operador {nome}" when the name (trimmed) is known, a form the printed order reads back.
// One line per priced line, numbered from 1: product, description, unit ("UN" when it has
// none), barcode, quantity, unit price, promotional discount, total.
PedidoComItens criar_do_carrinho(Sessao& sessao, const Json& itens, std::optional<int64_t> cliente_id,
                                 const Json& desconto_manual = nullptr, std::string_view operador_nome = {},
                                 int64_t validade_dias = VALIDADE_PADRAO_DIAS);

// The order with that number whose status is Aberto, with its lines; none when there is none (a
// converted or cancelled order is never loaded again). Two open orders with one number raise
// PedidoInvalidoError rather than pick one. Reads only.
std::optional<PedidoComItens> buscar_aberto(Sessao& sessao, int64_t numero);

// Commits. Marks the order converted into the sale `venda_id`, when under the write lock it is
// still Aberto (another terminal may have converted it since it was read); answers whether it
// did. Forgets what the session had loaded.
bool marcar_convertido(Sessao& sessao, const Pedido& pedido, int64_t venda_id);

}  // namespace pelmar::core::pedido_service
