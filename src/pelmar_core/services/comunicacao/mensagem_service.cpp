/*
 * Fetches messages from a web portal and keeps them in the company's database, in three stages
 * that stay apart: ler takes plain values from the database, consultar_portal does the network
 * work with no database access, and gravar stores the result. Both buscar_e_gravar overloads chain
 * these stages and differ only in whose session they use. Errors are thrown as Erro from whichever
 * stage meets them, and since the answer is parsed in full before gravar starts, a bad answer
 * leaves the table as it was. Reading, marking and JSON output work on the stored rows alone.
 */
#include "pelmar_core/services/comunicacao/mensagem_service.h"

#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "pelmar_core/base/tempo.h"
#include "pelmar_core/base/texto.h"
#include "pelmar_core/boleto/nucleo.h"
#include "pelmar_core/services/comum/escrita.h"
#include "pelmar_core/dados/segredos.h"
#include "pelmar_core/models/empresa.h"
#include "pelmar_core/services/sistema/instalacao.h"

namespace pelmar::core::mensagem_service {

using namespace ::pelmar::texto;

namespace {

using Erro = MensagemPortalError;

void iniciar_curl() {
    static std::once_flag uma_vez;
    std::call_once(uma_vez, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The key in clear, or empty when none is stored or it cannot be opened on this machine.
std::string chave_em_claro() {
    const std::string guardada = instalacao::ler().portal_chave;
    if (guardada.empty()) return {};
    return segredos::abrir(guardada).value_or("");
}

// What a fetch needs from the company file, read in one short transaction.
struct Leitura {
    std::string cnpj;
    std::optional<Instante> desde;
};

// Takes the company with the lowest id. With no company, or one whose CNPJ is null, cnpj stays
// empty and consultar_portal refuses to go on; with no message stored yet, desde stays unset and
// the request asks without a start date.
Leitura ler(Sessao& sessao) {
    Leitura l;
    if (auto empresa = sessao.primeiro<Empresa>("ORDER BY id"); empresa && empresa->cnpj)
        l.cnpj = boleto::nucleo::apenas_digitos(*empresa->cnpj);
    if (auto mais_nova = sessao.primeiro<MensagemRecebida>("ORDER BY criado_em_portal DESC, id DESC"))
        l.desde = mais_nova->criado_em_portal;
    return l;
}

// application/x-www-form-urlencoded: a blank as "+", everything but the unreserved as %XX.
std::string codificar(std::string_view texto) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string r;
    // The bytes are taken as unsigned so that the shift below gives an index from 0 to 15. "ç" in
    // UTF-8 is C3 A7: 0xC3 >> 4 is 12, "C", and 0xC3 & 15 is 3, "3", so the letter becomes
    // "%C3%A7".
    for (unsigned char c : texto) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            r += static_cast<char>(c);
        } else if (c == ' ') {
            r += '+';
        } else {
            r += '%';
            r += HEX[c >> 4];
            r += HEX[c & 15];
        }
    }
    return r;
}

bool host_loopback(std::string host) {
    // libcurl hands back an IPv6 host in its brackets, so "[::1]" is reduced to "::1" before
    // comparing.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    host = minusculas(host);
    if (host == "localhost" || host == "::1") return true;
    // 127.0.0.0/8, written as four decimal parts
    unsigned a, b, c, d;
    char resto;
    return std::sscanf(host.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &resto) == 4 && a == 127 && b < 256 &&
           c < 256 && d < 256;
}

// The scheme and host of the base address, checked; the base without its trailing "/".
std::string conferir_endereco(std::string base) {
    base = std::string(aparar(base));
    while (!base.empty() && base.back() == '/') base.pop_back();
    if (base.empty()) throw Erro(std::string(SEM_ENDERECO));
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    // With no flags the parser does not guess a scheme, so a bare "portal.exemplo" is reported as
    // invalid.
    if (!url || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK)
        throw Erro(fmt::format("O endereço do Portal é inválido: {}", base));
    char* esquema = nullptr;
    char* host = nullptr;
    curl_url_get(url.get(), CURLUPART_SCHEME, &esquema, 0);
    curl_url_get(url.get(), CURLUPART_HOST, &host, 0);
    // Copied into strings here because the two buffers belong to libcurl and are released just
    // below.
    const std::string e = esquema ? minusculas(esquema) : "", h = host ? host : "";
    curl_free(esquema);
    curl_free(host);
    if (e == "https") return base;
    if (e == "http" && host_loopback(h)) return base;
    if (e == "http") throw Erro(std::string(SEM_PROTECAO));
    throw Erro(fmt::format("O endereço do Portal é inválido: {}", base));
}

// libcurl may deliver one body in several pieces, hence the append. Returning any count other than
// the bytes received would make it abort the transfer.
size_t guardar(char* dados, size_t tamanho, size_t n, void* destino) {
    static_cast<std::string*>(destino)->append(dados, tamanho * n);
    return tamanho * n;
}

struct Resposta {
    long status = 0;
    std::string corpo;
};

Resposta pedir(const std::string& url, std::chrono::milliseconds limite) {
    iniciar_curl();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), curl_easy_cleanup);
    if (!h) throw Erro(std::string(SEM_CONEXAO));
    Resposta r;
    curl_slist* cabecalhos = nullptr;
    cabecalhos = curl_slist_append(cabecalhos, "Accept: application/json");
    // libcurl keeps only a pointer to the header list, so this owner must live until the transfer
    // is over; it also frees the list when an exception leaves the function.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> dono(cabecalhos, curl_slist_free_all);
    curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(h.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    // A 3xx therefore comes back as the answer itself, and interpretar reports it as a refusal
    // with its status.
    curl_easy_setopt(h.get(), CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h.get(), CURLOPT_HTTPHEADER, cabecalhos);
    curl_easy_setopt(h.get(), CURLOPT_USERAGENT, "PelmarGestao/1.0");
    // This limit covers the whole transfer, connection included. libcurl reads 0 as no limit, so a
    // zero limite would not mean "fail at once".
    curl_easy_setopt(h.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(limite.count()));
    curl_easy_setopt(h.get(), CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limite.count()));
    // Keeps libcurl from using signals for its time-outs, which matters when the fetch runs on a
    // worker thread.
    curl_easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h.get(), CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h.get(), CURLOPT_SSL_VERIFYHOST, 2L);
    // A proxy from the environment would see the key; the portal is reached directly.
    curl_easy_setopt(h.get(), CURLOPT_NOPROXY, "*");
    curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, guardar);
    curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &r.corpo);
    // An HTTP error status still counts as CURLE_OK here; only a transfer that broke down throws,
    // and interpretar judges the status.
    if (curl_easy_perform(h.get()) != CURLE_OK) throw Erro(std::string(SEM_CONEXAO));
    curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &r.status);
    return r;
}

