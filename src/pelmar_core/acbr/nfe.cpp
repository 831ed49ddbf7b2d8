/*
 * Turns a sale note into the INI text the ACBr library loads, drives that library to sign, send,
 * query, cancel and print, and reduces its answers to one JSON shape. The amounts come first:
 * valores_documento fixes the gross and discount of the lines, and montar_ini_documento writes
 * those same figures in the lines, the totals and the payments. The access key and the INI share
 * the helpers for series, emission time and numeric code, so the two must change together. After a
 * status or send call whose answer carries no usable code, the return files the library left on
 * disk are searched for one. The service keeps only its paths and password; the calls to the
 * library open their own instance.
 */
#include "pelmar_core/acbr/nfe.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "pelmar_core/acbr/biblioteca.h"
#include "pelmar_core/acbr/config.h"
#include "pelmar_core/base/rateio.h"
#include "pelmar_core/base/tempo.h"
#include "pelmar_core/base/texto.h"

namespace pelmar::core::acbr::nfe {

namespace fs = std::filesystem;

namespace {

using Chaves = std::vector<std::pair<std::string, std::string>>;

using Secao = config::SecaoIni;

std::string _valor(const std::optional<std::string>& v) { return v.value_or(""); }
// Text of blanks alone counts as empty here, while _ou returns a non-empty value untrimmed, with
// its blanks.
bool _vazio(const std::optional<std::string>& v) { return !v || texto::aparar(*v).empty(); }
std::string _ou(const std::optional<std::string>& v, std::string_view padrao) {
    return _vazio(v) ? std::string(padrao) : *v;
}
// An unset number read as 0 becomes 1; other values, negative ones included, pass through.
int64_t _ou_um(int64_t v) { return v == 0 ? 1 : v; }

template <size_t N> bool _em(const std::array<int, N>& conjunto, int64_t codigo) {
    return std::find(conjunto.begin(), conjunto.end(), codigo) != conjunto.end();
}

// The emission time as the document writes it: the machine's local time, dd/mm/yyyy hh:mm:ss.
std::string _data_hora_local(Instante t) {
    std::time_t s = std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(t));
    std::tm tm{};
    localtime_r(&s, &tm);
    return fmt::format("{:02}/{:02}/{:04} {:02}:{:02}:{:02}", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900, tm.tm_hour,
                       tm.tm_min, tm.tm_sec);
}

// YYMM of the emission time in local time, as the access key carries it.
std::string _aamm_local(Instante t) {
    // The time zone decides the month: with the machine at UTC-3, an emission at 01:30 UTC on 1
    // February 2025 is still 31 January there and gives "2501". _data_hora_local uses the same
    // zone, so the key and the written date agree.
    std::time_t s = std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(t));
    std::tm tm{};
    localtime_r(&s, &tm);
    return fmt::format("{:02}{:02}", (tm.tm_year + 1900) % 100, tm.tm_mon + 1);
}

