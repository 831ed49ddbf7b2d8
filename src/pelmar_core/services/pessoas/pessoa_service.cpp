#include "pelmar_core/services/pessoas/pessoa_service.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "pelmar_core/base/decimal.h"
#include "pelmar_core/base/tempo.h"
#include "pelmar_core/base/texto.h"
#include "pelmar_core/services/comum/indice_texto.h"

namespace pelmar::core::pessoa_service {

namespace {

constexpr std::string_view NAO_ENCONTRADO = "Registro não encontrado.";
constexpr std::string_view DATA_INVALIDA = "Data inválida (use AAAA-MM-DD).";
constexpr std::string_view LIMITE_INVALIDO = "Limite de crédito inválido.";
// SQLite keeps a NUMERIC exactly up to 15 significant digits; the limit is stored with 2 places.
constexpr int DIGITOS_LIMITE = 15;

[[noreturn]] void _erro(std::string_view mensagem) { throw PessoaInvalidaError(std::string(mensagem)); }

const Json& _valor(const Json& dados, std::string_view chave) {
    static const Json NULO;
    auto it = dados.find(chave);
    return it == dados.end() ? NULO : *it;
}

std::string _digitos(std::string_view s) {
    std::string d;
    for (char c : s)
        if (c >= '0' && c <= '9') d += c;
    return d;
}

// ---- reading one input value ------------------------------------------------------------------

// A text as typed, trimmed; numbers are taken by their written form (a CEP sent as 1310100).
// Null is no text; anything else is refused.
std::optional<std::string> _texto_bruto(const Json& v, std::string_view rotulo) {
    if (v.is_null()) return std::nullopt;
    if (v.is_string()) return std::string(texto::aparar(v.get_ref<const std::string&>()));
    if (v.is_number_integer()) return v.dump();
    if (v.is_number_float()) return Decimal::de_double(v.get<double>()).texto();
    _erro(fmt::format("Valor inválido no campo {}.", rotulo));
}

// A trimmed text, empty becoming null, no longer than its column.
std::optional<std::string> _texto(const Json& v, std::string_view rotulo, const Coluna& coluna) {
    auto t = _texto_bruto(v, rotulo);
    if (!t || t->empty()) return std::nullopt;
    // Longer than the column would be refused by the central server at the next exchange.
    if (coluna.tamanho > 0 && texto::caracteres(*t) > static_cast<size_t>(coluna.tamanho))
        _erro(fmt::format("O campo {} aceita até {} caracteres.", rotulo, coluna.tamanho));
    return t;
}

bool _booleano(const Json& v, std::string_view rotulo, bool padrao) {
    if (v.is_null()) return padrao;
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number_integer() && (v.get<int64_t>() == 0 || v.get<int64_t>() == 1)) return v.get<int64_t>() == 1;
    if (v.is_string()) {
        std::string t = texto::minusculas(texto::aparar(v.get_ref<const std::string&>()));
        if (t.empty()) return padrao;
        if (t == "true" || t == "1" || t == "sim" || t == "s" || t == "on") return true;
        if (t == "false" || t == "0" || t == "não" || t == "nao" || t == "n" || t == "off") return false;
    }
    _erro(fmt::format("Valor inválido no campo {}.", rotulo));
}

int64_t _inteiro(const Json& v, std::string_view rotulo, int64_t padrao) {
    if (v.is_null()) return padrao;
    if (v.is_number_integer()) return v.get<int64_t>();
    if (v.is_string()) {
        std::string_view t = texto::aparar(v.get_ref<const std::string&>());
        if (t.empty()) return padrao;
        int64_t n = 0;
        auto [fim, erro] = std::from_chars(t.data(), t.data() + t.size(), n);
        if (erro == std::errc() && fim == t.data() + t.size()) return n;
    }
    _erro(fmt::format("O campo {} deve ser um número inteiro.", rotulo));
}

std::string _nome(const Json& v) {
    constexpr std::string_view ROTULO = "Nome / Razão Social";
    auto nome = _texto(v, ROTULO, *Pessoa::descritor().coluna("nome_razao_social"));
    if (!nome) _erro(fmt::format("O campo {} é obrigatório.", ROTULO));
    return *nome;
}

std::optional<std::string> _documento(const Json& v) {
    auto t = _texto_bruto(v, "CPF/CNPJ");
    return t ? normalizar_documento(*t) : std::nullopt;
}

// The limit has its own reading: commas become dots and nothing else, so a dot that groups
// thousands ("1.500,50") makes it unreadable instead of a thousand times smaller.
Decimal _limite(const Json& v) {
    std::optional<Decimal> d;
    if (v.is_null()) {
        d = Decimal(0);
    } else if (v.is_number_integer()) {
        d = Decimal(v.get<int64_t>());
    } else if (v.is_number_float()) {
        d = Decimal::de_double(v.get<double>());
    } else if (v.is_string()) {
        std::string t(texto::aparar(v.get_ref<const std::string&>()));
        std::replace(t.begin(), t.end(), ',', '.');
        d = t.empty() ? std::optional<Decimal>(Decimal(0)) : Decimal::tentar(t);
    }
    if (!d) _erro(LIMITE_INVALIDO);
    if (d->negativo()) _erro("Limite de crédito não pode ser negativo.");
    Decimal centavos = d->quantizar(2);
    if (centavos != *d) _erro("Limite de crédito aceita no máximo 2 casas decimais.");
    if (centavos.digitos_significativos() > DIGITOS_LIMITE) _erro("Limite de crédito muito alto.");
    return centavos;
}

// A date or date-time kept as written, without its time zone: a birthday typed with an offset
// must not move to another day when taken to UTC.
std::optional<Instante> _aniversario(const Json& v) {
    if (v.is_null()) return std::nullopt;
    if (!v.is_string()) _erro(DATA_INVALIDA);
    std::string t(texto::aparar(v.get_ref<const std::string&>()));
    if (t.empty()) return std::nullopt;
    if (t.size() > 11 && (t[10] == 'T' || t[10] == 't' || t[10] == ' ')) {
        size_t fuso = t.find_first_of("Zz+-", 11);
        if (fuso != std::string::npos) t.erase(fuso);
    }
    auto instante = ler_iso8601(t);
    if (!instante) _erro(DATA_INVALIDA);
    return instante;
}

std::optional<int64_t> _id(const Json& dados) {
    const Json& v = _valor(dados, "id");
    if (v.is_null()) return std::nullopt;
    if (v.is_string() && texto::aparar(v.get_ref<const std::string&>()).empty()) return std::nullopt;
    int64_t id = 0;
    try {
        id = _inteiro(v, "id", 0);
    } catch (const PessoaInvalidaError&) {
        _erro(NAO_ENCONTRADO);
    }
    if (id == 0) return std::nullopt;
    return id;
}

// ---- scalar fields ------------------------------------------------------------------------------

struct CampoTexto {
    std::string_view chave;
    std::string_view rotulo;
    std::optional<std::string> Pessoa::*membro;
};
const CampoTexto TEXTOS_PESSOA[] = {
    {"apelido_nome_fantasia", "Apelido / Nome Fantasia", &Pessoa::apelido_nome_fantasia},
    {"ie_rg", "IE / RG", &Pessoa::ie_rg},
    {"inscricao_municipal", "Inscrição Municipal", &Pessoa::inscricao_municipal},
    {"suframa", "SUFRAMA", &Pessoa::suframa},
    {"cnae", "CNAE", &Pessoa::cnae},
    {"natureza_juridica", "Natureza Jurídica", &Pessoa::natureza_juridica},
    {"rntrc", "RNTRC", &Pessoa::rntrc},
    {"website", "Site", &Pessoa::website},
    {"observacoes", "Observações", &Pessoa::observacoes},
};

struct CampoBooleano {
    std::string_view chave;
    std::string_view rotulo;
    bool Pessoa::*membro;
};

std::vector<CampoBooleano> _booleanos() {
    std::vector<CampoBooleano> r{{"pessoa_fisica", "Pessoa Física", &Pessoa::pessoa_fisica}};
    for (auto& p : PAPEIS) r.push_back({p.coluna, p.rotulo, p.membro});
    r.push_back({"estrangeiro", "Estrangeiro", &Pessoa::estrangeiro});
    r.push_back({"ativo", "Ativo", &Pessoa::ativo});
    return r;
}

// Reads every field after the limit (texts, flags, codes, birthday) that `dados` holds onto
// `pessoa`; a key holding null takes the field's default. Keys absent are left alone: on a fresh
// record that is the default.
void _ler_demais(const Json& dados, Pessoa& pessoa) {
    static const Pessoa PADRAO;
    static const std::vector<CampoBooleano> BOOLEANOS = _booleanos();
    const Tabela& t = Pessoa::descritor();
    for (auto& c : TEXTOS_PESSOA)
        if (dados.contains(c.chave)) pessoa.*c.membro = _texto(_valor(dados, c.chave), c.rotulo, *t.coluna(c.chave));
    for (auto& c : BOOLEANOS)
        if (dados.contains(c.chave)) pessoa.*c.membro = _booleano(_valor(dados, c.chave), c.rotulo, PADRAO.*c.membro);
    if (dados.contains("tipo_contribuinte"))
        pessoa.tipo_contribuinte = _inteiro(dados["tipo_contribuinte"], "Tipo de Contribuinte", PADRAO.tipo_contribuinte);
    if (dados.contains("regime_tributario")) {
        int64_t regime = _inteiro(dados["regime_tributario"], "Regime Tributário", 0);
        pessoa.regime_tributario = regime == 0 ? PADRAO.regime_tributario : regime;
    }
    if (dados.contains("aniversario")) pessoa.aniversario = _aniversario(dados["aniversario"]);
}

// Saving never touches `cliente_desde` and `pontos`: the first is history, the second moves only
// with sales.
void _copiar_escalares(const Pessoa& de, Pessoa& para) {
    const auto& colunas = Pessoa::descritor().colunas;
    for (size_t i = 7; i < colunas.size(); ++i) {  // the seven base columns come first
        const Coluna& c = colunas[i];
        if (c.nome == "cliente_desde" || c.nome == "pontos") continue;
        c.escrever(para, c.ler(de));
    }
}

void _conferir_unico(Sessao& sessao, const std::string& documento, std::optional<int64_t> proprio_id) {
    // Two holders can arrive through synchronization; the message names the oldest one.
    auto outro = sessao.primeiro<Pessoa>("WHERE cpf_cnpj = ? AND id <> ? ORDER BY id",
                                         {documento, proprio_id.value_or(0)});
    if (outro)
        _erro(fmt::format("CPF/CNPJ já cadastrado como {} (“{}”).", descrever_papeis(*outro),
                          outro->nome_razao_social));
}

// ---- lists ------------------------------------------------------------------------------------

template <class T> struct CampoFilho {
    std::string_view chave;
    std::string_view rotulo;
    std::optional<std::string> T::*membro;
};

const CampoFilho<PessoaEndereco> TEXTOS_ENDERECO[] = {
    {"descricao", "Descrição do endereço", &PessoaEndereco::descricao},
    {"cep", "CEP", &PessoaEndereco::cep},
    {"logradouro", "Logradouro", &PessoaEndereco::logradouro},
    {"numero", "Número", &PessoaEndereco::numero},
    {"complemento", "Complemento", &PessoaEndereco::complemento},
    {"ponto_ref", "Ponto de Referência", &PessoaEndereco::ponto_ref},
    {"bairro", "Bairro", &PessoaEndereco::bairro},
    {"cidade", "Cidade", &PessoaEndereco::cidade},
    {"cod_municipal", "Código do Município", &PessoaEndereco::cod_municipal},
    {"uf", "UF", &PessoaEndereco::uf},
};

template <class T> std::optional<std::string> _texto_filho(const Json& e, std::string_view chave, std::string_view rotulo) {
    return _texto(_valor(e, chave), rotulo, *T::descritor().coluna(chave));
}

// An address, or null when it names no place (no logradouro, CEP or city).
std::shared_ptr<PessoaEndereco> _endereco(const Json& e) {
    auto r = std::make_shared<PessoaEndereco>();
    for (auto& c : TEXTOS_ENDERECO) (*r).*c.membro = _texto_filho<PessoaEndereco>(e, c.chave, c.rotulo);
    r->tipo = _texto_filho<PessoaEndereco>(e, "tipo", "Tipo do endereço").value_or(PessoaEndereco{}.tipo);
    r->pais = _texto_filho<PessoaEndereco>(e, "pais", "País").value_or(*PessoaEndereco{}.pais);
    if (!r->logradouro && !r->cep && !r->cidade) return nullptr;
    return r;
}

// A phone or an e-mail: kept only when its main text (the number, the address) is filled in.
template <class T>
std::shared_ptr<T> _contato(const Json& e, std::string T::*principal, std::string_view chave, std::string_view rotulo,
                            std::string_view de) {
    auto valor = _texto_filho<T>(e, chave, rotulo);
    auto tipo = _texto_filho<T>(e, "tipo", fmt::format("Tipo {}", de));
    auto descricao = _texto_filho<T>(e, "descricao", fmt::format("Descrição {}", de));
    if (!valor) return nullptr;
    auto r = std::make_shared<T>();
    (*r).*principal = *valor;
    r->tipo = tipo.value_or(r->tipo);
    r->descricao = descricao;
    return r;
}

// A list of the input: none when its key is absent or null (the stored list stays), otherwise
// the entries worth keeping, in order. Anything but a list of dictionaries is refused.
template <class T, class Ler>
std::optional<std::vector<std::shared_ptr<T>>> _lista(const Json& dados, std::string_view chave,
                                                      std::string_view mensagem, Ler ler) {
    const Json& v = _valor(dados, chave);
    if (v.is_null()) return std::nullopt;
    if (!v.is_array()) _erro(mensagem);
    std::vector<std::shared_ptr<T>> r;
    for (auto& e : v) {
        if (!e.is_object()) _erro(mensagem);
        if (auto item = ler(e)) r.push_back(std::move(item));
    }
    return r;
}

struct Listas {
    std::optional<std::vector<std::shared_ptr<PessoaEndereco>>> enderecos;
    std::optional<std::vector<std::shared_ptr<PessoaTelefone>>> telefones;
    std::optional<std::vector<std::shared_ptr<PessoaEmail>>> emails;
};

Listas _ler_listas(const Json& dados) {
    Listas l;
    l.telefones = _lista<PessoaTelefone>(dados, "telefones", "Lista de telefones inválida.", [](const Json& e) {
        return _contato(e, &PessoaTelefone::numero, "numero", "Telefone", "do telefone");
    });
    l.emails = _lista<PessoaEmail>(dados, "emails", "Lista de e-mails inválida.", [](const Json& e) {
        return _contato(e, &PessoaEmail::endereco, "endereco", "E-mail", "do e-mail");
    });
    l.enderecos = _lista<PessoaEndereco>(dados, "enderecos", "Lista de endereços inválida.", _endereco);
    return l;
}

template <class T> std::vector<std::shared_ptr<T>> _filhos(Sessao& sessao, int64_t pessoa_id) {
    return sessao.consultar<T>("WHERE pessoa_id = ? ORDER BY id", {pessoa_id});
}

// The foreign keys do not cascade in this schema: the rows left out are deleted here.
template <class T>
void _substituir(Sessao& sessao, int64_t pessoa_id, const std::optional<std::vector<std::shared_ptr<T>>>& novos) {
    if (!novos) return;
    for (auto& antigo : _filhos<T>(sessao, pessoa_id)) sessao.excluir(antigo);
    for (auto& n : *novos) {
        n->pessoa_id = pessoa_id;
        sessao.adicionar(n);
    }
}

// The stored first address takes every value of `novo`; without one, `novo` becomes it.
void _definir_primeiro_endereco(Sessao& sessao, int64_t pessoa_id, const std::shared_ptr<PessoaEndereco>& novo) {
    auto atuais = _filhos<PessoaEndereco>(sessao, pessoa_id);
    novo->pessoa_id = pessoa_id;
    if (atuais.empty()) {
        sessao.adicionar(novo);
        return;
    }
    const auto& colunas = PessoaEndereco::descritor().colunas;
    for (size_t i = 7; i < colunas.size(); ++i) colunas[i].escrever(*atuais.front(), colunas[i].ler(*novo));
}

// ---- reading persons ---------------------------------------------------------------------------

std::string _marcas(size_t n) {
    std::string m;
    for (size_t i = 0; i < n; ++i) m += i ? ", ?" : "?";
    return m;
}

// The persons of `ids` with their lists, in the order of `ids`; ids that do not exist are left out.
std::vector<FichaPessoa> _fichas(Sessao& sessao, const std::vector<int64_t>& ids) {
    constexpr size_t LOTE = 500;  // well below SQLite's limit of bound parameters
    std::unordered_map<int64_t, FichaPessoa> por_id;
    for (size_t inicio = 0; inicio < ids.size(); inicio += LOTE) {
        std::vector<Parametro> params(ids.begin() + inicio, ids.begin() + std::min(ids.size(), inicio + LOTE));
        std::string em = "IN (" + _marcas(params.size()) + ")";
        for (auto& p : sessao.consultar<Pessoa>("WHERE id " + em, params)) por_id[p->id].pessoa = p;
        std::string filhos = "WHERE pessoa_id " + em + " ORDER BY id";
        for (auto& e : sessao.consultar<PessoaEndereco>(filhos, params)) por_id[e->pessoa_id].enderecos.push_back(e);
        for (auto& t : sessao.consultar<PessoaTelefone>(filhos, params)) por_id[t->pessoa_id].telefones.push_back(t);
        for (auto& e : sessao.consultar<PessoaEmail>(filhos, params)) por_id[e->pessoa_id].emails.push_back(e);
    }
    std::vector<FichaPessoa> r;
    r.reserve(ids.size());
    for (int64_t id : ids) {
        auto it = por_id.find(id);
        if (it != por_id.end() && it->second.pessoa) r.push_back(std::move(it->second));
    }
    return r;
}

// ---- the search of the listing ------------------------------------------------------------------
//
// Matching ignores case and accents, which no SQLite index can do, and a name held by one person
// would otherwise cost a read and a fold of the whole file per search. So the search runs over the
// in-memory index of every person of the file (services/comum/indice_texto.h), trusted while the mark
// TABELA_MARCA_BUSCA_PESSOAS is unchanged: the folded name and nickname, the document as the key,
// a flag per role and one for the active state, in name order.

constexpr uint32_t MARCA_ATIVO = 1u << PAPEIS.size();

uint32_t _marca_do_papel(const Papel& p) { return 1u << size_t(&p - PAPEIS.data()); }

const std::string* _texto_guardado(const Valor& v) { return std::get_if<std::string>(&v); }

std::vector<indice_texto::Entrada> _pessoas_para_busca(Sessao& sessao) {
    // The flags come as one number: each set when its column IS 1, as the listing has always
    // compared them.
    std::string marcas;
    for (auto& p : PAPEIS) marcas += fmt::format("(\"{}\" IS 1) * {} + ", p.coluna, _marca_do_papel(p));
    marcas += fmt::format("(\"ativo\" IS 1) * {}", MARCA_ATIVO);
    auto linhas = sessao.linhas("SELECT id, nome_razao_social, apelido_nome_fantasia, cpf_cnpj, " + marcas +
                                " FROM pessoas");
    // Byte order of the names, as SQLite's BINARY collation orders them, then the id.
    static const std::string SEM_NOME;
    struct Ordem {
        const std::string* nome;
        int64_t id;
        const Linha* linha;
    };
    std::vector<Ordem> ordem;
    ordem.reserve(linhas.size());
    for (auto& l : linhas) {
        auto* nome = _texto_guardado(l[1]);
        ordem.push_back({nome ? nome : &SEM_NOME, detalhe::inteiro_de(l[0]), &l});
    }
    std::sort(ordem.begin(), ordem.end(),
              [](const Ordem& a, const Ordem& b) { return std::tie(*a.nome, a.id) < std::tie(*b.nome, b.id); });
    std::vector<indice_texto::Entrada> entradas;
    entradas.reserve(ordem.size());
    for (auto& o : ordem) {
        const Linha& l = *o.linha;
        indice_texto::Entrada e{.id = o.id, .texto = texto::dobrar(*o.nome)};
        e.texto += '\0';
        if (auto* apelido = _texto_guardado(l[2])) e.texto += texto::dobrar(*apelido);
        if (auto* doc = _texto_guardado(l[3])) e.chave = *doc;
        e.marcas = uint32_t(detalhe::inteiro_de(l[4]));
        entradas.push_back(std::move(e));
    }
    return entradas;
}

// What the listing asks for: a filter (trimmed; empty keeps everyone) folded and its digits.
struct Busca {
    const Papel* papel = nullptr;
    bool incluir_inativos = true;
    std::optional<std::string> dobrado;  // none without a filter
    std::string digitos;                 // a document must equal them

