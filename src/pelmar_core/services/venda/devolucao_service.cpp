#include "pelmar_core/services/venda/devolucao_service.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "pelmar_core/base/rateio.h"
#include "pelmar_core/base/texto.h"
#include "pelmar_core/models/caixa.h"
#include "pelmar_core/models/financeiro.h"
#include "pelmar_core/models/produto.h"
#include "pelmar_core/services/caixa/caixa_service.h"
#include "pelmar_core/services/comum/escrita.h"
#include "pelmar_core/services/sistema/sistema_service.h"
#include "pelmar_core/services/comum/valor_digitado.h"
#include "pelmar_core/services/venda/promocao_service.h"
#include "pelmar_core/services/venda/venda_service.h"

namespace pelmar::core::devolucao_service {

namespace {

constexpr size_t MAXIMO_MOTIVO = 200;  // vendas.motivo

// A product of the sale taken as one, however many lines it was sold on: what was bought of it,
// what the customer paid for it in money (its lines' totals less their share of the sale-wide
// discounts) and the points the sale redeemed that fell on it.
struct ProdutoVendido {
    int64_t produto_id = 0;
    std::string descricao;  // of its first line
    Decimal quantidade;
    Decimal cobrado;
    int64_t pontos = 0;
    Decimal valor_unitario() const { return quantidade.zero() ? Decimal(0) : cobrado / quantidade; }
    // The points given back once `devolvida` of it has come back: the share of the quantity,
    // rounded half up, so returns in parts give back exactly its points when the last comes back.
    int64_t pontos_ate(const Decimal& devolvida) const {
        if (pontos == 0 || quantidade.zero() || devolvida >= quantidade) return pontos;
        return (Decimal(pontos) * devolvida / quantidade).quantizar(0).inteiro();
    }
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

// The sale-wide discounts (manual and points: what the lines' totals pass the sale's total) and
// the points redeemed, each split over the lines by their value as the sale's fiscal note splits
// the discount: what each line really cost the customer, in money and in points.
struct PartesDaLinha {
    std::vector<Decimal> desconto;
    std::vector<Decimal> pontos;
};

PartesDaLinha _partes_da_venda(const Venda& venda, const std::vector<std::shared_ptr<VendaItem>>& linhas) {
    std::vector<Decimal> pesos;
    Decimal soma;
    for (auto& l : linhas) {
        pesos.push_back(std::max(Decimal(0), l->total));
        soma += pesos.back();
    }
    PartesDaLinha r{std::vector<Decimal>(linhas.size()), std::vector<Decimal>(linhas.size())};
    if (soma.zero()) return r;
    // In whole cents even when another program stored a line with more places.
    Decimal desconto =
        std::min(soma, std::max(Decimal(0), soma - venda.total)).quantizar(2, Arredondamento::ParaBaixo);
    r.desconto = rateio::ratear(desconto, pesos);
    if (venda.pontos_resgatados > 0) r.pontos = rateio::ratear(Decimal(venda.pontos_resgatados), pesos, 0);
    return r;
}

VendaDevolvivel _carregar(Sessao& sessao, int64_t numero) {
    VendaDevolvivel r;
    r.venda = _venda_do_numero(sessao, numero);
    auto linhas = sessao.consultar<VendaItem>("WHERE venda_id = ? ORDER BY id", {r.venda->id});
    const auto partes = _partes_da_venda(*r.venda, linhas);
    for (size_t i = 0; i < linhas.size(); ++i) {
        const auto& linha = linhas[i];
        Decimal cobrado = linha->total - partes.desconto[i];
        int64_t pontos = partes.pontos[i].inteiro();
        auto it = std::find_if(r.produtos.begin(), r.produtos.end(),
                               [&](const ProdutoVendido& p) { return p.produto_id == linha->produto_id; });
        if (it == r.produtos.end()) {
            r.produtos.push_back({linha->produto_id, linha->descricao, linha->quantidade, cobrado, pontos});
        } else {
            it->quantidade += linha->quantidade;
            it->cobrado += cobrado;
            it->pontos += pontos;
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

// A quantity as people write it: "2", "1,5", "1.5", or a number. Zero or less, unreadable,
// beyond or finer than what a sale line keeps (dec(12,3)): refused. The bound is checked first:
// a number such as 1e308 has no room for three places at all.
Decimal _quantidade(const Json& valor) {
    auto q = valor_digitado(valor);
    if (!q || !(*q > Decimal(0)) || *q > maximo_quantidade() || q->quantizar(3) != *q)
        throw DevolucaoError("Quantidade inválida.");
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
    int64_t pontos = 0;  // given back to the customer beside the money
};

// Each requested line checked against the sale and priced. The value per unit is what the
// product cost the customer in money over its quantity, never more than what is left of it; the
// line that takes a product's last units gets exactly what is left, so returning in parts never
// gives back more than the goods cost. The points the product took come back with its quantity.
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
        Decimal resta = std::max(Decimal(0), it->cobrado - antes.valor - agora.valor).quantizar(2);
        Decimal valor = q == disponivel ? resta : std::min(resta, (it->valor_unitario() * q).quantizar(2));
        const Decimal ja = antes.quantidade + agora.quantidade;
        int64_t pontos = it->pontos_ate(ja + q) - it->pontos_ate(ja);
        agora.quantidade += q;
        agora.valor += valor;
        r.push_back({&*it, q, valor, pontos});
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

// What the returned goods cost on credit: their share, by value, of what the titles still stand
// for among the goods still on credit (`no_crediario`: what the sale put on credit less what
// earlier returns took off it). The titles already fell by the earlier returns, so the share is
// taken of what is left against what is left; the return that takes the last goods takes the
// whole rest, and once everything is back nothing is owed, interest included.
Decimal _abatimento(const Crediario& c, const Decimal& no_crediario, const Decimal& valor) {
    Decimal total = std::max(Decimal(0), c.total_titulos).quantizar(2);
    if (c.titulos.empty() || !(valor > Decimal(0))) return Decimal(0);
    if (valor >= no_crediario) return total;
    return rateio::ratear(total, {valor, no_crediario - valor}).front();
}

// ---- where a return's money goes ------------------------------------------------------------------

struct FormaPaga {
    std::string forma;
    std::string tipo;
    Decimal disponivel;  // what the sale kept under it, less what earlier returns gave back
};

// The refunds of the earlier returns of the sale (not cancelled), in their order.
std::vector<std::shared_ptr<VendaPagamento>> _reembolsos_anteriores(Sessao& sessao, const Venda& origem) {
    std::vector<std::shared_ptr<VendaPagamento>> r;
    for (auto& anterior : sessao.consultar<Venda>(
             "WHERE venda_origem_id = ? AND tipo = 'Devolucao' AND status <> 'Cancelada' ORDER BY id", {origem.id}))
        for (auto& p : venda_service::pagamentos_da_venda(sessao, *anterior)) r.push_back(p);
    return r;
}

// Cash first, up to the cash the sale kept less what earlier returns handed back in cash; then
// each other form in the order it was paid, up to what it paid less earlier refunds. The values
// never pass what was paid; should a sale's rows say otherwise, what is left goes to the last.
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
    for (auto& p : _reembolsos_anteriores(sessao, origem)) {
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
        int64_t pontos = 0;
        for (auto& l : linhas) {
            total += l.valor;
            pontos += l.pontos;
        }

        const Venda& origem = *v.venda;
        std::vector<std::shared_ptr<VendaPagamento>> reembolso;
        if (tipo == DEVOLUCAO) reembolso = _reembolso(sessao, origem, total);
        const Decimal ao_crediario = _no_crediario(reembolso);
        bool do_crediario = ao_crediario > Decimal(0);
        Crediario crediario;
        Decimal abatimento;
        if (do_crediario) {
            crediario = _crediario(sessao, origem);
            const Decimal no_crediario = _no_crediario(venda_service::pagamentos_da_venda(sessao, origem)) -
                                         _no_crediario(_reembolsos_anteriores(sessao, origem));
            abatimento = _abatimento(crediario, no_crediario, ao_crediario);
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
        registro->pontos_resgatados = pontos;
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
        // What was paid with points goes back to the customer's points, returned or exchanged.
        if (pontos > 0) promocao_service::creditar_pontos(sessao, origem.cliente_id, pontos);

        sistema_service::registrar_auditoria(
            sessao, tipo == DEVOLUCAO ? "VendaDevolvida" : "VendaTrocada",
            fmt::format("{} da venda {}: {}", nome_tipo, origem.numero, razao),
            {.usuario_nome = _nome(operador_nome), .autorizado_por_nome = _nome(supervisor_nome),
             .documento = std::to_string(origem.numero), .valor = total});
        return Resultado{registro, credito, pontos};
    });
}

}  // namespace pelmar::core::devolucao_service
