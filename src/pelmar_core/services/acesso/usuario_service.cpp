/*
 * Signs users in, checks and changes their accounts, and works out which permission keys they
 * hold. Accounts are read from one session and a company's links and groups from another, so
 * autorizar needs both. The group found by grupo_do_usuario feeds permissoes, and pode, exigir,
 * resumo and acoes_permitidas build on the set it returns. Password derivation is done before
 * _tomar_escrita, and objects are changed and committed after it, which keeps the slow work
 * outside the write lock. validar_conta only checks and hashes; saving the result is left to its
 * caller.
 */
#include "pelmar_core/services/acesso/usuario_service.h"

#include <utility>

#include "pelmar_core/base/tempo.h"
#include "pelmar_core/base/texto.h"
#include "pelmar_core/database.h"
#include "pelmar_core/models/empresa.h"
#include "pelmar_core/services/sistema/instalacao.h"
#include "pelmar_core/services/acesso/senha.h"

namespace pelmar::core::usuario_service {

namespace {

// Compared with the length of the trimmed password, so " abc " counts 3 and is refused. The two
// error messages spell the number out and must change along with it.
constexpr size_t MINIMO_SENHA = 4;

// A missing or empty message falls back to one built from the key's label: "CancelarCupom" gives
// "Sem permissão para Cancelar Cupom."
std::string _mensagem_de_permissao(std::string_view chave, std::optional<std::string> mensagem) {
    if (mensagem && !mensagem->empty()) return std::move(*mensagem);
    return "Sem permissão para " + rotulo_permissao(chave) + ".";
}

// Used for sign-in and for validation alike, so " Maria " is looked up, compared and returned for
// storing as "maria".
std::string _normalizar_login(std::string_view login) { return texto::minusculas(texto::aparar(login)); }

// Ends whatever the session was reading and takes the write lock. A write that follows a long
// check (a password derivation takes tens of milliseconds) must not fail because another
// connection committed meanwhile, which an upgraded read transaction would.
void _tomar_escrita(Sessao& sessao) {
    // The commit comes before the lock, so callers alter their objects only after this function
    // returns; a change made earlier would not be covered by the lock.
    sessao.commit();
    sessao.iniciar_escrita();
}

// Accounts are compared by login in lower case; logins are stored that way by the account rules.
std::shared_ptr<Usuario> _por_login(Sessao& sessao, const std::string& login) {
    // The parameter must already be in lower case, since only the column is folded here. Should
    // several rows match, the lowest id wins, which keeps the choice the same on every call.
    return sessao.primeiro<Usuario>("WHERE lower(login) = ? ORDER BY id", {login});
}

// Keys of a group's list: split at commas, blanks trimmed, empty pieces dropped.
std::set<std::string> _chaves_da_lista(std::string_view lista) {
    std::set<std::string> chaves;
    for (auto peca : texto::itens_da_lista(lista))
        if (!peca.empty()) chaves.emplace(peca);
    return chaves;
}

// An unknown login costs what a wrong password costs, so the time of the answer does not tell
// which of the two was wrong either.
void _derivar_em_vao(std::string_view senha) {
    // The text must have the shape of a real hash: 32 hex digits for a 16-byte salt and 64 for a
    // 32-byte key. With a malformed field conferir_senha would return before deriving anything,
    // and the answer would come back early.
    static const std::string FICTICIO = std::string(ALGORITMO_SENHA) + "$" + std::to_string(ITERACOES_SENHA) + "$" +
                                        std::string(32, '0') + "$" + std::string(64, '0');
    (void)conferir_senha(senha, FICTICIO);
}

}  // namespace

// The base class is initialised first, so the message is built from chave before the member
// initialiser moves it away. The key must not be moved in the base initialiser.
PermissaoNegadaError::PermissaoNegadaError(std::string escopo, std::string chave, std::optional<std::string> mensagem)
    : PermissionError(_mensagem_de_permissao(chave, std::move(mensagem))),
      escopo_(std::move(escopo)),
      chave_(std::move(chave)) {}

// Read from the installation settings on each call, so nothing is cached here.
std::string SENHA_INICIAL() { return instalacao::ler().senha_inicial; }

// ---- accounts ---------------------------------------------------------------------------------------

std::shared_ptr<Usuario> garantir_admin_inicial(Sessao& sessao) {
    constexpr std::string_view ALGUMA_CONTA = "SELECT 1 FROM usuarios LIMIT 1";
    // Asked before every sign-in and status request: the common answer must not take the lock.
    if (sessao.escalar(ALGUMA_CONTA)) return nullptr;
    // Hashed before the lock is taken, at the price of a wasted derivation when another terminal
    // creates the account first.
    std::string hash = gerar_hash_senha(SENHA_INICIAL());
    _tomar_escrita(sessao);
    // Under the lock again: another terminal on this file may have created it meanwhile.
    if (sessao.escalar(ALGUMA_CONTA)) return nullptr;
    auto admin = std::make_shared<Usuario>();
    admin->nome = "Administrador";
    admin->login = std::string(LOGIN_INICIAL);
    admin->senha_hash = std::move(hash);
    // Stays set until trocar_senha stores a password of the user's own choice; resumo reports it
    // to the client.
    admin->primeiro_acesso = true;
    sessao.adicionar(admin);
    sessao.commit();
    return admin;
}

std::shared_ptr<Usuario> autenticar(Sessao& sessao, std::string_view login, std::string_view senha) {
    std::string chave = _normalizar_login(login);
    // The login is tested after trimming but the password as typed: a login made of blanks stops
    // here, while a password made of blanks goes on to the hash check.
    if (chave.empty() || senha.empty()) throw AutenticacaoError("Informe login e senha.");
    auto usuario = _por_login(sessao, chave);
    if (!usuario) {
        _derivar_em_vao(senha);
        throw AutenticacaoError("Login ou senha inválidos.");
    }
    // The wording has to stay identical to that for an unknown login, or the message would reveal
    // which logins exist.
    if (!conferir_senha(senha, usuario->senha_hash)) throw AutenticacaoError("Login ou senha inválidos.");
    // Tested after the password, so only someone who knows it learns that the account is inactive.
    if (!usuario->ativo) throw AutenticacaoError("Este usuário está inativo. Procure o administrador.");
    _tomar_escrita(sessao);
    usuario->ultimo_login = agora_utc();
    sessao.commit();
    return usuario;
}

std::shared_ptr<Usuario> trocar_senha(Sessao& sessao, int64_t usuario_id, std::string_view senha_atual,
                                      std::string_view nova) {
    auto usuario = sessao.obter<Usuario>(usuario_id);
    if (!usuario) throw AutenticacaoError("Usuário não encontrado.");
    // The current password is required even though the account is already identified by its id.
    if (!conferir_senha(senha_atual, usuario->senha_hash)) throw AutenticacaoError("A senha atual está incorreta.");
    if (texto::caracteres(texto::aparar(nova)) < MINIMO_SENHA)
        throw AutenticacaoError("A nova senha deve ter ao menos 4 caracteres.");
    // Two hashes of one password differ by their salt, so equality cannot be seen by comparing
    // hash texts; the new password is checked against the stored hash instead.
    if (conferir_senha(nova, usuario->senha_hash)) throw AutenticacaoError("A nova senha deve ser diferente da atual.");
    // Hashed as typed: the blanks around it are part of the password.
    std::string hash = gerar_hash_senha(nova);
    _tomar_escrita(sessao);
    usuario->senha_hash = std::move(hash);
    usuario->primeiro_acesso = false;
    sessao.commit();
    return usuario;
}

ContaValidada validar_conta(Sessao& sessao, std::optional<int64_t> usuario_id, std::string_view login,
                            std::string_view senha) {
    // The hash starts out empty, and an empty hash in the result means that the stored password is
    // to be kept.
    ContaValidada conta{_normalizar_login(login), std::nullopt};
    if (conta.login.empty()) throw ContaInvalidaError("O campo Login é obrigatório.");
    // An account being edited is left out of the search, otherwise saving it with its login
    // unchanged would clash with itself. A new account has no id yet, and 0 is passed in its
    // place.
    auto outro = sessao.escalar("SELECT id FROM usuarios WHERE lower(login) = ? AND id <> ? LIMIT 1",
                                {conta.login, usuario_id.value_or(0)});
    if (outro) throw ContaInvalidaError("O login '" + conta.login + "' já está em uso.");
    // A blank password is an error for a new account, but in an edit it means no change, so the
    // form need not ask for the password again.
    if (texto::aparar(senha).empty()) {
        if (!usuario_id) throw ContaInvalidaError("Informe a senha do novo usuário.");
        return conta;
    }
    if (texto::caracteres(texto::aparar(senha)) < MINIMO_SENHA) throw ContaInvalidaError("A senha deve ter ao menos 4 caracteres.");
    conta.senha_hash = gerar_hash_senha(senha);
    return conta;
}

// ---- groups -------------------------------------------------------------------------------------------

GrupoResolvido grupo_do_usuario(Sessao& sessao_empresa, int64_t usuario_id) {
    // Three outcomes are possible: a group, SEM_ACESSO_CONFIGURADO for no access, or nullptr for
    // full access. Whether a link row exists matters as much as what it holds.
    auto vinculo = sessao_empresa.primeiro<PermissaoUsuarioEmpresa>("WHERE usuario_id = ?", {usuario_id});
    if (vinculo) {
        // A link without a group is a deliberate grant of full access, unlike a missing link,
        // which is judged by the number of companies below.
        if (!vinculo->grupo_permissao_id) return nullptr;
        // A group deleted after it was given to someone must not turn into full access: the
        // link still says the user was restricted here, so the user gets nothing until it is set again.
        auto grupo = sessao_empresa.obter<GrupoPermissao>(*vinculo->grupo_permissao_id);
        if (!grupo) return SEM_ACESSO_CONFIGURADO;
        return grupo;
    }
    // Without this split a user restricted in one company would gain full access by switching
    // to another company where nobody configured them.
    if (database::listar_empresas().size() > 1) return SEM_ACESSO_CONFIGURADO;
    // With at most one company listed, a user without a link has full access, so an installation
    // works before anyone sets up groups.
    return nullptr;
}

void definir_grupo(Sessao& sessao_empresa, int64_t usuario_id, std::optional<int64_t> grupo_permissao_id) {
    // Checked before the lock, so an unknown group is refused without writing. No id at all is
    // valid and skips the lookup.
    if (grupo_permissao_id && !sessao_empresa.obter<GrupoPermissao>(*grupo_permissao_id))
        throw ContaInvalidaError("Grupo de permissão não encontrado.");
    // Under the lock, so two editors of one user never create two link rows.
    _tomar_escrita(sessao_empresa);
    auto vinculo = sessao_empresa.primeiro<PermissaoUsuarioEmpresa>("WHERE usuario_id = ?", {usuario_id});
    if (!vinculo) {
        vinculo = std::make_shared<PermissaoUsuarioEmpresa>();
        vinculo->usuario_id = usuario_id;
        sessao_empresa.adicionar(vinculo);
    }
    // An empty id is stored too: the row then says full access for this company, which
    // grupo_do_usuario honours even when there are several companies.
    vinculo->grupo_permissao_id = grupo_permissao_id;
    sessao_empresa.commit();
}

// ---- checks ---------------------------------------------------------------------------------------------

std::set<std::string> permissoes(const std::shared_ptr<Usuario>& usuario, std::string_view escopo,
                                 const GrupoResolvido& grupo) {
    // Both special states must be ruled out before grupo.grupo() is used below, because only the
    // remaining case has a group to read. A null user holds no key whatever the group says.
    if (!usuario || grupo.sem_acesso()) return {};
    if (grupo.acesso_total()) return chaves_do_escopo(escopo);
    // A scope other than "pdv" reads the back-office list here, whereas under full access an
    // unlisted scope yields no keys.
    const auto& lista = escopo == ESCOPO_PDV ? grupo.grupo()->permissoes_pdv : grupo.grupo()->permissoes_gestao;
    // A null list counts as empty, hence no keys. The keys are taken as the group stores them,
    // without a check against the catalogue.
    return _chaves_da_lista(lista.value_or(""));
}

bool pode(const std::shared_ptr<Usuario>& usuario, std::string_view escopo, std::string_view chave,
          const GrupoResolvido& grupo) {
    // Membership is exact and case-sensitive. Under full access the set comes from the catalogue,
    // so a key missing there is refused even to such a user.
    return permissoes(usuario, escopo, grupo).count(std::string(chave)) > 0;
}

void exigir(const std::shared_ptr<Usuario>& usuario, std::string_view escopo, std::string_view chave,
            const GrupoResolvido& grupo) {
    if (!pode(usuario, escopo, chave, grupo)) throw PermissaoNegadaError(std::string(escopo), std::string(chave));
}

std::shared_ptr<Usuario> autorizar(Sessao& sessao_global, Sessao& sessao_empresa, std::string_view login,
                                   std::string_view senha, std::string_view escopo, std::string_view chave) {
    std::shared_ptr<Usuario> supervisor;
    try {
        // This is a full sign-in: the supervisor's last login is updated and committed in the
        // global session, even if the permission test below then refuses.
        supervisor = autenticar(sessao_global, login, senha);
    } catch (const AutenticacaoError& e) {
        // Only the type changes: the caller gets a refusal that carries scope and key, with the
        // sign-in message kept. Errors of other types pass through untouched.
        throw AutorizacaoRecusadaError(std::string(escopo), std::string(chave), e.what());
    }
    // The supervisor's own group in this company decides, so the same person may authorise in one
    // company and be refused in another.
    if (!pode(supervisor, escopo, chave, grupo_do_usuario(sessao_empresa, supervisor->id)))
        throw AutorizacaoRecusadaError(
            std::string(escopo), std::string(chave),
            supervisor->nome + " também não tem permissão para " + rotulo_permissao(chave) + ".");
    return supervisor;
}

Json resumo(const std::shared_ptr<Usuario>& usuario, std::string_view escopo, const GrupoResolvido& grupo) {
    Json r = Json::object();
    // Without a user only these two fields are written, so readers must test "autenticado" before
    // using "id", "nome" or the others.
    if (!usuario) {
        r["autenticado"] = false;
        r["permissoes"] = Json::array();
        return r;
    }
    r["autenticado"] = true;
    r["id"] = usuario->id;
    r["nome"] = usuario->nome;
    r["login"] = usuario->login;
    // Same order of tests as in permissoes: the group's name can be read only once the other two
    // states are excluded.
    if (grupo.sem_acesso())
        r["grupo"] = "Sem acesso configurado nesta empresa";
    else if (grupo.acesso_total())
        r["grupo"] = "Acesso total";
    else
        r["grupo"] = grupo.grupo()->nome;
    r["primeiro_acesso"] = usuario->primeiro_acesso;
    // Created before the loop, so a user without keys gets an empty array rather than a missing
    // field. The keys follow the sorted order of the set, not the order of the catalogue.
    r["permissoes"] = Json::array();
    for (const auto& chave : permissoes(usuario, escopo, grupo)) r["permissoes"].push_back(chave);
    return r;
}

// ---- back-office shortcuts -------------------------------------------------------------------------------

const std::map<std::string, std::string, std::less<>>& ACOES_GESTAO() {
    // The lambda runs once, on the first call, and turns the table round: the row "Vendedores"
    // becomes two entries, "pessoas:vendedor" and "pessoas:funcionario", both pointing to
    // "Vendedores".
    static const auto mapa = [] {
        // Written key first, as the group editor thinks of it; looked up by shortcut.
        const std::pair<const char*, std::vector<const char*>> POR_CHAVE[] = {
            {"Clientes", {"pessoas:cliente"}},
            {"Fornecedores", {"pessoas:fornecedor"}},
            {"Vendedores", {"pessoas:vendedor", "pessoas:funcionario"}},
            {"Transportadoras", {"pessoas:transportadora"}},
            {"Produtos", {"cadastro:produtos", "cadastro:servicos"}},
            {"Categorias", {"cadastro:categorias"}},
            {"Promocoes", {"cadastro:promocoes"}},
            {"Afiliados", {"afiliados"}},
            {"MeiosPagamento", {"cadastro:formas_pagamento"}},
            {"CondicoesPagamento", {"cadastro:condicoes_pagamento"}},
            {"NfeEntrada", {"documento:notas_entrada", "importar_xml"}},
            {"Pedidos", {"documento:pedidos"}},
            {"Orcamentos", {"documento:orcamentos"}},
            {"NfeSaida", {"documento:notas_saida:55", "documento:notas_saida:65"}},
            {"OrdemServico", {"documento:ordens_servico"}},
            {"NfsePrestados", {"documento:nfse:Prestado"}},
            {"NfseTomados", {"documento:nfse:Tomado"}},
            {"Cte", {"documento:cte"}},
            {"Manifestacao", {"documento:manifestacoes"}},
            {"Contratos", {"cadastro:contratos"}},
            {"Tarefas", {"cadastro:tarefas"}},
            {"Compromissos", {"cadastro:compromissos"}},
            {"TarefasFaturamento", {"cadastro:tarefas_faturamento"}},
            {"OrdensFaturamento", {"documento:ordens_faturamento"}},
            {"RelServicos", {"relatorio:servicos"}},
            {"PlanoContas", {"cadastro:planos_conta"}},
            {"ContasPagar", {"parcelas:pagar"}},
            {"ContasReceber", {"parcelas:receber"}},
            {"Liquidados", {"parcelas:liquidados"}},
            {"ContasCaixa", {"cadastro:contas_caixa", "historico_caixas"}},
            {"Remessas", {"retorno_cnab", "documento:remessas", "gerar_remessa"}},
            {"FluxoCaixa", {"fluxo_caixa"}},
            {"Conciliacao", {"conciliacao"}},
            {"Boletos",
             {"documento:boletos", "boletos_das_parcelas", "boletos_lote", "conferir_boleto",
              "cadastro:contas_cobranca"}},
            {"ApuracaoIcms", {"efd:icms"}},
            {"Ciap", {"efd:ciap"}},
            {"SpedContribuicoes", {"efd:contribuicoes"}},
            {"RelVendas", {"relatorio:vendas"}},
            {"RelEstoque", {"relatorio:estoque"}},
            {"RelMovEstoque", {"relatorio:mov_estoque"}},
            {"RelCurvaAbc", {"relatorio:curva_abc"}},
            {"RelDre", {"relatorio:dre"}},
            {"RelFaturamento", {"relatorio:faturamento"}},
            {"RelDocFiscais", {"relatorio:doc_fiscais"}},
            {"RelNfseIss", {"relatorio:nfse_iss"}},
            {"Dashboard", {"dashboard"}},
            {"Monitor", {"monitor"}},
            {"CadastroPdv", {"cadastro:terminais"}},
            {"Auditoria", {"auditoria"}},
            {"CentralModulos", {"central_modulos"}},
            {"Usuarios", {"cadastro:usuarios", "cadastro:grupos_permissao"}},
            {"Backup", {"backup", "restaurar", "configuracao:agendamento_backup"}},
            {"Parametros",
             {"configuracao:parametros", "configuracao:empresa", "configuracao2", "tabela_cfop", "tabela_ibpt"}},
            {"ConfiguracoesSistema",
             {"configuracao:email", "configuracao:pix", "configuracao:sincronizacao", "configuracao:impressora",
              "cadastro:operadoras_tef", "diagnostico_fiscal"}},
        };
        std::map<std::string, std::string, std::less<>> m;
        for (const auto& [chave, acoes] : POR_CHAVE)
            for (const char* acao : acoes) m.emplace(acao, chave);
        return m;
    }();
    return mapa;
}

std::optional<std::string> chave_da_acao(std::string_view acao) {
    // The whole shortcut must match: "documento:notas_saida:55" gives "NfeSaida", but
    // "documento:notas_saida" finds nothing. No value means that the map ties no key to the
    // shortcut; what follows from that is up to the caller.
    auto it = ACOES_GESTAO().find(acao);
    if (it == ACOES_GESTAO().end()) return std::nullopt;
    return it->second;
}

std::vector<std::string> acoes_permitidas(const std::shared_ptr<Usuario>& usuario, const GrupoResolvido& grupo) {
    // Worked out once for the whole loop, where calling pode per shortcut would split the group's
    // list again each time. A null user or one without access gives an empty set, hence an empty
    // list.
    auto chaves = permissoes(usuario, ESCOPO_GESTAO, grupo);
    std::vector<std::string> acoes;
    // The map is ordered by shortcut, so the list comes out sorted.
    for (const auto& [acao, chave] : ACOES_GESTAO())
        if (chaves.count(chave)) acoes.push_back(acao);
    return acoes;
}

}  // namespace pelmar::core::usuario_service
