// A test server in a child process on loopback: started with its standard input on a pipe (it
// stops when that closes, which the destructor does) and its first output line "PORTA <n>"
// telling where it listens. The SMTP and portal stand-ins are both run this way.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace pelmar::teste {

class ProcessoServidor {
public:
    ProcessoServidor(std::vector<std::string> argv, const std::string& nome) {
        int entrada[2], saida[2];
        if (pipe(entrada) != 0 || pipe(saida) != 0) throw std::runtime_error("pipe falhou");
        posix_spawn_file_actions_t acoes;
        posix_spawn_file_actions_init(&acoes);
        posix_spawn_file_actions_adddup2(&acoes, entrada[0], 0);
        posix_spawn_file_actions_adddup2(&acoes, saida[1], 1);
        posix_spawn_file_actions_addclose(&acoes, entrada[1]);
        posix_spawn_file_actions_addclose(&acoes, saida[0]);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        const int r = posix_spawn(&pid_, args[0], &acoes, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&acoes);
        close(entrada[0]);
        close(saida[1]);
        entrada_ = entrada[1];
        fcntl(entrada_, F_SETFD, FD_CLOEXEC);
        if (r != 0) throw std::runtime_error("não foi possível iniciar o " + nome);
        std::string linha;
        char ch;
        while (read(saida[0], &ch, 1) == 1 && ch != '\n') linha += ch;
        close(saida[0]);
        if (linha.rfind("PORTA ", 0) != 0) throw std::runtime_error(nome + " não abriu: " + linha);
        porta_ = std::stoi(linha.substr(6));
    }
    ~ProcessoServidor() {
        close(entrada_);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    ProcessoServidor(const ProcessoServidor&) = delete;
    ProcessoServidor& operator=(const ProcessoServidor&) = delete;

    int porta() const { return porta_; }

private:
    pid_t pid_ = 0;
    int entrada_ = -1;
    int porta_ = 0;
};

// A port on 127.0.0.1 where nothing listens (taken from the system, then released).
inline int porta_fechada() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    close(s);
    return ntohs(a.sin_port);
}

}  // namespace pelmar::teste
