// The configuration records the counter edits, through the bridge: sign-in, the records the
// counter may reach, the Configuracoes key with the supervisor's path, secrets that never come
// back, and refusals that leave the record as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdv/balcao.h"
#include "pelmar_core/dados/segredos.h"
#include "pelmar_core/models/impressora.h"
#include "pelmar_core/models/sincronizacao.h"
#include "pelmar_core/services/sistema/sistema_service.h"
#include "pelmar_pdv/ponte.h"

using namespace pelmar;
using namespace pelmar::core;
using pelmar::pdv::PdvApi;

namespace {

// Calls ler_configuracao and salvar_configuracao as the page would and compares each answer with
// the row actually stored. Three accounts cover the permission paths: Carla lacks the
// Configuracoes key, Ana has it, and Davi holds only Sangria, so he can't authorize for Carla.
// guardado reads a column with plain SQL, past the bridge, which is how a test sees that a refusal
// wrote nothing or that a secret is stored protected. Apart from the first case, tests sign in
// before calling.
class Registros : public teste::Balcao {
protected:
    // The base fixture goes first, because the accounts, groups and station below are written into
    // the data folder it prepares.
    void SetUp() override {
        Balcao::SetUp();
        usuario("Carla", "carla", "senha-carla", grupo("Caixas", chaves_pdv_sem({"Configuracoes"})));
        usuario("Ana", "ana", "senha-ana");  // no link row: full access in a one-company shop
        usuario("Davi", "davi", "senha-davi", grupo("Fiscais", "Sangria"));
        terminal("PDV-01");
    }

    // The stored text of a column, as the file holds it (a secret in its protected form).
    static std::string guardado(const std::string& tabela, const std::string& coluna) {
        // Reads the row with the lowest id. "(nulo)" stands for no row, a NULL and also a value
        // that isn't text, so this suits text columns only; an integer such as colunas would
        // always come back as "(nulo)".
        auto s = sessao();
        auto v = s.escalar("SELECT \"" + coluna + "\" FROM \"" + tabela + "\" ORDER BY id LIMIT 1");
        if (!v || !std::holds_alternative<std::string>(*v)) return "(nulo)";
        return std::get<std::string>(*v);
    }

    // Credentials passed as the third argument of salvar_configuracao, where a supervisor
    // authorizes the call without becoming the operator.
    const Json ANA = {{"login", "ana"}, {"senha", "senha-ana"}};
};

}  // namespace

// Ana's valid credentials come with the save and still don't help: a supervisor can authorize an
// operator but can't stand in for one who never signed in.
TEST_F(Registros, sem_ninguem_autenticado_nao_le_nem_grava) {
    EXPECT_EQ(chamar("ler_configuracao", {"impressora"}), PdvApi::_sem_login());
    EXPECT_EQ(chamar("salvar_configuracao", {"impressora", {{"porta", "/tmp/lp0"}}, ANA}), PdvApi::_sem_login());
    EXPECT_EQ(guardado("configuracoes_impressora", "porta"), "(nulo)");
}

TEST_F(Registros, cada_registro_do_balcao_e_lido_com_os_seus_padroes) {
    entrar("carla", "senha-carla");  // reading needs no permission
    struct Caso {
        std::string chave, campo;
        Json esperado;
    };
    // The expected values keep their JSON types, so 48 as a number and true as a boolean must
    // match; the text "48" would fail.
    const std::vector<Caso> casos = {
        {"impressora", "colunas", 48},
        {"impressora", "imprimir_ao_finalizar", true},
        {"sincronizacao", "porta", 5432},
        {"sincronizacao", "exigir_ssl", true},
        {"sincronizacao", "ultimo_erro", nullptr},
        {"empresa", "razao_social", "Minha Empresa"},
        {"parametros", "nfe_55", true},
        {"parametros", "serie_nfce", 1},
        {"personalizacao", "cor_primaria", "#1E3A5F"},
    };
    for (const auto& c : casos) {
        auto r = chamar("ler_configuracao", {c.chave});
        // Stops the test on a refusal, since the answer would then have no values to compare.
        ASSERT_EQ(r["ok"], true) << c.chave << r.dump();
        // Every field of the record comes, and nothing else.
        EXPECT_EQ(r["valores"].size(), sistema_service::obter_configuracao(c.chave).campos.size()) << c.chave;
        // Indexing a missing key yields null, so for ultimo_erro this line alone couldn't tell an
        // absent field from an empty one. The size check before it covers that.
        EXPECT_EQ(r["valores"][c.campo], c.esperado) << c.chave << "." << c.campo;
    }
}

