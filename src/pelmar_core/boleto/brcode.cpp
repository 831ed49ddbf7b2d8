/*
 * Accepts a Pix payload in stages: trim it, measure it as UTF-8 characters, compare its CRC, then
 * parse the fields into a JSON tree from which the named values are copied. The order matters,
 * because parsing relies on the character offsets and a cut or altered payload should be reported
 * as such before its fields are interpreted. ler throws at the first failure, while
 * conferir_contra_boleto turns failures into a list of messages.
 */
#include "pelmar_core/boleto/brcode.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <fmt/format.h>

namespace pelmar::core::boleto::brcode {

namespace {

// The payload's characters: byte offset where each one starts, plus the end. Lengths in the
// payload count characters, so every cut goes through these offsets.
struct Caracteres {
    // A view, not a copy: the text passed to decodificar must outlive this object.
    std::string_view bytes;
    // For "ação" the offsets are 0, 1, 3, 5 and 6: four characters in six bytes. The end offset is
    // present even for empty text, so quantidade can subtract one without wrapping.
    std::vector<std::size_t> inicio;

    std::size_t quantidade() const { return inicio.size() - 1; }
    std::string_view trecho(std::size_t de, std::size_t ate) const {
        return bytes.substr(inicio[de], inicio[ate] - inicio[de]);
    }
};

std::optional<Caracteres> decodificar(std::string_view texto) {
    Caracteres c{texto, {}};
    c.inicio.reserve(texto.size() + 1);
    std::size_t pos = 0;
    while (pos < texto.size()) {
        utf8proc_int32_t cp;
        const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(texto.data() + pos),
                                        static_cast<utf8proc_ssize_t>(texto.size() - pos), &cp);
        // One invalid sequence rejects the whole text, since later lengths could no longer be
        // counted. Otherwise n is at least 1 and the loop advances.
        if (n <= 0) return std::nullopt;
        c.inicio.push_back(pos);
        pos += static_cast<std::size_t>(n);
    }
    c.inicio.push_back(pos);
    return c;
}

bool composto(std::string_view id) {
    // Identifiers are not validated by the parser, so anything but two ASCII digits is simply not
    // a template.
    if (id.size() != 2 || id[0] < '0' || id[0] > '9' || id[1] < '0' || id[1] > '9') return false;
    const int n = (id[0] - '0') * 10 + (id[1] - '0');
    return std::find(COMPOSTOS.begin(), COMPOSTOS.end(), n) != COMPOSTOS.end();
}

// Deeper than this, a template stays text: a tampered payload that nests itself over and over
// cannot exhaust the reader.
constexpr int PROFUNDIDADE_MAXIMA = 3;

// Reads the characters from de up to, but not including, ate. Nested calls share the offsets and
// get the bounds of their parent's value, so a child cannot read beyond it. In "000201" the
// identifier is 00, the length 2 and the value "01".
Json ler_campos(const Caracteres& t, std::size_t de, std::size_t ate, int profundidade) {
    Json campos = Json::object();
    std::size_t i = de;
    while (i < ate) {
        // The loop condition keeps i below ate, so this unsigned subtraction cannot wrap.
        if (ate - i < 4) throw BrCodeError("Payload truncado: falta o tamanho de um campo.");
        const std::string id(t.trecho(i, i + 2));
        const std::string_view tam = t.trecho(i + 2, i + 4);
        // Exactly two ASCII digits: "-1", " 5" or "+5" are not lengths.
        if (tam.size() != 2 || tam[0] < '0' || tam[0] > '9' || tam[1] < '0' || tam[1] > '9')
            throw BrCodeError("Tamanho inválido no campo " + id + " — o payload não é um BR Code.");
        const std::size_t tamanho = static_cast<std::size_t>((tam[0] - '0') * 10 + (tam[1] - '0'));
        i += 4;
        // Comparing with what remains, before cutting, keeps trecho inside the offset list.
        if (ate - i < tamanho)
            throw BrCodeError(fmt::format("Campo {} declara {} caracteres e o payload acabou antes.", id, tamanho));
        // The plain text is stored first and replaced only if the nested call returns; when it
        // throws, the assignment never happens and the text remains.
        Json valor = std::string(t.trecho(i, i + tamanho));
        if (composto(id) && profundidade < PROFUNDIDADE_MAXIMA) {
            try {
                valor = ler_campos(t, i, i + tamanho, profundidade + 1);
            } catch (const BrCodeError&) {
                // A template that does not parse is kept as plain text.
            }
        }
        // When an identifier repeats at the same level, the last value wins.
        campos[id] = std::move(valor);
        i += tamanho;
    }
    return campos;
}

// Gives an empty string both when the field is absent and when it was parsed as a template, so
// callers need no separate check.
std::string texto_de(const Json& campos, const char* id) {
    auto it = campos.find(id);
    return it != campos.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string texto_de(const Json& campos, const char* template_id, const char* id) {
    auto it = campos.find(template_id);
    return it != campos.end() && it->is_object() ? texto_de(*it, id) : std::string();
}

}  // namespace

// Works bit by bit from the high end, starting at FFFF with polynomial 1021. The ASCII text
// "123456789" gives 29B1. The four-digit format keeps leading zeros, which the comparison in
// conferir_crc needs.
std::string crc16(std::string_view dados) {
    std::uint16_t crc = 0xFFFF;
    for (unsigned char b : dados) {
        crc ^= static_cast<std::uint16_t>(b << 8);
        for (int k = 0; k < 8; ++k) crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return fmt::format("{:04X}", crc);
}

bool conferir_crc(std::string_view payload) {
    // The CRC field is the last 8 characters. Looking for the last "6304" instead would find the
    // CRC value itself when it happens to be 6304, and refuse a payload that is perfectly sound.
    if (payload.size() < 8) return false;
    const std::size_t pos = payload.size() - 8;
    if (payload.substr(pos, 4) != "6304") return false;
    std::string informado(payload.substr(pos + 4));
    for (char& c : informado)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // The checksum covers the "6304" marker but not its own four digits. In a 100-byte payload,
    // pos is 92 and the first 96 bytes are summed.
    return informado == crc16(payload.substr(0, pos + 4));
}

BrCode ler(std::string_view payload) {
    const std::string_view texto = nucleo::aparado(payload);
    if (texto.empty()) throw BrCodeError("Payload vazio.");
    // Lengths count characters, so a payload that is not UTF-8 text cannot be measured.
    const auto caracteres = decodificar(texto);
    if (!caracteres)
        throw BrCodeError("O código Pix não é texto UTF-8 válido. Ele chegou corrompido — peça ao banco novamente.");
    if (!conferir_crc(texto))
        throw BrCodeError(
            "O código Pix não passou na verificação (CRC). Ele chegou incompleto ou foi alterado — peça ao banco "
            "novamente.");
    BrCode r;
    r.payload = std::string(texto);
    r.campos = ler_campos(*caracteres, 0, caracteres->quantidade(), 0);
    // These formatted numbers must match the two-character keys that ler_campos stored.
    const std::string id_pix = fmt::format("{:02}", ID_MERCHANT_PIX);
    const std::string id_adicionais = fmt::format("{:02}", ID_ADICIONAIS);
    auto pix = r.campos.find(id_pix);
    if (pix != r.campos.end() && pix->is_object()) {
        // A template without subfield 00 yields an empty domain and is refused as well.
        const std::string gui = texto_de(*pix, "00");
        if (gui != GUI_PIX) throw BrCodeError("O QR não é do Pix (domínio “" + gui + "”).");
    }
    r.chave = texto_de(r.campos, id_pix.c_str(), "01");
    r.url = texto_de(r.campos, id_pix.c_str(), "25");
    r.txid = texto_de(r.campos, id_adicionais.c_str(), "05");
    r.valor = texto_de(r.campos, "54");
    r.beneficiario = texto_de(r.campos, "59");
    r.cidade = texto_de(r.campos, "60");
    return r;
}

// Being noexcept, an escaping exception would end the program, so new steps that can throw belong
// inside a try block.
ConferenciaBoleto conferir_contra_boleto(std::string_view payload, const Decimal& valor) noexcept {
    ConferenciaBoleto c;
    try {
        c.brcode = ler(payload);
    } catch (const std::exception& e) {
        // Nothing was assigned to brcode, so the caller sees it empty with ok still false.
        c.problemas.emplace_back(e.what());
        return c;
    }
    try {
        const BrCode& b = *c.brcode;
        // A QR without an amount is not compared with the slip and adds no problem.
        if (!b.valor.empty()) {
            const auto no_qr = Decimal::tentar(b.valor);
            const Decimal do_boleto = valor.quantizar(2);
            if (!no_qr)
                c.problemas.push_back("Valor ilegível no QR: “" + b.valor + "”.");
            else if (*no_qr != do_boleto)
                c.problemas.push_back("O QR cobra R$ " + b.valor + " e o boleto é de R$ " + do_boleto.texto() + ".");
        }
        if (!b.dinamico())
            c.problemas.emplace_back(
                "O QR é estático: pagá-lo não baixa o boleto no banco. Para boleto híbrido o banco precisa devolver "
                "um QR dinâmico, com txid.");
    } catch (const std::exception& e) {
        c.problemas.emplace_back(e.what());
    }
    // Set after both checks, so a wrong amount and a static QR can be reported together.
    c.ok = c.problemas.empty();
    return c;
}

}  // namespace pelmar::core::boleto::brcode
