#include "pelmar_pdv/navegador.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include <fmt/format.h>
#include <libsoup/soup.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "pelmar_core/base/json.h"
#include "pelmar_pdv/api.h"
#include "pelmar_core/base/mime.h"
#include "pelmar_pdv/ponte.h"

namespace pelmar::pdv {

namespace {

constexpr std::string_view PREFIXO_API = "/api/";
constexpr std::string_view PREFIXO_API_GESTAO = "/gestao/api/";
constexpr const char* TIPO_JSON = "application/json; charset=utf-8";
constexpr const char* TIPO_TEXTO = "text/plain; charset=utf-8";
// Connections are taken from the listening socket at most this many per turn of the loop, so a
// burst of them never keeps the page's calls (or libsoup's closing of evicted ones) waiting.
constexpr int ACEITES_POR_VEZ = 32;
// After the process ran out of descriptors, the listener rests this long before accepting again:
// long enough for libsoup to close what was let go, short enough to go unnoticed by a person.
constexpr guint PAUSA_SEM_DESCRITORES_MS = 50;

// The largest call body accepted. A sale of thousands of lines is a few hundred kilobytes;
// anything bigger is refused before it is read, so no request can fill the memory.
constexpr goffset CORPO_MAXIMO = 1 << 20;

// Only characters that travel unchanged in a URL fragment and in a header.
bool token_valido(std::string_view token) {
    return !token.empty() && std::all_of(token.begin(), token.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~';
    });
}

bool mesmo_token(std::string_view recebido, const std::string& esperado) {
    return recebido.size() == esperado.size() &&
           CRYPTO_memcmp(recebido.data(), esperado.data(), esperado.size()) == 0;
}

// The Host header must name this machine's loopback ("127.0.0.1" or "localhost", with our port
// or none): a page of another site that rebinds its name to 127.0.0.1 sends its own name.
bool host_local(const char* host, std::uint16_t porta) {
    if (!host) return false;
    std::string_view h(host);
    std::string_view nome = h, porta_texto;
    if (auto dois_pontos = h.rfind(':'); dois_pontos != std::string_view::npos) {
        nome = h.substr(0, dois_pontos);
        porta_texto = h.substr(dois_pontos + 1);
    }
    std::string minusculo(nome);
    std::transform(minusculo.begin(), minusculo.end(), minusculo.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (minusculo != "127.0.0.1" && minusculo != "localhost") return false;
    return porta_texto.empty() || porta_texto == std::to_string(porta);
}

std::string serializar(const Json& valor) {
    // Text that is not valid UTF-8 must not turn a good answer into a failure.
    return valor.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void responder(SoupServerMessage* msg, guint status, const char* tipo, const std::string& corpo) {
    soup_server_message_set_status(msg, status, nullptr);
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Cache-Control",
                                 "no-store");
    soup_server_message_set_response(msg, tipo, SOUP_MEMORY_COPY, corpo.data(), corpo.size());
}

void responder_json(SoupServerMessage* msg, guint status, const Json& valor) {
    responder(msg, status, TIPO_JSON, serializar(valor));
}

// "address:port" of a socket address: how a connection is known to the request signals.
std::string texto_do_endereco(GSocketAddress* endereco) {
    if (!G_IS_INET_SOCKET_ADDRESS(endereco)) return {};
    auto* inet = G_INET_SOCKET_ADDRESS(endereco);
    char* ip = g_inet_address_to_string(g_inet_socket_address_get_address(inet));
    std::string texto = fmt::format("{}:{}", ip ? ip : "", g_inet_socket_address_get_port(inet));
    g_free(ip);
    return texto;
}

// The page numbers its calls (X-Pelmar-Chamada) and checks that each answer carries the number of
// its own call. Only a short token of plain characters is echoed, so no request can shape a header.
constexpr const char* CABECALHO_CHAMADA = "X-Pelmar-Chamada";

std::optional<std::string> numero_da_chamada(SoupServerMessage* msg) {
    const char* valor = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), CABECALHO_CHAMADA);
    if (!valor) return std::nullopt;
    const std::string_view v(valor);
    const bool simples = !v.empty() && v.size() <= 32 && std::all_of(v.begin(), v.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '_';
    });
    if (!simples) return std::nullopt;
    return std::string(v);
}

