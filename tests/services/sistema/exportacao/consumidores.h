// The real programs that read what the writers produce (qpdf, poppler, zbar, Python's csv,
// zipfile and openpyxl), run as child processes on files in a test's temporary folder. A test
// trusts a file only when one of these has read it back.
#pragma once

#include "apoio/pasta_temporaria.h"
#include "pelmar_core/base/json.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace pelmar::teste {

struct Saida {
    int codigo = -1;
    std::string texto;  // stdout
    std::string erros;  // stderr
};

// Runs argv[0] (looked up on PATH) with the arguments; no shell, so paths need no quoting.
inline Saida executar(const std::vector<std::string>& argv) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe falhou");
    posix_spawn_file_actions_t acoes;
    posix_spawn_file_actions_init(&acoes);
    posix_spawn_file_actions_adddup2(&acoes, out[1], 1);
    posix_spawn_file_actions_adddup2(&acoes, err[1], 2);
    posix_spawn_file_actions_addclose(&acoes, out[0]);
    posix_spawn_file_actions_addclose(&acoes, err[0]);
    posix_spawn_file_actions_addopen(&acoes, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int r = posix_spawnp(&pid, args[0], &acoes, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&acoes);
    close(out[1]);
    close(err[1]);
    Saida s;
    if (r != 0) {
        close(out[0]);
        close(err[0]);
        s.erros = "não foi possível executar " + argv[0];
        return s;
    }
    // Both pipes are drained together so a chatty stderr cannot block the child.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* destinos[2] = {&s.texto, &s.erros};
    int abertos = 2;
    char buf[65536];
    while (abertos > 0) {
        if (poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                destinos[i]->append(buf, static_cast<std::size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --abertos;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    s.codigo = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return s;
}

inline void gravar(const std::filesystem::path& caminho, const std::string& bytes) {
    std::ofstream f(caminho, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("não foi possível gravar " + caminho.string());
}

// Debian's Python, which has openpyxl (the one on PATH may not).
inline constexpr const char* PYTHON = "/usr/bin/python3";

// Runs a Python script with the arguments and reads the JSON it prints.
inline Json python_json(const std::string& script, const std::vector<std::string>& argumentos) {
    std::vector<std::string> argv = {PYTHON, "-c", script};
    argv.insert(argv.end(), argumentos.begin(), argumentos.end());
    const Saida s = executar(argv);
    if (s.codigo != 0) throw std::runtime_error("python falhou: " + s.erros);
    return Json::parse(s.texto);
}

// The text pdftotext reads from the pages (all, or from `primeira` to `ultima`), in reading order.
inline std::string texto_do_pdf(const std::filesystem::path& pdf, int primeira = 0, int ultima = 0) {
    std::vector<std::string> argv = {"pdftotext", "-enc", "UTF-8"};
    if (primeira) argv.insert(argv.end(), {"-f", std::to_string(primeira), "-l", std::to_string(ultima)});
    argv.insert(argv.end(), {pdf.string(), "-"});
    const Saida s = executar(argv);
    if (s.codigo != 0) throw std::runtime_error("pdftotext falhou: " + s.erros);
    return s.texto;
}

// Writes the PDF into the folder, has qpdf check its whole structure (a failed check fails the
// test) and returns the file's path for the readers that follow.
inline std::filesystem::path pdf_conferido(const PastaTemporaria& pasta, const std::string& bytes,
                                           const std::string& nome = "documento.pdf") {
    const auto caminho = pasta / nome;
    gravar(caminho, bytes);
    const auto q = executar({"qpdf", "--check", caminho.string()});
    EXPECT_EQ(q.codigo, 0) << q.texto << q.erros;
    return caminho;
}

// Where a test keeps what a person should look at afterwards (rendered pages): under the build
// folder, never in the source tree.
inline std::filesystem::path pasta_de_artefatos(const std::string& nome) {
    std::filesystem::path p = std::filesystem::path(PELMAR_DIR_BUILD) / "artefatos" / nome;
    std::filesystem::create_directories(p);
    return p;
}

}  // namespace pelmar::teste
