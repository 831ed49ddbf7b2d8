// Sign-in, password change, account rules, group resolution per company, permission checks and
// supervisor authorization, each on a fresh data folder.
#include "pelmar_core/services/acesso/usuario_service.h"

#include <gtest/gtest.h>

#include <fstream>

#include "apoio/pasta_temporaria.h"
#include "apoio_acesso.h"
#include "pelmar_core/dados/segredos.h"
#include "pelmar_core/database.h"
#include "pelmar_core/services/acesso/senha.h"

using namespace pelmar;
using namespace pelmar::core;
using namespace pelmar::core::usuario_service;
using pelmar::teste::hash_rapido;
namespace fs = std::filesystem;

namespace {

const char* const CNPJ_A = "11111111000111";
const char* const CNPJ_B = "22222222000122";

// Fixture that gives each test its own installation. GoogleTest builds a new object per test, so
// dados is a new folder every time, while the database and key-file settings are process-wide and
// have to be reset around it. Accounts live in the global database; groups and their links to
// users live in a company database, which is why the tests open two kinds of session.
class Acesso : public ::testing::Test {
protected:
    // The order matters: state left by the previous test goes first, then the key file is pointed
    // into the temporary folder, and the installation is created last, when both are in place.
    void SetUp() override {
        database::_reiniciar_estado();
        segredos::definir_arquivo_chave(dados.pelmar() / "segredos.chave");
        database::inicializar_instalacao();
    }
    // Runs before the member dados is destroyed, so the database state is dropped while its folder
    // still exists.
    void TearDown() override { database::_reiniciar_estado(); }

    // An account with a cheap hash: these tests need a valid one, not a costly one.
    std::shared_ptr<Usuario> criar_usuario(const std::string& nome, const std::string& login, const std::string& senha,
                                           bool ativo = true) {
        // Goes straight to the table without validar_conta, which lets tests store things the
        // rules would refuse, such as a three-letter password or a login with capitals. After the
        // commit the returned object carries the id and row_version that tests use as their
        // baseline.
        auto s = database::nova_sessao_global();
        auto u = std::make_shared<Usuario>();
        u->nome = nome;
        u->login = login;
        u->senha_hash = hash_rapido(senha);
        u->ativo = ativo;
        s.adicionar(u);
        s.commit();
        return u;
    }

    // Reads through a new session, so the result is what was committed and not an object another
    // session still holds in memory.
    static std::shared_ptr<Usuario> reler(int64_t id) {
        auto s = database::nova_sessao_global();
        return s.obter<Usuario>(id);
    }

    // A group in memory, as the checks receive it once resolved; criar_grupo also stores it.
    static std::shared_ptr<GrupoPermissao> grupo(const std::string& nome, std::optional<std::string> pdv,
                                                 std::optional<std::string> gestao = std::nullopt, bool ativo = true) {
        auto g = std::make_shared<GrupoPermissao>();
        g->nome = nome;
        g->permissoes_pdv = std::move(pdv);
        g->permissoes_gestao = std::move(gestao);
        g->ativo = ativo;
        return g;
    }

    // Commits the caller's session, because the id it returns is needed for definir_grupo.
    static int64_t criar_grupo(Sessao& s, const std::string& nome, std::optional<std::string> pdv,
                               std::optional<std::string> gestao = std::nullopt, bool ativo = true) {
        auto g = grupo(nome, std::move(pdv), std::move(gestao), ativo);
        s.adicionar(g);
        s.commit();
        return g->id;
    }

    // Opens one company's file by its CNPJ, so a test can hold sessions on two companies side by
    // side.
    static Sessao sessao_da_empresa(const std::string& cnpj) {
        return Sessao(Motor::abrir(database::caminho_banco_empresa(cnpj)));
    }

    // Calls add up: registering A and later B leaves both installed, which the test on company
    // links depends on.
    static void instalar(std::vector<database::DadosEmpresa> empresas) { database::registrar_empresas(empresas); }

    // Returns the message of the expected exception type. Another type is not caught here and
    // fails the test by escaping, so a comparison of messages also pins the class of the error.
    template <class Erro, class F> static std::string mensagem_de(F&& f) {
        try {
            f();
        } catch (const Erro& e) {
            return e.what();
        }
        // Matches no expected message, so a call that wrongly succeeds shows up as a readable
        // mismatch.
        return "(nada foi lançado)";
    }

