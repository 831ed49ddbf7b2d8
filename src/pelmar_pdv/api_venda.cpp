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
#include "pelmar_core/services/fiscal/nfce_contingencia_service.h"
#include "pelmar_core/services/perifericos/impressao_service.h"
#include "pelmar_core/services/catalogo/produto_service.h"
#include "pelmar_core/services/sistema/sistema_service.h"
#include "pelmar_core/services/comum/valor_digitado.h"
#include "pelmar_core/services/pessoas/pessoa_service.h"
#include "pelmar_core/services/sistema/sistema_service.h"
#include "pelmar_core/services/venda/venda_service.h"
#include "pelmar_pdv/api.h"

namespace pelmar::pdv {

using namespace core;

namespace {

// What a sale line keeps (dec(12,3)): a requested quantity beyond it is refused at the lookup,
// before it can reach a cart.
const Decimal& _maximo_quantidade() {
    // Nine digits before the point and three after fill dec(12,3), so 999999999.999 still passes
    // and 1000000000 is refused. The value is built from text once and shared by reference.
    static const Decimal m = Decimal::de_texto("999999999.999");
    return m;
}

// The lookup and the finalization both take the stock mode from here, so a sale is checked under
// the same rule as the product that was scanned. A station with no terminal gets "Ignorar".
std::string _modo_estoque(const std::shared_ptr<Terminal>& terminal) {
    return terminal ? terminal->modo_estoque : "Ignorar";
}

// Both product lookups answer with this shape, so the page reads a scanned product and a search
// result the same way.
Json _produto(const Produto& p) {
    return {{"id", p.id},
            {"codigo_barras", p.codigo_barras},
            {"descricao", p.descricao},
            {"preco", PdvApi::_json(p.preco)},
            {"unidade", p.unidade},
            {"estoque", PdvApi::_json(p.estoque)}};
}

Json _linhas(const std::vector<promocao_service::ItemCarrinho>& itens) {
    // Starts as an array so that an empty cart is sent as [] and not as null.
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

// A cart line's quantity as the pricing read it (it refused anything else before this is asked).
Decimal _quantidade_da_linha(const Json& linha) {
    const Json q = linha.value("quantidade", Json());
    std::optional<Decimal> d = q.is_string() ? Decimal::tentar(texto::aparar(q.get_ref<const std::string&>()))
                                             : valor_digitado(q);
    return d.value_or(Decimal(0));
}

// `total` shared out over `pesos` in cents, proportionally, the cents left by the division going
// to the largest remainders (the first line on a tie): the shares add up to `total` exactly and
// none is negative.
std::vector<Decimal> _repartir(const Decimal& total, const std::vector<Decimal>& pesos) {
    // Whole cents over whole thousandths: 34 digits hold every product exactly, and the floor of
    // each share is never mistaken (its fraction is at least 1/soma away from a whole number).
    const Decimal centavos = total.quantizar(2) * Decimal(100);
    std::vector<Decimal> w;
    Decimal soma;
    for (const auto& p : pesos) {
        w.push_back((p * Decimal(1000)).quantizar(0, Arredondamento::ParaBaixo));
        soma += w.back();
    }
    std::vector<Decimal> partes(pesos.size(), Decimal(0));
    if (pesos.empty()) return partes;
    if (!(soma > Decimal(0))) {
        partes.front() = total.quantizar(2);
        return partes;
    }
    std::vector<Decimal> inteiras(w.size()), restos(w.size());
    Decimal repartido;
    for (std::size_t i = 0; i < w.size(); ++i) {
        inteiras[i] = (centavos * w[i] / soma).quantizar(0, Arredondamento::ParaBaixo);
        restos[i] = centavos * w[i] - inteiras[i] * soma;
        repartido += inteiras[i];
    }
    std::vector<std::size_t> ordem(w.size());
    for (std::size_t i = 0; i < ordem.size(); ++i) ordem[i] = i;
    std::stable_sort(ordem.begin(), ordem.end(), [&](std::size_t a, std::size_t b) { return restos[a] > restos[b]; });
    for (std::size_t k = 0; repartido < centavos && k < ordem.size(); ++k, repartido += Decimal(1))
        inteiras[ordem[k]] += Decimal(1);
    for (std::size_t i = 0; i < w.size(); ++i) partes[i] = (inteiras[i] / Decimal(100)).quantizar(2);
    return partes;
}

// The manual discount as the permission decision reads it: commas become dots, and a text that
// is no number counts as 0 here (the pricing then refuses it with its own message).
Decimal _desconto_para_permissao(const std::string& desconto) {
    // This number only answers whether the discount is above zero, and so needs permission. The
    // sale itself receives the text as it was typed, so nothing rounded or defaulted here reaches
    // the price.
    std::string t(texto::aparar(desconto));
    std::replace(t.begin(), t.end(), ',', '.');
    return Decimal::tentar(t).value_or(Decimal(0));
}

}  // namespace

// Returns the message for the first bad line, or nothing when the cart may go on. A line that is
// not an object passes here and is left to the pricing.
std::optional<std::string> PdvApi::_conferir_carrinho(const Json& itens) {
    // The pricing would name such a line "Produto null"; the page is told which line is wrong.
    for (std::size_t i = 0; i < itens.size(); ++i) {
        const Json& linha = itens[i];
        // A missing key and an explicit null are treated alike. The position is counted from 1 for
        // the operator: index 1 is reported as "Item 2".
        if (linha.is_object() && linha.value("produto_id", Json()).is_null())
            return fmt::format("Item {} do carrinho sem produto_id.", i + 1);
    }
    return std::nullopt;
}

std::vector<PdvApi::LinhaDoCarrinho> PdvApi::_linhas_do_carrinho(const Json& itens, const venda_service::Calculo& c) {
    // Where each product's lines went: the priced lines in their order, and the cart's.
    std::map<int64_t, std::vector<std::size_t>> precificadas, do_carrinho;
    for (std::size_t j = 0; j < c.itens.size(); ++j) precificadas[c.itens[j].produto_id].push_back(j);
    for (std::size_t i = 0; i < itens.size(); ++i)
        do_carrinho[inteiro_digitado(itens[i].value("produto_id", Json()), 0).value_or(0)].push_back(i);
    std::vector<LinhaDoCarrinho> linhas(itens.size());
    for (const auto& [produto, linhas_do_produto] : do_carrinho) {
        const auto& suas = precificadas[produto];
        if (suas.empty()) continue;
        auto escrever = [&](std::size_t i, const promocao_service::ItemCarrinho& base, const Decimal& quantidade,
                            const Decimal& desconto, const Decimal& total) {
            linhas[i] = {.produto_id = produto,
                         .descricao = base.descricao,
                         .quantidade = quantidade,
                         .preco_unitario = base.preco_unitario,
                         .desconto = desconto,
                         .total = total,
                         .promocao = base.promocao_descricao.value_or("")};
        };
        if (suas.size() == linhas_do_produto.size()) {
            for (std::size_t k = 0; k < suas.size(); ++k) {
                const auto& item = c.itens[suas[k]];
                escrever(linhas_do_produto[k], item, item.quantidade, item.desconto, item.total());
            }
            continue;
        }
        // Merged by a promotion: its total and discount shared out again by quantity.
        Decimal total, desconto;
        for (auto j : suas) {
            total += c.itens[j].total();
            desconto += c.itens[j].desconto;
        }
        std::vector<Decimal> pesos;
        for (auto i : linhas_do_produto) pesos.push_back(_quantidade_da_linha(itens[i]));
        const auto totais = _repartir(total, pesos);
        const auto descontos = _repartir(desconto, pesos);
        for (std::size_t k = 0; k < linhas_do_produto.size(); ++k)
            escrever(linhas_do_produto[k], c.itens[suas.front()], pesos[k], descontos[k], totais[k]);
    }
    return linhas;
}

Json PdvApi::_linhas_json(const std::vector<LinhaDoCarrinho>& linhas) {
    Json lista = Json::array();
    for (std::size_t i = 0; i < linhas.size(); ++i) {
        const auto& l = linhas[i];
        lista.push_back({{"linha", i + 1},
                         {"produto_id", l.produto_id},
                         {"descricao", l.descricao},
                         {"quantidade", _json(l.quantidade)},
                         {"preco_unitario", _json(l.preco_unitario)},
                         {"desconto", _json(l.desconto)},
                         {"total", _json(l.total)},
                         {"promocao", l.promocao}});
    }
    return lista;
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
        return _falha(e);
    }
    return _sucesso({{"produto", _produto(*produto)}, {"quantidade", _json(convertida)}, {"aviso", aviso}});
}

Json PdvApi::consultar_preco(const std::string& termo) {
    const std::string t(texto::aparar(termo));
    auto sessao = database::nova_sessao();
    return _guardado<>([&]() -> Json {
        _permitir(sessao, "ConsultarProdutos");
        if (t.empty()) return _falha("Informe o código ou parte da descrição do produto.");
        // A code names one product; anything else is looked up in the descriptions. No stock
        // check: the shelf's price is asked of a product that may have run out.
        Json produtos = Json::array();
        if (auto p = venda_service::buscar_produto(sessao, t)) {
            produtos.push_back(_produto(*p));
        } else {
            for (auto& achado : produto_service::buscar_por_descricao(sessao, t, 20)) produtos.push_back(_produto(*achado));
        }
        return _sucesso({{"produtos", std::move(produtos)}});
    });
}

Json PdvApi::conferir_documento(const std::string& documento) {
    try {
        auto d = pessoa_service::documento_conferido(documento);
        if (!d) return _sucesso({{"documento", ""}, {"tipo", ""}});
        return _sucesso({{"documento", *d}, {"tipo", d->size() == 11 ? "CPF" : "CNPJ"}});
    } catch (const pessoa_service::PessoaInvalidaError& e) {
        return _falha(e);
    }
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
        return _falha(e);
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
        {"linhas", _linhas_json(_linhas_do_carrinho(itens, c))},
    });
}

