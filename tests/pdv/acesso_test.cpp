// Sign-in, supervisor authorization, company switch and status through the bridge.
#include <gtest/gtest.h>

#include <fstream>

#include "pdv/balcao.h"
#include "pelmar_core/services/acesso/usuario_service.h"

using namespace pelmar;
using namespace pelmar::core;
using pelmar::pdv::PdvApi;

namespace {

// Adds nothing to the shared fixture; it only gives these tests a suite name of their own. Helpers
// such as chamar, entrar, usuario and terminal come from the base.
class Acesso : public teste::Balcao {};

}  // namespace

TEST_F(Acesso, status_de_uma_instalacao_nova_cria_o_administrador_e_responde_os_padroes) {
    // With no account at the start, the administrator found further down can only have come from
    // the status call.
    EXPECT_EQ(std::get<int64_t>(*global().escalar("SELECT COUNT(*) FROM usuarios")), 0);
    auto r = chamar("status");
    EXPECT_EQ(r["ok"], true);
    EXPECT_EQ(r["terminal"], "PDV (sem cadastro)");
    EXPECT_EQ(r["terminal_nome"], "Caixa");
    EXPECT_EQ(r["operador"], "—");
    // The whole object is compared, so a signed-out session may carry no other key, such as a name
    // or an id.
    EXPECT_EQ(r["sessao"], Json::parse(R"({"autenticado": false, "permissoes": []})"));
    EXPECT_EQ(r["versao"], "0.1.0");
    EXPECT_EQ(r["empresa"], "—");
    EXPECT_EQ(r["modo_estoque"], "Ignorar");
    EXPECT_EQ(r["exigir_supervisor_desconto"], false);
    EXPECT_EQ(r["tempo_tela_ociosa"], 30);
    EXPECT_EQ(r["caixa_aberto"], false);
    EXPECT_TRUE(r["caixa_id"].is_null());
    EXPECT_EQ(r["fechamento_cego"], false);
    EXPECT_EQ(r["cor_primaria"], "#1E3A5F");
    EXPECT_EQ(r["logotipo_base64"], "");
    EXPECT_TRUE(r["empresa_ativa_id"].is_null());

    auto contas = global().consultar<Usuario>();
    // A fatal check, because the next lines index the first account.
    ASSERT_EQ(contas.size(), 1u);
    EXPECT_EQ(contas[0]->login, "admin");
    EXPECT_TRUE(contas[0]->primeiro_acesso);
    chamar("status");
    EXPECT_EQ(global().consultar<Usuario>().size(), 1u) << "a second status creates nobody";
}

TEST_F(Acesso, status_so_registra_o_contato_do_terminal_com_operador_e_mostra_o_caixa_dele) {
    // The second and third arguments come back in the status answer as modo_estoque and
    // exigir_supervisor_desconto.
    const int64_t pdv = terminal("PDV-01", "Alertar", true);
    const int64_t ana = usuario("Ana", "ana", "senha-ana");
    // Bruno never opens a cash session, so what status shows him later cannot be one of his own.
    usuario("Bruno", "bruno", "senha-bruno");

    auto sem_operador = chamar("status");
    EXPECT_EQ(sem_operador["terminal"], "PDV-01");
    EXPECT_EQ(sem_operador["terminal_nome"], "Caixa PDV-01");
    EXPECT_EQ(sem_operador["modo_estoque"], "Alertar");
    EXPECT_EQ(sem_operador["exigir_supervisor_desconto"], true);
    EXPECT_FALSE(reler<Terminal>(pdv)->ultimo_contato) << "no heartbeat without an operator";

    entrar("ana", "senha-ana");
    // Fatal, since the rest of the test depends on Ana having an open cash session. The amount
    // travels as text.
    ASSERT_EQ(chamar("abrir_caixa", {"50"})["ok"], true);
    auto com_operador = chamar("status");
    EXPECT_EQ(com_operador["operador"], "Ana");
    EXPECT_EQ(com_operador["sessao"]["id"], ana);
    EXPECT_EQ(com_operador["caixa_aberto"], true);
    // Read again after the call, because the contact time, version and open-cash mark are judged
    // by the stored terminal and not by the answer.
    auto terminal_agora = reler<Terminal>(pdv);
    EXPECT_TRUE(terminal_agora->ultimo_contato);
    EXPECT_EQ(terminal_agora->app_versao, "0.1.0");
    EXPECT_TRUE(terminal_agora->caixa_aberto);

    // Another operator sees no cash session of his own; signed out, anyone's open one shows.
    entrar("bruno", "senha-bruno");
    EXPECT_EQ(chamar("status")["caixa_aberto"], false);
    chamar("sair");
    auto ninguem = chamar("status");
    EXPECT_EQ(ninguem["caixa_aberto"], true);
    // The same id as in Ana's answer proves that the session shown to nobody in particular is
    // hers, still open after Bruno signed in and out.
    EXPECT_EQ(ninguem["caixa_id"], com_operador["caixa_id"]);
}