    indice_texto::Consulta consulta() const {
        uint32_t exigidas = (papel ? _marca_do_papel(*papel) : 0) | (incluir_inativos ? 0 : MARCA_ATIVO);
        return {.agulha = dobrado ? std::string_view(*dobrado) : std::string_view(), .chave = digitos,
                .exigidas = exigidas};
    }

    // The same rule on a loaded person: one this session read earlier is returned as it is in
    // memory, which the index may not have seen.
    bool corresponde(const Pessoa& p) const {
        if (papel && !(p.*papel->membro)) return false;
        if (!incluir_inativos && !p.ativo) return false;
        if (!dobrado) return true;
        auto contem = [&](const std::string& t) { return texto::dobrar(t).find(*dobrado) != std::string::npos; };
        if (dobrado->find('\0') == std::string::npos &&
            (contem(p.nome_razao_social) || (p.apelido_nome_fantasia && contem(*p.apelido_nome_fantasia))))
            return true;
        return !digitos.empty() && p.cpf_cnpj == digitos;
    }
};

}  // namespace

const Papel* papel(std::string_view chave) {
    for (auto& p : PAPEIS)
        if (p.chave == chave) return &p;
    return nullptr;
}

std::string descrever_papeis(const Pessoa& pessoa) {
    std::string r;
    for (auto& p : PAPEIS)
        if (pessoa.*p.membro) r += (r.empty() ? "" : ", ") + std::string(p.rotulo);
    return r.empty() ? "cadastro" : r;
}