    // Built before SetUp and destroyed after TearDown, so the folder outlives all database use in
    // a test.
    teste::DadosTemporarios dados;
};

// The 17 keys that full access gives at the till, in alphabetical order. The order counts, because
// resumo returns them as a JSON array and arrays compare element by element.
const std::vector<std::string> TODAS_AS_CHAVES_PDV = {
    "Adicoes",        "AutorizarAdicoes", "AutorizarDescontos", "AutorizarQuantidade", "CancelarCupom",
    "Configuracoes",  "ConsultarProdutos", "DefinirQuantidade", "Descontos",           "DevolucaoProdutos",
    "Historico",      "LeituraX",          "RelatorioTurno",    "ResgatarPontos",      "Sangria",
    "Suprimento",     "TrocarProdutos"};

}  // namespace

// ---- the first administrator --------------------------------------------------------------------

TEST_F(Acesso, instalacao_vazia_ganha_o_admin_uma_unica_vez) {
    auto s = database::nova_sessao_global();
    auto admin = garantir_admin_inicial(s);
    ASSERT_TRUE(admin);
    EXPECT_EQ(admin->nome, "Administrador");
    EXPECT_EQ(admin->login, "admin");
    EXPECT_TRUE(admin->primeiro_acesso);
    EXPECT_TRUE(admin->ativo);
    // Reading the account back through another session shows that garantir_admin_inicial commits
    // by itself; the test never does.
    EXPECT_TRUE(conferir_senha("admin", reler(admin->id)->senha_hash));

    auto s2 = database::nova_sessao_global();
    // A null result means that nothing was created, and the count confirms that the first account
    // is still the only one.
    EXPECT_EQ(garantir_admin_inicial(s2), nullptr);
    EXPECT_EQ(std::get<int64_t>(*s2.escalar("SELECT count(*) FROM usuarios")), 1);
}

TEST_F(Acesso, qualquer_conta_mesmo_inativa_dispensa_o_admin) {
    // The rule looks at whether an account exists, not at whether someone can sign in with it.
    criar_usuario("Antiga", "antiga", "abcd", false);
    auto s = database::nova_sessao_global();
    EXPECT_EQ(garantir_admin_inicial(s), nullptr);
    EXPECT_EQ(std::get<int64_t>(*s.escalar("SELECT count(*) FROM usuarios")), 1);
}

TEST_F(Acesso, senha_inicial_escolhida_no_instalacao_ini) {
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the next line reads it. The installation was already initialized in SetUp, so the setting
    // must be picked up later than that.
    std::ofstream(dados.pelmar() / "instalacao.ini") << "[instalacao]\nsenha_inicial = caju\n";
    EXPECT_EQ(SENHA_INICIAL(), "caju");
    auto s = database::nova_sessao_global();
    auto admin = garantir_admin_inicial(s);
    ASSERT_TRUE(admin);
    EXPECT_TRUE(conferir_senha("caju", admin->senha_hash));
    EXPECT_FALSE(conferir_senha("admin", admin->senha_hash));
}

TEST_F(Acesso, admin_em_maiusculas_com_brancos_entra_com_a_senha_inicial_e_acesso_total) {
    {
        // The inner scope ends this session before the sign-in, which then works from the stored
        // account.
        auto s = database::nova_sessao_global();
        garantir_admin_inicial(s);
    }
    // Taken before the call, so a last-login time at or after it can only come from this sign-in.
    auto antes = agora_utc();
    auto s = database::nova_sessao_global();
    auto u = autenticar(s, "  ADMIN ", "admin");
    ASSERT_TRUE(u);
    auto gravado = reler(u->id);
    ASSERT_TRUE(gravado->ultimo_login);
    EXPECT_GE(*gravado->ultimo_login, antes);

    auto se = database::nova_sessao();
    Json r = resumo(u, "pdv", grupo_do_usuario(se, u->id));
    // Compares the whole object, so an extra field, for instance the password hash, would fail the
    // test just as a missing one would.
    EXPECT_EQ(r, (Json{{"autenticado", true},
                       {"id", u->id},
                       {"nome", "Administrador"},
                       {"login", "admin"},
                       {"grupo", "Acesso total"},
                       {"primeiro_acesso", true},
                       {"permissoes", TODAS_AS_CHAVES_PDV}}));
}

// ---- sign-in ------------------------------------------------------------------------------------------

TEST_F(Acesso, senha_errada_e_login_inexistente_tem_a_mesma_mensagem_e_nada_gravam) {
    auto u = criar_usuario("Rita", "rita", "abcd");
    auto s = database::nova_sessao_global();
    // One message for a wrong password and an unknown login keeps the caller from learning which
    // logins exist. The third attempt shows that case is ignored in the login but not in the
    // password.
    EXPECT_EQ(mensagem_de<AutenticacaoError>([&] { autenticar(s, "rita", "abce"); }), "Login ou senha inválidos.");
    EXPECT_EQ(mensagem_de<AutenticacaoError>([&] { autenticar(s, "ritinha", "abcd"); }), "Login ou senha inválidos.");
    EXPECT_EQ(mensagem_de<AutenticacaoError>([&] { autenticar(s, "rita", "ABCD"); }), "Login ou senha inválidos.");
    auto gravado = reler(u->id);
    EXPECT_FALSE(gravado->ultimo_login);
    // An unchanged row_version shows that the failed attempts did not write the row at all, beyond
    // leaving ultimo_login empty.
    EXPECT_EQ(gravado->row_version, u->row_version);
}

