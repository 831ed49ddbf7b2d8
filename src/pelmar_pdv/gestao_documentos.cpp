// The back office's documents: the menu of those the operator may open, each one's form as a
// descriptor the registries' form builder draws (fields, the item grid as a child list, the
// totals kind, the actions with the statuses they run from), and the listing, reading, saving,
// actions and deletion through the document service.
//
// A document whose back-office shortcuts name one value of a field (the titles by `tipo`, the
// outgoing notes by `modelo`, the service invoices by `operacao`) is opened per value, under that
// value's key: "titulos:Receber" needs ContasReceber and never shows, saves or runs an action on
// a payable. The record's value is checked under the write lock before a write, so nothing
// committed by another program can move a record out of the operator's reach in between.
#include <algorithm>

#include <fmt/format.h>

#include "pelmar_core/services/acesso/usuario_service.h"
#include "pelmar_core/models/esquema.h"
#include "pelmar_core/services/comum/registro.h"
#include "pelmar_core/services/documentos/documento_service.h"
#include "pelmar_pdv/gestao.h"
#include "pelmar_pdv/gestao_listagem.h"

namespace pelmar::pdv {

using namespace core;
namespace ds = core::documento_service;
namespace us = core::usuario_service;

namespace {

// One value of a split document: the field, its value, the menu's title and the shortcut.
struct Variante {
    std::string_view documento, campo, valor, titulo, atalho;
};
constexpr Variante VARIANTES[] = {
    {"notas_saida", "modelo", "55", "NF-e de Saída", "documento:notas_saida:55"},
    {"notas_saida", "modelo", "65", "NFC-e de Saída", "documento:notas_saida:65"},
    {"nfse", "operacao", "Prestado", "NFS-e Prestadas", "documento:nfse:Prestado"},
    {"nfse", "operacao", "Tomado", "NFS-e Tomadas", "documento:nfse:Tomado"},
    {"titulos", "tipo", "Pagar", "Contas a Pagar", "parcelas:pagar"},
    {"titulos", "tipo", "Receber", "Contas a Receber", "parcelas:receber"},
};

bool dividido(std::string_view documento) {
    return std::any_of(std::begin(VARIANTES), std::end(VARIANTES), [&](const Variante& v) { return v.documento == documento; });
}

// What a key of the page opens: the document, the value it is limited to, and its "gestao" key.
struct AlvoDocumento {
    const ds::Documento* documento = nullptr;
    std::string chave;   // as the page names it
    std::string titulo;
    const Variante* variante = nullptr;
    std::string permissao;
};

AlvoDocumento alvo_documento(std::string_view chave) {
    for (const auto& v : VARIANTES)
        if (chave == fmt::format("{}:{}", v.documento, v.valor))
            return {&ds::obter_documento(v.documento), std::string(chave), std::string(v.titulo), &v,
                    *us::chave_da_acao(v.atalho)};
    // A split document is opened only by its values: by itself it would join what two keys guard.
    // A document without a shortcut has no key to guard it and is not opened here.
    const auto permissao = us::chave_da_acao(fmt::format("documento:{}", chave));
    if (dividido(chave) || !permissao) throw ds::DocumentoInvalidoError(fmt::format("Documento desconhecido: {}", chave));
    const ds::Documento& d = ds::obter_documento(chave);
    return {&d, d.chave, d.titulo, nullptr, *permissao};
}

std::vector<AlvoDocumento> todos_os_alvos() {
    std::vector<AlvoDocumento> r;
    for (const auto& d : ds::DOCUMENTOS()) {
        if (!dividido(d.chave)) {
            if (us::chave_da_acao("documento:" + d.chave)) r.push_back(alvo_documento(d.chave));
            continue;
        }
        for (const auto& v : VARIANTES)
            if (v.documento == d.chave) r.push_back(alvo_documento(fmt::format("{}:{}", v.documento, v.valor)));
    }
    return r;
}

// The form's fields; a split document's field shows its value and is never sent.
std::vector<Campo> campos_do_alvo(const AlvoDocumento& a) {
    std::vector<Campo> campos = a.documento->campos;
    if (a.variante)
        for (auto& c : campos)
            if (c.nome == a.variante->campo) {
                c.somente_leitura = true;
                c.padrao = std::string(a.variante->valor);
            }
    return campos;
}

Json campos_json(const std::vector<Campo>& campos) {
    Json v = Json::array();
    for (const auto& c : campos) v.push_back(PdvApi::_campo_json(c));
    return v;
}

const char* efeito_json(ds::Efeito e) {
    switch (e) {
        case ds::Efeito::EstoqueEntrada: return "estoque_entrada";
        case ds::Efeito::EstoqueSaida: return "estoque_saida";
        case ds::Efeito::InstrucaoBanco: return "instrucao_banco";
        case ds::Efeito::Nenhum: break;
    }
    return nullptr;
}

// The totals as the page previews them (the service computes them again on save): the kind and
// the fields that take part.
Json totais_json(const ds::Documento& d) {
    if (d.chave == "nfse")
        return {{"tipo", "nfse"}, {"campos", {"base_calculo", "valor_iss", "valor_liquido"}}};
    if (!d.totais) return nullptr;
    const ds::Totais& t = *d.totais;
    const char* tipo = !t.item_calcula                   ? "parcelas"
                       : t.item_preco == "valor_unitario" ? "nota"
                       : !t.doc_subtotal                  ? "itens"
                                                          : "padrao";
    auto opcional = [](const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); };
    return {{"tipo", tipo},
            {"item_quantidade", t.item_quantidade},
            {"item_preco", t.item_preco},
            {"item_desconto", opcional(t.item_desconto)},
            {"item_total", t.item_total},
            {"item_acrescimos", t.item_acrescimos},
            {"item_calcula", t.item_calcula},
            {"doc_subtotal", opcional(t.doc_subtotal)},
            {"doc_desconto", opcional(t.doc_desconto)},
            {"doc_total", t.doc_total}};
}

Json acoes_json(const ds::Documento& d) {
    Json acoes = Json::array();
    for (const auto& a : d.acoes)
        acoes.push_back({{"chave", a.chave},
                         {"rotulo", a.rotulo},
                         {"status_destino", a.status_destino},
                         {"campo_status", a.campo_status},
                         {"de", a.de},
                         {"confirmar", a.confirmar.empty() ? Json(nullptr) : Json(a.confirmar)},
                         {"efeito", efeito_json(a.efeito) ? Json(efeito_json(a.efeito)) : Json(nullptr)}});
    return acoes;
}

// The document as the form shows it: each reference of the header and of the item lines also
// as `<campo>_texto`, the name of what it picks, so the pickers show names without a search.
void nomear(Json& registro, const std::vector<Campo>& campos, listagem::Nomes& nomes) {
    for (const auto& c : campos) {
        if (c.tipo != "referencia" || !c.referencia) continue;
        const auto v = registro.find(c.nome);
        if (v != registro.end() && v->is_number_integer()) registro[c.nome + "_texto"] = nomes.de(*c.referencia, v->get<int64_t>());
    }
}

Json com_nomes(Json registro, const ds::Documento& d, Sessao& empresa, Sessao& instalacao) {
    listagem::Nomes nomes(empresa, instalacao);
    nomear(registro, d.campos, nomes);
    if (d.modelo_item && registro.contains(d.colecao_itens) && registro[d.colecao_itens].is_array())
        for (auto& item : registro[d.colecao_itens]) nomear(item, d.campos_item, nomes);
    return registro;
}

// A stored document of a split one belongs to the page's value, or to no page the operator has
// open: answered as not found, so another key's records are not even confirmed to exist.
void conferir_variante(Sessao& empresa, const AlvoDocumento& a, int64_t id) {
    Json doc = ds::obter(empresa, a.documento->chave, id);
    if (a.variante && doc.value(std::string(a.variante->campo), Json(nullptr)) != std::string(a.variante->valor))
        throw ds::DocumentoInvalidoError("Documento não encontrado.");
}

// Checks the stored document's value and runs a write on it in the same transaction: the write
// lock is taken before the check reads, and the service's own unit joins it.
template <class F> Json sob_a_trava(Sessao& empresa, const AlvoDocumento& a, int64_t id, F&& escrever) {
    if (!a.variante) return escrever();
    empresa.rollback();
    empresa.iniciar_escrita();
    try {
        conferir_variante(empresa, a, id);
    } catch (...) {
        empresa.rollback();
        throw;
    }
    return escrever();
}

}  // namespace