// One item of the answer, read and checked; a missing field or a bad date is INESPERADA.
struct Item {
    int64_t id;
    std::string titulo, corpo, tipo;
    Instante criado_em;
};

std::string texto_do_item(const Json& item, const char* chave, size_t limite) {
    auto it = item.find(chave);
    if (it == item.end() || !it->is_string()) throw Erro(std::string(INESPERADA));
    return prefixo(it->get<std::string>(), limite);
}

std::vector<Item> interpretar(const Resposta& r) {
    // Parsing without exceptions gives a discarded value on bad input, which fails is_object(). An
    // HTML error page with status 502 thus ends in the "HTTP 502" sentence instead of a parser
    // error.
    Json corpo = Json::parse(r.corpo, nullptr, false);
    if (r.status < 200 || r.status >= 300) {
        if (corpo.is_object() && corpo.contains("erro") && corpo["erro"].is_string() &&
            !aparar(corpo["erro"].get<std::string>()).empty())
            throw Erro(corpo["erro"].get<std::string>());
        throw Erro(fmt::format("O Portal recusou a busca (HTTP {}).", r.status));
    }
    if (!corpo.is_object() || !corpo.contains("mensagens") || !corpo["mensagens"].is_array())
        throw Erro(std::string(INESPERADA));
    std::vector<Item> itens;
    for (const Json& i : corpo["mensagens"]) {
        // One faulty item rejects the whole answer, the good ones before it included. An id of 7
        // passes; 7.0 or "7" does not.
        if (!i.is_object() || !i.contains("id") || !i["id"].is_number_integer()) throw Erro(std::string(INESPERADA));
        Item item;
        item.id = i["id"].get<int64_t>();
        item.titulo = texto_do_item(i, "titulo", 150);
        item.corpo = texto_do_item(i, "corpo", 4000);
        item.tipo = texto_do_item(i, "tipo", 20);
        auto quando = ler_iso8601(texto_do_item(i, "criado_em", 64));
        if (!quando) throw Erro(std::string(INESPERADA));
        item.criado_em = *quando;
        itens.push_back(std::move(item));
    }
    return itens;
}