TEST_F(Acesso, login_ou_senha_vazios_pedem_os_dois) {
    criar_usuario("Rita", "rita", "abcd");
    auto s = database::nova_sessao_global();
    // Three blanks count as an empty login, since the login is trimmed before the check. The
    // lambda below captures structured bindings, which standard C++ allows from C++20 on.
    for (auto [login, senha] : std::vector<std::pair<std::string, std::string>>{{"", "abcd"}, {"   ", "abcd"}, {"rita", ""}})
        EXPECT_EQ(mensagem_de<AutenticacaoError>([&] { autenticar(s, login, senha); }), "Informe login e senha.")
            << "'" << login << "' / '" << senha << "'";
}

TEST_F(Acesso, senha_e_usada_como_digitada_sem_aparar) {
    // The blanks are part of this password: the login is trimmed, the password is hashed exactly
    // as typed.
    criar_usuario("Rita", "rita", " abcd ");
    auto s = database::nova_sessao_global();
    EXPECT_EQ(mensagem_de<AutenticacaoError>([&] { autenticar(s, "rita", "abcd"); }), "Login ou senha inválidos.");
    EXPECT_TRUE(autenticar(s, "rita", " abcd "));
}

TEST_F(Acesso, conta_inativa_so_revela_o_estado_com_a_senha_certa) {
    auto u = criar_usuario("Davi", "davi", "abcd", false);
    auto s = database::nova_sessao_global();
    // The password is checked before the active flag. Someone without it gets the general message,
    // and the inactive state is told just to whoever proves to own the account.
    EXPECT_EQ(mensagem_de<AutenticacaoError>([&] { autenticar(s, "davi", "errada"); }), "Login ou senha inválidos.");
    EXPECT_EQ(mensagem_de<AutenticacaoError>([&] { autenticar(s, "davi", "abcd"); }),
              "Este usuário está inativo. Procure o administrador.");
    EXPECT_FALSE(reler(u->id)->ultimo_login);
}

TEST_F(Acesso, login_gravado_com_maiusculas_ainda_e_encontrado) {
    // Stored with a capital C, which validar_conta would have lowered. Lowering what was typed is
    // therefore not enough; the stored login has to be compared without regard to case too.
    auto u = criar_usuario("Caixa Dois", "Caixa2", "abcd");
    auto s = database::nova_sessao_global();
    auto entrou = autenticar(s, "caixa2", "abcd");
    ASSERT_TRUE(entrou);
    EXPECT_EQ(entrou->id, u->id);
}

TEST_F(Acesso, hash_vazio_nunca_deixa_entrar) {
    auto s = database::nova_sessao_global();
    // Built by hand because criar_usuario would give it a hash. The password tried below is not
    // empty, so the attempt gets past the request for both fields and reaches the hash check.
    auto u = std::make_shared<Usuario>();
    u->nome = "Sem senha";
    u->login = "semsenha";
    s.adicionar(u);
    s.commit();
    EXPECT_EQ(mensagem_de<AutenticacaoError>([&] { autenticar(s, "semsenha", "x"); }), "Login ou senha inválidos.");
}

// ---- password change --------------------------------------------------------------------------------

TEST_F(Acesso, troca_de_senha_confere_as_regras_na_ordem) {
    auto u = criar_usuario("Rita", "rita", "abc");  // an old three-letter password
    auto s = database::nova_sessao_global();
    // Each call below breaks one rule or two at once; where it breaks two, the message tells which
    // is checked first.
    auto erro = [&](int64_t id, std::string atual, std::string nova) {
        return mensagem_de<AutenticacaoError>([&] { trocar_senha(s, id, atual, nova); });
    };
    EXPECT_EQ(erro(u->id + 99, "abc", "wxyz"), "Usuário não encontrado.");
    // "abd" is wrong and "ab" is too short, and the complaint is about the current password. The
    // length of the new one is not revealed as a problem until the old one is proven.
    EXPECT_EQ(erro(u->id, "abd", "ab"), "A senha atual está incorreta.") << "senha atual vem antes do tamanho";
    EXPECT_EQ(erro(u->id, "", "wxyz"), "A senha atual está incorreta.");
    EXPECT_EQ(erro(u->id, "abc", "abc"), "A nova senha deve ter ao menos 4 caracteres.") << "tamanho vem antes de igual";
    // Seven characters as typed, but three once the blanks at the ends are left out of the count.
    EXPECT_EQ(erro(u->id, "abc", "  abc  "), "A nova senha deve ter ao menos 4 caracteres.") << "conta sem os brancos";
    // The count is in letters, not bytes: ç and ã take two bytes each in UTF-8, so a byte count
    // would give 5 and let this password through.
    EXPECT_EQ(erro(u->id, "abc", "açã"), "A nova senha deve ter ao menos 4 caracteres.") << "três letras, cinco bytes";
    auto gravado = reler(u->id);
    // None of the refusals may leave a trace, neither a new hash nor an ended first access.
    EXPECT_EQ(gravado->senha_hash, u->senha_hash);
    EXPECT_TRUE(gravado->primeiro_acesso);
}

