/*
 * Opens a printer destination, either a TCP connection or a device or file path, and sends bytes
 * to it. Both kinds end up as a non-blocking descriptor, so a stalled printer is met by a timed
 * wait instead of blocking the caller. Callers open, write as often as needed and then close
 * explicitly, since only the explicit close reports an error; the destructor merely releases a
 * descriptor still open. A separate search lists the printer devices present on the machine.
 */
#include "porta.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "ini.h"

namespace fs = std::filesystem;

namespace pelmar::emulador {

namespace {

std::string texto_do_erro(int erro) { return std::system_category().message(erro); }

// Denied access gets its own error code, so callers can tell a permission problem from a port that
// is absent or unreachable.
[[noreturn]] void falha_ao_abrir(const std::string& porta, int erro) {
    if (erro == EACCES || erro == EPERM)
        throw Falha(ERRO_ACESSO, "Acesso negado à porta " + porta + ": " + texto_do_erro(erro));
    throw Falha(ERRO_ABRIR, "Não foi possível abrir a porta " + porta + ": " + texto_do_erro(erro));
}

struct Endereco {
    std::string host, servico;
};

// "TCP:host:porta", host possibly in brackets (IPv6); nullopt for anything else.
std::optional<Endereco> endereco_tcp(std::string_view nome) {
    if (nome.size() < 4 || !iguais_sem_caixa(nome.substr(0, 4), "tcp:")) return std::nullopt;
    std::string_view resto = nome.substr(4);
    size_t dois_pontos = resto.rfind(':');
    if (dois_pontos == std::string_view::npos) return Endereco{};
    std::string_view host = resto.substr(0, dois_pontos), servico = resto.substr(dois_pontos + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    // The five-digit limit also keeps std::stoi below from overflowing.
    bool numero = !servico.empty() && servico.size() <= 5 &&
                  std::all_of(servico.begin(), servico.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (host.empty() || !numero || std::stoi(std::string(servico)) < 1 || std::stoi(std::string(servico)) > 65535)
        return Endereco{};
    return Endereco{std::string(host), std::string(servico)};
}

// Tries each address the name resolves to until one connects, and reports the last error if none
// does. The wait applies to each address, so a host with several silent ones can take several
// times ESPERA_CONEXAO_MS.
int conectar(const std::string& nome, const Endereco& e) {
    if (e.host.empty())
        throw Falha(ERRO_ABRIR, "Não foi possível abrir a porta " + nome + ": endereço inválido (use TCP:host:porta)");
    addrinfo dica{};
    dica.ai_family = AF_UNSPEC;
    dica.ai_socktype = SOCK_STREAM;
    addrinfo* lista = nullptr;
    int r = getaddrinfo(e.host.c_str(), e.servico.c_str(), &dica, &lista);
    if (r != 0) throw Falha(ERRO_ABRIR, "Não foi possível abrir a porta " + nome + ": " + gai_strerror(r));
    int ultimo_erro = ECONNREFUSED;
    int fd = -1;
    for (addrinfo* a = lista; a && fd < 0; a = a->ai_next) {
        int s = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (s < 0) {
            ultimo_erro = errno;
            continue;
        }
        if (connect(s, a->ai_addr, a->ai_addrlen) == 0) {
            fd = s;
            break;
        }
        if (errno == EINPROGRESS) {
            pollfd p{s, POLLOUT, 0};
            int pr = poll(&p, 1, ESPERA_CONEXAO_MS);
            int erro = 0;
            socklen_t n = sizeof erro;
            // poll also reports a failed connection as writable; SO_ERROR tells whether it was
            // really established.
            if (pr == 1 && getsockopt(s, SOL_SOCKET, SO_ERROR, &erro, &n) == 0 && erro == 0) {
                fd = s;
                break;
            }
            // Zero from poll means the wait ran out, which sets no errno, so ETIMEDOUT is
            // supplied.
            ultimo_erro = pr == 0 ? ETIMEDOUT : (erro ? erro : errno);
        } else {
            ultimo_erro = errno;
        }
        close(s);
    }
    freeaddrinfo(lista);
    if (fd < 0) falha_ao_abrir(nome, ultimo_erro);
    return fd;
}

// An ordinary file is emptied on opening, so it holds only what is written through this Porta.
int abrir_caminho(const std::string& nome) {
    // Only a real file may be created: a missing device node is an unplugged printer.
    const bool dispositivo = nome.rfind("/dev/", 0) == 0;
    int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK;
    if (!dispositivo) flags |= O_CREAT | O_TRUNC;
    int fd = open(nome.c_str(), flags, 0644);
    if (fd < 0) falha_ao_abrir(nome, errno);
    return fd;
}

}  // namespace

std::unique_ptr<Porta> Porta::abrir(const std::string& nome) {
    if (nome.find_first_not_of(" \t") == std::string::npos)
        throw Falha(ERRO_ABRIR, "Não foi possível abrir a porta: nenhuma porta informada em [PosPrinter] Porta");
    // A name starting with "tcp:" never falls through to the path branch, so a mistyped address
    // raises an error instead of creating a file of that name.
    if (auto e = endereco_tcp(nome)) return std::unique_ptr<Porta>(new Porta(conectar(nome, *e), nome, true));
    return std::unique_ptr<Porta>(new Porta(abrir_caminho(nome), nome, false));
}

// fechar leaves fd_ at -1, so a port already closed is not closed twice.
Porta::~Porta() {
    if (fd_ >= 0) close(fd_);
}

void Porta::escrever(std::string_view bytes) {
    using relogio = std::chrono::steady_clock;
    // One deadline covers the whole call, however many pieces the data goes out in; the steady
    // clock keeps it unaffected by changes to the system time.
    const auto limite = relogio::now() + std::chrono::milliseconds(ESPERA_ESCRITA_MS);
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a connection dropped by the printer into an error code here, where
        // SIGPIPE would end the process by default.
        ssize_t n = rede_ ? send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) : write(fd_, bytes.data(), bytes.size());
        if (n > 0) {
            // A partial write is normal on a non-blocking descriptor; only the rest is sent again.
            // If a later round throws, the bytes already accepted stay sent.
            bytes.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(limite - relogio::now()).count();
            pollfd p{fd_, POLLOUT, 0};
            // After the wait the write is tried again, even if poll timed out; if it still cannot
            // proceed, no time remains and the error below is raised.
            if (resta > 0 && poll(&p, 1, static_cast<int>(resta)) >= 0) continue;
            throw Falha(ERRO_ESCRITA, "Tempo esgotado ao escrever na porta " + nome_ +
                                          ": a impressora não recebeu os dados (sem papel, desligada ou ocupada?)");
        }
        // A write of zero bytes sets no errno, so it is reported as EIO.
        throw Falha(ERRO_ESCRITA, "Falha ao escrever na porta " + nome_ + ": " + texto_do_erro(n < 0 ? errno : EIO));
    }
}

void Porta::fechar() {
    if (fd_ < 0) return;
    int fd = fd_;
    // Cleared before close, so that when this throws, the destructor does not close the same
    // number again, which by then could belong to another file. A second call returns at once.
    fd_ = -1;
    // Tells the printer that no more data will come, after what is still queued.
    if (rede_) shutdown(fd, SHUT_WR);
    if (close(fd) != 0 && errno != EINTR)
        throw Falha(ERRO_ESCRITA, "Falha ao fechar a porta " + nome_ + ": " + texto_do_erro(errno));
}

std::vector<std::string> achar_portas() {
    std::vector<std::string> r;
    auto varrer = [&](const fs::path& pasta, std::string_view prefixo) {
        // With the error code, a folder that does not exist, such as /dev/usb without USB
        // printers, simply adds nothing.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(pasta, ec)) {
            const std::string nome = e.path().filename().string();
            if (nome.rfind(prefixo, 0) == 0 && e.is_character_file(ec)) r.push_back(e.path().string());
        }
    };
    varrer("/dev/usb", "lp");
    varrer("/dev", "lp");
    // Plain text order: /dev/lp0 comes before /dev/usb/lp0, and lp10 before lp2.
    std::sort(r.begin(), r.end());
    return r;
}

}  // namespace pelmar::emulador
