// The back office's operations on backups, stock, service-order types and service invoices,
// through its catalogue: the "gestao" key of each (refused without it, and nothing written), bad
// arguments, the services' refusals shown with their messages, the main paths, and the long
// calls (a copy, a restore) running off the loop while the shell keeps serving other calls.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "apoio/pasta_temporaria.h"
#include "pdv/balcao.h"
#include "pdv/emitente_de_teste.h"
#include "pdv/navegador_de_teste.h"
#include "pdv/retaguarda_de_teste.h"
#include "pelmar_core/models/fiscal.h"
#include "pelmar_core/models/servicos_os.h"
#include "pelmar_core/services/sistema/backup_service.h"
#include "pelmar_pdv/gestao.h"

using namespace pelmar;
using namespace pelmar::core;
using pelmar::pdv::GestaoApi;
using pelmar::pdv::PdvApi;
using pelmar::pdv::teste::json_de;
namespace fs = std::filesystem;
namespace nfe = pelmar::teste::nfe;

namespace {

// Adds to the shared fixture of the same name what these tests need: a company able to issue
// NFS-e, invoices in any state, a folder for copies, and the removal of the backup stage hook.
class Retaguarda : public teste::Retaguarda {
protected:
    void TearDown() override {
        // The hook is held by backup_service, not by the fixture, so one left set would be called
        // by a later test's backup with captures that no longer exist.
        backup_service::_definir_etapa(nullptr);
        teste::Retaguarda::TearDown();
    }

    // A company that issues NFS-e in homologation with an A1 certificate made here.
    void prestador_de_servicos() {
        auto s = sessao();
        // Reuses the first company if there is one, so that the test does not end up with two of
        // them.
        auto e = s.primeiro<Empresa>("ORDER BY id");
        if (!e) {
            e = std::make_shared<Empresa>();
            // Added before its fields are filled; the single commit at the end writes a new
            // company and a changed one alike.
            s.adicionar(e);
        }
        e->razao_social = "OFICINA BOA LTDA";
        teste::preencher_emitente(*e, dados.base() / "a1.pfx", "CSC-0001");
        e->nfse_ativa = true;
        e->nfse_ambiente = 2;
        e->inscricao_municipal = "1234567";
        e->serie_rps = "1";
        // The first invoice transmitted takes this number, which the transmission test expects
        // back as rps_numero.
        e->proximo_numero_rps = 1;
        s.commit();
    }

    // Writes the invoice directly, so a test can start from any operation and status without going
    // through the pages; the defaults give a draft for a service provided. Returns its id.
    static int64_t nfse(const std::string& operacao = "Prestado", const std::string& status = "Rascunho") {
        auto n = std::make_shared<NfseDocumento>();
        n->operacao = operacao;
        n->status = status;
        n->data_emissao = agora_utc();
        n->data_competencia = n->data_emissao;
        n->tomador_nome = "JOSE DA SILVA";
        n->tomador_cpf_cnpj = nfe::CPF;
        n->discriminacao = "Conserto de notebook";
        n->valor_servicos = Decimal::de_texto("150.00");
        n->aliquota_iss = Decimal::de_texto("2");
        return gravar(n);
    }

    // The backup test expects the copy to land straight in this folder.
    std::string pasta_copias() const { return (dados.base() / "copias").string(); }

    // Being a member, it is built before SetUp runs, so the variable is in place before any test
    // code reaches the library.
    nfe::Variavel biblioteca{"PELMAR_ACBR_DIR", std::string(PELMAR_DIR_BUILD) + "/lib/acbr"};
};

}  // namespace

