// Running the same work in several child processes at once, as several programs on one machine
// would: each child gets its own copy of the test's state and must open its own engines (a
// connection inherited across fork is never used). A work that takes an int is told which child
// it runs in (0, 1, ...). True when every child ended without error.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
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

}  // namespace pelmar::teste
