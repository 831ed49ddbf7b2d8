#include "pelmar_core/services/venda/venda_service.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "pelmar_core/base/tempo.h"
#include "pelmar_core/base/texto.h"
#include "pelmar_core/models/pessoa.h"
#include "pelmar_core/services/caixa/caixa_service.h"
#include "pelmar_core/services/comum/escrita.h"
#include "pelmar_core/services/caixa/financeiro_service.h"
#include "pelmar_core/services/pessoas/pessoa_service.h"
#include "pelmar_core/services/catalogo/produto_service.h"
#include "pelmar_core/services/sistema/sistema_service.h"
#include "pelmar_core/services/comum/valor_digitado.h"

namespace pelmar::core::venda_service {

using promocao_service::ItemCarrinho;

namespace {

// What a sale line keeps and the largest amount a money column keeps: refused here, while
// pricing, so the preview and the finalization say the same and the storage never has to.
const Decimal& _maximo_quantidade() { return maximo_quantidade(); }
const Decimal& _maximo_valor() { return maximo_valor(); }
constexpr size_t LOTE_CONSULTA = 500;  // ids bound per query, well under SQLite's limit

// ---- readings --------------------------------------------------------------------------------

// A sale quantity is dot-decimal only: "1,5" is refused rather than guessed.
Decimal _quantidade(const Json& v) {
    std::optional<Decimal> q;
    if (v.is_string()) q = Decimal::tentar(texto::aparar(v.get_ref<const std::string&>()));
    else if (v.is_number()) q = valor_digitado(v);
    if (!q) throw ItemInvalidoError("Quantidade inválida.");
    if (*q <= Decimal(0)) throw ItemInvalidoError("Quantidade deve ser maior que zero.");
    // The bound first: a quantity of 40 digits has no room left for three places.
    if (*q > _maximo_quantidade())
        throw ItemInvalidoError(fmt::format("Quantidade acima do máximo de uma linha ({}).", _maximo_quantidade().texto()));
    if (q->quantizar(3) != *q) throw ItemInvalidoError("Quantidade deve ter no máximo 3 casas decimais.");
    return *q;
}

// The manual discount: commas become dots, so "2,50" is 2.50 and a grouping dot ("1.234,00")
// leaves no number.
Decimal _desconto_manual(const Json& v) {
    std::optional<Decimal> d;
    if (v.is_null()) {
        d = Decimal(0);
    } else if (v.is_string()) {
        std::string t(texto::aparar(v.get_ref<const std::string&>()));
        std::replace(t.begin(), t.end(), ',', '.');
        d = t.empty() ? Decimal(0) : Decimal::tentar(t);
    } else if (v.is_number()) {
        d = valor_digitado(v);
    }
    if (!d) throw ItemInvalidoError("Desconto inválido.");
    if (d->negativo()) throw ItemInvalidoError("Desconto não pode ser negativo.");
    return *d;
}

int64_t _pontos_pedidos(const Json& v) {
    auto p = inteiro_digitado(v, 0);
    if (!p) throw ItemInvalidoError("Pontos a resgatar devem ser um número inteiro.");
    if (*p < 0) throw ItemInvalidoError("Pontos a resgatar não pode ser negativo.");
    return *p;
}

std::string _como_texto(const Json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

// A sale line keeps its unit price in cents. A price stored with more places (another program,
// a synchronized row) is rounded here, half up, so the preview prices what the sale records.
Decimal _preco_da_linha(const Produto& p) {
    if (p.preco.abs() > _maximo_valor())
        throw ItemInvalidoError(fmt::format("O preço de {} passa do máximo que uma venda registra ({}).", p.descricao,
                                            _maximo_valor().texto()));
    return p.preco.quantizar(2);
}

// ---- pricing -----------------------------------------------------------------------------------

struct LinhaPedida {
    const Json* produto_id;
    const Json* quantidade;
    std::optional<int64_t> id;
};

std::vector<LinhaPedida> _linhas(const Json& itens) {
    static const Json NULO;
    if (itens.is_null() || (itens.is_array() && itens.empty())) throw ItemInvalidoError("Venda sem itens.");
    if (!itens.is_array()) throw ItemInvalidoError("Itens da venda inválidos.");
    std::vector<LinhaPedida> r;
    r.reserve(itens.size());
    for (auto& l : itens) {
        if (!l.is_object()) throw ItemInvalidoError("Itens da venda inválidos.");
        auto p = l.find("produto_id");
        auto q = l.find("quantidade");
        LinhaPedida linha{p == l.end() ? &NULO : &*p, q == l.end() ? &NULO : &*q, std::nullopt};
        if (auto id = inteiro_digitado(*linha.produto_id, 0); id && *id > 0) linha.id = id;
        r.push_back(linha);
    }
    return r;
}

// The active products of the cart, in as few queries as the cart allows.
std::map<int64_t, std::shared_ptr<Produto>> _produtos(Sessao& sessao, const std::vector<LinhaPedida>& linhas) {
    std::vector<int64_t> ids;
    for (auto& l : linhas)
        if (l.id) ids.push_back(*l.id);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    std::map<int64_t, std::shared_ptr<Produto>> r;
    for (size_t i = 0; i < ids.size(); i += LOTE_CONSULTA) {
        size_t n = std::min(LOTE_CONSULTA, ids.size() - i);
        std::string marcas(2 * n - 1, ',');
        std::vector<Parametro> params;
        for (size_t k = 0; k < n; ++k) {
            marcas[2 * k] = '?';
            params.emplace_back(ids[i + k]);
        }
        for (auto& p : sessao.consultar<Produto>("WHERE ativo = 1 AND id IN (" + marcas + ")", std::move(params)))
            r.emplace(p->id, p);
    }
    return r;
}

// Points buy what the promotions and the manual discount left to pay, in whole points.
void _resgatar(Sessao& sessao, Calculo& c, std::optional<int64_t> cliente_id, int64_t pedidos,
               const Decimal& ja_descontado) {
    if (pedidos == 0) return;
    if (!cliente_id) throw ItemInvalidoError("Identifique o cliente para resgatar pontos.");
    auto cliente = sessao.obter<Pessoa>(*cliente_id);
    if (!cliente || cliente->pontos < pedidos)
        throw ItemInvalidoError("Cliente não tem pontos suficientes para o resgate.");
    Decimal taxa = promocao_service::taxa_resgate(sessao, cliente_id);
    if (taxa <= Decimal(0)) throw ItemInvalidoError("Não há promoção de resgate de pontos vigente.");
    Decimal espaco = std::max(Decimal(0), c.sub_total - ja_descontado);
    c.pontos_resgatados = std::min(pedidos, (espaco / taxa).inteiro());
    c.desconto_resgate = (Decimal(c.pontos_resgatados) * taxa).quantizar(2);
}

// ---- finalization ------------------------------------------------------------------------------

// The consumer's document as its digits: none when empty, refused when it cannot be a CPF or CNPJ.
std::optional<std::string> _documento(std::string_view texto) {
    try {
        return pessoa_service::normalizar_documento(texto);
    } catch (const pessoa_service::PessoaInvalidaError& e) {
        throw ItemInvalidoError(e.what());
    }
}

// Stock is checked per product over the whole cart: two lines of 2 against a stock of 3 are a
// shortage even when no promotion merged them into one line.
void _conferir_estoque_do_carrinho(Sessao& sessao, const Calculo& c, std::string_view modo) {
    std::vector<std::pair<int64_t, Decimal>> por_produto;  // in the cart's order
    for (auto& l : c.itens) {
        auto it = std::find_if(por_produto.begin(), por_produto.end(), [&](auto& p) { return p.first == l.produto_id; });
        if (it == por_produto.end())
            por_produto.emplace_back(l.produto_id, l.quantidade);
        else
            it->second += l.quantidade;
    }
    for (auto& [id, quantidade] : por_produto) conferir_estoque(sessao, *c.produtos.at(id), quantidade, modo);
}

std::shared_ptr<CondicaoPagamento> _conferir_credito(Sessao& sessao, const DadosVenda& d, const Decimal& total) {
    if (!d.cliente_id) throw ItemInvalidoError("Crediário exige um cliente identificado.");
    auto cliente = sessao.obter<Pessoa>(*d.cliente_id);
    if (!cliente) throw ItemInvalidoError("Cliente não encontrado.");
    std::shared_ptr<CondicaoPagamento> condicao;
    if (d.condicao_pagamento_id) condicao = sessao.obter<CondicaoPagamento>(*d.condicao_pagamento_id);
    if (!condicao || !condicao->ativo)
        throw ItemInvalidoError("Selecione uma condição de pagamento para o crediário.");
    // Against the price of the goods: the interest of the plan is not part of the limit.
    Decimal devido = saldo_devedor(sessao, cliente->id);
    if (devido + total > cliente->limite_credito) {
        std::string disponivel = std::max(Decimal(0), cliente->limite_credito - devido).quantizar(2).texto();
        std::string da_venda = total.quantizar(2).texto();
        throw ValoresRecusadosError(
            fmt::format("Limite de crédito insuficiente: disponível {}, venda {}.", disponivel, da_venda),
            {disponivel, da_venda});
    }
    return condicao;
}

int64_t _proximo_numero(Sessao& sessao) {
    // Under the sale's write lock: nobody else can take the same number before this commits.
    auto maior = sessao.escalar("SELECT COALESCE(MAX(numero), 0) FROM vendas");
    return (maior ? detalhe::inteiro_de(*maior) : 0) + 1;
}

std::optional<std::string> _aparado(std::string_view t) {
    auto a = texto::aparar(t);
    if (a.empty()) return std::nullopt;
    return std::string(a);
}

// (1 + r)^n by squaring: exact at 34 digits, a handful of products for any count.
Decimal _potencia(Decimal base, int64_t n) {
    Decimal r(1);
    while (n > 0) {
        if (n & 1) r *= base;
        base *= base;
        n >>= 1;
    }
    return r;
}

}  // namespace

int64_t proximo_numero(Sessao& sessao) { return _proximo_numero(sessao); }

std::shared_ptr<Produto> buscar_produto(Sessao& sessao, std::string_view codigo) {
    return produto_service::buscar_produto(sessao, codigo);
}

std::string conferir_estoque(Sessao&, const Produto& produto, const Decimal& quantidade, std::string_view modo) {
    if (!produto.controla_estoque || modo == "Ignorar" || produto.estoque >= quantidade) return {};
    std::string aviso = fmt::format("Estoque insuficiente de {}: disponível {}, pedido {}.", produto.descricao,
                                    produto.estoque.texto(), quantidade.texto());
    if (modo == "Bloquear") throw ItemInvalidoError(aviso);
    return aviso;
}

Calculo calcular(Sessao& sessao, const Json& itens, std::optional<int64_t> cliente_id, const Json& desconto_manual,
                 const Json& pontos_resgatar) {
    auto linhas = _linhas(itens);
    Calculo c;
    auto produtos = _produtos(sessao, linhas);
    std::vector<ItemCarrinho> carrinho;
    carrinho.reserve(linhas.size());
    for (auto& l : linhas) {
        Decimal quantidade = _quantidade(*l.quantidade);
        auto p = l.id ? produtos.find(*l.id) : produtos.end();
        if (p == produtos.end())
            throw ItemInvalidoError(fmt::format("Produto {} nao encontrado.", _como_texto(*l.produto_id)));
        ItemCarrinho item;
        item.produto_id = p->first;
        item.quantidade = quantidade;
        item.preco_unitario = _preco_da_linha(*p->second);
        item.descricao = p->second->descricao;
        carrinho.push_back(std::move(item));
        c.produtos.emplace(p->first, p->second);
    }
    auto promocoes = promocao_service::aplicar(sessao, std::move(carrinho), cliente_id);
    c.itens = std::move(promocoes.itens);
    c.pontos = promocoes.pontos;
    c.promocoes = std::move(promocoes.aplicadas);
    Decimal promocional;
    for (auto& l : c.itens) {
        // Lines of one product merged by a promotion must still fit one sale line.
        if (l.quantidade > _maximo_quantidade())
            throw ItemInvalidoError(
                fmt::format("Quantidade acima do máximo de uma linha ({}).", _maximo_quantidade().texto()));
        c.sub_total += l.bruto();
        promocional += l.desconto;
    }
    if (c.sub_total > _maximo_valor())
        throw ItemInvalidoError(fmt::format("O valor da venda passa do máximo que pode ser registrado ({}).",
                                            _maximo_valor().texto()));
    // The manual discount takes at most what the promotions left: the total reaches zero, never below.
    Decimal manual = std::min(_desconto_manual(desconto_manual), std::max(Decimal(0), c.sub_total - promocional));
    int64_t pedidos = _pontos_pedidos(pontos_resgatar);
    _resgatar(sessao, c, cliente_id, pedidos, promocional + manual);
    // The unrounded manual amount enters the discount, which is rounded once. The total is the
    // sub-total (whole cents already) less that rounded discount: rounding the two apart would let
    // a typed fraction of a cent push them in opposite directions, and the receipt would not add up.
    Decimal desconto = promocional + manual + c.desconto_resgate;
    c.sub_total = c.sub_total.quantizar(2);
    c.desconto = desconto.quantizar(2);
    c.desconto_manual = manual.quantizar(2);
    c.total = c.sub_total - c.desconto;
    return c;
}

Decimal saldo_devedor(Sessao& sessao, int64_t cliente_id) {
    static const std::string EM_ABERTO =
        "SELECT p.id FROM parcelas_financeiras p JOIN titulos_financeiros t ON t.id = p.titulo_id "
        "WHERE t.pessoa_id = ? AND t.tipo = 'Receber' AND t.status <> 'Cancelado' "
        "AND p.status IN ('Aberta', 'Parcial')";
    Decimal saldo;
    for (auto& p : sessao.consultar<ParcelaFinanceira>("WHERE id IN (" + EM_ABERTO + ")", {cliente_id}))
        saldo += p->valor;
    for (auto& l : sessao.consultar<LiquidacaoParcela>("WHERE parcela_id IN (" + EM_ABERTO + ")", {cliente_id}))
        saldo -= l->valor_principal;
    return saldo;
}

std::shared_ptr<TituloFinanceiro> _parcelas_credito(Sessao& sessao, int64_t cliente_id, const Decimal& total,
                                                    const CondicaoPagamento& condicao, const Venda& venda) {
    int64_t n = condicao.numero_parcelas == 0 ? 1 : condicao.numero_parcelas;
    Decimal taxa = condicao.taxa_juros_mensal / Decimal(100);
    Decimal com_juros = total;
    // Price table: n equal installments of total x r x (1+r)^n / ((1+r)^n - 1). A count out of
    // range is left for the split to refuse with its own message.
    if (taxa > Decimal(0) && n >= 1 && n <= financeiro_service::MAXIMO_PARCELAS) {
        Decimal fator = _potencia(Decimal(1) + taxa, n);
        Decimal prestacao = total * taxa * fator / (fator - Decimal(1));
        com_juros = (prestacao * Decimal(n)).quantizar(2);
    }
    int64_t dias = condicao.primeiro_vencimento_dias == 0 ? 30 : condicao.primeiro_vencimento_dias;
    int64_t intervalo = condicao.intervalo_dias == 0 ? 30 : condicao.intervalo_dias;
    Instante primeiro{std::chrono::floor<std::chrono::days>(agora_utc() + std::chrono::days(dias))};
    auto parcelas = financeiro_service::gerar_parcelas(com_juros, n, primeiro, intervalo, CREDIARIO);

    auto titulo = std::make_shared<TituloFinanceiro>();
    titulo->tipo = "Receber";
    titulo->descricao = fmt::format("Venda {} — Crediário ({})", venda.numero, condicao.nome);
    titulo->documento = std::to_string(venda.numero);
    titulo->pessoa_id = cliente_id;
    titulo->venda_id = venda.id;
    titulo->valor_total = com_juros;
    titulo->status = "Aberto";
    sessao.adicionar(titulo);
    sessao.flush();
    for (auto& d : parcelas) {
        auto p = std::make_shared<ParcelaFinanceira>();
        p->titulo_id = titulo->id;
        p->numero = d["numero"].get<int64_t>();
        p->data_vencimento = *ler_iso8601(d["data_vencimento"].get<std::string>());
        p->valor = Decimal::de_texto(d["valor"].get<std::string>());
        p->forma_pagamento = std::string(CREDIARIO);
        p->status = "Aberta";
        sessao.adicionar(p);
    }
    return titulo;
}

std::shared_ptr<Venda> finalizar_venda(Sessao& sessao, const DadosVenda& d) {
    return escrever_do_arquivo(sessao, [&] {
        Calculo c = calcular(sessao, d.itens, d.cliente_id, d.desconto_manual, d.pontos_resgatar);
        // A sale names a real customer or none: an id that names nobody would leave a sale whose
        // customer no report, return or receivable could find.
        if (d.cliente_id && !sessao.obter<Pessoa>(*d.cliente_id)) throw ItemInvalidoError("Cliente não encontrado.");
        auto documento = _documento(d.cpf_cnpj);
        int64_t pontos_liquidos = c.pontos - c.pontos_resgatados;
        _conferir_estoque_do_carrinho(sessao, c, d.modo_estoque);
        auto pagamentos = _ler_pagamentos(sessao, d, c.total);
        auto credito = std::find_if(pagamentos.begin(), pagamentos.end(), [](auto& p) { return p->tipo == CREDIARIO; });
        std::shared_ptr<CondicaoPagamento> condicao;
        if (credito != pagamentos.end()) condicao = _conferir_credito(sessao, d, (*credito)->valor);
        int64_t numero = _proximo_numero(sessao);
        auto caixa = caixa_service::sessao_aberta(sessao, d.operador_id);

        auto venda = std::make_shared<Venda>();
        venda->numero = numero;
        venda->data = agora_utc();
        venda->forma_pagamento = parte_principal(pagamentos).forma;
        venda->cliente_id = d.cliente_id;
        venda->cpf_cnpj_consumidor = documento;
        venda->sub_total = c.sub_total;
        venda->desconto = c.desconto;
        venda->total = c.total;
        venda->pontos_gerados = pontos_liquidos;
        venda->pontos_resgatados = c.pontos_resgatados;
        venda->caixa_sessao_id = caixa ? std::optional<int64_t>(caixa->id) : std::nullopt;
        venda->status = "Finalizada";
        venda->tipo = "Venda";
        sessao.adicionar(venda);
        sessao.flush();  // the sale's id, for its lines, title and movements

        std::map<int64_t, Decimal> estoque_apos;
        std::vector<std::shared_ptr<VendaItem>> linhas;
        for (auto& l : c.itens) {
            auto item = std::make_shared<VendaItem>();
            item->venda_id = venda->id;
            item->produto_id = l.produto_id;
            item->descricao = l.descricao;
            item->quantidade = l.quantidade;
            item->preco_unitario = l.preco_unitario;
            item->desconto = l.desconto;
            item->total = l.total();
            item->promocao_id = l.promocao_id;
            item->promocao_descricao = l.promocao_descricao;
            sessao.adicionar(item);
            linhas.push_back(item);
            // The file lowers the stock as each movement below is written; here only the level
            // after the whole sale is worked out, for the movements' record of it.
            auto& produto = *c.produtos.at(l.produto_id);
            if (produto.controla_estoque) {
                auto [it, novo] = estoque_apos.try_emplace(l.produto_id, produto.estoque);
                it->second -= l.quantidade;
            }
        }
        for (auto& p : pagamentos) {
            p->venda_id = venda->id;
            sessao.adicionar(p);
        }
        if (condicao) _parcelas_credito(sessao, *d.cliente_id, (*credito)->valor, *condicao, *venda);
        for (auto& l : c.itens) {
            auto& produto = *c.produtos.at(l.produto_id);
            if (!produto.controla_estoque) continue;
            auto m = std::make_shared<MovimentacaoEstoque>();
            m->produto_id = l.produto_id;
            m->tipo = "Saida";
            m->quantidade = l.quantidade;
            m->estoque_apos = estoque_apos.at(l.produto_id);  // after every line of the sale
            m->motivo = fmt::format("Venda {}", numero);
            m->venda_id = venda->id;
            sessao.adicionar(m);
        }
        if (pontos_liquidos != 0 && d.cliente_id) promocao_service::creditar_pontos(sessao, d.cliente_id, pontos_liquidos);
        if (caixa) caixa_service::registrar_venda(sessao, *caixa, *venda, pagamentos);
        if (d.no_mesmo_commit) d.no_mesmo_commit(sessao, *venda, linhas, pagamentos);
        if (!c.desconto_manual.zero()) {
            // The audit row commits the whole sale with it: it is the last step.
            sistema_service::registrar_auditoria(
                sessao, "DescontoAutorizado",
                fmt::format("Desconto de {} aplicado na venda {}", c.desconto_manual.texto(), numero),
                {.usuario_nome = _aparado(d.operador_nome),
                 .autorizado_por_nome = _aparado(d.autorizado_por),
                 .terminal_id = caixa ? caixa->terminal_id : std::nullopt,
                 .documento = std::to_string(numero),
                 .valor = c.desconto_manual});
        }
        return venda;
    });
}

}  // namespace pelmar::core::venda_service