TEST_F(Acesso, nova_senha_igual_a_atual_e_recusada) {
    auto u = criar_usuario("Rita", "rita", "abcd");
    auto s = database::nova_sessao_global();
    // Four letters satisfy the length rule, so being equal to the current password is the one
    // reason left to refuse.
    EXPECT_EQ(mensagem_de<AutenticacaoError>([&] { trocar_senha(s, u->id, "abcd", "abcd"); }),
              "A nova senha deve ser diferente da atual.");
}

TEST_F(Acesso, nova_senha_com_brancos_e_guardada_com_eles_e_encerra_o_primeiro_acesso) {
    auto u = criar_usuario("Rita", "rita", "abcd");
    ASSERT_TRUE(u->primeiro_acesso);
    auto s = database::nova_sessao_global();
    // Blanks are ignored for the length, where " wxyz " counts as 4, but kept in what is hashed.
    // Trimming before hashing would lock out a user who types the password the same way again.
    auto trocado = trocar_senha(s, u->id, "abcd", " wxyz ");
    EXPECT_FALSE(trocado->primeiro_acesso);
    auto gravado = reler(u->id);
    EXPECT_FALSE(gravado->primeiro_acesso);
    // The account began with the cheap 1000-round hash; the change replaces it with one at the
    // full count.
    EXPECT_EQ(gravado->senha_hash.substr(0, 21), "pbkdf2_sha256$200000$");
    EXPECT_TRUE(conferir_senha(" wxyz ", gravado->senha_hash));
    EXPECT_FALSE(conferir_senha("wxyz", gravado->senha_hash));
    EXPECT_FALSE(conferir_senha("abcd", gravado->senha_hash));
}

TEST_F(Acesso, quatro_letras_acentuadas_bastam_para_a_nova_senha) {
    auto u = criar_usuario("Rita", "rita", "abcd");
    auto s = database::nova_sessao_global();
    // Exactly 4 letters, so the minimum is inclusive.
    trocar_senha(s, u->id, "abcd", "ação");
    EXPECT_TRUE(conferir_senha("ação", reler(u->id)->senha_hash));
}

// ---- account rules ----------------------------------------------------------------------------------

TEST_F(Acesso, login_e_aparado_e_minusculo_e_unico_entre_as_contas) {
    auto s = database::nova_sessao_global();
    // No id means a new account. validar_conta returns the cleaned login and the hash but stores
    // nothing; the caller copies both into the account, as the next lines do.
    auto conta = validar_conta(s, std::nullopt, "  Maria.Silva ", "abcd");
    EXPECT_EQ(conta.login, "maria.silva");
    ASSERT_TRUE(conta.senha_hash);
    EXPECT_TRUE(conferir_senha("abcd", *conta.senha_hash));
    auto u = std::make_shared<Usuario>();
    u->nome = "Maria";
    u->login = conta.login;
    u->senha_hash = *conta.senha_hash;
    s.adicionar(u);
    s.commit();

    EXPECT_EQ(mensagem_de<ContaInvalidaError>([&] { validar_conta(s, std::nullopt, "MARIA.SILVA", "efgh"); }),
              "O login 'maria.silva' já está em uso.");
    auto outro = criar_usuario("Outro", "outro", "abcd");
    // A blank password is fine when editing, so the login held by another account is the only rule
    // broken here. The leading blank does not hide the clash.
    EXPECT_EQ(mensagem_de<ContaInvalidaError>([&] { validar_conta(s, outro->id, " maria.silva", ""); }),
              "O login 'maria.silva' já está em uso.");
    // The account itself keeps its login when edited.
    EXPECT_EQ(validar_conta(s, u->id, "Maria.Silva", "").login, "maria.silva");
    // Lowering ASCII letters alone would leave É and Á as they are, and two spellings of one login
    // could then exist side by side.
    EXPECT_EQ(validar_conta(s, u->id, "  JOSÉ ÁVILA ", "").login, "josé ávila") << "também nas letras acentuadas";
}

