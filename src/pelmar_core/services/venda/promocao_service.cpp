#include "pelmar_core/services/venda/promocao_service.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "pelmar_core/models/pessoa.h"

namespace pelmar::core::promocao_service {

namespace {

constexpr std::string_view NAO_ENCONTRADO = "Registro não encontrado.";

Decimal _centavos(const Decimal& d) { return d.quantizar(2); }

bool _preenchido(const std::optional<Decimal>& d) { return d && !d->zero(); }
bool _preenchido(const std::optional<int64_t>& i) { return i && *i != 0; }

// A percentage as people write it: plain decimal notation, no trailing zeros ("10", "12.5").
std::string _sem_zeros(const Decimal& d) {
    std::string t = d.texto();
    if (t.find('.') == std::string::npos) return t;
    while (t.back() == '0') t.pop_back();
    if (t.back() == '.') t.pop_back();
    return t;
}

struct Desconto {
    Decimal valor;
    std::string descricao;
};

// What a product or cross discount takes off one line: the percentage when it is set, else the
// value per unit (never more than the line's gross), else nothing.
Desconto _desconto_da_linha(const Promocao& p, const ItemCarrinho& item) {
    if (_preenchido(p.desconto_percentual)) {
        const Decimal& pct = *p.desconto_percentual;
        return {_centavos(item.bruto() * pct / Decimal(100)), _sem_zeros(pct) + "% de desconto"};
    }
    if (_preenchido(p.desconto_valor)) {
        const Decimal& v = *p.desconto_valor;
        return {_centavos(std::min(v * item.quantidade, item.bruto())),
                "Desconto de " + _centavos(v).texto() + " por unidade"};
    }
    return {Decimal(0), {}};
}

// One run of `aplicar` over lines already merged by product: where each product's line is, and
// where its discount entry sits in the applied list (each product has at most one: a better
// discount replaces the entry of the one it beats).
class Aplicacao {
public:
    explicit Aplicacao(ResultadoPromocoes& r) : r_(r) {
        for (size_t i = 0; i < r_.itens.size(); ++i) linha_.emplace(r_.itens[i].produto_id, i);
    }

    ItemCarrinho* linha(int64_t produto_id) {
        auto it = linha_.find(produto_id);
        return it == linha_.end() ? nullptr : &r_.itens[it->second];
    }

    // The best-discount rule: the candidate, rounded and capped at the gross, replaces the line's
    // discount only when it is larger, so on a tie the promotion applied first keeps the line.
    void oferecer(ItemCarrinho& item, const Promocao& p, Decimal candidato, std::string descricao) {
        candidato = std::min(_centavos(candidato), item.bruto());
        if (!(candidato > item.desconto)) return;
        item.desconto = candidato;
        item.promocao_id = p.id;
        item.promocao_descricao = descricao;
        if (auto it = entrada_.find(item.produto_id); it != entrada_.end()) aplicadas_[it->second].reset();
        entrada_[item.produto_id] = aplicadas_.size();
        aplicadas_.push_back(PromocaoAplicada{p.id, p.nome, p.tipo, item.produto_id, std::move(descricao),
                                              candidato.to_double()});
    }

    void fidelidade(const Promocao& p, int64_t pontos) {
        r_.pontos += pontos;
        aplicadas_.push_back(PromocaoAplicada{p.id, p.nome, p.tipo, std::nullopt,
                                              fmt::format("{} ponto(s) de fidelidade", pontos), 0.0});
    }

    void concluir() {
        for (auto& a : aplicadas_)
            if (a) r_.aplicadas.push_back(std::move(*a));
    }

