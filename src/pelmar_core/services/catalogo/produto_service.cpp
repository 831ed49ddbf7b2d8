#include "pelmar_core/services/catalogo/produto_service.h"

#include <algorithm>
#include <limits>
#include <tuple>
#include <unordered_map>

#include <fmt/format.h>

#include "pelmar_core/base/texto.h"
#include "pelmar_core/services/comum/escrita.h"
#include "pelmar_core/services/comum/indice_texto.h"

namespace pelmar::core::produto_service {

namespace {

using Erro = ProdutoInvalidoError;

constexpr size_t TAMANHO_UNIDADE = 6;

std::vector<Opcao> _digitos(std::initializer_list<const char*> rotulos) {
    std::vector<Opcao> r;
    int i = 0;
    for (auto* rotulo : rotulos) r.push_back({std::to_string(i++), rotulo});
    return r;
}

// Stamps one section on every field of a block of the form.
std::vector<Campo> _secao(std::string secao, std::vector<Campo> campos) {
    for (auto& c : campos) c.secao = secao;
    return campos;
}

std::vector<Campo> _montar_campos() {
    std::vector<std::vector<Campo>> blocos = {
        _secao("Geral", {
            {.nome = "codigo_barras", .rotulo = "Código de barras (GTIN)", .obrigatorio = true},
            {.nome = "codigo", .rotulo = "Código interno (número)"},
            {.nome = "descricao", .rotulo = "Descrição", .obrigatorio = true, .largura = 2},
            {.nome = "descricao_completa", .rotulo = "Descrição completa", .tipo = "textarea", .largura = 2},
            {.nome = "referencia", .rotulo = "Referência"},
            {.nome = "marca", .rotulo = "Marca"},
            {.nome = "unidade", .rotulo = "Unidade", .tipo = "select", .opcoes = UNIDADES(), .padrao = "UN"},
            {.nome = "categoria_id", .rotulo = "Categoria", .tipo = "referencia", .referencia = "categorias"},
        }),
        _secao("Preços e estoque", {
            {.nome = "preco", .rotulo = "Preço de venda (R$)", .tipo = "moeda", .obrigatorio = true},
            {.nome = "preco_custo", .rotulo = "Preço de custo (R$)", .tipo = "moeda"},
            {.nome = "controla_estoque", .rotulo = "Controla estoque", .tipo = "booleano", .padrao = true},
            {.nome = "estoque_minimo", .rotulo = "Estoque mínimo", .tipo = "decimal"},
            {.nome = "estoque_maximo", .rotulo = "Estoque máximo", .tipo = "decimal"},
            {.nome = "localizacao", .rotulo = "Localização"},
            {.nome = "peso_liquido", .rotulo = "Peso líquido (kg)", .tipo = "decimal"},
            {.nome = "peso_bruto", .rotulo = "Peso bruto (kg)", .tipo = "decimal"},
        }),
        _secao("Classificação fiscal", {
            {.nome = "ncm", .rotulo = "NCM"},
            {.nome = "cest", .rotulo = "CEST"},
            {.nome = "ex_tipi", .rotulo = "EX TIPI"},
            {.nome = "cfop_padrao", .rotulo = "CFOP dentro da UF"},
            {.nome = "cfop_fora_uf", .rotulo = "CFOP fora da UF"},
            {.nome = "codigo_beneficio_fiscal", .rotulo = "Código benefício fiscal (cBenef)"},
            {.nome = "unidade_tributavel", .rotulo = "Unidade tributável"},
            {.nome = "codigo_barras_tributavel", .rotulo = "GTIN tributável"},
            {.nome = "fator_conversao_tributavel", .rotulo = "Fator de conversão tributável", .tipo = "decimal",
             .padrao = "1"},
        }),
        _secao("ICMS", {
            {.nome = "origem", .rotulo = "Origem da mercadoria", .tipo = "select", .opcoes = ORIGENS(), .largura = 2,
             .padrao = "0"},
            {.nome = "cst_icms", .rotulo = "CST ICMS"},
            {.nome = "csosn", .rotulo = "CSOSN (Simples)"},
            {.nome = "modalidade_bc", .rotulo = "Modalidade da BC", .tipo = "select", .opcoes = MODALIDADES_BC(),
             .largura = 2, .padrao = "3"},
            {.nome = "icms", .rotulo = "Alíquota ICMS (%)", .tipo = "percentual"},
            {.nome = "reducao_base_icms", .rotulo = "Redução da BC (%)", .tipo = "percentual"},
            {.nome = "aliquota_fcp", .rotulo = "FCP (%)", .tipo = "percentual"},
            {.nome = "aliquota_credito_sn", .rotulo = "Crédito SN — pCredSN (%)", .tipo = "percentual"},
        }),
        _secao("ICMS-ST", {
            {.nome = "modalidade_bc_st", .rotulo = "Modalidade da BC ST", .tipo = "select",
             .opcoes = MODALIDADES_BC_ST(), .largura = 2, .padrao = "4"},
            {.nome = "mva", .rotulo = "MVA / IVA (%)", .tipo = "percentual"},
            {.nome = "aliquota_icms_st", .rotulo = "Alíquota interna ST (%)", .tipo = "percentual"},
            {.nome = "reducao_base_icms_st", .rotulo = "Redução da BC ST (%)", .tipo = "percentual"},
            {.nome = "aliquota_fcp_st", .rotulo = "FCP ST (%)", .tipo = "percentual"},
        }),
        _secao("IPI / PIS / COFINS", {
            {.nome = "cst_ipi", .rotulo = "CST IPI"},
            {.nome = "aliquota_ipi", .rotulo = "Alíquota IPI (%)", .tipo = "percentual"},
            {.nome = "codigo_enquadramento_ipi", .rotulo = "Enquadramento IPI", .padrao = "999"},
            {.nome = "cst_pis", .rotulo = "CST PIS"},
            {.nome = "pis", .rotulo = "Alíquota PIS (%)", .tipo = "percentual"},
            {.nome = "cst_cofins", .rotulo = "CST COFINS"},
            {.nome = "cofins", .rotulo = "Alíquota COFINS (%)", .tipo = "percentual"},
        }),
        _secao("Reforma tributária", {
            {.nome = "aliquota_ibs", .rotulo = "IBS (%)", .tipo = "percentual"},
            {.nome = "aliquota_cbs", .rotulo = "CBS (%)", .tipo = "percentual"},
            {.nome = "aliquota_is", .rotulo = "Imposto Seletivo (%)", .tipo = "percentual"},
            {.nome = "percentual_tributos", .rotulo = "Tributos aproximados — IBPT (%)", .tipo = "percentual"},
        }),
        _secao("Conversão de unidade", {
            {.nome = "conversao_ativa", .rotulo = "Conversão ativa", .tipo = "booleano", .largura = 2, .padrao = false},
            {.nome = "conversao_cod_barras", .rotulo = "GTIN da embalagem"},
            {.nome = "conversao_unidade", .rotulo = "Unidade da embalagem"},
            {.nome = "conversao_quantidade", .rotulo = "Quantidade", .tipo = "decimal", .padrao = "1"},
            {.nome = "conversao_divide", .rotulo = "Divide (em vez de multiplicar)", .tipo = "booleano", .padrao = false},
        }),
        _secao("Geral", {
            {.nome = "ativo", .rotulo = "Ativo", .tipo = "booleano", .padrao = true},
        }),
    };
    std::vector<Campo> campos;
    for (auto& b : blocos) campos.insert(campos.end(), b.begin(), b.end());
    return campos;
}

// Columns whose form does not require them although the column is not null: a new product
// that leaves one empty keeps the column default.
bool _padrao_da_coluna_na_criacao(std::string_view nome) {
    return nome == "unidade" || nome == "origem" || nome == "modalidade_bc" || nome == "modalidade_bc_st";
}

// Columns that never stay null, and what they take instead.
std::optional<Decimal> _no_lugar_do_nulo(std::string_view nome) {
    if (nome == "preco_custo" || nome == "estoque_minimo") return Decimal(0);
    if (nome == "fator_conversao_tributavel" || nome == "conversao_quantidade") return Decimal(1);
    return std::nullopt;
}

bool _so_digitos(std::string_view t) {
    return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string _sem_zeros_a_esquerda(std::string_view digitos) {
    size_t i = digitos.find_first_not_of('0');
    return i == std::string_view::npos ? std::string("0") : std::string(digitos.substr(i));
}

// The id of an edit: none (creation) when absent, null or blank; an id that names nothing
// is refused later as "Produto não encontrado.".
std::optional<int64_t> _id_da_edicao(const Json& dados) {
    auto it = dados.find("id");
    if (it == dados.end() || it->is_null()) return std::nullopt;
    if (it->is_string()) {
        auto t = texto::aparar(it->get_ref<const std::string&>());
        if (t.empty()) return std::nullopt;
        if (_so_digitos(t) && t.size() < 19) return std::stoll(std::string(t));
        return int64_t{-1};
    }
    if (it->is_number_integer()) return it->get<int64_t>();
    return int64_t{-1};
}

std::shared_ptr<Produto> _carregar(Sessao& sessao, int64_t produto_id) {
    auto p = produto_id > 0 ? sessao.obter<Produto>(produto_id) : nullptr;
    if (!p) throw Erro("Produto não encontrado.");
    return p;
}

bool _em_uso(Sessao& sessao, std::string_view coluna_sql, const std::string& valor, int64_t exceto_id) {
    std::string sql = fmt::format("SELECT 1 FROM produtos WHERE {} = ? AND id <> ? LIMIT 1", coluna_sql);
    return sessao.escalar(sql, {valor, exceto_id}).has_value();
}

// Description order as people read it: case and accents ignored, then the stored text and the
// id, so equal descriptions always come out the same way.
struct ChaveOrdem {
    std::string dobrada;
    std::string descricao;
    int64_t id;
    bool operator<(const ChaveOrdem& o) const {
        return std::tie(dobrada, descricao, id) < std::tie(o.dobrada, o.descricao, o.id);
    }
};

// ---- the description search ---------------------------------------------------------------------
//
// Containment ignoring case and accents cannot use an SQLite index, and reading and folding
// 100,000 descriptions per keystroke costs tens of milliseconds. So the search runs over the
// in-memory index of the file's products in description order (services/comum/indice_texto.h),
// the active ones flagged,
// trusted while the mark TABELA_MARCA_DESCRICOES is unchanged, and mended with the products the
// log TABELA_REGISTRO_DESCRICOES names when it changed: a product saved costs its own rows, not
// the catalogue's.

// Runs `ler(lista, params)` per batch of at most 500 ids, `lista` being "(?, ?, ...)": SQLite takes
// a bounded number of parameters per statement, a caller any number of ids.
template <class F> void _por_lotes(const std::vector<int64_t>& ids, F&& ler) {
    constexpr size_t LOTE = 500;
    for (size_t inicio = 0; inicio < ids.size(); inicio += LOTE) {
        size_t fim = std::min(ids.size(), inicio + LOTE);
        std::string lista = "(?";
        std::vector<Parametro> params{ids[inicio]};
        for (size_t i = inicio + 1; i < fim; ++i) {
            lista += ", ?";
            params.emplace_back(ids[i]);
        }
        lista += ')';
        ler(lista, std::move(params));
    }
}

// The flag of an entry whose product is active: as the listings' `ativo = 1`, whatever else a
// column edited by another program holds.
constexpr uint32_t MARCA_ATIVO = 1;

// The entry of one row read as (id, descricao, ativo = 1), with the key that orders it.
std::pair<ChaveOrdem, uint32_t> _da_linha(const Linha& l) {
    std::string descricao = detalhe::texto_de(l[1]);
    return {{texto::dobrar(descricao), std::move(descricao), detalhe::inteiro_de(l[0])},
            detalhe::inteiro_de(l[2]) != 0 ? MARCA_ATIVO : 0u};
}

std::vector<indice_texto::Entrada> _descricoes(Sessao& sessao) {
    auto linhas = sessao.linhas("SELECT id, descricao, ativo = 1 FROM produtos");
    std::vector<std::pair<ChaveOrdem, uint32_t>> ordem;
    ordem.reserve(linhas.size());
    for (auto& l : linhas) ordem.push_back(_da_linha(l));
    std::sort(ordem.begin(), ordem.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<indice_texto::Entrada> entradas;
    entradas.reserve(ordem.size());
    for (auto& [o, marcas] : ordem) entradas.push_back({.id = o.id, .texto = std::move(o.dobrada), .marcas = marcas});
    return entradas;
}

// The index without the products of `ids` and with those of them that still exist, each where a
// rebuild would put it. A kept product ties with a new one only on an equal folded text;
// then the stored descriptions decide, a kept one's read from the file (it did not change).
std::shared_ptr<const indice_texto::Indice> _remendar_descricoes(Sessao& sessao, const indice_texto::Indice& velho,
                                                                const std::vector<int64_t>& ids) {
    std::vector<std::pair<ChaveOrdem, uint32_t>> ordem;
    _por_lotes(ids, [&](const std::string& lista, std::vector<Parametro> params) {
        for (auto& l : sessao.linhas("SELECT id, descricao, ativo = 1 FROM produtos WHERE id IN " + lista,
                                     std::move(params)))
            ordem.push_back(_da_linha(l));
    });
    std::sort(ordem.begin(), ordem.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::unordered_map<int64_t, std::string> descricoes;
    std::vector<indice_texto::Entrada> novas;
    novas.reserve(ordem.size());
    for (auto& [o, marcas] : ordem) {
        novas.push_back({.id = o.id, .texto = o.dobrada, .marcas = marcas});
        descricoes.emplace(o.id, std::move(o.descricao));
    }
    auto descricao = [&](int64_t id) -> const std::string& {
        auto it = descricoes.find(id);
        if (it == descricoes.end()) {
            auto v = sessao.escalar("SELECT descricao FROM produtos WHERE id = ?", {id});
            it = descricoes.emplace(id, v ? detalhe::texto_de(*v) : std::string()).first;
        }
        return it->second;
    };
    auto vem_antes = [&](const indice_texto::Entrada& nova, const indice_texto::Indice::Vista& e) {
        if (int c = std::string_view(nova.texto).compare(e.texto); c != 0) return c < 0;
        const std::string& d_nova = descricao(nova.id);
        const std::string& d_e = descricao(e.id);
        if (d_nova != d_e) return d_nova < d_e;
        return nova.id < e.id;
    };
    return velho.mudado(ids, std::move(novas), vem_antes);
}

const indice_texto::Remendo& _remendo_descricoes() {
    static const indice_texto::Remendo r{TABELA_REGISTRO_DESCRICOES, _remendar_descricoes};
    return r;
}

// The products of those ids, in that order, each checked again against the rule: a record this
// session loaded earlier is returned as it is in memory, which the index may not have seen.
std::vector<std::shared_ptr<Produto>> _produtos_na_ordem(Sessao& sessao, const std::vector<int64_t>& ids,
                                                         const std::string& agulha) {
    std::unordered_map<int64_t, std::shared_ptr<Produto>> por_id;
    _por_lotes(ids, [&](const std::string& lista, std::vector<Parametro> params) {
        for (auto& p : sessao.consultar<Produto>("WHERE id IN " + lista, std::move(params))) por_id.emplace(p->id, p);
    });
    std::vector<std::shared_ptr<Produto>> r;
    r.reserve(ids.size());
    for (int64_t id : ids) {
        auto it = por_id.find(id);
        if (it == por_id.end()) continue;
        const auto& p = it->second;
        if (p->ativo && texto::dobrar(p->descricao).find(agulha) != std::string::npos) r.push_back(p);
    }
    return r;
}

}  // namespace

// ---- form -------------------------------------------------------------------------------------------

const std::vector<Opcao>& UNIDADES() {
    static const std::vector<Opcao> u = [] {
        std::vector<Opcao> r;
        for (auto* v : {"UN", "KG", "LT", "CX", "PC", "MT", "M2", "M3", "DZ", "PCT"}) r.push_back({v, v});
        return r;
    }();
    return u;
}

const std::vector<Opcao>& ORIGENS() {
    static const std::vector<Opcao> o = _digitos({
        "0 — Nacional",
        "1 — Estrangeira: importação direta",
        "2 — Estrangeira: adquirida no mercado interno",
        "3 — Nacional: conteúdo de importação 40%–70%",
        "4 — Nacional: processos produtivos básicos",
        "5 — Nacional: conteúdo de importação até 40%",
        "6 — Estrangeira: importação direta sem similar",
        "7 — Estrangeira: mercado interno sem similar",
        "8 — Nacional: conteúdo de importação acima de 70%",
    });
    return o;
}

const std::vector<Opcao>& MODALIDADES_BC() {
    static const std::vector<Opcao> m = _digitos({
        "0 — Margem de valor agregado",
        "1 — Pauta",
        "2 — Preço tabelado máximo",
        "3 — Valor da operação",
    });
    return m;
}

const std::vector<Opcao>& MODALIDADES_BC_ST() {
    static const std::vector<Opcao> m = _digitos({
        "0 — Preço tabelado",
        "1 — Lista negativa",
        "2 — Lista positiva",
        "3 — Lista neutra",
        "4 — Margem de valor agregado",
        "5 — Pauta",
        "6 — Valor da operação",
    });
    return m;
}

const std::vector<Campo>& CAMPOS_PRODUTO() {
    static const std::vector<Campo> c = _montar_campos();
    return c;
}

const std::vector<std::string>& COLUNAS_LISTAGEM() {
    static const std::vector<std::string> c{"codigo_barras", "descricao", "unidade", "preco", "estoque"};
    return c;
}

std::optional<std::string> normalizar_codigo_interno(std::optional<std::string_view> valor) {
    if (!valor) return std::nullopt;
    auto t = texto::aparar(*valor);
    if (t.empty()) return std::nullopt;
    if (!_so_digitos(t)) throw Erro("Código interno deve conter apenas números.");
    return _sem_zeros_a_esquerda(t);
}

// ---- maintenance ------------------------------------------------------------------------------------

std::vector<ProdutoListado> listar(Sessao& sessao, std::string_view filtro, bool incluir_inativos) {
    auto produtos = sessao.consultar<Produto>(incluir_inativos ? "" : "WHERE ativo = 1");
    std::string agulha = texto::dobrar(texto::aparar(filtro));
    std::string no_codigo(texto::aparar(filtro));
    std::vector<std::pair<ChaveOrdem, std::shared_ptr<Produto>>> escolhidos;
    for (auto& p : produtos) {
        std::string dobrada = texto::dobrar(p->descricao);
        auto contem = [&](const std::optional<std::string>& t) {
            return t && texto::dobrar(*t).find(agulha) != std::string::npos;
        };
        bool fica = agulha.empty() || dobrada.find(agulha) != std::string::npos || contem(p->referencia) ||
                    contem(p->marca) || p->codigo_barras.find(no_codigo) != std::string::npos;
        if (fica) escolhidos.push_back({{std::move(dobrada), p->descricao, p->id}, p});
    }
    std::sort(escolhidos.begin(), escolhidos.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<ProdutoListado> r;
    r.reserve(escolhidos.size());
    for (auto& [_, p] : escolhidos)
        r.push_back({p, p->categoria_id ? sessao.obter<Categoria>(*p->categoria_id) : nullptr});
    return r;
}

PaginaProdutos listar_pagina(Sessao& sessao, std::string_view filtro, bool incluir_inativos, int64_t pagina,
                             int64_t por_pagina) {
    por_pagina = std::max<int64_t>(por_pagina, 1);
    pagina = std::clamp<int64_t>(pagina, 1, std::numeric_limits<int64_t>::max() / por_pagina);
    std::string onde = incluir_inativos ? "" : "ativo = 1";
    std::vector<Parametro> params;
    const auto aparado = texto::aparar(filtro);
    if (!aparado.empty()) {
        // instr, not LIKE: what the operator typed is looked for as it stands.
        const std::string agulha = texto::dobrar(aparado);
        if (!onde.empty()) onde += " AND ";
        onde += "(instr(dobrar(descricao), ?) > 0 OR instr(dobrar(referencia), ?) > 0 OR "
                "instr(dobrar(marca), ?) > 0 OR instr(codigo_barras, ?) > 0)";
        params = {agulha, agulha, agulha, std::string(aparado)};
    }
    if (!onde.empty()) onde = "WHERE " + onde;
    PaginaProdutos r;
    auto contar = [&] {
        auto total = sessao.escalar("SELECT count(*) FROM produtos " + onde, params);
        return total ? detalhe::inteiro_de(*total) : 0;
    };
    const int64_t pular = (pagina - 1) * por_pagina;
    std::vector<int64_t> ids;
    if (aparado.empty()) {
        r.total = contar();
        // Without a filter the page is a slice of the description index, which holds this very
        // order: sorting every row's folded description for a far page would cost the whole file.
        if (pular < r.total)
            ids = indice_texto::obter(sessao, TABELA_MARCA_DESCRICOES, _descricoes, &_remendo_descricoes())
                      ->buscar({.exigidas = incluir_inativos ? 0u : MARCA_ATIVO}, size_t(por_pagina), size_t(pular));
    } else {
        // The count rides on the page's own pass: folding every row's texts twice, once to count and
        // once to cut, would double what a search costs. The order is found over the ids alone.
        auto com_pagina = params;
        com_pagina.emplace_back(por_pagina);
        com_pagina.emplace_back(pular);
        auto linhas = sessao.linhas("SELECT id, count(*) OVER () FROM produtos " + onde +
                                        " ORDER BY dobrar(descricao), descricao, id LIMIT ? OFFSET ?",
                                    std::move(com_pagina));
        for (auto& linha : linhas) ids.push_back(detalhe::inteiro_de(linha[0]));
        // A page past the end has no row to carry the count.
        r.total = linhas.empty() ? contar() : detalhe::inteiro_de(linhas.front()[1]);
    }
    for (int64_t id : ids) {
        auto p = sessao.obter<Produto>(id);
        if (p) r.produtos.push_back({p, p->categoria_id ? sessao.obter<Categoria>(*p->categoria_id) : nullptr});
    }
    return r;
}

std::shared_ptr<Produto> obter(Sessao& sessao, int64_t produto_id) { return _carregar(sessao, produto_id); }

std::shared_ptr<Produto> salvar(Sessao& sessao, const Json& dados) {
    if (!dados.is_object()) throw Erro("Os dados do produto devem vir como um dicionário de campos.");
    const std::optional<int64_t> id = _id_da_edicao(dados);
    const bool editando = id.has_value();

    // Every field of the form, in form order; an edit leaves the absent ones as they are.
    std::vector<std::pair<const Campo*, Convertido>> valores;
    for (auto& c : CAMPOS_PRODUTO()) {
        auto it = dados.find(c.nome);
        if (it == dados.end() && editando) continue;
        valores.emplace_back(&c, converter_como<Erro>(c, it == dados.end() ? c.padrao : *it));
    }
    auto valor_de = [&](std::string_view nome) -> Convertido* {
        for (auto& [c, v] : valores)
            if (c->nome == nome) return &v;
        return nullptr;
    };
    if (!editando)
        for (auto& [c, v] : valores)
            if (c->obrigatorio && vazio(v)) throw Erro(fmt::format("O campo {} é obrigatório.", c->rotulo));

    // The checks below read what other products hold: from here on under the write lock.
    return escrever(sessao, [&] {
        const int64_t proprio = id.value_or(0);
        if (auto* v = valor_de("codigo_barras"); v && !vazio(*v)) {
            const auto& codigo = std::get<std::string>(*v);
            if (_em_uso(sessao, "codigo_barras", codigo, proprio))
                throw Erro(fmt::format("Já existe produto com o código {}.", codigo));
        }
        if (auto* v = valor_de("codigo")) {
            auto normal = normalizar_codigo_interno(vazio(*v) ? std::nullopt
                                                              : std::optional<std::string_view>(std::get<std::string>(*v)));
            *v = normal ? Convertido{*normal} : Convertido{};
            if (normal && _em_uso(sessao, "codigo", *normal, proprio))
                throw Erro(fmt::format("Já existe produto com o código interno {}.", *normal));
        }
        if (auto* v = valor_de("preco"); v && !vazio(*v) && std::get<Decimal>(*v) <= Decimal(0))
            throw Erro("Preço de venda deve ser maior que zero.");

        auto produto = editando ? _carregar(sessao, *id) : std::make_shared<Produto>();

        // Every value checked against its column before the first is assigned.
        const Tabela& tabela = Produto::descritor();
        std::vector<std::pair<const Coluna*, Valor>> armazenar;
        for (auto& [c, v] : valores) {
            if (vazio(v)) {
                if (auto substituto = _no_lugar_do_nulo(c->nome)) v = *substituto;
                else if (!editando && _padrao_da_coluna_na_criacao(c->nome)) continue;
            }
            if (c->nome == "unidade" && !vazio(v))
                v = texto::prefixo(texto::maiusculas(std::get<std::string>(v)), TAMANHO_UNIDADE);
            const Coluna& coluna = *tabela.coluna(c->nome);
            try {
                armazenar.emplace_back(&coluna, valor_para_coluna(*c, coluna, v));
            } catch (const ConversaoError& e) {
                throw Erro(e.what());
            }
        }
        for (auto& [coluna, v] : armazenar) coluna->escrever(*produto, v);
        if (!editando) sessao.adicionar(produto);
        return produto;
    });
}

std::shared_ptr<Produto> definir_ativo(Sessao& sessao, int64_t produto_id, bool ativo) {
    return escrever(sessao, [&] {
        auto p = _carregar(sessao, produto_id);
        p->ativo = ativo;
        return p;
    });
}

void excluir(Sessao& sessao, int64_t produto_id) {
    escrever(sessao, [&] { sessao.excluir(_carregar(sessao, produto_id)); });
}

// ---- counter lookups -------------------------------------------------------------------------------

std::shared_ptr<Produto> buscar_produto(Sessao& sessao, std::string_view codigo_lido) {
    std::string codigo(texto::aparar(codigo_lido));
    if (codigo.empty()) return nullptr;
    if (auto p = sessao.primeiro<Produto>("WHERE codigo_barras = ? AND ativo = 1 ORDER BY id", {codigo})) return p;
    if (auto p = sessao.primeiro<Produto>(
            "WHERE conversao_cod_barras = ? AND conversao_ativa = 1 AND ativo = 1 ORDER BY id", {codigo}))
        return p;
    if (_so_digitos(codigo))
        return sessao.primeiro<Produto>("WHERE codigo = ? AND ativo = 1 ORDER BY id", {_sem_zeros_a_esquerda(codigo)});
    return nullptr;
}

std::vector<std::shared_ptr<Produto>> buscar_por_descricao(Sessao& sessao, std::string_view termo, int limite) {
    auto aparado = texto::aparar(termo);
    if (aparado.empty() || limite <= 0) return {};
    std::string agulha = texto::dobrar(aparado);
    if (agulha.empty() || agulha.find('\0') != std::string::npos) return {};
    auto ids = indice_texto::obter(sessao, TABELA_MARCA_DESCRICOES, _descricoes, &_remendo_descricoes())
                   ->buscar({.agulha = agulha, .exigidas = MARCA_ATIVO}, size_t(limite));
    if (ids.empty()) return {};
    return _produtos_na_ordem(sessao, ids, agulha);
}

Decimal quantidade_convertida(const Produto& produto, std::string_view codigo, const Decimal& quantidade) {
    if (!produto.conversao_ativa || !produto.conversao_cod_barras) return quantidade;
    if (texto::aparar(codigo) != *produto.conversao_cod_barras) return quantidade;
    // A zero factor would make a sale of nothing, or a division by zero at the counter.
    const Decimal fator = produto.conversao_quantidade.zero() ? Decimal(1) : produto.conversao_quantidade;
    return produto.conversao_divide ? quantidade / fator : quantidade * fator;
}

}  // namespace pelmar::core::produto_service
