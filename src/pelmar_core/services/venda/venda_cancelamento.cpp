// Cancelling a whole sale: everything it moved comes back once (stock, loyalty points, the cash of
// a session still open form by form as it was paid, the receivable of a credit sale), its status
// becomes Cancelada and the cancellation is audited, in one commit under the write lock.
#include <map>
#include <fmt/format.h>

#include "pelmar_core/base/texto.h"
#include "pelmar_core/models/caixa.h"
#include "pelmar_core/models/financeiro.h"
#include "pelmar_core/models/produto.h"
#include "pelmar_core/services/caixa/caixa_service.h"
#include "pelmar_core/services/comum/escrita.h"
#include "pelmar_core/services/venda/promocao_service.h"
#include "pelmar_core/services/sistema/sistema_service.h"
#include "pelmar_core/services/venda/venda_service.h"

namespace pelmar::core::venda_service {

namespace {

constexpr size_t MAXIMO_DESCRICAO_AUDITORIA = 500;  // registros_auditoria.descricao

std::optional<std::string> _nome(std::string_view nome) {
    auto n = texto::aparar(nome);
    if (n.empty()) return std::nullopt;
    return std::string(n);
}

// A sale that already gave goods back through returns or exchanges would, cancelled whole, take
// those goods and that money back a second time. The operator returns what is left instead.
void _recusar_se_devolvida(Sessao& sessao, const Venda& venda) {
    if (sessao.escalar("SELECT 1 FROM vendas WHERE venda_origem_id = ? AND status <> 'Cancelada' LIMIT 1",
                       {venda.id}))
        throw ItemInvalidoError(
            fmt::format("A venda {} já tem devolução ou troca registrada — registre a devolução dos itens restantes "
                        "em vez de cancelá-la.",
                        venda.numero));
}

// The receivable titles of a credit sale still alive, with their installments. One with any
// payment or renegotiation cannot simply disappear with the sale: that is the back office's.
struct TituloDaVenda {
    std::shared_ptr<TituloFinanceiro> titulo;
    std::vector<std::shared_ptr<ParcelaFinanceira>> parcelas;
};

std::vector<TituloDaVenda> _titulos_a_cancelar(Sessao& sessao, const Venda& venda) {
    std::vector<TituloDaVenda> r;
    for (auto& t : sessao.consultar<TituloFinanceiro>("WHERE venda_id = ? AND status <> 'Cancelado' ORDER BY id",
                                                      {venda.id})) {
        auto parcelas = sessao.consultar<ParcelaFinanceira>("WHERE titulo_id = ? ORDER BY numero, id", {t->id});
        bool liquidado = sessao.escalar(
            "SELECT 1 FROM liquidacoes_parcela l JOIN parcelas_financeiras p ON p.id = l.parcela_id "
            "WHERE p.titulo_id = ? LIMIT 1",
            {t->id}).has_value();
        for (auto& p : parcelas) liquidado |= p->status != "Aberta" && p->status != "Cancelada";
        if (liquidado || t->status != "Aberto")
            throw ItemInvalidoError(fmt::format(
                "A venda {} tem parcelas do crediário já pagas ou renegociadas — cancele-a pela retaguarda.",
                venda.numero));
        r.push_back({t, std::move(parcelas)});
    }
    return r;
}

void _devolver_estoque(Sessao& sessao, const Venda& venda) {
    const std::string motivo = fmt::format("Cancelamento da venda {}", venda.numero);
    std::map<int64_t, Decimal> estoque_apos;  // two lines of one product: the second counts the first
    for (auto& linha : sessao.consultar<VendaItem>("WHERE venda_id = ? ORDER BY id", {venda.id})) {
        auto produto = sessao.obter<Produto>(linha->produto_id);
        if (!produto || !produto->controla_estoque) continue;
        auto [nivel, _] = estoque_apos.try_emplace(produto->id, produto->estoque);
        nivel->second += linha->quantidade;
        // The movement raises the stock in the file (and the record with it at the flush).
        auto mov = std::make_shared<MovimentacaoEstoque>();
        mov->produto_id = produto->id;
        mov->tipo = "Entrada";
        mov->quantidade = linha->quantidade;
        mov->estoque_apos = nivel->second;
        mov->motivo = motivo;
        mov->venda_id = venda.id;
        sessao.adicionar(mov);
    }
}

}  // namespace

std::shared_ptr<Venda> cancelar_venda(Sessao& sessao, int64_t venda_id, std::string_view motivo,
                                      std::string_view supervisor_nome, std::string_view operador_nome) {
    return escrever_do_arquivo(sessao, [&] {
        auto venda = sessao.obter<Venda>(venda_id);
        if (!venda) throw ItemInvalidoError("Venda não encontrada.");
        if (venda->status == "Cancelada") throw ItemInvalidoError("Esta venda já está cancelada.");
        // A return or exchange record undone by this path would add its goods to stock again
        // and refund once more: those records are not sales to cancel.
        if (venda->tipo != "Venda")
            throw ItemInvalidoError(fmt::format(
                "O número {} é de uma devolução ou troca, não de uma venda — não pode ser cancelado.", venda->numero));
        auto razao = texto::aparar(motivo);
        if (razao.empty()) throw ItemInvalidoError("Informe o motivo do cancelamento.");
        std::string descricao = fmt::format("Venda {} cancelada: {}", venda->numero, razao);
        if (texto::caracteres(descricao) > MAXIMO_DESCRICAO_AUDITORIA)
            throw ItemInvalidoError(fmt::format("O motivo pode ter no máximo {} caracteres.",
                                                MAXIMO_DESCRICAO_AUDITORIA - (texto::caracteres(descricao) -
                                                                              texto::caracteres(razao))));
        _recusar_se_devolvida(sessao, *venda);
        auto titulos = _titulos_a_cancelar(sessao, *venda);

        _devolver_estoque(sessao, *venda);
        if (venda->pontos_gerados != 0 && venda->cliente_id)
            promocao_service::creditar_pontos(sessao, venda->cliente_id, -venda->pontos_gerados);
        if (venda->caixa_sessao_id)
            caixa_service::registrar_devolucao(sessao, sessao.obter<CaixaSessao>(*venda->caixa_sessao_id), *venda,
                                               pagamentos_da_venda(sessao, *venda));
        venda->status = "Cancelada";
        for (auto& t : titulos) {
            t.titulo->status = "Cancelado";
            for (auto& p : t.parcelas) p->status = "Cancelada";
        }
        sistema_service::registrar_auditoria(
            sessao, "CupomCancelado", descricao,
            {.usuario_nome = _nome(operador_nome), .autorizado_por_nome = _nome(supervisor_nome),
             .documento = std::to_string(venda->numero), .valor = venda->total});
        return venda;
    });
}

}  // namespace pelmar::core::venda_service
