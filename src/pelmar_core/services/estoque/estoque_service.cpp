#include "pelmar_core/services/estoque/estoque_service.h"

#include <cctype>
#include <map>
#include <string>

#include "pelmar_core/base/texto.h"
#include "pelmar_core/services/comum/escrita.h"
#include "pelmar_core/services/comum/valor_digitado.h"

namespace pelmar::core::estoque_service {

namespace {

constexpr const char* INVALIDA = "Quantidade invalida.";

// Digits with at most one point, an optional sign in front: what a person types as a quantity.
// Anything else ("NaN", "inf", "1e3", "1.234.5") is refused rather than guessed at.
bool numero_simples(std::string_view t) {
    if (!t.empty() && (t.front() == '-' || t.front() == '+')) t.remove_prefix(1);
    bool digito = false, ponto = false;
    for (char c : t) {
        if (std::isdigit(static_cast<unsigned char>(c))) {
            digito = true;
        } else if (c == '.' && !ponto) {
            ponto = true;
        } else {
            return false;
        }
    }
    return digito;
}

// A quantity or stock level the movement and product columns keep exactly (three places).
void conferir_guardavel(const Decimal& q) {
    if (q.casas() > 3 || q > maximo_quantidade() || q < -maximo_quantidade()) throw EstoqueInvalidoError(INVALIDA);
}

std::string motivo_ou(std::string_view motivo, std::string_view padrao) {
    auto m = texto::aparar(motivo);
    return std::string(m.empty() ? padrao : m);
}

std::shared_ptr<Produto> produto_de(Sessao& sessao, int64_t produto_id) {
    auto p = sessao.obter<Produto>(produto_id);
    if (!p) throw EstoqueInvalidoError("Produto nao encontrado.");
    return p;
}

std::shared_ptr<MovimentacaoEstoque> movimento(Sessao& sessao, const Produto& p, std::string tipo, Decimal quantidade,
                                               Decimal apos, std::string motivo) {
    conferir_guardavel(apos);
    auto m = std::make_shared<MovimentacaoEstoque>();
    m->produto_id = p.id;
    m->tipo = std::move(tipo);
    m->quantidade = std::move(quantidade);
    m->estoque_apos = std::move(apos);
    m->motivo = std::move(motivo);
    // The file moves the product's stock as the movement is written: the movement is the only
    // writer, so the history and the quantity on hand cannot disagree.
    sessao.adicionar(m);
    return m;
}

}  // namespace

Decimal ler_quantidade(const Json& quantidade) {
    std::optional<Decimal> q;
    if (quantidade.is_number_integer() || quantidade.is_number_float()) {
        q = valor_digitado(quantidade);
    } else if (quantidade.is_string()) {
        std::string t(texto::aparar(quantidade.get_ref<const std::string&>()));
        for (char& c : t)
            if (c == ',') c = '.';
        if (numero_simples(t)) q = Decimal::tentar(t);
    }
    if (!q) throw EstoqueInvalidoError(INVALIDA);
    conferir_guardavel(*q);
    return *q;
}

std::shared_ptr<MovimentacaoEstoque> incluir_movimento(Sessao& sessao, const Produto& produto, std::string_view tipo,
                                                       const Decimal& quantidade, std::string_view motivo) {
    conferir_guardavel(quantidade);
    Decimal apos = tipo == "Entrada" ? produto.estoque + quantidade : produto.estoque - quantidade;
    auto m = movimento(sessao, produto, std::string(tipo), quantidade, apos, std::string(motivo));
    sessao.flush();
    return m;
}

std::shared_ptr<MovimentacaoEstoque> registrar_entrada(Sessao& sessao, int64_t produto_id, const Json& quantidade,
                                                       std::string_view motivo) {
    Decimal q = ler_quantidade(quantidade);
    if (q <= Decimal(0)) throw EstoqueInvalidoError("Quantidade deve ser maior que zero.");
    // The stock is read under the write lock: two programs entering goods at once each add to
    // what the other left.
    return escrever_do_arquivo(sessao, [&] {
        auto p = produto_de(sessao, produto_id);
        return movimento(sessao, *p, "Entrada", q, p->estoque + q, motivo_ou(motivo, "Entrada de estoque"));
    });
}

std::shared_ptr<MovimentacaoEstoque> ajustar(Sessao& sessao, int64_t produto_id, const Json& nova_quantidade,
                                             std::string_view motivo) {
    Decimal nova = ler_quantidade(nova_quantidade);
    return escrever_do_arquivo(sessao, [&] {
        auto p = produto_de(sessao, produto_id);
        Decimal diferenca = nova - p->estoque;
        Decimal absoluta = diferenca < Decimal(0) ? -diferenca : diferenca;
        return movimento(sessao, *p, "Ajuste", absoluta.quantizar(3), nova.quantizar(3),
                         motivo_ou(motivo, "Ajuste de inventario"));
    });
}

std::vector<MovimentoComProduto> listar_movimentacoes(Sessao& sessao, std::optional<int64_t> produto_id, int64_t limite) {
    if (limite < 0) limite = 0;
    std::vector<std::shared_ptr<MovimentacaoEstoque>> movimentos;
    std::map<int64_t, std::shared_ptr<Produto>> produtos;
    if (produto_id) {
        movimentos = sessao.consultar<MovimentacaoEstoque>("WHERE produto_id = ? ORDER BY id DESC LIMIT ?", {*produto_id, limite});
        if (auto p = sessao.obter<Produto>(*produto_id)) produtos[p->id] = p;
    } else {
        movimentos = sessao.consultar<MovimentacaoEstoque>("ORDER BY id DESC LIMIT ?", {limite});
        // The products of the whole page in one query, not one query per movement.
        for (auto& p : sessao.consultar<Produto>(
                 "WHERE id IN (SELECT produto_id FROM movimentacoes_estoque ORDER BY id DESC LIMIT ?)", {limite}))
            produtos[p->id] = p;
    }
    std::vector<MovimentoComProduto> r;
    r.reserve(movimentos.size());
    for (auto& m : movimentos) {
        auto achado = produtos.find(m->produto_id);
        r.push_back({m, achado == produtos.end() ? nullptr : achado->second});
    }
    return r;
}

std::vector<std::shared_ptr<Produto>> produtos_abaixo_minimo(Sessao& sessao) {
    // SQL keeps only the products with a minimum; stock and minimum are compared in Decimal,
    // since SQLite would compare the stored decimals as floating-point numbers.
    std::vector<std::shared_ptr<Produto>> r;
    for (auto& p : sessao.consultar<Produto>("WHERE ativo = 1 AND estoque_minimo > 0 ORDER BY descricao, id"))
        if (p->estoque_minimo > Decimal(0) && p->estoque < p->estoque_minimo) r.push_back(p);
    return r;
}

}  // namespace pelmar::core::estoque_service
