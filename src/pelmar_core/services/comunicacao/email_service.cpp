/*
 * Turns the stored mail settings and a caller's text into a checked server description and a
 * finished message, then hands both to the transmission. The path of a sending is configuracao,
 * conferir, destinatarios_validos, montar, transmitir, and a refusal at any step throws, so no
 * connection is opened for bad settings or a bad recipient. conferir copies what it needs into a
 * Servidor, which is why the conversation can go on after the session is closed. Text bound for a
 * header passes through the helpers at the top, which flatten line breaks and encode what is not
 * ASCII.
 */
#include "pelmar_core/services/comunicacao/email_service.h"

#include <fmt/format.h>

#include <ctime>

#include "pelmar_core/base/base64.h"
#include "pelmar_core/base/mime.h"
#include "pelmar_core/base/texto.h"
#include "pelmar_core/base/uuid.h"

namespace pelmar::core::email_service {

namespace {

// Returns a copy, so the result does not depend on the text the view pointed into.
std::string _aparado(std::string_view t) { return std::string(texto::aparar(t)); }

bool _ascii(std::string_view t) {
    for (unsigned char c : t)
        if (c >= 0x80) return false;
    return true;
}

// A header never carries a line break from outside: a name or subject holding one could add
// headers (a hidden Bcc) to the message.
std::string _uma_linha(std::string_view t) {
    std::string r(t);
    for (char& c : r)
        if (c == '\r' || c == '\n') c = ' ';
    return r;
}

// RFC 2047 encoded words of UTF-8 text, each at most 75 characters and cut only between whole
// characters, so a mail program can show every word on its own.
std::string _palavras_codificadas(std::string_view t) {
    constexpr std::size_t BYTES_POR_PALAVRA = 45;  // 60 base64 characters + 12 of framing
    std::string r;
    std::size_t i = 0;
    while (i < t.size()) {
        // Steps back while the next word would start on a UTF-8 continuation byte (10xxxxxx). If a
        // two-byte "ã" sits at bytes 44 and 45, the end moves from 45 to 44 and the whole letter
        // goes to the next word.
        std::size_t fim = std::min(t.size(), i + BYTES_POR_PALAVRA);
        while (fim < t.size() && fim > i && (static_cast<unsigned char>(t[fim]) & 0xC0) == 0x80) --fim;
        if (fim == i) fim = std::min(t.size(), i + BYTES_POR_PALAVRA);  // not UTF-8: cut anywhere
        // Mail programs drop the blank between two adjacent encoded words, so it adds nothing to
        // the text shown.
        if (!r.empty()) r += ' ';
        r += "=?utf-8?b?" + base64(t.substr(i, fim - i)) + "?=";
        i = fim;
    }
    return r;
}

// Line breaks go first: they are ASCII, so a plain subject holding one would otherwise be returned
// unchanged.
std::string _texto_de_cabecalho(std::string_view t) {
    const std::string linha = _uma_linha(t);
    return _ascii(linha) ? linha : _palavras_codificadas(linha);
}

// A display name as a header phrase: encoded when not ASCII, quoted when it holds a character
// that would otherwise split or end it.
std::string _nome_de_exibicao(std::string_view nome) {
    const std::string linha = _uma_linha(nome);
    // Encoding is tried before quoting because an encoded word is not recognised inside a quoted
    // string.
    if (!_ascii(linha)) return _palavras_codificadas(linha);
    if (linha.find_first_of("()<>@,;:\\\".[]") == std::string::npos) return linha;
    std::string r = "\"";
    for (char c : linha) {
        // Inside quotes only these two need a backslash: Ana "Bia" becomes "Ana \"Bia\"", while
        // Silva, Ana is just wrapped in quotes.
        if (c == '"' || c == '\\') r += '\\';
        r += c;
    }
    return r + "\"";
}

std::string _endereco_com_nome(std::string_view nome, std::string_view endereco) {
    if (nome.empty()) return _uma_linha(endereco);
    return _nome_de_exibicao(nome) + " <" + _uma_linha(endereco) + ">";
}

// A recipient as typed, for To: its display name encoded like the sender's.
std::string _destinatario_de_cabecalho(std::string_view destinatario) {
    const std::string d = _aparado(destinatario);
    const auto abre = d.rfind('<');
    // An empty text has no "<", so the first test keeps back() from being called on it.
    if (abre == std::string::npos || d.back() != '>') return _uma_linha(d);
    std::string nome = _aparado(std::string_view(d).substr(0, abre));
    // Quotes typed around the name come off here because _nome_de_exibicao adds its own when
    // needed; left in place, they would be escaped and shown as part of the name.
    if (nome.size() >= 2 && nome.front() == '"' && nome.back() == '"') nome = nome.substr(1, nome.size() - 2);
    return _endereco_com_nome(nome, endereco_de(d));
}

// "Tue, 04 Mar 2025 14:05:00 -0300": the machine's local time, with English names whatever the
// locale, as RFC 5322 wants them.
std::string _data_rfc5322(std::time_t agora) {
    static constexpr const char* DIAS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* MESES[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm local{};
    localtime_r(&agora, &local);
    // tm_gmtoff is in seconds east of UTC. For -10800 this gives -180 minutes, then 3 hours and 0
    // minutes, printed "-0300". The sign is taken from the whole offset because half an hour west
    // has 0 hours, which carry no sign.
    const long deslocamento = local.tm_gmtoff / 60;
    const long horas = std::labs(deslocamento) / 60, minutos = std::labs(deslocamento) % 60;
    return fmt::format("{}, {:02} {} {} {:02}:{:02}:{:02} {}{:02}{:02}", DIAS[local.tm_wday], local.tm_mday,
                       MESES[local.tm_mon], local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec,
                       deslocamento < 0 ? '-' : '+', horas, minutos);
}

// The fallback matters because montar can be given a sender nobody checked: without an at sign,
// the Message-ID still gets a domain part.
std::string _dominio(std::string_view endereco) {
    const auto arroba = endereco.rfind('@');
    return arroba == std::string_view::npos ? std::string("pelmar.local") : std::string(endereco.substr(arroba + 1));
}

}  // namespace

// Expects a bare address; callers holding "Nome <endereco>" pass it through endereco_de first,
// since a blank in the middle is refused.
bool endereco_valido(std::string_view endereco) {
    const std::string_view e = texto::aparar(endereco);
    const auto arroba = e.find('@');
    if (arroba == std::string_view::npos || e.find('@', arroba + 1) != std::string_view::npos) return false;
    for (unsigned char c : e)
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') return false;
    if (arroba == 0) return false;
    const std::string_view dominio = e.substr(arroba + 1);
    // One character, a full stop, one character: "a.b" at the least.
    const auto ponto = dominio.find('.', 1);
    // The search for the full stop starts at the second character of the domain, so ".br" has none
    // and fails, "a." fails for having nothing after it, and "a.b" passes.
    return ponto != std::string_view::npos && ponto + 1 < dominio.size();
}

std::string endereco_de(std::string_view destinatario) {
    const std::string d = _aparado(destinatario);
    const auto abre = d.rfind('<');
    if (abre != std::string::npos && !d.empty() && d.back() == '>')
        return _aparado(std::string_view(d).substr(abre + 1, d.size() - abre - 2));
    return d;
}

std::vector<std::string> separar_destinatarios(const Json& para) {
    std::vector<std::string> r;
    auto acrescentar = [&](std::string_view t) {
        std::string a = _aparado(t);
        if (!a.empty()) r.push_back(std::move(a));
    };
    if (para.is_string()) {
        const std::string& t = para.get_ref<const std::string&>();
        std::size_t inicio = 0;
        for (std::size_t i = 0; i <= t.size(); ++i) {
            if (i == t.size() || t[i] == ';' || t[i] == ',') {
                acrescentar(std::string_view(t).substr(inicio, i - inicio));
                inicio = i + 1;
            }
        }
    } else if (para.is_array()) {
        for (const auto& item : para)
            if (item.is_string()) acrescentar(item.get_ref<const std::string&>());
    }
    return r;
}

// Collects every invalid recipient before throwing, so the operator can correct them all at once.
// The list returned keeps the texts as typed, names included, because montar needs them for To.
std::vector<std::string> destinatarios_validos(const Json& para) {
    auto lista = separar_destinatarios(para);
    if (lista.empty()) throw EmailInvalidoError("Informe ao menos um destinatário.");
    std::string invalidos;
    for (const auto& d : lista)
        if (!endereco_valido(endereco_de(d))) invalidos += (invalidos.empty() ? "" : ", ") + d;
    if (!invalidos.empty()) throw EmailInvalidoError("Endereço inválido: " + invalidos);
    return lista;
}

// Should the table hold several rows, the one with the lowest id is used.
std::shared_ptr<ConfiguracaoEmail> configuracao(Sessao& sessao) {
    return sessao.primeiro<ConfiguracaoEmail>("ORDER BY id");
}

// For 465, 587 and 25 the stored `usar_ssl` is ignored; for a port such as 2525 it decides.
bool tls_direto(int64_t porta, bool usar_ssl) {
    if (porta == 465) return true;
    if (porta == 587 || porta == 25) return false;
    return usar_ssl;
}

Servidor conferir(const ConfiguracaoEmail* config) {
    if (!config || texto::aparar(config->smtp_host.value_or("")).empty())
        throw EmailInvalidoError("E-mail não configurado. Preencha o servidor SMTP em Sistema → Configurações → E-mail.");
    if (!config->ativo) throw EmailInvalidoError("O envio de e-mail está desativado nas configurações.");
    Servidor s;
    s.usuario = _aparado(config->smtp_usuario.value_or(""));
    std::string remetente = _aparado(config->remetente.value_or(""));
    // A blank sender falls back to the user name, which works only when that is itself an address:
    // a login such as "loja" is refused on the next line.
    s.remetente = remetente.empty() ? s.usuario : remetente;
    if (!endereco_valido(s.remetente)) throw EmailInvalidoError("O endereço do remetente está vazio ou inválido.");
    // The value is known to exist here, because a missing host was refused as blank above.
    s.host = _aparado(*config->smtp_host);
    // The default goes in before the TLS choice, so port 0 is judged as 587 and starts in clear
    // even with `usar_ssl` set.
    s.porta = config->smtp_porta == 0 ? PORTA_PADRAO : config->smtp_porta;
    s.tls_direto = tls_direto(s.porta, config->usar_ssl);
    // Unlike the other texts the password is not trimmed, as blanks may belong to it.
    s.senha = config->smtp_senha.value_or("");
    s.nome_remetente = config->nome_remetente;
    return s;
}

Mensagem montar(const Servidor& servidor, const std::vector<std::string>& para, std::string_view assunto,
                std::string_view corpo, std::string_view html, const std::vector<Anexo>& anexos) {
    Mensagem m;
    m.remetente = servidor.remetente;
    m.para = para;
    const std::string nome = _aparado(servidor.nome_remetente);
    m.cabecalho_de = _endereco_com_nome(nome.empty() ? "Pelmar" : nome, servidor.remetente);
    for (const auto& d : para) {
        m.envelope.push_back(endereco_de(d));
        m.cabecalho_para += (m.cabecalho_para.empty() ? "" : ", ") + _destinatario_de_cabecalho(d);
    }
    m.assunto = assunto.empty() ? std::string("(sem assunto)") : std::string(assunto);
    m.cabecalho_assunto = _texto_de_cabecalho(m.assunto);
    m.data = _data_rfc5322(std::time(nullptr));
    m.message_id = "<" + novo_uuid() + "@" + _dominio(servidor.remetente) + ">";
    m.corpo = corpo;
    m.html = html;
    for (const auto& a : anexos) {
        // An attachment without content is left out silently, so the message may hold fewer than
        // were given.
        if (a.conteudo.empty()) continue;
        Mensagem::Parte p;
        p.nome = a.nome.empty() ? std::string("anexo") : _uma_linha(a.nome);
        p.tipo = tipo_mime_embutido(p.nome).value_or("application/octet-stream");
        p.conteudo = a.conteudo;
        m.anexos.push_back(std::move(p));
    }
    return m;
}

// Builds without a checked Servidor: it picks the sender as conferir does but throws for nothing,
// so the sender may be empty or sending may be switched off. Host, port and password stay unset,
// as the message uses none of them.
Mensagem montar(const ConfiguracaoEmail& config, const std::vector<std::string>& para, std::string_view assunto,
                std::string_view corpo, std::string_view html, const std::vector<Anexo>& anexos) {
    Servidor s;
    const std::string remetente = _aparado(config.remetente.value_or(""));
    s.remetente = remetente.empty() ? _aparado(config.smtp_usuario.value_or("")) : remetente;
    s.nome_remetente = config.nome_remetente;
    return montar(s, para, assunto, corpo, html, anexos);
}

std::string _traduzir(const FalhaSmtp& erro, std::string_view host, int64_t porta) {
    switch (erro.tipo) {
        case Falha::Autenticacao:
            return "Usuário ou senha do SMTP recusados. Em contas Google ou Microsoft com verificação em duas etapas "
                   "é preciso gerar uma senha de aplicativo.";
        case Falha::Destinatarios: return "O servidor recusou o destinatário. Confira o endereço.";
        case Falha::Remetente:
            return "O servidor recusou o remetente. Ele costuma exigir que o remetente seja a mesma conta autenticada.";
        case Falha::Tls:
            return fmt::format("Falha de TLS com {}:{}. Se a porta for 587 desmarque 'usar SSL' (o padrão dela é "
                               "STARTTLS); se for 465, marque.",
                               host, porta);
        case Falha::SemStartTls:
            return fmt::format("O servidor {}:{} não oferece STARTTLS; a senha não será enviada sem criptografia. Use "
                               "a porta 465 ou habilite o STARTTLS no servidor.",
                               host, porta);
        case Falha::SemAutenticacao:
            return fmt::format("O servidor {}:{} não oferece autenticação (AUTH). Confira o servidor e a porta, ou "
                               "deixe o usuário em branco se ele não exige login.",
                               host, porta);
        case Falha::Resposta: return "O servidor SMTP recusou a operação: " + erro.texto;
        case Falha::Conexao:
            return fmt::format("Não foi possível conectar em {}:{}. Verifique o endereço, a porta e se o firewall "
                               "libera a saída.",
                               host, porta);
        // The one case that does not return; it leaves the switch and answers with the error's own
        // text.
        case Falha::Outra: break;
    }
    return erro.texto;
}

namespace {

// The answer is built only after the conversation ends without throwing, so its success sentence
// needs no further check.
Json _testar(const Servidor& s) {
    conversar_teste(s);
    return {{"servidor", fmt::format("{}:{}", s.host, s.porta)},
            {"remetente", s.remetente},
            {"mensagem", s.usuario.empty() ? "Conexão estabelecida." : "Conexão estabelecida e autenticada."}};
}

Json _enviar(const Servidor& s, const Json& para, std::string_view assunto, std::string_view corpo,
             std::string_view html, const std::vector<Anexo>& anexos) {
    // One invalid address stops the whole sending before anything is built or transmitted.
    const auto lista = destinatarios_validos(para);
    return transmitir(s, montar(s, lista, assunto, corpo, html, anexos));
}

// The settings read in a session of their own, closed before any conversation starts.
Servidor _servidor(const std::shared_ptr<Motor>& motor) {
    Sessao sessao(motor);
    // The row is released when the session ends, but the Servidor returned owns copies of its
    // values.
    return conferir(configuracao(sessao).get());
}

}  // namespace

Json testar(Sessao& sessao) { return _testar(conferir(configuracao(sessao).get())); }

Json testar(const std::shared_ptr<Motor>& motor) { return _testar(_servidor(motor)); }

Json enviar(Sessao& sessao, const Json& para, std::string_view assunto, std::string_view corpo, std::string_view html,
            const std::vector<Anexo>& anexos) {
    // The caller's session stays open during the whole conversation, unlike in the overload taking
    // a Motor.
    return _enviar(conferir(configuracao(sessao).get()), para, assunto, corpo, html, anexos);
}

Json enviar(const std::shared_ptr<Motor>& motor, const Json& para, std::string_view assunto, std::string_view corpo,
            std::string_view html, const std::vector<Anexo>& anexos) {
    // The settings session is already closed when _enviar starts, because _servidor returns before
    // the call is made.
    return _enviar(_servidor(motor), para, assunto, corpo, html, anexos);
}

}  // namespace pelmar::core::email_service
