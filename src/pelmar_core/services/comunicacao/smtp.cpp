// The SMTP conversation over libcurl: the connection mode, the certificate check, the MIME
// body, and reading back what the server answered so a failure can be told in Portuguese.
#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "pelmar_core/services/comunicacao/email_service.h"

namespace pelmar::core::email_service {

namespace {

void _iniciar_curl() {
    // curl_global_init is not safe to race with itself; once per process.
    static std::once_flag uma_vez;
    std::call_once(uma_vez, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What the server said, as the conversation goes: the last command's verb and the last whole
// reply, so a failure names the step that was refused. Credentials the library sends (AUTH and
// its continuation lines) are never kept: only known verbs are.
struct Conversa {
    std::string comando;         // EHLO, STARTTLS, AUTH, MAIL, RCPT, DATA, NOOP...
    int codigo = 0;              // of the last whole reply
    std::string resposta;        // its text, lines joined by a blank
    std::string em_curso;        // lines of a reply still coming
    bool ofereceu_auth = false;  // in the last EHLO reply
    bool saindo = false;         // QUIT went out: what follows says nothing of the failure
};

int _depurar(CURL*, curl_infotype tipo, char* dados, size_t tamanho, void* ponteiro) {
    auto& c = *static_cast<Conversa*>(ponteiro);
    std::string_view linha(dados, tamanho);
    while (!linha.empty() && (linha.back() == '\n' || linha.back() == '\r')) linha.remove_suffix(1);
    if (c.saindo) return 0;
    if (tipo == CURLINFO_HEADER_OUT) {
        static constexpr std::string_view VERBOS[] = {"EHLO", "HELO", "STARTTLS", "AUTH", "MAIL",
                                                      "RCPT", "DATA", "NOOP",     "RSET"};
        const std::string_view verbo = linha.substr(0, linha.find(' '));
        if (verbo == "QUIT") c.saindo = true;
        for (auto v : VERBOS)
            if (verbo == v) {
                c.comando = v;
                if (v == "EHLO") c.ofereceu_auth = false;
            }
    } else if (tipo == CURLINFO_HEADER_IN && linha.size() >= 3) {
        if (c.comando == "EHLO" && linha.size() > 4 && linha.substr(4, 4) == "AUTH") c.ofereceu_auth = true;
        const std::string_view texto = linha.size() > 4 ? linha.substr(4) : std::string_view();
        c.em_curso += (c.em_curso.empty() ? "" : " ") + std::string(texto);
        // "250-..." goes on; "250 ..." (or the bare code) ends the reply.
        if (linha.size() == 3 || linha[3] == ' ') {
            c.codigo = std::atoi(std::string(linha.substr(0, 3)).c_str());
            c.resposta = std::string(linha.substr(0, 3)) + (c.em_curso.empty() ? "" : " " + c.em_curso);
            c.em_curso.clear();
        }
    }
    return 0;
}

size_t _descartar(char*, size_t tamanho, size_t n, void*) { return tamanho * n; }

bool _falha_de_tls(CURLcode rc) {
    switch (rc) {
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_SHUTDOWN_FAILED: return true;
        default: return false;
    }
}

bool _falha_de_conexao(CURLcode rc) {
    switch (rc) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING: return true;
        default: return false;
    }
}

// The library's outcome and the conversation, read in the order the operator's sentences go.
FalhaSmtp _classificar(CURLcode rc, const Conversa& c, const char* detalhe) {
    const bool recusou = c.codigo >= 400;
    if (rc == CURLE_LOGIN_DENIED || (c.comando == "AUTH" && recusou)) return {Falha::Autenticacao, c.resposta};
    if (rc == CURLE_USE_SSL_FAILED) return {Falha::SemStartTls, c.resposta};
    if (c.comando == "RCPT" && recusou) return {Falha::Destinatarios, c.resposta};
    if (c.comando == "MAIL" && recusou) return {Falha::Remetente, c.resposta};
    if (_falha_de_tls(rc)) return {Falha::Tls, detalhe};
    if (recusou) return {Falha::Resposta, c.resposta};
    if (_falha_de_conexao(rc)) return {Falha::Conexao, detalhe};
    std::string texto = curl_easy_strerror(rc);
    if (detalhe && *detalhe) texto += std::string(": ") + detalhe;
    return {Falha::Outra, texto};
}

struct Lista {
    curl_slist* p = nullptr;
    ~Lista() { curl_slist_free_all(p); }
    void mais(const std::string& item) { p = curl_slist_append(p, item.c_str()); }
};

// One easy handle set up for the server: URL by mode, the password's guard, trust, time-outs.
class Ligacao {
public:
    explicit Ligacao(const Servidor& s) : servidor_(s) {
        _iniciar_curl();
        h_ = curl_easy_init();
        if (!h_) throw EmailInvalidoError("Não foi possível iniciar o envio de e-mail.");
        erro_[0] = '\0';
        const std::string url = (s.tls_direto ? "smtps://" : "smtp://") + s.host + ":" + std::to_string(s.porta);
        curl_easy_setopt(h_, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h_, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
        if (!s.tls_direto) {
            // A password only over TLS: with a user name the upgrade is required; without one a
            // plain server (port 25 inside a network) is still used as it is.
            curl_easy_setopt(h_, CURLOPT_USE_SSL, static_cast<long>(s.usuario.empty() ? CURLUSESSL_TRY : CURLUSESSL_ALL));
        }
        if (!s.usuario.empty()) {
            curl_easy_setopt(h_, CURLOPT_USERNAME, s.usuario.c_str());
            curl_easy_setopt(h_, CURLOPT_PASSWORD, s.senha.c_str());
        }
        curl_easy_setopt(h_, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(h_, CURLOPT_SSL_VERIFYHOST, 2L);
        // OpenSSL's own variables, as any OpenSSL program reads them; libcurl keeps its
        // built-in bundle otherwise.
        if (const char* arquivo = std::getenv("SSL_CERT_FILE"); arquivo && *arquivo)
            curl_easy_setopt(h_, CURLOPT_CAINFO, arquivo);
        if (const char* pasta = std::getenv("SSL_CERT_DIR"); pasta && *pasta) curl_easy_setopt(h_, CURLOPT_CAPATH, pasta);
        const long espera = static_cast<long>(TIMEOUT.count());
        curl_easy_setopt(h_, CURLOPT_CONNECTTIMEOUT, espera);
        curl_easy_setopt(h_, CURLOPT_SERVER_RESPONSE_TIMEOUT, espera);
        // A stalled transfer (no byte for the whole wait) ends too, not only a slow greeting.
        curl_easy_setopt(h_, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h_, CURLOPT_LOW_SPEED_TIME, espera);
        curl_easy_setopt(h_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h_, CURLOPT_ERRORBUFFER, erro_);
        curl_easy_setopt(h_, CURLOPT_VERBOSE, 1L);
        curl_easy_setopt(h_, CURLOPT_DEBUGFUNCTION, _depurar);
        curl_easy_setopt(h_, CURLOPT_DEBUGDATA, &conversa_);
        curl_easy_setopt(h_, CURLOPT_WRITEFUNCTION, _descartar);
    }
    ~Ligacao() {
        if (mime_) curl_mime_free(mime_);
        curl_easy_cleanup(h_);
    }
    Ligacao(const Ligacao&) = delete;
    Ligacao& operator=(const Ligacao&) = delete;

    CURL* h() const { return h_; }
    void mime(curl_mime* m) {
        mime_ = m;
        curl_easy_setopt(h_, CURLOPT_MIMEPOST, m);
    }
    const Conversa& conversa() const { return conversa_; }

    // Runs the transfer; any failure becomes the operator's sentence.
    void executar() {
        const CURLcode rc = curl_easy_perform(h_);
        if (rc != CURLE_OK)
            throw EmailInvalidoError(_traduzir(_classificar(rc, conversa_, erro_), servidor_.host, servidor_.porta));
    }

private:
    const Servidor& servidor_;
    CURL* h_ = nullptr;
    curl_mime* mime_ = nullptr;
    char erro_[CURL_ERROR_SIZE];
    Conversa conversa_;
};

void _texto(curl_mime* mime, const std::string& texto, const char* tipo) {
    curl_mimepart* p = curl_mime_addpart(mime);
    curl_mime_data(p, texto.data(), texto.size());
    curl_mime_type(p, tipo);
    // Quoted-printable keeps accented text intact through servers that only pass 7-bit lines.
    curl_mime_encoder(p, "quoted-printable");
}

curl_mime* _corpo_mime(CURL* h, const Mensagem& m) {
    curl_mime* mime = curl_mime_init(h);
    if (m.html.empty()) {
        _texto(mime, m.corpo, "text/plain; charset=utf-8");
    } else {
        curl_mime* alternativas = curl_mime_init(h);
        _texto(alternativas, m.corpo, "text/plain; charset=utf-8");
        _texto(alternativas, m.html, "text/html; charset=utf-8");
        curl_mimepart* p = curl_mime_addpart(mime);
        curl_mime_subparts(p, alternativas);
        curl_mime_type(p, "multipart/alternative");
        curl_slist* cabecalhos = curl_slist_append(nullptr, "Content-Disposition: inline");
        curl_mime_headers(p, cabecalhos, 1);
    }
    for (const auto& a : m.anexos) {
        curl_mimepart* p = curl_mime_addpart(mime);
        curl_mime_data(p, a.conteudo.data(), a.conteudo.size());
        curl_mime_type(p, a.tipo.c_str());
        curl_mime_filename(p, a.nome.c_str());
        curl_mime_encoder(p, "base64");
    }
    return mime;
}

}  // namespace

void conversar_teste(const Servidor& servidor) {
    Ligacao l(servidor);
    curl_easy_setopt(l.h(), CURLOPT_CUSTOMREQUEST, "NOOP");
    l.executar();
    // The library goes on without logging in when the server offers no AUTH; a test that said
    // "authenticated" then would be a lie the first sending finds out.
    if (!servidor.usuario.empty() && !l.conversa().ofereceu_auth)
        throw EmailInvalidoError(_traduzir({Falha::SemAutenticacao, {}}, servidor.host, servidor.porta));
}

Json transmitir(const Servidor& servidor, const Mensagem& m) {
    Ligacao l(servidor);
    const std::string de = "<" + m.remetente + ">";
    curl_easy_setopt(l.h(), CURLOPT_MAIL_FROM, de.c_str());
    Lista envelope;
    for (const auto& e : m.envelope) envelope.mais("<" + e + ">");
    curl_easy_setopt(l.h(), CURLOPT_MAIL_RCPT, envelope.p);
    // One transaction for all: a refused recipient does not stop the others.
    curl_easy_setopt(l.h(), CURLOPT_MAIL_RCPT_ALLLOWFAILS, 1L);
    Lista cabecalhos;
    cabecalhos.mais("Date: " + m.data);
    cabecalhos.mais("From: " + m.cabecalho_de);
    cabecalhos.mais("To: " + m.cabecalho_para);
    cabecalhos.mais("Subject: " + m.cabecalho_assunto);
    cabecalhos.mais("Message-ID: " + m.message_id);
    curl_easy_setopt(l.h(), CURLOPT_HTTPHEADER, cabecalhos.p);
    l.mime(_corpo_mime(l.h(), m));
    l.executar();
    Json anexos = Json::array();
    for (const auto& a : m.anexos) anexos.push_back(a.nome);
    return {{"destinatarios", m.para}, {"assunto", m.assunto}, {"anexos", anexos}};
}

}  // namespace pelmar::core::email_service
