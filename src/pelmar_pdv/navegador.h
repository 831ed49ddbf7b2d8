// The browser shell: serves ui/ and the bridge on 127.0.0.1 only, on the thread's GLib main
// context. `POST /api/<operacao>` with a JSON array of arguments answers the operation's JSON;
// `GET /api/` the catalogue's description. With a back office, the same under `/gestao/api/` for
// its own catalogue, its pages being ui/gestao/ at `/gestao/`. Several calls may be in flight: a long one is answered
// when its work ends, and the others meanwhile. A foreign Host header or (for /api) a wrong
// X-Pelmar-Token: 403. Unknown or private names: 404; bad arguments: 400, both `ok` false; an
// error the operation lets escape: 500 with a short text. No request can end the program, and no
// burst of connections can silence it: their number is capped (the idlest give way), one that
// sends no request in time is closed, and the listener accepts again after running out of
// descriptors.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "pelmar_core/base/erros.h"
#include "pelmar_pdv/ponte.h"

namespace pelmar::pdv {

class ChamadasLongas;

inline constexpr std::uint16_t PORTA_PADRAO = 8765;

// The port is taken, or the environment names a malformed port or token.
PELMAR_ERRO_RECURSO(NavegadorError);

struct OpcoesNavegador {
    std::filesystem::path ui;  // the folder whose files the page is made of
    std::string token;
    std::uint16_t porta = PORTA_PADRAO;  // 0: any free port (tests)
    // Connections kept open at once: beyond it the idlest ones give way to newcomers.
    std::size_t limite_conexoes = 64;
    // How long a connection may stay open without a request being read: before its first one,
    // and between two (a browser keeps its connections for the next call).
    std::chrono::milliseconds espera_primeiro_pedido{5000};
    std::chrono::milliseconds espera_entre_pedidos{30000};
};

// A fresh random token (32 hex digits) for a start without PELMAR_TOKEN.
std::string gerar_token();

// PELMAR_PORTA (default 8765, 0 for any free port) and PELMAR_TOKEN (default: a fresh token).
// Throws NavegadorError with a Portuguese message when either is malformed.
OpcoesNavegador opcoes_do_ambiente(std::filesystem::path ui);

class ServidorNavegador {
public:
    // Listens at once on the calling thread's default main context; throws NavegadorError when
    // the port cannot be had. Long calls run through `longas`, which must outlive the shell; a
    // request of one stays open, without holding the loop, until its answer comes (then it
    // carries the X-Pelmar-Chamada number its request carried, as every answer does).
    ServidorNavegador(PdvApi& api, const Catalogo& catalogo, ChamadasLongas& longas, OpcoesNavegador opcoes);
    // The counter's bridge at /api/ and, when given, the back office's at /gestao/api/, under the
    // same token, Host check, body limit and refusals.
    ServidorNavegador(Ponte balcao, ChamadasLongas& longas, OpcoesNavegador opcoes,
                      std::optional<Ponte> retaguarda = std::nullopt);
    ~ServidorNavegador();
    ServidorNavegador(const ServidorNavegador&) = delete;
    ServidorNavegador& operator=(const ServidorNavegador&) = delete;

    std::uint16_t porta() const;
    // What the operator opens: http://127.0.0.1:<porta>/#token=<token>
    std::string endereco() const;
    // The back office's pages: /gestao/#token=<token> (a page of this shell opens it as it stands)
    // and the whole address printed at start.
    std::string caminho_retaguarda() const;
    std::string endereco_retaguarda() const;

private:
    struct Estado;
    std::unique_ptr<Estado> estado_;
};

}  // namespace pelmar::pdv