std::optional<std::string> decodificar(std::string_view caminho) {
    char* texto = g_uri_unescape_string(std::string(caminho).c_str(), nullptr);
    if (!texto) return std::nullopt;
    std::string resultado(texto);
    g_free(texto);
    return resultado;
}

}  // namespace

std::string gerar_token() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        throw NavegadorError("Não foi possível gerar o código de acesso do navegador.");
    std::string token;
    for (unsigned char b : bytes) token += fmt::format("{:02x}", b);
    return token;
}

OpcoesNavegador opcoes_do_ambiente(std::filesystem::path ui) {
    OpcoesNavegador opcoes;
    opcoes.ui = std::move(ui);
    if (const char* porta = std::getenv("PELMAR_PORTA"); porta && *porta) {
        std::string_view texto(porta);
        unsigned valor = 0;
        auto [fim, erro] = std::from_chars(texto.data(), texto.data() + texto.size(), valor);
        if (erro != std::errc() || fim != texto.data() + texto.size() || valor > 65535)
            throw NavegadorError(fmt::format(
                "PELMAR_PORTA deve ser um número de porta entre 0 e 65535 (recebido: '{}').", texto));
        opcoes.porta = static_cast<std::uint16_t>(valor);
    }
    if (const char* token = std::getenv("PELMAR_TOKEN"); token && *token) {
        if (!token_valido(token))
            throw NavegadorError(
                "PELMAR_TOKEN deve conter apenas letras sem acento, dígitos e os sinais . _ ~ -");
        opcoes.token = token;
    } else {
        opcoes.token = gerar_token();
    }
    return opcoes;
}

struct ServidorNavegador::Estado {
    Ponte balcao;
    std::optional<Ponte> retaguarda;
    ChamadasLongas& longas;
    OpcoesNavegador opcoes;
    std::filesystem::path ui_canonico;
    SoupServer* servidor = nullptr;
    std::uint16_t porta = 0;

    // The shell accepts connections itself and hands each to libsoup, so that no burst of them
    // (any program on the machine may open hundreds without sending a byte) can use up the
    // process's descriptors or stop the listener: at most `limite_conexoes` are kept, the idlest
    // giving way to newcomers; one that sends no request in time is closed; and when the
    // descriptors run out anyway, the listener rests a moment and accepts again.
    struct Conexao {
        GSocketConnection* fluxo;  // owned by libsoup; followed through a weak reference
        std::string remoto;        // "address:port", as the request signals name it
        gint64 desde;              // monotonic time (µs) since it is waiting for a request
        bool ocupada = false;      // a request read and not yet answered
        bool atendida = false;     // answered once: a browser keeps it for its next call
        bool encerrando = false;   // shut down here; libsoup closes it on its next turn
    };
    // A long call's request, paused until its outcome arrives. The reference keeps the message
    // readable; `desligada` says its connection went away meanwhile, and then nothing is sent.
    struct Suspensa {
        SoupServerMessage* msg;
        std::string nome;
        bool desligada = false;
    };
    std::unordered_map<SoupServerMessage*, std::unique_ptr<Suspensa>> suspensas;
    // Outcomes that arrive after this shell is gone find it expired and are dropped.
    std::shared_ptr<int> vivo = std::make_shared<int>(0);

    GMainContext* contexto = nullptr;
    GSocket* escuta = nullptr;
    GSource* fonte_escuta = nullptr;
    GSource* fonte_pausa = nullptr;
    GSource* fonte_varredura = nullptr;
    std::unordered_map<GSocketConnection*, Conexao> conexoes;
    std::unordered_map<std::string, GSocketConnection*> por_remoto;

    Estado(Ponte b, std::optional<Ponte> r, ChamadasLongas& l, OpcoesNavegador o)
        : balcao(std::move(b)), retaguarda(std::move(r)), longas(l), opcoes(std::move(o)),
          contexto(g_main_context_ref_thread_default()) {}

    ~Estado() {
        for (GSource** fonte : {&fonte_escuta, &fonte_pausa, &fonte_varredura})
            if (*fonte) g_source_destroy(*fonte);
        // Calls still running finish on their own; their answers have nowhere to go.
        for (auto& [msg, _] : suspensas) soltar(msg);
        suspensas.clear();
        // libsoup may finalize its connections after this object is gone: stop following them.
        for (auto& [fluxo, _] : conexoes) g_object_weak_unref(G_OBJECT(fluxo), &Estado::ao_finalizar, this);
        conexoes.clear();
        por_remoto.clear();
        if (servidor) {
            g_signal_handlers_disconnect_by_data(servidor, this);
            soup_server_disconnect(servidor);
            g_object_unref(servidor);
        }
        if (escuta) {
            g_socket_close(escuta, nullptr);
            g_object_unref(escuta);
        }
        g_main_context_unref(contexto);
    }

