// A counter scale of our own on a pseudo-terminal pair, for the scale tests: the code under test
// opens the device side (/dev/pts/N) as it would a serial port; the scale sits on the master side
// and answers each ENQ with the next answer of its script (the last one repeats), bytes exactly
// as given, nothing at all for an empty answer. It keeps its own descriptor on the device side,
// so the line never hangs up between reads and its settings can be inspected afterwards.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace pelmar::teste {

// STX + body + ETX, the scale's frame.
inline std::string quadro(std::string_view corpo) { return std::string(1, '\x02') + std::string(corpo) + '\x03'; }

class BalancaSimulada {
public:
    using Instante = std::chrono::steady_clock::time_point;

    explicit BalancaSimulada(std::vector<std::string> respostas) : respostas_(std::move(respostas)) {
        mestre_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (mestre_ < 0 || grantpt(mestre_) != 0 || unlockpt(mestre_) != 0) throw std::runtime_error("sem pseudoterminal");
        char nome[128];
        if (ptsname_r(mestre_, nome, sizeof nome) != 0) throw std::runtime_error("ptsname_r falhou");
        porta_ = nome;
        // Opened as it is, line discipline in its default cooked mode: the code under test must
        // set the line raw itself, or a frame without a line break never reaches it.
        escravo_ = ::open(nome, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (escravo_ < 0) throw std::runtime_error("sem o lado do dispositivo");
        servico_ = std::thread([this] { atender(); });
    }

    ~BalancaSimulada() {
        parar_ = true;
        servico_.join();
        ::close(escravo_);
        ::close(mestre_);
    }

    BalancaSimulada(const BalancaSimulada&) = delete;
    BalancaSimulada& operator=(const BalancaSimulada&) = delete;

    const std::string& porta() const { return porta_; }
    int dispositivo() const { return escravo_; }  // the test's own descriptor on the device side

    // The device side set raw now, as an earlier read would have left it: bytes put on the line
    // afterwards wait in its input as they are (in cooked mode ETX is ^C and flushes them).
    void crua() {
        termios t{};
        if (tcgetattr(escravo_, &t) != 0) throw std::runtime_error("tcgetattr falhou");
        cfmakeraw(&t);
        if (tcsetattr(escravo_, TCSANOW, &t) != 0) throw std::runtime_error("tcsetattr falhou");
    }

    // Bytes put on the line now, whether or not anyone asked (a stale frame, noise).
    void injetar(std::string_view bytes) {
        if (!escrever(bytes)) throw std::runtime_error("injetar falhou");
    }

    // When each ENQ arrived, in order.
    std::vector<Instante> pedidos() const {
        std::lock_guard g(mutex_);
        return pedidos_;
    }
    // Every byte the scale received.
    std::string recebido() const {
        std::lock_guard g(mutex_);
        return recebido_;
    }

private:
    bool escrever(std::string_view bytes) {
        return ::write(mestre_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }

    void atender() {
        while (!parar_) {
            pollfd p{mestre_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) continue;
            char buf[64];
            const ssize_t n = ::read(mestre_, buf, sizeof buf);
            for (ssize_t i = 0; i < n; ++i) {
                std::string resposta;
                {
                    std::lock_guard g(mutex_);
                    recebido_ += buf[i];
                    if (buf[i] != '\x05') continue;
                    pedidos_.push_back(std::chrono::steady_clock::now());
                    if (!respostas_.empty()) resposta = respostas_[std::min(pedidos_.size(), respostas_.size()) - 1];
                }
                // A short write shows up in the test as a wrong answer; nothing to throw here.
                if (!resposta.empty()) escrever(resposta);
            }
        }
    }

    std::vector<std::string> respostas_;
    std::string porta_;
    int mestre_ = -1;
    int escravo_ = -1;
    std::atomic<bool> parar_{false};
    mutable std::mutex mutex_;
    std::vector<Instante> pedidos_;
    std::string recebido_;
    std::thread servico_;
};

}  // namespace pelmar::teste