std::optional<std::string> normalizar_documento(std::string_view documento) {
    std::string d = _digitos(documento);
    if (d.empty()) return std::nullopt;
    if (d.size() != 11 && d.size() != 14) _erro("CPF/CNPJ deve ter 11 ou 14 dígitos.");
    return d;
}

namespace {

bool _so_digitos(std::string_view d) {
    return !d.empty() && std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A run of one digit passes the modulus-11 arithmetic but names nobody.
bool _repetido(std::string_view d) { return d.find_first_not_of(d.front()) == std::string_view::npos; }

// The check digit over the first `n` digits with the weights given from the left.
int _digito_verificador(std::string_view d, std::size_t n, const int* pesos) {
    int soma = 0;
    for (std::size_t i = 0; i < n; ++i) soma += (d[i] - '0') * pesos[i];
    const int resto = soma % 11;
    return resto < 2 ? 0 : 11 - resto;
}

}  // namespace

bool cpf_valido(std::string_view d) {
    if (d.size() != 11 || !_so_digitos(d) || _repetido(d)) return false;
    static const int PRIMEIRO[] = {10, 9, 8, 7, 6, 5, 4, 3, 2};
    static const int SEGUNDO[] = {11, 10, 9, 8, 7, 6, 5, 4, 3, 2};
    return _digito_verificador(d, 9, PRIMEIRO) == d[9] - '0' && _digito_verificador(d, 10, SEGUNDO) == d[10] - '0';
}

bool cnpj_valido(std::string_view d) {
    if (d.size() != 14 || !_so_digitos(d) || _repetido(d)) return false;
    static const int PRIMEIRO[] = {5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
    static const int SEGUNDO[] = {6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
    return _digito_verificador(d, 12, PRIMEIRO) == d[12] - '0' && _digito_verificador(d, 13, SEGUNDO) == d[13] - '0';
}

std::optional<std::string> documento_conferido(std::string_view documento) {
    auto d = normalizar_documento(documento);
    if (!d) return d;
    if (d->size() == 11 && !cpf_valido(*d)) _erro("CPF inválido: confira os dígitos.");
    if (d->size() == 14 && !cnpj_valido(*d)) _erro("CNPJ inválido: confira os dígitos.");
    return d;
}

std::vector<FichaPessoa> listar(Sessao& sessao, std::optional<std::string_view> chave_papel, std::string_view filtro,
                                bool incluir_inativos, std::optional<size_t> limite) {
    const Papel* p = nullptr;
    if (chave_papel && !chave_papel->empty()) {
        p = papel(*chave_papel);
        if (!p) _erro(fmt::format("Papel desconhecido: {}", *chave_papel));
    }
    if (limite && *limite == 0) return {};
    Busca busca{.papel = p, .incluir_inativos = incluir_inativos};
    if (auto f = texto::aparar(filtro); !f.empty()) {
        busca.dobrado = texto::dobrar(f);
        busca.digitos = _digitos(f);
    }
    auto ids = indice_texto::obter(sessao, TABELA_MARCA_BUSCA_PESSOAS, _pessoas_para_busca)
                   ->buscar(busca.consulta(), limite.value_or(SIZE_MAX));
    auto fichas = _fichas(sessao, ids);
    std::erase_if(fichas, [&](const FichaPessoa& f) { return !busca.corresponde(*f.pessoa); });
    return fichas;
}

FichaPessoa obter(Sessao& sessao, int64_t pessoa_id) {
    auto r = _fichas(sessao, {pessoa_id});
    if (r.empty()) _erro(NAO_ENCONTRADO);
    return std::move(r.front());
}

std::optional<FichaPessoa> por_documento(Sessao& sessao, std::string_view documento) {
    std::string d = _digitos(documento);
    if (d.empty()) return std::nullopt;
    auto id = sessao.escalar("SELECT id FROM pessoas WHERE cpf_cnpj = ? ORDER BY id LIMIT 1", {d});
    if (!id) return std::nullopt;
    return obter(sessao, detalhe::inteiro_de(*id));
}

FichaPessoa salvar(Sessao& sessao, const Json& dados) {
    if (!dados.is_object()) _erro("Dados da pessoa inválidos.");
    sessao.iniciar_escrita();
    auto id = _id(dados);
    Pessoa novo;  // absent keys keep these defaults: saving replaces every scalar field
    novo.nome_razao_social = _nome(_valor(dados, "nome_razao_social"));
    novo.cpf_cnpj = _documento(_valor(dados, "cpf_cnpj"));
    if (novo.cpf_cnpj) _conferir_unico(sessao, *novo.cpf_cnpj, id);
    novo.limite_credito = _limite(_valor(dados, "limite_credito"));
    std::shared_ptr<Pessoa> pessoa;
    if (id && !(pessoa = sessao.obter<Pessoa>(*id))) _erro(NAO_ENCONTRADO);
    _ler_demais(dados, novo);
    Listas listas = _ler_listas(dados);

    if (!pessoa) {
        pessoa = std::make_shared<Pessoa>();
        sessao.adicionar(pessoa);
    }
    _copiar_escalares(novo, *pessoa);
    sessao.flush();  // a new person gets its id here, for its lists
    _substituir(sessao, pessoa->id, listas.telefones);
    _substituir(sessao, pessoa->id, listas.emails);
    _substituir(sessao, pessoa->id, listas.enderecos);
    sessao.commit();
    return obter(sessao, pessoa->id);
}

FichaPessoa alterar(Sessao& sessao, int64_t pessoa_id, const Json& campos, const Json& primeiro_endereco) {
    if (!campos.is_object() && !campos.is_null()) _erro("Dados da pessoa inválidos.");
    sessao.iniciar_escrita();
    auto pessoa = sessao.obter<Pessoa>(pessoa_id);
    if (!pessoa) _erro(NAO_ENCONTRADO);
    Pessoa novo = *pessoa;
    if (campos.contains("nome_razao_social")) novo.nome_razao_social = _nome(campos["nome_razao_social"]);
    if (campos.contains("cpf_cnpj")) {
        novo.cpf_cnpj = _documento(campos["cpf_cnpj"]);
        if (novo.cpf_cnpj) _conferir_unico(sessao, *novo.cpf_cnpj, pessoa_id);
    }
    if (campos.contains("limite_credito")) novo.limite_credito = _limite(campos["limite_credito"]);
    _ler_demais(campos, novo);
    std::shared_ptr<PessoaEndereco> endereco;
    if (!primeiro_endereco.is_null()) {
        if (!primeiro_endereco.is_object()) _erro("Endereço inválido.");
        endereco = _endereco(primeiro_endereco);
    }

    _copiar_escalares(novo, *pessoa);
    if (endereco) _definir_primeiro_endereco(sessao, pessoa_id, endereco);
    sessao.commit();
    return obter(sessao, pessoa_id);
}

std::shared_ptr<Pessoa> definir_ativo(Sessao& sessao, int64_t pessoa_id, bool ativo) {
    sessao.iniciar_escrita();
    auto pessoa = sessao.obter<Pessoa>(pessoa_id);
    if (!pessoa) _erro(NAO_ENCONTRADO);
    pessoa->ativo = ativo;
    sessao.commit();
    return pessoa;
}

void excluir(Sessao& sessao, int64_t pessoa_id) {
    sessao.iniciar_escrita();
    auto pessoa = sessao.obter<Pessoa>(pessoa_id);
    if (!pessoa) _erro(NAO_ENCONTRADO);
    for (auto& e : _filhos<PessoaEndereco>(sessao, pessoa_id)) sessao.excluir(e);
    for (auto& t : _filhos<PessoaTelefone>(sessao, pessoa_id)) sessao.excluir(t);
    for (auto& e : _filhos<PessoaEmail>(sessao, pessoa_id)) sessao.excluir(e);
    sessao.excluir(pessoa);
    sessao.commit();
}

}  // namespace pelmar::core::pessoa_service
