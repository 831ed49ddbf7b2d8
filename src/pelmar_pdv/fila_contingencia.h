// The offline NFC-e queue run by itself, off the main loop: a thread of its own wakes every
// interval (the company's setting, 2 minutes by default, read again after each run so a changed
// one applies from the next wait), probes the authority while the station is offline and runs the
// queue while notes wait. The storage's active file is read on the main loop (through
// `motor_ativo`, which the program marshals there), so a company switch never races it. A run
// never blocks a sale: it holds the write lock only to claim and record, never across the network.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "pelmar_core/dados/sessao.h"

namespace pelmar::pdv {

class FilaContingencia {
public:
    using MotorAtivo = std::function<std::shared_ptr<core::Motor>()>;
    // The wait before the next run, read after each run from the file just served; none keeps
    // the current one.
    using Intervalo = std::function<std::optional<std::chrono::milliseconds>(const std::shared_ptr<core::Motor>&)>;

    // `primeiro`: the wait before the first run (the file is not read before the main loop runs).
    FilaContingencia(std::chrono::milliseconds primeiro, MotorAtivo motor_ativo,
                     Intervalo intervalo = intervalo_configurado);
    // Stops the thread and waits for it; a run under way ends first.
    ~FilaContingencia();
    FilaContingencia(const FilaContingencia&) = delete;
    FilaContingencia& operator=(const FilaContingencia&) = delete;

    // Runs now, once, on the calling thread: probe when offline, then the queue when notes wait.
    // A restore of the file waits for the run to end, and a run waits for a restore under way.
    static void rodar(const std::shared_ptr<core::Motor>& motor);
    // The company's interval setting in that file; none when it cannot be read now.
    static std::optional<std::chrono::milliseconds> intervalo_configurado(const std::shared_ptr<core::Motor>& motor);

private:
    void laco(std::stop_token parar);

    std::chrono::milliseconds intervalo_;
    MotorAtivo motor_ativo_;
    Intervalo intervalo_configurado_;
    std::mutex mutex_;
    std::condition_variable_any acordar_;
    std::jthread linha_;
};

}  // namespace pelmar::pdv
