// The back office's registries: the declarative ones of the registry service, the products
// through the catalogue's service and the persons of one role through the persons' service, all
// answered in the same form (descriptor, page of rows, record) so one page builder serves them.
#include <algorithm>
#include <map>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "pelmar_core/base/texto.h"
#include "pelmar_core/models/esquema.h"
#include "pelmar_core/models/pessoa.h"
#include "pelmar_core/models/produto.h"
#include "pelmar_core/services/acesso/permissoes.h"
#include "pelmar_core/services/acesso/usuario_service.h"
#include "pelmar_core/services/cadastros/cadastro_service.h"
#include "pelmar_core/services/catalogo/produto_service.h"
#include "pelmar_core/services/comum/registro.h"
#include "pelmar_core/services/pessoas/pessoa_service.h"
#include "pelmar_pdv/gestao.h"
#include "pelmar_pdv/gestao_listagem.h"

namespace pelmar::pdv {

using namespace core;
namespace cs = core::cadastro_service;
namespace ps = core::pessoa_service;
namespace prs = core::produto_service;
namespace us = core::usuario_service;

namespace {

// The word has two uses: it is the page key that alvo matches first, and the reference name that
// sends _opcoes_da_referencia to the products' service. Changing it means changing each field
// whose referencia carries it.
constexpr std::string_view PRODUTOS = "produtos";
// The colon belongs to the prefix, so cutting PREFIXO_PESSOAS.size() characters leaves the bare
// role key: "pessoas:x" gives "x". The word "pessoas" without the colon does not match and is
// handled apart in _opcoes_da_referencia.
constexpr std::string_view PREFIXO_PESSOAS = "pessoas:";

// What a key of the back office opens, and the "gestao" key that opening it needs.
struct Alvo {
    // Says which pointer below is set: cadastro for Registro, papel for Pessoas, neither for
    // Produtos. The handlers test tipo before they follow either pointer, so a new kind needs its
    // own branch in each of them; otherwise it falls into the final else, which mostly reads
    // papel.
    enum Tipo { Registro, Produtos, Pessoas } tipo;
    std::string chave;
    // Borrowed from the list of cs::CADASTROS(), not owned; the list has to outlive the Alvo.
    const cs::Cadastro* cadastro = nullptr;
    const ps::Papel* papel = nullptr;
    // Handed as it is to _guardado by the handlers. In the menu of cadastros an empty value counts
    // as open to the operator.
    std::optional<std::string> permissao;
};

// The roles reachable here: those with a back-office shortcut, so that none is left unguarded.
const ps::Papel* papel_com_atalho(std::string_view chave) {
    // The prefix is tested first because substr throws when its start lies past the end of the
    // text. Null covers both a key of another kind and a role without a shortcut; alvo then looks
    // among the registries and, finding nothing there, throws.
    if (!chave.starts_with(PREFIXO_PESSOAS) || !us::chave_da_acao(chave)) return nullptr;
    return ps::papel(chave.substr(PREFIXO_PESSOAS.size()));
}

// A role's list title: Portuguese plurals of the roles' labels ("Fornecedor" -> "Fornecedores").
std::string plural_do_papel(const ps::Papel& p) {
    // Two endings are covered: a final "r" takes "es", anything else takes "s" ("Cliente" gives
    // "Clientes"). A role whose label forms its plural in another way needs its own case here.
    std::string r(p.rotulo);
    return r + (r.ends_with('r') ? "es" : "s");
}

// Turns a page key into its target, trying products, then roles, then registries. The handlers
// call it before _guardado, since the guard needs the permission found here; an unknown key
// therefore leaves them as an exception and not as an envelope built by the guard.
Alvo alvo(std::string_view chave) {
    // The page key is "produtos" but its shortcut is "cadastro:produtos"; the permission is looked
    // up under the shortcut.
    if (chave == PRODUTOS) return {Alvo::Produtos, std::string(chave), nullptr, nullptr, us::chave_da_acao("cadastro:produtos")};
    // A role's page key and its shortcut are the same text, so chave serves for both.
    if (const ps::Papel* papel = papel_com_atalho(chave))
        return {Alvo::Pessoas, std::string(chave), nullptr, papel, us::chave_da_acao(chave)};
    // The loop variable must stay a reference: its address is kept in the Alvo, and the address of
    // a copy would dangle once the loop moved on.
    for (const auto& c : cs::CADASTROS())
        if (c.chave == chave) return {Alvo::Registro, c.chave, &c, nullptr, cs::chave_de_permissao(c.chave)};
    // Reached also by a role that exists but has no shortcut, which is thus answered like a key
    // nobody knows.
    throw cs::CadastroInvalidoError(fmt::format("Cadastro desconhecido: {}", chave));
}

// Sets just the five properties nearly all the fields here need. The rarer ones (obrigatorio,
// padrao, opcoes, somente_leitura) are set by the caller on the returned or stored field.
Campo campo(std::string nome, std::string rotulo, std::string tipo, std::string secao, int largura = 1) {
    Campo c;
    c.nome = std::move(nome);
    c.rotulo = std::move(rotulo);
    c.tipo = std::move(tipo);
    c.secao = std::move(secao);
    c.largura = largura;
    return c;
}

// The person form: every scalar field the persons' service stores, since its save replaces them
// all (the page sends the whole record back). The roles are fields, so editing a customer who is
// also a supplier keeps both.
const std::vector<Campo>& campos_pessoa() {
    // Built once, on the first call, and shared by all later ones. Whoever needs a variation for
    // one role must alter a copy, as descrever_cadastro does with the JSON.
    static const std::vector<Campo> c = [] {
        std::vector<Campo> v;
        v.push_back(campo("nome_razao_social", "Nome / Razão social", "texto", "Identificação", 2));
        // v.back() is the field pushed just above. Each such line must stay right under its
        // push_back: a field inserted between the two would take the setting in place of the
        // intended one.
        v.back().obrigatorio = true;
        v.push_back(campo("apelido_nome_fantasia", "Apelido / Nome fantasia", "texto", "Identificação", 2));
        v.push_back(campo("pessoa_fisica", "Pessoa física", "booleano", "Identificação"));
        v.back().padrao = true;
        v.push_back(campo("cpf_cnpj", "CPF/CNPJ", "texto", "Identificação"));
        v.push_back(campo("ie_rg", "IE / RG", "texto", "Identificação"));
        v.push_back(campo("estrangeiro", "Estrangeiro", "booleano", "Identificação"));
        v.push_back(campo("tipo_contribuinte", "Tipo de contribuinte", "select", "Fiscal"));
        // Each option is a pair of stored value and label. The values are texts even where they
        // look like numbers, so the default below is written "0" and not 0, to equal one of them.
        v.back().opcoes = {{"0", "Não informado"}, {"1", "Contribuinte do ICMS"}, {"2", "Contribuinte isento"},
                           {"9", "Não contribuinte"}};
        v.back().padrao = "0";
        v.push_back(campo("regime_tributario", "Regime tributário", "select", "Fiscal"));
        v.back().opcoes = {{"1", "Simples Nacional"}, {"2", "Simples Nacional (excesso de sublimite)"},
                           {"3", "Regime normal"}};
        v.back().padrao = "1";
        v.push_back(campo("inscricao_municipal", "Inscrição municipal", "texto", "Fiscal"));
        v.push_back(campo("suframa", "SUFRAMA", "texto", "Fiscal"));
        v.push_back(campo("cnae", "CNAE", "texto", "Fiscal"));
        v.push_back(campo("natureza_juridica", "Natureza jurídica", "texto", "Fiscal"));
        v.push_back(campo("rntrc", "RNTRC", "texto", "Fiscal"));
        // The boxes follow ps::PAPEIS, so a role added there appears in the form by itself. Each
        // is named after the role's column, the name by which descrever_cadastro ticks the box and
        // salvar_cadastro fills in the role.
        for (const auto& p : ps::PAPEIS) v.push_back(campo(std::string(p.coluna), std::string(p.rotulo), "booleano", "Papéis"));
        v.push_back(campo("aniversario", "Aniversário", "data", "Outros"));
        v.push_back(campo("limite_credito", "Limite de crédito", "moeda", "Outros"));
        v.push_back(campo("website", "Site", "texto", "Outros", 2));
        v.push_back(campo("observacoes", "Observações", "textarea", "Outros", 4));
        v.push_back(campo("cliente_desde", "Cliente desde", "data", "Outros"));
        v.back().somente_leitura = true;
        v.push_back(campo("pontos", "Pontos de fidelidade", "inteiro", "Outros"));
        v.back().somente_leitura = true;
        v.push_back(campo("ativo", "Ativo", "booleano", "Outros"));
        v.back().padrao = true;
        return v;
    }();
    return c;
}

// The person's three lists, as child lists of the form.
const std::vector<std::pair<std::string, std::vector<Campo>>>& listas_pessoa() {
    // The three names must equal the keys ficha_json writes, or the form would describe a list the
    // record does not bring. Field names need to be unique only within one list: "numero" is a
    // house number in the first and a telephone in the second.
    static const std::vector<std::pair<std::string, std::vector<Campo>>> l = {
        {"enderecos",
         {campo("tipo", "Tipo", "texto", "Endereços"), campo("cep", "CEP", "texto", "Endereços"),
          campo("logradouro", "Logradouro", "texto", "Endereços", 2), campo("numero", "Número", "texto", "Endereços"),
          campo("complemento", "Complemento", "texto", "Endereços"), campo("bairro", "Bairro", "texto", "Endereços"),
          campo("cidade", "Cidade", "texto", "Endereços"), campo("uf", "UF", "texto", "Endereços"),
          campo("cod_municipal", "Código do município (IBGE)", "texto", "Endereços")}},
        {"telefones", {campo("numero", "Número", "texto", "Telefones"), campo("tipo", "Tipo", "texto", "Telefones"),
                       campo("descricao", "Descrição", "texto", "Telefones")}},
        {"emails", {campo("endereco", "E-mail", "texto", "E-mails"), campo("tipo", "Tipo", "texto", "E-mails"),
                    campo("descricao", "Descrição", "texto", "E-mails")}},
    };
    return l;
}

const std::vector<std::string>& colunas_pessoa() {
    // "cidade" is no field of campos_pessoa: ficha_json adds it to the record from the first
    // address, for this column to have a value.
    static const std::vector<std::string> c = {"nome_razao_social", "cpf_cnpj", "cidade", "ativo"};
    return c;
}

// The check boxes of a permission list: its scope's sections in the catalogue's order, each key
// with the label operators read. The scope is the end of the field's name (permissoes_gestao).
Json secoes_de_permissoes(const Campo& c) {
    Json secoes = Json::array();
    // For "permissoes_gestao" the last underscore is at position 10, so the text from 11 on,
    // "gestao", is the scope. A name without an underscore is taken whole, since npos + 1 wraps
    // round to 0.
    const auto escopo = c.nome.substr(c.nome.rfind('_') + 1);
    // A scope absent from the catalogue leaves the list of sections empty, and the field is still
    // described.
    if (auto it = PERMISSOES().find(escopo); it != PERMISSOES().end())
        for (const auto& secao : it->second) {
            Json chaves = Json::array();
            for (const auto& k : secao.chaves) chaves.push_back({{"chave", k}, {"rotulo", rotulo_permissao(k)}});
            secoes.push_back({{"titulo", secao.titulo}, {"chaves", std::move(chaves)}});
        }
    return secoes;
}

// Serves the main form and the child lists alike, so a field of type "permissoes" receives its
// sections in either place.
Json campos_json(const std::vector<Campo>& campos) {
    Json v = Json::array();
    for (const auto& c : campos) {
        v.push_back(PdvApi::_campo_json(c));
        if (c.tipo == "permissoes") v.back()["secoes"] = secoes_de_permissoes(c);
    }
    return v;
}

// The one shape of a person for the page: list rows, the opened record and the answers to saving
// and to activating all come from here, so a key added here reaches them all.
Json ficha_json(const ps::FichaPessoa& f) {
    Json j = core::registro_em_json(f.pessoa->tabela(), *f.pessoa, &campos_pessoa());
    // The empty test has to come first, as front() on an empty vector is undefined. A person
    // without addresses and one whose first address has no city both give null.
    j["cidade"] = f.enderecos.empty() || !f.enderecos.front()->cidade ? Json(nullptr) : Json(*f.enderecos.front()->cidade);
    // A generic lambda because the three lists hold different record types. It passes no field
    // list to registro_em_json, where the person above passes campos_pessoa.
    auto lista = [](const auto& itens) {
        Json l = Json::array();
        for (const auto& i : itens) l.push_back(core::registro_em_json(i->tabela(), *i, nullptr));
        return l;
    };
    j["enderecos"] = lista(f.enderecos);
    j["telefones"] = lista(f.telefones);
    j["emails"] = lista(f.emails);
    return j;
}

// Uses the field list that descrever_cadastro publishes for products, which keeps the record and
// its form in step.
Json produto_json(const Produto& p) { return core::registro_em_json(p.tabela(), p, &prs::CAMPOS_PRODUTO()); }

// Zero and negative sizes mean "not chosen" and give the default, not a page of one row; sizes
// above the maximum are cut to it.
int64_t por_pagina_valido(int64_t n) { return n < 1 ? cs::POR_PAGINA_PADRAO : std::min(n, cs::POR_PAGINA_MAXIMO); }

}  // namespace

Json GestaoApi::cadastros() {
    // No single key guards the menu. Each entry is tested on its own below, so an operator who
    // lacks a key gets the answer without that entry.
    return _guardado({}, [&](Sessao& empresa, Sessao&) -> Json {
        auto operador = _operador();
        // Read once here and reused by every check below, instead of being looked up again for
        // each entry.
        auto grupo = us::grupo_do_usuario(empresa, operador->id);
        // An absent key answers true: the entry has no permission to ask for. Callers that want
        // the opposite must test the key themselves, as the configurations do below.
        auto pode = [&](const std::optional<std::string>& chave) {
            return !chave || us::pode(operador, core::ESCOPO_GESTAO, *chave, grupo);
        };
        Json menu = Json::array();
        // Takes the permission from the Alvo, the same value the handlers give to _guardado, so
        // what the menu offers and what opening requires come from one place.
        auto item = [&](const Alvo& a, std::string titulo, std::string singular, std::string grupo_menu) {
            if (pode(a.permissao))
                menu.push_back({{"chave", a.chave}, {"titulo", titulo}, {"singular", singular}, {"grupo", grupo_menu}});
        };
        item(alvo(PRODUTOS), "Produtos", "Produto", "Cadastros");
        for (const auto& p : ps::PAPEIS) {
            // The key is checked with papel_com_atalho before alvo sees it. Without that test one
            // role lacking a shortcut would make alvo throw, and the whole menu would be lost with
            // it.
            const std::string chave = std::string(PREFIXO_PESSOAS) + std::string(p.chave);
            if (papel_com_atalho(chave)) item(alvo(chave), plural_do_papel(p), std::string(p.rotulo), "Pessoas");
        }
        for (const auto& c : cs::CADASTROS()) item(alvo(c.chave), c.titulo, c.singular, "Cadastros");
        Json configuracoes = Json::array();
        for (const auto& chave : {"empresa", "parametros", "email", "pix", "sincronizacao", "impressora",
                                  "agendamento_backup"}) {
            const auto permissao = us::chave_da_acao(std::string("configuracao:") + chave);
            // Unlike the registries, a configuration without a shortcut key is left out: the first
            // half of the test refuses the absent key that pode would let through.
            if (permissao && pode(permissao)) configuracoes.push_back(chave);
        }
        // The back office's own pages (not registries), each offered under the key of the shortcut
        // its changes need: stock moves under the products' key.
        Json paginas = Json::array();
        // Each tuple is page, title, menu group and the shortcut asked for. All must have the same
        // types, or the braced list cannot be deduced as one initializer list. The page and its
        // shortcut may differ: "tipos_os" is offered under "central_modulos".
        for (const auto& [chave, titulo, grupo_menu, acao] :
             {std::tuple{"estoque", "Estoque", "Cadastros", "cadastro:produtos"},
              std::tuple{"tipos_os", "Módulos de Serviço", "Sistema", "central_modulos"},
              std::tuple{"backup", "Backup", "Sistema", "backup"},
              std::tuple{"boletos", "Boletos", "Financeiro", "documento:boletos"},
              std::tuple{"remessas", "Remessas CNAB", "Financeiro", "documento:remessas"},
              std::tuple{"nfse_prestadas", "NFS-e Prestadas", "Fiscal", "documento:nfse:Prestado"},
              std::tuple{"nfse_tomadas", "NFS-e Tomadas", "Fiscal", "documento:nfse:Tomado"}})
            if (pode(us::chave_da_acao(acao))) paginas.push_back({{"chave", chave}, {"titulo", titulo}, {"grupo", grupo_menu}});
        // Pages whose parts each need their own key: offered when any part may be opened; a part
        // without its key shows the refusal where it stands.
        for (const auto& [chave, titulo, grupo_menu, acoes] :
             {std::tuple{"parcelas", "Contas a Receber e a Pagar", "Financeiro",
                         std::vector<const char*>{"parcelas:receber", "parcelas:pagar"}},
              std::tuple{"conciliacao", "Conciliação", "Financeiro", std::vector<const char*>{"conciliacao"}},
              std::tuple{"saldos_contas", "Saldos das Contas", "Financeiro", std::vector<const char*>{"historico_caixas"}},
              std::tuple{"fluxo_caixa", "Fluxo de Caixa", "Financeiro", std::vector<const char*>{"fluxo_caixa"}},
              std::tuple{"livros", "Livros Fiscais", "Fiscal",
                         std::vector<const char*>{"efd:icms", "efd:ciap", "efd:contribuicoes"}}})
            if (std::any_of(acoes.begin(), acoes.end(), [&](const char* a) { return pode(us::chave_da_acao(a)); }))
                paginas.push_back({{"chave", chave}, {"titulo", titulo}, {"grupo", grupo_menu}});
        return PdvApi::_sucesso({{"cadastros", std::move(menu)},
                                 {"configuracoes", std::move(configuracoes)},
                                 {"paginas", std::move(paginas)}});
    });
}

Json GestaoApi::descrever_cadastro(const std::string& chave) {
    const Alvo a = alvo(chave);
    return _guardado(a.permissao, [&](Sessao&, Sessao&) -> Json {
        Json d;
        if (a.tipo == Alvo::Registro) {
            const auto& c = *a.cadastro;
            // Child lists are kept apart from their registry under a joined key: list "itens" of
            // registry "x" is sought as "x.itens". A name with no such entry is left out of the
            // descriptor.
            Json filhos = Json::array();
            for (const auto& lista : c.filhos)
                for (const auto& f : cs::FILHOS())
                    if (f.chave == c.chave + "." + lista) filhos.push_back({{"nome", lista}, {"campos", campos_json(f.campos)}});
            // The table is looked up only to learn whether the records can be deactivated. A model
            // without a table gives null, which the test of t below turns into false.
            const Tabela* t = tabela_por_nome(c.modelo);
            d = {{"chave", c.chave}, {"titulo", c.titulo}, {"singular", c.singular}, {"campo_rotulo", c.campo_rotulo},
                 {"campos", campos_json(c.campos)}, {"colunas", c.colunas}, {"ordenar_por", c.ordenar_por},
                 {"campos_busca", c.campos_busca}, {"filhos", std::move(filhos)},
                 {"tem_ativo", t && t->coluna("ativo") != nullptr}};
        } else if (a.tipo == Alvo::Produtos) {
            // The columns are the same COLUNAS_LISTAGEM that listar_cadastro fills, so headings
            // and cells agree.
            d = {{"chave", a.chave}, {"titulo", "Produtos"}, {"singular", "Produto"}, {"campo_rotulo", "descricao"},
                 {"campos", campos_json(prs::CAMPOS_PRODUTO())}, {"colunas", prs::COLUNAS_LISTAGEM()},
                 {"ordenar_por", "descricao"}, {"campos_busca", {"descricao", "referencia", "marca", "codigo_barras"}},
                 {"filhos", Json::array()}, {"tem_ativo", true}};
        } else {
            Json filhos = Json::array();
            for (const auto& [nome, campos] : listas_pessoa()) filhos.push_back({{"nome", nome}, {"campos", campos_json(campos)}});
            // A new person opened from a role's list has that role ticked: the page sends every
            // box as it stands, and a person left without the role would vanish from the list.
            Json campos = campos_json(campos_pessoa());
            // Ticks the box in the JSON just built, never in campos_pessoa(): that list is shared
            // by all roles, and a default set there would stay ticked on the other roles' forms
            // too.
            for (auto& c : campos)
                if (c["nome"] == std::string(a.papel->coluna)) c["padrao"] = true;
            d = {{"chave", a.chave}, {"titulo", plural_do_papel(*a.papel)}, {"singular", a.papel->rotulo},
                 {"campo_rotulo", "nome_razao_social"}, {"campos", std::move(campos)},
                 {"colunas", colunas_pessoa()}, {"ordenar_por", "nome_razao_social"},
                 {"campos_busca", {"nome_razao_social", "apelido_nome_fantasia", "cpf_cnpj"}},
                 {"filhos", std::move(filhos)}, {"tem_ativo", true}};
        }
        return PdvApi::_sucesso(std::move(d));
    });
}

Json GestaoApi::listar_cadastro(const std::string& chave, const std::string& filtro, int64_t pagina, int64_t por_pagina,
                                bool incluir_inativos) {
    const Alvo a = alvo(chave);
    return _guardado(a.permissao, [&](Sessao& empresa, Sessao& instalacao) -> Json {
        // One instance serves all the rows of this page.
        listagem::Nomes nomes(empresa, instalacao);
        Json linhas = Json::array();
        int64_t total = 0;
        // Both numbers are corrected before the branches, so the services, the cut of the persons
        // and the answer all work with the same values. A page below 1 becomes the first.
        por_pagina = por_pagina_valido(por_pagina);
        pagina = std::max<int64_t>(pagina, 1);
        if (a.tipo == Alvo::Registro) {
            auto p = cs::listar(empresa, instalacao, a.chave, {filtro, incluir_inativos, pagina, por_pagina});
            for (const auto& r : p.registros) linhas.push_back(listagem::linha(r, a.cadastro->colunas, a.cadastro->campos, nomes));
            total = p.total;
            // The registry service may answer with another page than the one asked for, so its
            // number replaces ours in the reply. The other two branches return the number asked
            // for.
            pagina = p.pagina;
        } else if (a.tipo == Alvo::Produtos) {
            auto p = prs::listar_pagina(empresa, filtro, incluir_inativos, pagina, por_pagina);
            for (const auto& item : p.produtos) {
                Json l = listagem::linha(produto_json(*item.produto), prs::COLUNAS_LISTAGEM(), prs::CAMPOS_PRODUTO(), nomes);
                // Set after the row is built because the category comes beside the product, not
                // inside its record. A product without one shows null.
                l["categoria"] = item.categoria ? Json(item.categoria->nome) : Json(nullptr);
                linhas.push_back(std::move(l));
            }
            total = p.total;
        } else {
            // The persons' search runs over its own index in memory: the page is cut from it.
            auto todas = ps::listar(empresa, a.papel->chave, filtro, incluir_inativos);
            total = int64_t(todas.size());
            // With 45 persons, 20 a page, page 3 runs from 40 to min(60, 45) = 45 and gives five
            // rows. On page 4 both ends are cut to 45, so the list is empty while the total still
            // says 45.
            const int64_t inicio = std::min<int64_t>((pagina - 1) * por_pagina, total);
            const int64_t fim = std::min<int64_t>(inicio + por_pagina, total);
            // Only the persons inside the cut are turned into JSON, however many the search found.
            for (int64_t i = inicio; i < fim; ++i) linhas.push_back(listagem::linha(ficha_json(todas[size_t(i)]), colunas_pessoa(), campos_pessoa(), nomes));
        }
        return PdvApi::_sucesso(
            {{"linhas", std::move(linhas)}, {"total", total}, {"pagina", pagina}, {"por_pagina", por_pagina}});
    });
}

Json GestaoApi::obter_cadastro(const std::string& chave, int64_t id) {
    const Alvo a = alvo(chave);
    return _guardado(a.permissao, [&](Sessao& empresa, Sessao& instalacao) -> Json {
        listagem::Nomes nomes(empresa, instalacao);
        Json r;
        if (a.tipo == Alvo::Registro) {
            r = cs::obter(empresa, instalacao, a.chave, id);
            listagem::nomear_referencias(r, a.cadastro->campos, nomes);
            // The child lists hold references of their own and need the same naming, each with its
            // own fields. The contains test matters: r[lista] on a missing key would insert a null
            // into the record sent to the page.
            for (const auto& lista : a.cadastro->filhos)
                for (const auto& f : cs::FILHOS())
                    if (f.chave == a.cadastro->chave + "." + lista && r.contains(lista))
                        for (auto& l : r[lista]) listagem::nomear_referencias(l, f.campos, nomes);
        } else if (a.tipo == Alvo::Produtos) {
            r = produto_json(*prs::obter(empresa, id));
            listagem::nomear_referencias(r, prs::CAMPOS_PRODUTO(), nomes);
        } else {
            // No references to name here: none of the fields of campos_pessoa is of type
            // "referencia".
            r = ficha_json(ps::obter(empresa, id));
        }
        return PdvApi::_sucesso({{"registro", std::move(r)}});
    });
}

// Answers the record as the service returns it after saving, without the naming of references that
// obter_cadastro adds.
Json GestaoApi::salvar_cadastro(const std::string& chave, const Json& dados) {
    const Alvo a = alvo(chave);
    return _guardado(a.permissao, [&](Sessao& empresa, Sessao& instalacao) -> Json {
        Json r;
        if (a.tipo == Alvo::Registro) {
            r = cs::salvar(empresa, instalacao, a.chave, dados);
        } else if (a.tipo == Alvo::Produtos) {
            r = produto_json(*prs::salvar(empresa, dados));
        } else {
            Json entrada = dados;
            // A person created from a role's page holds that role.
            const bool novo = !entrada.contains("id") || entrada["id"].is_null() || entrada["id"] == 0;
            // A missing, null or zero id means a new person. The role is filled in only when the
            // page did not send its column, so a box sent as false is respected, and an existing
            // person is never given a role here.
            if (novo && !entrada.contains(a.papel->coluna)) entrada[std::string(a.papel->coluna)] = true;
            r = ficha_json(ps::salvar(empresa, entrada));
        }
        return PdvApi::_sucesso({{"registro", std::move(r)}});
    });
}

Json GestaoApi::definir_ativo_cadastro(const std::string& chave, int64_t id, bool ativo) {
    const Alvo a = alvo(chave);
    return _guardado(a.permissao, [&](Sessao& empresa, Sessao& instalacao) -> Json {
        Json r;
        if (a.tipo == Alvo::Registro) r = cs::definir_ativo(empresa, instalacao, a.chave, id, ativo);
        else if (a.tipo == Alvo::Produtos) r = produto_json(*prs::definir_ativo(empresa, id, ativo));
        else {
            // The record is read again after the change, so that this branch, like the other two,
            // answers with the person in the new state.
            ps::definir_ativo(empresa, id, ativo);
            r = ficha_json(ps::obter(empresa, id));
        }
        return PdvApi::_sucesso({{"registro", std::move(r)}});
    });
}

Json GestaoApi::excluir_cadastro(const std::string& chave, int64_t id) {
    const Alvo a = alvo(chave);
    return _guardado(a.permissao, [&](Sessao& empresa, Sessao& instalacao) -> Json {
        // The three branches answer alike, with a bare success: there is no record left to send
        // back.
        if (a.tipo == Alvo::Registro) cs::excluir(empresa, instalacao, a.chave, id);
        else if (a.tipo == Alvo::Produtos) {
            prs::obter(empresa, id);  // "Produto não encontrado." for one deleted meanwhile
            prs::excluir(empresa, id);
        } else ps::excluir(empresa, id);
        return PdvApi::_sucesso();
    });
}

Json GestaoApi::opcoes_referencia(const std::string& chave, const std::string& nome_campo, const std::string& termo,
                                  int64_t limite) {
    const Alvo a = alvo(chave);
    // Bound to the list where it lives, without a copy; c below points into it.
    const std::vector<Campo>& campos = a.tipo == Alvo::Registro ? a.cadastro->campos
                                       : a.tipo == Alvo::Produtos ? prs::CAMPOS_PRODUTO()
                                                                  : campos_pessoa();
    const Campo* c = campo_por_nome(campos, nome_campo);
    // The form's own field wins; the child lists are searched only when it is missing or is no
    // reference. The dot added to the key keeps registry "x" from matching the lists of "xy". If
    // two child lists have a reference of that name, the first one found is used.
    if (!c || c->tipo != "referencia" || !c->referencia)
        for (const auto& f : cs::FILHOS())
            if (f.chave.starts_with(a.chave + ".") && (c = campo_por_nome(f.campos, nome_campo)) && c->referencia) break;
    // Tested again because the search may end with c null, or on a field of that name which refers
    // to nothing.
    if (!c || !c->referencia)
        return PdvApi::_falha(fmt::format("O campo {} não escolhe de outro cadastro.", nome_campo));
    // The key asked for is that of the page being edited, not that of the registry chosen from:
    // whoever may open the form may fill in its references.
    return _opcoes_da_referencia(a.permissao, *c->referencia, termo, limite);
}

Json GestaoApi::_opcoes_da_referencia(const std::optional<std::string>& permissao, const std::string& referencia,
                                      const std::string& termo, int64_t limite) {
    // Here zero or less becomes one row and 500 becomes 50, unlike por_pagina_valido, which
    // answers zero with a default.
    limite = std::clamp<int64_t>(limite, 1, 50);
    return _guardado(permissao, [&](Sessao& empresa, Sessao& instalacao) -> Json {
        Json opcoes = Json::array();
        if (referencia == PRODUTOS) {
            // A choice list is the first page of the ordinary listing, with the limit as page
            // size; the false leaves inactive products out, as in the other two branches.
            for (const auto& item : prs::listar_pagina(empresa, termo, false, 1, limite).produtos)
                opcoes.push_back({{"id", item.produto->id}, {"texto", item.produto->descricao}});
        } else if (referencia == "pessoas" || referencia.starts_with(PREFIXO_PESSOAS)) {
            // "pessoas" alone: anyone registered, whatever the role (a title's supplier or customer).
            std::optional<std::string_view> papel;
            // The view is made before the cut on purpose: substr on the string itself would return
            // a temporary, and papel would point at text already destroyed.
            if (referencia != "pessoas") papel = std::string_view(referencia).substr(PREFIXO_PESSOAS.size());
            for (const auto& f : ps::listar(empresa, papel, termo, false, size_t(limite)))
                opcoes.push_back({{"id", f.pessoa->id}, {"texto", f.pessoa->nome_razao_social}});
        } else {
            // Fetched for campo_rotulo, the field whose value represents a record of that
            // registry; a row without that field is offered with an empty text.
            const auto& cad = cs::obter_cadastro(referencia);
            auto p = cs::listar(empresa, instalacao, referencia, {termo, false, 1, limite});
            for (const auto& r : p.registros) opcoes.push_back({{"id", r["id"]}, {"texto", r.value(cad.campo_rotulo, Json(""))}});
        }
        return PdvApi::_sucesso({{"opcoes", std::move(opcoes)}});
    });
}

}  // namespace pelmar::pdv
