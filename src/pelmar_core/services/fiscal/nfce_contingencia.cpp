/*
 * Computes the access key, QR Code text and INI fields of an offline note, and classifies failed
 * sends and deadlines. The functions share no state; the caller carries results from one to the
 * next. The QR Code takes its key and signature digest as given, so the contingency key and the
 * signature must exist before it is built. Pieces that do not fit raise ContingenciaInvalidaError
 * instead of yielding a partial text.
 */
#include "pelmar_core/services/fiscal/nfce_contingencia.h"

#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <ctime>

#include <fmt/format.h>

#include "pelmar_core/acbr/nfe.h"
#include "pelmar_core/base/texto.h"

namespace pelmar::core::nfce_contingencia {

namespace {

// True for an empty string too, so callers check the length or emptiness themselves.
bool so_digitos(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string sha1_maiusculo(std::string_view dados) {
    std::array<unsigned char, SHA_DIGEST_LENGTH> h{};
    SHA1(reinterpret_cast<const unsigned char*>(dados.data()), dados.size(), h.data());
    std::string r;
    for (unsigned char c : h) r += fmt::format("{:02X}", c);
    return r;
}

}  // namespace

std::string chave_em_contingencia(std::string_view chave) {
    if (chave.size() != 44 || !so_digitos(chave))
        throw ContingenciaInvalidaError(fmt::format("Chave de acesso inválida: '{}'.", chave));
    std::string base(chave.substr(0, 43));
    // Index 34 is the 35th digit. The old check digit was left out of base, because changing any
    // digit calls for working it again over the other 43.
    base[34] = '9';
    return base + char('0' + acbr::nfe::digito_chave(base));
}

std::string digest_em_hexadecimal(std::string_view digest) {
    std::string r;
    r.reserve(digest.size() * 2);
    // Works on the characters of the text, without decoding the base64: "z8" becomes "7a38".
    for (unsigned char c : digest) r += fmt::format("{:02x}", c);
    return r;
}

std::string parametro_qrcode_offline(const QrCodeOffline& q) {
    if (q.chave.size() != 44 || !so_digitos(q.chave) || q.dia_emissao < 1 || q.dia_emissao > 31 || q.digest_value.empty() ||
        q.csc.empty() || !so_digitos(q.id_csc) || q.id_csc.empty())
        throw ContingenciaInvalidaError("Faltam dados para o QR Code da NFC-e em contingência (chave, dia, assinatura ou CSC).");
    std::string id = q.id_csc;
    // "000001" becomes "1", and "000" keeps its last zero. The id must not be empty, or size() - 1
    // would wrap around; the check above ensures that.
    id.erase(0, std::min(id.find_first_not_of('0'), id.size() - 1));
    std::string base = fmt::format("{}|2|{}|{:02}|{}|{}|{}", q.chave, q.tp_amb, q.dia_emissao,
                                   q.valor_total.quantizar(2).texto(), digest_em_hexadecimal(q.digest_value), id);
    // The CSC enters only the hash, joined to base without a separator, and never appears in the
    // text itself.
    return base + "|" + sha1_maiusculo(base + q.csc);
}

std::string texto_qrcode_offline(std::string_view url, const QrCodeOffline& q) {
    return fmt::format("{}?p={}", url, parametro_qrcode_offline(q));
}

// Near midnight the local day differs from the UTC one: 01:00 UTC on the 5th is still the 4th at
// UTC-3.
int dia_local(Instante t) {
    std::time_t s = std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(t));
    std::tm tm{};
    localtime_r(&s, &tm);
    return tm.tm_mday;
}

std::string ini_em_contingencia(std::string_view ini, std::string_view dh_cont, std::string_view justificativa) {
    std::string r;
    bool na_identificacao = false, feito = false;
    size_t i = 0;
    while (i < ini.size()) {
        size_t fim = ini.find('\n', i);
        // Each line keeps its own line break, so those not replaced are copied byte for byte.
        std::string_view linha = ini.substr(i, fim == std::string_view::npos ? std::string_view::npos : fim + 1 - i);
        i = fim == std::string_view::npos ? ini.size() : fim + 1;
        std::string_view limpa = texto::aparar(linha);
        // Any section header resets the flag, so a tpEmis in another section is left alone.
        if (!limpa.empty() && limpa.front() == '[') na_identificacao = limpa == "[Identificacao]";
        if (na_identificacao && limpa.substr(0, limpa.find('=')).find("tpEmis") == 0) {
            r += fmt::format("tpEmis = {}\ndhCont = {}\nxJust = {}\n", TPEMIS_CONTINGENCIA, dh_cont, justificativa);
            feito = true;
            continue;
        }
        r += linha;
    }
    if (!feito) throw ContingenciaInvalidaError("O documento não tem o tipo de emissão (tpEmis) em [Identificacao].");
    return r;
}

Instante inicio_da_contingencia(std::optional<Instante> offline_desde, Instante emissao) {
    // Offline since 14:00 and issued at 14:05 gives 14:00; an unknown or later start gives the
    // emission time.
    return offline_desde && *offline_desde < emissao ? *offline_desde : emissao;
}

Alcance alcance_da_falha(std::string_view mensagem) {
    // The words below are compared with folded text, so they must stay in lower case and without
    // accents. "Connection timed out" holds words of both lists and reads as Talvez.
    const std::string m = texto::dobrar(mensagem);
    // A timeout first: its message may also speak of the connection it waited on.
    for (const char* talvez : {"timeout", "time out", "timed out", "tempo esgotado", "nao respondeu"})
        if (m.find(talvez) != std::string::npos) return Alcance::Talvez;
    for (const char* ninguem : {"conectar", "conexao", "connection", "socket", "host", "sem rede", "network"})
        if (m.find(ninguem) != std::string::npos) return Alcance::Ninguem;
    return Alcance::Outra;
}

Alcance alcance_do_cstat(int cstat) { return cstat == 108 || cstat == 109 ? Alcance::Ninguem : Alcance::Outra; }

Prazo situacao_do_prazo(Instante emissao, Instante agora, int prazo_horas) {
    const auto prazo = std::chrono::hours(prazo_horas);
    const auto passado = agora - emissao;
    if (passado > prazo) return Prazo::Vencido;
    // Multiplying avoids a rounded quarter. With a 24-hour window, 18 hours passed leaves 6, and 6
    // * 4 <= 24 gives PertoDoFim; exactly 24 hours is still PertoDoFim, not Vencido.
    if ((prazo - passado) * 4 <= prazo) return Prazo::PertoDoFim;
    return Prazo::Dentro;
}

bool substituicao_no_prazo(Instante autorizacao, Instante agora) {
    // The limit is inclusive: exactly 168 hours still qualifies.
    return agora - autorizacao <= std::chrono::hours(PRAZO_SUBSTITUICAO_HORAS);
}

}  // namespace pelmar::core::nfce_contingencia
