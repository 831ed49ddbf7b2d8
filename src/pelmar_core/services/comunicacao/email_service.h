// E-mail through the company's SMTP server (libcurl): the settings check, the connection mode
// the port decides, the message (plain text, its HTML alternative, attachments) and a Portuguese
// sentence for every failure, never the server's raw error. Nothing is stored here: the caller
// records a sending. A password never travels in clear: with a user name set, a connection that
// is not TLS from the first byte must be upgraded with STARTTLS, or nothing is sent at all.
// Certificates and host names are verified against OpenSSL's default trust (SSL_CERT_FILE and
// SSL_CERT_DIR when set, the system bundle otherwise).
//
// A conversation may take TIMEOUT per step. The overloads that take a Motor open their own short
// session to read the settings and hold none while talking to the server, so a worker thread
// can run them off the main loop; the transmission itself (transmitir) touches no database.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pelmar_core/base/erros.h"
#include "pelmar_core/base/json.h"
#include "pelmar_core/dados/sessao.h"
#include "pelmar_core/models/email.h"

namespace pelmar::core::email_service {

// Incomplete settings, an invalid recipient, or what the server refused; the message goes to the
// screen as it stands.
PELMAR_ERRO_VALOR(EmailInvalidoError);

// The wait for the connection and for each reply of the server.
inline constexpr std::chrono::seconds TIMEOUT{20};
inline constexpr int64_t PORTA_PADRAO = 587;

// A file to attach: its name and its bytes.
struct Anexo {
    std::string nome;
    std::string conteudo;
};

// Whether the text (trimmed) is a plausible address: one at sign, no blanks, at least one
// character before it and, after it, at least one character, a full stop and one more.
bool endereco_valido(std::string_view endereco);

// The address of a recipient as typed: the one inside "Nome <endereco>", else the whole text
// (trimmed).
std::string endereco_de(std::string_view destinatario);

// The recipients of a sending: a text is split at ";" and ","; a list gives its texts. Each is
// trimmed and the empty ones are dropped, in order. Anything that is neither gives none.
std::vector<std::string> separar_destinatarios(const Json& para);

// The settings row (the first), or null.
std::shared_ptr<ConfiguracaoEmail> configuracao(Sessao& sessao);

// Whether the connection is TLS from its first byte: port 465 always, 587 and 25 never (they
// start in clear and may upgrade), any other port as `usar_ssl` says. The wrong mode for a port
// only hangs until the time-out, so the port decides when it leaves no doubt.
bool tls_direto(int64_t porta, bool usar_ssl);

// Everything a conversation needs, read and checked from the settings: nothing in it refers to a
// session. `senha` is in clear in memory only.
struct Servidor {
    std::string host;
    int64_t porta = PORTA_PADRAO;
    bool tls_direto = false;
    std::string usuario;  // empty: no authentication
    std::string senha;
    std::string remetente;  // the sender address
    std::string nome_remetente;
};

// The settings check before testing or sending, in order: no row or a blank host ("E-mail não
// configurado. Preencha o servidor SMTP em Sistema → Configurações → E-mail."); sending switched
// off ("O envio de e-mail está desativado nas configurações."); the sender (`remetente`, else the
// user name, trimmed) not a valid address ("O endereço do remetente está vazio ou inválido.").
// Port 0 is 587. EmailInvalidoError for each.
Servidor conferir(const ConfiguracaoEmail* config);

// The message as it will be sent. Header texts carry no line break (each one is a blank), and a
// display name or subject that is not plain ASCII is encoded per RFC 2047.
struct Mensagem {
    struct Parte {
        std::string nome;  // file name
        std::string tipo;  // media type from the extension; application/octet-stream when unknown
        std::string conteudo;
    };
    std::string remetente;            // envelope sender
    std::vector<std::string> para;    // recipients as given (for To)
    std::vector<std::string> envelope;  // their addresses (for RCPT)
    std::string cabecalho_de;         // From: display name and address
    std::string cabecalho_para;       // To: the recipients joined by ", "
    std::string assunto;              // the subject as given, "(sem assunto)" when empty
    std::string cabecalho_assunto;    // Subject: encoded
    std::string data;                 // Date: local time, RFC 5322
    std::string message_id;           // Message-ID: <uuid@sender's domain>
    std::string corpo;                // text/plain, UTF-8
    std::string html;                 // text/html alternative; empty: none
    std::vector<Parte> anexos;        // only the attachments that have content
};

// From: `nome_remetente` ("Pelmar" when empty) and the sender; To: the recipients joined by
// ", "; Subject: the subject, "(sem assunto)" when empty; the body, with `html` as its
// alternative when given; each attachment with content, named "anexo" when its name is empty.
// Builds only: no address is checked here.
Mensagem montar(const Servidor& servidor, const std::vector<std::string>& para, std::string_view assunto,
                std::string_view corpo, std::string_view html = {}, const std::vector<Anexo>& anexos = {});
Mensagem montar(const ConfiguracaoEmail& config, const std::vector<std::string>& para, std::string_view assunto,
                std::string_view corpo, std::string_view html = {}, const std::vector<Anexo>& anexos = {});

// A failure of the conversation, as `_traduzir` reads it.
enum class Falha {
    Autenticacao,       // the server refused the user name or password
    Destinatarios,      // it refused every recipient
    Remetente,          // it refused the sender
    Tls,                // the TLS negotiation or the certificate check failed
    SemStartTls,        // a password would have gone in clear: STARTTLS not offered
    SemAutenticacao,    // a user name is set and the server offers no AUTH
    Resposta,           // any other error reply of the server
    Conexao,            // no connection, or it was lost or timed out
    Outra,
};
struct FalhaSmtp {
    Falha tipo = Falha::Outra;
    std::string texto;  // the server's reply, or the error's own text
};

// The sentence the operator sees for a failure, first match wins (host and port as configured):
//   Autenticacao  "Usuário ou senha do SMTP recusados. Em contas Google ou Microsoft com
//                 verificação em duas etapas é preciso gerar uma senha de aplicativo."
//   Destinatarios "O servidor recusou o destinatário. Confira o endereço."
//   Remetente     "O servidor recusou o remetente. Ele costuma exigir que o remetente seja a
//                 mesma conta autenticada."
//   Tls           "Falha de TLS com {host}:{porta}. Se a porta for 587 desmarque 'usar SSL' (o
//                 padrão dela é STARTTLS); se for 465, marque."
//   SemStartTls   "O servidor {host}:{porta} não oferece STARTTLS; a senha não será enviada sem
//                 criptografia. Use a porta 465 ou habilite o STARTTLS no servidor."
//   SemAutenticacao "O servidor {host}:{porta} não oferece autenticação (AUTH). Confira o
//                 servidor e a porta, ou deixe o usuário em branco se ele não exige login."
//   Resposta      "O servidor SMTP recusou a operação: " + the server's reply
//   Conexao       "Não foi possível conectar em {host}:{porta}. Verifique o endereço, a porta e
//                 se o firewall libera a saída."
//   Outra         the error's own text
std::string _traduzir(const FalhaSmtp& erro, std::string_view host, int64_t porta);

// Connects (direct TLS, or clear text upgraded by STARTTLS when offered, required with a user
// name), logs in when a user name is set, sends NOOP and closes. Any failure is an
// EmailInvalidoError with the translated message. Touches no database; safe from any thread.
void conversar_teste(const Servidor& servidor);

// One SMTP transaction carrying the message to every address of its envelope: when the server
// takes some recipients and refuses others, the message goes to those it took and the sending
// counts as done; only a refusal of every one is an error. Returns `destinatarios` (the
// recipients as given), `assunto` (as sent) and `anexos` (names of the attachments sent).
// EmailInvalidoError with the translated message on any failure. Touches no database.
Json transmitir(const Servidor& servidor, const Mensagem& mensagem);

// Checks the settings, connects and authenticates without sending: `servidor` ("host:porta"),
// `remetente` and `mensagem` "Conexão estabelecida e autenticada." (or "Conexão estabelecida."
// when no user name is set: nothing was authenticated).
Json testar(Sessao& sessao);
Json testar(const std::shared_ptr<Motor>& motor);

// One message to all recipients. Checks in order: the settings (conferir); the recipients
// (separar_destinatarios), none left: "Informe ao menos um destinatário."; each address
// (endereco_de) valid, else "Endereço inválido: " + the invalid recipients joined by ", ". Then
// builds, connects, sends, closes (transmitir). EmailInvalidoError for each refusal.
Json enviar(Sessao& sessao, const Json& para, std::string_view assunto, std::string_view corpo,
            std::string_view html = {}, const std::vector<Anexo>& anexos = {});
Json enviar(const std::shared_ptr<Motor>& motor, const Json& para, std::string_view assunto, std::string_view corpo,
            std::string_view html = {}, const std::vector<Anexo>& anexos = {});

// The recipients of `para` checked as enviar checks them (the same messages).
std::vector<std::string> destinatarios_validos(const Json& para);

}  // namespace pelmar::core::email_service
