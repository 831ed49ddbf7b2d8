// The back office's bridge: its own operator beside the counter's, the "gestao" keys of what it
// opens, the registries, products and persons through its catalogue, and what the counter then
// reads from them; its routes through the real browser shell.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "apoio/pasta_temporaria.h"
#include "pdv/balcao.h"
#include "pdv/navegador_de_teste.h"
#include "pdv/retaguarda_de_teste.h"
#include "pelmar_pdv/gestao.h"

using namespace pelmar;
using namespace pelmar::core;
using pelmar::pdv::GestaoApi;
using pelmar::pdv::PdvApi;

namespace {

// Adds nothing to the shared fixture and only gives these tests a suite name. In them g() calls
// the back office's bridge and chamar() the counter's, each with its own signed-in operator over
// the same data, so one test can write through one bridge and read through the other.
class Gestao : public teste::Retaguarda {};

}  // namespace

TEST_F(Gestao, permissoes_por_operador_grupo_e_operacao) {
    usuario("Ana", "ana", "senha-ana");  // no link row: full access in a one-company shop
    usuario("Bia", "bia", "senha-bia", grupo_gestao("Atendimento", "Clientes"));
    usuario("Caio", "caio", "senha-caio", grupo_gestao("Nada", ""));
    // Each row gives the login ("" for nobody signed in), the operation, its arguments and the
    // expected outcome: "ok", "login", or the permission key whose lack refuses the call. Keys
    // can't be guessed from registry names: "bens_imobilizados" asks for "Ciap". For persons the
    // key follows the role, so Bia's "Clientes" opens "pessoas:cliente" but not
    // "pessoas:fornecedor".
    const std::vector<CasoDePermissao> casos = {
        {"", "sessao_atual", Json::array(), "ok"},
        {"", "cadastros", Json::array(), "login"},
        {"", "listar_cadastro", {"produtos"}, "login"},
        {"ana", "listar_cadastro", {"produtos"}, "ok"},
        {"ana", "listar_cadastro", {"bens_imobilizados"}, "ok"},
        {"bia", "listar_cadastro", {"pessoas:cliente"}, "ok"},
        {"bia", "listar_cadastro", {"produtos"}, "Produtos"},
        {"bia", "listar_cadastro", {"pessoas:fornecedor"}, "Fornecedores"},
        {"bia", "listar_cadastro", {"bens_imobilizados"}, "Ciap"},
        {"bia", "listar_cadastro", {"tipos_ordem_servico"}, "OrdemServico"},
        {"bia", "ler_configuracao", {"empresa"}, "Parametros"},
        {"caio", "obter_cadastro", {"categorias", 1}, "Categorias"},
        {"caio", "salvar_cadastro", {"terminais", {{"identificador", "PDV09"}}}, "CadastroPdv"},
    };
    conferir_permissoes(casos);
    EXPECT_EQ(contar("terminais"), 0);  // the refused save wrote nothing
}

TEST_F(Gestao, recusa_mostra_a_mensagem_da_chave) {
    usuario("Bia", "bia", "senha-bia", grupo_gestao("Atendimento", "Clientes"));
    entrar_gestao("bia", "senha-bia");
    // The refusal comes back as an ordinary reply, not an exception, and its text names the key
    // that the group lacks.
    const Json r = g("listar_cadastro", {"produtos"});
    EXPECT_EQ(r["erro"], "Sem permissão para Produtos.");
}

TEST_F(Gestao, entrar_no_balcao_nao_abre_a_retaguarda_e_vice_versa) {
    usuario("Ana", "ana", "senha-ana");
    entrar("ana", "senha-ana");
    // Both bridges answer a call without an operator with the same reply, so the back office's is
    // compared with the counter's own _sem_login().
    EXPECT_EQ(g("cadastros"), PdvApi::_sem_login());
    EXPECT_EQ(g("sessao_atual")["autenticado"], false);

    // The counter must be signed out first. Otherwise Ana's earlier sign-in there would still
    // answer, and the checks below couldn't show that the back office's sign-in stays on its own
    // side.
    api.sair() ;
    entrar_gestao("ana", "senha-ana");
    EXPECT_EQ(chamar("sessao_atual")["autenticado"], false);
    EXPECT_EQ(chamar("abrir_caixa", {"10"}), PdvApi::_sem_login());
    // Signing out of the back office leaves the counter's operator signed in.
    entrar("ana", "senha-ana");
    g("sair");
    EXPECT_EQ(chamar("sessao_atual")["autenticado"], true);
}

