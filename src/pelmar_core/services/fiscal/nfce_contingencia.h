// The NFC-e in offline contingency (tpEmis 9): the pieces every part of it shares. The access key
// of a contingency note, the offline QR Code text (version 2, the form NT 2025.001's version 3
// leaves to companies that keep it), the document's contingency fields, the justification texts, how a
// failed send is read (did it reach the authority?) and the transmission window. All of it is
// plain computation: no database, no library, no clock of its own (the caller passes the time).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pelmar_core/base/decimal.h"
#include "pelmar_core/base/erros.h"
#include "pelmar_core/base/tempo.h"

namespace pelmar::core::nfce_contingencia {

// Note status while it waits for the authority (fits the 12 characters of the column).
inline constexpr std::string_view SITUACAO_CONTINGENCIA = "Contingencia";
inline constexpr std::string_view TPEMIS_CONTINGENCIA = "9";

// xJust of the document: 15 to 256 characters, the reason the note was issued offline.
inline constexpr std::string_view JUSTIFICATIVA_SEM_COMUNICACAO = "Sem comunicação com a SEFAZ";
inline constexpr std::string_view JUSTIFICATIVA_MODO_CONTINGENCIA = "Terminal em modo de contingência";

// Cancellation by substitution of the open attempt: within 168 hours of its authorization.
inline constexpr int PRAZO_SUBSTITUICAO_HORAS = 168;

// Pieces that cannot make a key (wrong lengths, not digits) or a QR Code.
PELMAR_ERRO_VALOR(ContingenciaInvalidaError);

// The same key issued in contingency: position 35 becomes 9 and the mod-11 digit is worked again
// (the access key's own digit rule). ContingenciaInvalidaError unless 44 digits.
std::string chave_em_contingencia(std::string_view chave);

// The DigestValue text (base64, 28 characters for SHA-1) as hexadecimal, two lower-case digits
// per character: 56 digits.
std::string digest_em_hexadecimal(std::string_view digest_value);

// p of the offline QR Code: chave|2|tpAmb|dd|vNF|digVal|IdCSC|hash, with dd the day of dhEmi (two
// digits), vNF with two places and a dot, IdCSC without leading zeros and hash the upper-case
// SHA-1 of everything before it followed by the CSC.
struct QrCodeOffline {
    std::string chave;
    int tp_amb = 2;
    int dia_emissao = 1;
    Decimal valor_total = Decimal(0);
    std::string digest_value;  // as the signature holds it
    std::string id_csc;
    std::string csc;
};
std::string parametro_qrcode_offline(const QrCodeOffline& q);
// The text printed as the QR Code: the state's address, "?p=" and the parameter above.
std::string texto_qrcode_offline(std::string_view url_consulta_qrcode, const QrCodeOffline& q);

// The day of the month of that instant in the machine's local time (dhEmi is sent local).
int dia_local(Instante t);

// dhCont: when the station went offline, never after the emission itself.
Instante inicio_da_contingencia(std::optional<Instante> offline_desde, Instante emissao);

// How a failed send reads. `Ninguem`: nothing reached the authority (connection refused, no
// route, the service answered 108/109 without taking the lot): the note itself goes offline
// with the same number. `Talvez`: it may have been received (timeout): it stays the open
// attempt and the offline note takes the next number. `Outra`: not a communication failure
// (certificate, a refusal, a broken document): no contingency, the sale stays without a note.
enum class Alcance { Ninguem, Talvez, Outra };
Alcance alcance_da_falha(std::string_view mensagem);
Alcance alcance_do_cstat(int cstat);

// Where a waiting note stands in its window of `prazo_horas` from emission: `Dentro` while more
// than a quarter of it remains, `PertoDoFim` in the last quarter, `Vencido` once past it (the
// authority still takes it, with 150).
enum class Prazo { Dentro, PertoDoFim, Vencido };
Prazo situacao_do_prazo(Instante emissao, Instante agora, int prazo_horas);

// The document INI of a note turned into its offline form: tpEmis 9, dhCont and xJust in
// [Identificacao] (`dh_cont` as the document writes times: local "dd/mm/aaaa hh:mm:ss").
std::string ini_em_contingencia(std::string_view ini, std::string_view dh_cont, std::string_view justificativa);

// Whether the authorization of the open attempt is still within the substitution window.
bool substituicao_no_prazo(Instante autorizacao, Instante agora);

}  // namespace pelmar::core::nfce_contingencia