// The save carries credentials that could authorize it, yet the answer is the plain refusal
// without requer_autorizacao: which record is asked for is settled before permission.
TEST_F(Registros, registro_da_retaguarda_ou_desconhecido_e_recusado_sem_pedir_supervisor) {
    entrar("carla", "senha-carla");
    struct Caso {
        std::string chave, erro;
    };
    // Two kinds of refusal: records that exist but belong to the back office, and names that match
    // no record at all, the empty one included.
    const std::vector<Caso> casos = {
        {"email", "A configuração 'email' é mantida na retaguarda."},
        {"pix", "A configuração 'pix' é mantida na retaguarda."},
        {"agendamento_backup", "A configuração 'agendamento_backup' é mantida na retaguarda."},
        {"terminal", "Configuração desconhecida: terminal"},
        {"", "Configuração desconhecida: "},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(chamar("ler_configuracao", {c.chave}), PdvApi::_falha(c.erro)) << c.chave;
        EXPECT_EQ(chamar("salvar_configuracao", {c.chave, {{"smtp_host", "smtp.exemplo.com"}}, ANA}),
                  PdvApi::_falha(c.erro))
            << c.chave;
    }
    // Not even a row with defaults was created, by the reads or by the saves.
    EXPECT_EQ(contar("configuracoes_email"), 0);
}

TEST_F(Registros, gravar_sem_a_chave_pede_supervisor_e_com_ele_grava_e_responde_o_registro) {
    entrar("carla", "senha-carla");
    // Sent as a form would send it, with stray spaces and a number as text. Once saved they come
    // back as "/tmp/lp0" and 42.
    const Json dados = {{"porta", "  /tmp/lp0 "}, {"colunas", "42"}};
    EXPECT_EQ(chamar("salvar_configuracao", {"impressora", dados}),
              Json::parse(R"({"ok": false, "erro": "Sem permissão para Configuracoes.",
                              "requer_autorizacao": "Configuracoes"})"));
    EXPECT_EQ(guardado("configuracoes_impressora", "porta"), "(nulo)");

    // A supervisor without the key, and a wrong password, are refused and the operator stays.
    const Json recusas[] = {
        Json::parse(R"({"ok": false, "erro": "Davi também não tem permissão para Configuracoes.",
                        "requer_autorizacao": "Configuracoes"})"),
        Json::parse(R"({"ok": false, "erro": "Login ou senha inválidos.", "requer_autorizacao": "Configuracoes"})"),
    };
    // The refusal still names requer_autorizacao, so the page can ask for another supervisor.
    // Comparing the whole answer proves no other field slipped in.
    EXPECT_EQ(chamar("salvar_configuracao", {"impressora", dados, {{"login", "davi"}, {"senha", "senha-davi"}}}),
              recusas[0]);
    EXPECT_EQ(chamar("salvar_configuracao", {"impressora", dados, {{"login", "ana"}, {"senha", "errada"}}}), recusas[1]);
    // Checked after both attempts: trying a supervisor's login must not replace or end Carla's
    // session.
    EXPECT_EQ(chamar("sessao_atual")["nome"], "Carla");
    EXPECT_EQ(guardado("configuracoes_impressora", "porta"), "(nulo)");

    auto r = chamar("salvar_configuracao", {"impressora", dados, ANA});
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["valores"]["porta"], "/tmp/lp0");
    EXPECT_EQ(r["valores"]["colunas"], 42);
    EXPECT_EQ(r["valores"]["copias"], 1);  // what was not sent stays as it was
    // The save must answer what a fresh read would give, so the page can show the reply without
    // asking again.
    EXPECT_EQ(r["valores"], chamar("ler_configuracao", {"impressora"})["valores"]);
    // Reads the record back through the model, because guardado can't show an integer column.
    EXPECT_EQ(reler<ConfiguracaoImpressora>(1)->colunas, 42);
}

