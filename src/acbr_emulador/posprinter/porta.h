// Where the printer's bytes go: a file or device path (a USB printer's node, /dev/usb/lp0) or a
// network printer written as TCP:host:porta. Opening never creates anything under /dev, so an
// unplugged printer is a failure and not a file that silently takes the receipt. Every wait is
// bounded: a connect or a write that does not finish in time fails instead of hanging the counter.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pelmar::emulador {

// Return codes of the library, shared by every failure it reports.
inline constexpr int ERRO_GERAL = -1;
inline constexpr int ERRO_CONFIGURACAO = -3;
inline constexpr int ERRO_INATIVA = -4;
inline constexpr int ERRO_MODELO = -5;
inline constexpr int ERRO_ABRIR = -6;
inline constexpr int ERRO_ACESSO = -7;
inline constexpr int ERRO_ESCRITA = -8;
inline constexpr int ERRO_PARAMETRO = -9;
inline constexpr int ERRO_HANDLE = -10;

// A failure with its return code and the text UltimoRetorno answers afterwards.
class Falha : public std::runtime_error {
public:
    Falha(int codigo, const std::string& mensagem) : std::runtime_error(mensagem), codigo_(codigo) {}
    int codigo() const noexcept { return codigo_; }

private:
    int codigo_;
};

inline constexpr int ESPERA_CONEXAO_MS = 5000;
inline constexpr int ESPERA_ESCRITA_MS = 15000;

class Porta {
public:
    // Opens the port. A port that cannot be opened fails with ERRO_ABRIR and a message holding
    // "não foi possível abrir" and the port; one refused for permissions with ERRO_ACESSO and a
    // message holding "acesso" instead.
    static std::unique_ptr<Porta> abrir(const std::string& nome);
    ~Porta();
    Porta(const Porta&) = delete;
    Porta& operator=(const Porta&) = delete;

    void escrever(std::string_view bytes);  // all of them, or Falha ERRO_ESCRITA
    void fechar();                          // Falha ERRO_ESCRITA when the system reports a lost write

private:
    Porta(int fd, std::string nome, bool rede) : fd_(fd), nome_(std::move(nome)), rede_(rede) {}
    int fd_;
    std::string nome_;
    bool rede_;
};

// The printer device nodes present on this machine (/dev/usb/lp*, /dev/lp*), sorted.
std::vector<std::string> achar_portas();

}  // namespace pelmar::emulador