    std::vector<ItemCarrinho>& itens() { return r_.itens; }

private:
    ResultadoPromocoes& r_;
    std::unordered_map<int64_t, size_t> linha_;
    std::unordered_map<int64_t, size_t> entrada_;
    std::vector<std::optional<PromocaoAplicada>> aplicadas_;  // replaced entries become empty
};

// The first line of each product stands for it and takes the quantities of the later ones.
void _consolidar(std::vector<ItemCarrinho>& itens) {
    std::unordered_map<int64_t, size_t> primeira;
    std::vector<ItemCarrinho> juntos;
    juntos.reserve(itens.size());
    for (auto& item : itens) {
        auto [it, nova] = primeira.emplace(item.produto_id, juntos.size());
        if (nova) juntos.push_back(std::move(item));
        else juntos[it->second].quantidade += item.quantidade;
    }
    itens = std::move(juntos);
}

// A promotion as pricing reads it: the columns pricing uses (the others keep their defaults), and
// its links that reach the cart, in link order.
struct Candidata {
    Promocao promocao;
    std::vector<int64_t> produtos;
};

void _leve_pague(Aplicacao& a, const Candidata& pp) {
    const Promocao& p = pp.promocao;
    int64_t leva = p.quantidade_leva.value_or(0), paga = p.quantidade_paga.value_or(0);
    if (leva <= 0 || paga <= 0 || paga >= leva) return;
    for (int64_t produto : pp.produtos) {
        ItemCarrinho* item = a.linha(produto);
        if (!item) continue;
        Decimal conjuntos = Decimal((item->quantidade / Decimal(leva)).inteiro());
        if (!(conjuntos > Decimal(0))) continue;
        Decimal gratis = conjuntos * Decimal(leva - paga);
        a.oferecer(*item, p, gratis * item->preco_unitario,
                   fmt::format("Leve {} pague {} ({} grátis)", leva, paga, gratis.texto()));
    }
}

void _desconto_produto(Aplicacao& a, const Candidata& pp) {
    for (int64_t produto : pp.produtos) {
        ItemCarrinho* item = a.linha(produto);
        if (!item) continue;
        auto d = _desconto_da_linha(pp.promocao, *item);
        if (d.valor > Decimal(0)) a.oferecer(*item, pp.promocao, d.valor, std::move(d.descricao));
    }
}

void _desconto_cruzado(Aplicacao& a, const Promocao& p) {
    if (!p.produto_condicao_id || !p.produto_beneficio_id) return;
    if (!a.linha(*p.produto_condicao_id)) return;
    ItemCarrinho* beneficio = a.linha(*p.produto_beneficio_id);
    if (!beneficio) return;
    auto d = _desconto_da_linha(p, *beneficio);
    if (d.valor > Decimal(0)) a.oferecer(*beneficio, p, d.valor, d.descricao + " (compra casada)");
}

// Points on the totals of the lines it covers as they stand now, after the discounts of the
// promotions with a lower id. Without links it covers every line.
void _fidelidade(Aplicacao& a, const Candidata& pp) {
    const Promocao& p = pp.promocao;
    std::vector<const ItemCarrinho*> linhas;
    if (pp.produtos.empty()) {
        for (auto& item : a.itens()) linhas.push_back(&item);
    } else {
        std::unordered_set<int64_t> vistos;
        for (int64_t produto : pp.produtos)
            if (vistos.insert(produto).second)
                if (ItemCarrinho* item = a.linha(produto)) linhas.push_back(item);
    }
    if (linhas.empty()) return;
    Decimal soma(0);
    for (auto* item : linhas) soma += item->total();
    int64_t pontos = 0;
    if (p.valor_por_ponto && *p.valor_por_ponto > Decimal(0)) pontos = (soma / *p.valor_por_ponto).inteiro();
    if (p.pontos_concedidos) pontos += *p.pontos_concedidos;
    if (pontos > 0) a.fidelidade(p, pontos);
}

// The promotion `p` in force at ?1 (stored instants are fixed-width UTC text, so the database
// compares them as instants and years of expired campaigns are never loaded); open to the sale
// when ?2 (a customer) is true. The unary + only spares SQLite from trying, on every row, to read
// the bound instant as a number (the columns' affinity): text is still compared with text.
constexpr std::string_view EM_VIGOR = "p.ativo = 1 AND +p.inicio_em <= ?1 AND +p.fim_em >= ?1";
const std::string ABERTA = "(p.publico <> '" + std::string(SOMENTE_CADASTRADOS) + "' OR ?2)";

// The links of the promotions that `onde` selects, grouped by promotion in link order.
std::vector<Linha> _vinculos(Sessao& sessao, const std::string& onde, std::vector<Parametro> params) {
    return sessao.linhas("SELECT promocao_id, produto_id FROM promocao_produtos WHERE promocao_id IN "
                         "(SELECT p.id FROM promocoes p " + onde + ") ORDER BY promocao_id, id",
                         std::move(params));
}

// The promotions in force that also meet `condicao` (parameters from ?2 on), ascending id, with
// their links: two queries whatever their number.
std::vector<PromocaoComProdutos> _em_vigor(Sessao& sessao, Instante m, const std::string& condicao,
                                           std::vector<Parametro> extras) {
    std::string onde = "WHERE " + std::string(EM_VIGOR) + (condicao.empty() ? "" : " AND " + condicao);
    std::vector<Parametro> params{m};
    for (auto& e : extras) params.push_back(e);
    std::vector<PromocaoComProdutos> r;
    for (auto& p : sessao.consultar<Promocao>("p " + onde + " ORDER BY p.id", params))
        if (vigente_agora(*p, m)) r.push_back({std::move(p), {}});
    if (r.empty()) return r;
    std::unordered_map<int64_t, size_t> posicao;
    for (size_t i = 0; i < r.size(); ++i) posicao.emplace(r[i].promocao->id, i);
    for (auto& v : _vinculos(sessao, onde, std::move(params))) {
        auto it = posicao.find(detalhe::inteiro_de(v[0]));
        if (it != posicao.end()) r[it->second].produtos.push_back(detalhe::inteiro_de(v[1]));
    }
    return r;
}

// The columns of a promotion that pricing reads, in the order the query below gives them.
const std::vector<const Coluna*>& _colunas_do_preco() {
    static const std::vector<const Coluna*> c = [] {
        std::vector<const Coluna*> r;
        for (auto* nome : {"id", "nome", "tipo", "publico", "inicio_em", "fim_em", "ativo", "quantidade_leva",
                           "quantidade_paga", "desconto_percentual", "desconto_valor", "produto_condicao_id",
                           "produto_beneficio_id", "valor_por_ponto", "pontos_concedidos"})
            r.push_back(Promocao::descritor().coluna(nome));
        return r;
    }();
    return c;
}

// One statement, starting from the cart's products (?3, a JSON list): the promotions in force and
// open to the sale that can change this cart, each with its links that reach it, ascending id
// then link order. They are the take-X-pay-Y and product discounts linked to a product of the cart,
// the cross discounts with both products in it and, with a customer, loyalty linked to a product of
// the cart or to none. The others would change nothing, and a shop may keep a thousand in force.
const std::string& _sql_que_alcancam() {
    static const std::string sql = [] {
        std::string colunas;
        for (auto* c : _colunas_do_preco()) colunas += fmt::format("{}p.\"{}\"", colunas.empty() ? "" : ", ", c->nome);
        return fmt::format(
            "WITH carrinho(produto_id) AS (SELECT value FROM json_each(?3)) "
            "SELECT {colunas}, v.id, v.produto_id FROM promocao_produtos v JOIN promocoes p ON p.id = v.promocao_id "
            "WHERE v.produto_id IN carrinho AND p.tipo IN ('{lpm}', '{dp}', '{fid}') AND (p.tipo <> '{fid}' OR ?2) "
            "AND {vigor} AND {aberta} "
            "UNION ALL "
            "SELECT {colunas}, NULL, NULL FROM promocoes p WHERE p.tipo IN ('{dc}', '{fid}') "
            "AND ((p.tipo = '{dc}' AND p.produto_condicao_id IN carrinho AND p.produto_beneficio_id IN carrinho) "
            "OR (p.tipo = '{fid}' AND ?2 AND NOT EXISTS (SELECT 1 FROM promocao_produtos w WHERE w.promocao_id = p.id))) "
            "AND {vigor} AND {aberta}",
            fmt::arg("colunas", colunas), fmt::arg("vigor", EM_VIGOR), fmt::arg("aberta", ABERTA),
            fmt::arg("lpm", LEVE_PAGUE_MENOS), fmt::arg("dp", DESCONTO_PRODUTO), fmt::arg("dc", DESCONTO_CRUZADO),
            fmt::arg("fid", FIDELIDADE));
    }();
    return sql;
}

// The promotions that can change the cart, read into plain records. None at all when no promotion
// in force is open to the sale (the lines then stay as given); an empty list when some is, which
// still merges the lines of one product.
std::optional<std::vector<Candidata>> _que_alcancam(Sessao& sessao, const std::vector<ItemCarrinho>& itens,
                                                   std::optional<int64_t> cliente_id, Instante m) {
    std::unordered_set<int64_t> vistos;
    std::string carrinho = "[";
    for (auto& item : itens) {
        if (!vistos.insert(item.produto_id).second) continue;
        if (carrinho.size() > 1) carrinho += ',';
        carrinho += std::to_string(item.produto_id);
    }
    carrinho += ']';
    const bool com_cliente = cliente_id.has_value();
    auto linhas = sessao.linhas(_sql_que_alcancam(), {m, com_cliente, carrinho});
    if (linhas.empty()) {
        auto alguma = sessao.escalar("SELECT 1 FROM promocoes p WHERE " + std::string(EM_VIGOR) + " AND " + ABERTA +
                                         " LIMIT 1", {m, com_cliente});
        if (!alguma) return std::nullopt;
    }
    // Ascending id, then link order: sorted here, which costs less than a sort inside SQLite.
    const auto& colunas = _colunas_do_preco();
    const size_t vinculo = colunas.size();  // v.id, then v.produto_id
    auto chave = [&](const Linha& l) {
        const Valor& v = l[vinculo];
        return std::pair(detalhe::inteiro_de(l[0]),
                         std::holds_alternative<std::monostate>(v) ? int64_t{0} : detalhe::inteiro_de(v));
    };
    std::sort(linhas.begin(), linhas.end(), [&](const Linha& a, const Linha& b) { return chave(a) < chave(b); });
    std::vector<Candidata> r;
    for (auto& l : linhas) {
        int64_t id = detalhe::inteiro_de(l[0]);
        if (r.empty() || r.back().promocao.id != id) {
            r.emplace_back();
            for (size_t i = 0; i < colunas.size(); ++i) colunas[i]->escrever(r.back().promocao, l[i]);
        }
        if (const Valor& produto = l[vinculo + 1]; !std::holds_alternative<std::monostate>(produto))
            r.back().produtos.push_back(detalhe::inteiro_de(produto));
    }
    std::erase_if(r, [&](const Candidata& c) {
        return !vigente_agora(c.promocao, m) || !aberta_a_venda(c.promocao, cliente_id);
    });
    return r;
}

}  // namespace

const std::vector<Opcao>& TIPOS() {
    static const std::vector<Opcao> t{
        {LEVE_PAGUE_MENOS, "Leve X Pague Y"},
        {DESCONTO_PRODUTO, "Desconto no produto"},
        {DESCONTO_CRUZADO, "Desconto cruzado (compra A → desconto em B)"},
        {FIDELIDADE, "Fidelidade (pontos)"},
    };
    return t;
}

const std::vector<Opcao>& PUBLICOS() {
    static const std::vector<Opcao> p{
        {PUBLICO_TODOS, "Todos"},
        {SOMENTE_CADASTRADOS, "Somente clientes cadastrados"},
    };
    return p;
}

Decimal ItemCarrinho::bruto() const { return _centavos(quantidade * preco_unitario); }
Decimal ItemCarrinho::total() const { return bruto() - desconto; }

Decimal ResultadoPromocoes::desconto_total() const {
    Decimal soma(0);
    for (auto& item : itens) soma += item.desconto;
    return soma;
}

Json para_json(const PromocaoAplicada& a) {
    return Json{{"promocao_id", a.promocao_id},
                {"promocao", a.promocao},
                {"tipo", a.tipo},
                {"produto_id", a.produto_id ? Json(*a.produto_id) : Json()},
                {"descricao", a.descricao},
                {"desconto", a.desconto}};
}

bool vigente_agora(const Promocao& p, std::optional<Instante> momento) {
    Instante m = momento.value_or(agora_utc());
    return p.ativo && p.inicio_em <= m && m <= p.fim_em;
}

bool aberta_a_venda(const Promocao& p, std::optional<int64_t> cliente_id) {
    return p.publico != SOMENTE_CADASTRADOS || cliente_id.has_value();
}

std::vector<PromocaoComProdutos> vigentes(Sessao& sessao, std::optional<Instante> momento) {
    return _em_vigor(sessao, momento.value_or(agora_utc()), {}, {});
}

ResultadoPromocoes aplicar(Sessao& sessao, std::vector<ItemCarrinho> itens, std::optional<int64_t> cliente_id,
                           std::optional<Instante> momento) {
    ResultadoPromocoes r;
    r.itens = std::move(itens);
    if (r.itens.empty()) return r;
    Instante m = momento.value_or(agora_utc());
    auto candidatas = _que_alcancam(sessao, r.itens, cliente_id, m);
    if (!candidatas) return r;
    _consolidar(r.itens);
    Aplicacao a(r);
    for (auto& pp : *candidatas) {
        const std::string& tipo = pp.promocao.tipo;
        if (tipo == LEVE_PAGUE_MENOS) _leve_pague(a, pp);
        else if (tipo == DESCONTO_PRODUTO) _desconto_produto(a, pp);
        else if (tipo == DESCONTO_CRUZADO) _desconto_cruzado(a, pp.promocao);
        else if (tipo == FIDELIDADE) _fidelidade(a, pp);
    }
    a.concluir();
    return r;
}

Decimal taxa_resgate(Sessao& sessao, std::optional<int64_t> cliente_id, std::optional<Instante> momento) {
    if (!cliente_id) return Decimal(0);
    std::string fidelidade = "p.tipo = '" + std::string(FIDELIDADE) + "' AND " + ABERTA;
    for (auto& pp : _em_vigor(sessao, momento.value_or(agora_utc()), fidelidade, {true})) {
        const Promocao& p = *pp.promocao;
        if (p.tipo == FIDELIDADE && _preenchido(p.valor_resgate_ponto) && aberta_a_venda(p, cliente_id))
            return *p.valor_resgate_ponto;
    }
    return Decimal(0);
}

int64_t creditar_pontos(Sessao& sessao, std::optional<int64_t> cliente_id, int64_t pontos) {
    if (!cliente_id || pontos == 0) return 0;
    sessao.iniciar_escrita();
    auto pessoa = sessao.obter<Pessoa>(*cliente_id);
    if (!pessoa) return 0;
    int64_t saldo = 0;
    if (__builtin_add_overflow(pessoa->pontos, pontos, &saldo))
        saldo = pontos > 0 ? std::numeric_limits<int64_t>::max() : 0;
    pessoa->pontos = std::max<int64_t>(0, saldo);
    return pessoa->pontos;
}

void validar(const Promocao& p) {
    if (p.fim_em < p.inicio_em) throw PromocaoInvalidaError("O fim da vigência não pode ser anterior ao início.");
    if (p.tipo == LEVE_PAGUE_MENOS) {
        if (!_preenchido(p.quantidade_leva) || !_preenchido(p.quantidade_paga))
            throw PromocaoInvalidaError("Informe as quantidades de 'Leve' e 'Pague'.");
        if (*p.quantidade_paga >= *p.quantidade_leva)
            throw PromocaoInvalidaError("A quantidade paga deve ser menor que a levada.");
    }
    if (p.tipo == DESCONTO_PRODUTO && !_preenchido(p.desconto_percentual) && !_preenchido(p.desconto_valor))
        throw PromocaoInvalidaError("Informe o desconto em percentual ou em reais.");
    if (p.tipo == DESCONTO_CRUZADO && (!_preenchido(p.produto_condicao_id) || !_preenchido(p.produto_beneficio_id)))
        throw PromocaoInvalidaError("Informe o produto de condição e o beneficiado.");
    if (p.tipo == FIDELIDADE && !_preenchido(p.valor_por_ponto) && !_preenchido(p.pontos_concedidos))
        throw PromocaoInvalidaError("Informe o valor por ponto ou os pontos concedidos.");
}

std::vector<int64_t> produtos(Sessao& sessao, int64_t promocao_id) {
    if (!sessao.obter<Promocao>(promocao_id)) throw PromocaoInvalidaError(std::string(NAO_ENCONTRADO));
    std::vector<int64_t> r;
    for (auto& v : sessao.linhas("SELECT produto_id FROM promocao_produtos WHERE promocao_id = ? ORDER BY id",
                                 {promocao_id}))
        r.push_back(detalhe::inteiro_de(v[0]));
    return r;
}

std::vector<int64_t> definir_produtos(Sessao& sessao, int64_t promocao_id, const std::vector<int64_t>& produto_ids) {
    sessao.iniciar_escrita();
    if (!sessao.obter<Promocao>(promocao_id)) throw PromocaoInvalidaError(std::string(NAO_ENCONTRADO));
    std::vector<int64_t> novos;
    std::unordered_set<int64_t> pedidos;
    for (int64_t id : produto_ids) {
        if (!pedidos.insert(id).second) continue;
        if (!sessao.escalar("SELECT 1 FROM produtos WHERE id = ?", {id}))
            throw PromocaoInvalidaError(fmt::format("Produto {} não encontrado.", id));
        novos.push_back(id);
    }
    // Links that stay keep their rows (and their identity for synchronization); a product linked
    // twice by an older edit keeps its first link only.
    std::unordered_set<int64_t> mantidos;
    for (auto& v : sessao.consultar<PromocaoProduto>("WHERE promocao_id = ? ORDER BY id", {promocao_id})) {
        if (pedidos.count(v->produto_id) && mantidos.insert(v->produto_id).second) continue;
        sessao.excluir(v);
    }
    for (int64_t id : novos) {
        if (mantidos.count(id)) continue;
        auto v = std::make_shared<PromocaoProduto>();
        v->promocao_id = promocao_id;
        v->produto_id = id;
        sessao.adicionar(v);
    }
    sessao.commit();
    return produtos(sessao, promocao_id);
}

void excluir(Sessao& sessao, int64_t promocao_id) {
    sessao.iniciar_escrita();
    auto p = sessao.obter<Promocao>(promocao_id);
    if (!p) throw PromocaoInvalidaError(std::string(NAO_ENCONTRADO));
    for (auto& v : sessao.consultar<PromocaoProduto>("WHERE promocao_id = ?", {promocao_id})) sessao.excluir(v);
    sessao.excluir(p);
    sessao.commit();
}

}  // namespace pelmar::core::promocao_service