// Signing in succeeds but leaves the session restricted: until trocar_senha runs, "cadastros" is
// refused with primeiro_acesso set instead of the usual reply for nobody signed in. The change
// lifts the restriction on the same session, so the last call works without a second "entrar".
TEST_F(Gestao, primeiro_acesso_pede_a_senha_nova_antes_de_tudo) {
    // An empty installation: the first sign-in creates admin with the initial password.
    auto r = g("entrar", {"admin", "admin"});
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["primeiro_acesso"], true);
    r = g("cadastros");
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["primeiro_acesso"], true);
    r = g("trocar_senha", {"admin", "nova-senha"});
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["primeiro_acesso"], false);
    EXPECT_EQ(g("cadastros")["ok"], true);
}

// Bad calls fail in two ways. Wrongly typed arguments and operation names outside the catalogue
// throw, and the browser shell answers these with 400 and 404. A well-formed call that names an
// unknown registry or setting returns a reply with ok false, which the page can show.
TEST_F(Gestao, argumentos_de_tipo_errado_e_chave_desconhecida) {
    usuario("Ana", "ana", "senha-ana");
    entrar_gestao("ana", "senha-ana");
    // The id must be a number, and on the next line the record must be an object. A string in
    // either place is refused rather than converted.
    EXPECT_THROW(g("obter_cadastro", {"categorias", "um"}), pdv::ArgumentosInvalidosError);
    EXPECT_THROW(g("salvar_cadastro", {"categorias", "nome"}), pdv::ArgumentosInvalidosError);
    EXPECT_THROW(g("registrar_empresas"), pdv::OperacaoDesconhecidaError);
    EXPECT_THROW(g("_operador"), pdv::OperacaoDesconhecidaError);
    auto r = g("listar_cadastro", {"planetas"});
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["erro"], "Cadastro desconhecido: planetas");
    r = g("listar_cadastro", {"pessoas:tecnico"});  // a role without a shortcut is not reachable
    EXPECT_EQ(r["ok"], false);
    // Ana has full access, so this refusal is about the settings name and not about a missing key.
    r = g("ler_configuracao", {"personalizacao"});
    EXPECT_EQ(r["ok"], false);
}

TEST_F(Gestao, registro_salvo_listado_com_o_nome_da_referencia_e_excluido) {
    usuario("Ana", "ana", "senha-ana");
    entrar_gestao("ana", "senha-ana");
    auto pai = g("salvar_cadastro", {"categorias", {{"nome", "Bebidas"}}});
    ASSERT_EQ(pai["ok"], true) << pai.dump();
    const int64_t pai_id = pai["registro"]["id"];
    auto filha = g("salvar_cadastro", {"categorias", {{"nome", "Sucos"}, {"categoria_pai_id", pai_id}}});
    ASSERT_EQ(filha["ok"], true) << filha.dump();
    // The search matches part of a name and ignores case: "suc" finds "Sucos" and leaves "Bebidas"
    // out, hence a total of 1.
    auto lista = g("listar_cadastro", {"categorias", "suc"});
    ASSERT_EQ(lista["ok"], true) << lista.dump();
    ASSERT_EQ(lista["total"], 1);
    EXPECT_EQ(lista["linhas"][0]["nome"], "Sucos");
    // Beside the stored id, the row carries the referenced record's name under the same field name
    // plus "_texto", so the list can show "Bebidas" without another call.
    EXPECT_EQ(lista["linhas"][0]["categoria_pai_id_texto"], "Bebidas");

    // The picker's options are asked for by registry and field, and the last argument filters them
    // by text in the same way as a listing.
    auto opcoes = g("opcoes_referencia", {"categorias", "categoria_pai_id", "beb"});
    ASSERT_EQ(opcoes["ok"], true) << opcoes.dump();
    ASSERT_EQ(opcoes["opcoes"].size(), 1u);
    EXPECT_EQ(opcoes["opcoes"][0]["texto"], "Bebidas");

    const int64_t filha_id = filha["registro"]["id"];
    EXPECT_EQ(g("excluir_cadastro", {"categorias", filha_id})["ok"], true);
    auto de_novo = g("excluir_cadastro", {"categorias", filha_id});  // deleted in another tab
    EXPECT_EQ(de_novo["ok"], false);
    EXPECT_EQ(de_novo["erro"], "Registro não encontrado.");
    // Saving with an id means editing that record. Once the record is gone the save is refused, so
    // a form left open in another tab doesn't bring it back as a new category.
    auto salvar_apagado = g("salvar_cadastro", {"categorias", {{"id", filha_id}, {"nome", "X"}}});
    EXPECT_EQ(salvar_apagado["erro"], "Registro não encontrado.");
}