// A GTIN-8/12/13/14 whose last digit is the GS1 check digit of the others.
bool _gtin_valido(std::string_view g) {
    if (g.size() != 8 && g.size() != 12 && g.size() != 13 && g.size() != 14) return false;
    if (!std::all_of(g.begin(), g.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    int soma = 0;
    int peso = 3;
    // Starts at the digit before the check digit and walks left with weights 3, 1, 3..., so one
    // loop serves the four lengths. For "12345670" the sum is 21+6+15+4+9+2+3 = 60.
    for (size_t i = g.size() - 1; i-- > 0;) {
        soma += (g[i] - '0') * peso;
        peso = peso == 3 ? 1 : 3;
    }
    // The outer modulo turns 10 into 0 when the sum is a multiple of ten: a sum of 60 expects a
    // check digit of 0, not 10.
    return (10 - soma % 10) % 10 == g.back() - '0';
}

// Tells whether the characters are all equal, or rise or fall by one at each step: "00000000",
// "12345678", "87654321". There is no wrap from 9 to 0, so "90123456" is not a sequence. Text
// shorter than two characters counts as trivial.
bool _sequencia_trivial(std::string_view c) {
    bool iguais = true, sobe = true, desce = true;
    for (size_t i = 1; i < c.size(); ++i) {
        iguais = iguais && c[i] == c[0];
        sobe = sobe && c[i] == c[i - 1] + 1;
        desce = desce && c[i] == c[i - 1] - 1;
    }
    return iguais || sobe || desce;
}

// Mixes the bytes into h by xor and multiplication, wrapping at 64 bits. Passing an earlier result
// as h continues that hash, which is how codigo_numerico derives its next attempt. The constants
// must stay as they are: changing them changes the numeric code, and so the access key, computed
// for the same note.
uint64_t _fnv1a(std::string_view s, uint64_t h = 1469598103934665603ULL) {
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    return h;
}

// The note's own series wins; otherwise the company's series for the model, the NFC-e one for "65"
// and the NF-e one for anything else, an empty model included. An unset company series of 0
// becomes 1.
std::string _serie(const DadosDocumento& d) {
    const auto& n = *d.nota;
    if (!_vazio(n.serie)) return std::string(texto::aparar(*n.serie));
    const auto& e = *d.empresa;
    return std::to_string(_ou_um(n.modelo == "65" ? e.serie_nfce : e.serie_nfe));
}

// A note with a stored emission time gives the same value on each call; without one the clock is
// read again each time, so store the time before computing things that must match, such as the key
// and the document.
Instante _emissao(const NotaSaida& n) { return n.data_emissao == Instante{} ? agora_utc() : n.data_emissao; }

// The text between the first <tag> (or <tag attr...>) and its </tag>, holding no "<", trimmed.
std::string _entre_tags(std::string_view xml, std::string_view tag) {
    std::string abre = "<" + std::string(tag);
    size_t p = 0;
    while ((p = xml.find(abre, p)) != std::string_view::npos) {
        size_t depois = p + abre.size();
        // The character after the name must end it, or a search for "nRec" would stop at a longer
        // tag such as <nRecibo>.
        if (depois < xml.size() && (xml[depois] == '>' || xml[depois] == ' ')) {
            size_t ini = xml.find('>', depois);
            if (ini == std::string_view::npos) return {};
            ++ini;
            size_t fim = xml.find("</" + std::string(tag) + ">", ini);
            if (fim == std::string_view::npos) return {};
            std::string_view dentro = xml.substr(ini, fim - ini);
            // A tag that holds other tags gives an empty result at once; later tags of the same
            // name are not tried.
            if (dentro.find('<') != std::string_view::npos) return {};
            return std::string(texto::aparar(dentro));
        }
        p = depois;
    }
    return {};
}

// The part of a return file that speaks of `chave`: the protocol block (infProt, infEvento)
// holding <chNFe>chave</chNFe>, else the whole file when its first chNFe is that key.
std::optional<std::string_view> _trecho_da_chave(std::string_view xml, std::string_view chave) {
    // The view returned points into `xml`, so the caller must keep that text alive while using it.
    std::string marca = "<chNFe>" + std::string(chave) + "</chNFe>";
    size_t p = xml.find(marca);
    if (p == std::string_view::npos) return std::nullopt;
    for (std::string_view bloco : {std::string_view("infProt"), std::string_view("infEvento")}) {
        size_t ini = xml.rfind("<" + std::string(bloco), p);
        if (ini == std::string_view::npos) continue;
        size_t fim = xml.find("</" + std::string(bloco) + ">", ini);
        // The nearest opening tag before the key may belong to a block already closed; requiring
        // the closing tag to lie after the key proves that the key is inside the block.
        if (fim != std::string_view::npos && fim > p) return xml.substr(ini, fim - ini);
    }
    if (_entre_tags(xml, "chNFe") == chave) return xml;
    return std::nullopt;
}

std::string _ler_arquivo(const fs::path& p, bool& ok) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream o;
    o << f.rdbuf();
    // An empty file is a successful read with empty text; `ok` turns false only when the file did
    // not open or its stream reports an error.
    ok = f.good() || f.eof();
    if (!f.is_open()) ok = false;
    return o.str();
}

// Invalid UTF-8 replaced by U+FFFD, so a damaged file is still searched and never breaks a text.
std::string _utf8_valido(std::string_view s) {
    std::string r;
    r.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the sequence length by its top bits, and 0 marks a byte that cannot
        // start one.
        size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool ok = n > 0 && i + n <= s.size();
        for (size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
        if (ok) {
            r.append(s.substr(i, n));
            i += n;
        } else {
            r += "\xEF\xBF\xBD";
            // Only one byte is skipped after a bad one, so good text right behind it survives:
            // byte C3 followed by "A" becomes U+FFFD and then "A".
            ++i;
        }
    }
    return r;
}

// Strings come without their JSON quotes and null becomes empty text; other values are written as
// JSON, so the number 100 gives "100".
std::string _como_texto(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return "";
    return v.dump();
}

// Accepts a status code in the forms a JSON answer may give it: 100, 100.0 and " 100 " all yield
// 100, while 100.5, "10a" and "-1" yield nothing.
std::optional<int64_t> _como_inteiro(const Json& v) {
    if (v.is_number_integer()) return v.get<int64_t>();
    if (v.is_number_float()) {
        double d = v.get<double>();
        if (d == static_cast<double>(static_cast<int64_t>(d))) return static_cast<int64_t>(d);
        return std::nullopt;
    }
    if (v.is_string()) {
        std::string_view s = texto::aparar(v.get_ref<const std::string&>());
        // Eighteen digits always fit in 64 bits, so the std::stoll below cannot throw for range.
        if (s.empty() || s.size() > 18 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        return std::stoll(std::string(s));
    }
    return std::nullopt;
}

// Ignores case for ASCII letters only, independent of the locale; other bytes must match exactly.
bool _mesmo_nome(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// The walk of _achar; `achou` tells a found null apart from nothing found.
bool _procurar(const Json& v, std::initializer_list<std::string_view> nomes, Json& achado) {
    if (v.is_object()) {
        for (auto it = v.begin(); it != v.end(); ++it) {
            // The order of the keys in the object decides, not the order of `nomes`, and a nested
            // value is searched before the next key. In {"a":{"cStat":104},"cStat":100} the result
            // is 104.
            for (auto nome : nomes)
                if (_mesmo_nome(it.key(), nome)) {
                    if (it.value().is_null()) return false;  // ends the search in this dictionary only
                    achado = it.value();
                    return true;
                }
            if (_procurar(it.value(), nomes, achado)) return true;
        }
    } else if (v.is_array()) {
        for (const auto& e : v)
            if (_procurar(e, nomes, achado)) return true;
    }
    return false;
}

// PathSalvar of section NFe, else DFe, of the library's configuration file; "" when unreadable.
fs::path _path_salvar(const fs::path& arquivo) {
    std::ifstream f(arquivo, std::ios::binary);
    if (!f) return {};
    // Both values are kept until the end of the file, so section NFe wins over DFe whichever comes
    // first. Within a section the last PathSalvar counts, and an empty one in NFe leaves the
    // choice to DFe.
    std::string linha, secao, nfe, dfe;
    while (std::getline(f, linha)) {
        std::string_view l = texto::aparar(linha);
        if (l.empty() || l.front() == ';' || l.front() == '#') continue;
        if (l.front() == '[' && l.back() == ']') {
            secao = std::string(texto::aparar(l.substr(1, l.size() - 2)));
            continue;
        }
        size_t igual = l.find('=');
        if (igual == std::string_view::npos) continue;
        if (!_mesmo_nome(texto::aparar(l.substr(0, igual)), "PathSalvar")) continue;
        std::string valor(texto::aparar(l.substr(igual + 1)));
        if (_mesmo_nome(secao, "NFe")) nfe = valor;
        else if (_mesmo_nome(secao, "DFe")) dfe = valor;
    }
    return !nfe.empty() ? fs::path(nfe) : fs::path(dfe);
}

double _agora_menos_um() {
    using namespace std::chrono;
    // Seconds since the epoch, the scale of the files' modification times it is compared with. One
    // second is taken off because a file system may store times more coarsely than the clock, and
    // a return file just written would then seem older than the call.
    return duration<double>(system_clock::now().time_since_epoch()).count() - 1.0;
}

}  // namespace

// Keeps only the ASCII digits, so "12345-678" becomes "12345678"; text without digits gives an
// empty string.
std::string digitos(std::string_view s) {
    std::string d;
    for (char c : s)
        if (c >= '0' && c <= '9') d += c;
    return d;
}

// The first table holding the code decides. A code in none of them is a rejection, while a missing
// code is "Desconhecido", so an answer that could not be read is not mistaken for a refusal.
std::string situacao_de(std::optional<int64_t> codigo) {
    if (!codigo) return "Desconhecido";
    if (_em(STATUS_SERVICO, *codigo)) return "Servico";
    if (_em(STATUS_AUTORIZADO, *codigo)) return "Autorizada";
    if (_em(STATUS_CANCELADO, *codigo)) return "Cancelada";
    if (_em(STATUS_DENEGADO, *codigo)) return "Denegada";
    return "Rejeitada";
}

// Ties round to the even digit: at two places 2.345 gives "2.34" and 2.355 gives "2.36". A missing
// value is "0.00" whatever number of places is asked for.
std::string _numero(const std::optional<Decimal>& valor, int casas) {
    if (!valor) return "0.00";
    return valor->quantizar(casas, Arredondamento::MeioParaPar).texto();
}

// The match is exact, case included: "Pix" gives "17" but "pix" falls to "99", as does a missing
// form.
std::string _forma_pagamento(const std::optional<std::string>& forma) {
    static const std::pair<std::string_view, std::string_view> TABELA[] = {
        {"Dinheiro", "01"},          {"Cheque", "02"},       {"Cartao Credito", "03"},
        {"Cartao de credito", "03"}, {"Cartao Debito", "04"}, {"Cartao de debito", "04"},
        {"Crediario", "05"},         {"Vale", "10"},          {"Pix", "17"},
        {"Transferencia", "18"},
    };
    if (forma)
        for (auto& [nome, codigo] : TABELA)
            if (*forma == nome) return std::string(codigo);
    return "99";
}

// The code depends only on the note's uuid and number, so the key and the INI, built by separate
// calls, carry the same one. The authority refuses a code equal to the note's number or made of a
// trivial sequence, hence the retries.
std::string codigo_numerico(const NotaSaida& nota) {
    // Cutting at 18 digits keeps the number within 64 bits; a note without a number compares as 0.
    const int64_t nnf = nota.numero ? std::atoll(digitos(*nota.numero).substr(0, 18).c_str()) : 0;
    uint64_t h = _fnv1a(nota.uuid);
    for (uint64_t tentativa = 0;; ++tentativa) {
        std::string c = fmt::format("{:08}", h % 100000000ULL);
        // Compared as numbers, not as text: for note 5 the code "00000005" is refused although the
        // strings differ. The next attempt hashes the attempt counter on top of the current hash,
        // so it is just as repeatable.
        if (static_cast<int64_t>(h % 100000000ULL) != nnf && !_sequencia_trivial(c)) return c;
        h = _fnv1a(std::to_string(tentativa), h);
    }
}

// The state's IBGE code, the first two digits of the access key. Case and outer blanks are
// ignored, and an unknown state gives 0, which chave_documento writes as "00".
int codigo_uf(std::string_view uf) {
    static const std::pair<std::string_view, int> UFS[] = {
        {"RO", 11}, {"AC", 12}, {"AM", 13}, {"RR", 14}, {"PA", 15}, {"AP", 16}, {"TO", 17}, {"MA", 21}, {"PI", 22},
        {"CE", 23}, {"RN", 24}, {"PB", 25}, {"PE", 26}, {"AL", 27}, {"SE", 28}, {"BA", 29}, {"MG", 31}, {"ES", 32},
        {"RJ", 33}, {"SP", 35}, {"PR", 41}, {"SC", 42}, {"RS", 43}, {"MS", 50}, {"MT", 51}, {"GO", 52}, {"DF", 53},
    };
    std::string u = texto::maiusculas(texto::aparar(uf));
    for (auto& [sigla, codigo] : UFS)
        if (u == sigla) return codigo;
    return 0;
}

// Modulo 11 with weights 2 to 9 from the right, starting again at 2. Expects digits only, as each
// character is turned into a number unchecked. If only the last digit is non-zero and is 1, the
// sum is 2, the remainder 2 and the result 9.
int digito_chave(std::string_view base43) {
    int soma = 0;
    int peso = 2;
    for (size_t i = base43.size(); i-- > 0;) {
        soma += (base43[i] - '0') * peso;
        peso = peso == 9 ? 2 : peso + 1;
    }
    int resto = soma % 11;
    // Remainders 0 and 1 would give 11 and 10, which do not fit in one digit, so both become 0.
    return resto < 2 ? 0 : 11 - resto;
}

std::string chave_documento(const DadosDocumento& d) {
    const auto& n = *d.nota;
    const auto& e = *d.empresa;
    std::string modelo = n.modelo.empty() ? "55" : n.modelo;
    std::string cnpj = digitos(_valor(e.cnpj));
    // Fixed widths, 43 digits in all: state 2, year and month 4, CNPJ 14, model 2, series 3,
    // number 9, emission type 1, numeric code 8. Series 1 and number 123 become "001" and
    // "000000123". Padding only fills: a longer value is not cut and would shift what follows. The
    // "1" is the tpEmis that montar_ini_documento writes.
    std::string base = fmt::format("{:02}", codigo_uf(_valor(e.uf))) + _aamm_local(_emissao(n)) +
                       std::string(cnpj.size() < 14 ? 14 - cnpj.size() : 0, '0') + cnpj + modelo +
                       fmt::format("{:0>3}", digitos(_serie(d))) + fmt::format("{:0>9}", digitos(_valor(n.numero))) +
                       "1" + codigo_numerico(n);
    return base + char('0' + digito_chave(base));
}

// Computes the figures so that the gross less the discounts equals the note's total. With lines of
// 10.00 and 5.00, no item discounts and a total of 12.00, resto is 3.00; shared by net value it
// gives 2.00 and 1.00, so vProd is 15.00, vDesc 3.00 and vNF 12.00. Throws NfeError when the
// figures cannot be made to agree.
ValoresNota valores_documento(const NotaSaida& nota, const std::vector<LinhaDocumento>& linhas) {
    const std::string NAO_FECHA = "Os valores da nota não fecham com os itens.";
    ValoresNota r;
    Decimal soma_liquida(0), soma_descontos(0);
    for (const auto& l : linhas) {
        // Quantity and price are first rounded to the four places the document prints, so vProd is
        // the product of the printed figures: 0.3330 x 9.9900 = 3.32667 gives 3.33.
        Decimal q = l.item->quantidade.quantizar(4, Arredondamento::MeioParaPar);
        Decimal u = l.item->valor_unitario.quantizar(4, Arredondamento::MeioParaPar);
        Decimal bruto = (q * u).quantizar(2);
        Decimal desconto = l.item->desconto.quantizar(2);
        r.linhas.push_back({bruto, desconto});
        r.vProd += bruto;
        soma_descontos += desconto;
        soma_liquida += bruto - desconto;
    }
    Decimal resto = r.vProd - soma_descontos - nota.valor_total.quantizar(2);
    // A negative remainder means the total exceeds the net of the items, and no discount can
    // explain that. A positive one needs a positive net sum, or there is nothing to share it over.
    if (resto.negativo() || (!resto.zero() && !(soma_liquida > Decimal(0)))) throw NfeError(NAO_FECHA);
    if (!resto.zero()) {
        // The note-level discount (manual, points) spread over the lines by their net value, by
        // largest remainder: shares rounded alone can sum past the discount and push a line below
        // zero (0.02 over four lines of 1.00).
        std::vector<Decimal> liquidos;
        for (const auto& l : r.linhas) {
            // A line whose own discount exceeds its gross cannot serve as a weight for the
            // sharing.
            if ((l.vProd - l.vDesc).negativo()) throw NfeError(NAO_FECHA);
            liquidos.push_back(l.vProd - l.vDesc);
        }
        auto partes = rateio::ratear(resto, liquidos);
        for (size_t i = 0; i < partes.size(); ++i) r.linhas[i].vDesc += partes[i];
    }
    for (const auto& l : r.linhas) {
        // Runs even when nothing was shared, so it also catches an item discount above its line's
        // gross in a note whose totals agree.
        if (l.vDesc > l.vProd || l.vDesc.negativo()) throw NfeError(NAO_FECHA);
        r.vDesc += l.vDesc;
    }
    // The total is the note's stored one, not a new sum; it equals vProd less vDesc because ratear
    // shares out the whole of resto.
    r.vNF = nota.valor_total.quantizar(2);
    return r;
}

namespace {

// Card kinds always carry the card group; without a card provider's client the payment is
// declared as not integrated (the slip of a standalone terminal).
bool _tpag_de_cartao(std::string_view tpag) { return tpag == "03" || tpag == "04" || tpag == "17"; }

// "99" names the form in xPag: the authority refuses an unnamed "other" payment.
Secao _secao_de_pagamento(size_t numero, const std::string& tpag, const Decimal& valor, std::string_view forma,
                          const ParteDePagamento* parte) {
    Secao pag{fmt::format("pag{:03}", numero), {{"tPag", tpag}}};
    auto& c = pag.second;
    // Trimmed first, so a form of blanks alone leaves xPag out instead of writing it empty.
    const std::string nome(texto::aparar(forma));
    if (tpag == "99" && !nome.empty()) c.emplace_back("xPag", nome);
    c.emplace_back("vPag", _numero(valor));
    if (_tpag_de_cartao(tpag)) {
        c.emplace_back("tpIntegra", "2");
        // Without a payment part, or when the part lacks a value, the field is omitted rather than
        // written empty.
        if (parte && parte->bandeira) c.emplace_back("tBand", *parte->bandeira);
        if (parte && parte->codigo_autorizacao) c.emplace_back("cAut", *parte->codigo_autorizacao);
        if (parte && parte->cnpj_credenciadora) c.emplace_back("CNPJ", *parte->cnpj_credenciadora);
    }
    return pag;
}

// One section per payment part when the parts pay exactly the note (tendered less change), the
// whole change in the first; otherwise one entry of the note's form covers the total.
void _secoes_de_pagamento(std::vector<Secao>& s, const DadosDocumento& d, const Decimal& vNF) {
    Decimal pago(0), entregue(0);
    for (const auto& p : d.pagamentos) {
        // `valor` is what was tendered. For a note of 80.00 paid with 100.00 and 20.00 of change,
        // pago is 80.00 and entregue 100.00, so the section says vPag 100.00 and vTroco 20.00.
        pago += p->valor - p->troco;
        entregue += p->valor;
    }
    // Parts that do not add up exactly to the note are dropped as a whole, card details included,
    // so the declared payment still equals vNF.
    if (d.pagamentos.empty() || pago != vNF) {
        const auto& forma = d.nota->forma_pagamento;
        s.push_back(_secao_de_pagamento(1, _forma_pagamento(forma), vNF, forma.value_or(""), nullptr));
        return;
    }
    // `s` already holds the document's earlier sections, so the first payment's position is
    // remembered for the change added below.
    const size_t primeira = s.size();
    for (size_t i = 0; i < d.pagamentos.size(); ++i) {
        const auto& p = *d.pagamentos[i];
        s.push_back(_secao_de_pagamento(i + 1, _forma_pagamento(p.tipo), p.valor, p.forma, &p));
    }
    if (entregue > vNF) s[primeira].second.emplace_back("vTroco", _numero(entregue - vNF));
}

}  // namespace

// Builds the sections in order and hands them to config::texto_ini. `d` must hold a note, a
// company and an item in each line; the customer and the products may be missing. An NfeError from
// the amounts leaves before any section is made.
std::string montar_ini_documento(const DadosDocumento& d) {
    const auto& n = *d.nota;
    const auto& e = *d.empresa;
    const std::string modelo = n.modelo.empty() ? "55" : n.modelo;
    const ValoresNota valores = valores_documento(n, d.linhas);
    std::vector<Secao> s;
    s.push_back({"infNFe", {{"versao", "4.00"}}});

    static const std::pair<std::string_view, std::string_view> FINALIDADES[] = {
        {"Normal", "1"}, {"Complementar", "2"}, {"Ajuste", "3"}, {"Devolucao", "4"}};
    // A purpose that is missing from the table, or empty, is declared as normal.
    std::string fin = "1";
    for (auto& [nome, codigo] : FINALIDADES)
        if (n.finalidade == nome) fin = codigo;
    // The numeric code, series and emission time come from the functions chave_documento calls,
    // and tpEmis is the "1" it puts in the key, so a change here needs the same change there. A
    // company with no environment set gets 2, the test environment.
    s.push_back({"Identificacao",
                 {{"cNF", codigo_numerico(n)},
                  {"natOp", _ou(n.natureza, "VENDA DE MERCADORIA")},
                  {"mod", modelo},
                  {"serie", _serie(d)},
                  {"nNF", _valor(n.numero)},
                  {"dhEmi", _data_hora_local(_emissao(n))},
                  {"tpNF", "1"},
                  {"idDest", "1"},
                  {"cMunFG", _valor(e.codigo_ibge_municipio)},
                  {"tpImp", modelo == "65" ? "4" : "1"},
                  {"tpEmis", "1"},
                  {"tpAmb", std::to_string(e.ambiente_nfe == 0 ? 2 : e.ambiente_nfe)},
                  {"finNFe", fin},
                  {"indFinal", "1"},
                  {"indPres", std::to_string(_ou_um(n.ind_presenca))}}});

    // Documents, postal code and phone are reduced to digits. The legal name stands in for a
    // missing trade name, and an unset tax regime is written as 1.
    s.push_back({"Emitente",
                 {{"CNPJCPF", digitos(_valor(e.cnpj))},
                  {"xNome", e.razao_social},
                  {"xFant", _ou(e.nome_fantasia, e.razao_social)},
                  {"IE", digitos(_valor(e.inscricao_estadual))},
                  {"CRT", std::to_string(_ou_um(e.crt))},
                  {"xLgr", _valor(e.logradouro)},
                  {"nro", _ou(e.numero, "S/N")},
                  {"xCpl", _valor(e.complemento)},
                  {"xBairro", _valor(e.bairro)},
                  {"cMun", _valor(e.codigo_ibge_municipio)},
                  {"xMun", _valor(e.cidade)},
                  {"UF", _valor(e.uf)},
                  {"CEP", digitos(_valor(e.cep))},
                  {"Fone", digitos(_valor(e.telefone))},
                  {"cMunFG", _valor(e.codigo_ibge_municipio)}}});

    Secao dest{"Destinatario", {}};
    const Pessoa* cliente = d.cliente && d.cliente->pessoa ? d.cliente->pessoa.get() : nullptr;
    dest.second.emplace_back("xNome", cliente ? cliente->nome_razao_social : "CONSUMIDOR");
    dest.second.emplace_back("indIEDest", "9");
    // Without a customer the consumer's document typed at the counter identifies the buyer.
    std::string doc = digitos(cliente ? _valor(cliente->cpf_cnpj) : _valor(d.cpf_cnpj_consumidor));
    // The number of digits tells a company from a person: 14 is a CNPJ, 11 a CPF. With any other
    // count, none included, the buyer goes without a document.
    if (doc.size() == 14) {
        dest.second.emplace_back("CNPJ", doc);
        if (cliente && !_valor(cliente->ie_rg).empty()) {
            dest.second.emplace_back("IE", *cliente->ie_rg);
            // Position 1 is indIEDest, added right after xNome above; a field inserted before it
            // would be overwritten here instead. The buyer becomes a registered taxpayer once a
            // state registration is given.
            dest.second[1].second = "1";
        }
    } else if (doc.size() == 11) {
        dest.second.emplace_back("CPF", doc);
    }
    // Only the customer's first address is used; a buyer known just by the document typed at the
    // counter has none.
    if (cliente && !d.cliente->enderecos.empty()) {
        const auto& a = *d.cliente->enderecos.front();
        Chaves end{{"xLgr", _valor(a.logradouro)}, {"nro", _ou(a.numero, "S/N")},  {"xBairro", _valor(a.bairro)},
                   {"cMun", _valor(a.cod_municipal)}, {"xMun", _valor(a.cidade)}, {"UF", _valor(a.uf)},
                   {"CEP", digitos(_valor(a.cep))}};
        dest.second.insert(dest.second.end(), end.begin(), end.end());
    }
    s.push_back(std::move(dest));

    for (size_t i = 0; i < d.linhas.size(); ++i) {
        const auto& it = *d.linhas[i].item;
        // Null for a line without a product, so each use below has a fallback: the item's id as
        // code, "UN" as unit.
        const Produto* p = d.linhas[i].produto.get();
        const std::string nnn = fmt::format("{:03}", i + 1);
        std::string codigo = p ? (p->codigo_barras.empty() ? std::to_string(p->id) : p->codigo_barras)
                               : std::to_string(it.id);
        // Only a GTIN with a right check digit is one: an internal code gets rejection 611.
        std::string gtin = p && _gtin_valido(p->codigo_barras) ? p->codigo_barras : "SEM GTIN";
        std::string unidade = p ? p->unidade : "UN";
        // The item's NCM comes before the product's, and eight zeros stand in when neither has
        // one.
        std::string ncm = !_vazio(it.ncm) ? *it.ncm : p && !_vazio(p->ncm) ? *p->ncm : "00000000";
        // The same four places and rounding as in valores_documento; changing them in only one of
        // the two would make vProd differ from qCom times vUnCom.
        std::string qcom = _numero(it.quantidade, 4), vun = _numero(it.valor_unitario, 4);
        s.push_back({"Produto" + nnn,
                     {{"cProd", codigo},
                      {"cEAN", gtin},
                      {"xProd", it.descricao},
                      {"NCM", ncm},
                      {"CFOP", _ou(it.cfop, "5102")},
                      {"uCom", unidade},
                      {"qCom", qcom},
                      {"vUnCom", vun},
                      {"vProd", _numero(valores.linhas[i].vProd)},
                      {"cEANTrib", gtin},
                      {"uTrib", unidade},
                      {"qTrib", qcom},
                      {"vUnTrib", vun},
                      {"vDesc", _numero(valores.linhas[i].vDesc)},
                      {"indTot", "1"}}});
        Secao icms{"ICMS" + nnn, {{"orig", std::to_string(it.origem.value_or(0))}}};
        std::string cst = _vazio(it.cst_icms) ? "00" : *it.cst_icms;
        // The length alone tells the two kinds of code apart: three characters are a CSOSN,
        // anything else a CST.
        if (cst.size() == 3) {
            icms.second.emplace_back("CSOSN", cst);
        } else {
            icms.second.emplace_back("CST", cst);
            icms.second.emplace_back("vBC", _numero(it.base_calculo_icms));
            icms.second.emplace_back("pICMS", _numero(it.aliquota_icms.value_or(Decimal(0))));
            icms.second.emplace_back("vICMS", _numero(it.valor_icms));
        }
        s.push_back(std::move(icms));
        s.push_back({"PIS" + nnn, {{"CST", "07"}, {"vPIS", _numero(it.valor_pis)}}});
        s.push_back({"COFINS" + nnn, {{"CST", "07"}, {"vCOFINS", _numero(it.valor_cofins)}}});
    }

    // Taken from the same result as the lines, so the totals match their sums to the cent.
    s.push_back({"Total", {{"vProd", _numero(valores.vProd)}, {"vDesc", _numero(valores.vDesc)}, {"vNF", _numero(valores.vNF)}}});
    _secoes_de_pagamento(s, d, valores.vNF);
    if (n.observacao && !n.observacao->empty())
        s.push_back({"DadosAdicionais", {{"infCpl", texto::prefixo(*n.observacao, 5000)}}});
    return config::texto_ini(s);
}

// Parses without exceptions. Empty text becomes an empty object and text that is not JSON is kept
// under "texto"; neither has a status code, so interpretar_retorno calls it "Desconhecido" while
// the text stays in "bruto".
Json _resposta(std::string_view t) {
    t = texto::aparar(t);
    if (t.empty()) return Json::object();
    Json j = Json::parse(t, nullptr, false);
    if (!j.is_discarded()) return j;
    return Json{{"texto", std::string(t)}};
}

std::optional<Json> _achar(const Json& valor, std::initializer_list<std::string_view> nomes) {
    Json achado;
    if (_procurar(valor, nomes, achado)) return achado;
    return std::nullopt;
}

// Accepts the authority's field names and the plainer ones beside them, at any depth. The result
// has the same keys whatever was found: a missing code is null, and other missing fields are empty
// text.
Json interpretar_retorno(const Json& resposta) {
    auto texto_de = [&](std::initializer_list<std::string_view> nomes) {
        auto v = _achar(resposta, nomes);
        return v ? _como_texto(*v) : std::string();
    };
    std::optional<int64_t> codigo;
    if (auto v = _achar(resposta, {"cStat", "codigo"})) codigo = _como_inteiro(*v);
    Json r;
    r["codigo"] = codigo ? Json(*codigo) : Json(nullptr);
    r["situacao"] = situacao_de(codigo);
    r["motivo"] = texto_de({"xMotivo", "motivo"});
    r["chave"] = texto_de({"chNFe", "chave"});
    r["protocolo"] = texto_de({"nProt", "protocolo"});
    r["recibo"] = texto_de({"nRec", "recibo"});
    r["data_autorizacao"] = texto_de({"dhRecbto", "dataAutorizacao"});
    r["bruto"] = resposta;
    return r;
}

// Looks for the newest XML written since `inicio` that carries a status, limited to what concerns
// `chave` when one is given. Returns an empty object when the folder is missing or no file
// qualifies.
Json resposta_do_disco(const fs::path& pasta, double inicio, std::string_view chave) {
    std::error_code ec;
    if (!fs::is_directory(pasta, ec)) return Json::object();
    struct Candidato {
        double mtime;
        fs::path caminho;
    };
    std::vector<Candidato> candidatos;
    // With the error_code forms a failure while walking ends the walk instead of throwing, and the
    // files gathered so far are still used.
    for (auto it = fs::recursive_directory_iterator(pasta, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path& p = it->path();
        if (p.extension() != ".xml") continue;
        if (texto::minusculas(p.filename().string()).find("-ped-") != std::string::npos) continue;
        struct stat st{};
        if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        double mtime = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
        if (mtime < inicio) continue;
        candidatos.push_back({mtime, p});
    }
    std::sort(candidatos.begin(), candidatos.end(), [](const Candidato& a, const Candidato& b) {
        // Newest first, as the first file that qualifies is returned; equal times fall back to the
        // path so the choice is repeatable.
        if (a.mtime != b.mtime) return a.mtime > b.mtime;
        return a.caminho > b.caminho;
    });
    for (const auto& c : candidatos) {
        bool ok = false;
        std::string conteudo = _ler_arquivo(c.caminho, ok);
        if (!ok) continue;
        conteudo = _utf8_valido(conteudo);
        std::string_view trecho = conteudo;
        if (!chave.empty()) {
            // Only what the file says about this note counts: not the lot's status ahead of it,
            // nor another note's file written later.
            auto t = _trecho_da_chave(conteudo, chave);
            if (!t) continue;
            trecho = *t;
        }
        Json r;
        for (const char* tag : {"cStat", "xMotivo", "chNFe", "nProt", "nRec", "dhRecbto"}) r[tag] = _entre_tags(trecho, tag);
        // The receipt number may stand outside the note's protocol block, so it is looked for in
        // the whole file when the block lacks it.
        if (!chave.empty() && r["nRec"].get<std::string>().empty()) r["nRec"] = _entre_tags(conteudo, "nRec");
        // A file without a status is passed over and the next older one is tried.
        if (r["cStat"].get<std::string>().empty()) continue;
        r["arquivo"] = c.caminho.string();
        return r;
    }
    return Json::object();
}

// Replaces the answer only when its code is absent, null or 0 and a file supplies one; otherwise
// `resultado` comes back unchanged.
Json completar_pelo_disco(const Json& resultado, const fs::path& pasta, double inicio, std::string_view chave) {
    const Json& codigo = resultado.contains("codigo") ? resultado["codigo"] : Json();
    if (codigo.is_number_integer() && codigo.get<int64_t>() != 0) return resultado;
    Json lido = resposta_do_disco(pasta, inicio, chave);
    if (lido.empty()) return resultado;
    Json campos;
    for (const char* tag : {"cStat", "xMotivo", "chNFe", "nProt", "nRec", "dhRecbto"})
        campos[tag] = lido.value(tag, std::string());
    // Going through interpretar_retorno gives the file's data the same keys and situation names as
    // a direct answer; "bruto" then holds the fields read from the file.
    Json r = interpretar_retorno(campos);
    r["lido_do_xml"] = lido["arquivo"];
    return r;
}

ServicoNfe::ServicoNfe(fs::path arquivo_config, std::string senha, fs::path pasta_xml)
    : arquivo_config_(std::move(arquivo_config)), senha_(std::move(senha)), pasta_xml_(std::move(pasta_xml)) {
    // Without an explicit folder the library's own configuration says where it saves. If that is
    // empty too, the disk search is skipped in the calls below.
    if (pasta_xml_.empty()) pasta_xml_ = _path_salvar(arquivo_config_);
}

bool ServicoNfe::disponivel() { return acbr::disponivel("nfe"); }

Json ServicoNfe::status_servico() {
    // Taken before the call, so that files left by earlier ones are too old to be picked up.
    const double inicio = _agora_menos_um();
    std::string texto;
    {
        BibliotecaAcbr b("nfe", arquivo_config_.string(), "", senha_);
        UsoAcbr uso(b);
        texto = b.chamar_com_resposta("StatusServico");
    }
    Json r = interpretar_retorno(_resposta(texto));
    return pasta_xml_.empty() ? r : completar_pelo_disco(r, pasta_xml_, inicio);
}

std::string ServicoNfe::versao() {
    BibliotecaAcbr b("nfe", arquivo_config_.string(), "", senha_);
    UsoAcbr uso(b);
    return b.chamar_com_resposta("Versao");
}

Json ServicoNfe::emitir(std::string_view ini, int lote, bool imprimir, bool sincrono, std::string_view chave) {
    const double inicio = _agora_menos_um();
    std::string texto;
    {
        BibliotecaAcbr b("nfe", arquivo_config_.string(), "", senha_);
        UsoAcbr uso(b);
        // The order matters: the list is emptied so that nothing loaded before is sent along, then
        // the document is loaded, signed, validated and sent.
        b.chamar("LimparLista");
        b.chamar("CarregarINI", ini);
        // Only failures of signing and validation become "Documento inválido". One from Enviar
        // keeps its own type, so a caller can tell a document that was never sent from a sending
        // whose outcome is unknown.
        try {
            b.chamar("Assinar");
            b.chamar("Validar");
        } catch (const AcbrLibError& e) {
            throw NfeError("Documento inválido: " + (e.mensagem().empty() ? std::string(e.what()) : e.mensagem()));
        }
        texto = b.chamar_com_resposta("Enviar", lote, imprimir, sincrono, false);
    }
    Json r = interpretar_retorno(_resposta(texto));
    // The key limits the disk search to this note, as the folder may hold newer returns of others.
    return pasta_xml_.empty() ? r : completar_pelo_disco(r, pasta_xml_, inicio, chave);
}

// Relies on the library's answer alone; the disk is not searched, so an answer without a code
// stays "Desconhecido".
Json ServicoNfe::consultar(std::string_view chave) {
    std::string texto;
    {
        BibliotecaAcbr b("nfe", arquivo_config_.string(), "", senha_);
        UsoAcbr uso(b);
        texto = b.chamar_com_resposta("Consultar", chave, false);
    }
    return interpretar_retorno(_resposta(texto));
}

Json ServicoNfe::cancelar(std::string_view chave, std::string_view justificativa, std::string_view cnpj, int lote) {
    std::string_view just = texto::aparar(justificativa);
    // Counted after trimming, so blanks at the ends do not help reach 15, and checked before the
    // library is opened.
    if (texto::caracteres(just) < 15) throw NfeError("A justificativa do cancelamento exige ao menos 15 caracteres.");
    std::string texto;
    {
        BibliotecaAcbr b("nfe", arquivo_config_.string(), "", senha_);
        UsoAcbr uso(b);
        texto = b.chamar_com_resposta("Cancelar", chave, just, digitos(cnpj), lote);
    }
    return interpretar_retorno(_resposta(texto));
}

void ServicoNfe::imprimir_pdf(std::string_view chave_ou_xml) {
    BibliotecaAcbr b("nfe", arquivo_config_.string(), "", senha_);
    UsoAcbr uso(b);
    // Emptied first so that the PDF covers only the document loaded next.
    b.chamar("LimparLista");
    b.chamar("CarregarXML", chave_ou_xml);
    b.chamar("ImprimirPDF");
}

}  // namespace pelmar::core::acbr::nfe
