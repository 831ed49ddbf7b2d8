// Stock moved from the back office, outside sales, returns and invoices: an entry of goods, an
// inventory adjustment to a counted quantity, the movement history and the products below their
// minimum. Every change is one stock movement; the file keeps each product's stock as the sum of
// its movements, so the history always explains the quantity on hand and two programs entering
// goods into one product add up. The two writes commit themselves, under the write lock taken
// before the stock is read; a refusal raises EstoqueInvalidoError and writes nothing. Both act
// whether or not the product controls its stock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "pelmar_core/base/erros.h"
#include "pelmar_core/base/json.h"
#include "pelmar_core/dados/sessao.h"
#include "pelmar_core/models/produto.h"
#include "pelmar_core/models/venda.h"

namespace pelmar::core::estoque_service {

PELMAR_ERRO_VALOR(EstoqueInvalidoError);

// A quantity as typed (text, commas read as the decimal point) or sent as a number: no number,
// "NaN", "inf", an exponent, or more than a stock quantity keeps (three places, 15 digits) is
// "Quantidade invalida.".
Decimal ler_quantidade(const Json& quantidade);

// Adds a quantity above zero to the product's stock: an "Entrada" movement with the stock after
// it and the reason (trimmed; "Entrada de estoque" when empty). "Quantidade deve ser maior que
// zero.", "Produto nao encontrado.".
std::shared_ptr<MovimentacaoEstoque> registrar_entrada(Sessao& sessao, int64_t produto_id, const Json& quantidade,
                                                       std::string_view motivo = {});

// Sets the stock to a counted quantity (any value, zero and negative included): an "Ajuste"
// movement of the absolute difference with the stock after it and the reason (trimmed; "Ajuste de
// inventario" when empty). Its direction is read from `estoque_apos` against the stock before it;
// an adjustment to the current value writes a movement of 0.
std::shared_ptr<MovimentacaoEstoque> ajustar(Sessao& sessao, int64_t produto_id, const Json& nova_quantidade,
                                             std::string_view motivo = {});

// A movement of a document's line (an invoice posted or issued) as a piece of the caller's unit
// of work: "Entrada" adds `quantidade` to the product's stock, "Saida" takes it out, with the stock
// after it and the reason, without sale. The caller holds the write lock and read the product
// under it; the movement is flushed at once, so the product then shows its new stock and a second
// line of the same product counts from it. Never commits. "Quantidade invalida." when the stock
// after it could not be kept.
std::shared_ptr<MovimentacaoEstoque> incluir_movimento(Sessao& sessao, const Produto& produto, std::string_view tipo,
                                                       const Decimal& quantidade, std::string_view motivo);

struct MovimentoComProduto {
    std::shared_ptr<MovimentacaoEstoque> movimento;
    std::shared_ptr<Produto> produto;  // null when the product row is gone
};

// The newest movements first (highest id), at most `limite`, of one product or of all.
std::vector<MovimentoComProduto> listar_movimentacoes(Sessao& sessao, std::optional<int64_t> produto_id = std::nullopt,
                                                      int64_t limite = 200);

// Active products with a minimum above zero whose stock is below it, by description.
std::vector<std::shared_ptr<Produto>> produtos_abaixo_minimo(Sessao& sessao);

}  // namespace pelmar::core::estoque_service
