/*
 * Lists, reads, saves, activates and deletes back-office records through one generic path: a key
 * picks its CADASTROS entry, the entry names the table, and the table's column descriptors read
 * and write the values. Saving converts the input, applies it to a copy of the record, runs the
 * registry's rules on that copy, and only then touches the session and the child lists. The order
 * matters, because a refusal raised before that last step has changed nothing. Operator mistakes
 * surface as CadastroInvalidoError, while a declaration that does not match the tables is a
 * logic_error. The payment forms of a terminal are read separately at the end.
 */
#include "pelmar_core/services/cadastros/cadastro_service.h"

#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "pelmar_core/base/texto.h"
#include "pelmar_core/models/acesso.h"
#include "pelmar_core/models/administracao.h"
#include "pelmar_core/models/empresa.h"
#include "pelmar_core/models/esquema.h"
#include "pelmar_core/models/produto.h"
#include "pelmar_core/models/retaguarda.h"
#include "pelmar_core/services/acesso/usuario_service.h"
#include "pelmar_core/services/comum/escrita.h"
#include "pelmar_core/services/comum/valor_digitado.h"
#include "pelmar_core/services/venda/promocao_service.h"

namespace pelmar::core::cadastro_service {

namespace {

constexpr std::string_view NAO_ENCONTRADO = "Registro não encontrado.";

// Being noreturn, it can end a branch of a function that must return a value, as in the catch of
// _para_coluna.
[[noreturn]] void _erro(std::string mensagem) { throw CadastroInvalidoError(std::move(mensagem)); }

const Tabela& _tabela(std::string_view nome) {
    const Tabela* t = tabela_por_nome(nome);
    // A missing table is a mistake in the declarations, not in the input, so it is a logic_error
    // and never takes the form of a refusal shown to the operator.
    if (!t) throw std::logic_error("cadastro sem tabela: " + std::string(nome));
    return *t;
}

// Users are accounts of the installation; every other registry belongs to the company.
Sessao& _sessao(const Cadastro& c, Sessao& empresa, Sessao& instalacao) {
    return c.chave == "usuarios" ? instalacao : empresa;
}

const Filho& _filho(const Cadastro& c, std::string_view lista) {
    // Registry "contratos" with list "itens" looks up "contratos.itens"; each name in an entry's
    // `filhos` needs a FILHOS entry under that joined key.
    std::string chave = c.chave + "." + std::string(lista);
    for (auto& f : FILHOS())
        if (f.chave == chave) return f;
    throw std::logic_error("lista sem declaração: " + chave);
}

// The synchronization columns are the data layer's business; the id names the record.
bool _coluna_de_base(const Coluna& c) {
    // The list works in both directions: these columns are left out of the answers, and salvar
    // does not copy them back into an edited record. A name added here disappears from both.
    static const std::string_view BASE[] = {"uuid", "criado_em", "alterado_em", "pendente_sincronizacao",
                                            "row_version", "dispositivo_origem"};
    for (auto b : BASE)
        if (c.nome == b) return true;
    return false;
}
// Filters answers only. salvar still copies these columns from the edited copy to the record,
// which is how a new password hash gets stored.
bool _nunca_responde(const Coluna& c) { return c.segredo || c.nome == "senha_hash"; }

// `campo` may be null, for a column without a form field or a child line; an integer then stays a
// number. With a select field, a stored 2 answers as "2", so it matches the option's text.
Json _valor_json(const Campo* campo, const Coluna& c, const Valor& v) {
    if (std::holds_alternative<std::monostate>(v)) return nullptr;
    switch (c.tipo) {
        case TipoColuna::Booleano: return detalhe::inteiro_de(v) != 0;
        case TipoColuna::Inteiro:
            // A select keeps its values as text even when the column stores the number.
            if (campo && campo->tipo == "select") return std::to_string(detalhe::inteiro_de(v));
            return detalhe::inteiro_de(v);
        // Text keeps the decimal exact; a JSON number could pass through binary floating point and
        // come back changed.
        case TipoColuna::Decimal: return detalhe::decimal_de(v).texto();
        case TipoColuna::Instante: return iso8601(detalhe::instante_de(v));
        case TipoColuna::Texto: return detalhe::texto_de(v);
    }
    return nullptr;
}

// Child lines come with a null `cad`, so no field list applies to them and their integer columns
// answer as numbers.
Json _linha_json(const Tabela& t, const EntidadeBase& r, const Cadastro* cad) {
    static const std::vector<Campo> NENHUM;
    return registro_json(t, r, cad ? cad->campos : NENHUM);
}

std::vector<std::shared_ptr<EntidadeBase>> _filhos_de(Sessao& s, const Filho& f, int64_t pai_id) {
    const Tabela& t = _tabela(f.tabela);
    // The id settles equal `ordem` values, so the lines come back in the same order on each read.
    // The names put into the SQL come from the static declarations; only the parent id is a
    // parameter.
    std::string ordem = t.coluna("ordem") ? "\"ordem\", id" : "id";
    return s.consultar(t, fmt::format("WHERE \"{}\" = ? ORDER BY {}", f.coluna_pai, ordem), {pai_id});
}

// The group a user's form shows: the one of the link row; blank for full access and for a user
// nobody configured in this company.
std::optional<int64_t> _grupo_mostrado(Sessao& empresa, int64_t usuario_id) {
    auto g = usuario_service::grupo_do_usuario(empresa, usuario_id);
    // Full access and the no-access marker both end up as none here. salvar compares the form
    // against this same value, so the two must keep agreeing on what blank means.
    if (g.grupo()) return g.grupo()->id;
    return std::nullopt;
}

Json _registro_json(const Cadastro& cad, Sessao& s, Sessao& empresa, const EntidadeBase& r) {
    Json j = _linha_json(_tabela(cad.modelo), r, &cad);
    if (cad.chave == "usuarios") {
        // The account comes from the installation session `s`, but its group has to be asked of
        // the company session, so the answer depends on the company in use.
        auto g = _grupo_mostrado(empresa, r.id);
        j["grupo_permissao_id"] = g ? Json(*g) : Json(nullptr);
    }
    for (auto& lista : cad.filhos) {
        const Filho& f = _filho(cad, lista);
        const Tabela& ft = _tabela(f.tabela);
        Json linhas = Json::array();
        for (auto& filho : _filhos_de(s, f, r.id)) linhas.push_back(_linha_json(ft, *filho, nullptr));
        j[lista] = std::move(linhas);
    }
    return j;
}

std::shared_ptr<EntidadeBase> _carregar(Sessao& s, const Tabela& t, int64_t id) {
    // An id of zero or below is refused without a query. Callers can use the result without a null
    // check, since absence always throws.
    auto r = id > 0 ? s.obter(t, id) : nullptr;
    if (!r) _erro(std::string(NAO_ENCONTRADO));
    return r;
}

// The id of the input: none (or 0) creates; anything that is no whole number names no record.
int64_t _id_de(const Json& dados) {
    auto it = dados.find("id");
    if (it == dados.end()) return 0;
    auto id = inteiro_digitado(*it, 0);
    if (!id || *id < 0) _erro(std::string(NAO_ENCONTRADO));
    return *id;
}

// A list of choices (permission keys, station ids) may arrive as a list: stored comma-separated.
Json _como_lista_de_texto(const Campo& c, const Json& v) {
    // For these two field types, ["3", 12, " "] becomes "3,12": strings are trimmed, blanks
    // skipped, integers written as digits. Other values pass through unchanged for the field's own
    // conversion to judge.
    if (!v.is_array() || (c.tipo != "permissoes" && c.tipo != "terminais")) return v;
    std::string r;
    for (auto& item : v) {
        std::string t;
        if (item.is_string()) t = std::string(texto::aparar(item.get_ref<const std::string&>()));
        else if (item.is_number_integer()) t = item.dump();
        else _erro(fmt::format("Valor inválido em {}: {}", c.rotulo, item.dump()));
        if (t.empty()) continue;
        if (!r.empty()) r += ",";
        r += t;
    }
    return r;
}

Valor _para_coluna(const Campo& campo, const Coluna& coluna, const Convertido& v, std::string_view prefixo = {}) {
    try {
        // The prefix places a conversion failure within a child list, such as "Item 2: "; fields
        // of the main record pass none.
        return valor_para_coluna(campo, coluna, v);
    } catch (const ConversaoError& e) {
        _erro(std::string(prefixo) + e.what());
    }
}

// Tells _substituir whether an empty required column can be left to its default or makes the whole
// line meaningless.
bool _tem_padrao(const Coluna& c) { return c.padrao.has_value() || c.padrao_do_registro || c.padrao_computado; }

// ---- child lists ----------------------------------------------------------------------------------

bool _vazio(const Json& v) {
    // Only null and blank text count as empty. A typed 0 is a value, so it is stored and does not
    // give way to a default.
    return v.is_null() || (v.is_string() && texto::aparar(v.get_ref<const std::string&>()).empty());
}

void _substituir(Sessao& s, const Filho& f, int64_t pai_id, const Json& linhas) {
    // Null is accepted and handled as an empty list, so it removes the stored lines. Leaving the
    // list out of the input is what keeps them, and salvar decides that before calling.
    if (!linhas.is_null() && !linhas.is_array()) _erro("Lista de itens inválida.");
    const Tabela& t = _tabela(f.tabela);
    const Coluna* pai = t.coluna(f.coluna_pai);
    std::vector<std::shared_ptr<EntidadeBase>> novos;
    size_t i = 0;
    for (const Json& linha : linhas.is_array() ? linhas : Json::array()) {
        // The index counts input lines, including those dropped later, so messages point at the
        // line the operator sees. The third line is "Item 3" in a message and gets `ordem` 2 when
        // unnumbered.
        const size_t indice = i++;
        const std::string item = fmt::format("Item {}: ", indice + 1);
        if (!linha.is_object()) _erro(item + "linha inválida.");
        auto r = t.criar();
        pai->escrever(*r, pai_id);
        bool descartar = false;
        for (const Campo& campo : f.campos) {
            const Coluna& coluna = *t.coluna(campo.nome);
            // A field missing from the line reads as null, the same as one left blank. The stored
            // line it replaces is not consulted, so each line must arrive complete.
            Json bruto = linha.value(campo.nome, Json(nullptr));
            Convertido v;
            // It throws, so the dereferences that follow its calls are reached only with a value
            // present.
            auto numero_invalido = [&] { _erro(item + campo.rotulo + " tem valor numérico inválido."); };
            if (campo.tipo == "decimal") {
                if (!_vazio(bruto)) {
                    auto d = valor_digitado(bruto);
                    if (!d) numero_invalido();
                    v = *d;
                }
            } else if (campo.tipo == "inteiro" || campo.tipo == "referencia") {
                if (!_vazio(bruto)) {
                    auto n = inteiro_digitado(bruto, 0);
                    if (!n) numero_invalido();
                    v = *n;
                } else if (campo.nome == "ordem") {
                    v = int64_t(indice);  // an unnumbered line keeps its place in the list
                }
            } else if (bruto.is_string() || bruto.is_number()) {
                // A number sent for a text field is kept as its digits, 12 as "12"; blank text
                // leaves `v` empty. Booleans, lists and objects fall to the refusal below.
                std::string t = bruto.is_string() ? std::string(texto::aparar(bruto.get_ref<const std::string&>()))
                                                  : bruto.dump();
                if (!t.empty()) v = std::move(t);
            } else if (!bruto.is_null()) {
                _erro(item + fmt::format("Valor inválido em {}.", campo.rotulo));
            }
            if (vazio(v)) {
                // Without its value a line is nothing (a contract item without description);
                // a column with a default takes it (unit "un", price 0).
                if (!coluna.anulavel && !_tem_padrao(coluna)) descartar = true;
                // Skipping the write leaves what the new row started with, while a nullable column
                // goes on and is written as null. The loop continues even for a line already
                // marked to be dropped, so an invalid number in a later field of that line still
                // refuses the save.
                if (!coluna.anulavel) continue;
            }
            if (campo.tipo == "referencia" && !vazio(v) &&
                !s.obter(_tabela(coluna.referencia), std::get<int64_t>(v)))
                _erro(item + campo.rotulo + " não encontrado.");
            coluna.escrever(*r, _para_coluna(campo, coluna, v, item));
        }
        if (!descartar) novos.push_back(std::move(r));
    }
    // The old lines are removed only after every input line has passed, so a bad line stops the
    // work with the stored list intact. They are also looked up before the new ones join the
    // session; otherwise the query could return the new lines and delete them too.
    for (auto& antigo : _filhos_de(s, f, pai_id)) s.excluir(antigo);
    for (auto& n : novos) s.adicionar(n);
}

// ---- rules of single registries ---------------------------------------------------------------

struct Contexto {
    const Cadastro& cad;
    Sessao& s;
    Sessao& empresa;
    // The input as received. The password rule reads it directly, because salvar leaves password
    // fields out of the converted values.
    const Json& dados;
    int64_t id;  // 0 when creating
};

void _regra_usuario(const Contexto& c, Usuario& u) {
    std::string senha;
    if (auto it = c.dados.find("senha"); it != c.dados.end() && !it->is_null()) {
        if (!it->is_string()) _erro("Valor inválido em " + c.cad.campo("senha")->rotulo + ".");
        senha = it->get<std::string>();  // as typed: blanks around it are part of the password
    }
    try {
        // `u` is a copy outside the session, so the queries made by this check cannot flush a
        // half-edited account. An absent password arrives as empty text, which keeps the hash on
        // an edit and is refused for a new account.
        auto conta = usuario_service::validar_conta(c.s, c.id ? std::optional(c.id) : std::nullopt, u.login, senha);
        u.login = conta.login;
        if (conta.senha_hash) u.senha_hash = *conta.senha_hash;
    } catch (const usuario_service::ContaInvalidaError& e) {
        _erro(e.what());
    }
}

void _regra_terminal(const Contexto& c, Terminal& t) {
    // Normalized before the query, so the duplicate check and the stored value use the same form.
    // On creation the id is 0, which matches no stored record, so the check covers all of them.
    t.identificador = texto::maiusculas(texto::aparar(t.identificador));
    if (c.s.escalar("SELECT id FROM terminais WHERE upper(identificador) = ? AND id <> ? LIMIT 1",
                    {t.identificador, c.id}))
        _erro("Já existe terminal com o identificador " + t.identificador + ".");
}

void _regra_contrato(const Contexto& c, Contrato& k) {
    // A contract typed without a start begins now, as the table's default says, before the dates
    // are compared: an end alone is compared with today.
    if (k.data_inicio == Instante{}) k.data_inicio = agora_utc();
    // Only an earlier end is refused; a contract may end at the very instant it starts.
    if (k.data_fim && *k.data_fim < k.data_inicio) _erro("A data de fim não pode ser anterior à de início.");
    if (k.automacao_ativa && !k.servico_id) _erro("Automação exige um serviço de NFS-e.");
    (void)c;
}

// The casts rely on the record having been created or cloned from the table that the registry's
// `modelo` names, so changing a `modelo` means checking its branch here. A registry without a
// branch has no rules beyond field conversion.
void _regras(const Contexto& c, EntidadeBase& r) {
    const std::string& k = c.cad.chave;
    if (k == "usuarios") _regra_usuario(c, static_cast<Usuario&>(r));
    else if (k == "terminais") _regra_terminal(c, static_cast<Terminal&>(r));
    else if (k == "contratos") _regra_contrato(c, static_cast<Contrato&>(r));
    else if (k == "promocoes") {
        try {
            promocao_service::validar(static_cast<const Promocao&>(r));
        } catch (const promocao_service::PromocaoInvalidaError& e) {
            _erro(e.what());
        }
    } else if (k == "categorias") {
        auto& cat = static_cast<Categoria&>(r);
        // A new category has no id yet, so it cannot name itself and only edits are checked.
        if (c.id && cat.categoria_pai_id == c.id) _erro("Uma categoria não pode ser pai dela mesma.");
    } else if (k == "bens_imobilizados") {
        auto& b = static_cast<BemImobilizado&>(r);
        if (!(b.valor_icms_credito > Decimal(0))) _erro("O ICMS a creditar deve ser maior que zero.");
        if (b.encerrado && !b.data_encerramento) _erro("Informe a data do encerramento.");
    }
}

}  // namespace

Json registro_json(const Tabela& tabela, const EntidadeBase& registro, const std::vector<Campo>& campos) {
    Json j = Json::object();
    j["id"] = registro.id;
    for (auto& c : tabela.colunas) {
        if (c.nome == "id" || _coluna_de_base(c) || _nunca_responde(c)) continue;
        j[c.nome] = _valor_json(campo_por_nome(campos, c.nome), c, c.ler(registro));
    }
    return j;
}

// A registry with neither a fixed key here nor a "cadastro:" shortcut in ACOES_GESTAO answers
// none, which callers read as open to any operator. Adding a registry therefore means deciding
// this too.
std::optional<std::string> chave_de_permissao(std::string_view chave) {
    if (chave == "bens_imobilizados") return "Ciap";
    if (chave == "tipos_ordem_servico") return "OrdemServico";
    return usuario_service::chave_da_acao("cadastro:" + std::string(chave));
}

Pagina listar(Sessao& sessao_empresa, Sessao& sessao_instalacao, std::string_view chave, const Pedido& pedido) {
    const Cadastro& cad = obter_cadastro(chave);
    const Tabela& t = _tabela(cad.modelo);
    Sessao& s = _sessao(cad, sessao_empresa, sessao_instalacao);

    Pagina p;
    p.por_pagina = pedido.por_pagina < 1 ? POR_PAGINA_PADRAO : std::min(pedido.por_pagina, POR_PAGINA_MAXIMO);
    // The upper bound keeps the offset below from overflowing: the page number times at most 200
    // still fits in 64 bits.
    p.pagina = std::clamp<int64_t>(pedido.pagina, 1, std::numeric_limits<int64_t>::max() / POR_PAGINA_MAXIMO);

    std::vector<std::string> condicoes;
    std::vector<Parametro> params;
    // Tables without an `ativo` column skip the condition, since naming the column would make the
    // query fail.
    if (!pedido.incluir_inativos && t.coluna("ativo")) condicoes.push_back("\"ativo\" = 1");
    auto filtro = texto::aparar(pedido.filtro);
    if (!filtro.empty() && !cad.campos_busca.empty()) {
        // instr, not LIKE: what the operator typed is looked for as it stands, % and _ included.
        std::string dobrado = texto::dobrar(filtro);
        // One condition and one parameter per searched field, added together so that marks and
        // values stay matched. The typed text is folded once here and each column is folded in
        // SQL, so both sides compare alike.
        std::string alguma;
        for (auto& campo : cad.campos_busca) {
            if (!alguma.empty()) alguma += " OR ";
            alguma += fmt::format("instr(dobrar(\"{}\"), ?) > 0", campo);
            params.emplace_back(dobrado);
        }
        // The parentheses are needed because AND binds tighter than OR; without them a match on
        // the second searched field would let inactive records through.
        condicoes.push_back("(" + alguma + ")");
    }
    std::string onde;
    for (auto& c : condicoes) onde += (onde.empty() ? "WHERE " : " AND ") + c;

    // Counted before the page size and offset join `params`, since this query has marks only for
    // the filter. The two are then appended in the order their marks appear.
    auto total = s.escalar(fmt::format("SELECT count(*) FROM \"{}\" {}", t.nome, onde), params);
    p.total = total ? detalhe::inteiro_de(*total) : 0;

    // The id breaks ties, so records with equal order values do not move between pages or show up
    // twice.
    std::string ordem = cad.ordenar_por.empty() ? "id" : fmt::format("\"{}\", id", cad.ordenar_por);
    params.emplace_back(p.por_pagina);
    // Page 3 at 50 per page skips (3 - 1) * 50 = 100 records. A page past the end gives no records
    // but still reports the total.
    params.emplace_back((p.pagina - 1) * p.por_pagina);
    for (auto& r : s.consultar(t, fmt::format("{} ORDER BY {} LIMIT ? OFFSET ?", onde, ordem), std::move(params)))
        p.registros.push_back(_registro_json(cad, s, sessao_empresa, *r));
    return p;
}

Json obter(Sessao& sessao_empresa, Sessao& sessao_instalacao, std::string_view chave, int64_t id) {
    const Cadastro& cad = obter_cadastro(chave);
    Sessao& s = _sessao(cad, sessao_empresa, sessao_instalacao);
    auto r = _carregar(s, _tabela(cad.modelo), id);
    return _registro_json(cad, s, sessao_empresa, *r);
}

Json salvar(Sessao& sessao_empresa, Sessao& sessao_instalacao, std::string_view chave, const Json& dados) {
    const Cadastro& cad = obter_cadastro(chave);
    const Tabela& t = _tabela(cad.modelo);
    Sessao& s = _sessao(cad, sessao_empresa, sessao_instalacao);
    if (!dados.is_object()) _erro("Dados do cadastro inválidos.");
    const int64_t id = _id_de(dados);
    const bool editando = id != 0;

    // Every value converted before anything is loaded or written.
    std::vector<std::pair<const Campo*, Convertido>> valores;
    for (const Campo& campo : cad.campos) {
        // Passwords stay out of the generic conversion because they are taken as typed and never
        // stored as such; _regra_usuario handles them.
        if (campo.somente_leitura || campo.tipo == "senha") continue;
        auto it = dados.find(campo.nome);
        // An absent field is skipped only on an edit. On creation it goes through conversion with
        // the field's default, exactly as if it had been typed.
        if (editando && it == dados.end()) continue;
        Json bruto = _como_lista_de_texto(campo, it != dados.end() ? *it : campo.padrao);
        valores.emplace_back(&campo, converter_como<CadastroInvalidoError>(campo, bruto));
    }

    // The user's group lives in the company file: checked before the account is written, stored
    // after, and only when the form changed it (a blank left as it was must not turn a user
    // nobody configured here into one with full access).
    std::optional<std::optional<int64_t>> novo_grupo;
    if (cad.chave == "usuarios") {
        for (auto& [campo, v] : valores) {
            if (campo->nome != "grupo_permissao_id" || !dados.contains(campo->nome)) continue;
            std::optional<int64_t> g;
            if (!vazio(v)) g = std::get<int64_t>(v);
            if (g && !sessao_empresa.obter<GrupoPermissao>(*g)) _erro("Grupo de permissão não encontrado.");
            // `novo_grupo` has two levels: the outer says whether to write, the inner which group,
            // none being explicit full access. With group 3 shown, sending 3 writes nothing and
            // sending blank stores full access. A new user left blank gets no link row, so
            // grupo_do_usuario applies its rule for unconfigured users.
            if (!editando ? g.has_value() : g != _grupo_mostrado(sessao_empresa, id)) novo_grupo = g;
        }
    }

    // From the file as it is under the lock, never a copy read earlier: a record deleted or
    // changed elsewhere since the form was opened is seen as it now is.
    int64_t salvo = escrever_do_arquivo(s, [&] {
        std::shared_ptr<EntidadeBase> registro = editando ? _carregar(s, t, id) : nullptr;
        // The values go to a copy: the rules read the record as it will be, and a refusal leaves
        // the loaded record as it was.
        auto alvo = registro ? t.clonar(*registro) : t.criar();
        for (auto& [campo, v] : valores) {
            if (campo->virtual_) continue;
            const Coluna* coluna = t.coluna(campo->nome);
            // Each field that is not virtual must name a real column; a mismatch is an error in
            // the CADASTROS entry, not in the input.
            if (!coluna) throw std::logic_error("campo sem coluna: " + cad.chave + "." + campo->nome);
            // Left empty on a new record, a column that cannot be null keeps its default.
            if (vazio(v) && !coluna->anulavel && !editando) continue;
            coluna->escrever(*alvo, _para_coluna(*campo, *coluna, v));
        }
        // Runs once all values are on the copy, since rules compare fields with each other, and
        // before the copy is applied, since rules also rewrite fields such as the login and its
        // hash.
        _regras({cad, s, sessao_empresa, dados, id}, *alvo);
        if (registro) {
            // An edit puts the copy's values into the loaded record, which keeps its own id and
            // synchronization columns. On creation the copy itself becomes the record.
            for (auto& c : t.colunas)
                if (c.nome != "id" && !_coluna_de_base(c)) c.escrever(*registro, c.ler(*alvo));
        } else {
            registro = alvo;
            s.adicionar(registro);
        }
        for (auto& lista : cad.filhos) {
            auto it = dados.find(lista);
            // A list not mentioned in the input keeps its stored lines, so a form can save the
            // record without sending them.
            if (it == dados.end()) continue;
            s.flush();  // a new record needs its id before its lines name it
            _substituir(s, _filho(cad, lista), registro->id, *it);
        }
        // Gives a new record without child lists its id, which is returned and then used for the
        // group and the final read.
        s.flush();
        return registro->id;
    });

    // Comes after the account is saved because a new user's id exists only now. definir_grupo
    // commits in the company file on its own.
    if (novo_grupo) {
        try {
            usuario_service::definir_grupo(sessao_empresa, salvo, *novo_grupo);
        } catch (const usuario_service::ContaInvalidaError& e) {
            _erro(e.what());
        }
    }
    return obter(sessao_empresa, sessao_instalacao, chave, salvo);
}

Json definir_ativo(Sessao& sessao_empresa, Sessao& sessao_instalacao, std::string_view chave, int64_t id,
                   bool ativo) {
    const Cadastro& cad = obter_cadastro(chave);
    const Tabela& t = _tabela(cad.modelo);
    Sessao& s = _sessao(cad, sessao_empresa, sessao_instalacao);
    const Coluna* coluna = t.coluna("ativo");
    if (!coluna) _erro("Este cadastro não possui status ativo/inativo.");
    // The record is loaded inside the write, so one deleted elsewhere is refused rather than
    // updated from an old copy. The flag goes in as integer 1 or 0, the form in which boolean
    // columns are read back.
    escrever_do_arquivo(s, [&] { coluna->escrever(*_carregar(s, t, id), int64_t{ativo ? 1 : 0}); });
    return obter(sessao_empresa, sessao_instalacao, chave, id);
}

void excluir(Sessao& sessao_empresa, Sessao& sessao_instalacao, std::string_view chave, int64_t id) {
    const Cadastro& cad = obter_cadastro(chave);
    const Tabela& t = _tabela(cad.modelo);
    Sessao& s = _sessao(cad, sessao_empresa, sessao_instalacao);
    escrever_do_arquivo(s, [&] {
        auto r = _carregar(s, t, id);
        // Child lines go first, so none is left naming a record that no longer exists.
        for (auto& lista : cad.filhos)
            for (auto& filho : _filhos_de(s, _filho(cad, lista), id)) s.excluir(filho);
        s.excluir(r);
    });
}

namespace {

// The list is comma-separated ids as text; blanks around an entry and empty entries mean
// nothing, so " 3, ,12" names terminals 3 and 12.
bool _lista_tem(std::string_view lista, std::string_view id) {
    // Whole entries are compared, so terminal 1 is not found in "12,21" as a plain text search
    // would find it.
    for (auto item : texto::itens_da_lista(lista))
        if (item == id) return true;
    return false;
}

}  // namespace

std::vector<std::shared_ptr<MeioPagamento>> formas_pagamento_do_terminal(Sessao& sessao,
                                                                         std::optional<int64_t> terminal_id) {
    auto ativas = sessao.consultar<MeioPagamento>("WHERE ativo = 1 ORDER BY ordem, id");
    std::string id = terminal_id ? std::to_string(*terminal_id) : std::string();
    std::vector<std::shared_ptr<MeioPagamento>> r;
    for (auto& f : ativas) {
        bool todos = f->escopo == "Todos";
        // A form limited to certain terminals needs both a terminal and a list. With a null list
        // it is offered nowhere, and the query's order is kept in the result.
        if (todos || (terminal_id && f->terminais && _lista_tem(*f->terminais, id))) r.push_back(f);
    }
    return r;
}

}  // namespace pelmar::core::cadastro_service
