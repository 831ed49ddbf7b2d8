/*
 * Plays the city's provider on the local disk: it checks an RPS against the provider's rules and
 * keeps the issued notes in a JSON register. An RPS text is parsed and its sections checked on
 * loading; its values are judged later by conferir_rps, which returns the first broken rule. A
 * Registro object holds an exclusive file lock for its whole life and works on a copy of the
 * register in memory, which each conversion or cancellation writes back whole. Searches and
 * changes that depend on each other must therefore use the same object.
 */
#include "provedor.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "util.h"

namespace acbr_emulador::nfse {

namespace fs = std::filesystem;

namespace {

// yyyymmdd of a "dd/mm/yyyy" date that exists, or nothing.
std::optional<int> data_de(std::string_view texto) {
    int d = 0, m = 0, a = 0;
    std::string t(aparar(texto));
    char resto = 0;
    // The %c after the year must find nothing: "5/3/2026xx" also has 10 characters but converts a
    // fourth item and is refused.
    if (t.size() != 10 || std::sscanf(t.c_str(), "%2d/%2d/%4d%c", &d, &m, &a, &resto) != 3) return std::nullopt;
    // February allows 29 here; the leap year test below takes it back for common years.
    static const int DIAS[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (a < 1900 || m < 1 || m > 12 || d < 1 || d > DIAS[m - 1]) return std::nullopt;
    bool bissexto = (a % 4 == 0 && a % 100 != 0) || a % 400 == 0;
    if (m == 2 && d == 29 && !bissexto) return std::nullopt;
    // Year first, so comparing the integers compares the dates: 05/03/2026 gives 20260305, below
    // 20261220.
    return a * 10000 + m * 100 + d;
}

// Today in local time, in the same form as data_de so the two compare directly.
int hoje() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return (tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
}

// The length chooses the rule, 11 digits for a CPF and 14 for a CNPJ; any other length is invalid,
// the empty string included.
bool documento_valido(const std::string& d) {
    return (d.size() == 11 && cpf_valido(d)) || (d.size() == 14 && cnpj_valido(d));
}

bool municipio_valido(const std::string& c) { return c.size() == 7 && todos_digitos(c) && c[0] != '0'; }

// Sections an RPS cannot lack. Tomador is left out because the customer is optional.
const char* const SECOES[] = {"IdentificacaoRps", "Prestador", "Servico", "Valores"};

}  // namespace

// Undoes the escapes that keep a value on one INI line. One pass from the left consumes each pair
// whole, so an escaped backslash followed by "n" stays a backslash and an "n" instead of becoming
// a line break. A backslash before any other character, or at the end, is kept.
std::string valor_lido(std::string_view v) {
    std::string r;
    r.reserve(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '\\' && i + 1 < v.size() && (v[i + 1] == 'n' || v[i + 1] == '\\')) {
            r += v[i + 1] == 'n' ? '\n' : '\\';
            ++i;
        } else {
            r += v[i];
        }
    }
    return r;
}

// A missing key or section reads as an empty string, so the rules below need one test for both.
std::string Rps::valor(std::string_view secao, std::string_view chave) const {
    return valor_lido(ini.valor(secao, chave).value_or(""));
}

Rps carregar_rps(std::string_view texto) {
    Rps r{Ini::ler(texto)};
    for (const char* s : SECOES)
        if (!r.ini.tem_secao(s)) throw Falha(std::string("CarregarINI: o RPS não tem a seção [") + s + "].");
    return r;
}

// The order of the tests decides which code is reported when several rules are broken. No value
// means the RPS is accepted.
std::optional<Recusa> conferir_rps(const Rps& r) {
    std::string prestador = so_digitos(r.valor("Prestador", "CNPJCPF"));
    if (!documento_valido(prestador))
        return Recusa{"E46", "CPF/CNPJ do prestador inválido: " + r.valor("Prestador", "CNPJCPF") + "."};
    std::string tomador = so_digitos(r.valor("Tomador", "CNPJCPF"));
    if (!tomador.empty() && !documento_valido(tomador))
        return Recusa{"E61", "CPF/CNPJ do tomador inválido: " + r.valor("Tomador", "CNPJCPF") + "."};
    if (!municipio_valido(r.valor("Prestador", "CodigoMunicipio")))
        return Recusa{"E41", "Código do município do prestador deve ter 7 dígitos (IBGE)."};
    if (!municipio_valido(r.valor("Servico", "CodigoMunicipio")))
        return Recusa{"E42", "Código do município da prestação deve ter 7 dígitos (IBGE)."};
    std::string mun_tomador = r.valor("Tomador", "CodigoMunicipio");
    if (!mun_tomador.empty() && !municipio_valido(mun_tomador))
        return Recusa{"E43", "Código do município do tomador deve ter 7 dígitos (IBGE)."};
    std::string numero = r.valor("IdentificacaoRps", "Numero");
    // Leading zeros are allowed but an all-zero number is not: "007" passes, "000" does not.
    if (numero.empty() || numero.size() > 15 || !todos_digitos(numero) || so_digitos(numero).find_first_not_of('0') == std::string::npos)
        return Recusa{"E11", "Número do RPS inválido: " + numero + "."};

    auto valor = Valor::ler(r.valor("Valores", "ValorServicos"));
    if (!valor || !(*valor > Valor{}))
        return Recusa{"E70", "O valor dos serviços deve ser maior que zero."};
    std::string texto_desconto = r.valor("Valores", "DescontoIncondicionado");
    // An absent discount is zero, while one that cannot be read stays empty and is refused. A
    // discount equal to the whole value is accepted.
    auto desconto = texto_desconto.empty() ? std::optional<Valor>(Valor{}) : Valor::ler(texto_desconto);
    if (!desconto || *desconto < Valor{} || *desconto > *valor)
        return Recusa{"E71", "O desconto incondicionado deve ficar entre zero e o valor dos serviços."};
    // Required, and given in percent: centavos(500) is 5.00, so "5" passes and "5.01" is refused.
    auto aliquota = Valor::ler(r.valor("Valores", "Aliquota"));
    if (!aliquota || *aliquota < Valor{} || *aliquota > centavos(500))
        return Recusa{"E72", "A alíquota do ISS deve ficar entre 0% e 5%."};

    auto emissao = data_de(r.valor("IdentificacaoRps", "DataEmissao"));
    if (!emissao) return Recusa{"E14", "Data de emissão do RPS inválida."};
    if (*emissao > hoje()) return Recusa{"E15", "A data de emissão do RPS não pode ser posterior à data atual."};
    std::string texto_competencia = r.valor("IdentificacaoRps", "Competencia");
    // Without a competence date the issue date stands in, which then satisfies the comparison
    // below.
    auto competencia = texto_competencia.empty() ? emissao : data_de(texto_competencia);
    if (!competencia) return Recusa{"E16", "Data de competência inválida."};
    if (*competencia > *emissao)
        return Recusa{"E17", "A data de competência não pode ser posterior à data de emissão."};
    if (aparar(r.valor("Servico", "Discriminacao")).empty())
        return Recusa{"E31", "Informe a discriminação dos serviços."};
    return std::nullopt;
}

// Takes the lock, waiting while another holder has it, and then loads the register. On success the
// lock lasts until the destructor.
Registro::Registro(const fs::path& pasta_salvar) : pasta_(pasta_salvar / "nfse_homologacao") {
    // The error is not examined here: if the folder could not be made, opening the lock file fails
    // and raises the Falha below.
    std::error_code ec;
    fs::create_directories(pasta_, ec);
    // A file of its own is the lock: the register itself is replaced whole at every change.
    fs::path trava = pasta_ / "registro.trava";
    // O_CLOEXEC keeps a program started by this process from inheriting the descriptor, and with
    // it the lock.
    fd_ = ::open(trava.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) {
        // A constructor that throws gets no destructor call, so the descriptor is closed by hand
        // on both failure paths.
        if (fd_ >= 0) ::close(fd_);
        throw Falha("O registro do provedor de homologação em " + pasta_.string() + " não pôde ser aberto.");
    }
    // Read after the lock is held; an earlier read could miss another process's change and
    // overwrite it on saving.
    auto texto = ler_arquivo(pasta_ / "registro.json");
    // With no text to read the register starts empty. Parsing without exceptions turns bad JSON
    // into a discarded value, which the object test below catches together with valid JSON of
    // another type.
    dados_ = texto ? Json::parse(*texto, nullptr, false) : Json::object();
    if (!dados_.is_object()) {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
        throw Falha("O registro do provedor de homologação em " + pasta_.string() + " está corrompido.");
    }
    // The const searches below index "notas" directly, which requires the key to exist.
    if (!dados_.contains("notas")) dados_["notas"] = Json::array();
    if (!dados_.contains("sequencia")) dados_["sequencia"] = 0;
}

Registro::~Registro() {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
}

void Registro::gravar() { gravar_arquivo(pasta_ / "registro.json", dados_.dump(1)); }

// The three values are compared as text, so series "1" and "01" are different. The result is a
// copy: changing it does not touch the register.
std::optional<Json> Registro::por_rps(const std::string& cnpj, const std::string& serie, const std::string& numero) const {
    for (const auto& n : dados_["notas"])
        if (n["prestador"] == cnpj && n["serie_rps"] == serie && n["numero_rps"] == numero) return n;
    return std::nullopt;
}

std::optional<Json> Registro::por_numero(const std::string& cnpj, const std::string& numero) const {
    for (const auto& n : dados_["notas"])
        if (n["prestador"] == cnpj && n["numero"] == numero) return n;
    return std::nullopt;
}

std::optional<Json> Registro::por_protocolo(const std::string& protocolo) const {
    for (const auto& n : dados_["notas"])
        if (n["protocolo"] == protocolo) return n;
    return std::nullopt;
}

// Does not look for an earlier note of the same RPS; the caller asks por_rps first, on this same
// object.
Json Registro::converter(const Rps& r, const std::string& lote, const std::string& situacao) {
    // Counts notes across all providers, while `numero` below restarts for each one.
    int64_t seq = dados_["sequencia"].get<int64_t>() + 1;
    dados_["sequencia"] = seq;
    std::string prestador = so_digitos(r.valor("Prestador", "CNPJCPF"));
    // The next number is the provider's highest plus one: after 1, 2 and 3 comes 4, and the first
    // is 1. Numbers are stored as text but compared as integers, so 10 ranks above 9. Cancelled
    // notes stay in the list, so their numbers are not given out again.
    int64_t numero = 0;
    for (const auto& n : dados_["notas"])
        if (n["prestador"] == prestador) numero = std::max<int64_t>(numero, std::stoll(n["numero"].get<std::string>()));
    ++numero;
    Momento agora_ = agora();
    std::string numero_rps = r.valor("IdentificacaoRps", "Numero");
    std::string serie_rps = r.valor("IdentificacaoRps", "Serie");
    Json n;
    n["prestador"] = prestador;
    n["numero_rps"] = numero_rps;
    n["serie_rps"] = serie_rps;
    n["numero"] = std::to_string(numero);
    n["codigo_verificacao"] = sha1_hex(prestador + "|" + std::to_string(numero) + "|" + std::to_string(seq)).substr(0, 9);
    // The sequence keeps two notes of the same second apart: instant 1700000000 with sequence 7
    // gives NFSE17000000007.
    n["protocolo"] = "NFSE" + std::to_string(agora_.instante) + std::to_string(seq);
    n["lote"] = lote;
    n["situacao"] = situacao;
    n["data_emissao"] = iso(agora_);
    n["tomador"] = so_digitos(r.valor("Tomador", "CNPJCPF"));
    n["valor_servicos"] = r.valor("Valores", "ValorServicos");
    n["discriminacao"] = r.valor("Servico", "Discriminacao");
    dados_["notas"].push_back(n);
    // Saved before returning, so a note the caller reports is already in the file.
    gravar();
    return n;
}

Json Registro::cancelar(const std::string& cnpj, const std::string& numero, const std::string& motivo) {
    // By reference, so the edit reaches the register itself. The note is marked and kept, not
    // removed. Refusing a second cancellation is up to the caller, since this would overwrite the
    // first date and reason.
    for (auto& n : dados_["notas"])
        if (n["prestador"] == cnpj && n["numero"] == numero) {
            n["situacao"] = "cancelada";
            n["data_cancelamento"] = iso(agora());
            n["motivo_cancelamento"] = motivo;
            gravar();
            return n;
        }
    throw Falha("NFS-e " + numero + " não encontrada no registro do provedor.");
}

}  // namespace acbr_emulador::nfse