TEST_F(Retaguarda, cada_operacao_pede_a_sua_chave_e_a_recusa_nao_escreve) {
    const int64_t cafe = produto("7890000000017", "Café 500 g", "18.90", "10");
    const int64_t nota = nfse();
    const int64_t tomada = nfse("Tomado", "Registrada");
    // Caio can log in but holds no key, which separates a refusal for lack of permission from one
    // for lack of login.
    usuario("Caio", "caio", "senha-caio", grupo_gestao("Nada", ""));
    // Counted after the product is in place, so whatever its creation recorded stays out of the
    // difference checked at the end.
    const int64_t movimentos = contar("movimentacoes_estoque");
    struct Caso {
        std::string operacao;
        Json argumentos;
        std::string chave;
    };
    // The order counts for the stock: the entry comes before the adjustment, so the final figure
    // is 3. The key may depend on more than the operation: listar_nfse chooses it by the type
    // asked for, and previa_nfse by the operation stored in the invoice itself.
    const std::vector<Caso> casos = {
        {"executar_backup", {pasta_copias()}, "Backup"},
        {"listar_backups", Json::array(), "Backup"},
        {"restaurar_backup", {pasta_copias() + "/pelmar_20260101_000000.db"}, "Backup"},
        {"ler_configuracao", {"agendamento_backup"}, "Backup"},
        {"salvar_configuracao", {"agendamento_backup", {{"ativo", true}, {"horarios", "12:00"}}}, "Backup"},
        {"registrar_entrada", {cafe, "1"}, "Produtos"},
        {"ajustar_estoque", {cafe, "3"}, "Produtos"},
        {"listar_movimentacoes", Json::array(), "RelMovEstoque"},
        {"produtos_abaixo_minimo", Json::array(), "RelEstoque"},
        {"listar_tipos_os", Json::array(), "CentralModulos"},
        {"alternar_tipo_os", {1, true}, "CentralModulos"},
        {"campos_tipo_os", {1}, "CentralModulos"},
        {"situacao_nfse", Json::array(), "NfsePrestados"},
        {"listar_nfse", {"Prestado"}, "NfsePrestados"},
        {"listar_nfse", {"Tomado"}, "NfseTomados"},
        {"transmitir_nfse", {nota}, "NfsePrestados"},
        {"consultar_nfse", {nota}, "NfsePrestados"},
        {"cancelar_nfse", {nota, "Serviço não prestado ao cliente"}, "NfsePrestados"},
        {"previa_nfse", {nota}, "NfsePrestados"},
        {"previa_nfse", {tomada}, "NfseTomados"},
    };
    // Makes each login and group name unique, since several cases share a key; "Backup" alone
    // opens five of them.
    int n = 0;
    for (const auto& c : casos) {
        const std::string rotulo = c.operacao + " " + c.argumentos.dump();
        // Each case runs three times: with nobody logged in, as a user without keys, and as a user
        // holding just the key in question. Logging out first clears the user left by the previous
        // case.
        gestao.sair();
        EXPECT_EQ(g(c.operacao, c.argumentos), PdvApi::_sem_login()) << rotulo;
        entrar_gestao("caio", "senha-caio");
        Json r = g(c.operacao, c.argumentos);
        EXPECT_EQ(r["ok"], false) << rotulo << " -> " << r.dump();
        // value() gives an empty string when the field is missing, so a call that was wrongly let
        // through fails here with its label instead of throwing.
        EXPECT_EQ(r.value("requer_autorizacao", ""), c.chave) << rotulo << " -> " << r.dump();
        // One key opens it: whatever the service then answers, it is not a refused permission.
        const std::string login = "com" + std::to_string(++n);
        usuario("Com " + c.chave, login, "senha-" + login, grupo_gestao("So " + c.chave + std::to_string(n), c.chave));
        gestao.sair();
        entrar_gestao(login, "senha-" + login);
        r = g(c.operacao, c.argumentos);
        EXPECT_FALSE(r.contains("requer_autorizacao")) << rotulo << " -> " << r.dump();
    }
    // Only the calls the key opened wrote: the first entry of 1 and the adjustment to 3.
    EXPECT_EQ(reler<Produto>(cafe)->estoque, Decimal::de_texto("3"));
    // The entry and the adjustment were each called three times, six calls in all, and only two
    // left a movement: 10 + 1 = 11, then set to 3.
    EXPECT_EQ(contar("movimentacoes_estoque"), movimentos + 2);
}