    GSource* anexar(GSource* fonte) {
        g_source_attach(fonte, contexto);
        g_source_unref(fonte);  // the context holds it; the pointer is kept only to destroy it
        return fonte;
    }

    // Listens on 127.0.0.1 alone: the terminal's own browser is the only client meant.
    void escutar() {
        GError* erro = nullptr;
        escuta = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &erro);
        bool ok = escuta != nullptr;
        if (ok) {
            g_socket_set_blocking(escuta, FALSE);
            g_socket_set_listen_backlog(escuta, 128);
            GInetAddress* ip = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
            GSocketAddress* endereco = g_inet_socket_address_new(ip, opcoes.porta);
            ok = g_socket_bind(escuta, endereco, TRUE, &erro) && g_socket_listen(escuta, &erro);
            g_object_unref(endereco);
            g_object_unref(ip);
        }
        if (!ok) {
            std::string motivo = erro ? erro->message : "motivo desconhecido";
            g_clear_error(&erro);
            throw NavegadorError(fmt::format("Não foi possível abrir a porta {} em 127.0.0.1 ({}).", opcoes.porta,
                                             motivo));
        }
        if (GSocketAddress* local = g_socket_get_local_address(escuta, nullptr)) {
            porta = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local));
            g_object_unref(local);
        }
        retomar_escuta();
    }

    void retomar_escuta() {
        GSource* fonte = g_socket_create_source(escuta, G_IO_IN, nullptr);
        GSocketSourceFunc ao_pedir = +[](GSocket*, GIOCondition, gpointer dados) -> gboolean {
            return static_cast<Estado*>(dados)->aceitar();
        };
        g_source_set_callback(fonte, G_SOURCE_FUNC(ao_pedir), this, nullptr);
        fonte_escuta = anexar(fonte);
    }

    // Takes what waits in the listening queue. Returns whether the listener stays on.
    gboolean aceitar() {
        for (int i = 0; i < ACEITES_POR_VEZ; ++i) {
            GError* erro = nullptr;
            GSocket* cliente = g_socket_accept(escuta, nullptr, &erro);
            if (cliente) {
                receber(cliente);
                continue;
            }
            const bool vazia = g_error_matches(erro, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
            const bool sem_descritores = g_error_matches(erro, G_IO_ERROR, G_IO_ERROR_TOO_MANY_OPEN_FILES);
            g_clear_error(&erro);
            if (vazia) return G_SOURCE_CONTINUE;
            // Out of descriptors (or another failure that would repeat at once): let the idlest
            // connection go and rest; the source is given up and made again after the pause.
            if (sem_descritores) encerrar_a_mais_ociosa();
            fonte_escuta = nullptr;
            GSource* pausa = g_timeout_source_new(PAUSA_SEM_DESCRITORES_MS);
            g_source_set_callback(pausa, +[](gpointer dados) -> gboolean {
                auto* e = static_cast<Estado*>(dados);
                e->fonte_pausa = nullptr;
                e->retomar_escuta();
                return G_SOURCE_REMOVE;
            }, this, nullptr);
            fonte_pausa = anexar(pausa);
            return G_SOURCE_REMOVE;
        }
        return G_SOURCE_CONTINUE;
    }

    size_t em_uso() const {
        size_t n = 0;
        for (auto& [_, c] : conexoes) n += !c.encerrando;
        return n;
    }

    void receber(GSocket* cliente) {
        // At the limit the idlest connection gives way; with none idle (every one carries a call),
        // the newcomer is closed at once. Those let go close on libsoup's next turn: at most two
        // turns' worth of them are waiting, which bounds the descriptors in use.
        if (em_uso() >= opcoes.limite_conexoes) encerrar_a_mais_ociosa();
        GSocketAddress* local = g_socket_get_local_address(cliente, nullptr);
        GSocketAddress* remoto = g_socket_get_remote_address(cliente, nullptr);
        if (em_uso() >= opcoes.limite_conexoes || conexoes.size() >= opcoes.limite_conexoes + 2 * ACEITES_POR_VEZ || !local ||
            !remoto) {
            if (local) g_object_unref(local);
            if (remoto) g_object_unref(remoto);
            g_socket_close(cliente, nullptr);
            g_object_unref(cliente);
            return;
        }
        GSocketConnection* fluxo = g_socket_connection_factory_create_connection(cliente);
        g_object_unref(cliente);  // the connection holds it
        Conexao registro{fluxo, texto_do_endereco(remoto), g_get_monotonic_time()};
        por_remoto[registro.remoto] = fluxo;
        conexoes.emplace(fluxo, std::move(registro));
        // Followed before libsoup has it: it may drop a connection it cannot take at once.
        g_object_weak_ref(G_OBJECT(fluxo), &Estado::ao_finalizar, this);
        varrer_enquanto_houver();
        GError* erro = nullptr;
        if (!soup_server_accept_iostream(servidor, G_IO_STREAM(fluxo), local, remoto, &erro)) {
            g_clear_error(&erro);
            g_io_stream_close(G_IO_STREAM(fluxo), nullptr, nullptr);
        }
        g_object_unref(local);
        g_object_unref(remoto);
        g_object_unref(fluxo);  // from here on libsoup's; ao_finalizar forgets it
    }

    static void ao_finalizar(gpointer dados, GObject* morto) {
        auto* e = static_cast<Estado*>(dados);
        auto it = e->conexoes.find(reinterpret_cast<GSocketConnection*>(morto));
        if (it == e->conexoes.end()) return;
        auto r = e->por_remoto.find(it->second.remoto);
        if (r != e->por_remoto.end() && r->second == it->first) e->por_remoto.erase(r);
        e->conexoes.erase(it);
    }

    // Shuts the socket down: libsoup reads the end on its next turn and closes the connection.
    void encerrar(Conexao& c) {
        c.encerrando = true;
        g_socket_shutdown(g_socket_connection_get_socket(c.fluxo), TRUE, TRUE, nullptr);
    }

    bool encerrar_a_mais_ociosa() {
        Conexao* escolhida = nullptr;
        for (auto& [_, c] : conexoes)
            if (!c.ocupada && !c.encerrando && (!escolhida || c.desde < escolhida->desde)) escolhida = &c;
        if (escolhida) encerrar(*escolhida);
        return escolhida != nullptr;
    }

    // While there are connections, a few times per wait the idle ones are looked at.
    void varrer_enquanto_houver() {
        if (fonte_varredura) return;
        auto menor = std::min(opcoes.espera_primeiro_pedido, opcoes.espera_entre_pedidos);
        guint intervalo = guint(std::clamp<std::chrono::milliseconds::rep>(menor.count() / 4, 10, 1000));
        GSource* fonte = g_timeout_source_new(intervalo);
        g_source_set_callback(fonte, +[](gpointer dados) -> gboolean { return static_cast<Estado*>(dados)->varrer(); },
                              this, nullptr);
        fonte_varredura = anexar(fonte);
    }

    gboolean varrer() {
        const gint64 agora = g_get_monotonic_time();
        for (auto& [_, c] : conexoes) {
            if (c.ocupada || c.encerrando) continue;
            auto espera = c.atendida ? opcoes.espera_entre_pedidos : opcoes.espera_primeiro_pedido;
            if (agora - c.desde >= gint64(espera.count()) * 1000) encerrar(c);
        }
        if (!conexoes.empty()) return G_SOURCE_CONTINUE;
        fonte_varredura = nullptr;
        return G_SOURCE_REMOVE;
    }

    Conexao* conexao_de(SoupServerMessage* msg) {
        auto r = por_remoto.find(texto_do_endereco(soup_server_message_get_remote_address(msg)));
        if (r == por_remoto.end()) return nullptr;
        auto it = conexoes.find(r->second);
        return it == conexoes.end() ? nullptr : &it->second;
    }

    static void pedido_lido(SoupServer*, SoupServerMessage* msg, gpointer dados) {
        if (auto* c = static_cast<Estado*>(dados)->conexao_de(msg)) c->ocupada = true;
    }

    static void pedido_encerrado(SoupServer*, SoupServerMessage* msg, gpointer dados) {
        if (auto* c = static_cast<Estado*>(dados)->conexao_de(msg)) {
            c->atendida = c->atendida || c->ocupada;
            c->ocupada = false;
            c->desde = g_get_monotonic_time();
        }
    }

    // Runs on the headers alone, before libsoup collects the body in memory. A body without a
    // declared length (chunked) could grow without bound, so it is refused too; the page always
    // declares one.
    static void antes_do_corpo(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer) {
        SoupMessageHeaders* cabecalhos = soup_server_message_get_request_headers(msg);
        const SoupEncoding codificacao = soup_message_headers_get_encoding(cabecalhos);
        if (codificacao == SOUP_ENCODING_NONE) return;
        if (codificacao == SOUP_ENCODING_CONTENT_LENGTH &&
            soup_message_headers_get_content_length(cabecalhos) <= CORPO_MAXIMO)
            return;
        // libsoup still reads the body through before it answers: it is let go chunk by chunk, and
        // the connection closes after the answer.
        soup_message_body_set_accumulate(soup_server_message_get_request_body(msg), FALSE);
        soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Connection", "close");
        if (codificacao == SOUP_ENCODING_CONTENT_LENGTH)
            responder(msg, SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE, TIPO_TEXTO,
                      fmt::format("A chamada passa do tamanho máximo de {} bytes.", CORPO_MAXIMO));
        else
            responder(msg, SOUP_STATUS_LENGTH_REQUIRED, TIPO_TEXTO, "A chamada deve informar o seu tamanho.");
    }

    static void ao_receber(SoupServer*, SoupServerMessage* msg, const char* caminho, GHashTable*,
                           gpointer dados) {
        // An exception must not cross libsoup's C frames: whatever escapes is this request's 500.
        try {
            static_cast<Estado*>(dados)->atender(msg, caminho ? caminho : "/");
        } catch (...) {
            soup_server_message_set_status(msg, SOUP_STATUS_INTERNAL_SERVER_ERROR, nullptr);
        }
    }

    void atender(SoupServerMessage* msg, std::string_view caminho) {
        SoupMessageHeaders* cabecalhos = soup_server_message_get_request_headers(msg);
        // Every Host the request carries, joined: a second one naming another site fails the check.
        if (!host_local(soup_message_headers_get_list(cabecalhos, "Host"), porta)) {
            responder(msg, SOUP_STATUS_FORBIDDEN, TIPO_TEXTO, "Acesso permitido apenas pelo endereço local.");
            return;
        }
        const std::string_view metodo(soup_server_message_get_method(msg));
        const Ponte* ponte = nullptr;
        std::string_view prefixo;
        if (caminho.starts_with(PREFIXO_API) || caminho == "/api") {
            ponte = &balcao;
            prefixo = PREFIXO_API;
        } else if (retaguarda && (caminho.starts_with(PREFIXO_API_GESTAO) || caminho == "/gestao/api")) {
            ponte = &*retaguarda;
            prefixo = PREFIXO_API_GESTAO;
        }
        if (ponte) {
            // Every answer of the bridge, refusals included, names the call it answers.
            if (auto numero = numero_da_chamada(msg))
                soup_message_headers_replace(soup_server_message_get_response_headers(msg), CABECALHO_CHAMADA,
                                             numero->c_str());
            const char* token = soup_message_headers_get_one(cabecalhos, "X-Pelmar-Token");
            if (!token || !mesmo_token(token, opcoes.token)) {
                responder_json(msg, SOUP_STATUS_FORBIDDEN,
                               PdvApi::_falha("Acesso recusado: abra o endereço mostrado pelo programa."));
                return;
            }
            std::string_view resto = caminho.size() > prefixo.size() ? caminho.substr(prefixo.size()) : "";
            atender_api(*ponte, msg, metodo, resto);
            return;
        }
        if (metodo != "GET" && metodo != "HEAD") {
            responder(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, TIPO_TEXTO, "Método não permitido.");
            return;
        }
        if (caminho == "/gestao") {
            // The pages name their files relative to the folder: the address must end in a slash.
            soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Location", "/gestao/");
            responder(msg, SOUP_STATUS_MOVED_PERMANENTLY, TIPO_TEXTO, "/gestao/");
            return;
        }
        servir_arquivo(msg, caminho);
    }

    void atender_api(const Ponte& ponte, SoupServerMessage* msg, std::string_view metodo,
                     std::string_view nome_codificado) {
        if (nome_codificado.empty()) {
            if (metodo == "GET")
                responder_json(msg, SOUP_STATUS_OK, ponte.descrever());
            else
                responder(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, TIPO_TEXTO, "Use GET para o catálogo.");
            return;
        }
        if (metodo != "POST") {
            responder_json(msg, SOUP_STATUS_METHOD_NOT_ALLOWED,
                           PdvApi::_falha("As operações são chamadas com POST."));
            return;
        }
        const auto nome = decodificar(nome_codificado);
        if (!nome) {
            responder_json(msg, SOUP_STATUS_NOT_FOUND, PdvApi::_falha("Operação desconhecida."));
            return;
        }
        SoupMessageBody* corpo = soup_server_message_get_request_body(msg);
        std::string_view texto = corpo->length ? std::string_view(corpo->data, corpo->length) : "";
        Json argumentos;
        std::string recusa = "O corpo da chamada deve ser uma lista JSON com os argumentos.";
        try {
            argumentos = ler_json_da_pagina(texto);
        } catch (const ArgumentosInvalidosError& e) {
            argumentos = Json(Json::value_t::discarded);
            recusa = e.what();
        }
        if (argumentos.is_discarded() || !argumentos.is_array()) {
            // Unknown names answer 404 whatever the body, so the check order tells nothing.
            if (!ponte.conhece(*nome)) {
                responder_json(msg, SOUP_STATUS_NOT_FOUND,
                               PdvApi::_falha(fmt::format("Operação desconhecida: {}.", *nome)));
                return;
            }
            responder_json(msg, SOUP_STATUS_BAD_REQUEST, PdvApi::_falha(recusa));
            return;
        }
        executar(ponte, msg, *nome, argumentos);
    }

    // A quick call is answered before atender returns; a long one pauses its request and is
    // answered on the loop when its work ends, while this shell goes on serving the others.
    void executar(const Ponte& ponte, SoupServerMessage* msg, const std::string& nome, const Json& argumentos) {
        // Whether atender has returned: an outcome delivered before that is a quick call's.
        auto adiada = std::make_shared<bool>(false);
        bool respondida = false;
        bool* respondida_agora = &respondida;  // read only while atender runs
        std::weak_ptr<int> ainda_vivo = vivo;
        ponte.atender(nome, argumentos, longas,
                         [this, msg, nome, ainda_vivo, adiada, respondida_agora](Desfecho d) {
                             if (!*adiada) {
                                 *respondida_agora = true;
                                 responder_desfecho(msg, nome, d);
                                 return;
                             }
                             if (ainda_vivo.expired()) return;
                             retomar(msg, d);
                         });
        if (respondida) return;
        *adiada = true;
        auto suspensa = std::make_unique<Suspensa>(Suspensa{msg, nome});
        g_object_ref(msg);
        g_signal_connect(msg, "disconnected", G_CALLBACK(&Estado::ao_desligar), suspensa.get());
        g_signal_connect(msg, "finished", G_CALLBACK(&Estado::ao_desligar), suspensa.get());
        soup_server_message_pause(msg);
        suspensas.emplace(msg, std::move(suspensa));
    }

    static void ao_desligar(SoupServerMessage*, gpointer dados) { static_cast<Suspensa*>(dados)->desligada = true; }

    // The long call's outcome: sent when its connection is still there.
    void retomar(SoupServerMessage* msg, const Desfecho& d) {
        auto it = suspensas.find(msg);
        if (it == suspensas.end()) return;
        auto suspensa = std::move(it->second);
        suspensas.erase(it);
        if (!suspensa->desligada) {
            responder_desfecho(msg, suspensa->nome, d);
            soup_server_message_unpause(msg);
        }
        soltar(msg);
    }

    void soltar(SoupServerMessage* msg) {
        g_signal_handlers_disconnect_matched(msg, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                             reinterpret_cast<gpointer>(&Estado::ao_desligar), nullptr);
        g_object_unref(msg);
    }

    static void responder_desfecho(SoupServerMessage* msg, const std::string& nome, const Desfecho& d) {
        try {
            if (d.erro) std::rethrow_exception(d.erro);
            responder_json(msg, SOUP_STATUS_OK, d.resposta);
        } catch (const OperacaoDesconhecidaError& e) {
            responder_json(msg, SOUP_STATUS_NOT_FOUND, PdvApi::_falha(e));
        } catch (const ArgumentosInvalidosError& e) {
            responder_json(msg, SOUP_STATUS_BAD_REQUEST, PdvApi::_falha(e));
        } catch (const std::exception& e) {
            responder(msg, SOUP_STATUS_INTERNAL_SERVER_ERROR, TIPO_TEXTO,
                      fmt::format("Erro interno em {}: {}", nome, e.what()));
        } catch (...) {
            responder(msg, SOUP_STATUS_INTERNAL_SERVER_ERROR, TIPO_TEXTO,
                      fmt::format("Erro interno em {}.", nome));
        }
    }

    // Only regular files inside ui/, so that no path of a request reaches outside it.
    void servir_arquivo(SoupServerMessage* msg, std::string_view caminho) {
        auto relativo = decodificar(caminho);
        if (relativo && (relativo->empty() || relativo->back() == '/')) *relativo += "index.html";
        std::error_code ec;
        std::filesystem::path arquivo;
        if (relativo && relativo->find('\0') == std::string::npos) {
            arquivo = std::filesystem::weakly_canonical(
                ui_canonico / std::filesystem::path(*relativo).relative_path(), ec);
        }
        const auto [fim_ui, fim_arquivo] =
            std::mismatch(ui_canonico.begin(), ui_canonico.end(), arquivo.begin(), arquivo.end());
        if (!relativo || ec || fim_ui != ui_canonico.end() || !std::filesystem::is_regular_file(arquivo, ec)) {
            responder(msg, SOUP_STATUS_NOT_FOUND, TIPO_TEXTO, "Arquivo não encontrado.");
            return;
        }
        std::ifstream entrada(arquivo, std::ios::binary);
        std::string conteudo((std::istreambuf_iterator<char>(entrada)), std::istreambuf_iterator<char>());
        if (!entrada && !entrada.eof()) {
            responder(msg, SOUP_STATUS_NOT_FOUND, TIPO_TEXTO, "Arquivo não encontrado.");
            return;
        }
        const std::string tipo = tipo_mime(arquivo).value_or("application/octet-stream");
        responder(msg, SOUP_STATUS_OK, tipo.c_str(), conteudo);
    }
};

