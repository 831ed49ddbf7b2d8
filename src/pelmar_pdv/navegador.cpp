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

#include <fmt/format.h>
#include <libsoup/soup.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "pelmar_core/base/json.h"
#include "pelmar_pdv/api.h"
#include "pelmar_pdv/mime.h"
#include "pelmar_pdv/ponte.h"

namespace pelmar::pdv {

namespace {

constexpr std::string_view PREFIXO_API = "/api/";
constexpr const char* TIPO_JSON = "application/json; charset=utf-8";
constexpr const char* TIPO_TEXTO = "text/plain; charset=utf-8";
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
    PdvApi& api;
    const Catalogo& catalogo;
    OpcoesNavegador opcoes;
    std::filesystem::path ui_canonico;
    SoupServer* servidor = nullptr;
    std::uint16_t porta = 0;

    Estado(PdvApi& a, const Catalogo& c, OpcoesNavegador o)
        : api(a), catalogo(c), opcoes(std::move(o)) {}

    ~Estado() {
        if (servidor) {
            soup_server_disconnect(servidor);
            g_object_unref(servidor);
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
        if (caminho.starts_with(PREFIXO_API) || caminho == "/api") {
            const char* token = soup_message_headers_get_one(cabecalhos, "X-Pelmar-Token");
            if (!token || !mesmo_token(token, opcoes.token)) {
                responder_json(msg, SOUP_STATUS_FORBIDDEN,
                               PdvApi::_falha("Acesso recusado: abra o endereço mostrado pelo programa."));
                return;
            }
            std::string_view resto = caminho.size() > PREFIXO_API.size() ? caminho.substr(PREFIXO_API.size()) : "";
            atender_api(msg, metodo, resto);
            return;
        }
        if (metodo != "GET" && metodo != "HEAD") {
            responder(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, TIPO_TEXTO, "Método não permitido.");
            return;
        }
        servir_arquivo(msg, caminho);
    }

    void atender_api(SoupServerMessage* msg, std::string_view metodo, std::string_view nome_codificado) {
        if (nome_codificado.empty()) {
            if (metodo == "GET")
                responder_json(msg, SOUP_STATUS_OK, catalogo.descrever());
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
            if (!catalogo.procurar(*nome)) {
                responder_json(msg, SOUP_STATUS_NOT_FOUND,
                               PdvApi::_falha(fmt::format("Operação desconhecida: {}.", *nome)));
                return;
            }
            responder_json(msg, SOUP_STATUS_BAD_REQUEST, PdvApi::_falha(recusa));
            return;
        }
        executar(msg, *nome, argumentos);
    }

    void executar(SoupServerMessage* msg, const std::string& nome, const Json& argumentos) {
        try {
            Json resposta = catalogo.chamar(api, nome, argumentos);
            responder_json(msg, SOUP_STATUS_OK, resposta);
        } catch (const OperacaoDesconhecidaError& e) {
            responder_json(msg, SOUP_STATUS_NOT_FOUND, PdvApi::_falha(e.what()));
        } catch (const ArgumentosInvalidosError& e) {
            responder_json(msg, SOUP_STATUS_BAD_REQUEST, PdvApi::_falha(e.what()));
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

ServidorNavegador::ServidorNavegador(PdvApi& api, const Catalogo& catalogo, OpcoesNavegador opcoes)
    : estado_(std::make_unique<Estado>(api, catalogo, std::move(opcoes))) {
    Estado& e = *estado_;
    if (!token_valido(e.opcoes.token)) throw NavegadorError("Código de acesso do navegador inválido.");
    std::error_code ec;
    e.ui_canonico = std::filesystem::canonical(e.opcoes.ui, ec);
    if (ec) throw NavegadorError(fmt::format("A pasta da interface não existe: {}", e.opcoes.ui.string()));

    e.servidor = soup_server_new("server-header", "PelmarPDV ", nullptr);
    soup_server_add_early_handler(e.servidor, nullptr, &Estado::antes_do_corpo, &e, nullptr);
    soup_server_add_handler(e.servidor, nullptr, &Estado::ao_receber, &e, nullptr);
    GError* erro = nullptr;
    if (!soup_server_listen_local(e.servidor, e.opcoes.porta, SOUP_SERVER_LISTEN_IPV4_ONLY, &erro)) {
        std::string motivo = erro ? erro->message : "motivo desconhecido";
        g_clear_error(&erro);
        throw NavegadorError(fmt::format("Não foi possível abrir a porta {} em 127.0.0.1 ({}).",
                                         e.opcoes.porta, motivo));
    }
    GSList* uris = soup_server_get_uris(e.servidor);
    if (uris) e.porta = static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

ServidorNavegador::~ServidorNavegador() = default;

std::uint16_t ServidorNavegador::porta() const { return estado_->porta; }

std::string ServidorNavegador::endereco() const {
    return fmt::format("http://127.0.0.1:{}/#token={}", estado_->porta, estado_->opcoes.token);
}

}  // namespace pelmar::pdv