TEST_F(Retaguarda, estoque_entrada_digitada_ajuste_movimentos_e_abaixo_do_minimo) {
    const int64_t cafe = produto("7890000000017", "Café 500 g", "18.90", "10");
    const int64_t acucar = produto("7890000000024", "Açúcar 1 kg", "4.50", "1");
    {
        // The minimum is committed in a session of its own, closed before the operations below
        // read the product.
        auto s = sessao();
        s.obter<Produto>(acucar)->estoque_minimo = Decimal::de_texto("5");
        s.commit();
    }
    usuario("Ana", "ana", "senha-ana");
    entrar_gestao("ana", "senha-ana");

    // The comma is accepted as the decimal sign, so 10 + 2.5 gives 12.5, and the spaces around the
    // reason are dropped.
    Json r = g("registrar_entrada", {cafe, "2,5", "  Nota 123  "});
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["movimentacao"]["tipo"], "Entrada");
    EXPECT_EQ(r["movimentacao"]["quantidade"], 2.5);
    EXPECT_EQ(r["movimentacao"]["estoque_apos"], 12.5);
    EXPECT_EQ(r["movimentacao"]["motivo"], "Nota 123");
    EXPECT_EQ(r["produto"]["estoque"], 12.5);
    // The counter's lookup sees the new stock.
    EXPECT_EQ(reler<Produto>(cafe)->estoque, Decimal::de_texto("12.5"));

    // The quantity given is the stock to end with, not a difference: going from 12.5 to 10 records
    // a movement of 2.5, without a sign though the stock fell. With no reason given, a standard
    // one is written.
    r = g("ajustar_estoque", {cafe, "10"});
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["movimentacao"]["tipo"], "Ajuste");
    EXPECT_EQ(r["movimentacao"]["quantidade"], 2.5);
    EXPECT_EQ(r["movimentacao"]["estoque_apos"], 10);
    EXPECT_EQ(r["movimentacao"]["motivo"], "Ajuste de inventario");

    r = g("listar_movimentacoes", {cafe});
    ASSERT_EQ(r["ok"], true) << r.dump();
    // At least two rather than exactly two, leaving room for a movement recorded with the
    // product's opening stock.
    ASSERT_GE(r["movimentacoes"].size(), 2u);
    // The newest comes first: the adjustment made last is ahead of the entry.
    EXPECT_EQ(r["movimentacoes"][0]["tipo"], "Ajuste");
    EXPECT_EQ(r["movimentacoes"][1]["tipo"], "Entrada");
    EXPECT_EQ(r["movimentacoes"][0]["produto"], "Café 500 g");
    for (auto& m : r["movimentacoes"]) EXPECT_EQ(m["produto_id"], cafe);
    // A null product asks for the movements of all products, and the second argument limits how
    // many come back.
    EXPECT_EQ(g("listar_movimentacoes", {nullptr, 1})["movimentacoes"].size(), 1u);

    r = g("produtos_abaixo_minimo");
    ASSERT_EQ(r["ok"], true) << r.dump();
    // Only the sugar is listed, with 1 in stock against a minimum of 5; the coffee has 10 and no
    // minimum set here.
    ASSERT_EQ(r["produtos"].size(), 1u) << r.dump();
    EXPECT_EQ(r["produtos"][0]["id"], acucar);
    EXPECT_EQ(r["produtos"][0]["estoque"], 1);
    EXPECT_EQ(r["produtos"][0]["estoque_minimo"], 5);
}