TEST_F(Acesso, status_mostra_a_empresa_a_cor_e_o_logotipo_guardados) {
    teste::PastaTemporaria pasta;
    // The stream is a temporary that closes at the end of this statement, so the bytes are on disk
    // before status reads the logo.
    std::ofstream(pasta / "logo.png", std::ios::binary) << "abc";
    {
        auto s = sessao();
        auto empresa = std::make_shared<Empresa>();
        empresa->razao_social = "Mercadinho Pelmar Ltda";
        empresa->fechamento_cego = true;
        empresa->logotipo_caminho = (pasta / "logo.png").string();
        s.adicionar(empresa);
        auto aparencia = std::make_shared<ConfiguracaoAparencia>();
        aparencia->cor_primaria = "#AA3300";
        s.adicionar(aparencia);
        // Without the commit, the status call would not see either row, since it does not use this
        // session.
        s.commit();
    }
    auto r = chamar("status");
    EXPECT_EQ(r["empresa"], "Mercadinho Pelmar Ltda");
    EXPECT_EQ(r["fechamento_cego"], true);
    EXPECT_EQ(r["cor_primaria"], "#AA3300");
    // The media type matches the .png extension. The three bytes 61 62 63 split into the six-bit
    // values 24, 22, 9 and 35, which are Y, W, J and j, with no padding.
    EXPECT_EQ(r["logotipo_base64"], "data:image/png;base64,YWJj");
}

// No status call comes first and the fixture starts without users, so signing in must itself make
// the initial account available.
TEST_F(Acesso, entrar_com_admin_em_maiusculas_e_a_senha_inicial_pede_a_troca_de_senha) {
    // Spaces around the login and its letter case are ignored, while the password is given
    // exactly.
    auto r = chamar("entrar", {"  ADMIN ", "admin"});
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["autenticado"], true);
    EXPECT_EQ(r["login"], "admin");
    EXPECT_EQ(r["primeiro_acesso"], true);
    EXPECT_EQ(r["grupo"], "Acesso total");
    // Full access is compared by number: as many keys as the pdv scope defines, so a new key needs
    // no change here.
    EXPECT_EQ(r["permissoes"].size(), core::chaves_do_escopo("pdv").size());
    EXPECT_FALSE(r.contains("senha_hash"));

    // A wrong current password must change nothing; the next line shows this by still being able
    // to use the initial one.
    EXPECT_EQ(chamar("trocar_senha", {"errada", "nova-senha"})["erro"], "A senha atual está incorreta.");
    EXPECT_EQ(chamar("trocar_senha", {"admin", "nova-senha"}), Json::parse(R"({"ok": true})"));
    EXPECT_EQ(chamar("sessao_atual")["primeiro_acesso"], false);
}

TEST_F(Acesso, senha_errada_nao_troca_o_operador_e_nao_pede_login) {
    usuario("Ana", "ana", "senha-ana");
    usuario("Bruno", "bruno", "senha-bruno");
    entrar("ana", "senha-ana");
    auto r = chamar("entrar", {"bruno", "errada"});
    // Comparing the whole answer also proves that requer_login is absent. A failed sign-in is an
    // ordinary error, not a demand to sign in.
    EXPECT_EQ(r, Json::parse(R"({"ok": false, "erro": "Login ou senha inválidos."})"));
    EXPECT_EQ(chamar("sessao_atual")["nome"], "Ana");
}