TEST_F(Acesso, regras_da_conta_e_suas_mensagens) {
    auto existente = criar_usuario("Rita", "rita", "abcd");
    auto s = database::nova_sessao_global();
    struct Caso {
        std::optional<int64_t> id;
        std::string login, senha, mensagem;
    };
    // Some cases break two rules to fix the order: "RITA" without a password reports the login in
    // use, not the missing password. Four blanks count as no password at all, so they ask for one
    // instead of passing the length rule.
    const std::vector<Caso> casos = {
        {std::nullopt, "", "abcd", "O campo Login é obrigatório."},
        {std::nullopt, "   ", "abcd", "O campo Login é obrigatório."},
        {existente->id, " ", "", "O campo Login é obrigatório."},
        {std::nullopt, "nova", "", "Informe a senha do novo usuário."},
        {std::nullopt, "nova", "    ", "Informe a senha do novo usuário."},
        {std::nullopt, "nova", "abc", "A senha deve ter ao menos 4 caracteres."},
        {std::nullopt, "nova", "açã", "A senha deve ter ao menos 4 caracteres."},
        {existente->id, "rita", "xyz", "A senha deve ter ao menos 4 caracteres."},
        {std::nullopt, "RITA", "", "O login 'rita' já está em uso."},
    };
    for (const auto& c : casos)
        EXPECT_EQ(mensagem_de<ContaInvalidaError>([&] { validar_conta(s, c.id, c.login, c.senha); }), c.mensagem)
            << "login '" << c.login << "' senha '" << c.senha << "'";
}

TEST_F(Acesso, senha_em_branco_na_edicao_mantem_a_senha_antiga) {
    auto u = criar_usuario("Rita", "rita", "abcd");
    auto s = database::nova_sessao_global();
    auto conta = validar_conta(s, u->id, "Rita", "");
    EXPECT_EQ(conta.login, "rita");
    // No hash, as opposed to an empty one, tells the caller to leave the stored hash alone.
    // Writing an empty hash would shut the user out.
    EXPECT_FALSE(conta.senha_hash);
    EXPECT_TRUE(autenticar(s, "rita", "abcd"));
}

// ---- groups per company -----------------------------------------------------------------------------

TEST_F(Acesso, lista_do_grupo_com_brancos_e_pecas_vazias_da_exatamente_as_chaves) {
    auto u = criar_usuario("Rita", "rita", "abcd");
    auto se = database::nova_sessao();
    // Splitting on commas, trimming and dropping empty pieces turns this text into LeituraX and
    // Sangria. The group is stored as inactive on purpose, to show that resolution does not look
    // at that flag.
    auto gid = criar_grupo(se, "Caixas", " Sangria , ,LeituraX,, ", std::nullopt, /*ativo=*/false);
    definir_grupo(se, u->id, gid);
    auto resolvido = grupo_do_usuario(se, u->id);
    ASSERT_TRUE(resolvido.grupo());
    EXPECT_EQ(permissoes(u, "pdv", resolvido), (std::set<std::string>{"LeituraX", "Sangria"}))
        << "o grupo vale mesmo inativo";
    // The group has no list for this scope, and a missing list grants nothing.
    EXPECT_TRUE(permissoes(u, "gestao", resolvido).empty());
    EXPECT_TRUE(pode(u, "pdv", "Sangria", resolvido));
    EXPECT_FALSE(pode(u, "pdv", "Suprimento", resolvido));
    // The stray commas in the list must not turn into an empty key that would match this.
    EXPECT_FALSE(pode(u, "pdv", "", resolvido));
}

TEST_F(Acesso, qualquer_escopo_que_nao_pdv_le_a_lista_da_gestao) {
    auto u = criar_usuario("Rita", "rita", "abcd");
    auto g = grupo("Financeiro", "Sangria", "ContasPagar,Boletos");
    EXPECT_EQ(permissoes(u, "gestao", g), (std::set<std::string>{"Boletos", "ContasPagar"}));
    EXPECT_EQ(permissoes(u, "outro", g), (std::set<std::string>{"Boletos", "ContasPagar"}));
    // A null group stands for full access, yet that gives just the keys known for a scope, and
    // this scope has none.
    EXPECT_TRUE(permissoes(u, "outro", nullptr).empty()) << "sem grupo, escopo desconhecido não tem chaves";
}

