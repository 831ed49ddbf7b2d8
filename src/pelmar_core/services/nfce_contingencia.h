// The NFC-e in offline contingency (tpEmis 9): the pieces every part of it shares. The access key
// of a contingency note, the offline QR Code text (version 2), the justification texts, how a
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

// Settings' defaults: the transmission window (the first business day after emission is 24 h
// in several states) and how often the queue runs off the main loop.
inline constexpr int PRAZO_PADRAO_HORAS = 24;
inline constexpr int INTERVALO_PADRAO_MINUTOS = 2;
// Cancellation by substitution of the open attempt: within 168 hours of its authorization.
inline constexpr int PRAZO_SUBSTITUICAO_HORAS = 168;

// Pieces that cannot make a key (wrong lengths, not digits) or a QR Code.
PELMAR_ERRO_VALOR(ContingenciaInvalidaError);

// Modulus 11 of the first 43 digits of a key: weights 2 to 9 from the right, repeating; a
// remainder of 0 or 1 gives 0, else 11 minus it. ContingenciaInvalidaError unless 43 digits.
int digito_chave(std::string_view quarenta_e_tres);

// The 44-digit key: cUF(2) AAMM(4) CNPJ(14) mod(2) serie(3) nNF(9) tpEmis(1) cNF(8) cDV(1).
struct PartesChave {
    int codigo_uf = 0;        // 35 for SP
    int ano = 0, mes = 0;     // of the emission, local time (AAMM takes the last two digits)
    std::string cnpj;         // 14 digits
    int modelo = 65;
    int64_t serie = 0;        // 0 to 999
    int64_t numero = 0;       // 1 to 999999999
    char tp_emis = '1';
    std::string codigo_numerico;  // cNF, 8 digits
};
std::string chave_de_acesso(const PartesChave& p);

// The same key issued in contingency: position 35 becomes 9 and the digit is worked again.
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

// Whether the authorization of the open attempt is still within the substitution window.
bool substituicao_no_prazo(Instante autorizacao, Instante agora);

}  // namespace pelmar::core::nfce_contingencia
