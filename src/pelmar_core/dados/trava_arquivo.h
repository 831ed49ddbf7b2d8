// One long operation at a time on a database file, across threads and programs: a
// synchronization run and a restore of the file wait for each other. The lock is an advisory
// lock on a file beside the database, held by the open file itself, so a program killed mid-run
// never leaves it behind.
#pragma once

#include <filesystem>
#include <functional>
#include <stop_token>

namespace pelmar::core {

class TravaDeArquivo {
public:
    // Waits until the file of `banco` is free (or `parar` is requested: then std::runtime_error).
    // `ao_esperar` is called once if it has to wait.
    explicit TravaDeArquivo(const std::filesystem::path& banco, std::stop_token parar = {},
                            const std::function<void()>& ao_esperar = {});
    ~TravaDeArquivo();
    TravaDeArquivo(const TravaDeArquivo&) = delete;
    TravaDeArquivo& operator=(const TravaDeArquivo&) = delete;

private:
    int fd_ = -1;
};

}  // namespace pelmar::core
