/*
 * Carries out the work of the document table: each entry point looks up a Documento by key and
 * runs the same code over its table and column descriptors, so behaviour varies by entry, with a
 * few branches on specific keys. Input goes through conversion to the header and item records,
 * then totals, then the session's flush. salvar, executar_acao and excluir run inside
 * escrever_do_arquivo, while incluir_documento leaves lock and commit to its caller. Checks raise
 * DocumentoInvalidoError, and records may already be changed by then, so a refusal relies on the
 * unit of work being dropped.
 */
#include "pelmar_core/services/documentos/documento_service.h"

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "pelmar_core/base/texto.h"
#include "pelmar_core/models/esquema.h"
#include "pelmar_core/models/fiscal.h"
#include "pelmar_core/models/produto.h"
#include "pelmar_core/models/servicos_os.h"
#include "pelmar_core/services/cobranca/boleto_service.h"
#include "pelmar_core/services/comum/escrita.h"
#include "pelmar_core/services/comum/registro.h"
#include "pelmar_core/services/comum/valor_digitado.h"
#include "pelmar_core/services/estoque/estoque_service.h"
#include "pelmar_core/services/fiscal/nfse_service.h"
#include "pelmar_core/services/ordens_servico/ordem_servico_service.h"

namespace pelmar::core::documento_service {

namespace {

constexpr std::string_view NAO_ENCONTRADO = "Documento não encontrado.";

// Being noreturn, it can end a branch of a function that returns a value, as in _para_coluna and
// _como_documento, without a dummy return after it.
[[noreturn]] void _erro(std::string mensagem) { throw DocumentoInvalidoError(std::move(mensagem)); }

using Registro = std::shared_ptr<EntidadeBase>;

// An unknown table name is a mistake in the declarative entry, not in what the user typed, so it
// raises logic_error and not the form's error. _coluna follows the same rule.
const Tabela& _tabela(std::string_view nome) {
    const Tabela* t = tabela_por_nome(nome);
    if (!t) throw std::logic_error("documento sem tabela: " + std::string(nome));
    return *t;
}

const Coluna& _coluna(const Tabela& t, std::string_view nome) {
    const Coluna* c = t.coluna(nome);
    if (!c) throw std::logic_error("documento sem coluna: " + t.nome + "." + std::string(nome));
    return *c;
}

// A null column counts as 0, so an item with no discount or freight stored goes through the totals
// arithmetic unchanged: 2 × 10.00 with a null discount gives 20.00.
Decimal _decimal(const Tabela& t, const EntidadeBase& r, std::string_view nome) {
    Valor v = _coluna(t, nome).ler(r);
    if (std::holds_alternative<std::monostate>(v)) return Decimal(0);
    return detalhe::decimal_de(v);
}
// The amount is handed over as text and the column descriptor does the storing, so no binary
// floating point comes between the computed total and the record.
void _escrever_decimal(const Tabela& t, EntidadeBase& r, std::string_view nome, const Decimal& d) {
    _coluna(t, nome).escrever(r, d.texto());
}

// Gives an empty string for null, so callers can't tell a null status or label from an empty one.
// Integers become plain digits, which lets a numeric numbering field serve as a label: 42 gives
// "42".
std::string _texto(const Tabela& t, const EntidadeBase& r, std::string_view nome) {
    Valor v = _coluna(t, nome).ler(r);
    if (std::holds_alternative<std::monostate>(v)) return {};
    if (auto* n = std::get_if<int64_t>(&v)) return std::to_string(*n);
    if (_coluna(t, nome).tipo == TipoColuna::Instante) return iso8601(detalhe::instante_de(v));
    return detalhe::texto_de(v);
}

// A document without a status field yields an empty string, which matches none of the blocking
// statuses listed in excluir.
std::string _status(const Tabela& t, const EntidadeBase& r, std::string_view campo) {
    return campo.empty() ? std::string() : _texto(t, r, campo);
}

// The column can refuse a value that the field's own conversion accepted; that refusal is turned
// into the form's error here, with its message kept.
Valor _para_coluna(const Campo& campo, const Coluna& coluna, const Convertido& v) {
    try {
        return valor_para_coluna(campo, coluna, v);
    } catch (const ConversaoError& e) {
        _erro(e.what());
    }
}

// Zero and negative ids are refused before the session is asked, with the same message as an id
// that has no row. It never returns null, so callers dereference the result directly.
Registro _carregar(Sessao& s, const Tabela& t, int64_t id) {
    auto r = id > 0 ? s.obter(t, id) : nullptr;
    if (!r) _erro(std::string(NAO_ENCONTRADO));
    return r;
}

// An id that can't be read is refused, which keeps it apart from 0: _incluir takes 0 as a new
// document and would otherwise create one where an edit was meant.
int64_t _id_de(const Json& dados) {
    auto id = id_da_entrada(dados);
    if (!id) _erro(std::string(NAO_ENCONTRADO));
    return *id;
}

// The id breaks ties between lines with the same sequence number, so the order in which _totalizar
// numbers them is stable.
std::string _ordem_itens(const Tabela& t) { return t.coluna("sequencia") ? "\"sequencia\", id" : "id"; }

// A document without an item table gives an empty list and runs no query, so callers need no check
// of their own.
std::vector<Registro> _itens_de(Sessao& s, const Documento& d, int64_t id) {
    if (!d.modelo_item) return {};
    const Tabela& ti = _tabela(*d.modelo_item);
    return s.consultar(ti, fmt::format("WHERE \"{}\" = ? ORDER BY {}", d.fk_item, _ordem_itens(ti)), {id});
}

// The item list is present, even if empty, for every document that has an item table; the key is
// left out only when the entry has none.
Json _documento_json(const Documento& d, const EntidadeBase& r, const std::vector<Registro>& itens) {
    Json j = registro_em_json(_tabela(d.modelo), r, &d.campos);
    if (d.modelo_item) {
        const Tabela& ti = _tabela(*d.modelo_item);
        Json lista = Json::array();
        for (auto& i : itens) lista.push_back(registro_em_json(ti, *i, &d.campos_item));
        j[d.colecao_itens] = std::move(lista);
    }
    return j;
}

// The names of a status in messages: "Documento convertido não pode ser alterado.".
std::string _em_minusculas(std::string_view status) { return texto::minusculas(status); }

bool _entre(std::string_view valor, std::initializer_list<std::string_view> lista) {
    return std::find(lista.begin(), lista.end(), valor) != lista.end();
}

// Settlements hang from installments, which are the title's items, so the check joins through them
// and stops at the first hit. Id 0 is a title not yet stored, which can have none. Both _incluir
// and excluir ask this before they delete item rows.
bool _titulo_tem_baixas(Sessao& s, const Documento& d, int64_t id) {
    if (d.chave != "titulos" || id == 0) return false;
    return s.escalar("SELECT 1 FROM liquidacoes_parcela l JOIN parcelas_financeiras p ON p.id = l.parcela_id "
                     "WHERE p.titulo_id = ? LIMIT 1",
                     {id})
        .has_value();
}

// ---- header -------------------------------------------------------------------------------------

// A service order's extra fields arrive as the dictionary the form built; the column keeps its text.
Json _bruto(const Campo& campo, const Json& v) {
    if (campo.nome == "campos_extra" && v.is_object()) return v.dump();
    return v;
}

// Converts the whole header before _incluir loads or creates a record, so a bad field is refused
// with the session untouched. The result points into d.campos, which is valid because the
// documents live in a static table.
std::vector<std::pair<const Campo*, Convertido>> _converter_cabecalho(const Documento& d, const Json& dados,
                                                                     bool editando) {
    std::vector<std::pair<const Campo*, Convertido>> valores;
    for (const Campo& campo : d.campos) {
        if (campo.somente_leitura) continue;
        auto it = dados.find(campo.nome);
        if (editando && it == dados.end()) continue;
        // The default stands in only for an absent field. One sent as null stays null, so an edit
        // can clear a nullable column, whereas leaving the field out keeps what is stored.
        Json bruto = _bruto(campo, it != dados.end() ? *it : campo.padrao);
        valores.emplace_back(&campo, converter_como<DocumentoInvalidoError>(campo, bruto));
    }
    return valores;
}

// ---- items --------------------------------------------------------------------------------------

bool _chave_vazia(const Convertido& v) {
    if (vazio(v)) return true;
    if (auto* t = std::get_if<std::string>(&v)) return texto::aparar(*t).empty();
    if (auto* d = std::get_if<Decimal>(&v)) return d->zero();
    if (auto* n = std::get_if<int64_t>(&v)) return *n == 0;
    return false;
}

bool _decimal_de_campo(const Campo& c) { return c.tipo == "decimal" || c.tipo == "moeda" || c.tipo == "percentual"; }

// The new lines, converted and checked, not yet in the session.
std::vector<Registro> _montar_itens(const Documento& d, const Json& linhas) {
    if (!linhas.is_array()) _erro("Lista de itens inválida.");
    const Tabela& ti = _tabela(*d.modelo_item);
    std::vector<Registro> novos;
    for (const Json& linha : linhas) {
        if (!linha.is_object()) _erro("Lista de itens inválida.");
        auto item = ti.criar();
        bool descartar = false;
        for (const Campo& campo : d.campos_item) {
            if (campo.somente_leitura) continue;
            Convertido v = converter_como<DocumentoInvalidoError>(campo, linha.value(campo.nome, Json(nullptr)));
            // The line is only marked here and its remaining fields are still converted, so an
            // invalid value in a line that will be dropped still refuses the save.
            if (campo.nome == d.campo_item_chave && _chave_vazia(v)) descartar = true;
            // Amounts left empty are written as an explicit 0, so the table default doesn't apply
            // to them as it does to the other empty fields.
            if (vazio(v) && _decimal_de_campo(campo)) v = Decimal(0);
            // Left empty, the column keeps its table default.
            if (vazio(v)) continue;
            const Coluna& coluna = _coluna(ti, campo.nome);
            coluna.escrever(*item, _para_coluna(campo, coluna, v));
        }
        if (!descartar) novos.push_back(std::move(item));
    }
    // An empty list is refused like one whose lines were all dropped, so sending a list can't
    // strip a document of its items. Leaving the list out is how an edit keeps them.
    if (novos.empty()) _erro("Informe ao menos um item.");
    return novos;
}

// ---- totals -------------------------------------------------------------------------------------

void _totalizar(const Documento& d, EntidadeBase& cab, const std::vector<Registro>& itens) {
    const Totais& tot = *d.totais;
    const Tabela& t = _tabela(d.modelo);
    const Tabela& ti = _tabela(*d.modelo_item);
    const bool tem_sequencia = ti.coluna("sequencia") != nullptr;
    Decimal subtotal(0);
    int64_t n = 0;
    for (auto& item : itens) {
        ++n;
        Decimal total;
        if (tot.item_calcula) {
            Decimal bruto = _decimal(ti, *item, tot.item_quantidade) * _decimal(ti, *item, tot.item_preco);
            if (tot.item_desconto) bruto -= _decimal(ti, *item, *tot.item_desconto);
            for (auto& a : tot.item_acrescimos) bruto += _decimal(ti, *item, a);
            // Each item is rounded before it is summed, so the subtotal equals the sum of the item
            // totals as stored. Two lines of 3 × 0.335 are 1.005 each, become 1.01 and add up to
            // 2.02; rounding only the sum would give 2.01.
            total = bruto.quantizar(2);
            // A computed item may come to exactly zero, for example when the discount equals its
            // value; only typed totals have to be above zero.
            if (total.negativo())
                _erro(fmt::format("Item {} ({}): desconto maior que o valor do item.", n,
                                  ti.coluna("descricao") ? _texto(ti, *item, "descricao") : std::string()));
            _escrever_decimal(ti, *item, tot.item_total, total);
        } else {
            total = _decimal(ti, *item, tot.item_total);
            if (!(total > Decimal(0))) _erro(fmt::format("Item {}: valor deve ser maior que zero.", n));
        }
        // Numbers follow the list's order from 1 and overwrite what was there, so gaps or repeats
        // in stored lines disappear when the document is saved.
        if (tem_sequencia) _coluna(ti, "sequencia").escrever(*item, n);
        subtotal += total;
    }
    if (tot.doc_subtotal) _escrever_decimal(t, cab, *tot.doc_subtotal, subtotal);
    Decimal desconto = tot.doc_desconto ? _decimal(t, cab, *tot.doc_desconto) : Decimal(0);
    if (desconto > subtotal) _erro("Desconto maior que o subtotal do documento.");
    _escrever_decimal(t, cab, tot.doc_total, subtotal - desconto);
}

// ---- stock ----------------------------------------------------------------------------------------

void _mover_estoque(Sessao& s, const Documento& d, const EntidadeBase& cab, Efeito efeito) {
    if (!d.modelo_item) return;
    const Tabela& t = _tabela(d.modelo);
    // A note made from a counter sale: the sale already took its goods out of stock.
    if (d.chave == "notas_saida" && static_cast<const NotaSaida&>(cab).venda_id) return;
    std::string rotulo = _texto(t, cab, d.campo_rotulo);
    if (texto::aparar(rotulo).empty()) rotulo = std::to_string(cab.id);
    // The reason is cut to 200 characters at most, since the label comes from a document field and
    // can be long.
    const std::string motivo = texto::prefixo(d.singular + " " + rotulo, 200);
    const Tabela& ti = _tabela(*d.modelo_item);
    const std::string tipo = efeito == Efeito::EstoqueEntrada ? "Entrada" : "Saida";
    for (auto& item : _itens_de(s, d, cab.id)) {
        Valor pid = _coluna(ti, "produto_id").ler(*item);
        if (std::holds_alternative<std::monostate>(pid)) continue;
        auto produto = s.obter<Produto>(detalhe::inteiro_de(pid));
        if (!produto || !produto->controla_estoque) continue;
        Decimal quantidade = _decimal(ti, *item, "quantidade");
        if (quantidade.zero()) continue;
        try {
            estoque_service::incluir_movimento(s, *produto, tipo, quantidade, motivo);
        } catch (const estoque_service::EstoqueInvalidoError& e) {
            // The product's description is put in front because the action covers many lines and
            // the stock service's message alone may not tell which one failed.
            _erro(fmt::format("{}: {}", produto->descricao, e.what()));
        }
    }
}

// ---- the operations' work -------------------------------------------------------------------------

int64_t _incluir(Sessao& s, const Documento& d, const Json& dados) {
    if (!dados.is_object()) _erro("Dados do documento inválidos.");
    const Tabela& t = _tabela(d.modelo);
    const int64_t id = _id_de(dados);
    const bool editando = id != 0;
    auto valores = _converter_cabecalho(d, dados, editando);

    const Json* linhas = nullptr;
    if (d.modelo_item) {
        // "itens" wins when the input also carries the entry's own collection name; with neither,
        // linhas stays null and the stored lines are left alone.
        if (auto it = dados.find("itens"); it != dados.end()) linhas = &*it;
        else if (auto it2 = dados.find(d.colecao_itens); it2 != dados.end()) linhas = &*it2;
    }
    Registro cab;
    if (editando) {
        cab = _carregar(s, t, id);
        if (!d.campo_status.empty()) {
            std::string status = _texto(t, *cab, d.campo_status);
            // Tested on the status stored in the file, before the new values are applied, so an
            // input that also changes the status can't get round the block.
            if (_entre(status, {"Convertido", "Cancelado", "Cancelada", "Escriturada", "Autorizada"}))
                _erro(fmt::format("Documento {} não pode ser alterado.", _em_minusculas(status)));
        }
    } else {
        cab = t.criar();
        if (d.campo_numero) {
            // An empty table gives 0 and so number 1; a greatest number of 41 gives 42. It is set
            // before the header values, so a numbering field that isn't read-only would be
            // overwritten by its converted value.
            auto maior = s.escalar(fmt::format("SELECT COALESCE(MAX(\"{}\"), 0) FROM \"{}\"", *d.campo_numero, t.nome));
            _coluna(t, *d.campo_numero).escrever(*cab, (maior ? detalhe::inteiro_de(*maior) : 0) + 1);
        }
    }

    for (auto& [campo, v] : valores) {
        const Coluna& coluna = _coluna(t, campo->nome);
        // Left empty on a new document, a column that cannot be null keeps its default.
        if (vazio(v) && !coluna.anulavel && !editando) continue;
        coluna.escrever(*cab, _para_coluna(*campo, coluna, v));
    }
    if (!editando) s.adicionar(cab);

    std::vector<Registro> itens;
    if (linhas) {
        // New lines are built and checked before any old one is deleted.
        std::vector<Registro> novos = _montar_itens(d, *linhas);
        if (_titulo_tem_baixas(s, d, id))
            _erro("Título com baixas registradas: estorne as baixas antes de alterar as parcelas.");
        s.flush();  // a new document needs its id before its lines name it
        // Old lines are deleted and not matched with the new ones, so item ids don't survive an
        // edit that sends a list.
        for (auto& antigo : _itens_de(s, d, cab->id)) s.excluir(antigo);
        const Coluna& fk = _coluna(_tabela(*d.modelo_item), d.fk_item);
        for (auto& n : novos) {
            fk.escrever(*n, cab->id);
            s.adicionar(n);
        }
        itens = std::move(novos);
    } else if (d.modelo_item && editando) {
        // The stored lines are needed for the totals even when only the header changed: with a
        // subtotal of 100.00, raising the discount from 0 to 10.00 must bring the total to 90.00.
        itens = _itens_de(s, d, cab->id);
    }

    if (d.totais && d.modelo_item) _totalizar(d, *cab, itens);
    if (d.chave == "nfse") fiscal_service::calcular_valores_nfse(static_cast<NfseDocumento&>(*cab));
    // For a new document sent without a list this is the first flush, the one that gives cab the
    // id used by the calendar entry and the return value.
    s.flush();
    if (d.chave == "ordens_servico")
        ordem_servico_service::sincronizar_compromisso_os(s, static_cast<const OrdemServico&>(*cab));
    s.flush();
    return cab->id;
}

// A value the file cannot keep (an item total beyond what a money column holds) is the form's
// error like any other.
template <class F> auto _como_documento(F&& f) {
    try {
        return f();
    } catch (const ValorNaoArmazenavelError& e) {
        _erro(e.what());
    }
}

}  // namespace

namespace {

// The listing's WHERE over the header table, its parameters appended to `params`.
std::string _onde(const Documento& d, const Tabela& t, std::string_view filtro, bool incluir_inativos,
                  const std::optional<std::pair<std::string, std::string>>& igual, std::vector<Parametro>& params) {
    std::vector<std::string> condicoes;
    if (!incluir_inativos && t.coluna("ativo")) condicoes.push_back("\"ativo\" = 1");
    if (igual) {
        // The field name goes into the SQL text, so it is first looked up among the table's
        // columns and an unknown one raises logic_error; the value itself is bound as a parameter.
        condicoes.push_back(fmt::format("\"{}\" = ?", _coluna(t, igual->first).nome));
        params.emplace_back(igual->second);
    }
    if (auto busca = condicao_de_busca(filtro, d.campos_busca, params); !busca.empty())
        condicoes.push_back(std::move(busca));
    std::string onde;
    for (auto& c : condicoes) onde += (onde.empty() ? "WHERE " : " AND ") + c;
    return onde;
}

}  // namespace

std::vector<Json> listar(Sessao& sessao, std::string_view chave, std::string_view filtro, bool incluir_inativos) {
    const Documento& d = obter_documento(chave);
    const Tabela& t = _tabela(d.modelo);
    std::vector<Parametro> params;
    const std::string onde = _onde(d, t, filtro, incluir_inativos, std::nullopt, params);

    auto cabecalhos = sessao.consultar(t, onde + " ORDER BY id DESC", params);
    // Every document's items in one reading, not one query per document.
    std::map<int64_t, std::vector<Registro>> itens;
    if (d.modelo_item && !cabecalhos.empty()) {
        const Tabela& ti = _tabela(*d.modelo_item);
        // The inner SELECT repeats the header's WHERE, so the same parameters are bound again.
        // Rows of different documents come mixed, but splitting them by foreign key keeps each
        // document's lines in order.
        auto todos = sessao.consultar(
            ti,
            fmt::format("WHERE \"{}\" IN (SELECT id FROM \"{}\" {}) ORDER BY {}", d.fk_item, t.nome, onde,
                        _ordem_itens(ti)),
            params);
        const Coluna& fk = _coluna(ti, d.fk_item);
        for (auto& i : todos) itens[detalhe::inteiro_de(fk.ler(*i))].push_back(i);
    }
    std::vector<Json> r;
    r.reserve(cabecalhos.size());
    // Indexing the map creates an empty list for a document that has no lines, so it is still
    // listed.
    for (auto& c : cabecalhos) r.push_back(_documento_json(d, *c, itens[c->id]));
    return r;
}

PaginaDocumentos listar_pagina(Sessao& sessao, std::string_view chave, const PedidoPagina& pedido) {
    const Documento& d = obter_documento(chave);
    const Tabela& t = _tabela(d.modelo);
    PaginaDocumentos p;
    // An out-of-range size falls back to 50 and isn't clamped: 0 and 201 both give 50, while 200
    // stays 200. The answer carries the values actually used.
    p.por_pagina = pedido.por_pagina < 1 || pedido.por_pagina > 200 ? 50 : pedido.por_pagina;
    // Bounded so that the offset cannot overflow.
    p.pagina = std::clamp<int64_t>(pedido.pagina, 1, std::numeric_limits<int64_t>::max() / 200);
    std::vector<Parametro> params;
    const std::string onde = _onde(d, t, pedido.filtro, pedido.incluir_inativos, pedido.igual, params);
    // Counted before the page parameters are appended, since this query has no LIMIT or OFFSET
    // placeholders. Page 3 of 50 then skips (3 − 1) × 50 = 100 rows.
    auto total = sessao.escalar(fmt::format("SELECT count(*) FROM \"{}\" {}", t.nome, onde), params);
    p.total = total ? detalhe::inteiro_de(*total) : 0;
    params.emplace_back(p.por_pagina);
    params.emplace_back((p.pagina - 1) * p.por_pagina);
    for (auto& c : sessao.consultar(t, onde + " ORDER BY id DESC LIMIT ? OFFSET ?", std::move(params)))
        p.documentos.push_back(registro_em_json(t, *c, &d.campos));
    return p;
}

Json obter(Sessao& sessao, std::string_view chave, int64_t id) {
    const Documento& d = obter_documento(chave);
    auto r = _carregar(sessao, _tabela(d.modelo), id);
    return _documento_json(d, *r, _itens_de(sessao, d, id));
}

int64_t incluir_documento(Sessao& sessao, std::string_view chave, const Json& dados) {
    return _como_documento([&] { return _incluir(sessao, obter_documento(chave), dados); });
}

// The unit of work returns only the id; the answer is read afterwards through obter, so it
// includes computed totals and assigned numbers.
Json salvar(Sessao& sessao, std::string_view chave, const Json& dados) {
    const Documento& d = obter_documento(chave);
    // From the file as it is under the lock: the greatest number and the status are read there.
    int64_t id = _como_documento([&] { return escrever_do_arquivo(sessao, [&] { return _incluir(sessao, d, dados); }); });
    return obter(sessao, chave, id);
}

Json executar_acao(Sessao& sessao, std::string_view chave, int64_t id, std::string_view chave_acao) {
    const Documento& d = obter_documento(chave);
    const Acao* acao = d.acao(chave_acao);
    if (!acao) _erro("Ação desconhecida: " + std::string(chave_acao));
    const Tabela& t = _tabela(d.modelo);

    // The status is read and tested inside the locked work, so the action is judged on the file's
    // current state and not on what the screen showed. All the status checks come before the
    // effect.
    escrever_do_arquivo(sessao, [&] {
        auto cab = _carregar(sessao, t, id);
        const std::string atual = _status(t, *cab, acao->campo_status);
        if (!acao->de.empty() && std::find(acao->de.begin(), acao->de.end(), atual) == acao->de.end())
            _erro(fmt::format("Ação '{}' não é permitida com o status atual ({}).", acao->rotulo, atual));
        // Cancelling here would leave the invoice valid at the authority.
        if (d.chave == "notas_saida" && acao->chave == "cancelar" && atual == "Autorizada")
            _erro("Nota autorizada: cancele pelo cancelamento fiscal, que informa a SEFAZ.");
        if (d.chave == "nfse" && acao->chave == "cancelar" && _entre(atual, {"Autorizada", "EmProcessamento"}))
            _erro("NFS-e autorizada ou em processamento: cancele pelo cancelamento fiscal, que informa a prefeitura.");

        switch (acao->efeito) {
            case Efeito::EstoqueEntrada:
            case Efeito::EstoqueSaida: _mover_estoque(sessao, d, *cab, acao->efeito); break;
            case Efeito::InstrucaoBanco: {
                // Any other action key with this effect queues a "Baixa", so a new kind of bank
                // instruction needs its own branch here.
                std::string movimento = acao->chave == "protestar"         ? "Protestar"
                                        : acao->chave == "sustar_protesto" ? "SustarProtesto"
                                                                           : "Baixa";
                try {
                    boleto_service::incluir_instrucao(sessao, cab->id, movimento, acao->rotulo);
                } catch (const boleto_service::BoletoServiceError& e) {
                    _erro(e.what());
                }
                break;
            }
            case Efeito::Nenhum: break;
        }
        // The status changes only after the effect has gone through, and both belong to the same
        // unit of work, so a refused stock movement leaves the document where it was.
        _coluna(t, acao->campo_status).escrever(*cab, acao->status_destino);
        if (d.chave == "ordens_servico") {
            auto& ordem = static_cast<const OrdemServico&>(*cab);
            // The new status is flushed before the calendar and invoice services run on the order.
            sessao.flush();
            ordem_servico_service::sincronizar_compromisso_os(sessao, ordem);
            if (acao->chave == "faturar") fiscal_service::gerar_nfse_de_os(sessao, ordem);
        }
        sessao.flush();
    });
    return obter(sessao, chave, id);
}

void excluir(Sessao& sessao, std::string_view chave, int64_t id) {
    const Documento& d = obter_documento(chave);
    const Tabela& t = _tabela(d.modelo);
    escrever_do_arquivo(sessao, [&] {
        auto cab = _carregar(sessao, t, id);
        const std::string status = _status(t, *cab, d.campo_status);
        // Not the same list as for editing: a cancelled document can be deleted but not edited,
        // and a "Faturada" one is refused here but not by _incluir.
        if (_entre(status, {"Escriturada", "Autorizada", "Convertido", "Faturada"}))
            _erro(fmt::format("Documento {} não pode ser excluído — cancele-o.", _em_minusculas(status)));
        if (_titulo_tem_baixas(sessao, d, id))
            _erro("Título com baixas registradas não pode ser excluído: estorne as baixas.");
        if (d.chave == "ordens_servico") ordem_servico_service::remover_compromisso_os(sessao, id);
        // Items are deleted explicitly, before the header they refer to.
        for (auto& item : _itens_de(sessao, d, id)) sessao.excluir(item);
        sessao.excluir(cab);
    });
}

}  // namespace pelmar::core::documento_service