TEST_F(Retaguarda, argumentos_errados_e_recusas_do_servico_com_a_mensagem_sem_escrever) {
    const int64_t cafe = produto("7890000000017", "Café 500 g", "18.90", "10");
    usuario("Ana", "ana", "senha-ana");
    entrar_gestao("ana", "senha-ana");
    const int64_t movimentos = contar("movimentacoes_estoque");
    // A real file that is not a database. It serves twice: as the copy to restore, and as the
    // parent of a backup folder that cannot be created because a file stands in its place. The
    // stream is a temporary, closed at once, so the text is written before the calls begin.
    const fs::path texto = dados.base() / "notas.txt";
    { std::ofstream(texto) << "isto não é um banco de dados, só um texto qualquer com algumas linhas\n"; }
    struct Caso {
        std::string operacao;
        Json argumentos;
        std::string erro;  // the whole message, or its start when it ends in "…"
    };
    // Mixes arguments of the wrong type, values the service refuses, and paths that cannot be
    // used. "1.234,5" is refused although "2,5" is accepted elsewhere: a comma may mark the
    // decimals, but not together with a thousands point. The two nfse() calls run while the table
    // is built, so their drafts exist before the first operation. No company is registered in this
    // test, which is what previa_nfse complains about.
    const std::vector<Caso> casos = {
        {"registrar_entrada", {cafe, 2.5}, "O argumento 'quantidade' de registrar_entrada deve ser um texto."},
        {"registrar_entrada", {"um", "1"}, "O argumento 'produto_id' de registrar_entrada deve ser um número inteiro."},
        {"registrar_entrada", {cafe, "0"}, "Quantidade deve ser maior que zero."},
        {"registrar_entrada", {cafe, "-1"}, "Quantidade deve ser maior que zero."},
        {"registrar_entrada", {cafe, "abc"}, "Quantidade invalida."},
        {"registrar_entrada", {cafe, "1.234,5"}, "Quantidade invalida."},
        {"registrar_entrada", {424242, "1"}, "Produto nao encontrado."},
        {"ajustar_estoque", {cafe, "NaN"}, "Quantidade invalida."},
        {"listar_movimentacoes", {"cafe"}, "O produto deve ser o número do cadastro, ou nenhum para todos."},
        {"listar_movimentacoes", {nullptr, 0}, "O limite deve ser de 1 a 1000 movimentações."},
        {"alternar_tipo_os", {424242, true}, "Tipo de ordem de serviço não encontrado."},
        {"alternar_tipo_os", {1, "sim"}, "O argumento 'ativo' de alternar_tipo_os deve ser verdadeiro ou falso."},
        {"campos_tipo_os", {424242}, "Tipo de ordem de serviço não encontrado."},
        {"listar_nfse", {"Outra"}, "Tipo de NFS-e inválido: use Prestado ou Tomado."},
        {"transmitir_nfse", {424242}, "NFS-e não encontrada."},
        {"cancelar_nfse", {nfse(), "Serviço não prestado ao cliente"}, "Só é possível cancelar uma NFS-e autorizada."},
        {"previa_nfse", {nfse()}, "Cadastre os dados da empresa antes de gerar a prévia."},
        {"restaurar_backup", {""}, "Arquivo não encontrado: "},
        {"restaurar_backup", {dados.base().string()}, "Arquivo não encontrado: " + dados.base().string()},
        {"restaurar_backup", {texto.string()}, "O arquivo não é um banco SQLite válido: …"},
        {"executar_backup", {(texto / "dentro").string()}, "Não foi possível usar o diretório: …"},
    };
    for (const auto& c : casos) {
        Json r;
        // Wrong types arrive as an exception and the services' refusals as an answer; turning the
        // first into the second lets one set of checks cover both.
        try {
            r = g(c.operacao, c.argumentos);
        } catch (const pdv::ArgumentosInvalidosError& e) {
            r = PdvApi::_falha(e.what());  // the shells answer it so, with status 400
        }
        const std::string rotulo = c.operacao + " " + c.argumentos.dump() + " -> " + r.dump();
        EXPECT_EQ(r["ok"], false) << rotulo;
        const std::string erro = r.value("erro", "");
        // The mark takes three bytes in UTF-8, so its own size is cut off, not one character. Only
        // the start is compared because what follows changes from run to run, such as the
        // temporary folder's path.
        if (c.erro.ends_with("…"))
            EXPECT_TRUE(erro.starts_with(c.erro.substr(0, c.erro.size() - std::string("…").size()))) << rotulo;
        else
            EXPECT_EQ(erro, c.erro) << rotulo;
    }
    // The count and the stock are read after all the cases, so one refused call that wrote anyway
    // is enough to fail here.
    EXPECT_EQ(contar("movimentacoes_estoque"), movimentos);
    EXPECT_EQ(reler<Produto>(cafe)->estoque, Decimal::de_texto("10"));
    EXPECT_EQ(contar("historicos_backup"), 0) << "uma pasta que não serve não deixa histórico";
}

