#include "pelmar_core/services/perifericos/balanca_service.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "pelmar_core/base/texto.h"
#include "pelmar_core/models/empresa.h"

namespace pelmar::core::balanca_service {

namespace {

using Relogio = std::chrono::steady_clock;

constexpr char ENQ = 0x05;
constexpr char STX = 0x02;
constexpr char ETX = 0x03;
constexpr std::size_t CORPO = 5;  // characters between STX and ETX
// A chattering line must not grow the buffer without end; a frame is 7 bytes, so keeping the
// latest few dozen never loses one that is still arriving.
constexpr std::size_t GUARDAR = 64;

Leitura _falha(std::string_view erro) { return Leitura{false, std::nullopt, std::string(erro)}; }

std::string _motivo(int erro) {
    switch (erro) {
        case ENOENT: return "porta inexistente";
        case EACCES:
        case EPERM: return "acesso negado";
        case EBUSY: return "porta em uso por outro programa";
        case ENOTTY: return "não é uma porta serial";
        case ENXIO:
        case ENODEV: return "dispositivo ausente ou desconectado";
        case EISDIR: return "é uma pasta, não uma porta";
        case EIO: return "erro de entrada e saída no dispositivo";
        default: return std::strerror(erro);
    }
}

std::optional<speed_t> _velocidade(int64_t baud) {
    switch (baud) {
        case 1200: return B1200;
        case 2400: return B2400;
        case 4800: return B4800;
        case 9600: return B9600;
        case 19200: return B19200;
        case 38400: return B38400;
        case 57600: return B57600;
        case 115200: return B115200;
        default: return std::nullopt;
    }
}

int _restante_ms(Relogio::time_point limite) {
    auto falta = std::chrono::ceil<std::chrono::milliseconds>(limite - Relogio::now()).count();
    return static_cast<int>(std::clamp<decltype(falta)>(falta, 0, 60'000));
}

// What one request came to, before it becomes the operator's message.
enum class Desfecho { Quadro, Silencio, Invalida };

// One open port, closed with its scope. Non-blocking throughout: every wait is a poll with the
// time that is left, so neither a missing carrier nor a dead line can hold the counter.
class Porta {
public:
    Porta() = default;
    Porta(const Porta&) = delete;
    Porta& operator=(const Porta&) = delete;
    ~Porta() {
        if (fd_ >= 0) ::close(fd_);
    }

    // Empty on success, else the reason for the operator.
    std::string abrir(const std::string& dispositivo, speed_t velocidade) {
        // O_NONBLOCK: a port that waits for carrier would otherwise block the open itself.
        fd_ = ::open(dispositivo.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) return _motivo(errno);
        termios t{};
        if (::tcgetattr(fd_, &t) != 0) return _motivo(errno);
        ::cfmakeraw(&t);
        t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
        t.c_cflag |= CS8 | CREAD | CLOCAL;  // CLOCAL: modem lines are not wired on a scale cable
        t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        if (::cfsetispeed(&t, velocidade) != 0 || ::cfsetospeed(&t, velocidade) != 0 ||
            ::tcsetattr(fd_, TCSANOW, &t) != 0)
            return _motivo(errno);
        return {};
    }

    // One ENQ and what came back within `espera`.
    Desfecho pedir(std::chrono::milliseconds espera, Quadro& quadro) {
        const auto limite = Relogio::now() + espera;
        // A frame left over from an earlier request, or noise, must not pass for this answer.
        ::tcflush(fd_, TCIFLUSH);
        if (!enviar_enq(limite)) return Desfecho::Silencio;
        std::string recebido;
        bool chegou_algo = false;
        while (true) {
            pollfd p{fd_, POLLIN, 0};
            const int espera_ms = _restante_ms(limite);
            const int n = ::poll(&p, 1, espera_ms);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;  // time is up (or poll failed): judged on what has arrived
            if (!(p.revents & POLLIN)) break;  // hung up or in error with nothing to read
            char buf[64];
            const ssize_t lidos = ::read(fd_, buf, sizeof buf);
            if (lidos < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (lidos <= 0) break;  // end of line: the device went away
            chegou_algo = true;
            recebido.append(buf, static_cast<std::size_t>(lidos));
            if (auto q = _interpretar(recebido)) {
                quadro = *q;
                return Desfecho::Quadro;
            }
            if (recebido.size() > GUARDAR) recebido.erase(0, recebido.size() - CORPO - 1);
            if (espera_ms == 0) break;
        }
        return chegou_algo ? Desfecho::Invalida : Desfecho::Silencio;
    }

private:
    bool enviar_enq(Relogio::time_point limite) {
        while (true) {
            const ssize_t n = ::write(fd_, &ENQ, 1);
            if (n == 1) return true;
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN) return false;
            // Output buffer full (a stuck line): wait for room, never past the answer's time.
            pollfd p{fd_, POLLOUT, 0};
            const int espera_ms = _restante_ms(limite);
            if (espera_ms == 0 || ::poll(&p, 1, espera_ms) <= 0 || !(p.revents & POLLOUT)) return false;
        }
    }

    int fd_ = -1;
};

Leitura _ler(Porta& porta, const Tempos& tempos) {
    const auto inicio = Relogio::now();
    while (true) {
        Quadro q;
        switch (porta.pedir(tempos.resposta, q)) {
            case Desfecho::Silencio: return _falha(SEM_RESPOSTA);
            case Desfecho::Invalida: return _falha(RESPOSTA_INVALIDA);
            case Desfecho::Quadro: break;
        }
        switch (q.estado) {
            case Estado::Peso: return Leitura{true, q.peso, {}};
            case Estado::Negativo: return _falha(NEGATIVO);
            case Estado::Sobrecarga: return _falha(SOBRECARGA);
            case Estado::Instavel: break;
        }
        if (Relogio::now() - inicio + tempos.intervalo_instavel >= tempos.limite_instavel) return _falha(INSTAVEL);
        std::this_thread::sleep_for(tempos.intervalo_instavel);
    }
}

}  // namespace

std::optional<std::string> _dispositivo(std::string_view porta) {
    porta = texto::aparar(porta);
    if (porta.size() > 3 && texto::maiusculas(porta.substr(0, 3)) == "COM") {
        const std::string_view numero = porta.substr(3);
        if (numero.size() > 3 || numero.front() == '0' ||
            !std::all_of(numero.begin(), numero.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        const int n = std::stoi(std::string(numero));
        if (n > 256) return std::nullopt;
        return fmt::format("/dev/ttyS{}", n - 1);
    }
    if (!porta.empty() && porta.front() == '/') return std::string(porta);
    return std::nullopt;
}

std::string _falha_ao_abrir(std::string_view porta, std::string_view motivo) {
    porta = texto::aparar(porta);
    std::string nome = porta.empty() ? std::string("(não informada)") : std::string(porta);
    if (auto d = _dispositivo(porta); d && *d != porta) nome += " (" + *d + ")";
    return fmt::format("Não foi possível abrir a porta da balança {}: {}.", nome, motivo);
}

std::optional<Quadro> _interpretar(std::string_view recebido) {
    for (std::size_t i = recebido.find(STX); i != std::string_view::npos; i = recebido.find(STX, i + 1)) {
        if (i + CORPO + 1 >= recebido.size() || recebido[i + CORPO + 1] != ETX) continue;
        const std::string_view corpo = recebido.substr(i + 1, CORPO);
        if (corpo == "IIIII") return Quadro{Estado::Instavel, Decimal()};
        if (corpo == "NNNNN") return Quadro{Estado::Negativo, Decimal()};
        if (corpo == "SSSSS") return Quadro{Estado::Sobrecarga, Decimal()};
        if (!std::all_of(corpo.begin(), corpo.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
        const Decimal gramas = Decimal::de_texto(corpo);
        return Quadro{Estado::Peso, (gramas / Decimal(1000)).quantizar(3)};
    }
    return std::nullopt;
}

Leitura ler_peso(std::string_view porta, int64_t baud, std::string_view protocolo, const Tempos& tempos) {
    try {
        const std::string_view nome_protocolo = texto::aparar(protocolo);
        if (std::find(PROTOCOLOS.begin(), PROTOCOLOS.end(), nome_protocolo) == PROTOCOLOS.end())
            return _falha(fmt::format("Protocolo de balança não suportado: {}.", protocolo));
        // Both families speak the same request and frame, so the protocol only has to be known.
        const auto dispositivo = _dispositivo(porta);
        if (!dispositivo)
            return _falha(_falha_ao_abrir(
                porta, "nome de porta inválido (use COMn ou o caminho do dispositivo, como /dev/ttyUSB0)"));
        const auto velocidade = _velocidade(baud);
        if (!velocidade) return _falha(_falha_ao_abrir(porta, fmt::format("velocidade {} não suportada", baud)));
        Porta p;
        if (std::string motivo = p.abrir(*dispositivo, *velocidade); !motivo.empty())
            return _falha(_falha_ao_abrir(porta, motivo));
        return _ler(p, tempos);
    } catch (const std::exception& e) {
        return _falha(e.what());
    }
}

Leitura ler_balanca(Sessao& sessao, std::optional<int64_t> terminal_id, const Tempos& tempos) {
    try {
        const auto terminal = terminal_id ? sessao.obter<Terminal>(*terminal_id) : nullptr;
        if (!terminal || !terminal->ativo || !terminal->balanca_ativa) return _falha(SEM_BALANCA);
        return ler_peso(terminal->balanca_porta, terminal->balanca_baud, terminal->balanca_protocolo, tempos);
    } catch (const std::exception& e) {
        return _falha(e.what());
    }
}

}  // namespace pelmar::core::balanca_service