Json PdvApi::cancelar_item(const Json& itens, const Json& linha, std::optional<int64_t> cliente_id,
                           const std::string& desconto_manual, const Json& pontos_resgatar) {
    auto operador = _operador();
    if (!operador) return _sem_login();
    if (auto erro = _conferir_carrinho(itens)) return _falha(*erro);
    auto n = _inteiro_positivo(linha);
    if (!n || static_cast<std::size_t>(*n) > itens.size())
        return _falha(fmt::format("A venda não tem o item {}.", linha.is_string() ? linha.get<std::string>() : linha.dump()));
    auto sessao = database::nova_sessao();
    sessao.iniciar_escrita();
    LinhaDoCarrinho cortada;
    try {
        // The line's figures as the cart priced them at this moment, promotions included.
        cortada = _linhas_do_carrinho(itens, venda_service::calcular(sessao, itens, cliente_id, desconto_manual,
                                                                     pontos_resgatar))[*n - 1];
    } catch (const venda_service::ItemInvalidoError& e) {
        return _falha(e);
    }
    auto terminal = _terminal_atual(sessao);
    auto caixa = caixa_service::sessao_aberta(sessao, operador->id);
    sistema_service::registrar_auditoria(
        sessao, "ItemCancelado",
        fmt::format("Item {} cancelado na venda em andamento: {} × {} (produto {})", *n, cortada.quantidade.texto(),
                    cortada.descricao, cortada.produto_id),
        {.usuario_nome = operador->nome,
         .terminal_id = terminal ? std::optional(terminal->id) : std::nullopt,
         .documento = caixa ? std::optional(std::to_string(caixa->id)) : std::nullopt,
         .valor = cortada.total});
    Json item = _linhas_json({cortada})[0];
    item["linha"] = *n;
    return _sucesso({{"item", std::move(item)}});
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
    // The authority refuses a note whose consumer document has wrong check digits; the sale is
    // refused here first, before anything is recorded that the note could not follow.
    try {
        pessoa_service::documento_conferido(cpf_cnpj);
    } catch (const pessoa_service::PessoaInvalidaError& e) {
        return _falha(e);
    }
    auto sessao = database::nova_sessao();
    sessao.iniciar_escrita();
    auto terminal = _terminal_atual(sessao);
    // The station's heartbeat rides in the sale's own commit: one commit, not two.
    if (terminal) sistema_service::heartbeat_no_commit(sessao, terminal->id, VERSAO);
    // So do the NFC-e's number and key, when the station sends it at once: a second commit
    // records its result, none is spent on the draft alone.
    nfce_contingencia::EmissaoNaVenda nfce(terminal ? terminal->modo_nfce : "TransmitirNfce");
    return _guardado<venda_service::ItemInvalidoError, financeiro_service::FinanceiroInvalidoError>([&]() -> Json {
        std::string supervisor;
        if (_desconto_para_permissao(desconto_manual) > Decimal(0) && terminal && terminal->exigir_supervisor_desconto)
            supervisor = _permitir(sessao, "Descontos", autorizacao);
        if (inteiro_digitado(pontos_resgatar, 0).value_or(0) > 0) _permitir(sessao, "ResgatarPontos", autorizacao);
        // Cash taken with no session open would be in no closing's count.
        if (!caixa_service::sessao_aberta(sessao, operador->id) &&
            _recebe_dinheiro(sessao, itens, forma_pagamento, cliente_id, desconto_manual, pontos_resgatar, terminal))
            return _falha("Abra o caixa antes de receber em dinheiro.");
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
                                                                .no_mesmo_commit = cliente_nfe_id ? nullptr : nfce.passo(),
                                                            });
        Json resposta = _concluir_venda(sessao, *venda, pedido_id, cliente_nfe_id, &nfce);
        resposta["pontos_resgatados"] = std::max<int64_t>(0, inteiro_digitado(pontos_resgatar, 0).value_or(0));
        _pagamentos_da_resposta(sessao, *venda, resposta);
        auto caixa = caixa_service::sessao_aberta(sessao, operador->id);
        resposta["saldo_caixa"] =
            caixa ? _json(caixa_service::saldo_dinheiro(sessao, *caixa).quantizar(2)) : Json(nullptr);
        return _sucesso(std::move(resposta));
    });
}