TEST_F(Acesso, uma_empresa_sem_vinculo_e_acesso_total_duas_empresas_sem_vinculo_e_nenhum) {
    auto u = criar_usuario("Rita", "rita", "abcd");
    {
        // With no company or a single one, a user without a link gets full access, so a small
        // installation works before groups are set up. From the second company on, a missing link
        // means no access.
        auto padrao = database::nova_sessao();
        EXPECT_TRUE(grupo_do_usuario(padrao, u->id).acesso_total()) << "arquivo padrão, nenhuma empresa instalada";
    }
    instalar({{CNPJ_A, "Alfa Comércio"}});
    {
        auto a = sessao_da_empresa(CNPJ_A);
        EXPECT_TRUE(grupo_do_usuario(a, u->id).acesso_total());
    }
    // Company A stays registered, so this call brings the installation to two and changes the
    // result for A as well, although nothing in its own file was touched.
    instalar({{CNPJ_B, "Beta Serviços"}});
    auto a = sessao_da_empresa(CNPJ_A);
    auto b = sessao_da_empresa(CNPJ_B);
    auto em_a = grupo_do_usuario(a, u->id), em_b = grupo_do_usuario(b, u->id);
    EXPECT_TRUE(em_a.sem_acesso());
    EXPECT_TRUE(em_b.sem_acesso());
    EXPECT_TRUE(permissoes(u, "pdv", em_a).empty());
    EXPECT_TRUE(permissoes(u, "gestao", em_b).empty());

    // A link row without a group differs from having no row: it states full access for this
    // company and holds even with two companies.
    definir_grupo(b, u->id, std::nullopt);
    EXPECT_TRUE(grupo_do_usuario(b, u->id).acesso_total()) << "vínculo sem grupo: acesso total explícito";
    EXPECT_EQ(permissoes(u, "pdv", grupo_do_usuario(b, u->id)).size(), 17u);
    EXPECT_TRUE(grupo_do_usuario(a, u->id).sem_acesso()) << "a outra empresa não muda";
}

TEST_F(Acesso, empresa_inativa_nao_conta_para_a_divisao) {
    auto u = criar_usuario("Rita", "rita", "abcd");
    // The false at the end marks company B as inactive. One active company remains, so the
    // single-company rule still gives full access.
    instalar({{CNPJ_A, "Alfa Comércio"}, {CNPJ_B, "Beta Serviços", std::nullopt, std::nullopt, std::nullopt, false}});
    auto a = sessao_da_empresa(CNPJ_A);
    EXPECT_TRUE(grupo_do_usuario(a, u->id).acesso_total());
}

TEST_F(Acesso, definir_grupo_troca_e_limpa_o_mesmo_vinculo) {
    auto u = criar_usuario("Rita", "rita", "abcd");
    auto se = database::nova_sessao();
    auto caixas = criar_grupo(se, "Caixas", "Sangria");
    auto gerentes = criar_grupo(se, "Gerentes", "Sangria,CancelarCupom");
    definir_grupo(se, u->id, caixas);
    definir_grupo(se, u->id, gerentes);
    EXPECT_EQ(grupo_do_usuario(se, u->id).grupo()->nome, "Gerentes");
    // Clearing the group keeps the link row and empties it. The count below stays at 1 after three
    // calls, so each call updates the same row instead of adding another.
    definir_grupo(se, u->id, std::nullopt);
    EXPECT_TRUE(grupo_do_usuario(se, u->id).acesso_total());
    auto outra = database::nova_sessao();
    EXPECT_EQ(std::get<int64_t>(*outra.escalar("SELECT count(*) FROM permissoes_usuario_empresa WHERE usuario_id = ?",
                                               {u->id})),
              1);
}

TEST_F(Acesso, grupo_inexistente_e_recusado_sem_gravar) {
    auto u = criar_usuario("Rita", "rita", "abcd");
    auto se = database::nova_sessao();
    // The group is looked up before the link is written, so an unknown id leaves the table empty.
    EXPECT_EQ(mensagem_de<ContaInvalidaError>([&] { definir_grupo(se, u->id, 4242); }),
              "Grupo de permissão não encontrado.");
    auto outra = database::nova_sessao();
    EXPECT_EQ(std::get<int64_t>(*outra.escalar("SELECT count(*) FROM permissoes_usuario_empresa")), 0);
}

TEST_F(Acesso, grupo_apagado_depois_do_vinculo_nao_vira_acesso_total) {
    auto u = criar_usuario("Rita", "rita", "abcd");
    auto se = database::nova_sessao();
    auto caixas = criar_grupo(se, "Caixas", "Sangria");
    definir_grupo(se, u->id, caixas);
    {
        auto outra = database::nova_sessao();
        // Deletes the group behind the link's back. Were the link to count as missing or as having
        // no group, this installation without companies would resolve to full access, so a
        // dangling link must mean no access.
        outra.executar("DELETE FROM grupos_permissao WHERE id = ?", {caixas});
        outra.commit();
    }
    // A new session, so that neither the group nor the link comes from objects loaded before the
    // deletion.
    auto depois = database::nova_sessao();
    auto g = grupo_do_usuario(depois, u->id);
    EXPECT_TRUE(g.sem_acesso());
    EXPECT_TRUE(permissoes(u, "pdv", g).empty());
}

