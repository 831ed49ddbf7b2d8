// The browser shell in a test: on its own GLib context in a thread of the test, so the test's
// blocking HTTP client and the shell's loop run at once, and a plain HTTP/1.1 client that sends
// exactly the request a test means (a foreign Host, no token, a body that is not JSON).
#pragma once

#include <arpa/inet.h>
#include <glib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "pelmar_pdv/api.h"
#include "pelmar_pdv/chamadas_longas.h"
#include "pelmar_pdv/navegador.h"

namespace pelmar::pdv::teste {

inline const std::string TOKEN = "token-de-teste_123";

struct RespostaHttp {
    int status = 0;
    std::map<std::string, std::string> cabecalhos;  // names in lower case
    std::string corpo;
};

// Connects to the shell at `ip` (host order); -1 when nothing listens there, or when the
// connection is not taken within `espera_conexao`.
inline int conectar(std::uint16_t porta, in_addr_t ip = INADDR_LOOPBACK, timeval espera_conexao = {10, 0}) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) throw std::runtime_error("socket");
    // A shell that no longer takes connections fails the test instead of hanging it.
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &espera_conexao, sizeof espera_conexao);
    sockaddr_in endereco{};
    endereco.sin_family = AF_INET;
    endereco.sin_port = htons(porta);
    endereco.sin_addr.s_addr = htonl(ip);
    if (connect(s, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco) != 0) {
        close(s);
        return -1;
    }
    // Nor one that stops answering.
    timeval espera{30, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &espera, sizeof espera);
    return s;
}

// Sends `pedido` as it stands and reads the answer until the shell closes.
inline RespostaHttp trocar(std::uint16_t porta, const std::string& pedido) {
    const int s = conectar(porta);
    if (s < 0) throw std::runtime_error("connect");
    for (size_t enviado = 0; enviado < pedido.size();) {
        const ssize_t n = send(s, pedido.data() + enviado, pedido.size() - enviado, MSG_NOSIGNAL);
        if (n <= 0) break;
        enviado += static_cast<size_t>(n);
    }
    std::string bruto;
    char bloco[4096];
    for (ssize_t n; (n = recv(s, bloco, sizeof bloco, 0)) > 0;) bruto.append(bloco, static_cast<size_t>(n));
    close(s);

    RespostaHttp r;
    const auto fim_cabecalhos = bruto.find("\r\n\r\n");
    if (bruto.size() < 12 || fim_cabecalhos == std::string::npos) return r;
    r.status = std::stoi(bruto.substr(9, 3));
    std::string linhas = bruto.substr(0, fim_cabecalhos);
    for (size_t inicio = linhas.find("\r\n"); inicio != std::string::npos;) {
        const size_t proxima = linhas.find("\r\n", inicio + 2);
        const std::string linha = linhas.substr(inicio + 2, proxima == std::string::npos ? std::string::npos
                                                                                         : proxima - inicio - 2);
        if (auto dois = linha.find(':'); dois != std::string::npos) {
            std::string nome = linha.substr(0, dois);
            std::transform(nome.begin(), nome.end(), nome.begin(), [](unsigned char c) { return std::tolower(c); });
            r.cabecalhos[nome] = linha.substr(linha.find_first_not_of(' ', dois + 1));
        }
        inicio = proxima;
    }
    r.corpo = bruto.substr(fim_cabecalhos + 4);
    return r;
}

// A plain HTTP/1.1 client on a socket, so a test can send exactly the request a hostile or
// careless caller would (a foreign Host, no token, a body that is not JSON).
inline RespostaHttp requisitar(std::uint16_t porta, const std::string& metodo, const std::string& caminho,
                        const std::string& corpo, const std::vector<std::string>& cabecalhos) {
    std::string pedido = metodo + " " + caminho + " HTTP/1.1\r\nConnection: close\r\n";
    for (const auto& c : cabecalhos) pedido += c + "\r\n";
    pedido += "Content-Length: " + std::to_string(corpo.size()) + "\r\n\r\n" + corpo;
    return trocar(porta, pedido);
}

// The shell on its own GLib context in a thread of the test, so the test's blocking client
// and the server's loop can run at once.
class NavegadorDeTeste {
public:
    NavegadorDeTeste(const Catalogo& catalogo, std::filesystem::path ui, std::uint16_t porta = 0)
        : NavegadorDeTeste(catalogo, OpcoesNavegador{std::move(ui), TOKEN, porta}) {}

    // With `retaguarda`, the back office's bridge is served at /gestao/api/ too (see gestao()).
    NavegadorDeTeste(const Catalogo& catalogo, OpcoesNavegador opcoes, std::optional<Ponte> retaguarda = std::nullopt) {
        std::promise<std::uint16_t> pronto;
        auto futuro = pronto.get_future();
        linha_ = std::thread([&, opcoes, retaguarda] {
            GMainContext* contexto = g_main_context_new();
            g_main_context_push_thread_default(contexto);
            try {
                pelmar::pdv::ChamadasLongas longas;
                ServidorNavegador servidor(Ponte(api_, catalogo), longas, opcoes, retaguarda);
                laco_ = g_main_loop_new(contexto, FALSE);
                endereco_ = servidor.endereco();
                pronto.set_value(servidor.porta());
                g_main_loop_run(laco_);
                g_main_loop_unref(laco_);
            } catch (...) {
                pronto.set_exception(std::current_exception());
            }
            g_main_context_pop_thread_default(contexto);
            g_main_context_unref(contexto);
        });
        try {
            porta_ = futuro.get();
        } catch (...) {
            linha_.join();
            throw;
        }
        contexto_ = g_main_loop_get_context(laco_);
    }

    ~NavegadorDeTeste() {
        g_main_context_invoke(
            contexto_,
            [](gpointer laco) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(laco));
                return G_SOURCE_REMOVE;
            },
            laco_);
        linha_.join();
    }

    std::uint16_t porta() const { return porta_; }
    const std::string& endereco() const { return endereco_; }
    std::string host() const { return "Host: 127.0.0.1:" + std::to_string(porta_); }

    RespostaHttp api(const std::string& operacao, const std::string& corpo,
                     std::vector<std::string> extras = {}) const {
        std::vector<std::string> cabecalhos = {host(), "X-Pelmar-Token: " + TOKEN,
                                               "Content-Type: application/json"};
        cabecalhos.insert(cabecalhos.end(), extras.begin(), extras.end());
        return requisitar(porta_, "POST", "/api/" + operacao, corpo, cabecalhos);
    }
    // A call of the back office's pages (the shell must have been given its bridge).
    Json gestao(const std::string& operacao, const std::string& corpo) const {
        return Json::parse(requisitar(porta_, "POST", "/gestao/api/" + operacao, corpo,
                                      {host(), "X-Pelmar-Token: " + TOKEN, "Content-Type: application/json"})
                               .corpo,
                           nullptr, false);
    }

private:
    PdvApi api_;
    std::thread linha_;
    GMainLoop* laco_ = nullptr;
    GMainContext* contexto_ = nullptr;
    std::uint16_t porta_ = 0;
    std::string endereco_;
};

inline Json json_de(const RespostaHttp& r) { return Json::parse(r.corpo, nullptr, false); }

}  // namespace pelmar::pdv::teste