TEST_F(Retaguarda, backup_historico_e_restauracao_pedem_reinicio) {
    const int64_t cafe = produto("7890000000017", "Café 500 g", "18.90", "10");
    usuario("Ana", "ana", "senha-ana");
    entrar_gestao("ana", "senha-ana");
    // Taken while the coffee's stock is 10, the figure the restore must bring back.
    Json copia = g("executar_backup", {pasta_copias()});
    ASSERT_EQ(copia["ok"], true) << copia.dump();
    const std::string caminho = copia["caminho"];
    EXPECT_TRUE(fs::is_regular_file(caminho));
    EXPECT_EQ(fs::path(caminho).parent_path(), fs::path(pasta_copias()));
    EXPECT_EQ(copia["mensagem"], "Backup gerado em " + caminho);

    Json lista = g("listar_backups");
    ASSERT_EQ(lista["ok"], true) << lista.dump();
    // The copy just made is the whole history, so the first entry can be checked by position.
    ASSERT_EQ(lista["backups"].size(), 1u);
    EXPECT_EQ(lista["backups"][0]["caminho_arquivo"], caminho);
    EXPECT_EQ(lista["backups"][0]["sucesso"], true);
    EXPECT_EQ(lista["backups"][0]["existe"], true);

    // Written after the copy: gone after the restore, kept in the safety copy.
    ASSERT_EQ(g("registrar_entrada", {cafe, "5"})["ok"], true);
    // The stock is 15 when the restore begins (10 + 5). The restore first keeps that state in a
    // safety copy, then puts the older one back: 10 in the running database, 15 in the safety
    // copy.
    Json r = g("restaurar_backup", {caminho});
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["reiniciar"], true);
    EXPECT_EQ(r["restaurado_de"], caminho);
    EXPECT_TRUE(fs::is_regular_file(r["copia_seguranca"].get<std::string>()));
    EXPECT_EQ(reler<Produto>(cafe)->estoque, Decimal::de_texto("10"));
    // Opens the safety copy as a database of its own, apart from the running one, which proves
    // that the file can be read and not just that it exists.
    Sessao seguranca(Motor::abrir(r["copia_seguranca"].get<std::string>()));
    EXPECT_EQ(seguranca.obter<Produto>(cafe)->estoque, Decimal::de_texto("15"));
}

TEST_F(Retaguarda, tipos_de_os_com_a_chave_e_os_campos) {
    usuario("Ana", "ana", "senha-ana");
    entrar_gestao("ana", "senha-ana");
    Json r = g("listar_tipos_os");
    ASSERT_EQ(r["ok"], true) << r.dump();
    ASSERT_EQ(r["tipos"].size(), 50u);
    Json eletro;
    // All the types start switched off, and the one wanted is found by its key, so its place in
    // the list does not matter.
    for (auto& t : r["tipos"]) {
        EXPECT_EQ(t["ativo"], false) << t.dump();
        if (t["chave"] == "eletrodomesticos") eletro = t;
    }
    // Stays null if the key was not found; stopping here gives one clear failure instead of a
    // series of null comparisons.
    ASSERT_TRUE(eletro.is_object());
    EXPECT_EQ(eletro["nome"], "Eletrodomésticos");
    // Arrays are compared in order, so a step out of its sequence fails as much as a missing one.
    EXPECT_EQ(eletro["etapas"], Json({"Recebido", "Diagnóstico", "Aguardando aprovação", "Em execução",
                                      "Pronto para retirada"}));
    EXPECT_EQ(eletro["documentos"], Json({"NFSe", "NFe", "NFCe"}));
    EXPECT_EQ(eletro["agendado"], false);

    const int64_t id = eletro["id"];
    r = g("alternar_tipo_os", {id, true});
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["tipo"]["ativo"], true);
    // Read again from the database, since the answer alone would not show that the change was
    // saved.
    EXPECT_TRUE(reler<TipoOrdemServico>(id)->ativo);

    r = g("campos_tipo_os", {id});
    ASSERT_EQ(r["ok"], true) << r.dump();
    ASSERT_EQ(r["campos"].size(), 6u);
    // The whole object is compared, so a property added to the answer, renamed or dropped also
    // fails, including the two that are null for a field without a condition.
    EXPECT_EQ(r["campos"][0], Json::parse(R"({"nome": "aparelho", "rotulo": "Aparelho", "tipo_campo": "texto",
        "opcoes": [], "obrigatorio": true, "ordem": 0, "campo_condicional": null, "valor_condicional": null})"));
    EXPECT_EQ(r["campos"][4]["opcoes"], Json({"110V", "220V", "Bivolt"}));
    EXPECT_EQ(g("alternar_tipo_os", {id, false})["tipo"]["ativo"], false);
}