// The company is switched before the credentials are checked, and a wrong password does not switch
// it back. The second company stays active with nobody signed in.
TEST_F(Acesso, entrar_numa_empresa_com_senha_errada_deixa_a_empresa_ativa_e_ninguem_novo) {
    // The numbers are given with punctuation, yet the active company is later reported by digits
    // alone: 22.222.222/0001-22 becomes 22222222000122.
    auto empresas = database::registrar_empresas({{.cnpj = "11.111.111/0001-11", .razao_social = "Beta Comércio"},
                                                  {.cnpj = "22.222.222/0001-22", .razao_social = "Alfa Mercado"}});
    database::selecionar_empresa(empresas[0]->cnpj);
    usuario("Ana", "ana", "senha-ana");

    auto r = chamar("entrar", {"ana", "errada", empresas[1]->id});
    EXPECT_EQ(r["erro"], "Login ou senha inválidos.");
    EXPECT_EQ(database::empresa_ativa_cnpj(), "22222222000122");
    EXPECT_EQ(chamar("sessao_atual")["autenticado"], false);
    EXPECT_EQ(chamar("status")["empresa_ativa_id"], empresas[1]->id);

    // The password is right this time, so the unknown company is the only cause of the refusal,
    // and the active company must stay as it was.
    EXPECT_EQ(chamar("entrar", {"ana", "senha-ana", 999})["erro"], "Empresa não encontrada.");
    EXPECT_EQ(database::empresa_ativa_cnpj(), "22222222000122");
}

TEST_F(Acesso, empresas_instaladas_vem_por_razao_social_sem_as_inativas) {
    // The entries are neither in name order nor in number order. Sorting by CNPJ would put Beta
    // before Alfa, so only sorting by razao_social gives the expected list.
    database::registrar_empresas({{.cnpj = "33333333000133", .razao_social = "Gama Atacado"},
                                  {.cnpj = "11111111000111", .razao_social = "Beta Comércio"},
                                  {.cnpj = "22222222000122", .razao_social = "Alfa Mercado"},
                                  {.cnpj = "44444444000144", .razao_social = "Delta Inativa", .ativo = false}});
    auto r = chamar("listar_empresas_instaladas");
    ASSERT_EQ(r["ok"], true);
    std::vector<std::string> nomes;
    for (auto& e : r["empresas"]) nomes.push_back(e["razao_social"]);
    EXPECT_EQ(nomes, (std::vector<std::string>{"Alfa Mercado", "Beta Comércio", "Gama Atacado"}));
    EXPECT_EQ(r["empresas"][0]["cnpj"], "22222222000122");
}

TEST_F(Acesso, trocar_de_empresa_esquece_o_terminal_e_mantem_o_operador) {
    auto empresas = database::registrar_empresas({{.cnpj = "11111111000111", .razao_social = "Alfa Mercado"},
                                                  {.cnpj = "22222222000122", .razao_social = "Beta Comércio"}});
    // Rows are written to the company that is active at that moment, so each terminal needs its
    // own company selected first.
    database::selecionar_empresa(empresas[0]->cnpj);
    terminal("ALFA-1");
    database::selecionar_empresa(empresas[1]->cnpj);
    // Created before BETA-1, so simply taking the first terminal of the company would pick the
    // wrong one.
    terminal("BETA-0", "Bloquear", false, "Retaguarda");  // not a counter station
    terminal("BETA-1");
    database::selecionar_empresa(empresas[0]->cnpj);
    // Nobody configured the operator in either company: with two installed he would have no key,
    // so he gets explicit full access in both.
    const int64_t ana = usuario("Ana", "ana", "senha-ana", std::nullopt);
    // The permission row belongs to the company's own database, hence one row for each company.
    // Leaving its group unset is what gives full access.
    for (auto& e : empresas) {
        database::selecionar_empresa(e->cnpj);
        auto v = std::make_shared<PermissaoUsuarioEmpresa>();
        v->usuario_id = ana;
        gravar(v);
    }
    database::selecionar_empresa(empresas[0]->cnpj);

    // Nobody has signed in yet, so even a valid company id is answered with the demand to sign in.
    EXPECT_EQ(chamar("trocar_empresa", {empresas[1]->id}), PdvApi::_sem_login());
    entrar("ana", "senha-ana");
    // This call makes the bridge settle on ALFA-1, the terminal it must forget after the switch
    // below.
    EXPECT_EQ(chamar("status")["terminal"], "ALFA-1");

    // Switching to the company already active is accepted and keeps its terminal.
    auto mesma = chamar("trocar_empresa", {empresas[0]->id});
    EXPECT_EQ(mesma["terminal"], "ALFA-1");
    EXPECT_EQ(mesma["empresa"], "Alfa Mercado");

    auto r = chamar("trocar_empresa", {empresas[1]->id});
    EXPECT_EQ(r["ok"], true);
    EXPECT_EQ(r["empresa"], "Beta Comércio");
    EXPECT_EQ(r["terminal"], "BETA-1");
    EXPECT_EQ(r["operador"], "Ana");
    EXPECT_EQ(r["empresa_ativa_id"], empresas[1]->id);
    EXPECT_EQ(r["sessao"]["grupo"], "Acesso total");

    EXPECT_EQ(chamar("trocar_empresa", {12345}), PdvApi::_falha("Empresa não encontrada."));
    // The refused switch leaves the previous company active.
    EXPECT_EQ(chamar("status")["empresa"], "Beta Comércio");
}