// ---- checks -------------------------------------------------------------------------------------------

TEST_F(Acesso, exigir_sem_a_chave_e_falha_de_permissao_com_o_rotulo) {
    auto u = criar_usuario("Rita", "rita", "abcd");
    auto g = grupo("Caixas", "Sangria");
    EXPECT_NO_THROW(exigir(u, "pdv", "Sangria", g));
    // Written as try and catch because the details of the error are checked too. Catching the base
    // by reference keeps the real type, which dynamic_cast then tells apart from a supervisor's
    // refusal.
    try {
        exigir(u, "pdv", "LeituraX", g);
        FAIL() << "deveria recusar";
    } catch (const PermissionError& e) {
        auto* negada = dynamic_cast<const PermissaoNegadaError*>(&e);
        ASSERT_TRUE(negada);
        EXPECT_FALSE(dynamic_cast<const AutorizacaoRecusadaError*>(&e));
        EXPECT_STREQ(e.what(), "Sem permissão para Leitura X.");
        EXPECT_EQ(negada->escopo(), "pdv");
        EXPECT_EQ(negada->chave(), "LeituraX");
    }
    // A null group alone would mean full access, so the missing user has to be refused first.
    EXPECT_THROW(exigir(nullptr, "pdv", "Sangria", nullptr), PermissaoNegadaError) << "ninguém autenticado";
    EXPECT_THROW(exigir(u, "pdv", "Sangria", SEM_ACESSO_CONFIGURADO), PermissaoNegadaError);
    // A third argument replaces the message that is otherwise built from the key's label.
    EXPECT_STREQ(PermissaoNegadaError("gestao", "Backup", "Mensagem própria.").what(), "Mensagem própria.");
}

TEST_F(Acesso, marcador_tem_a_forma_de_texto_e_nada_concede) {
    EXPECT_EQ(SemAcessoConfigurado::texto, "SEM_ACESSO_CONFIGURADO");
    auto u = criar_usuario("Rita", "rita", "abcd");
    // The marker must not be confused with a null group: one grants nothing, the other everything.
    EXPECT_TRUE(permissoes(u, "pdv", SEM_ACESSO_CONFIGURADO).empty());
    EXPECT_TRUE(acoes_permitidas(u, SEM_ACESSO_CONFIGURADO).empty());
}

TEST_F(Acesso, resumo_sem_usuario_so_diz_nao_autenticado) {
    // Compared as text, which also fixes that no name, login or group field appears and that the
    // permissions are an empty array, not null.
    EXPECT_EQ(resumo(nullptr, "pdv", nullptr).dump(), R"({"autenticado":false,"permissoes":[]})");
}

TEST_F(Acesso, resumo_mostra_o_grupo_e_as_chaves_ordenadas_sem_o_hash) {
    auto u = criar_usuario("Rita Alves", "rita", "abcd");
    // Listed out of order on purpose; the summary has to return the keys sorted.
    auto g = grupo("Caixas", "Suprimento,Sangria,LeituraX");
    EXPECT_EQ(resumo(u, "pdv", g), (Json{{"autenticado", true},
                                        {"id", u->id},
                                        {"nome", "Rita Alves"},
                                        {"login", "rita"},
                                        {"grupo", "Caixas"},
                                        {"primeiro_acesso", true},
                                        {"permissoes", {"LeituraX", "Sangria", "Suprimento"}}}));
    Json sem = resumo(u, "pdv", SEM_ACESSO_CONFIGURADO);
    // A user without access still gets a full summary, with this label in place of a group name,
    // so a screen can explain the empty list.
    EXPECT_EQ(sem["grupo"], "Sem acesso configurado nesta empresa");
    EXPECT_EQ(sem["permissoes"], Json::array());
}

TEST_F(Acesso, atalhos_permitidos_pelas_chaves_da_gestao_em_ordem) {
    auto u = criar_usuario("Rita", "rita", "abcd");
    // Two management keys open five actions, so one key can cover several. The till key Sangria
    // adds nothing to the result.
    auto g = grupo("Administração", "Sangria", "Usuarios, Backup");
    EXPECT_EQ(acoes_permitidas(u, g),
              (std::vector<std::string>{"backup", "cadastro:grupos_permissao", "cadastro:usuarios",
                                        "configuracao:agendamento_backup", "restaurar"}));
    // The number of actions with full access. It changes whenever an action is added or removed,
    // and has to be updated along with it.
    EXPECT_EQ(acoes_permitidas(u, nullptr).size(), 77u);
    EXPECT_TRUE(acoes_permitidas(nullptr, nullptr).empty());
}

// ---- supervisor authorization ---------------------------------------------------------------------