Json GestaoApi::documentos() {
    return _guardado({}, [&](Sessao& empresa, Sessao&) -> Json {
        auto operador = _operador();
        auto grupo = us::grupo_do_usuario(empresa, operador->id);
        Json menu = Json::array();
        for (const auto& a : todos_os_alvos())
            if (us::pode(operador, core::ESCOPO_GESTAO, a.permissao, grupo))
                menu.push_back({{"chave", a.chave}, {"documento", a.documento->chave}, {"titulo", a.titulo},
                                {"singular", a.documento->singular}});
        return PdvApi::_sucesso({{"documentos", std::move(menu)}});
    });
}

Json GestaoApi::descrever_documento(const std::string& chave) {
    const AlvoDocumento a = alvo_documento(chave);
    return _guardado(a.permissao, [&](Sessao&, Sessao&) -> Json {
        const ds::Documento& d = *a.documento;
        Json filhos = Json::array();
        if (d.modelo_item)
            filhos.push_back({{"nome", d.colecao_itens}, {"campos", campos_json(d.campos_item)},
                              {"colunas", d.colunas_item}, {"campo_chave", d.campo_item_chave}});
        const Tabela* t = tabela_por_nome(d.modelo);
        Json variante = a.variante ? Json{{"campo", a.variante->campo}, {"valor", a.variante->valor}} : Json(nullptr);
        return PdvApi::_sucesso({{"chave", a.chave},
                                 {"documento", d.chave},
                                 {"titulo", a.titulo},
                                 {"singular", d.singular},
                                 {"campo_rotulo", d.campo_rotulo},
                                 {"campos", campos_json(campos_do_alvo(a))},
                                 {"colunas", d.colunas},
                                 {"ordenar_por", "id"},
                                 {"decrescente", true},
                                 {"campos_busca", d.campos_busca},
                                 {"filhos", std::move(filhos)},
                                 {"tem_ativo", t && t->coluna("ativo") != nullptr},
                                 {"campo_numero", d.campo_numero ? Json(*d.campo_numero) : Json(nullptr)},
                                 {"campo_status", d.campo_status.empty() ? Json(nullptr) : Json(d.campo_status)},
                                 {"totais", totais_json(d)},
                                 {"acoes", acoes_json(d)},
                                 {"variante", std::move(variante)}});
    });
}