TEST_F(Acesso, sair_e_depois_sessao_atual_responde_ninguem_autenticado) {
    usuario("Ana", "ana", "senha-ana");
    entrar("ana", "senha-ana");
    EXPECT_EQ(chamar("sair"), Json::parse(R"({"ok": true})"));
    // Having nobody signed in is a normal answer here: ok stays true and the list of permissions
    // is empty.
    EXPECT_EQ(chamar("sessao_atual"), Json::parse(R"({"ok": true, "autenticado": false, "permissoes": []})"));
    // This refusal carries no requer_login key, unlike the answer from _sem_login.
    EXPECT_EQ(chamar("trocar_senha", {"senha-ana", "outra-senha"}),
              Json::parse(R"({"ok": false, "erro": "Ninguém está autenticado."})"));
}

TEST_F(Acesso, autorizar_diz_se_o_supervisor_pode_sem_pedir_login_nem_autorizacao) {
    // The group holds only Suprimento, so Carla can sign in but cannot grant Sangria.
    const int64_t caixas = grupo("Caixas", "Suprimento");
    usuario("Carla", "carla", "senha-carla", caixas);
    const int64_t ana = usuario("Ana Supervisora", "ana", "senha-ana");

    // Ana was created without a group and is still allowed to authorize. The call works with
    // nobody signed in at the counter.
    EXPECT_EQ(chamar("autorizar", {"ana", "senha-ana", "Sangria"}),
              Json({{"ok", true}, {"nome", "Ana Supervisora"}, {"id", ana}}));
    EXPECT_EQ(chamar("autorizar", {"ana", "errada", "Sangria"}),
              Json::parse(R"({"ok": false, "erro": "Login ou senha inválidos."})"));
    // A valid password without the key gets its own message, naming the person, so it can be told
    // apart from wrong credentials.
    EXPECT_EQ(chamar("autorizar", {"carla", "senha-carla", "Sangria"}),
              Json::parse(R"({"ok": false, "erro": "Carla também não tem permissão para Sangria."})"));
}

TEST_F(Acesso, erro_permissao_separa_recusa_de_supervisor_de_falta_de_login) {
    // requer_autorizacao carries the raw key, so the page knows which permission to ask a
    // supervisor for.
    EXPECT_EQ(PdvApi::_erro_permissao(usuario_service::AutorizacaoRecusadaError("pdv", "CancelarCupom", "Não pode.")),
              Json::parse(R"({"ok": false, "erro": "Não pode.", "requer_autorizacao": "CancelarCupom"})"));
    // The error text shows the key as a readable label, Leitura X, while requer_autorizacao keeps
    // LeituraX unchanged.
    EXPECT_EQ(PdvApi::_erro_permissao(usuario_service::PermissaoNegadaError("pdv", "LeituraX")),
              Json::parse(R"({"ok": false, "erro": "Sem permissão para Leitura X.", "requer_autorizacao": "LeituraX"})"));
    EXPECT_EQ(PdvApi::_erro_permissao(usuario_service::AutenticacaoError("Faça login para continuar.")),
              PdvApi::_sem_login());
    // An exception of another kind becomes a plain failure with its message, with neither
    // requer_login nor requer_autorizacao.
    EXPECT_EQ(PdvApi::_erro_permissao(std::invalid_argument("Nenhum caixa aberto.")),
              PdvApi::_falha("Nenhum caixa aberto."));
}

