/*
 * Converts and checks the plain values the rest of the library passes around: fixed-point amounts,
 * Brazilian document numbers, dates, text encodings and whole files. Amounts are integers scaled
 * by a power of ten, so decimal text is read, multiplied and printed without binary rounding.
 * Dates travel as an instant plus the offset they were written with, and printing adds that offset
 * back. The text converters share one UTF-8 decoder. Bad input is reported through an empty
 * optional, false or zero, while a failed file write throws Falha. The only state kept between
 * calls is the counter that names temporary files.
 */
#include "util.h"

#include "ini.h"

#include <fcntl.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

namespace acbr_emulador {

namespace {

Inteiro128 potencia10(int n) {
    Inteiro128 p = 1;
    while (n-- > 0) p *= 10;
    return p;
}

// Code points of a UTF-8 text; a byte that starts no valid sequence stands for itself.
template <class F> void por_caractere(std::string_view s, F&& f) {
    // The index moves by a whole sequence when it decodes and by one byte when it does not, so a
    // damaged byte yields a single U+FFFD and decoding resumes at the very next byte.
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte's high bits give the length: 0xC3 >> 5 is 6, hence 2 bytes. A stray
        // continuation byte gives 0, and the size test below catches a sequence cut off by the end
        // of the text.
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool ok = n > 0 && i + n <= s.size();
        for (size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
        if (!ok) {
            f(char32_t(0xFFFD));
            ++i;
            continue;
        }
        // Masks off the length bits, then each further byte adds six bits: C3 A9 gives 3, then 3
        // << 6 | 0x29 = 0xE9, "é".
        char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        f(cp);
        i += n;
    }
}

// The plain letter under an accented Latin-1 one, or 0.
char base_latina(char32_t c) {
    // Indexed by code point minus 0xC0, so it needs exactly one character per code point, in
    // order; É (0xC9) is entry 9, 'E'. Letters that would need two, such as Æ, get one.
    static const char* const TABELA =
        // À..ÿ (0xC0..0xFF)
        "AAAAAAACEEEEIIIIDNOOOOOxOUUUUYTsaaaaaaaceeeeiiiidnooooo/ouuuuyty";
    if (c >= 0xC0 && c <= 0xFF) return TABELA[c - 0xC0];
    return 0;
}

}  // namespace

// Takes either a dot or a comma as the decimal mark, but only one of them, so "1.234,56" is
// refused instead of misread.
std::optional<Valor> Valor::ler(std::string_view texto) {
    std::string_view t = texto;
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r')) t.remove_suffix(1);
    if (t.empty()) return std::nullopt;
    bool negativo = false;
    if (t.front() == '-' || t.front() == '+') {
        negativo = t.front() == '-';
        t.remove_prefix(1);
    }
    Inteiro128 inteiro = 0, fracao = 0;
    int casas = 0;
    bool ponto = false, algum = false;
    for (char c : t) {
        if (c == '.' || c == ',') {
            if (ponto) return std::nullopt;
            ponto = true;
        } else if (c >= '0' && c <= '9') {
            algum = true;
            if (!ponto) {
                inteiro = inteiro * 10 + (c - '0');
                // Checked after every digit, which keeps the accumulator far from overflowing
                // however long the text is.
                if (inteiro > potencia10(18)) return std::nullopt;
            } else if (casas < CASAS) {
                fracao = fracao * 10 + (c - '0');
                // Counts the places actually read, so the final scaling can pad the missing ones;
                // further zeros are accepted and change nothing.
                ++casas;
            } else if (c != '0') {
                return std::nullopt;  // more places than the library keeps
            }
        } else {
            return std::nullopt;
        }
    }
    // A lone sign or decimal mark gets this far without a digit; "5." and ",5" are valid.
    if (!algum) return std::nullopt;
    // For "1,5" the whole part is 1 and the fraction 5 with one place read, giving 10^CASAS + 5 *
    // 10^(CASAS - 1).
    Inteiro128 v = inteiro * potencia10(CASAS) + fracao * potencia10(CASAS - casas);
    return Valor{negativo ? -v : v};
}

// Both factors carry the scale, so the raw product carries it twice and is divided by it once.
// That raw product must fit in 128 bits.
Valor Valor::operator*(Valor o) const {
    Inteiro128 p = v * o.v;
    Inteiro128 d = potencia10(CASAS);
    Inteiro128 q = p / d, r = p % d;
    if (r < 0) r = -r;
    // Division truncates toward zero, so a remainder of half or more moves the result away from
    // zero: 2.5 units become 3 and -2.5 become -3.
    if (2 * r >= d) q += p < 0 ? -1 : 1;
    return {q};
}

// Rounds the magnitude half up and adds the sign afterwards: 1.25 with one place prints "1.3".
// `casas` must lie between 0 and CASAS.
std::string Valor::texto(int casas) const {
    Inteiro128 d = potencia10(CASAS - casas);
    Inteiro128 a = v < 0 ? -v : v;
    Inteiro128 q = a / d;
    if (2 * (a % d) >= d) ++q;
    Inteiro128 unidade = potencia10(casas);
    Inteiro128 inteiro = q / unidade, fracao = q % unidade;
    std::string i;
    do {
        i.insert(i.begin(), char('0' + int(inteiro % 10)));
        inteiro /= 10;
    } while (inteiro > 0);
    std::string f;
    // Runs a fixed number of times, not until zero, to keep leading zeros: a fraction of 5 with
    // two places is "05".
    for (int k = 0; k < casas; ++k) {
        f.insert(f.begin(), char('0' + int(fracao % 10)));
        fracao /= 10;
    }
    // The sign depends on the rounded value, so -0.04 with one place prints "0.0", not "-0.0".
    std::string r = (v < 0 && q != 0 ? "-" : "") + i;
    if (casas > 0) r += "." + f;
    return r;
}

double Valor::real() const { return double(v) / double(potencia10(CASAS)); }

Valor centavos(int64_t c) { return Valor{Inteiro128(c) * potencia10(Valor::CASAS - 2)}; }

// The result points into the caller's text and is valid only as long as that text is.
std::string_view aparar(std::string_view s) {
    constexpr std::string_view BRANCOS = " \t\r\n\f\v";
    size_t i = s.find_first_not_of(BRANCOS);
    if (i == std::string_view::npos) return {};
    return s.substr(i, s.find_last_not_of(BRANCOS) - i + 1);
}

std::string so_digitos(std::string_view s) {
    std::string d;
    for (char c : s)
        if (c >= '0' && c <= '9') d += c;
    return d;
}

bool todos_digitos(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool cnpj_valido(std::string_view c) {
    if (c.size() != 14 || !todos_digitos(c)) return false;
    auto dv = [&](size_t n) {
        // One weight table serves both check digits: the first starts at its second entry (5) over
        // 12 digits, the second at 6 over 13, the first check digit included.
        static const int P[] = {6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
        int soma = 0;
        for (size_t i = 0; i < n; ++i) soma += (c[i] - '0') * P[13 - n + i];
        int r = soma % 11;
        return r < 2 ? 0 : 11 - r;
    };
    return dv(12) == c[12] - '0' && dv(13) == c[13] - '0';
}

bool cpf_valido(std::string_view c) {
    if (c.size() != 11 || !todos_digitos(c)) return false;
    // Repeated digits satisfy the arithmetic and must be refused separately: for eleven ones the
    // first sum is 54, and 540 % 11 is 1, which matches.
    if (c.find_first_not_of(c[0]) == std::string_view::npos) return false;
    auto dv = [&](size_t n) {
        int soma = 0;
        for (size_t i = 0; i < n; ++i) soma += (c[i] - '0') * int(n + 1 - i);
        int r = (soma * 10) % 11;
        return r == 10 ? 0 : r;
    };
    return dv(9) == c[9] - '0' && dv(10) == c[10] - '0';
}

bool gtin_valido(std::string_view g) {
    if (!todos_digitos(g) || (g.size() != 8 && g.size() != 12 && g.size() != 13 && g.size() != 14)) return false;
    int soma = 0;
    for (size_t i = 0; i + 1 < g.size(); ++i) {
        size_t da_direita = g.size() - 1 - i;  // 1 for the digit left of the check digit
        // Weights are counted from the right so that every length shares the rule: 12345670 sums
        // to 60, giving check digit 0.
        soma += (g[i] - '0') * (da_direita % 2 == 1 ? 3 : 1);
    }
    return (10 - soma % 10) % 10 == g.back() - '0';
}

// Weights run 2 to 9 from the right and start over: "123" gives 3*2 + 2*3 + 1*4 = 16, remainder 5,
// digit 6. The text must hold digits only.
int digito_chave(std::string_view c) {
    int soma = 0, peso = 2;
    for (size_t i = c.size(); i-- > 0;) {
        soma += (c[i] - '0') * peso;
        peso = peso == 9 ? 2 : peso + 1;
    }
    int r = soma % 11;
    return r < 2 ? 0 : 11 - r;
}

bool chave_valida(std::string_view chave) {
    // The order matters: length and digits are confirmed before the key is cut and indexed.
    return chave.size() == 44 && todos_digitos(chave) && digito_chave(chave.substr(0, 43)) == chave[43] - '0';
}

int codigo_uf(std::string_view uf) {
    static const std::pair<const char*, int> UFS[] = {
        {"RO", 11}, {"AC", 12}, {"AM", 13}, {"RR", 14}, {"PA", 15}, {"AP", 16}, {"TO", 17}, {"MA", 21}, {"PI", 22},
        {"CE", 23}, {"RN", 24}, {"PB", 25}, {"PE", 26}, {"AL", 27}, {"SE", 28}, {"BA", 29}, {"MG", 31}, {"ES", 32},
        {"RJ", 33}, {"SP", 35}, {"PR", 41}, {"SC", 42}, {"RS", 43}, {"MS", 50}, {"MT", 51}, {"GO", 52}, {"DF", 53}};
    for (auto& [s, c] : UFS)
        if (iguais_sem_caixa(s, uf)) return c;
    return 0;
}

std::optional<Momento> ler_momento(std::string_view t) {
    int d = 0, m = 0, a = 0, h = 0, mi = 0, s = 0;
    char resto[16] = {0};
    std::string texto(t);
    std::tm tm{};
    bool com_deslocamento = false;
    long deslocamento = 0;
    // Exactly 6 fields means nothing follows the seconds; trailing text would fill a seventh and
    // fail this form.
    if (std::sscanf(texto.c_str(), "%2d/%2d/%4d %2d:%2d:%2d%15s", &d, &m, &a, &h, &mi, &s, resto) == 6) {
    } else if (int n = std::sscanf(texto.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%15s", &a, &m, &d, &h, &mi, &s, resto);
               n == 6 || n == 7) {
        std::string_view r = resto;
        if (r == "Z") {
            com_deslocamento = true;
        } else if (r.size() == 6 && (r[0] == '+' || r[0] == '-') && r[3] == ':') {
            int oh = 0, om = 0;
            if (std::sscanf(resto + 1, "%2d:%2d", &oh, &om) != 2) return std::nullopt;
            deslocamento = (oh * 3600L + om * 60L) * (r[0] == '-' ? -1 : 1);
            com_deslocamento = true;
        } else if (!r.empty()) {
            return std::nullopt;
        }
    } else {
        return std::nullopt;
    }
    if (m < 1 || m > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59 || a < 1900) return std::nullopt;
    tm.tm_year = a - 1900;
    tm.tm_mon = m - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    Momento r;
    if (com_deslocamento) {
        // timegm reads the fields as UTC, so the offset is subtracted: 10:00 at -03:00 becomes
        // 13:00 UTC.
        r.instante = timegm(&tm) - deslocamento;
        r.deslocamento = deslocamento;
    } else {
        // With no offset in the text, the process time zone applies; -1 lets mktime decide on
        // daylight saving, and the offset in force at that instant is then read back.
        tm.tm_isdst = -1;
        r.instante = std::mktime(&tm);
        std::tm local{};
        localtime_r(&r.instante, &local);
        r.deslocamento = local.tm_gmtoff;
    }
    std::tm volta{};
    std::time_t local = r.instante + r.deslocamento;
    gmtime_r(&local, &volta);
    // The C library rolls an impossible date forward into the next month, so printing it back
    // gives another day.
    if (volta.tm_mday != d || volta.tm_mon != m - 1) return std::nullopt;  // 31/02 and the like
    return r;
}

Momento agora() {
    Momento m;
    m.instante = std::time(nullptr);
    std::tm local{};
    localtime_r(&m.instante, &local);
    m.deslocamento = local.tm_gmtoff;
    return m;
}

std::string iso(const Momento& m) {
    // Shifting the instant and formatting it as UTC shows the clock of the moment's own offset,
    // whatever zone the process runs in.
    std::time_t local = m.instante + m.deslocamento;
    std::tm tm{};
    gmtime_r(&local, &tm);
    char b[64];
    // The sign is printed apart from the magnitude: -10800 becomes "-03:00", and zero becomes
    // "+00:00".
    long d = m.deslocamento < 0 ? -m.deslocamento : m.deslocamento;
    std::snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, m.deslocamento < 0 ? '-' : '+', d / 3600,
                  (d % 3600) / 60);
    return b;
}

// The offset is not printed, so ler_momento would read this text back in the process time zone.
std::string brasileiro(const Momento& m) {
    std::time_t local = m.instante + m.deslocamento;
    std::tm tm{};
    gmtime_r(&local, &tm);
    char b[64];
    std::snprintf(b, sizeof b, "%02d/%02d/%04d %02d:%02d:%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return b;
}

std::string sha1_hex(std::string_view dados, bool maiusculas) {
    unsigned char h[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(dados.data()), dados.size(), h);
    const char* D = maiusculas ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string r;
    for (unsigned char c : h) r += {D[c >> 4], D[c & 15]};
    return r;
}

// Writes one ASCII character per code point, so the result is as long as caracteres counts: "São"
// becomes "Sao".
std::string sem_acentos(std::string_view utf8) {
    std::string r;
    por_caractere(utf8, [&](char32_t c) {
        if (c < 0x80)
            r += char(c);
        else if (char b = base_latina(c))
            r += b;
        else
            r += '?';
    });
    return r;
}

// The result is single-byte text, no longer UTF-8, so it must not go back into the functions that
// decode UTF-8.
std::string para_cp1252(std::string_view utf8) {
    std::string r;
    por_caractere(utf8, [&](char32_t c) {
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
            r += char(c);
        else if (c == 0x2013)
            r += char(0x96);
        else if (c == 0x2014)
            r += char(0x97);
        else if (c == 0x2022)
            r += char(0x95);
        else
            r += '?';
    });
    return r;
}

size_t caracteres(std::string_view utf8) {
    size_t n = 0;
    por_caractere(utf8, [&](char32_t) { ++n; });
    return n;
}

// One pass over the input, so the ampersands it inserts are not escaped again; text that is
// already escaped would be escaped twice.
std::string escapar_xml(std::string_view s) {
    std::string r;
    for (char c : s) {
        switch (c) {
            case '&': r += "&amp;"; break;
            case '<': r += "&lt;"; break;
            case '>': r += "&gt;"; break;
            case '"': r += "&quot;"; break;
            case '\'': r += "&#39;"; break;
            default: r += c;
        }
    }
    return r;
}

void criar_pastas(const std::filesystem::path& pasta) {
    std::filesystem::path atual;
    for (const auto& parte : pasta) {
        // Grows the path one part at a time, since mkdir needs the parent to exist: a, then a/b,
        // then a/b/c.
        atual /= parte;
        if (atual.empty() || atual == atual.root_path()) continue;
        ::mkdir(atual.c_str(), 0700);  // EEXIST and the rest: the write that follows reports it
    }
}

// Readers see the old file or the complete new one, never a half-written one, because the content
// reaches its final name only through rename.
void gravar_arquivo(const std::filesystem::path& destino, std::string_view conteudo) {
    static std::atomic<unsigned> sequencia{0};
    criar_pastas(destino.parent_path());
    std::filesystem::path tmp = destino;
    std::string sufixo(1, '.');
    // The process id separates processes and the atomic counter separates threads and calls, so
    // two writers of one destination do not share a temporary file. It sits beside the destination
    // because rename cannot cross file systems.
    sufixo.append(std::to_string(getpid())).append(1, '.').append(std::to_string(sequencia++)).append(".tmp");
    tmp += sufixo;
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw Falha("Não foi possível gravar " + destino.string() + ": " + std::strerror(errno));
    size_t feito = 0;
    while (feito < conteudo.size()) {
        // write may take only part of the data, so each round continues from what was already
        // written.
        ssize_t n = ::write(fd, conteudo.data() + feito, conteudo.size() - feito);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        feito += size_t(n);
    }
    bool ok = feito == conteudo.size();
    // close comes first in the expression so that the descriptor is released even after a failed
    // write.
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(tmp.c_str(), destino.c_str()) != 0) {
        // Saved before unlink, which could overwrite errno and hide the real cause.
        int erro = errno;
        ::unlink(tmp.c_str());
        throw Falha("Não foi possível gravar " + destino.string() + ": " + std::strerror(erro));
    }
}

// An empty file gives an empty string; a missing path, a folder or a file that cannot be opened
// gives no value.
std::optional<std::string> ler_arquivo(const std::filesystem::path& caminho) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(caminho, ec)) return std::nullopt;
    std::ifstream f(caminho, std::ios::binary);
    if (!f) return std::nullopt;
    std::ostringstream o;
    o << f.rdbuf();
    return o.str();
}

}  // namespace acbr_emulador