TEST_F(Retaguarda, nfse_transmitida_consultada_cancelada_pela_nossa_biblioteca) {
    // Must come before the transmission: it gives the company its certificate, its municipal
    // registration and the first RPS number.
    prestador_de_servicos();
    const int64_t id = nfse();
    usuario("Ana", "ana", "senha-ana");
    entrar_gestao("ana", "senha-ana");
    Json r = g("situacao_nfse");
    ASSERT_EQ(r["ok"], true) << r.dump();
    // Checked ahead of the rest, so that a wrong setup shows here and not as a failed transmission
    // further on.
    EXPECT_EQ(r["pode_emitir"], true) << r.dump();

    r = g("previa_nfse", {id});
    ASSERT_EQ(r["ok"], true) << r.dump();
    // Looks for the description written by nfse(), which shows that the preview was built from
    // this invoice; it needs no transmission first.
    EXPECT_NE(r["ini"].get<std::string>().find("Discriminacao = Conserto de notebook"), std::string::npos) << r.dump();

    r = g("transmitir_nfse", {id});
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["resultado"]["situacao"], "Autorizada") << r.dump();
    EXPECT_EQ(r["nfse"]["status"], "Autorizada");
    // Comes from the company's proximo_numero_rps of 1, while the number and the verification code
    // below were not in the draft and come with the authorisation.
    EXPECT_EQ(r["nfse"]["rps_numero"], 1);
    EXPECT_GT(r["nfse"]["numero"].get<int64_t>(), 0);
    EXPECT_NE(r["nfse"]["codigo_verificacao"], "");

    r = g("consultar_nfse", {id});
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["resultado"]["situacao"], "Autorizada");

    r = g("cancelar_nfse", {id, "curto"});
    EXPECT_EQ(r["ok"], true) << r.dump();  // the provider's refusal is a result, not a failure
    EXPECT_NE(r["resultado"]["situacao"], "Cancelada") << r.dump();
    // The refused cancellation leaves the invoice authorised, and that is the state the next
    // attempt needs: only an authorised invoice can be cancelled.
    EXPECT_EQ(r["nfse"]["status"], "Autorizada");
    r = g("cancelar_nfse", {id, "Serviço lançado em duplicidade"});
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["resultado"]["situacao"], "Cancelada") << r.dump();
    EXPECT_EQ(r["nfse"]["status"], "Cancelada");

    r = g("listar_nfse", {"Prestado"});
    // Cancelling changes the status of the same invoice; it stays in the list and no second one
    // appears.
    ASSERT_EQ(r["nfse"].size(), 1u);
    EXPECT_EQ(r["nfse"][0]["status"], "Cancelada");
    EXPECT_EQ(r["nfse"][0]["tomador"], "JOSE DA SILVA");
    EXPECT_EQ(r["nfse"][0]["valor_servicos"], 150.0);
}