TEST_F(Acesso, permitir_devolve_vazio_o_nome_do_supervisor_ou_recusa) {
    const int64_t caixas = grupo("Caixas", "Suprimento");
    usuario("Carla", "carla", "senha-carla", caixas);
    usuario("Ana", "ana", "senha-ana");
    auto s = sessao();
    // With nobody signed in, the missing login is reported before the question of the key comes
    // up.
    EXPECT_THROW(api._permitir(s, "Sangria"), usuario_service::AutenticacaoError);
    entrar("carla", "senha-carla");
    // Empty text means the operator's own key was enough and no supervisor took part.
    EXPECT_EQ(api._permitir(s, "Suprimento"), "");
    try {
        api._permitir(s, "Sangria");
        // FAIL returns from the test instead of throwing, so the handlers below do not catch it.
        FAIL() << "sem a chave e sem credencial";
    } catch (const usuario_service::AutorizacaoRecusadaError&) {
        // This type stands for a supervisor's credential that was refused. With none given, the
        // answer must be the plain lack of the key.
        FAIL() << "nenhum supervisor foi chamado";
    } catch (const usuario_service::PermissaoNegadaError& e) {
        EXPECT_EQ(e.chave(), "Sangria");
    }
    // An empty credential is no credential.
    EXPECT_THROW(api._permitir(s, "Sangria", Json::object()), usuario_service::PermissaoNegadaError);
    // A supervisor's name is returned when that person's key was used in place of the operator's.
    EXPECT_EQ(api._permitir(s, "Sangria", {{"login", "ana"}, {"senha", "senha-ana"}}), "Ana");
    // A key left out counts as empty text.
    try {
        api._permitir(s, "Sangria", {{"login", "ana"}});
        FAIL();
    } catch (const usuario_service::AutorizacaoRecusadaError& e) {
        EXPECT_STREQ(e.what(), "Informe login e senha.");
    }
}

// The operator is looked up again on each use, so a change to the account takes effect without a
// new sign-in or a sign-out.
TEST_F(Acesso, operador_apagado_ou_desativado_depois_do_login_conta_como_ninguem) {
    const int64_t ana = usuario("Ana", "ana", "senha-ana");
    const int64_t bruno = usuario("Bruno", "bruno", "senha-bruno");
    entrar("ana", "senha-ana");
    ASSERT_NE(api._operador(), nullptr);
    {
        // The account is removed straight from the global database and the bridge is not told, so
        // it has to notice by itself.
        auto g = global();
        g.iniciar_escrita();
        g.excluir(g.obter<Usuario>(ana));
        g.commit();
    }
    EXPECT_EQ(api._operador(), nullptr);
    EXPECT_EQ(chamar("abrir_caixa", {"10"}), PdvApi::_sem_login());
    EXPECT_EQ(chamar("resumo_caixa"), PdvApi::_sem_login());
    EXPECT_EQ(chamar("sessao_atual")["autenticado"], false);
    // The refused call must not have left a cash session behind.
    EXPECT_EQ(contar("caixa_sessoes"), 0);

    entrar("bruno", "senha-bruno");
    {
        auto g = global();
        g.iniciar_escrita();
        // The row stays this time; clearing ativo is enough. The commit writes the change to the
        // loaded object without a separate save call.
        g.obter<Usuario>(bruno)->ativo = false;
        g.commit();
    }
    EXPECT_EQ(api._operador(), nullptr);
    EXPECT_EQ(chamar("sangria", {"1"}), PdvApi::_sem_login());
}