bool PdvApi::_recebe_dinheiro(Sessao& sessao, const Json& itens, const Json& forma_pagamento,
                              std::optional<int64_t> cliente_id, const std::string& desconto_manual,
                              const Json& pontos_resgatar, const std::shared_ptr<Terminal>& terminal) {
    // The parts read as the sale will read them, so a form of the station whose kind is cash
    // counts as cash whatever it is called.
    venda_service::DadosVenda dados{
        .itens = itens,
        .forma_pagamento = forma_pagamento.is_string() ? forma_pagamento.get<std::string>()
                                                       : std::string(venda_service::DINHEIRO),
        .desconto_manual = desconto_manual,
        .pontos_resgatar = pontos_resgatar,
        .pagamentos = forma_pagamento.is_array() ? forma_pagamento : Json(nullptr),
        .terminal_id = terminal ? std::optional<int64_t>(terminal->id) : std::nullopt,
    };
    const auto c = venda_service::calcular(sessao, itens, cliente_id, desconto_manual, pontos_resgatar);
    for (const auto& parte : venda_service::_ler_pagamentos(sessao, dados, c.total))
        if (parte->tipo == venda_service::DINHEIRO) return true;
    return false;
}

// Adds the payments and the total change to an answer already built. They are read from the
// recorded sale and not from the request. The change is summed over the payments: a card line with
// 0.00 and a cash line with 2.50 give 2.50.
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
                             std::optional<int64_t> cliente_nfe_id, nfce_contingencia::EmissaoNaVenda* nfce) {
    // The sale is committed, its heartbeat with it: nothing here may fail it.
    auto aviso_pedido = _converter_pedido(sessao, pedido_id, venda.id);
    auto fiscal = _emitir_documento_fiscal(sessao, venda, cliente_nfe_id, nfce);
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
