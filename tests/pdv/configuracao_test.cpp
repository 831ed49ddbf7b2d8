// The settings screen through the bridge: the answer block by block, saving record by record
// with the refusals the screen must show, who may save, the logo kept by path, the forms'
// descriptors, the certificate and the portal key taken in, and the portal's messages.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "apoio/servidor_portal.h"
#include "pdv/balcao.h"
#include "pdv/emitente_de_teste.h"
#include "pelmar_core/acbr/config.h"
#include "pelmar_core/base/base64.h"
#include "pelmar_core/dados/segredos.h"
#include "pelmar_core/models/impressora.h"
#include "pelmar_core/services/sistema/instalacao.h"

using namespace pelmar;
using namespace pelmar::core;
namespace fs = std::filesystem;

namespace {

// A window whose file dialog answers what the test set, and counts how often it was shown.
struct JanelaComDialogo : pdv::Janela {
    // Left empty, it stands for a cancelled dialog, and the operation answers cancelado. A path
    // set here stands for the file the user picked.
    std::optional<std::string> resposta;
    // Tells the order of checks apart: a refusal for want of permission that still raised this
    // count came after the dialog, not before it.
    int dialogos = 0;
    // Holds the filters of the latest call only, since each dialog overwrites them.
    std::vector<FiltroArquivo> filtros;
    // The window actions do nothing, because these tests only reach the window through its file
    // dialog.
    void alternar_tela_cheia() override {}
    void minimizar() override {}
    void fechar() override {}
    // Records the call before answering, so the count and the filters are there even when the
    // answer is a cancellation. The first argument is ignored.
    std::optional<std::string> escolher_arquivo(const std::string&, const std::vector<FiltroArquivo>& f) override {
        ++dialogos;
        filtros = f;
        return resposta;
    }
};

// Reads in binary so that certificates and other files compare byte for byte. A file that cannot
// be opened reads as an empty string, not as an error.
std::string ler(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Signs in through the bridge but checks results in two ways: by the answer of chamar and by the
// stored records, fetched with the helpers below. Ana may change settings and Carla may not, so
// one pair of users covers both sides of the permission.
class Configuracoes : public teste::Balcao {
protected:
    void SetUp() override {
        // This override replaces the base's SetUp, which would not run unless called here. It goes
        // before the users are added.
        Balcao::SetUp();
        usuario("Ana", "ana", "senha-ana");  // full access
        // Carla's group lacks Configuracoes, so she can be signed in and still refused. That
        // separates a missing permission (requer_autorizacao) from a missing login (requer_login).
        usuario("Carla", "carla", "senha-carla", grupo("Caixas", chaves_pdv_sem({"Configuracoes"})));
    }

    // Adds a station and a company but no printer record, so a_impressora() stays null until a
    // save creates one. Tests that expect "nothing saved" depend on that.
    void com_terminal_e_empresa() {
        terminal("PDV-01");
        auto e = std::make_shared<Empresa>();
        e->razao_social = "Mercado Pelmar";
        e->cnpj = "12.345.678/0001-95";
        gravar(e);
    }

    // The blocks travel by position, in the order printer, station, NFC-e, NF-e, appearance,
    // credential. Null means the block was not sent, which differs from an empty object: an empty
    // station block that is accepted clears timeout_inatividade.
    Json salvar(Json impressora, Json terminal_, Json nfce = nullptr, Json nfe = nullptr, Json personalizacao = nullptr,
                Json autorizacao = nullptr) {
        // The braces build a JSON array of six arguments, nulls included, so the credential always
        // lands in the last position.
        return chamar("salvar_configuracoes", {impressora, terminal_, nfce, nfe, personalizacao, autorizacao});
    }

    // Looks the record up again at each call, taking the lowest id. Call it after the operation
    // under test, since a pointer fetched earlier need not show the change.
    static std::shared_ptr<Terminal> o_terminal() { return sessao().primeiro<Terminal>("ORDER BY id"); }
    // Null while no printer was ever saved, which is how the permission tests see that a refused
    // save created nothing.
    static std::shared_ptr<ConfiguracaoImpressora> a_impressora() {
        return sessao().primeiro<ConfiguracaoImpressora>("ORDER BY id");
    }
    // Read through the model, csc and senha_certificado come out in clear. To see how they are
    // stored, the tests query the column with SQL instead.
    static std::shared_ptr<Empresa> a_empresa() { return sessao().primeiro<Empresa>("ORDER BY id"); }

    // The supervisor's credential, given as an argument of the very call that needs it. The user
    // signed in at the counter does not change.
    const Json ANA = {{"login", "ana"}, {"senha", "senha-ana"}};
};

}  // namespace

TEST_F(Configuracoes, sem_login_cada_operacao_pede_o_login) {
    // The arguments have the right types and count on purpose: wrong ones make chamar throw
    // instead of answering, and the missing login would not be seen. "YWJj" is no certificate
    // either, so the login must be asked for before the content is looked at.
    const std::vector<std::pair<std::string, Json>> casos = {
        {"obter_configuracoes", Json::array()},
        {"salvar_configuracoes", {Json::object(), Json::object()}},
        {"limpar_logotipo", Json::array()},
        {"descrever_configuracao", {"impressora"}},
        {"enviar_certificado", {"a1.pfx", "YWJj"}},
        {"salvar_chave_portal", {"chave"}},
        {"testar_certificado", Json::array()},
        {"status_servico_nfe", {"55"}},
        {"ler_configuracao", {"empresa"}},
        {"salvar_configuracao", {"empresa", {{"razao_social", "X"}}}},
    };
    for (const auto& [operacao, argumentos] : casos) {
        auto r = chamar(operacao, argumentos);
        EXPECT_EQ(r["ok"], false) << operacao;
        // value() with a default turns an absent key into a failed expectation that prints the
        // answer.
        EXPECT_EQ(r.value("requer_login", false), true) << operacao << r.dump();
    }
    // In the browser there is no dialog: said before anything else.
    EXPECT_EQ(chamar("selecionar_logotipo")["erro"], "Disponível apenas no aplicativo.");
    EXPECT_EQ(chamar("selecionar_certificado")["erro"], "Disponível apenas no aplicativo.");
    // The provider's messages need nobody signed in.
    EXPECT_EQ(chamar("listar_avisos"), Json::parse(R"({"ok": true, "mensagens": []})"));
    // No message was stored, so the refusal comes from looking up id 7 and not from the missing
    // login.
    EXPECT_EQ(chamar("marcar_mensagem_lida", {7})["erro"], "Mensagem não encontrada.");
}

// Nothing but users exists here, so each value answered is a default and not a stored one. The
// blocks are compared whole: a key added, dropped or renamed in the answer fails the test.
TEST_F(Configuracoes, sem_impressora_terminal_nem_empresa_responde_os_padroes) {
    entrar("ana", "senha-ana");
    auto r = chamar("obter_configuracoes");
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["impressora"], Json::parse(R"({"ativo": false, "imprimir_ao_finalizar": true, "modelo": 1, "porta": "",
        "colunas": 48, "copias": 1, "cortar_papel": true, "abrir_gaveta": false, "cabecalho": "", "rodape": ""})"));
    // A null timeout_inatividade is the state with no lock time set. The 30 is the same default
    // that the station's form descriptor announces in padrao.
    EXPECT_EQ(r["terminal"], Json::parse(R"({"modo_estoque": "Bloquear", "exigir_supervisor_desconto": false,
        "timeout_inatividade": null, "tempo_tela_ociosa": 30})"));
    EXPECT_EQ(r["geral"], Json::parse(R"({"logotipo_base64": "", "cor_primaria": "#1E3A5F"})"));
    EXPECT_EQ(r["nfce"], Json::parse(R"({"nfce_65": false, "serie_nfce": 1, "proximo_numero_nfce": 1, "csc": "",
        "id_token": "", "impressora_nfce": ""})"));
    // ambiente_nfe is answered as text, "2", while the company record keeps it as a number. The
    // series and the next number stay numeric in both.
    EXPECT_EQ(r["nfe"], Json::parse(R"({"nfe_55": true, "ambiente_nfe": "2", "serie_nfe": 1, "proximo_numero_nfe": 1,
        "impressora_nfe": ""})"));
    // Stops the test here if the count differs, because the next line indexes the list. Entry 1
    // carries valor 1, the modelo answered by default in the printer block above.
    ASSERT_EQ(r["modelos"].size(), 13u);
    EXPECT_EQ(r["modelos"][1], Json::parse(R"({"valor": 1, "rotulo": "ESC/POS — Epson e compatíveis"})"));
    EXPECT_TRUE(r["portas"].is_array());
}

// Each case starts from a station with 45 s idle time and a lock after 10 min, and the printer
// record with 48 columns. The printer block always carries copias 3, so whether the printer
// record was saved shows in its copies.
TEST_F(Configuracoes, casos_de_gravacao) {
    // The station and the company are made once and the loop rewinds their values. The printer
    // record is missing at first and is created by the first turn of the loop.
    com_terminal_e_empresa();
    entrar("ana", "senha-ana");
    struct Caso {
        const char* nome;
        Json impressora, terminal, nfce, nfe, personalizacao;
        std::string erro;            // empty: ok true
        bool impressora_gravada;     // copias became 3
        int64_t ociosa;              // the station's idle time after
        // Empty when the station must end with no lock time, 10 when the case must not have
        // touched it.
        std::optional<int64_t> inatividade;
    };
    // Names only copias, so it also shows that a key left out of the printer block keeps its
    // value: colunas stays 48.
    const Json I = {{"copias", 3}};
    // The cases fix the order of saving. A refused printer block stops everything. A refused
    // station block leaves the printer saved. A refused company block (series, colour) leaves the
    // printer saved but the station untouched: its empty block would have cleared the lock time,
    // yet 10 remains. Within the station, leaving out tempo_tela_ociosa keeps 45 while leaving out
    // timeout_inatividade clears it, which is why "ociosa 5" sends the 10 again.
    const std::vector<Caso> casos = {
        {"ociosa 4", I, {{"tempo_tela_ociosa", 4}}, nullptr, nullptr, nullptr,
         "O tempo da tela ociosa deve ser de pelo menos 5 segundos.", true, 45, 10},
        {"ociosa 5", I, {{"tempo_tela_ociosa", 5}, {"timeout_inatividade", 10}}, nullptr, nullptr, nullptr, "", true, 5, 10},
        {"ociosa vazia", I, {{"tempo_tela_ociosa", ""}}, nullptr, nullptr, nullptr,
         "O tempo da tela ociosa deve ser de pelo menos 5 segundos.", true, 45, 10},
        {"ociosa em texto", I, {{"tempo_tela_ociosa", "abc"}}, nullptr, nullptr, nullptr,
         "O tempo da tela ociosa deve ser de pelo menos 5 segundos.", true, 45, 10},
        {"sem ociosa nem inatividade", I, Json::object(), nullptr, nullptr, nullptr, "", true, 45, std::nullopt},
        {"inatividade em texto", I, {{"timeout_inatividade", "15"}}, nullptr, nullptr, nullptr, "", true, 45, 15},
        {"inatividade vazia", I, {{"timeout_inatividade", ""}}, nullptr, nullptr, nullptr, "", true, 45, std::nullopt},
        {"inatividade fracionária", I, {{"timeout_inatividade", 1.5}}, nullptr, nullptr, nullptr,
         "Bloquear tela após (min) deve ser um número inteiro.", true, 45, 10},
        {"inatividade por extenso", I, {{"timeout_inatividade", "dez"}}, nullptr, nullptr, nullptr,
         "Bloquear tela após (min) deve ser um número inteiro.", true, 45, 10},
        {"colunas 100", {{"copias", 3}, {"colunas", 100}}, Json::object(), nullptr, nullptr, nullptr,
         "Colunas do papel não pode ser maior que 99.", false, 45, 10},
        {"colunas esvaziada", {{"copias", 3}, {"colunas", ""}}, Json::object(), nullptr, nullptr, nullptr,
         "O campo Colunas do papel é obrigatório.", false, 45, 10},
        {"série da NF-e esvaziada", I, Json::object(), nullptr, {{"serie_nfe", nullptr}}, nullptr,
         "O campo Série é obrigatório.", true, 45, 10},
        {"cor sem #", I, Json::object(), nullptr, nullptr, {{"cor_primaria", "1E3A5F"}},
         "Informe a cor no formato #RRGGBB.", true, 45, 10},
        {"modo de estoque desconhecido", I, {{"modo_estoque", "Vender"}}, nullptr, nullptr, nullptr,
         "Valor inválido em Estoque insuficiente: Vender", true, 45, 10},
    };
    for (const auto& c : casos) {
        {
            // The inner scope ends this session before the operation under test runs.
            auto s = sessao();
            auto t = s.primeiro<Terminal>("ORDER BY id");
            t->tempo_tela_ociosa = 45;
            t->timeout_inatividade = 10;
            auto i = s.primeiro<ConfiguracaoImpressora>("ORDER BY id");
            // Only the first case gets here without a record; the later ones reuse it.
            if (!i) {
                i = std::make_shared<ConfiguracaoImpressora>();
                s.adicionar(i);
            }
            i->copias = 1;
            i->colunas = 48;
            // Without the commit the next case would start from what the previous one left, such
            // as an idle time of 5, instead of 45, 10, 1 and 48.
            s.commit();
        }
        auto r = salvar(c.impressora, c.terminal, c.nfce, c.nfe, c.personalizacao);
        // Both answers are compared whole. A refusal has just ok and erro, so a value refused by
        // validation cannot pass for one that asks for a login or a permission.
        if (c.erro.empty())
            EXPECT_EQ(r, Json::parse(R"({"ok": true})")) << c.nome << r.dump();
        else
            EXPECT_EQ(r, Json({{"ok", false}, {"erro", c.erro}})) << c.nome;
        EXPECT_EQ(a_impressora()->copias, c.impressora_gravada ? 3 : 1) << c.nome;
        // Matters for the two cases that send another value, 100 and an empty text: the refusal
        // must leave the paper width as it was, along with the copies sent beside it.
        EXPECT_EQ(a_impressora()->colunas, 48) << c.nome;
        EXPECT_EQ(o_terminal()->tempo_tela_ociosa, c.ociosa) << c.nome;
        EXPECT_EQ(o_terminal()->timeout_inatividade, c.inatividade) << c.nome;
    }
    // The case that emptied the NF-e series was refused, and no other case sends one, so the
    // company still has its default of 1.
    EXPECT_EQ(a_empresa()->serie_nfe, 1);
}

TEST_F(Configuracoes, valores_convertidos_como_o_balcao_os_usa) {
    com_terminal_e_empresa();
    entrar("ana", "senha-ana");
    // The values come as a form may send them: numbers in text, a path with blanks around it, an
    // option in lower case, 1 for true. The save must convert them instead of refusing them.
    auto r = salvar({{"porta", "  /dev/usb/lp0 "}, {"modelo", "2"}, {"cabecalho", ""}},
                    {{"modo_estoque", "alertar"}, {"exigir_supervisor_desconto", 1}},
                    {{"serie_nfce", "7"}, {"ambiente_nfe", "2"}}, {{"ambiente_nfe", "1"}, {"serie_nfe", 3}},
                    {{"cor_primaria", "#1e3a5f"}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(a_impressora()->porta, "/dev/usb/lp0");
    EXPECT_EQ(a_impressora()->modelo, 2);
    // An empty text is stored as no value at all, not as an empty string.
    EXPECT_EQ(a_impressora()->cabecalho, std::nullopt);
    // The option is matched without regard to case and stored in its own spelling, so "alertar"
    // becomes "Alertar".
    EXPECT_EQ(o_terminal()->modo_estoque, "Alertar");
    EXPECT_TRUE(o_terminal()->exigir_supervisor_desconto);
    auto e = a_empresa();
    EXPECT_EQ(e->serie_nfce, 7);
    EXPECT_EQ(e->ambiente_nfe, 1);  // the NF-e block wins over the same key of the NFC-e block
    EXPECT_EQ(e->serie_nfe, 3);
    auto lido = chamar("obter_configuracoes");
    // Stored as the number 1 just above and answered as the text "1", the form in which the screen
    // also sends it.
    EXPECT_EQ(lido["nfe"]["ambiente_nfe"], "1");
    EXPECT_EQ(lido["geral"]["cor_primaria"], "#1E3A5F");
    EXPECT_EQ(lido["terminal"]["modo_estoque"], "Alertar");
}

TEST_F(Configuracoes, csc_guardado_protegido_nunca_respondido_e_mantido_quando_vazio) {
    com_terminal_e_empresa();
    entrar("ana", "senha-ana");
    ASSERT_EQ(salvar(Json::object(), Json::object(), {{"csc", "CSC-SECRETO-123"}, {"id_token", "000002"}})["ok"], true);
    // Goes past the model to the raw column, because the model would hand the value back already
    // in clear.
    auto guardado = [] {
        auto s = sessao();
        return std::get<std::string>(*s.escalar("SELECT csc FROM empresas ORDER BY id LIMIT 1"));
    };
    // The prefix marks a protected value; a stored text without it would be the CSC as typed.
    EXPECT_TRUE(guardado().starts_with(segredos::PREFIXO)) << "guardado em claro";
    EXPECT_EQ(a_empresa()->csc, "CSC-SECRETO-123");
    auto lido = chamar("obter_configuracoes");
    // The screen gets an empty field, so saving it unchanged sends an empty text back. That is why
    // the loop below demands that an empty CSC keep the stored one.
    EXPECT_EQ(lido["nfce"]["csc"], "");
    // Searches the entire answer, so the value cannot slip out under another key or block either.
    EXPECT_EQ(lido.dump().find("CSC-SECRETO"), std::string::npos);

    // Empty, blanks only and null must all mean "not typed". The id_token sent along changes from
    // 000002 to 000003, which proves that the save itself took place and only the CSC was kept.
    for (Json vazio : {Json(""), Json("   "), Json(nullptr)}) {
        ASSERT_EQ(salvar(Json::object(), Json::object(), {{"csc", vazio}, {"id_token", "000003"}})["ok"], true);
        EXPECT_EQ(a_empresa()->csc, "CSC-SECRETO-123") << vazio.dump();
    }
    EXPECT_EQ(a_empresa()->id_token, "000003");
}

TEST_F(Configuracoes, quem_pode_gravar) {
    com_terminal_e_empresa();
    entrar("carla", "senha-carla");
    // Anyone signed in reads.
    EXPECT_EQ(chamar("obter_configuracoes")["ok"], true);
    // Both blocks would be valid, so only the permission can refuse them. The checks that follow
    // find no printer record and the station's idle time still at its default of 30.
    auto r = salvar({{"copias", 2}}, {{"tempo_tela_ociosa", 60}});
    EXPECT_EQ(r["requer_autorizacao"], "Configuracoes") << r.dump();
    EXPECT_EQ(r.value("requer_login", false), false);
    EXPECT_EQ(a_impressora(), nullptr);
    EXPECT_EQ(o_terminal()->tempo_tela_ociosa, 30);

    // A supervisor's wrong password is refused like a missing permission; Carla stays signed in.
    r = salvar({{"copias", 2}}, Json::object(), nullptr, nullptr, nullptr, {{"login", "ana"}, {"senha", "errada"}});
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["requer_autorizacao"], "Configuracoes") << r.dump();
    EXPECT_FALSE(r.contains("requer_login")) << r.dump();
    // The credential was only tried for that one call: failing it neither signs Carla out nor puts
    // Ana in her place.
    EXPECT_EQ(chamar("sessao_atual")["login"], "carla");
    EXPECT_EQ(a_impressora(), nullptr);

    // With Ana's credential in the same call.
    r = salvar({{"copias", 2}}, {{"tempo_tela_ociosa", 60}}, nullptr, nullptr, nullptr, ANA);
    EXPECT_EQ(r["ok"], true) << r.dump();
    // The same values that were refused to Carla alone are now stored, and the printer record
    // comes into being with this save.
    EXPECT_EQ(a_impressora()->copias, 2);
    EXPECT_EQ(o_terminal()->tempo_tela_ociosa, 60);

    // The contents are not valid ones ("YWJj" decodes to the three letters abc), so an answer
    // asking for the permission shows that it is checked before the arguments are examined. The
    // certificate goes both with and without a typed password.
    for (const auto& [operacao, argumentos] : std::vector<std::pair<std::string, Json>>{
             {"limpar_logotipo", Json::array()},
             {"enviar_certificado", {"a1.pfx", "YWJj"}},
             {"enviar_certificado", {"a1.pfx", "YWJj", "senha"}},
             {"testar_certificado", Json::array()},
             {"salvar_configuracao", {"empresa", {{"razao_social", "Outra"}}}},
             {"salvar_chave_portal", {"k"}}})
        EXPECT_EQ(chamar(operacao, argumentos)["requer_autorizacao"], "Configuracoes") << operacao;
    EXPECT_EQ(a_empresa()->razao_social, "Mercado Pelmar");
}

TEST_F(Configuracoes, argumentos_de_tipo_errado_sao_recusados_e_o_balcao_segue) {
    entrar("ana", "senha-ana");
    // These are refused while the arguments are matched to the operation's parameters, so chamar
    // throws instead of answering ok false. A missing argument counts as well as a wrong type, and
    // numbers are not turned into text: 55 is refused where "55" is accepted.
    const std::vector<std::pair<std::string, Json>> casos = {
        {"salvar_configuracoes", {"impressora", Json::object()}},
        {"salvar_configuracoes", {Json::object(), Json::array()}},
        {"salvar_configuracoes", {Json::object(), Json::object(), "nfce"}},
        {"descrever_configuracao", {42}},
        {"enviar_certificado", {"a1.pfx", 7}},
        {"enviar_certificado", {"a1.pfx", "YWJj", 7}},
        {"selecionar_certificado", {Json::object()}},
        {"testar_certificado", Json::array({Json::array()})},
        {"status_servico_nfe", {55}},
        {"salvar_chave_portal", {Json::object()}},
        {"marcar_mensagem_lida", Json::array()},
    };
    for (const auto& [operacao, argumentos] : casos)
        EXPECT_THROW(chamar(operacao, argumentos), pdv::ArgumentosInvalidosError) << operacao << argumentos.dump();
    // The message id is different: a value of another type is let through and answered as an
    // unknown message. Null is answered this way too, while leaving the argument out throws, as in
    // the last case above.
    for (Json id : {Json("abc"), Json(-1), Json(nullptr), Json(1.5)})
        EXPECT_EQ(chamar("marcar_mensagem_lida", {id})["erro"], "Mensagem não encontrada.") << id.dump();
    // An ordinary call still works after the refusals, so none of the exceptions left the bridge
    // unusable.
    EXPECT_EQ(chamar("obter_configuracoes")["ok"], true);
}

TEST_F(Configuracoes, logotipo_escolhido_na_janela_e_lido_do_caminho_a_cada_vez) {
    terminal("PDV-01");
    JanelaComDialogo janela;
    // With a window set, the operation can show its dialog. Without one it answers that it exists
    // only in the application.
    api.definir_janela(&janela);
    entrar("carla", "senha-carla");
    // The dialog comes first: cancelled, nobody is asked for a permission.
    EXPECT_EQ(chamar("selecionar_logotipo"), Json::parse(R"({"ok": false, "cancelado": true})"));
    EXPECT_EQ(janela.dialogos, 1);
    // Guards the two index reads that follow.
    ASSERT_EQ(janela.filtros.size(), 2u);
    EXPECT_EQ(janela.filtros[0].nome, "Imagens (*.png;*.jpg;*.jpeg;*.gif;*.bmp)");
    EXPECT_EQ(janela.filtros[1].nome, "Todos os arquivos (*.*)");

    // The file lies in the test's own data folder. The temporary stream on the next line is
    // destroyed at the end of its statement, so the content is on disk before the bridge reads it.
    const fs::path logo = dados.base() / "logo.png";
    std::ofstream(logo, std::ios::binary) << "abc";
    janela.resposta = logo.string();
    // A file was picked this time and only then was the permission asked for, so the count goes
    // from 1 to 2 although the call was refused.
    EXPECT_EQ(chamar("selecionar_logotipo")["requer_autorizacao"], "Configuracoes");
    EXPECT_EQ(janela.dialogos, 2);

    // Ana's credential, but no company yet.
    EXPECT_EQ(chamar("selecionar_logotipo", {ANA})["erro"], "Cadastre os dados da empresa antes.");
    gravar(std::make_shared<Empresa>());
    auto r = chamar("selecionar_logotipo", {ANA});
    // The three bytes abc encode to YWJj. They are no real image, so the content is passed on as
    // it is, without being decoded.
    EXPECT_EQ(r, Json::parse(R"({"ok": true, "logotipo_base64": "data:image/png;base64,YWJj"})"));
    // The company keeps the path and not the picture, which is what lets the later reads follow
    // the file on disk.
    EXPECT_EQ(a_empresa()->logotipo_caminho, logo.string());
    EXPECT_EQ(chamar("obter_configuracoes")["geral"]["logotipo_base64"], "data:image/png;base64,YWJj");

    // Read each time: changed on disk shows changed, deleted shows none while the path stays.
    std::ofstream(logo, std::ios::binary) << "abcd";
    // Four bytes now, abcd, so the encoding grows to YWJjZA== with padding. No new choice or save
    // was needed.
    EXPECT_EQ(chamar("obter_configuracoes")["geral"]["logotipo_base64"], "data:image/png;base64,YWJjZA==");
    fs::remove(logo);
    EXPECT_EQ(chamar("obter_configuracoes")["geral"]["logotipo_base64"], "");
    EXPECT_EQ(a_empresa()->logotipo_caminho, logo.string());

    EXPECT_EQ(chamar("limpar_logotipo", {ANA}), Json::parse(R"({"ok": true})"));
    EXPECT_EQ(a_empresa()->logotipo_caminho, std::nullopt);
}

// Carla lacks the permission to change settings, yet she gets the descriptors: reading a form only
// takes a login.
TEST_F(Configuracoes, descreve_cada_formulario_do_catalogo_e_o_terminal) {
    entrar("carla", "senha-carla");
    auto r = chamar("descrever_configuracao", {"impressora"});
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["titulo"], "Impressora do caixa");
    EXPECT_EQ(r["configuracoes"], Json::array({"impressora"}));
    // The field is found by name, so its position may change. If it were gone, this would stay
    // null and the comparison would fail.
    Json colunas;
    for (auto& c : r["campos"])
        if (c["nome"] == "colunas") colunas = c;
    // The limits here are the ones the save applies: 100 columns are refused for being over the
    // maximum of 99, and 48 is the value answered when no printer is stored.
    EXPECT_EQ(colunas, Json::parse(R"({"nome": "colunas", "rotulo": "Colunas do papel", "tipo": "inteiro",
        "obrigatorio": false, "opcoes": [], "secao": "Equipamento", "aba": "Impressora", "grupo": "Sistema",
        "largura": 1, "padrao": 48, "minimo": 20.0, "maximo": 99.0, "somente_leitura": false})"));

    r = chamar("descrever_configuracao", {"empresa"});
    // One form may gather several configurations; this one lists seven, the printer among them,
    // and their order is part of what is checked.
    EXPECT_EQ(r["configuracoes"], Json::parse(R"(["empresa", "parametros", "email", "pix", "sincronizacao",
        "personalizacao", "impressora"])"));

    r = chamar("descrever_configuracao", {"terminal"});
    // The fields are read by index below, so both their number and their order are fixed here.
    ASSERT_EQ(r["campos"].size(), 4u);
    EXPECT_EQ(r["campos"][0]["rotulo"], "Estoque insuficiente");
    EXPECT_EQ(r["campos"][0]["opcoes"][2], Json::parse(R"({"valor": "Bloquear", "rotulo": "Bloquear a venda"})"));
    EXPECT_EQ(r["campos"][3]["padrao"], 30);
    // The same limit as in the saving cases, where 4 seconds are refused and 5 accepted.
    EXPECT_EQ(r["campos"][3]["minimo"], 5.0);
    EXPECT_EQ(r["campos"][2]["maximo"], 600.0);

    EXPECT_EQ(chamar("descrever_configuracao", {"balanca"}),
              Json::parse(R"({"ok": false, "erro": "Configuração desconhecida: balanca"})"));
}

TEST_F(Configuracoes, certificado_enviado_aberto_com_a_senha_e_guardado_so_para_o_dono) {
    entrar("ana", "senha-ana");
    const fs::path pfx = dados.base() / "enviado.pfx";
    // Makes a real certificate file that opens with teste::nfe::SENHA. Its bytes are kept to
    // compare with the stored copy later.
    teste::nfe::gerar_pfx(pfx);
    const std::string bytes = ler(pfx);
    const std::string b64 = base64(bytes);
    EXPECT_EQ(chamar("enviar_certificado", {"a1.pfx", b64})["erro"], "Cadastre os dados da empresa antes.");
    {
        auto e = std::make_shared<Empresa>();
        e->razao_social = "Mercado";
        e->cnpj = teste::nfe::CNPJ;
        // Wrong on purpose, so that a good file with a good name still fails at the last check,
        // the opening.
        e->senha_certificado = "outra-senha";
        gravar(e);
    }
    // Refusals, in the order they are checked; none writes a file or the path.
    const std::vector<std::tuple<std::string, std::string, std::string>> recusas = {
        {"a1.pfx", "", "O arquivo do certificado está vazio."},
        {"a1.pfx", "!!não é base64", "O arquivo do certificado não chegou inteiro: envie-o de novo."},
        {"a1.txt", b64, "O certificado A1 deve ser um arquivo .pfx ou .p12."},
        {"a1.pfx", base64("isto não é um PKCS#12"),
         "Não foi possível abrir o certificado com a senha cadastrada: confira o arquivo e a senha do certificado."},
        {"a1.PFX", b64,  // the stored password is another one
         "Não foi possível abrir o certificado com a senha cadastrada: confira o arquivo e a senha do certificado."},
    };
    // The last case, a1.PFX, reaches the password error and not the one about the extension, so
    // the extension is accepted in capitals too.
    for (const auto& [nome, conteudo, erro] : recusas)
        EXPECT_EQ(chamar("enviar_certificado", {nome, conteudo})["erro"], erro) << nome << " " << erro;
    EXPECT_EQ(a_empresa()->caminho_certificado, std::nullopt);

    {
        // Corrects the stored password directly in the record. From here on the same bytes that
        // were refused must open.
        auto s = sessao();
        s.primeiro<Empresa>("ORDER BY id")->senha_certificado = teste::nfe::SENHA;
        s.commit();
    }
    // A name that would climb out of the folder changes nothing: the file gets our own name.
    auto r = chamar("enviar_certificado", {"../../fora.pfx", b64});
    ASSERT_EQ(r["ok"], true) << r.dump();
    // Folder and file name derive from the company's CNPJ and a fixed name; nothing of the name
    // sent goes into the path.
    const fs::path esperado = acbr::config::diretorio_fiscal(teste::nfe::CNPJ) / "certificado_a1.pfx";
    EXPECT_EQ(r["caminho_certificado"], esperado.string());
    EXPECT_EQ(a_empresa()->caminho_certificado, esperado.string());
    EXPECT_EQ(ler(esperado), bytes);
    // Only the owner may read or write the file, and only the owner may enter its folder. The mask
    // leaves just the ordinary permission bits to compare.
    EXPECT_EQ(fs::status(esperado).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(esperado.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_FALSE(fs::exists(dados.base() / "fora.pfx"));

    // A file that fails later leaves the one stored in place.
    EXPECT_EQ(chamar("enviar_certificado", {"b.pfx", base64("lixo")})["ok"], false);
    // The refused file must not have replaced or truncated the good one, so the content is
    // compared and not merely the file's existence.
    EXPECT_EQ(ler(esperado), bytes);
}

TEST_F(Configuracoes, chave_do_portal_e_mensagens_pela_ponte) {
    com_terminal_e_empresa();
    entrar("ana", "senha-ana");
    teste::ServidorPortal portal;
    // Points the bridge to the test's own server. The variable belongs to the whole process, so it
    // is removed at the end to keep later tests from using this address.
    setenv("PELMAR_PORTAL_URL", portal.url().c_str(), 1);

    EXPECT_EQ(chamar("buscar_mensagens")["ok"], false) << "sem chave";
    auto r = chamar("salvar_chave_portal", {"chave secreta&1"});
    EXPECT_EQ(r, Json::parse(R"({"ok": true, "configurada": true})"));
    // An empty key means "not typed", as with the CSC: the answer is still configurada true.
    EXPECT_EQ(chamar("salvar_chave_portal", {""}), r) << "vazia mantém a guardada";
    // The key is looked for in the configuration file itself and, on the next line, in the entire
    // settings answer; neither may show it in clear.
    EXPECT_EQ(ler(instalacao::arquivo_configuracao()).find("chave secreta"), std::string::npos);
    EXPECT_EQ(chamar("obter_configuracoes").dump().find("chave secreta"), std::string::npos);

    portal.roteiro({{200, R"({"mensagens": [{"id": 3, "titulo": "Atualização", "corpo": "Nova versão.",
        "tipo": "Informativo", "criado_em": "2026-12-20T10:00:00Z"}, {"id": 4, "titulo": "Feriado",
        "corpo": "Suporte fechado.", "tipo": "Aviso", "criado_em": "2026-12-21T10:00:00Z"}]})"}});
    chamar("sair");  // no sign-in needed for the provider's notices
    r = chamar("buscar_mensagens");
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["novas"], 2);
    // The key has a blank and an ampersand on purpose. Sent without escaping, the ampersand would
    // end the parameter and the server would see a shorter key; it must arrive as a single,
    // complete value.
    EXPECT_EQ(portal.pedidos().at(0)["consulta"]["chave"], Json::array({"chave secreta&1"}));
    // The two messages are already stored, so receiving them again adds none.
    EXPECT_EQ(chamar("buscar_mensagens")["novas"], 0) << "as mesmas de novo";

    auto avisos = chamar("listar_avisos")["mensagens"];
    ASSERT_EQ(avisos.size(), 2u);
    // The newest comes first: the notice of the 21st is ahead of the one of the 20th, although the
    // portal sent them the other way round.
    EXPECT_EQ(avisos[0]["titulo"], "Feriado");
    // The time sent with a final Z is answered with the offset +00:00 spelled out, the same
    // instant.
    EXPECT_EQ(avisos[0]["criado_em"], "2026-12-21T10:00:00+00:00");
    // Marking a message as read takes it off the list, so only the other one remains below.
    EXPECT_EQ(chamar("marcar_mensagem_lida", {avisos[0]["id"]}), Json::parse(R"({"ok": true})"));
    avisos = chamar("listar_avisos")["mensagens"];
    ASSERT_EQ(avisos.size(), 1u);
    EXPECT_EQ(avisos[0]["titulo"], "Atualização");

    // The portal's own text reaches the screen unchanged, and the HTTP error becomes an ordinary
    // ok false answer instead of an exception.
    portal.roteiro({{403, R"({"erro": "Chave recusada pelo Portal."})"}});
    EXPECT_EQ(chamar("buscar_mensagens"), Json::parse(R"({"ok": false, "erro": "Chave recusada pelo Portal."})"));
    unsetenv("PELMAR_PORTAL_URL");
}

// A fresh install, nothing but the default company file: the owner types the company's data and
// CNPJ, and the certificate comes in with the password typed beside it.
TEST_F(Configuracoes, empresa_cadastrada_pela_tela_com_o_cnpj_conferido) {
    entrar("ana", "senha-ana");
    auto r = chamar("ler_configuracao", {"empresa"});
    ASSERT_EQ(r["ok"], true) << r.dump();
    // No company was added by this test, so these are the values of the default record, with the
    // CNPJ null until somebody types one.
    EXPECT_EQ(r["valores"]["razao_social"], "Minha Empresa");
    EXPECT_EQ(r["valores"]["cnpj"], nullptr);

    // 12.345.678/0001-95 by hand: 123456780001 under weights 5432 98765432 sums 222, 222 mod 11 is
    // 2, first digit 11 - 2 = 9; 1234567800019 under 6 5432 98765432 sums 237, 237 mod 11 is 6,
    // second digit 11 - 6 = 5.
    const std::vector<std::tuple<std::string, Json, std::string>> casos = {
        {"12.345.678/0001-95", "12345678000195", ""},
        {"12345678000195", "12345678000195", ""},
        {"", nullptr, ""},
        {"12.345.678/0001-96", "", "CNPJ inválido: confira os dígitos."},
        {"11.111.111/1111-11", "", "CNPJ inválido: confira os dígitos."},
        {"1234567800019", "", "O CNPJ deve ter 14 dígitos."},
    };
    // Accepted values are stored as digits alone, and an empty one as null. 11.111.111/1111-11 has
    // the right length but fails the arithmetic: twelve ones sum 58, 58 mod 11 is 3, so the first
    // check digit would be 8 and not 1. Thirteen digits get the message about length instead.
    for (const auto& [digitado, guardado, erro] : casos) {
        {
            auto s = sessao();
            // Written straight to the record, past the form's check, so that each case starts from
            // a value that none of them sends. An unchanged record can then be told from a saved
            // one.
            s.primeiro<Empresa>("ORDER BY id")->cnpj = "00000000000000";
            s.commit();
        }
        r = chamar("salvar_configuracao", {"empresa", {{"razao_social", "Mercado Novo"}, {"cnpj", digitado}}});
        if (erro.empty()) {
            ASSERT_EQ(r["ok"], true) << digitado << r.dump();
            EXPECT_EQ(r["valores"]["cnpj"], guardado) << digitado;
            EXPECT_EQ(a_empresa()->razao_social, "Mercado Novo");
        } else {
            EXPECT_EQ(r, Json({{"ok", false}, {"erro", erro}})) << digitado;
            EXPECT_EQ(a_empresa()->cnpj, "00000000000000") << "nada do registro muda: " << digitado;
        }
    }
    // Every accepted save updated the same record instead of adding a company.
    EXPECT_EQ(std::get<int64_t>(*sessao().escalar("SELECT COUNT(*) FROM empresas")), 1);
}

TEST_F(Configuracoes, certificado_com_a_senha_digitada_testado_e_o_servico_consultado) {
    entrar("ana", "senha-ana");
    ASSERT_EQ(chamar("salvar_configuracao",
                     {"empresa", {{"razao_social", "Mercado"}, {"cnpj", teste::nfe::CNPJ}, {"uf", "SP"}, {"codigo_ibge_municipio", "3550308"}}})["ok"],
              true);
    const fs::path pfx = dados.base() / "enviado.pfx";
    teste::nfe::gerar_pfx(pfx);
    const std::string b64 = base64(ler(pfx));

    // Nothing stored yet: the certificate test says what is missing.
    EXPECT_EQ(chamar("testar_certificado")["erro"], "Nenhum certificado informado.");
    // A wrong password typed: refused, nothing kept.
    EXPECT_EQ(chamar("enviar_certificado", {"a1.pfx", b64, "errada"})["erro"],
              "Não foi possível abrir o certificado com a senha informada: confira o arquivo e a senha do certificado.");
    // Neither the path nor the password may be kept when the file does not open with the password
    // typed.
    EXPECT_EQ(a_empresa()->caminho_certificado, std::nullopt);
    EXPECT_EQ(a_empresa()->senha_certificado, std::nullopt);

    // The right password opens the file and is stored together with it, so the certificate test
    // further down can be called without typing it again.
    auto r = chamar("enviar_certificado", {"a1.pfx", b64, teste::nfe::SENHA});
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r.dump().find(teste::nfe::SENHA), std::string::npos) << "a senha nunca volta";
    EXPECT_EQ(a_empresa()->senha_certificado, teste::nfe::SENHA);
    // Protected at rest: the file holds no clear password.
    const auto crua = std::get<std::string>(*sessao().escalar("SELECT senha_certificado FROM empresas"));
    EXPECT_TRUE(crua.starts_with(segredos::PREFIXO)) << "guardada em claro";
    // The form receives an empty field. Saving it as received must therefore keep the stored
    // password, which the next two checks confirm.
    EXPECT_EQ(chamar("ler_configuracao", {"empresa"})["valores"]["senha_certificado"], "");
    // Sent empty from the form, the stored one stays.
    ASSERT_EQ(chamar("salvar_configuracao", {"empresa", {{"senha_certificado", ""}}})["ok"], true);
    EXPECT_EQ(a_empresa()->senha_certificado, teste::nfe::SENHA);

    // The test with the stored password, then with a wrong one typed.
    r = chamar("testar_certificado");
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["valido"], true);
    // The company was registered with the CNPJ the test certificate is made for, so the two agree.
    EXPECT_EQ(r["cnpj_confere"], true);
    EXPECT_EQ(r["cnpj_empresa"], teste::nfe::CNPJ);
    EXPECT_EQ(r.dump().find(teste::nfe::SENHA), std::string::npos);
    // A password typed for the test is used instead of the stored one, which would have opened the
    // file.
    r = chamar("testar_certificado", {"errada"});
    EXPECT_EQ(r["ok"], false);
    // rfind with position 0 is a prefix check: only the beginning of the message is fixed here.
    EXPECT_EQ(r["erro"].get<std::string>().rfind("Não foi possível abrir o certificado", 0), 0u) << r.dump();