// The shell serving both bridges on its own context, as the program runs it.
class RetaguardaNoNavegador : public Retaguarda {
protected:
    // Starts the shell on a thread of its own and returns only when its port is known, so a test
    // can send requests straight away.
    void SetUp() override {
        Retaguarda::SetUp();
        fs::create_directories(ui.caminho() / "gestao");
        std::ofstream(ui.caminho() / "gestao" / "index.html") << "<p>retaguarda</p>";
        contexto = g_main_context_new();
        laco = g_main_loop_new(contexto, FALSE);
        std::promise<std::uint16_t> pronto;
        linha = std::thread([&] {
            // Made the thread's default before the server is built, so that event sources which
            // follow the default are attached to the context this loop runs, not to the global
            // one.
            g_main_context_push_thread_default(contexto);
            {
                // The block destroys the server and the long calls on this thread before the
                // context is popped. Locals go in reverse order, so the server goes first and the
                // object it was given for long calls outlives it.
                pdv::ChamadasLongas longas;
                pdv::ServidorNavegador s(pdv::Ponte(api, pdv::catalogo_pdv()), longas,
                                         pdv::OpcoesNavegador{ui.caminho(), pdv::teste::TOKEN, 0},
                                         pdv::Ponte(gestao, pdv::catalogo_gestao()));
                // The server was asked for port 0, meaning whichever is free, so the real number
                // has to be handed over to the test's thread.
                pronto.set_value(s.porta());
                g_main_loop_run(laco);
            }
            g_main_context_pop_thread_default(contexto);
        });
        // Blocks until the other thread has built the server.
        porta = pronto.get_future().get();
    }
    // The order matters: release a stopped copy, end the loop, wait for its thread, and only then
    // let go of the loop and the context, which that thread uses until it finishes.
    void TearDown() override {
        // A test that stopped early leaves no copy waiting at its gate (the shell would wait for it).
        try {
            // Throws future_error when the test has already released the gate, which is the normal
            // end; the empty catch is for that case.
            soltar.set_value();
        } catch (const std::future_error&) {
        }
        // While the loop's thread holds the context, the quit is queued to run there and wakes the
        // loop. Returning G_SOURCE_REMOVE makes it run once.
        g_main_context_invoke(
            contexto,
            [](gpointer l) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(l));
                return G_SOURCE_REMOVE;
            },
            laco);
        // After this nothing else runs on the shell's thread, so what it was using can be
        // released.
        linha.join();
        g_main_loop_unref(laco);
        g_main_context_unref(contexto);
        teste::Retaguarda::TearDown();
    }

    // Sends the arguments as a JSON list in the body, with the same token the server was started
    // with. It blocks until the answer comes, so a call that is going to be stopped midway must be
    // made from another thread.
    Json post(const std::string& raiz, const std::string& operacao, const Json& argumentos) {
        return json_de(pdv::teste::requisitar(porta, "POST", raiz + operacao, argumentos.dump(),
                                              {"Host: 127.0.0.1:" + std::to_string(porta),
                                               "X-Pelmar-Token: " + pdv::teste::TOKEN}));
    }
    // The path's root chooses the bridge: /gestao/api/ reaches the back office and /api/ the
    // counter, both on the same port.
    Json gestao_http(const std::string& operacao, const Json& argumentos = Json::array()) {
        return post("/gestao/api/", operacao, argumentos);
    }
    Json balcao_http(const std::string& operacao, const Json& argumentos = Json::array()) {
        return post("/api/", operacao, argumentos);
    }

    // Stops the copy or the restore at `etapa` until `soltar` is fulfilled; `chegou` when it is there.
    void parar_em(const std::string& etapa) {
        // The future is shared because the function stored as the hook must be copyable. It is
        // taken from soltar as it stands now, so a second stop needs new promises before this
        // call.
        auto solta = soltar.get_future().share();
        backup_service::_definir_etapa([this, etapa, solta](std::string_view e) {
            // The hook is called with the name of each stage reached, and the others must go
            // through without waiting.
            if (e != etapa) return;
            // Signals before waiting, or the test would never learn that the stage was reached. A
            // promise can be fulfilled once, so each call to parar_em is good for a single stop.
            chegou.set_value();
            solta.wait();
        });
    }

    teste::PastaTemporaria ui;
    GMainContext* contexto = nullptr;
    GMainLoop* laco = nullptr;
    std::thread linha;
    std::uint16_t porta = 0;
    std::promise<void> chegou, soltar;
};