std::vector<Item> consultar_portal(const Leitura& l, const Opcoes& opcoes) {
    const std::string chave = chave_em_claro();
    if (l.cnpj.empty() || chave.empty()) throw Erro(std::string(NAO_CONFIGURADO));
    const std::string base = conferir_endereco(opcoes.url_base ? *opcoes.url_base : url_portal());
    // Encoding keeps a key such as "a&b" from splitting the query: it goes out as "a%26b".
    std::string url = base + "/api/mensagens?cnpj=" + codificar(l.cnpj) + "&chave=" + codificar(chave);
    if (l.desde) url += "&desde=" + codificar(iso8601(*l.desde));
    return interpretar(pedir(url, opcoes.limite));
}

std::vector<std::shared_ptr<MensagemRecebida>> gravar(Sessao& sessao, const std::vector<Item>& itens) {
    // Returns before a write is opened when the portal had nothing to tell.
    if (itens.empty()) return {};
    return escrever_do_arquivo(sessao, [&] {
        std::vector<std::shared_ptr<MensagemRecebida>> novas;
        // Catches an id repeated within the answer, without depending on the SELECT to see rows
        // added moments before. With 7 already stored, the ids 5, 7, 5 give one new row, for 5.
        std::set<int64_t> vistos;
        for (const Item& i : itens) {
            if (!vistos.insert(i.id).second) continue;
            if (sessao.escalar("SELECT 1 FROM mensagens_recebidas WHERE portal_id = ?", {i.id})) continue;
            auto m = std::make_shared<MensagemRecebida>();
            m->portal_id = i.id;
            m->titulo = i.titulo;
            m->corpo = i.corpo;
            m->tipo = i.tipo;
            m->criado_em_portal = i.criado_em;
            sessao.adicionar(m);
            novas.push_back(m);
        }
        return novas;
    });
}

}  // namespace

std::string url_portal() {
    if (const char* env = std::getenv("PELMAR_PORTAL_URL"); env && *env) return env;
    return instalacao::ler().portal_url;
}

void salvar_chave(std::string_view chave) {
    chave = aparar(chave);
    if (chave.empty()) return;
    if (chave.find_first_of("\r\n") != std::string_view::npos)
        throw Erro("A chave de acesso do Portal não pode ter quebra de linha.");
    // Measured on the clear key, before proteger, because the protected form is what gets stored.
    if (caracteres(chave) > TAMANHO_CHAVE)
        throw Erro(fmt::format("A chave de acesso do Portal aceita no máximo {} caracteres.", TAMANHO_CHAVE));
    instalacao::gravar("portal", "chave", segredos::proteger(chave));
}

// Opens the key the same way consultar_portal does, so a stored key that cannot be opened counts
// as not configured in both.
bool chave_configurada() { return !chave_em_claro().empty(); }

std::vector<std::shared_ptr<MensagemRecebida>> buscar_e_gravar(Sessao& sessao, const Opcoes& opcoes) {
    Leitura l = ler(sessao);
    sessao.commit();
    // The request is an argument, so it finishes or throws before gravar touches the session
    // again.
    return gravar(sessao, consultar_portal(l, opcoes));
}

std::vector<std::shared_ptr<MensagemRecebida>> buscar_e_gravar(const std::shared_ptr<Motor>& motor,
                                                               const Opcoes& opcoes) {
    Leitura l;
    {
        Sessao sessao(motor);
        // Leitura holds values, not rows, so it outlives this session, which closes at the end of
        // the block and before the request.
        l = ler(sessao);
    }
    auto itens = consultar_portal(l, opcoes);
    Sessao sessao(motor);
    return gravar(sessao, itens);
}

std::vector<std::shared_ptr<MensagemRecebida>> listar_nao_lidas(Sessao& sessao) {
    return sessao.consultar<MensagemRecebida>("WHERE lida = 0 ORDER BY criado_em_portal DESC, id DESC");
}

void marcar_lida(Sessao& sessao, int64_t mensagem_id) {
    escrever_do_arquivo(sessao, [&] {
        auto m = sessao.obter<MensagemRecebida>(mensagem_id);
        if (!m) throw Erro("Mensagem não encontrada.");
        m->lida = true;
    });
}

// The id given out is the row's own, the one marcar_lida looks up, and not portal_id.
Json como_json(const MensagemRecebida& m) {
    return {{"id", m.id},
            {"titulo", m.titulo},
            {"corpo", m.corpo},
            {"tipo", m.tipo},
            {"criado_em", iso8601(m.criado_em_portal)}};
}

}  // namespace pelmar::core::mensagem_service
