// The back office's stock: an entry of goods and an inventory adjustment (under the products'
// key: whoever may not edit a product may not move its stock either), a product's movements
// and the products below their minimum (under the stock reports' keys). Quantities arrive as
// the operator typed them and are read by the stock service, which refuses with its message.
#include "pelmar_core/database.h"
#include "pelmar_core/services/estoque/estoque_service.h"
#include "pelmar_core/services/acesso/usuario_service.h"
#include "pelmar_pdv/gestao.h"

namespace pelmar::pdv {

using namespace core;
namespace us = core::usuario_service;
namespace es = core::estoque_service;

namespace {

constexpr std::string_view ACAO_MOVER = "cadastro:produtos";

Json produto_json(const Produto& p) {
    return {{"id", p.id},
            {"codigo_barras", p.codigo_barras},
            {"descricao", p.descricao},
            {"unidade", p.unidade},
            {"estoque", PdvApi::_json(p.estoque)},
            {"estoque_minimo", PdvApi::_json(p.estoque_minimo)},
            {"controla_estoque", p.controla_estoque}};
}

Json movimento_json(const MovimentacaoEstoque& m, const Produto* p) {
    return {{"id", m.id},
            {"data_hora", iso8601(m.criado_em)},
            {"tipo", m.tipo},
            {"quantidade", PdvApi::_json(m.quantidade)},
            {"estoque_apos", PdvApi::_json(m.estoque_apos)},
            {"motivo", m.motivo},
            {"venda_id", m.venda_id ? Json(*m.venda_id) : Json(nullptr)},
            {"produto_id", m.produto_id},
            {"produto", p ? Json(p->descricao) : Json("")},
            {"codigo_barras", p ? Json(p->codigo_barras) : Json("")}};
}

// The movement just written and the product as it stands after it.
Json depois_do_movimento(Sessao& sessao, const MovimentacaoEstoque& m) {
    auto p = Sessao(sessao.motor()).obter<Produto>(m.produto_id);
    return PdvApi::_sucesso({{"movimentacao", movimento_json(m, p.get())},
                             {"produto", p ? produto_json(*p) : Json(nullptr)}});
}

}  // namespace

Json GestaoApi::registrar_entrada(int64_t produto_id, const std::string& quantidade, const std::string& motivo) {
    return _guardado(us::chave_da_acao(ACAO_MOVER), [&](Sessao& sessao, Sessao&) {
        auto m = es::registrar_entrada(sessao, produto_id, Json(quantidade), motivo);
        return depois_do_movimento(sessao, *m);
    });
}

Json GestaoApi::ajustar_estoque(int64_t produto_id, const std::string& nova_quantidade, const std::string& motivo) {
    return _guardado(us::chave_da_acao(ACAO_MOVER), [&](Sessao& sessao, Sessao&) {
        auto m = es::ajustar(sessao, produto_id, Json(nova_quantidade), motivo);
        return depois_do_movimento(sessao, *m);
    });
}

Json GestaoApi::listar_movimentacoes(const Json& produto_id, int64_t limite) {
    if (!produto_id.is_null() && !produto_id.is_number_integer())
        return PdvApi::_falha("O produto deve ser o número do cadastro, ou nenhum para todos.");
    if (limite < 1 || limite > 1000) return PdvApi::_falha("O limite deve ser de 1 a 1000 movimentações.");
    return _guardado(us::chave_da_acao("relatorio:mov_estoque"), [&](Sessao& sessao, Sessao&) {
        std::optional<int64_t> id;
        if (produto_id.is_number_integer()) id = produto_id.get<int64_t>();
        Json linhas = Json::array();
        for (auto& l : es::listar_movimentacoes(sessao, id, limite))
            linhas.push_back(movimento_json(*l.movimento, l.produto.get()));
        return PdvApi::_sucesso({{"movimentacoes", std::move(linhas)}});
    });
}

Json GestaoApi::produtos_abaixo_minimo() {
    return _guardado(us::chave_da_acao("relatorio:estoque"), [](Sessao& sessao, Sessao&) {
        Json linhas = Json::array();
        for (auto& p : es::produtos_abaixo_minimo(sessao)) linhas.push_back(produto_json(*p));
        return PdvApi::_sucesso({{"produtos", std::move(linhas)}});
    });
}

}  // namespace pelmar::pdv