ServidorNavegador::ServidorNavegador(PdvApi& api, const Catalogo& catalogo, ChamadasLongas& longas,
                                     OpcoesNavegador opcoes)
    : ServidorNavegador(Ponte(api, catalogo), longas, std::move(opcoes)) {}

ServidorNavegador::ServidorNavegador(Ponte balcao, ChamadasLongas& longas, OpcoesNavegador opcoes,
                                     std::optional<Ponte> retaguarda)
    : estado_(std::make_unique<Estado>(std::move(balcao), std::move(retaguarda), longas, std::move(opcoes))) {
    Estado& e = *estado_;
    if (!token_valido(e.opcoes.token)) throw NavegadorError("Código de acesso do navegador inválido.");
    std::error_code ec;
    e.ui_canonico = std::filesystem::canonical(e.opcoes.ui, ec);
    if (ec) throw NavegadorError(fmt::format("A pasta da interface não existe: {}", e.opcoes.ui.string()));

    e.servidor = soup_server_new("server-header", "PelmarPDV ", nullptr);
    soup_server_add_early_handler(e.servidor, nullptr, &Estado::antes_do_corpo, &e, nullptr);
    soup_server_add_handler(e.servidor, nullptr, &Estado::ao_receber, &e, nullptr);
    g_signal_connect(e.servidor, "request-read", G_CALLBACK(&Estado::pedido_lido), &e);
    g_signal_connect(e.servidor, "request-finished", G_CALLBACK(&Estado::pedido_encerrado), &e);
    g_signal_connect(e.servidor, "request-aborted", G_CALLBACK(&Estado::pedido_encerrado), &e);
    e.escutar();
}

ServidorNavegador::~ServidorNavegador() = default;

std::uint16_t ServidorNavegador::porta() const { return estado_->porta; }

std::string ServidorNavegador::endereco() const {
    return fmt::format("http://127.0.0.1:{}/#token={}", estado_->porta, estado_->opcoes.token);
}

std::string ServidorNavegador::caminho_retaguarda() const {
    return fmt::format("/gestao/#token={}", estado_->opcoes.token);
}

std::string ServidorNavegador::endereco_retaguarda() const {
    return fmt::format("http://127.0.0.1:{}{}", estado_->porta, caminho_retaguarda());
}

}  // namespace pelmar::pdv
