// Running the same work in several child processes at once, as several programs on one machine
// would: each child gets its own copy of the test's state and must open its own engines (a
// connection inherited across fork is never used). A work that takes an int is told which child
// it runs in (0, 1, ...). True when every child ended without error.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <exception>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace pelmar::teste {

template <class F> bool em_processos(int quantos, F&& trabalho) {
    std::vector<pid_t> filhos;
    for (int i = 0; i < quantos; ++i) {
        pid_t f = fork();
        if (f < 0) return false;
        if (f == 0) {
            int rc = 0;
            try {
                if constexpr (std::is_invocable_v<F&, int>)
                    trabalho(i);
                else
                    trabalho();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "processo filho falhou: %s\n", e.what());
                rc = 1;
            }
            _exit(rc);
        }
        filhos.push_back(f);
    }
    bool todos = true;
    for (pid_t f : filhos) {
        int status = 0;
        waitpid(f, &status, 0);
        todos = todos && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return todos;
}

// Runs `trabalho` (answering a text: what the program got, or its refusal) in `quantos` children
// at once, each answer written to its own file under `pasta`; the answers come back sorted, so a
// race is checked without caring which program won. A child that failed answers nothing.
template <class F>
std::vector<std::string> respostas_em_processos(int quantos, const std::filesystem::path& pasta, F&& trabalho) {
    em_processos(quantos, [&](int filho) {
        std::ofstream(pasta / ("resposta" + std::to_string(filho))) << trabalho(filho);
    });
    std::vector<std::string> r;
    for (int i = 0; i < quantos; ++i) {
        std::ifstream f(pasta / ("resposta" + std::to_string(i)));
        r.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    std::sort(r.begin(), r.end());
    return r;
}

// One other program running `trabalho` while the test goes on, to be waited for or killed
// mid-work (SIGKILL, as a power cut or a killed program would stop it). Forked like the children
// above: release this process's connections to the files the child uses before starting it, so
// the child's SQLite holds no lock state copied from a connection it does not own. A child still
// running when the object goes is killed.
class ProcessoFilho {
public:
    template <class F> explicit ProcessoFilho(F&& trabalho) {
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork");
        if (pid_ == 0) {
            int rc = 0;
            try {
                trabalho();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "processo filho falhou: %s\n", e.what());
                rc = 1;
            }
            _exit(rc);
        }
    }
    ~ProcessoFilho() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    ProcessoFilho(const ProcessoFilho&) = delete;
    ProcessoFilho& operator=(const ProcessoFilho&) = delete;

    // Waits for the end; true when the work ended without error.
    bool esperar() {
        int estado = 0;
        if (pid_ <= 0 || waitpid(pid_, &estado, 0) != pid_) return false;
        pid_ = -1;
        return WIFEXITED(estado) && WEXITSTATUS(estado) == 0;
    }

    // SIGKILL, then waits; true when the signal is what ended it (the work had not finished).
    bool matar() {
        if (pid_ <= 0) return false;
        kill(pid_, SIGKILL);
        int estado = 0;
        waitpid(pid_, &estado, 0);
        pid_ = -1;
        return WIFSIGNALED(estado) && WTERMSIG(estado) == SIGKILL;
    }

private:
    pid_t pid_ = -1;
};

}  // namespace pelmar::teste
