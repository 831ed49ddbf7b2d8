/*
 * Writes a claim as text and reads it back by cutting at its first two bars. Makers and readers
 * take the host from one helper, so a claim counts as local only when that text matches exactly.
 */
#include "pelmar_core/services/fiscal/reserva.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

namespace pelmar::core::reserva_de_envio {

namespace {

std::string _maquina() {
    // The spare last byte stays zero, so a name cut at the limit still ends.
    char b[256] = {0};
    if (gethostname(b, sizeof b - 1) != 0) return "?";
    return b;
}

}  // namespace

std::string minha(Instante agora) { return fmt::format("{}|{}|{}", _maquina(), getpid(), iso8601(agora)); }

std::string abandonada(Instante agora) { return fmt::format("{}|0|{}", _maquina(), iso8601(agora)); }

bool desta(const std::string& reserva) {
    size_t a = reserva.find('|'), b = a == std::string::npos ? a : reserva.find('|', a + 1);
    if (b == std::string::npos || reserva.substr(0, a) != _maquina()) return false;
    return std::atol(reserva.substr(a + 1, b - a - 1).c_str()) == long(getpid());
}

bool viva(const std::string& reserva, Instante agora, std::chrono::seconds validade, bool deste_processo) {
    size_t a = reserva.find('|'), b = a == std::string::npos ? a : reserva.find('|', a + 1);
    if (b == std::string::npos) return false;
    auto quando = ler_iso8601(std::string_view(reserva).substr(b + 1));
    if (!quando || agora - *quando > validade) return false;
    if (reserva.substr(0, a) != _maquina()) return true;  // another machine's: only its age tells
    long pid = std::atol(reserva.substr(a + 1, b - a - 1).c_str());
    // Must come before the probe: kill with pid 0 addresses the caller's own process group and
    // would succeed.
    if (pid <= 0) return false;
    if (pid == long(getpid())) return deste_processo;
    // Signal 0 only tests existence; EPERM means the process exists under another user.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

}  // namespace pelmar::core::reserva_de_envio
