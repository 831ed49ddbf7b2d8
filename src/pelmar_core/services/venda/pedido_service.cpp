/*
 * Turns a priced cart into a stored order with its lines, finds an open order by number and closes
 * it once it has been sold. Creation and conversion each run inside escrever_do_arquivo, while the
 * lookup only queries. Status ties the steps together: an order starts as "Aberto", the lookup and
 * the conversion both require that value, and conversion replaces it with "Convertido", so an
 * order converts at most once. Call the conversion after the sale exists, because it stores that
 * sale's id.
 */
#include "pelmar_core/services/venda/pedido_service.h"

#include <fmt/format.h>

#include "pelmar_core/base/texto.h"
#include "pelmar_core/models/pessoa.h"
#include "pelmar_core/services/comum/escrita.h"
#include "pelmar_core/services/venda/venda_service.h"

namespace pelmar::core::pedido_service {

namespace {

// An empty table gives 0 and so the first order is 1; with 41 as the greatest number, the next is
// 42.
int64_t _proximo_numero(Sessao& sessao) {
    // Under the order's write lock: no other program can take the same number before this commits.
    auto maior = sessao.escalar("SELECT COALESCE(MAX(numero), 0) FROM pedidos");
    return (maior ? detalhe::inteiro_de(*maior) : 0) + 1;
}

// The printed order reads the operator back from the text after "operador ": this form is fixed.
std::string _observacao(std::string_view operador_nome) {
    auto nome = texto::aparar(operador_nome);
    if (nome.empty()) return "Gerado no PDV";
    return fmt::format("Gerado no PDV — operador {}", nome);
}

// The id settles the order of lines that share a sequencia, so repeated reads list them alike.
std::vector<std::shared_ptr<ItemPedido>> _itens(Sessao& sessao, int64_t pedido_id) {
    return sessao.consultar<ItemPedido>("WHERE pedido_id = ? ORDER BY sequencia, id", {pedido_id});
}

}  // namespace

PedidoComItens criar_do_carrinho(Sessao& sessao, const Json& itens, std::optional<int64_t> cliente_id,
                                 const Json& desconto_manual, std::string_view operador_nome, int64_t validade_dias) {
    return escrever_do_arquivo(sessao, [&] {
        // Pricing and the customer lookup come before the first adicionar, so a refusal from
        // either happens with no order or line added yet.
        auto calculo = venda_service::calcular(sessao, itens, cliente_id, desconto_manual, 0);
        std::shared_ptr<Pessoa> cliente;
        if (cliente_id) {
            cliente = sessao.obter<Pessoa>(*cliente_id);
            if (!cliente) throw venda_service::ItemInvalidoError("Cliente não encontrado.");
        }

        Instante agora = agora_utc();
        auto pedido = std::make_shared<Pedido>();
        pedido->numero = _proximo_numero(sessao);
        pedido->data_emissao = agora;
        pedido->data_validade = agora + std::chrono::days(validade_dias);
        pedido->status = "Aberto";
        pedido->cliente_id = cliente_id;
        if (cliente) {
            pedido->cliente_nome = cliente->nome_razao_social;
            pedido->cliente_documento = cliente->cpf_cnpj;
        }
        pedido->sub_total = calculo.sub_total;
        pedido->desconto = calculo.desconto;
        pedido->total = calculo.total;
        pedido->observacao = _observacao(operador_nome);
        sessao.adicionar(pedido);
        // The lines below copy pedido->id, so the order must be inserted before they are built.
        sessao.flush();

        PedidoComItens r{pedido, {}};
        int64_t sequencia = 0;
        for (const auto& linha : calculo.itens) {
            auto item = std::make_shared<ItemPedido>();
            item->pedido_id = pedido->id;
            item->produto_id = linha.produto_id;
            item->sequencia = ++sequencia;
            item->descricao = linha.descricao;
            // When pricing has no product entry, or a null one, for the line, unit and barcode
            // keep the ItemPedido defaults.
            if (auto p = calculo.produtos.find(linha.produto_id); p != calculo.produtos.end() && p->second) {
                item->unidade = p->second->unidade.empty() ? "UN" : p->second->unidade;
                // An empty barcode is stored as no value, not as empty text.
                item->codigo_barras = p->second->codigo_barras.empty()
                                          ? std::nullopt
                                          : std::optional<std::string>(p->second->codigo_barras);
            }
            // Amounts are copied from the pricing result, so the stored line does not follow later
            // changes to the product's price.
            item->quantidade = linha.quantidade;
            item->preco_unitario = linha.preco_unitario;
            item->desconto = linha.desconto;
            item->total = linha.total();
            sessao.adicionar(item);
            r.itens.push_back(item);
        }
        return r;
    });
}

std::optional<PedidoComItens> buscar_aberto(Sessao& sessao, int64_t numero) {
    auto achados = sessao.consultar<Pedido>("WHERE numero = ? AND status = 'Aberto' ORDER BY id", {numero});
    if (achados.empty()) return std::nullopt;
    // Charging the wrong one of two orders would sell another customer's cart.
    if (achados.size() > 1)
        throw PedidoInvalidoError(fmt::format(
            "Há {} pedidos abertos com o número {} (de terminais diferentes) — confira-os pela retaguarda.",
            achados.size(), numero));
    return PedidoComItens{achados.front(), _itens(sessao, achados.front()->id)};
}

bool marcar_convertido(Sessao& sessao, const Pedido& pedido, int64_t venda_id) {
    return escrever_do_arquivo(sessao, [&] {
        // Only the id of the caller's copy is used, since its status may be out of date. If two
        // sales try to convert one order, the second gets false and the first venda_id stays.
        auto atual = sessao.obter<Pedido>(pedido.id);
        if (!atual || atual->status != "Aberto") return false;
        atual->status = "Convertido";
        atual->venda_id = venda_id;
        return true;
    });
}

}  // namespace pelmar::core::pedido_service