    // The authority's status: the model the company issues when none is named.
    r = chamar("status_servico_nfe", {"55"});
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["modelo"], "55");
    EXPECT_EQ(r["codigo"], 107);
    ASSERT_EQ(chamar("salvar_configuracoes",
                     {Json::object(), Json::object(), {{"nfce_65", true}, {"csc", "CSC-1"}, {"id_token", "000001"}}})["ok"],
              true);
    // No model is named. With nfce_65 just turned on, the answer is 65.
    EXPECT_EQ(chamar("status_servico_nfe")["modelo"], "65");
    EXPECT_EQ(chamar("status_servico_nfe", {"57"}),
              Json({{"ok", false}, {"erro", "Modelo inválido: use 55 (NF-e) ou 65 (NFC-e)."}}));
    // Anyone signed in may ask: it reveals nothing.
    usuario("Bia", "bia", "senha-bia", grupo("Só caixa", chaves_pdv_sem({"Configuracoes"})));
    // Bia's group lacks Configuracoes. Signing her in replaces Ana, and the two calls that follow
    // show that the status is open to her while the certificate test is not.
    entrar("bia", "senha-bia");
    EXPECT_EQ(chamar("status_servico_nfe", {"55"})["ok"], true);
    EXPECT_EQ(chamar("testar_certificado")["requer_autorizacao"], "Configuracoes");
}

