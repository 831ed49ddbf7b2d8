// Access control: signing an operator in, changing a password, the first administrator of an
// empty installation, the group that applies to a user in the active company, whether a user
// holds a permission key, and a supervisor authorizing one action at the counter.
// Accounts live in the installation database and groups in each company's, so every operation
// names the session it needs. Operations that write commit themselves; a failure writes nothing,
// except that a supervisor who authenticated but lacks the key keeps the new `ultimo_login`.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pelmar_core/base/erros.h"
#include "pelmar_core/base/json.h"
#include "pelmar_core/dados/sessao.h"
#include "pelmar_core/models/acesso.h"
#include "pelmar_core/services/acesso/permissoes.h"

namespace pelmar::core::usuario_service {

// Bad or missing credential, inactive user, rejected new password, nobody signed in.
PELMAR_ERRO_VALOR(AutenticacaoError);

// An account that the account rules refuse (empty or repeated login, short or missing password,
// unknown group). The user registry shows the message as it stands.
PELMAR_ERRO_VALOR(ContaInvalidaError);

// The action exists but this user lacks the key. Without a message of its own it says
// "Sem permissão para " + the key's label + ".".
class PermissaoNegadaError : public PermissionError {
public:
    PermissaoNegadaError(std::string escopo, std::string chave, std::optional<std::string> mensagem = std::nullopt);
    const std::string& escopo() const noexcept { return escopo_; }
    const std::string& chave() const noexcept { return chave_; }

private:
    std::string escopo_;
    std::string chave_;
};

// A supervisor's authorization was refused (bad credential, inactive, or without the key). It is
// a permission failure: the operator stays signed in and the sale in progress stays as it is.
class AutorizacaoRecusadaError : public PermissaoNegadaError {
public:
    using PermissaoNegadaError::PermissaoNegadaError;
};

inline constexpr std::string_view LOGIN_INICIAL = "admin";
// The first administrator's password: the installation setting (instalacao.ini), "admin" unless
// the installer chose another. It serves once: the account must change it at first sign-in.
std::string SENHA_INICIAL();

// The marker for "nobody configured this user in this company while several companies are
// installed": it grants nothing.
struct SemAcessoConfigurado {
    static constexpr std::string_view texto = "SEM_ACESSO_CONFIGURADO";
    bool operator==(const SemAcessoConfigurado&) const = default;
};
inline constexpr SemAcessoConfigurado SEM_ACESSO_CONFIGURADO{};

// The group that applies to a user in a company: a group (exactly its keys), none (every key of
// the scope) or the marker (no key). A null group pointer counts as none.
class GrupoResolvido {
public:
    GrupoResolvido() = default;
    GrupoResolvido(std::nullptr_t) {}
    GrupoResolvido(std::shared_ptr<GrupoPermissao> grupo) : grupo_(std::move(grupo)) {}
    GrupoResolvido(SemAcessoConfigurado) : sem_acesso_(true) {}

    bool acesso_total() const { return !sem_acesso_ && !grupo_; }
    bool sem_acesso() const { return sem_acesso_; }
    const std::shared_ptr<GrupoPermissao>& grupo() const { return grupo_; }

private:
    std::shared_ptr<GrupoPermissao> grupo_;
    bool sem_acesso_ = false;
};

// ---- accounts (installation session) ----------------------------------------------------------

// The administrator just created (login "admin", SENHA_INICIAL, primeiro_acesso true), or null
// when any account exists. Commits when it creates.
std::shared_ptr<Usuario> garantir_admin_inicial(Sessao& sessao);

// The signed-in account, with `ultimo_login` set to now and committed. The login is trimmed and
// compared in lower case; the password is used as typed. A wrong password and an unknown login
// give the same message, so a caller cannot tell which was wrong.
std::shared_ptr<Usuario> autenticar(Sessao& sessao, std::string_view login, std::string_view senha);

// Checks, in order: the account exists, the current password, the new one trimmed has at least
// 4 characters, the new one differs from the current. Stores the hash of the new password as
// typed, clears `primeiro_acesso`, commits and returns the account.
std::shared_ptr<Usuario> trocar_senha(Sessao& sessao, int64_t usuario_id, std::string_view senha_atual,
                                      std::string_view nova);

// What an account will store after the account rules, for the user registry.
struct ContaValidada {
    std::string login;                      // trimmed, lower case
    std::optional<std::string> senha_hash;  // the new hash; none keeps the current one
};
// The account rules, for a new account (usuario_id none) or an existing one: login trimmed and
// in lower case, required and unused by any other account; a password given (not blank) has at
// least 4 characters and becomes a new hash; blank keeps the hash, and is refused on a new
// account. Raises ContaInvalidaError. Its queries flush the session: call it before the record
// is changed or added.
ContaValidada validar_conta(Sessao& sessao, std::optional<int64_t> usuario_id, std::string_view login,
                            std::string_view senha);

// ---- groups (company session) ------------------------------------------------------------------

// The user's link row gives its group (none when the row has none). Without a row: the marker
// when more than one active company is installed, none (full access) otherwise.
GrupoResolvido grupo_do_usuario(Sessao& sessao_empresa, int64_t usuario_id);

// Stores the user's group in this company (none: explicit full access) and commits. An id that
// is no group of this company raises ContaInvalidaError and writes nothing.
void definir_grupo(Sessao& sessao_empresa, int64_t usuario_id, std::optional<int64_t> grupo_permissao_id);

// ---- checks (no session: the caller resolved the group) ----------------------------------------

// No user or the marker: nothing. No group: every key of the scope. A group: its "pdv" list for
// scope "pdv", its "gestao" list for any other, whatever its `ativo` flag says.
std::set<std::string> permissoes(const std::shared_ptr<Usuario>& usuario, std::string_view escopo,
                                 const GrupoResolvido& grupo);
bool pode(const std::shared_ptr<Usuario>& usuario, std::string_view escopo, std::string_view chave,
          const GrupoResolvido& grupo);
// Raises PermissaoNegadaError(escopo, chave) when pode is false.
void exigir(const std::shared_ptr<Usuario>& usuario, std::string_view escopo, std::string_view chave,
            const GrupoResolvido& grupo);

// The supervisor who authorizes `chave`: authenticated afresh (which stamps `ultimo_login` and
// commits), then checked against their own group in the active company. Every refusal is an
// AutorizacaoRecusadaError for (escopo, chave); the caller records the supervisor's name.
std::shared_ptr<Usuario> autorizar(Sessao& sessao_global, Sessao& sessao_empresa, std::string_view login,
                                   std::string_view senha, std::string_view escopo, std::string_view chave);

// The session summary for the front end: {"autenticado": false, "permissoes": []} without a
// user; otherwise autenticado, id, nome, login, grupo (its name, "Acesso total" or "Sem acesso
// configurado nesta empresa"), primeiro_acesso and the sorted keys of the scope. Never the hash.
Json resumo(const std::shared_ptr<Usuario>& usuario, std::string_view escopo, const GrupoResolvido& grupo);

// ---- back-office shortcuts ------------------------------------------------------------------------

// Each shortcut of the back-office ribbon -> the "gestao" key it needs (77 entries); a shortcut
// absent from the map is free.
const std::map<std::string, std::string, std::less<>>& ACOES_GESTAO();
std::optional<std::string> chave_da_acao(std::string_view acao);
// The shortcuts whose key the user holds in scope "gestao", sorted.
std::vector<std::string> acoes_permitidas(const std::shared_ptr<Usuario>& usuario, const GrupoResolvido& grupo);

}  // namespace pelmar::core::usuario_service
