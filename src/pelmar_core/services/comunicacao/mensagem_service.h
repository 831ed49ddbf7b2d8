// Messages from the provider's portal: an HTTP GET (libcurl) with the company's CNPJ and this
// installation's access key, the new messages stored once each (by the portal's id), the unread
// ones listed and marked read. Every failure is a MensagemPortalError whose message goes to the
// screen as it stands; a failed fetch stores nothing.
//
// The access key travels in the query, so it is sent only over HTTPS (certificates and host
// names verified) or to this machine's loopback address; any other plain address is refused
// before a byte leaves. Redirects are not followed, for the same reason.
//
// The overload that takes a Motor opens its own short sessions and holds none while talking to
// the portal, so a worker can run it off the main loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pelmar_core/base/erros.h"
#include "pelmar_core/base/json.h"
#include "pelmar_core/dados/sessao.h"
#include "pelmar_core/models/sincronizacao.h"

namespace pelmar::core::mensagem_service {

PELMAR_ERRO_VALOR(MensagemPortalError);

// The longest wait for the portal: connection and answer together.
inline constexpr std::chrono::milliseconds TIMEOUT_SEGUNDOS{8000};
// The access key's limit in clear.
inline constexpr size_t TAMANHO_CHAVE = 40;

inline constexpr std::string_view NAO_CONFIGURADO =
    "O acesso ao Portal não está configurado: informe o CNPJ da empresa e a chave de acesso do Portal "
    "em Sistema → Configurações.";
inline constexpr std::string_view SEM_ENDERECO =
    "O endereço do Portal não está configurado nesta instalação (PELMAR_PORTAL_URL ou [portal] url em "
    "instalacao.ini).";
inline constexpr std::string_view SEM_CONEXAO = "Não foi possível falar com o Portal agora — verifique a conexão.";
inline constexpr std::string_view INESPERADA = "O Portal devolveu uma resposta inesperada.";
inline constexpr std::string_view SEM_PROTECAO =
    "O endereço do Portal precisa usar HTTPS: a chave de acesso não pode viajar sem proteção.";

// PELMAR_PORTAL_URL when set and not empty, else `url` of [portal] in instalacao.ini, else empty.
std::string url_portal();

// Saves the installation's access key, protected, in [portal] `chave` of instalacao.ini. The key
// is trimmed; empty keeps the stored one (a form never shows it back, so an untouched field
// arrives empty); longer than TAMANHO_CHAVE characters, or holding a line break, is refused.
void salvar_chave(std::string_view chave);
// Whether a key is stored that this machine can open.
bool chave_configurada();

// The limits of one fetch; the tests shorten the wait.
struct Opcoes {
    std::optional<std::string> url_base;  // overrides url_portal()
    std::chrono::milliseconds limite = TIMEOUT_SEGUNDOS;
};

// One fetch, in order: the company's CNPJ (digits) and the key, else NAO_CONFIGURADO; the base
// address (else SEM_ENDERECO), refused when it is neither HTTPS nor plain HTTP to a loopback
// host (SEM_PROTECAO); the newest stored `criado_em_portal`; GET <base without a trailing
// "/">/api/mensagens?cnpj=..&chave=..[&desde=<ISO 8601>] form-encoded, with Accept
// application/json and User-Agent PelmarGestao/1.0, waiting at most `limite`.
// Failures: an HTTP status that is not 2xx gives the `erro` text of a JSON body, else "O Portal
// recusou a busca (HTTP n)."; no answer at all (refused, unreachable, time-out) gives
// SEM_CONEXAO; a body that is not UTF-8 JSON, has no `mensagens` list, or an item lacking one of
// id (whole number), titulo, corpo, tipo, criado_em (texts) or with an unreadable date gives
// INESPERADA. Texts longer than their column are cut to it. Items whose id is stored already (or
// repeated in the answer) are skipped; the others are stored in one commit, none when nothing is
// new. Answers the rows stored by this call, in the portal's order.
//
// With a session: the caller's session is committed before the request (no transaction stays
// open while waiting) and used again to store.
std::vector<std::shared_ptr<MensagemRecebida>> buscar_e_gravar(Sessao& sessao, const Opcoes& opcoes = {});
// The same with sessions of its own on that engine, none open during the request.
std::vector<std::shared_ptr<MensagemRecebida>> buscar_e_gravar(const std::shared_ptr<Motor>& motor,
                                                               const Opcoes& opcoes = {});

// The unread messages, newest `criado_em_portal` first (then highest id).
std::vector<std::shared_ptr<MensagemRecebida>> listar_nao_lidas(Sessao& sessao);

// Marks it read and commits; "Mensagem não encontrada." for an id with no row.
void marcar_lida(Sessao& sessao, int64_t mensagem_id);

// id, titulo, corpo, tipo and criado_em (the portal's publication time, ISO 8601).
Json como_json(const MensagemRecebida& mensagem);

}  // namespace pelmar::core::mensagem_service
