/*
 * Converts UTC instants to text and back. Both writers split the instant into calendar fields
 * first; the reader gathers the same fields from text, checks their ranges, builds the instant as
 * if it were UTC and only then removes the offset. A text that does not fit gives an empty
 * optional, not an exception.
 */
#include "pelmar_core/base/tempo.h"

#include <cctype>
#include <cstdio>

namespace pelmar {

using namespace std::chrono;

// The clock may tick finer than a microsecond; the cast drops the excess.
Instante agora_utc() { return time_point_cast<microseconds>(system_clock::now()); }

namespace {

struct Partes {
    int ano;
    unsigned mes, dia, hora, minuto, segundo, micro;
};

Partes decompor(Instante t) {
    // Floor, not truncation, keeps the time of day non-negative before 1970: one microsecond
    // before the epoch is 1969-12-31 23:59:59.999999.
    auto dias = floor<days>(t);
    year_month_day ymd{dias};
    auto resto = t - dias;
    hh_mm_ss<microseconds> hms{resto};
    return {int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()),
            unsigned(hms.hours().count()), unsigned(hms.minutes().count()),
            unsigned(hms.seconds().count()), unsigned(hms.subseconds().count())};
}

}  // namespace

// Checks nothing: an hour of 25 runs into the next day. Parts from outside must be validated
// first, as ler_iso8601 does.
Instante instante_utc(int ano, unsigned mes, unsigned dia, unsigned hora, unsigned minuto,
                      unsigned segundo, unsigned micro) {
    sys_days d = year{ano} / month{mes} / day{dia};
    return Instante{d} + hours{hora} + minutes{minuto} + seconds{segundo} + microseconds{micro};
}

std::string texto_armazenado(Instante t) {
    auto p = decompor(t);
    char buf[40];
    // The zero padding keeps text order equal to time order, for years 0 to 9999.
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u:%02u.%06u", p.ano, p.mes, p.dia, p.hora,
                  p.minuto, p.segundo, p.micro);
    return buf;
}

std::string iso8601(Instante t) {
    auto p = decompor(t);
    char buf[48];
    if (p.micro)
        std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02u:%02u:%02u.%06u+00:00", p.ano, p.mes, p.dia,
                      p.hora, p.minuto, p.segundo, p.micro);
    else
        std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02u:%02u:%02u+00:00", p.ano, p.mes, p.dia, p.hora,
                      p.minuto, p.segundo);
    return buf;
}

namespace {

// Reads exactly n digits at s[i], advancing i.
bool digitos(std::string_view s, size_t& i, int n, unsigned& valor) {
    // On failure `i` stays where it was, but `valor` may already be overwritten.
    if (i + n > s.size()) return false;
    valor = 0;
    for (int k = 0; k < n; ++k) {
        char c = s[i + k];
        if (c < '0' || c > '9') return false;
        valor = valor * 10 + unsigned(c - '0');
    }
    i += n;
    return true;
}

}  // namespace

std::optional<Instante> ler_iso8601(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    size_t i = 0;
    unsigned ano, mes, dia, hora = 0, minuto = 0, segundo = 0, micro = 0;
    // Each bounds test must come before its s[i++], which relies on short-circuiting to stay
    // inside the text.
    if (!digitos(s, i, 4, ano) || i >= s.size() || s[i++] != '-' || !digitos(s, i, 2, mes) ||
        i >= s.size() || s[i++] != '-' || !digitos(s, i, 2, dia))
        return std::nullopt;
    int deslocamento_min = 0;
    // A date alone leaves the time fields at zero, so it means midnight UTC.
    if (i < s.size()) {
        if (s[i] != 'T' && s[i] != 't' && s[i] != ' ') return std::nullopt;
        ++i;
        if (!digitos(s, i, 2, hora) || i >= s.size() || s[i++] != ':' || !digitos(s, i, 2, minuto))
            return std::nullopt;
        if (i < s.size() && s[i] == ':') {
            ++i;
            if (!digitos(s, i, 2, segundo)) return std::nullopt;
            if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
                ++i;
                size_t inicio = i;
                // The first fraction digit is worth 100000 microseconds, so ".5" gives 500000 and
                // ".00012" gives 120. After six digits the scale reaches 0, and further digits are
                // consumed but dropped, without rounding.
                unsigned escala = 100000;
                while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
                    if (escala) {
                        micro += unsigned(s[i] - '0') * escala;
                        escala /= 10;
                    }
                    ++i;
                }
                // A separator with no digit after it is refused.
                if (i == inicio) return std::nullopt;
            }
        }
        if (i < s.size()) {
            char c = s[i];
            if (c == 'Z' || c == 'z') {
                ++i;
            } else if (c == '+' || c == '-') {
                ++i;
                unsigned oh, om = 0;
                if (!digitos(s, i, 2, oh)) return std::nullopt;
                // The colon is optional, as are the minutes: "+03:00", "+0300" and "+03" are
                // equal.
                if (i < s.size() && s[i] == ':') ++i;
                if (i < s.size() && !digitos(s, i, 2, om)) return std::nullopt;
                if (oh > 23 || om > 59) return std::nullopt;
                deslocamento_min = int(oh * 60 + om) * (c == '-' ? -1 : 1);
            } else {
                return std::nullopt;
            }
        }
        // Text left over after a complete time makes the whole input invalid.
        if (i != s.size()) return std::nullopt;
    }
    year_month_day ymd{year{int(ano)}, month{mes}, day{dia}};
    // Refuses dates such as 30 February, and also second 60, so a leap second is not read.
    if (!ymd.ok() || hora > 23 || minuto > 59 || segundo > 59) return std::nullopt;
    // The offset is subtracted because the text holds local time: 21:05+03:00 is 18:05 UTC, and
    // 21:05-03:00 is 00:05 UTC the next day.
    return instante_utc(int(ano), mes, dia, hora, minuto, segundo, micro) - minutes{deslocamento_min};
}

std::optional<Instante> ler_dia_iso(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    // The date alone fills ten characters, so this length leaves no room for a time or offset.
    if (s.size() != 10) return std::nullopt;
    return ler_iso8601(s);
}

Instante inicio_do_dia(Instante t) { return std::chrono::floor<days>(t); }

}  // namespace pelmar
