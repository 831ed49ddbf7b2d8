// Orders made from the cart at the counter: created and printed, recalled by number to be sold,
// and marked converted by the sale that loaded them.
#include <fmt/format.h>

#include "pelmar_core/database.h"
#include "pelmar_core/models/pessoa.h"
#include "pelmar_core/models/venda.h"
#include "pelmar_core/services/perifericos/impressao_service.h"
#include "pelmar_core/services/venda/pedido_service.h"
#include "pelmar_core/services/venda/venda_service.h"
#include "pelmar_pdv/api.h"

namespace pelmar::pdv {

using namespace core;

Json PdvApi::gerar_pedido(const Json& itens, std::optional<int64_t> cliente_id, const std::string& desconto_manual) {
    auto operador = _operador();
    if (!operador) return _sem_login();
    if (auto erro = _conferir_carrinho(itens)) return _falha(*erro);
    auto sessao = database::nova_sessao();
    pedido_service::PedidoComItens feito;
    try {
        feito = pedido_service::criar_do_carrinho(sessao, itens, cliente_id, desconto_manual, operador->nome);
    } catch (const venda_service::ItemInvalidoError& e) {
        return _falha(e);
    }
    const Pedido& pedido = *feito.pedido;
    // The order is committed; a printer that fails only comes back as a warning beside it.
    Json impressao = impressao_service::imprimir_pedido(sessao, pedido.id);
    return _sucesso({{"numero", pedido.numero},
                     {"pedido_id", pedido.id},
                     {"sub_total", _json(pedido.sub_total)},
                     {"desconto", _json(pedido.desconto)},
                     {"total", _json(pedido.total)},
                     {"impressao", std::move(impressao)}});
}

Json PdvApi::buscar_pedido(const Json& numero) {
    auto n = _inteiro_positivo(numero);
    if (!n) return _falha("Número de pedido inválido.");
    auto sessao = database::nova_sessao();
    std::optional<pedido_service::PedidoComItens> achado;
    try {
        achado = pedido_service::buscar_aberto(sessao, *n);
    } catch (const pedido_service::PedidoInvalidoError& e) {
        return _falha(e);
    }
    if (!achado) return _falha(fmt::format("Pedido {} não encontrado ou já utilizado.", *n));
    const Pedido& pedido = *achado->pedido;
    Json itens = Json::array();
    for (auto& i : achado->itens)
        itens.push_back({{"produto_id", i->produto_id ? Json(*i->produto_id) : Json(nullptr)},
                         {"descricao", i->descricao},
                         {"preco", _json(i->preco_unitario)},
                         {"quantidade", _json(i->quantidade)}});
    Json resposta = {{"pedido_id", pedido.id},
                     {"numero", pedido.numero},
                     {"total", _json(pedido.total)},
                     {"itens", std::move(itens)}};
    if (pedido.cliente_id)
        if (auto cliente = sessao.obter<Pessoa>(*pedido.cliente_id)) resposta["cliente"] = _cliente_dict(sessao, *cliente);
    return _sucesso(std::move(resposta));
}

std::optional<std::string> PdvApi::_converter_pedido(Sessao& sessao, std::optional<int64_t> pedido_id,
                                                     int64_t venda_id) {
    if (!pedido_id) return std::nullopt;
    try {
        // An order already converted, cancelled or gone is left as it is, without a word: the
        // sale stands on its own.
        auto pedido = sessao.obter<Pedido>(*pedido_id);
        if (pedido && pedido->status == "Aberto") pedido_service::marcar_convertido(sessao, *pedido, venda_id);
    } catch (const ErroBanco& e) {
        return fmt::format("A venda foi registrada, mas o pedido não pôde ser marcado como convertido: {}", e.what());
    }
    return std::nullopt;
}

}  // namespace pelmar::pdv
