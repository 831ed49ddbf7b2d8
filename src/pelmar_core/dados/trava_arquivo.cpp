/*
 * Polls a non-blocking flock in the constructor and lets go in the destructor, so the object's
 * lifetime spans the guarded operation.
 */
#include "pelmar_core/dados/trava_arquivo.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "pelmar_core/base/erros.h"

namespace pelmar::core {

TravaDeArquivo::TravaDeArquivo(const std::filesystem::path& banco, std::stop_token parar,
                               const std::function<void()>& ao_esperar) {
    auto caminho = banco.string() + ".operacao";
    // O_CLOEXEC keeps an exec'd child from inheriting the descriptor and holding the lock after
    // us.
    fd_ = ::open(caminho.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) throw ErroRecurso("Não foi possível abrir " + caminho + " para a operação em curso.");
    bool avisou = false;
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        // The destructor does not run when a constructor throws, so both failure exits close fd_
        // themselves.
        if (errno != EWOULDBLOCK && errno != EINTR) {
            ::close(fd_);
            throw ErroRecurso("Não foi possível travar " + caminho + ".");
        }
        // Checked only after a failed attempt: a free lock is taken even if stop was already
        // requested.
        if (parar.stop_requested()) {
            ::close(fd_);
            throw std::runtime_error("interrompida");
        }
        if (!avisou && ao_esperar) ao_esperar(), avisou = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

TravaDeArquivo::~TravaDeArquivo() {
    if (fd_ >= 0) ::close(fd_);  // closing the file releases the lock
}

}  // namespace pelmar::core
