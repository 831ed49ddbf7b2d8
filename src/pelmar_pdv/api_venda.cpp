// The sale at the counter: product lookups, the live pricing of the cart and the finalization,
// whose sale is committed by the sale service with the station's heartbeat, before the order
// conversion, the fiscal document and the receipt, none of which can undo it.
#include <algorithm>

#include <fmt/format.h>

#include "pelmar_core/base/texto.h"
#include "pelmar_core/database.h"
#include "pelmar_core/models/caixa.h"
#include "pelmar_core/models/empresa.h"
#include "pelmar_core/services/caixa/caixa_service.h"
#include "pelmar_core/services/caixa/financeiro_service.h"
#include "pelmar_core/services/perifericos/impressao_service.h"
#include "pelmar_core/services/catalogo/produto_service.h"
#include "pelmar_core/services/sistema/sistema_service.h"
#include "pelmar_core/services/comum/valor_digitado.h"
#include "pelmar_core/services/venda/venda_service.h"
#include "pelmar_pdv/api.h"

namespace pelmar::pdv {

using namespace core;

namespace {

// What a sale line keeps (dec(12,3)): a requested quantity beyond it is refused at the lookup,
// before it can reach a cart.
const Decimal& _maximo_quantidade() {
    static const Decimal m = Decimal::de_texto("999999999.999");
    return m;
}

std::string _modo_estoque(const std::shared_ptr<Terminal>& terminal) {
    return terminal ? terminal->modo_estoque : "Ignorar";
}

Json _produto(const Produto& p) {
    return {{"id", p.id},
            {"codigo_barras", p.codigo_barras},
            {"descricao", p.descricao},
            {"preco", PdvApi::_json(p.preco)},
            {"unidade", p.unidade},
            {"estoque", PdvApi::_json(p.estoque)}};
}

Json _linhas(const std::vector<promocao_service::ItemCarrinho>& itens) {
    Json linhas = Json::array();
    for (const auto& i : itens)
        linhas.push_back({{"produto_id", i.produto_id},
                          {"descricao", i.descricao},
                          {"quantidade", PdvApi::_json(i.quantidade)},
                          {"preco_unitario", PdvApi::_json(i.preco_unitario)},
                          {"desconto", PdvApi::_json(i.desconto)},
                          {"total", PdvApi::_json(i.total())},
                          {"promocao", i.promocao_descricao.value_or("")}});
    return linhas;
}

// The manual discount as the permission decision reads it: commas become dots, and a text that
// is no number counts as 0 here (the pricing then refuses it with its own message).
Decimal _desconto_para_permissao(const std::string& desconto) {
    std::string t(texto::aparar(desconto));
    std::replace(t.begin(), t.end(), ',', '.');
    return Decimal::tentar(t).value_or(Decimal(0));
}

}  // namespace

std::optional<std::string> PdvApi::_conferir_carrinho(const Json& itens) {
    // The pricing would name such a line "Produto null"; the page is told which line is wrong.
    for (std::size_t i = 0; i < itens.size(); ++i) {
        const Json& linha = itens[i];
        if (linha.is_object() && linha.value("produto_id", Json()).is_null())
            return fmt::format("Item {} do carrinho sem produto_id.", i + 1);
    }
    return std::nullopt;
}

Json PdvApi::buscar_produto(const std::string& codigo_barras, const std::string& quantidade) {
    const std::string codigo(texto::aparar(codigo_barras));
    if (codigo.empty()) return _falha("Informe um codigo de barras.");
    // Blank means one unit; a comma is the decimal point as the operator types it ("1,5" kg).
    std::optional<Decimal> pedida =
        texto::aparar(quantidade).empty() ? std::optional(Decimal(1)) : valor_digitado(Json(quantidade));
    if (!pedida || *pedida <= Decimal(0) || *pedida > _maximo_quantidade() || pedida->quantizar(3) != *pedida)
        return _falha("Quantidade inválida: informe um número maior que zero, com até 3 casas decimais.");

    auto sessao = database::nova_sessao();
    auto produto = venda_service::buscar_produto(sessao, codigo);
    if (!produto) return _falha("Produto nao encontrado: " + codigo);
    // A divided package factor may give more places than a sale line keeps.
    const Decimal convertida = produto_service::quantidade_convertida(*produto, codigo, *pedida).quantizar(3);
    std::string aviso;
    if (convertida != *pedida)
        aviso = fmt::format("Embalagem lida: {} × {} = {} {}", pedida->texto(), produto->conversao_quantidade.texto(),
                            convertida.texto(), produto->unidade);
    try {
        std::string falta = venda_service::conferir_estoque(sessao, *produto, convertida,
                                                            _modo_estoque(_terminal_atual(sessao)));
        if (aviso.empty()) aviso = std::move(falta);
    } catch (const venda_service::ItemInvalidoError& e) {
        return _falha(e.what());
    }
    return _sucesso({{"produto", _produto(*produto)}, {"quantidade", _json(convertida)}, {"aviso", aviso}});
}

Json PdvApi::buscar_produtos_por_descricao(const std::string& termo) {
    auto sessao = database::nova_sessao();
    Json produtos = Json::array();
    for (auto& p : produto_service::buscar_por_descricao(sessao, termo, 20)) produtos.push_back(_produto(*p));
    return _sucesso({{"produtos", std::move(produtos)}});
}

Json PdvApi::calcular_venda(const Json& itens, std::optional<int64_t> cliente_id, const std::string& desconto_manual,
                            const Json& pontos_resgatar) {
    if (auto erro = _conferir_carrinho(itens)) return _falha(*erro);
    auto sessao = database::nova_sessao();
    venda_service::Calculo c;
    try {
        c = venda_service::calcular(sessao, itens, cliente_id, desconto_manual, pontos_resgatar);
    } catch (const venda_service::ItemInvalidoError& e) {
        return _falha(e.what());
    }
    Json promocoes = Json::array();
    for (const auto& p : c.promocoes) promocoes.push_back(promocao_service::para_json(p));
    return _sucesso({
        {"sub_total", _json(c.sub_total)},
        {"desconto", _json(c.desconto)},
        {"desconto_manual", _json(c.desconto_manual)},
        {"desconto_resgate", _json(c.desconto_resgate)},
        {"pontos_resgatados", c.pontos_resgatados},
        {"total", _json(c.total)},
        {"pontos", c.pontos},
        {"promocoes", std::move(promocoes)},
        {"itens", _linhas(c.itens)},
    });
}

Json PdvApi::finalizar_venda(const Json& itens, const Json& forma_pagamento, std::optional<int64_t> cliente_id,
                             const std::string& cpf_cnpj, const std::string& desconto_manual,
                             const Json& pontos_resgatar, std::optional<int64_t> condicao_pagamento_id,
                             std::optional<int64_t> cliente_nfe_id, std::optional<int64_t> pedido_id,
                             const Json& autorizacao) {
    auto operador = _operador();
    if (!operador) return _sem_login();
    if (auto erro = _conferir_carrinho(itens)) return _falha(*erro);
    if (!forma_pagamento.is_string() && !forma_pagamento.is_array())
        return _falha("Forma de pagamento inválida: envie o nome da forma ou a lista de pagamentos.");
    auto sessao = database::nova_sessao();
    sessao.iniciar_escrita();
    auto terminal = _terminal_atual(sessao);
    // The station's heartbeat rides in the sale's own commit: one commit, not two.
    if (terminal) sistema_service::heartbeat_no_commit(sessao, terminal->id, VERSAO);
    return _guardado<venda_service::ItemInvalidoError, financeiro_service::FinanceiroInvalidoError>([&]() -> Json {
        std::string supervisor;
        if (_desconto_para_permissao(desconto_manual) > Decimal(0) && terminal && terminal->exigir_supervisor_desconto)
            supervisor = _permitir(sessao, "Descontos", autorizacao);
        if (inteiro_digitado(pontos_resgatar, 0).value_or(0) > 0) _permitir(sessao, "ResgatarPontos", autorizacao);
        auto venda = venda_service::finalizar_venda(sessao, {
                                                                .itens = itens,
                                                                .forma_pagamento = forma_pagamento.is_string()
                                                                                       ? forma_pagamento.get<std::string>()
                                                                                       : std::string(venda_service::DINHEIRO),
                                                                .cliente_id = cliente_id,
                                                                .cpf_cnpj = cpf_cnpj,
                                                                .modo_estoque = _modo_estoque(terminal),
                                                                .desconto_manual = desconto_manual,
                                                                .autorizado_por = supervisor,
                                                                .operador_nome = operador->nome,
                                                                .pontos_resgatar = pontos_resgatar,
                                                                .condicao_pagamento_id = condicao_pagamento_id,
                                                                .operador_id = operador->id,
                                                                .pagamentos = forma_pagamento.is_array()
                                                                                  ? forma_pagamento
                                                                                  : Json(nullptr),
                                                                .terminal_id = terminal ? std::optional<int64_t>(terminal->id)
                                                                                        : std::nullopt,
                                                            });
        Json resposta = _concluir_venda(sessao, *venda, pedido_id, cliente_nfe_id);
        resposta["pontos_resgatados"] = std::max<int64_t>(0, inteiro_digitado(pontos_resgatar, 0).value_or(0));
        _pagamentos_da_resposta(sessao, *venda, resposta);
        auto caixa = caixa_service::sessao_aberta(sessao, operador->id);
        resposta["saldo_caixa"] =
            caixa ? _json(caixa_service::saldo_dinheiro(sessao, *caixa).quantizar(2)) : Json(nullptr);
        return _sucesso(std::move(resposta));
    });
}

void PdvApi::_pagamentos_da_resposta(Sessao& sessao, const Venda& venda, Json& resposta) {
    Decimal troco;
    Json pagamentos = Json::array();
    for (auto& p : venda_service::pagamentos_da_venda(sessao, venda)) {
        troco += p->troco;
        pagamentos.push_back(
            {{"forma", p->forma}, {"tipo", p->tipo}, {"valor", _json(p->valor)}, {"troco", _json(p->troco)}});
    }
    resposta["troco"] = _json(troco);
    resposta["pagamentos"] = std::move(pagamentos);
}

Json PdvApi::_concluir_venda(Sessao& sessao, const Venda& venda, std::optional<int64_t> pedido_id,
                             std::optional<int64_t> cliente_nfe_id) {
    // The sale is committed, its heartbeat with it: nothing here may fail it.
    auto aviso_pedido = _converter_pedido(sessao, pedido_id, venda.id);
    auto fiscal = _emitir_documento_fiscal(sessao, venda, cliente_nfe_id);
    // An authorized fiscal document is printed by its issue; a receipt beside it would be a second.
    const bool fiscal_autorizado = (fiscal.nfce.is_object() && fiscal.nfce.value("ok", false)) ||
                                   (fiscal.nfe.is_object() && fiscal.nfe.value("ok", false));
    Json impressao = nullptr;
    if (!fiscal_autorizado && impressao_service::deve_imprimir_ao_finalizar(sessao))
        impressao = impressao_service::imprimir_venda(sessao, venda.id);
    Json resposta = {
        {"numero", venda.numero},
        {"venda_id", venda.id},
        {"sub_total", _json(venda.sub_total)},
        {"desconto", _json(venda.desconto)},
        {"total", _json(venda.total)},
        {"pontos", venda.pontos_gerados},
        {"pontos_resgatados", 0},
        {"impressao", std::move(impressao)},
        {"nfce", std::move(fiscal.nfce)},
        {"nfe", std::move(fiscal.nfe)},
        {"saldo_caixa", nullptr},
    };
    if (aviso_pedido) resposta["aviso"] = *aviso_pedido;
    return resposta;
}

}  // namespace pelmar::pdv