Json GestaoApi::listar_documentos(const std::string& chave, const std::string& filtro, int64_t pagina,
                                  int64_t por_pagina, bool incluir_inativos) {
    const AlvoDocumento a = alvo_documento(chave);
    return _guardado(a.permissao, [&](Sessao& empresa, Sessao& instalacao) -> Json {
        ds::PedidoPagina pedido{filtro, incluir_inativos, pagina, por_pagina};
        if (a.variante) pedido.igual = {{std::string(a.variante->campo), std::string(a.variante->valor)}};
        auto p = ds::listar_pagina(empresa, a.documento->chave, pedido);
        listagem::Nomes nomes(empresa, instalacao);
        Json linhas = Json::array();
        for (const auto& doc : p.documentos)
            linhas.push_back(listagem::linha(doc, a.documento->colunas, a.documento->campos, nomes));
        return PdvApi::_sucesso(
            {{"linhas", std::move(linhas)}, {"total", p.total}, {"pagina", p.pagina}, {"por_pagina", p.por_pagina}});
    });
}

Json GestaoApi::obter_documento(const std::string& chave, int64_t id) {
    const AlvoDocumento a = alvo_documento(chave);
    return _guardado(a.permissao, [&](Sessao& empresa, Sessao& instalacao) -> Json {
        conferir_variante(empresa, a, id);
        return PdvApi::_sucesso({{"registro", com_nomes(ds::obter(empresa, a.documento->chave, id), *a.documento, empresa, instalacao)}});
    });
}

Json GestaoApi::salvar_documento(const std::string& chave, const Json& dados) {
    const AlvoDocumento a = alvo_documento(chave);
    return _guardado(a.permissao, [&](Sessao& empresa, Sessao& instalacao) -> Json {
        Json entrada = dados;
        // Saved under the page's value whatever was sent: a title of the receivables page is a
        // receivable.
        if (a.variante) entrada[std::string(a.variante->campo)] = std::string(a.variante->valor);
        const auto id = id_da_entrada(entrada);
        auto salvar = [&] {
            Json r = ds::salvar(empresa, a.documento->chave, entrada);
            return PdvApi::_sucesso({{"registro", com_nomes(std::move(r), *a.documento, empresa, instalacao)}});
        };
        if (id && *id != 0) return sob_a_trava(empresa, a, *id, salvar);
        return salvar();
    });
}

Json GestaoApi::executar_acao_documento(const std::string& chave, int64_t id, const std::string& acao) {
    const AlvoDocumento a = alvo_documento(chave);
    return _guardado(a.permissao, [&](Sessao& empresa, Sessao& instalacao) -> Json {
        return sob_a_trava(empresa, a, id, [&] {
            Json r = ds::executar_acao(empresa, a.documento->chave, id, acao);
            return PdvApi::_sucesso({{"registro", com_nomes(std::move(r), *a.documento, empresa, instalacao)}});
        });
    });
}

Json GestaoApi::excluir_documento(const std::string& chave, int64_t id) {
    const AlvoDocumento a = alvo_documento(chave);
    return _guardado(a.permissao, [&](Sessao& empresa, Sessao&) -> Json {
        return sob_a_trava(empresa, a, id, [&] {
            ds::excluir(empresa, a.documento->chave, id);
            return PdvApi::_sucesso();
        });
    });
}

Json GestaoApi::opcoes_referencia_documento(const std::string& chave, const std::string& nome_campo,
                                            const std::string& termo, int64_t limite) {
    const AlvoDocumento a = alvo_documento(chave);
    const Campo* c = campo_por_nome(a.documento->campos, nome_campo);
    if (!c || !c->referencia) c = campo_por_nome(a.documento->campos_item, nome_campo);
    if (!c || c->tipo != "referencia" || !c->referencia)
        return PdvApi::_falha(fmt::format("O campo {} não escolhe de outro cadastro.", nome_campo));
    return _opcoes_da_referencia(a.permissao, *c->referencia, termo, limite);
}

}  // namespace pelmar::pdv