TEST_F(Configuracoes, certificado_escolhido_na_janela) {
    JanelaComDialogo janela;
    api.definir_janela(&janela);
    entrar("carla", "senha-carla");  // without Configuracoes
    {
        auto e = std::make_shared<Empresa>();
        e->razao_social = "Mercado";
        e->cnpj = teste::nfe::CNPJ;
        gravar(e);
    }
    // The window starts with no answer set, so this first call is a cancelled dialog, and no
    // permission is mentioned although Carla lacks it.
    EXPECT_EQ(chamar("selecionar_certificado"), Json::parse(R"({"ok": false, "cancelado": true})"));
    const fs::path pfx = dados.base() / "escolhido.pfx";
    teste::nfe::gerar_pfx(pfx);
    janela.resposta = pfx.string();
    // The dialog first, then the permission.
    auto r = chamar("selecionar_certificado", {teste::nfe::SENHA});
    EXPECT_EQ(r["requer_autorizacao"], "Configuracoes") << r.dump();
    // One dialog for the cancelled call and one for the refused call: the file was chosen before
    // the permission was asked for.
    EXPECT_EQ(janela.dialogos, 2);
    EXPECT_EQ(janela.filtros.at(0).nome, "Certificado A1 (*.pfx;*.p12)");
    // Here the password is the first argument and the credential the second, unlike
    // selecionar_logotipo, which takes the credential first.
    r = chamar("selecionar_certificado", {teste::nfe::SENHA, ANA});
    ASSERT_EQ(r["ok"], true) << r.dump();
    const fs::path esperado = acbr::config::diretorio_fiscal(teste::nfe::CNPJ) / "certificado_a1.pfx";
    EXPECT_EQ(r["caminho_certificado"], esperado.string());
    // The chosen file is copied to the company's folder with the same bytes, under the same fixed
    // name as one sent by upload.
    EXPECT_EQ(ler(esperado), ler(pfx));
    EXPECT_EQ(a_empresa()->senha_certificado, teste::nfe::SENHA);
    // A file that is gone is said so, and the stored one stays.
    janela.resposta = (dados.base() / "sumiu.pfx").string();
    // The path was never written, so reading it fails even with a valid credential. The message
    // names the full path, and the certificate stored before keeps its content.
    EXPECT_EQ(chamar("selecionar_certificado", {"", ANA})["erro"],
              "Não foi possível ler o arquivo " + (dados.base() / "sumiu.pfx").string() + ".");
    EXPECT_EQ(ler(esperado), ler(pfx));
    // The window is a local object; the bridge must let go of its pointer before it is destroyed.
    api.definir_janela(nullptr);
}