TEST_F(Gestao, produto_codigo_de_barras_repetido_e_recusado_sem_gravar) {
    usuario("Ana", "ana", "senha-ana");
    entrar_gestao("ana", "senha-ana");
    // The count is taken first because a new database already holds starter products. The test can
    // only expect one more than before, not a fixed total.
    const int64_t antes = contar("produtos");
    auto r = g("salvar_cadastro", {"produtos", {{"descricao", "Granola 500g"}, {"codigo_barras", "7890001"}, {"preco", "12,90"}}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    // A price typed with a decimal comma is accepted, and the back office returns it as text with
    // a point: "12,90" becomes "12.90".
    EXPECT_EQ(r["registro"]["preco"], "12.90");
    r = g("salvar_cadastro", {"produtos", {{"descricao", "Outro"}, {"codigo_barras", "7890001"}, {"preco", "1"}}});
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(contar("produtos"), antes + 1);
    // After the registry and the search come the page, the rows per page and whether to include
    // inactive records. The capitals check that the search ignores case for products too.
    auto lista = g("listar_cadastro", {"produtos", "GRANOLA", 1, 50, true});
    ASSERT_EQ(lista["total"], 1) << lista.dump();
    EXPECT_EQ(lista["linhas"][0]["codigo_barras"], "7890001");
}

TEST_F(Gestao, identificador_de_terminal_em_uso_e_recusado) {
    usuario("Ana", "ana", "senha-ana");
    entrar_gestao("ana", "senha-ana");
    // Identifiers are compared without surrounding spaces or letter case: " pdv02 " is stored
    // first, and "Pdv02" then counts as the same station, so the table stays at one row.
    ASSERT_EQ(g("salvar_cadastro", {"terminais", {{"identificador", " pdv02 "}, {"nome", "Caixa 2"}}})["ok"], true);
    auto r = g("salvar_cadastro", {"terminais", {{"identificador", "Pdv02"}, {"nome", "Outro"}}});
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(contar("terminais"), 1);
}

TEST_F(Gestao, salvar_depois_que_o_grupo_perdeu_a_chave_e_recusado) {
    const int64_t grupo_id = grupo_gestao("Estoque", "Categorias");
    usuario("Bia", "bia", "senha-bia", grupo_id);
    entrar_gestao("bia", "senha-bia");
    ASSERT_EQ(g("salvar_cadastro", {"categorias", {{"nome", "Limpeza"}}})["ok"], true);
    {
        // The group is changed directly in the database while Bia stays signed in. The commit
        // makes the change visible to the bridge's next call, and the inner block ends this
        // session before that call.
        auto s = sessao();
        auto grupo = s.obter<GrupoPermissao>(grupo_id);
        grupo->permissoes_gestao = "";
        s.commit();
    }
    auto r = g("salvar_cadastro", {"categorias", {{"nome", "Higiene"}}});
    // Permissions are read again on each save, not remembered from the sign-in. The reply names
    // the missing key in requer_autorizacao, and the count below shows that only "Limpeza" was
    // written.
    EXPECT_EQ(r["requer_autorizacao"], "Categorias");
    EXPECT_EQ(contar("categorias"), 1);
}

TEST_F(Gestao, pessoa_do_papel_e_o_menu_so_com_clientes) {
    usuario("Bia", "bia", "senha-bia", grupo_gestao("Atendimento", "Clientes"));
    entrar_gestao("bia", "senha-bia");
    auto menu = g("cadastros");
    ASSERT_EQ(menu["ok"], true) << menu.dump();
    // The menu lists just what the operator's keys open. With "Clientes" alone, that is one
    // registry out of the whole catalogue and no settings page.
    ASSERT_EQ(menu["cadastros"].size(), 1u) << menu.dump();
    EXPECT_EQ(menu["cadastros"][0]["chave"], "pessoas:cliente");
    EXPECT_TRUE(menu["configuracoes"].empty());

    auto r = g("salvar_cadastro", {"pessoas:cliente", {{"nome_razao_social", "Maria Souza"}}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    // The request never sent e_cliente. The role in "pessoas:cliente" set it, which is what makes
    // the new person appear in the customers' list and in the counter's search.
    EXPECT_EQ(r["registro"]["e_cliente"], true);
    auto lista = g("listar_cadastro", {"pessoas:cliente", "maria"});
    ASSERT_EQ(lista["total"], 1) << lista.dump();
    // The counter finds the customer created here.
    usuario("Ana", "ana", "senha-ana");
    entrar("ana", "senha-ana");
    auto clientes = chamar("buscar_clientes", {"Maria"});
    ASSERT_EQ(clientes["clientes"].size(), 1u) << clientes.dump();
}

TEST_F(Gestao, o_balcao_le_o_que_a_retaguarda_grava) {
    usuario("Ana", "ana", "senha-ana");
    entrar_gestao("ana", "senha-ana");
    // "PDV01" has to be this identifier: it is the station the counter in this fixture runs as, so
    // the status read further down takes its name and stock mode from this record.
    auto t = g("salvar_cadastro", {"terminais", {{"identificador", "PDV01"}, {"nome", "Caixa 1"}}});
    ASSERT_EQ(t["ok"], true) << t.dump();
    EXPECT_EQ(t["registro"]["modo_estoque"], "Bloquear");  // a new station blocks sales without stock
    const int64_t terminal_id = t["registro"]["id"];
    ASSERT_EQ(g("salvar_configuracao", {"empresa", {{"razao_social", "Mercado Bom Preço"}}})["ok"], true);
    auto todos = g("salvar_cadastro", {"formas_pagamento", {{"nome", "Pix da loja"}, {"tipo", "PIX"}}});
    ASSERT_EQ(todos["ok"], true) << todos.dump();
    // With the scope "Selecionar" a payment method is offered only at the listed stations. This
    // one lists PDV01, so the counter must show it together with "Pix da loja", which has no such
    // limit.
    auto deste = g("salvar_cadastro", {"formas_pagamento",
                                       {{"nome", "Vale da casa"}, {"escopo", "Selecionar"}, {"terminais", {terminal_id}}}});
    ASSERT_EQ(deste["ok"], true) << deste.dump();
    auto p = g("salvar_cadastro", {"produtos", {{"descricao", "Arroz 5kg"}, {"codigo_barras", "789555"}, {"preco", "20"}}});
    ASSERT_EQ(p["ok"], true) << p.dump();

    entrar("ana", "senha-ana");
    auto status = chamar("status");
    EXPECT_EQ(status["terminal"], "PDV01");
    EXPECT_EQ(status["empresa"], "Mercado Bom Preço");
    EXPECT_EQ(status["modo_estoque"], "Bloquear");
    auto formas = chamar("formas_pagamento");
    const std::string texto = formas.dump();
    EXPECT_NE(texto.find("Pix da loja"), std::string::npos) << texto;
    EXPECT_NE(texto.find("Vale da casa"), std::string::npos) << texto;

    // The new station blocks a product without stock until stock is entered.
    auto bloqueado = chamar("buscar_produto", {"789555"});
    EXPECT_EQ(bloqueado["ok"], false);
    EXPECT_NE(bloqueado.value("erro", "").find("Estoque insuficiente"), std::string::npos) << bloqueado.dump();

    // Only the id and the changed fields are sent. The product is still found by "789555"
    // afterwards, so fields left out keep their stored values. Turning controla_estoque off lifts
    // the block although no stock was ever entered.
    auto editado = g("salvar_cadastro", {"produtos", {{"id", p["registro"]["id"]}, {"preco", "21,50"}, {"controla_estoque", false}}});
    ASSERT_EQ(editado["ok"], true) << editado.dump();
    auto achado = chamar("buscar_produto", {"789555"});
    ASSERT_EQ(achado["ok"], true) << achado.dump();
    // The counter gets the price as a number, unlike the back office's text form, so "21,50" is
    // compared with 21.5.
    EXPECT_EQ(achado["produto"]["preco"], 21.5);
}

TEST_F(Gestao, cnpj_gravado_no_arquivo_padrao_avisa_a_mudanca) {
    usuario("Ana", "ana", "senha-ana");
    entrar_gestao("ana", "senha-ana");
    auto r = g("salvar_configuracao", {"empresa", {{"razao_social", "Loja"}, {"cnpj", "11222333000181"}}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_TRUE(r.contains("aviso")) << r.dump();
    // This second save leaves the CNPJ out and changes only the name. The checks after the restart
    // need both the earlier CNPJ and "Loja 2", so they show that an omitted field is kept and that
    // the latest data goes along with the move.
    r = g("salvar_configuracao", {"empresa", {{"razao_social", "Loja 2"}}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    // The start-up moves the default file to the company's own.
    database::_reiniciar_estado();
    database::inicializar_instalacao();
    EXPECT_EQ(database::empresa_ativa_cnpj(), "11222333000181");
    // The session is opened only after the start-up, so it reads the file that is now active and
    // not the default one used before.
    auto s = sessao();
    EXPECT_EQ(s.primeiro<Empresa>("ORDER BY id")->razao_social, "Loja 2");
}

TEST_F(Gestao, checklist_segue_os_dados) {
    usuario("Ana", "ana", "senha-ana");
    entrar_gestao("ana", "senha-ana");
    auto antes = g("checklist");
    ASSERT_EQ(antes["ok"], true) << antes.dump();
    // Finds a checklist line by its key. The lambda returns a value, so it can't use ASSERT_,
    // which returns void; an unknown key is recorded as a failure and then read as not done.
    auto feito = [](const Json& r, const std::string& chave) {
        for (const auto& i : r["itens"])
            if (i["chave"] == chave) return i["feito"].get<bool>();
        ADD_FAILURE() << chave;
        return false;
    };
    EXPECT_FALSE(feito(antes, "terminal"));
    EXPECT_FALSE(feito(antes, "produtos"));  // the starter products carry no NCM
    terminal("PDV01");
    auto depois = g("checklist");
    EXPECT_TRUE(feito(depois, "terminal"));
    // Registering the station settles exactly one line, so the pending count drops by one. The
    // starting number is not fixed here because it depends on the starter data.
    EXPECT_EQ(depois["pendentes"].get<int>(), antes["pendentes"].get<int>() - 1);
}

// "Operadores e grupos" needs a group and an operator besides the administrator: the line says
// which is missing and opens the registry that lacks it.
TEST_F(Gestao, checklist_diz_o_que_falta_aos_operadores) {
    usuario("Ana", "ana", "senha-ana");  // the owner, who sets the shop up
    // Bia is the operator switched on and off below. Ana doesn't count as the second operator:
    // with Bia inactive, the line still asks for one besides the administrator.
    const int64_t bia = usuario("Bia", "bia", "senha-bia");
    entrar_gestao("ana", "senha-ana");
    // Asks for the checklist again on each call, so every row sees the state it has just set up.
    // It returns a copy, because the reply is destroyed when the lambda ends.
    auto linha = [&] {
        const Json lista = g("checklist");
        for (const auto& i : lista["itens"])
            if (i["chave"] == "operadores") return i;
        return Json();
    };
    struct Caso {
        bool segundo_ativo;
        bool com_grupo;
        bool feito;
        std::string detalhe;
        std::string abre;
    };
    // When both are missing, the line sends the user to "usuarios"; only a missing group on its
    // own opens "grupos_permissao". The rows share one database and no row removes a group, so
    // those without a group must come first.
    for (const auto& c : std::vector<Caso>{
             {false, false, false, "Falta um grupo de permissão e um operador ativo além do administrador.", "usuarios"},
             {true, false, false, "Falta um grupo de permissão para os operadores.", "grupos_permissao"},
             {false, true, false, "Falta um operador ativo além do administrador.", "usuarios"},
             {true, true, true, "Há um grupo de permissão e um operador ativo além do administrador.", "usuarios"},
         }) {
        ASSERT_EQ(g("definir_ativo_cadastro", {"usuarios", bia, c.segundo_ativo})["ok"], true);
        // The group is created once, in the third row. The fourth finds the count at 1 and reuses
        // it.
        if (c.com_grupo && contar("grupos_permissao") == 0) grupo_gestao("Caixas", "Clientes");
        const Json l = linha();
        // The null default turns a missing field into a failed comparison that prints the line,
        // instead of an exception that would end the test.
        EXPECT_EQ(l.value("feito", Json()), c.feito) << l.dump();
        EXPECT_EQ(l.value("detalhe", Json()), c.detalhe) << l.dump();
        EXPECT_EQ(l.value("abre", Json()), (Json{{"tipo", "cadastro"}, {"chave", c.abre}})) << l.dump();
    }
}

// ---- the browser shell -------------------------------------------------------------------------

namespace {

// Builds on the counter's fixture, not the back office's, because the test creates both bridges
// itself and hands them to the server.
class GestaoNoNavegador : public teste::Balcao {};

}  // namespace

TEST_F(GestaoNoNavegador, rotas_da_retaguarda_com_as_recusas_da_api) {
    using namespace pelmar::pdv::teste;
    pelmar::teste::PastaTemporaria ui;
    // Gives the shell a minimal page on disk to serve at /gestao/, independent of the real
    // interface files.
    std::filesystem::create_directories(ui.caminho() / "gestao");
    { std::ofstream(ui.caminho() / "gestao" / "index.html") << "<p>retaguarda</p>"; }
    GestaoApi gestao;
    pdv::PdvApi balcao;
    std::promise<std::uint16_t> pronto;
    // The shell serving both bridges, on its own context as the shell tests run it.
    GMainContext* contexto = g_main_context_new();
    GMainLoop* laco = g_main_loop_new(contexto, FALSE);
    std::string caminho;
    std::thread linha([&] {
        // The context becomes this thread's default before the server is built, so the server
        // attaches its sources there. The inner block destroys the server before the context is
        // popped.
        g_main_context_push_thread_default(contexto);
        {
            pdv::ChamadasLongas longas;
            pdv::ServidorNavegador s(pdv::Ponte(balcao, pdv::catalogo_pdv()), longas,
                                     pdv::OpcoesNavegador{ui.caminho(), TOKEN, 0},
                                     pdv::Ponte(gestao, pdv::catalogo_gestao()));
            // The path has to be stored before set_value. The test thread reads it only after
            // get() returns, and the promise is what makes that read ordered and free of a data
            // race.
            caminho = s.caminho_retaguarda();
            pronto.set_value(s.porta());
            g_main_loop_run(laco);
        }
        g_main_context_pop_thread_default(contexto);
    });
    const std::uint16_t porta = pronto.get_future().get();
    const std::string host = "Host: 127.0.0.1:" + std::to_string(porta);
    const std::string token = "X-Pelmar-Token: " + TOKEN;
    auto post = [&](const std::string& op, const std::string& corpo, std::vector<std::string> cab) {
        return requisitar(porta, "POST", "/gestao/api/" + op, corpo, cab);
    };
    EXPECT_EQ(caminho, "/gestao/#token=" + TOKEN);
    EXPECT_EQ(requisitar(porta, "GET", "/gestao/", "", {host}).status, 200);
    EXPECT_EQ(post("sessao_atual", "[]", {host, token}).status, 200);
    EXPECT_EQ(json_de(post("sessao_atual", "[]", {host, token}))["autenticado"], false);
    EXPECT_EQ(post("sessao_atual", "[]", {host, "X-Pelmar-Token: errado"}).status, 403);
    // The right token isn't enough: a request whose Host is not the local address is refused with
    // 403, just like one with a wrong token.
    EXPECT_EQ(post("sessao_atual", "[]", {"Host: exemplo.com", token}).status, 403);
    EXPECT_EQ(post("registrar_empresas", "[]", {host, token}).status, 404);
    EXPECT_EQ(post("_operador", "[]", {host, token}).status, 404);
    // The counter's operations are not the back office's, nor the other way round.
    EXPECT_EQ(post("abrir_caixa", "[\"1\"]", {host, token}).status, 404);
    EXPECT_EQ(requisitar(porta, "POST", "/api/cadastros", "[]", {host, token}).status, 404);
    // What the bridge throws as ArgumentosInvalidosError arrives as status 400 with a JSON body,
    // so the page can read "ok" as in other replies. A body that isn't JSON, as in "nada" below,
    // also gives 400.
    auto errado = post("obter_cadastro", "[\"categorias\", \"um\"]", {host, token});
    EXPECT_EQ(errado.status, 400);
    EXPECT_EQ(json_de(errado)["ok"], false);
    EXPECT_EQ(post("entrar", "nada", {host, token}).status, 400);
    auto catalogo = json_de(requisitar(porta, "GET", "/gestao/api/", "", {host, token}));
    EXPECT_TRUE(catalogo.contains("listar_cadastro"));
    // The catalogue describes each operation's parameters in order. Index 3 of listar_cadastro is
    // the rows per page, with 50 as the default when the page leaves it out.
    EXPECT_EQ(catalogo["listar_cadastro"][3]["padrao"], 50);

    // The loop runs on the other thread, so quitting is queued on its context and happens there.
    // G_SOURCE_REMOVE makes the callback run once.
    g_main_context_invoke(contexto, [](gpointer l) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(l));
        return G_SOURCE_REMOVE;
    }, laco);
    // The join comes before the two unrefs because the thread uses the loop and the context until
    // it ends. It also borrows this test's local variables by reference.
    linha.join();
    g_main_loop_unref(laco);
    g_main_context_unref(contexto);
}

// The group form's permission lists carry their scope's catalogue, so the page draws one check
// box per key, in sections, labelled as operators read the key.
TEST_F(Gestao, permissoes_do_grupo_descritas_por_secao_com_rotulos) {
    usuario("Ana", "ana", "senha-ana");
    entrar_gestao("ana", "senha-ana");
    const Json d = g("descrever_cadastro", {"grupos_permissao"});
    ASSERT_EQ(d["ok"], true) << d.dump();
    auto campo = [&](const std::string& nome) {
        for (const auto& c : d["campos"])
            if (c["nome"] == nome) return c;
        return Json();
    };
    const Json gestao_ = campo("permissoes_gestao")["secoes"];
    ASSERT_EQ(gestao_.size(), 7u) << gestao_.dump();
    EXPECT_EQ(gestao_[0]["titulo"], "Cadastros");
    EXPECT_EQ(gestao_[0]["chaves"][0], (Json{{"chave", "Clientes"}, {"rotulo", "Clientes"}}));
    // The label is the key split at its capitals: "MeiosPagamento" reads "Meios Pagamento" and
    // "LeituraX" reads "Leitura X". The fixed indexes also pin the order of the keys within a
    // section.
    EXPECT_EQ(gestao_[0]["chaves"][8], (Json{{"chave", "MeiosPagamento"}, {"rotulo", "Meios Pagamento"}}));
    EXPECT_EQ(gestao_[6]["titulo"], "Sistema");
    const Json pdv_ = campo("permissoes_pdv")["secoes"];
    ASSERT_EQ(pdv_.size(), 4u) << pdv_.dump();
    EXPECT_EQ(pdv_[0]["chaves"][2], (Json{{"chave", "LeituraX"}, {"rotulo", "Leitura X"}}));
    // Compares the whole list, so the section must hold this key and nothing else. A key of one
    // word is its own label, without accents.
    EXPECT_EQ(pdv_[3]["chaves"], (Json::array({{{"chave", "Configuracoes"}, {"rotulo", "Configuracoes"}}})));
    // A field of another kind has none.
    EXPECT_FALSE(campo("nome").contains("secoes"));
}

TEST_F(Gestao, abrir_retaguarda_responde_o_que_a_casca_fez) {
    // Without a shell that can open it (tests, tools) the counter is told so.
    auto r = chamar("abrir_retaguarda");
    EXPECT_EQ(r["ok"], false);
    // The shell supplies a callback, and the fields it returns are placed beside "ok" at the top
    // level of the reply instead of in a nested object.
    api.definir_retaguarda([] { return Json{{"endereco", "/gestao/#token=abc"}}; });
    r = chamar("abrir_retaguarda");
    EXPECT_EQ(r, (Json{{"ok", true}, {"endereco", "/gestao/#token=abc"}}));
}

// A person created from a role's list is of that role: its box starts ticked, the others not.
TEST_F(Gestao, o_papel_da_lista_vem_marcado_no_formulario_novo) {
    usuario("Ana", "ana", "senha-ana");
    entrar_gestao("ana", "senha-ana");
    for (const auto& [chave, coluna] : std::vector<std::pair<std::string, std::string>>{
             {"pessoas:cliente", "e_cliente"}, {"pessoas:fornecedor", "e_fornecedor"}}) {
        const Json d = g("descrever_cadastro", {chave});
        ASSERT_EQ(d["ok"], true) << d.dump();
        int marcados = 0;
        for (const auto& c : d["campos"]) {
            if (c["nome"] == coluna) EXPECT_EQ(c["padrao"], true) << chave;
            // Counts the ticked boxes in the roles' section. Together with the check on the role's
            // own column, a count of 1 means that no other role starts ticked.
            if (c["secao"] == "Papéis" && c["padrao"] == true) ++marcados;
        }
        EXPECT_EQ(marcados, 1) << chave;
    }
}

// The roles' lists are titled in Portuguese plurals, in the menu and on their page.
TEST_F(Gestao, listas_dos_papeis_com_o_plural_do_portugues) {
    usuario("Ana", "ana", "senha-ana");
    entrar_gestao("ana", "senha-ana");
    const Json menu = g("cadastros");
    ASSERT_EQ(menu["ok"], true) << menu.dump();
    std::map<std::string, std::string> titulos;
    for (const auto& c : menu["cadastros"]) titulos[c["chave"]] = c["titulo"];
    for (const auto& [chave, titulo] : std::vector<std::pair<std::string, std::string>>{
             {"pessoas:cliente", "Clientes"},
             {"pessoas:fornecedor", "Fornecedores"},
             {"pessoas:vendedor", "Vendedores"},
             {"pessoas:funcionario", "Funcionários"},
             {"pessoas:transportadora", "Transportadoras"}}) {
        // A key absent from the menu reads as an empty string here, so it fails as a wrong title
        // with the key printed.
        EXPECT_EQ(titulos[chave], titulo) << chave;
        EXPECT_EQ(g("descrever_cadastro", {chave})["titulo"], titulo) << chave;
    }
}

// A stored reference opens with the name of what it names, even when that record is inactive
// (the picker offers active ones only): on the record, on its child lines and on a product.
TEST_F(Gestao, o_registro_aberto_traz_o_nome_de_cada_referencia) {
    usuario("Ana", "ana", "senha-ana");
    entrar_gestao("ana", "senha-ana");
    // Saves a record and returns its id for the references built below. It uses EXPECT_ because a
    // lambda returning a value can't use ASSERT_.
    auto salvo = [&](const std::string& chave, const Json& dados) -> int64_t {
        auto r = g("salvar_cadastro", {chave, dados});
        EXPECT_EQ(r["ok"], true) << chave << " " << r.dump();
        return r["registro"].value("id", int64_t{0});
    };
    const int64_t bebidas = salvo("categorias", {{"nome", "Bebidas"}});
    const int64_t sucos = salvo("categorias", {{"nome", "Sucos"}, {"categoria_pai_id", bebidas}});
    // Switched off before the product is saved, so the next line also shows that a product can be
    // stored with an inactive category.
    ASSERT_EQ(g("definir_ativo_cadastro", {"categorias", bebidas, false})["ok"], true);
    const int64_t suco = salvo("produtos", {{"descricao", "Suco de uva 1L"}, {"codigo_barras", "7890000000017"}, {"preco", "9,90"}, {"categoria_id", bebidas}});
    const int64_t maria = salvo("pessoas:cliente", {{"nome_razao_social", "Maria Souza"}});
    const int64_t contrato = salvo("contratos", {{"titulo", "Suporte mensal"}, {"pessoa_id", maria}});
    // The braces around the item make a list holding one object, so the contract sits on the first
    // child line. That is the "/itens/0" read in the table below.
    const int64_t tarefa = salvo("tarefas_faturamento", {{"nome", "Mensal"}, {"itens", {{{"contrato_id", contrato}}}}});
    ASSERT_TRUE(g("opcoes_referencia", {"categorias", "categoria_pai_id", ""})["opcoes"].dump().find("Bebidas") ==
                std::string::npos);

    struct Caso {
        std::string chave;
        int64_t id;
        // A JSON pointer lets one table reach both a field of the record and a field inside a
        // child line.
        Json::json_pointer onde;
        std::string nome;
    };
    for (const auto& c : std::vector<Caso>{
             {"categorias", sucos, Json::json_pointer("/categoria_pai_id_texto"), "Bebidas"},
             {"produtos", suco, Json::json_pointer("/categoria_id_texto"), "Bebidas"},
             {"contratos", contrato, Json::json_pointer("/pessoa_id_texto"), "Maria Souza"},
             {"tarefas_faturamento", tarefa, Json::json_pointer("/itens/0/contrato_id_texto"), "Suporte mensal"},
         }) {
        auto r = g("obter_cadastro", {c.chave, c.id});
        ASSERT_EQ(r["ok"], true) << c.chave << " " << r.dump();
        // Checked before indexing, because indexing a missing path on a non-const Json would
        // insert a null there and hide that the field never came.
        ASSERT_TRUE(r["registro"].contains(c.onde)) << c.chave << " " << r.dump();
        EXPECT_EQ(r["registro"][c.onde], c.nome) << c.chave;
    }
    // A reference to a record deleted since names nothing rather than failing the form.
    ASSERT_EQ(g("excluir_cadastro", {"categorias", bebidas})["ok"], true);
    auto r = g("obter_cadastro", {"categorias", sucos});
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_TRUE(r["registro"]["categoria_pai_id_texto"].is_null()) << r.dump();
}

// Every listing row carries `ativo`, listing column or not, so a list showing the inactive
// records can mark them: the declared registries (either file), products and persons.
TEST_F(Gestao, a_listagem_traz_ativo_em_cada_linha) {
    usuario("Ana", "ana", "senha-ana");
    entrar_gestao("ana", "senha-ana");
    for (const auto& [chave, dados] : std::vector<std::pair<std::string, Json>>{
             {"categorias", {{"nome", "Limpeza"}}},
             {"usuarios", {{"nome", "Caio"}, {"login", "caio"}, {"senha", "senha-caio"}}},
             {"produtos", {{"descricao", "Detergente 500ml"}, {"codigo_barras", "7890000000024"}, {"preco", "2,50"}}},
             {"pessoas:cliente", {{"nome_razao_social", "Joana Lima"}}},
         }) {
        auto salvo = g("salvar_cadastro", {chave, dados});
        ASSERT_EQ(salvo["ok"], true) << chave << " " << salvo.dump();
        const int64_t id = salvo["registro"]["id"];
        ASSERT_EQ(g("definir_ativo_cadastro", {chave, id, false})["ok"], true) << chave;
        // Includes inactive records, since the one just switched off has to appear. The page is
        // larger than the default because the starter rows share the list and the count below
        // needs the new row on this page.
        auto lista = g("listar_cadastro", {chave, "", 1, 200, true});
        ASSERT_EQ(lista["ok"], true) << chave << " " << lista.dump();
        int inativos = 0;
        for (const auto& l : lista["linhas"]) {
            ASSERT_TRUE(l.contains("ativo") && l["ativo"].is_boolean()) << chave << " " << l.dump();
            if (l["ativo"] == false) ++inativos;
            if (l["id"] == id) EXPECT_EQ(l["ativo"], false) << chave;
        }
        // Exactly one inactive row means that the flag reflects each record's own state: the new
        // record is marked and the rows listed with it are not.
        EXPECT_EQ(inativos, 1) << chave << " " << lista.dump();
    }
}
