// The real program started in browser mode on a data folder of the caller's (PELMAR_UI=navegador,
// any free port, a fixed token), and a plain HTTP/1.1 client that calls its bridge the way the
// page does: `POST /api/<operacao>` with the JSON list of arguments, on one kept-alive
// connection. Used by the tests that need whole programs and by the benchmarks of the browser
// shell. Stopped (SIGTERM, then waited for) when the object goes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "pelmar_core/base/json.h"

namespace pelmar::teste {

class ProgramaNavegador {
public:
    struct Resposta {
        int status = 0;
        std::string corpo;
    };

    ProgramaNavegador(const std::filesystem::path& programa, const std::filesystem::path& dados,
                      std::string token = "token-de-teste")
        : token_(std::move(token)) {
        int canal[2];
        if (pipe(canal) != 0) throw std::runtime_error("pipe");
        const std::string exe = programa.string();
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork");
        if (pid_ == 0) {
            // A caller that dies without stopping the program takes it along.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            dup2(canal[1], STDOUT_FILENO);
            close(canal[0]);
            close(canal[1]);
            setenv("PELMAR_UI", "navegador", 1);
            setenv("PELMAR_PORTA", "0", 1);
            setenv("PELMAR_TOKEN", token_.c_str(), 1);
            setenv("LOCALAPPDATA", dados.c_str(), 1);
            execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(canal[1]);
        saida_ = canal[0];
        try {
            porta_ = ler_porta();
        } catch (...) {
            parar();
            throw;
        }
    }

    ~ProgramaNavegador() { parar(); }
    ProgramaNavegador(const ProgramaNavegador&) = delete;
    ProgramaNavegador& operator=(const ProgramaNavegador&) = delete;

    int porta() const { return porta_; }

    // One call with `corpo` sent as it stands (a test may send a body that is not JSON), to the
    // counter's bridge or, with raiz "/gestao/api/", the back office's.
    Resposta post(const std::string& operacao, const std::string& corpo, const std::string& raiz = "/api/") {
        const std::string pedido = "POST " + raiz + operacao + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(porta_) +
                                   "\r\nX-Pelmar-Token: " + token_ + "\r\nContent-Type: application/json\r\n" +
                                   "Content-Length: " + std::to_string(corpo.size()) + "\r\n\r\n" + corpo;
        // A kept-alive connection the program has closed meanwhile fails before any answer
        // arrives: that one request goes again on a new connection.
        const bool reaproveitada = conexao_ >= 0;
        if (!reaproveitada) conectar();
        Resposta r;
        if (trocar(pedido, r)) return r;
        fechar_conexao();
        if (!reaproveitada) throw std::runtime_error("o programa não respondeu a " + operacao);
        conectar();
        if (!trocar(pedido, r)) throw std::runtime_error("o programa não respondeu a " + operacao);
        return r;
    }

    // The answer of a call as JSON; a body that is not JSON becomes a discarded value.
    Json chamar(const std::string& operacao, const Json& argumentos = Json::array()) {
        return Json::parse(post(operacao, argumentos.dump()).corpo, nullptr, false);
    }

    // Stops the program; true when it ended on the signal or with code 0 (not by a crash).
    bool parar() {
        fechar_conexao();
        if (pid_ <= 0) return terminou_bem_;
        kill(pid_, SIGTERM);
        int estado = 0;
        waitpid(pid_, &estado, 0);
        pid_ = -1;
        if (saida_ >= 0) close(saida_);
        saida_ = -1;
        terminou_bem_ = (WIFEXITED(estado) && WEXITSTATUS(estado) == 0) ||
                        (WIFSIGNALED(estado) && WTERMSIG(estado) == SIGTERM);
        return terminou_bem_;
    }

private:
    // The port of the address line "http://127.0.0.1:<porta>/#token=...", once the line is whole.
    int ler_porta() {
        static constexpr std::string_view INICIO = "http://127.0.0.1:";
        std::string texto;
        char bloco[512];
        for (ssize_t n; (n = read(saida_, bloco, sizeof bloco)) > 0;) {
            texto.append(bloco, static_cast<size_t>(n));
            const auto onde = texto.find(INICIO);
            if (onde == std::string::npos || texto.find('\n', onde) == std::string::npos) continue;
            size_t fim = onde + INICIO.size();
            while (fim < texto.size() && std::isdigit(static_cast<unsigned char>(texto[fim]))) ++fim;
            if (fim > onde + INICIO.size() && texto.compare(fim, 8, "/#token=") == 0)
                return std::stoi(texto.substr(onde + INICIO.size(), fim - onde - INICIO.size()));
        }
        throw std::runtime_error("o programa não mostrou o endereço: " + texto);
    }

    void conectar() {
        conexao_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(porta_));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (conexao_ < 0 || connect(conexao_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            fechar_conexao();
            throw std::runtime_error("não foi possível conectar ao programa");
        }
        // A program that stops answering fails the caller instead of hanging it.
        timeval espera{120, 0};
        setsockopt(conexao_, SOL_SOCKET, SO_RCVTIMEO, &espera, sizeof espera);
    }

    void fechar_conexao() {
        if (conexao_ >= 0) close(conexao_);
        conexao_ = -1;
        recebido_.clear();
    }

    // False when the connection failed before any byte of the answer.
    bool trocar(const std::string& pedido, Resposta& r) {
        for (size_t enviado = 0; enviado < pedido.size();) {
            const ssize_t n = send(conexao_, pedido.data() + enviado, pedido.size() - enviado, MSG_NOSIGNAL);
            if (n <= 0) return false;
            enviado += static_cast<size_t>(n);
        }
        size_t fim_cabecalhos;
        while ((fim_cabecalhos = recebido_.find("\r\n\r\n")) == std::string::npos)
            if (!receber()) {
                if (recebido_.empty()) return false;
                throw std::runtime_error("resposta incompleta do programa");
            }
        const std::string cabecalhos = recebido_.substr(0, fim_cabecalhos);
        r.status = std::stoi(cabecalhos.substr(9, 3));
        std::string minusculo = cabecalhos;
        for (auto& c : minusculo) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const auto tamanho = minusculo.find("\r\ncontent-length:");
        if (tamanho == std::string::npos) throw std::runtime_error("resposta sem Content-Length");
        const size_t n = std::stoul(cabecalhos.substr(tamanho + 17));
        const size_t inicio = fim_cabecalhos + 4;
        while (recebido_.size() < inicio + n)
            if (!receber()) throw std::runtime_error("resposta incompleta do programa");
        r.corpo = recebido_.substr(inicio, n);
        recebido_.erase(0, inicio + n);
        if (minusculo.find("\r\nconnection: close") != std::string::npos) fechar_conexao();
        return true;
    }

    bool receber() {
        char bloco[8192];
        const ssize_t n = recv(conexao_, bloco, sizeof bloco, 0);
        if (n <= 0) return false;
        recebido_.append(bloco, static_cast<size_t>(n));
        return true;
    }

    std::string token_;
    pid_t pid_ = -1;
    int saida_ = -1;
    int porta_ = 0;
    int conexao_ = -1;
    std::string recebido_;
    bool terminou_bem_ = false;
};

}  // namespace pelmar::teste