TEST_F(RetaguardaNoNavegador, copia_e_restauracao_correm_fora_do_laco_e_o_balcao_segue_atendendo) {
    produto("7890000000017", "Café 500 g", "18.90", "10");
    usuario("Ana", "ana", "senha-ana");
    ASSERT_EQ(gestao_http("entrar", {"ana", "senha-ana"})["ok"], true);

    // The copy stopped with its read open: the counter and the back office answer meanwhile.
    parar_em("leitura_aberta");
    // The request waits for its answer, so it goes on a separate thread while this one plays the
    // other users.
    auto copia = std::async(std::launch::async, [&] { return gestao_http("executar_backup", {pasta_copias()}); });
    // Waits for the stage itself and not for a fixed time. If it is never reached, the message
    // shows the answer the copy gave instead.
    ASSERT_EQ(chegou.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready) << copia.get().dump();
    EXPECT_EQ(balcao_http("buscar_produto", {"7890000000017"})["ok"], true);
    // The history gets its entry only when the copy is done: none while it is stopped here, one
    // during the restore below.
    EXPECT_EQ(gestao_http("listar_backups")["backups"].size(), 0u);
    // A wait of zero only asks whether the answer has come. That it has not proves that the two
    // calls above were served during the copy, not after it.
    EXPECT_EQ(copia.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    soltar.set_value();
    const Json feita = copia.get();
    ASSERT_EQ(feita["ok"], true) << feita.dump();

    // The restore stopped holding the write lock: reads are served, and its answer comes after.
    chegou = {};
    // Both promises were used up by the first stop, and a promise gives its future only once. They
    // are replaced before parar_em takes the new one.
    soltar = {};
    parar_em("trava_tomada");
    // Json::array keeps the path inside a list; plain braces around a single Json value may be
    // taken as a copy of that value.
    auto restauracao =
        std::async(std::launch::async, [&] { return gestao_http("restaurar_backup", Json::array({feita["caminho"]})); });
    ASSERT_EQ(chegou.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << restauracao.get().dump();
    EXPECT_EQ(balcao_http("buscar_produto", {"7890000000017"})["ok"], true);
    EXPECT_EQ(gestao_http("listar_backups")["backups"].size(), 1u);
    // The same proof as for the copy: the restore was still holding its lock when the product
    // search and the list were answered.
    EXPECT_EQ(restauracao.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    soltar.set_value();
    const Json r = restauracao.get();
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["reiniciar"], true);
}

TEST_F(Retaguarda, o_menu_oferece_as_paginas_pela_chave_de_cada_uma) {
    usuario("Ana", "ana", "senha-ana");
    usuario("Bia", "bia", "senha-bia", grupo_gestao("Atendimento", "Clientes"));
    // A group's keys are given as one text separated by commas.
    usuario("Caio", "caio", "senha-caio", grupo_gestao("Copias", "Backup,CentralModulos"));
    usuario("Davi", "davi", "senha-davi", grupo_gestao("Cobranca", "Remessas"));
    usuario("Eva", "eva", "senha-eva", grupo_gestao("Notas recebidas", "NfseTomados"));
    // One key of a page made of parts (payables only; the CIAP only) offers the page.
    usuario("Edu", "edu", "senha-edu", grupo_gestao("Contas", "ContasPagar,Ciap"));
    // Logs the previous user out, logs this one in and returns the page keys in the order of the
    // menu. The password is built from the login, so a new user here must keep to the "senha-"
    // pattern.
    auto paginas = [this](const std::string& login) {
        gestao.sair();
        entrar_gestao(login, "senha-" + login);
        const Json menu = g("cadastros");
        std::vector<std::string> r;
        for (auto& p : menu["paginas"]) r.push_back(p["chave"]);
        return r;
    };
    // Ana, created without a group, is offered all twelve pages; comparing vectors checks their
    // order too.
    EXPECT_EQ(paginas("ana"), (std::vector<std::string>{"estoque", "tipos_os", "backup", "boletos", "remessas",
                                                        "nfse_prestadas", "nfse_tomadas", "parcelas", "conciliacao",
                                                        "saldos_contas", "fluxo_caixa", "livros"}));
    // A key that opens none of these pages gives an empty list, not a refusal of the menu.
    EXPECT_EQ(paginas("bia"), std::vector<std::string>{});
    // The group names Backup first, yet tipos_os comes ahead: the order is the menu's, not the
    // group's.
    EXPECT_EQ(paginas("caio"), (std::vector<std::string>{"tipos_os", "backup"}));
    EXPECT_EQ(paginas("davi"), (std::vector<std::string>{"remessas"}));
    EXPECT_EQ(paginas("eva"), (std::vector<std::string>{"nfse_tomadas"}));
    // ContasPagar alone brings parcelas, and Ciap alone brings livros.
    EXPECT_EQ(paginas("edu"), (std::vector<std::string>{"parcelas", "livros"}));
}