TEST_F(Acesso, supervisor_com_a_chave_autoriza_e_tem_o_acesso_registrado) {
    auto sup = criar_usuario("Carla Souza", "carla", "abcd");
    auto se = database::nova_sessao();
    definir_grupo(se, sup->id, criar_grupo(se, "Supervisores", "CancelarCupom"));
    auto sg = database::nova_sessao_global();
    // Takes both sessions: the global one to authenticate the supervisor, the company one to
    // resolve the group that must hold the key. The login is trimmed and lowered as in a normal
    // sign-in.
    auto quem = autorizar(sg, se, " CARLA", "abcd", "pdv", "CancelarCupom");
    ASSERT_TRUE(quem);
    EXPECT_EQ(quem->nome, "Carla Souza");
    EXPECT_TRUE(reler(sup->id)->ultimo_login);
}

TEST_F(Acesso, supervisor_sem_a_chave_e_recusado_como_falha_de_permissao_mas_registra_o_acesso) {
    auto sup = criar_usuario("Carla Souza", "carla", "abcd");
    auto se = database::nova_sessao();
    definir_grupo(se, sup->id, criar_grupo(se, "Caixas", "Sangria"));
    auto antes = agora_utc();
    auto sg = database::nova_sessao_global();
    // The handler for AutenticacaoError comes first, so a refusal of that type would land there
    // and fail. A caller can thus tell a supervisor's refusal from a failed sign-in of its own
    // user.
    try {
        autorizar(sg, se, "carla", "abcd", "pdv", "CancelarCupom");
        FAIL() << "deveria recusar";
    } catch (const AutenticacaoError&) {
        FAIL() << "recusa de supervisor não é falha de autenticação";
    } catch (const PermissionError& e) {
        auto* recusa = dynamic_cast<const AutorizacaoRecusadaError*>(&e);
        ASSERT_TRUE(recusa);
        EXPECT_STREQ(e.what(), "Carla Souza também não tem permissão para Cancelar Cupom.");
        EXPECT_EQ(recusa->escopo(), "pdv");
        EXPECT_EQ(recusa->chave(), "CancelarCupom");
    }
    // The credentials were right, so the sign-in is stored before the key is checked, and the
    // refusal does not undo it.
    auto gravado = reler(sup->id);
    ASSERT_TRUE(gravado->ultimo_login) << "a única gravação numa falha";
    EXPECT_GE(*gravado->ultimo_login, antes);
}

TEST_F(Acesso, credencial_do_supervisor_recusada_leva_a_mensagem_da_autenticacao) {
    auto sup = criar_usuario("Carla Souza", "carla", "abcd");
    criar_usuario("Beto Lima", "beto", "abcd", false);
    auto se = database::nova_sessao();
    auto sg = database::nova_sessao_global();
    // Each message is the one autenticar gives, but it arrives as AutorizacaoRecusadaError with
    // the scope and key that were asked for. Another type would escape the loop and fail the test.
    const std::vector<std::tuple<std::string, std::string, std::string>> casos = {
        {"carla", "errada", "Login ou senha inválidos."},
        {"ninguem", "abcd", "Login ou senha inválidos."},
        {"", "", "Informe login e senha."},
        {"beto", "abcd", "Este usuário está inativo. Procure o administrador."},
    };
    for (const auto& [login, senha, mensagem] : casos) {
        try {
            autorizar(sg, se, login, senha, "pdv", "Sangria");
            // Records the failure and goes on with the next case, where FAIL would leave the test.
            ADD_FAILURE() << login << ": deveria recusar";
        } catch (const AutorizacaoRecusadaError& e) {
            EXPECT_EQ(std::string(e.what()), mensagem) << login;
            EXPECT_EQ(e.escopo(), "pdv");
            EXPECT_EQ(e.chave(), "Sangria");
        }
    }
    // Her attempt with the wrong password stopped before the sign-in could be recorded.
    EXPECT_FALSE(reler(sup->id)->ultimo_login);
}

TEST_F(Acesso, supervisor_sem_acesso_configurado_nesta_empresa_nao_autoriza) {
    auto sup = criar_usuario("Carla Souza", "carla", "abcd");
    // Two companies and no link leave the supervisor without access in A, although the password is
    // right. With a single company the same call would succeed through full access.
    instalar({{CNPJ_A, "Alfa Comércio"}, {CNPJ_B, "Beta Serviços"}});
    auto a = sessao_da_empresa(CNPJ_A);
    auto sg = database::nova_sessao_global();
    EXPECT_EQ(mensagem_de<AutorizacaoRecusadaError>([&] { autorizar(sg, a, "carla", "abcd", "pdv", "LeituraX"); }),
              "Carla Souza também não tem permissão para Leitura X.");
}
