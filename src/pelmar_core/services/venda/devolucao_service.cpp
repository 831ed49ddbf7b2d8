#include "pelmar_core/services/venda/devolucao_service.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "pelmar_core/base/texto.h"
#include "pelmar_core/models/caixa.h"
#include "pelmar_core/models/financeiro.h"
#include "pelmar_core/models/produto.h"
#include "pelmar_core/services/caixa/caixa_service.h"
#include "pelmar_core/services/comum/escrita.h"
#include "pelmar_core/services/sistema/sistema_service.h"
#include "pelmar_core/services/comum/valor_digitado.h"
#include "pelmar_core/services/venda/venda_service.h"

namespace pelmar::core::devolucao_service {

namespace {

constexpr size_t MAXIMO_MOTIVO = 200;  // vendas.motivo

// A product of the sale taken as one, however many lines it was sold on: what was bought of it
// and what was charged for it (line totals, after their promotional discounts).
struct ProdutoVendido {
    int64_t produto_id = 0;
    std::string descricao;  // of its first line
    Decimal quantidade;
    Decimal total;
    Decimal valor_unitario() const { return quantidade.zero() ? Decimal(0) : total / quantidade; }
};

// What earlier returns and exchanges (not cancelled) already took back of a product, and gave for it.
struct JaDevolvido {
    Decimal quantidade;
    Decimal valor;
};

struct VendaDevolvivel {
    std::shared_ptr<Venda> venda;
    std::vector<ProdutoVendido> produtos;  // in the order each product first appears
    std::map<int64_t, JaDevolvido> devolvido;
};

std::shared_ptr<Venda> _venda_do_numero(Sessao& sessao, int64_t numero) {
    auto achadas = sessao.consultar<Venda>("WHERE numero = ? AND tipo = 'Venda' ORDER BY id", {numero});
    if (achadas.empty()) throw DevolucaoError(fmt::format("Venda {} não encontrada.", numero));
    // Terminals that sold offline number alike; once synchronization brings their rows, a number
    // can name two sales, and returning goods to the wrong one would move the wrong stock and cash.
    if (achadas.size() > 1)
        throw DevolucaoError(fmt::format(
            "Há {} vendas com o número {} (de terminais diferentes) — registre a devolução pela retaguarda.",
            achadas.size(), numero));
    if (achadas.front()->status == "Cancelada")
        throw DevolucaoError("Esta venda foi cancelada — não há o que devolver.");
    return achadas.front();
}

VendaDevolvivel _carregar(Sessao& sessao, int64_t numero) {
    VendaDevolvivel r;
    r.venda = _venda_do_numero(sessao, numero);
    for (auto& linha : sessao.consultar<VendaItem>("WHERE venda_id = ? ORDER BY id", {r.venda->id})) {
        auto it = std::find_if(r.produtos.begin(), r.produtos.end(),
                               [&](const ProdutoVendido& p) { return p.produto_id == linha->produto_id; });
        if (it == r.produtos.end()) {
            r.produtos.push_back({linha->produto_id, linha->descricao, linha->quantidade, linha->total});
        } else {
            it->quantidade += linha->quantidade;
            it->total += linha->total;
        }
    }
    for (auto& l : sessao.linhas("SELECT i.produto_id, i.quantidade, i.total FROM venda_itens i "
                                 "JOIN vendas d ON d.id = i.venda_id "
                                 "WHERE d.venda_origem_id = ? AND d.status <> 'Cancelada'",
                                 {r.venda->id})) {
        auto& d = r.devolvido[detalhe::inteiro_de(l[0])];
        d.quantidade += detalhe::decimal_de(l[1]);
        d.valor += detalhe::decimal_de(l[2]);
    }
    return r;
}

// A quantity as people write it: "2", "1,5", "1.5", or a number. Zero or less, unreadable, or
// finer than the thousandths a sale line keeps: refused.
Decimal _quantidade(const Json& valor) {
    auto q = valor_digitado(valor);
    if (!q || !(*q > Decimal(0)) || q->quantizar(3) != *q) throw DevolucaoError("Quantidade inválida.");
    return q->quantizar(3);
}

std::optional<int64_t> _produto_id(const Json& linha) {
    if (!linha.is_object() || !linha.contains("produto_id")) return std::nullopt;
    const Json& p = linha["produto_id"];
    if (p.is_number_integer()) return p.get<int64_t>();
    if (p.is_string()) {
        auto t = texto::aparar(p.get_ref<const std::string&>());
        if (!t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
            t.size() < 19)
            return std::stoll(std::string(t));
    }
    return std::nullopt;
}

// A quantity for the operator: whole units without decimals ("1"), weighed goods as they are ("0.5").
std::string _mostrar(const Decimal& q) {
    std::string t = q.quantizar(3).texto();
    if (t.find('.') != std::string::npos) {
        while (t.back() == '0') t.pop_back();
        if (t.back() == '.') t.pop_back();
    }
    return t == "-0" ? "0" : t;
}

struct LinhaPedida {
    const ProdutoVendido* produto;
    Decimal quantidade;
    Decimal valor;
};

// Each requested line checked against the sale and priced. The value per unit is the product's
// charged total over its quantity; the line that takes a product's last units gets exactly what
// is left of that total, so returning in parts never gives back more than the goods cost.
std::vector<LinhaPedida> _linhas(const VendaDevolvivel& v, const Json& itens) {
    std::vector<LinhaPedida> r;
    std::map<int64_t, JaDevolvido> neste_pedido;
    for (const Json& item : itens) {
        Decimal q = _quantidade(item.is_object() && item.contains("quantidade") ? item["quantidade"] : Json());
        auto id = _produto_id(item);
        auto it = std::find_if(v.produtos.begin(), v.produtos.end(),
                               [&](const ProdutoVendido& p) { return id && p.produto_id == *id; });
        if (it == v.produtos.end()) throw DevolucaoError("Item não pertence a esta venda.");
        JaDevolvido antes;
        if (auto d = v.devolvido.find(it->produto_id); d != v.devolvido.end()) antes = d->second;
        JaDevolvido& agora = neste_pedido[it->produto_id];
        Decimal disponivel = it->quantidade - antes.quantidade - agora.quantidade;
        if (q > disponivel)
            throw DevolucaoError(fmt::format("{}: só {} disponível para devolução/troca.", it->descricao,
                                             _mostrar(std::max(disponivel, Decimal(0)))));
        Decimal valor = q == disponivel ? std::max(Decimal(0), it->total - antes.valor - agora.valor).quantizar(2)
                                        : (it->valor_unitario() * q).quantizar(2);
        agora.quantidade += q;
        agora.valor += valor;
        r.push_back({&*it, q, valor});
    }
    return r;
}

std::string _motivo(std::string_view motivo) {
    auto m = texto::aparar(motivo);
    if (m.empty()) throw DevolucaoError("Informe o motivo.");
    if (texto::caracteres(m) > MAXIMO_MOTIVO)
        throw DevolucaoError(fmt::format("O motivo pode ter no máximo {} caracteres.", MAXIMO_MOTIVO));
    return std::string(m);
}

std::optional<std::string> _nome(std::string_view nome) {
    auto n = texto::aparar(nome);
    if (n.empty()) return std::nullopt;
    return std::string(n);
}

// ---- a return from a credit sale -------------------------------------------------------------------

// The installments still owed of the sale's receivable titles, and what each has been paid.
struct Crediario {
    std::vector<std::shared_ptr<TituloFinanceiro>> titulos;
    std::vector<std::shared_ptr<ParcelaFinanceira>> parcelas;  // open or partly paid, last due first
    std::map<int64_t, Decimal> pago;                           // by installment id
    Decimal total_titulos;
    Decimal em_aberto;
    bool mexido = false;  // something was paid or renegotiated on these titles
};

Crediario _crediario(Sessao& sessao, const Venda& venda) {
    Crediario c;
    c.titulos = sessao.consultar<TituloFinanceiro>(
        "WHERE venda_id = ? AND tipo = 'Receber' AND status <> 'Cancelado' ORDER BY id", {venda.id});
    for (auto& t : c.titulos) {
        c.total_titulos += t->valor_total;
        for (auto& p : sessao.consultar<ParcelaFinanceira>("WHERE titulo_id = ? ORDER BY numero DESC, id DESC",
                                                           {t->id})) {
            Decimal pago;
            for (auto& l : sessao.linhas("SELECT valor_principal FROM liquidacoes_parcela WHERE parcela_id = ?",
                                         {p->id})) {
                pago += detalhe::decimal_de(l[0]);
                c.mexido = true;
            }
            if (p->status != "Aberta" && p->status != "Cancelada") c.mexido = true;
            if (p->status != "Aberta" && p->status != "Parcial") continue;
            c.pago[p->id] = pago;
            c.em_aberto += std::max(Decimal(0), p->valor - pago);
            c.parcelas.push_back(p);
        }
    }
    return c;
}

// What the returned goods cost on credit: their value with the title's interest on it. `base` is
// what the sale put on credit (its whole total, or the credit part of a split payment).
Decimal _abatimento(const Crediario& c, const Decimal& base, const Decimal& valor) {
    if (base.zero() || c.titulos.empty()) return Decimal(0);
    return (valor * c.total_titulos / base).quantizar(2);
}

// ---- where a return's money goes ------------------------------------------------------------------

struct FormaPaga {
    std::string forma;
    std::string tipo;
    Decimal disponivel;  // what the sale kept under it, less what earlier returns gave back
};

// Cash first, up to the cash the sale kept less what earlier returns handed back in cash; then
// each other form in the order it was paid, up to what it paid less earlier refunds. What is
// left (line values pass what was paid when a sale-wide discount was granted) goes to the last.
std::vector<std::shared_ptr<VendaPagamento>> _reembolso(Sessao& sessao, const Venda& origem, Decimal restante) {
    std::vector<FormaPaga> formas;
    auto pagos = venda_service::pagamentos_da_venda(sessao, origem);
    for (int dinheiro = 1; dinheiro >= 0; --dinheiro)
        for (auto& p : pagos) {
            if ((p->tipo == venda_service::DINHEIRO) != (dinheiro == 1)) continue;
            auto it = std::find_if(formas.begin(), formas.end(), [&](auto& f) { return f.forma == p->forma; });
            if (it == formas.end()) it = formas.insert(formas.end(), {p->forma, p->tipo, Decimal(0)});
            it->disponivel += venda_service::liquido(*p);
        }
    for (auto& anterior : sessao.consultar<Venda>(
             "WHERE venda_origem_id = ? AND tipo = 'Devolucao' AND status <> 'Cancelada' ORDER BY id", {origem.id}))
        for (auto& p : venda_service::pagamentos_da_venda(sessao, *anterior)) {
            auto it = std::find_if(formas.begin(), formas.end(), [&](auto& f) { return f.forma == p->forma; });
            if (it != formas.end()) it->disponivel -= venda_service::liquido(*p);
        }
    std::vector<std::shared_ptr<VendaPagamento>> partes;
    for (size_t i = 0; i < formas.size() && restante > Decimal(0); ++i) {
        bool ultima = i + 1 == formas.size();
        Decimal valor = ultima ? restante : std::min(restante, std::max(Decimal(0), formas[i].disponivel));
        if (valor.zero()) continue;
        auto p = std::make_shared<VendaPagamento>();
        p->sequencia = static_cast<int64_t>(partes.size()) + 1;
        p->forma = formas[i].forma;
        p->tipo = formas[i].tipo;
        p->valor = valor;
        partes.push_back(std::move(p));
        restante -= valor;
    }
    return partes;
}

// What the sale put on credit and what of this refund goes back to it.
Decimal _no_crediario(const std::vector<std::shared_ptr<VendaPagamento>>& partes) {
    Decimal r;
    for (auto& p : partes)
        if (p->tipo == venda_service::CREDIARIO) r += venda_service::liquido(*p);
    return r;
}

// Refuses, before anything is written, a return worth more than the customer still owes once
// something of the title was paid or renegotiated: the difference is money to hand back, which
// the back office settles on the title. With nothing paid the excess only comes from the sale's
// own discount, which the lines do not carry, and the debt simply ends at zero.
void _conferir_crediario(const Crediario& c, const Decimal& abatimento) {
    if (abatimento > c.em_aberto && c.mexido)
        throw DevolucaoError(fmt::format(
            "O cliente já pagou parte deste crediário e deve {} — menos que os {} desta devolução. "
            "Registre-a pela retaguarda.",
            c.em_aberto.quantizar(2).texto(), abatimento.texto()));
}

// Lowers the open installments, last due first, by the goods' cost on credit (never below what
// was already paid of one); an installment brought to nothing owed is cancelled, or paid when it
// had payments. The titles' totals fall by the same amounts.
void _abater_crediario(Crediario& c, Decimal restante) {
    for (auto& p : c.parcelas) {
        if (!(restante > Decimal(0))) break;
        Decimal pago = c.pago[p->id];
        Decimal corte = std::min(restante, std::max(Decimal(0), p->valor - pago));
        if (corte.zero()) continue;
        p->valor -= corte;
        restante -= corte;
        if (p->valor <= pago) p->status = pago.zero() ? "Cancelada" : "Paga";
        for (auto& t : c.titulos)
            if (t->id == p->titulo_id) t->valor_total -= corte;
    }
}

// A title whose installments are all cancelled is cancelled; one with nothing left open is settled.
void _situacao_dos_titulos(Sessao& sessao, Crediario& c) {
    for (auto& t : c.titulos) {
        bool tudo_cancelado = true, nada_em_aberto = true;
        for (auto& p : sessao.consultar<ParcelaFinanceira>("WHERE titulo_id = ?", {t->id})) {
            tudo_cancelado &= p->status == "Cancelada";
            nada_em_aberto &= p->status == "Cancelada" || p->status == "Paga";
        }
        if (tudo_cancelado)
            t->status = "Cancelado";
        else if (nada_em_aberto)
            t->status = "Quitado";
    }
}

}  // namespace

std::string rotulo(std::string_view tipo) { return tipo == TROCA ? "Troca" : "Devolução"; }

Json itens_disponiveis(Sessao& sessao, int64_t numero) {
    auto v = _carregar(sessao, numero);
    Json itens = Json::array();
    for (auto& p : v.produtos) {
        Decimal ja = v.devolvido.count(p.produto_id) ? v.devolvido[p.produto_id].quantidade : Decimal(0);
        Decimal disponivel = p.quantidade - ja;
        if (!(disponivel > Decimal(0))) continue;
        itens.push_back({{"produto_id", p.produto_id},
                         {"descricao", p.descricao},
                         {"quantidade_comprada", p.quantidade.to_double()},
                         {"quantidade_disponivel", disponivel.to_double()},
                         {"valor_unitario", p.valor_unitario().to_double()}});
    }
    Json r;
    r["venda_id"] = v.venda->id;
    r["numero"] = v.venda->numero;
    r["data"] = iso8601(v.venda->data);
    r["cliente_id"] = v.venda->cliente_id ? Json(*v.venda->cliente_id) : Json(nullptr);
    r["forma_pagamento"] = v.venda->forma_pagamento;
    r["itens"] = std::move(itens);
    return r;
}

Resultado registrar(Sessao& sessao, int64_t numero, const Json& itens, std::string_view motivo, std::string_view tipo,
                    std::string_view operador_nome, std::string_view supervisor_nome,
                    std::optional<int64_t> operador_id) {
    if (tipo != DEVOLUCAO && tipo != TROCA) throw DevolucaoError("Tipo inválido — use Devolucao ou Troca.");
    std::string razao = _motivo(motivo);
    if (!itens.is_array() || itens.empty()) throw DevolucaoError("Selecione ao menos um item.");
    const std::string nome_tipo = rotulo(tipo);

    return escrever_do_arquivo(sessao, [&] {
        auto v = _carregar(sessao, numero);
        auto caixa = caixa_service::sessao_aberta(sessao, operador_id);
        auto linhas = _linhas(v, itens);
        Decimal total;
        for (auto& l : linhas) total += l.valor;

        const Venda& origem = *v.venda;
        std::vector<std::shared_ptr<VendaPagamento>> reembolso;
        if (tipo == DEVOLUCAO) reembolso = _reembolso(sessao, origem, total);
        const Decimal ao_crediario = _no_crediario(reembolso);
        bool do_crediario = ao_crediario > Decimal(0);
        Crediario crediario;
        Decimal abatimento;
        if (do_crediario) {
            crediario = _crediario(sessao, origem);
            abatimento = _abatimento(crediario, _no_crediario(venda_service::pagamentos_da_venda(sessao, origem)),
                                     ao_crediario);
            _conferir_crediario(crediario, abatimento);
        }

        // Everything is checked: from here on the record and its effects are written.
        auto registro = std::make_shared<Venda>();
        registro->numero = venda_service::proximo_numero(sessao);
        registro->data = agora_utc();
        registro->tipo = std::string(tipo);
        registro->venda_origem_id = origem.id;
        registro->cliente_id = origem.cliente_id;
        registro->forma_pagamento = origem.forma_pagamento;
        registro->caixa_sessao_id = caixa ? std::optional<int64_t>(caixa->id) : std::nullopt;
        registro->sub_total = registro->total = total;
        registro->desconto = Decimal(0);
        registro->pontos_gerados = 0;
        registro->status = "Finalizada";
        registro->motivo = razao;
        sessao.adicionar(registro);
        sessao.flush();

        const std::string razao_estoque = fmt::format("{} da venda {}", nome_tipo, origem.numero);
        std::map<int64_t, Decimal> estoque_apos;  // two lines of one product: the second counts the first
        for (auto& l : linhas) {
            auto item = std::make_shared<VendaItem>();
            item->venda_id = registro->id;
            item->produto_id = l.produto->produto_id;
            item->descricao = l.produto->descricao;
            item->quantidade = l.quantidade;
            item->preco_unitario = l.produto->valor_unitario().quantizar(2);
            item->desconto = Decimal(0);
            item->total = l.valor;
            sessao.adicionar(item);

            auto produto = sessao.obter<Produto>(l.produto->produto_id);
            if (!produto || !produto->controla_estoque) continue;
            auto [nivel, _] = estoque_apos.try_emplace(produto->id, produto->estoque);
            nivel->second += l.quantidade;
            // The movement raises the stock in the file (and the record with it at the flush).
            auto mov = std::make_shared<MovimentacaoEstoque>();
            mov->produto_id = produto->id;
            mov->tipo = "Entrada";
            mov->quantidade = l.quantidade;
            mov->estoque_apos = nivel->second;
            mov->motivo = razao_estoque;
            mov->venda_id = registro->id;
            sessao.adicionar(mov);
        }

        Decimal credito;
        for (auto& p : reembolso) {
            p->venda_id = registro->id;
            sessao.adicionar(p);
        }
        if (tipo == DEVOLUCAO)
            caixa_service::registrar_devolucao(sessao, caixa, *registro, reembolso,
                                               fmt::format("Devolução da venda {}", origem.numero));
        else
            credito = total;
        if (do_crediario) {
            _abater_crediario(crediario, abatimento);
            _situacao_dos_titulos(sessao, crediario);
        }

        sistema_service::registrar_auditoria(
            sessao, tipo == DEVOLUCAO ? "VendaDevolvida" : "VendaTrocada",
            fmt::format("{} da venda {}: {}", nome_tipo, origem.numero, razao),
            {.usuario_nome = _nome(operador_nome), .autorizado_por_nome = _nome(supervisor_nome),
             .documento = std::to_string(origem.numero), .valor = total});
        return Resultado{registro, credito};
    });
}

}  // namespace pelmar::core::devolucao_service
