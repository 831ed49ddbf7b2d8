// The counter scale on a serial port: one weight read on request, for a product sold by the kilo.
// Toledo and Filizola counter scales are driven alike: ENQ (0x05) asks, STX (0x02) + five ASCII
// characters + ETX (0x03) answers. A read is bounded in time (a silent or unplugged scale costs
// at most one answer wait; an unsteady plate at most about two seconds more), never raises and
// never writes to the database: every failure comes back as a Leitura with the operator's message.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pelmar_core/base/decimal.h"
#include "pelmar_core/dados/sessao.h"

namespace pelmar::core::balanca_service {

// What the counter shows, exactly as it stands.
inline constexpr std::string_view SEM_RESPOSTA = "Balança não respondeu — confira o cabo e o produto no prato.";
inline constexpr std::string_view INSTAVEL = "Peso instável — aguarde a balança estabilizar.";
inline constexpr std::string_view NEGATIVO = "Peso negativo — zere a balança.";
inline constexpr std::string_view SOBRECARGA = "Peso acima da capacidade da balança.";
inline constexpr std::string_view SEM_BALANCA = "Nenhuma balança ativa neste terminal.";
// Bytes came back but no frame could be read from them: usually a wrong speed or protocol.
inline constexpr std::string_view RESPOSTA_INVALIDA =
    "Resposta inválida da balança — confira a velocidade (baud) e o protocolo da porta.";
// "Não foi possível abrir a porta da balança {porta}: {motivo}." (see _falha_ao_abrir).

// The protocol names a terminal may declare.
inline constexpr std::array<std::string_view, 2> PROTOCOLOS{"Toledo", "Filizola"};

// The line speeds the port accepts, in bits per second.
inline constexpr std::array<int64_t, 8> VELOCIDADES{1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

// The outcome of one read: `ok` with the weight in kilograms at 3 places, or `erro`.
struct Leitura {
    bool ok = false;
    std::optional<Decimal> peso;
    std::string erro;
};

// How long a read may take. An answer is a few milliseconds away at any of the speeds above,
// so a whole second without a complete frame means the scale is not answering.
struct Tempos {
    std::chrono::milliseconds resposta{1000};           // wait for one frame after each ENQ
    std::chrono::milliseconds intervalo_instavel{200};  // pause before asking again after "IIIII"
    std::chrono::milliseconds limite_instavel{2000};    // no new request once this has passed since the first
};

// One weight from the scale at `porta` ("COMn" is /dev/ttyS{n-1}; otherwise an absolute device
// path such as /dev/ttyUSB0), in this order:
//   protocol not in PROTOCOLOS: "Protocolo de balança não suportado: {protocolo}.";
//   port name neither COMn (n from 1 to 256) nor absolute, speed not in VELOCIDADES, or the port
//   cannot be opened and set: _falha_ao_abrir;
//   the port set raw: 8 data bits, no parity, 1 stop bit, `baud` both ways, no flow control;
//   then per request: input already received discarded, ENQ written, bytes read until the first
//   well-formed frame (bytes before its STX are line noise and skipped) or the answer wait ends:
//     five digits: grams ("00375" is 0.375 kg) -> ok;
//     "IIIII": asked again after `intervalo_instavel` until `limite_instavel` has passed, then INSTAVEL;
//     "NNNNN": NEGATIVO; "SSSSS": SOBRECARGA;
//     nothing at all (a scale may stay silent with an empty plate), or the line hung up: SEM_RESPOSTA;
//     bytes without a well-formed frame (noise, a cut frame, other characters): RESPOSTA_INVALIDA.
// A stable zero is ok with peso 0.000: the caller decides what an empty plate means for it.
Leitura ler_peso(std::string_view porta, int64_t baud, std::string_view protocolo, const Tempos& tempos = {});

// The scale of the station `terminal_id`: SEM_BALANCA without a terminal, for one absent or
// inactive, or whose `balanca_ativa` is false; otherwise ler_peso with its `balanca_porta`,
// `balanca_baud` and `balanca_protocolo`. Only reads the session (the port is opened after the
// record is loaded; a caller may keep the session short around it). Never raises.
Leitura ler_balanca(Sessao& sessao, std::optional<int64_t> terminal_id, const Tempos& tempos = {});

// ---- pieces, pure ----

// The device of a port name: "COMn" (any case, n from 1 to 256) -> "/dev/ttyS{n-1}"; an absolute
// path as it stands; anything else (relative names open files in whatever folder we run in) none.
std::optional<std::string> _dispositivo(std::string_view porta);

// "Não foi possível abrir a porta da balança {porta}: {motivo}." where a COMn name also shows
// its device ("COM2 (/dev/ttyS1)") and a blank one reads "(não informada)".
std::string _falha_ao_abrir(std::string_view porta, std::string_view motivo);

// What the bytes received after one ENQ say: the first well-formed frame in them, or none yet.
enum class Estado { Peso, Instavel, Negativo, Sobrecarga };
struct Quadro {
    Estado estado = Estado::Peso;
    Decimal peso;  // kilograms at 3 places, for Estado::Peso
};
std::optional<Quadro> _interpretar(std::string_view recebido);

}  // namespace pelmar::core::balanca_service