// The colour is stored in upper case, #a1b2c3 becoming #A1B2C3, and the status answer must carry
// the new value right away.
TEST_F(Registros, operador_com_a_chave_grava_sem_supervisor) {
    entrar("ana", "senha-ana");
    auto r = chamar("salvar_configuracao", {"personalizacao", {{"cor_primaria", "#a1b2c3"}}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["valores"]["cor_primaria"], "#A1B2C3");
    EXPECT_EQ(chamar("status")["cor_primaria"], "#A1B2C3");
}

TEST_F(Registros, segredo_nunca_volta_fica_protegido_e_permanece_quando_o_formulario_o_manda_vazio) {
    entrar("ana", "senha-ana");
    struct Caso {
        std::string chave, campo, tabela;
    };
    // Two of the records, empresa and parametros, keep their fields in the same table, empresas,
    // so each case names its own table and column.
    const std::vector<Caso> casos = {
        {"empresa", "senha_certificado", "empresas"},
        {"parametros", "csc", "empresas"},
        {"sincronizacao", "senha", "configuracoes_sincronizacao"},
    };
    // The table names every secret field of the counter's records: a new one must join it.
    size_t secretos = 0;
    // Counts the columns the models mark as secret. Each field of a record must name a column of
    // its model, as the result of the lookup is used unchecked.
    for (const char* chave : {"impressora", "sincronizacao", "empresa", "parametros", "personalizacao"}) {
        const auto& cfg = sistema_service::obter_configuracao(chave);
        for (const auto& campo : cfg.campos) secretos += cfg.modelo->coluna(campo.nome)->segredo;
    }
    EXPECT_EQ(secretos, casos.size());

    for (const auto& c : casos) {
        // The field's name is part of the text, so each case stores a different secret and a
        // mix-up between columns would show.
        const std::string segredo = "s3gr3d0-" + c.campo;
        auto salvo = chamar("salvar_configuracao", {c.chave, {{c.campo, segredo}}});
        ASSERT_EQ(salvo["ok"], true) << c.chave << salvo.dump();
        // The field comes back as empty text, not left out, so the answer keeps its full set of
        // fields.
        EXPECT_EQ(salvo["valores"][c.campo], "") << c.chave;
        EXPECT_EQ(chamar("ler_configuracao", {c.chave})["valores"][c.campo], "") << c.chave;
        const std::string protegido = guardado(c.tabela, c.campo);
        // Three separate properties: the stored text is recognized as protected, it doesn't
        // contain the secret in clear, and opening it gives back exactly what was sent.
        EXPECT_TRUE(segredos::protegido(protegido)) << c.chave << ": " << protegido;
        EXPECT_EQ(protegido.find(segredo), std::string::npos) << c.chave;
        EXPECT_EQ(segredos::abrir(protegido), segredo) << c.chave;

        // The form sends the secret back empty: the stored one stays, untouched.
        ASSERT_EQ(chamar("salvar_configuracao", {c.chave, {{c.campo, ""}}})["ok"], true) << c.chave;
        // Null has to mean the same as empty text: keep what is stored. A secret therefore can't
        // be erased by sending either one.
        ASSERT_EQ(chamar("salvar_configuracao", {c.chave, {{c.campo, nullptr}}})["ok"], true) << c.chave;
        // Compares the protected text itself, so the column must not have been rewritten at all,
        // even with the same secret.
        EXPECT_EQ(guardado(c.tabela, c.campo), protegido) << c.chave;
    }
}

TEST_F(Registros, valor_recusado_responde_a_mensagem_e_nada_daquele_registro_muda) {
    entrar("ana", "senha-ana");
    struct Caso {
        std::string chave;
        Json dados;
        std::string erro, tabela, coluna_intacta;
    };
    // Most cases send a good value along with the bad one and then watch the good one's column.
    // With colunas at 100, one over the limit of 99, porta must not become /tmp/lp9: a record is
    // saved whole or not at all.
    const std::vector<Caso> casos = {
        {"impressora", {{"porta", "/tmp/lp9"}, {"colunas", 100}}, "Colunas do papel não pode ser maior que 99.",
         "configuracoes_impressora", "porta"},
        {"personalizacao", {{"cor_primaria", "azul"}}, "Informe a cor no formato #RRGGBB.", "configuracoes_aparencia",
         "cor_primaria"},
        {"sincronizacao", {{"host", "pg.loja"}, {"porta", "cinco"}}, "Porta deve ser um número inteiro.",
         "configuracoes_sincronizacao", "host"},
        {"empresa", {{"razao_social", "   "}, {"cidade", "Recife"}}, "O campo Razão social é obrigatório.", "empresas",
         "cidade"},
        {"parametros", {{"serie_nfe", 1000}, {"impressora_nfe", "DANFE"}}, "Série não pode ser maior que 999.",
         "empresas", "impressora_nfe"},
        {"parametros", {{"rbt12", "12345678901234.56"}, {"impressora_nfe", "DANFE"}},
         "RBT12 (R$) tem valor grande demais para ser guardado.",
         "empresas", "impressora_nfe"},
    };
    for (const auto& c : casos) {
        chamar("ler_configuracao", {c.chave});  // the row exists, with its defaults
        // Taken from the file and not written into the table of cases, since the columns start
        // from different defaults and some hold no text.
        const std::string antes = guardado(c.tabela, c.coluna_intacta);
        EXPECT_EQ(chamar("salvar_configuracao", {c.chave, c.dados}), PdvApi::_falha(c.erro)) << c.chave;
        EXPECT_EQ(guardado(c.tabela, c.coluna_intacta), antes) << c.chave;
    }
}

TEST_F(Registros, argumentos_de_tipo_errado_sao_recusados_com_mensagem) {
    entrar("ana", "senha-ana");
    struct Caso {
        std::string operacao;
        Json argumentos;
        std::string erro;
    };
    // An empty list is refused as dados although it holds nothing, while an empty dictionary
    // passes and lets the check reach autorizacao. Arguments are given as the whole list, so
    // Json::array() means a call without any.
    const std::vector<Caso> casos = {
        {"ler_configuracao", {1}, "O argumento 'chave' de ler_configuracao deve ser um texto."},
        {"ler_configuracao", Json::array(), "Falta o argumento 'chave' de ler_configuracao."},
        {"salvar_configuracao", {"impressora", "porta=x"},
         "O argumento 'dados' de salvar_configuracao deve ser um dicionário."},
        {"salvar_configuracao", {"impressora", Json::array()},
         "O argumento 'dados' de salvar_configuracao deve ser um dicionário."},
        {"salvar_configuracao", {"impressora", Json::object(), "ana"},
         "O argumento 'autorizacao' de salvar_configuracao deve ser um dicionário."},
    };
    for (const auto& c : casos) {
        // These errors leave the catalogue as exceptions, not as answers with ok false. Another
        // exception type isn't caught here and fails the test.
        try {
            chamar(c.operacao, c.argumentos);
            // Reached only if the call returned, so a wrongly accepted argument counts as a
            // failure and the remaining cases still run.
            ADD_FAILURE() << c.operacao << c.argumentos.dump() << " foi aceito";
        } catch (const pdv::ArgumentosInvalidosError& e) {
            EXPECT_EQ(std::string(e.what()), c.erro);
        }
    }
    // A field sent as the wrong kind of value is the record's refusal, not a failure of the bridge.
    EXPECT_EQ(chamar("salvar_configuracao", {"impressora", {{"copias", Json::array({1})}}}),
              PdvApi::_falha("Vias deve ser um número inteiro."));
}
