// Configuration records, the audit trail, alerts and the computer summary, each on a fresh
// company file (the default one, whose company table starts empty).
#include "pelmar_core/services/sistema/sistema_service.h"

#include <gtest/gtest.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "apoio/mensagem.h"
#include "apoio/pasta_temporaria.h"
#include "apoio/processos.h"
#include "pelmar_core/dados/segredos.h"
#include "pelmar_core/database.h"
#include "pelmar_core/models/cobranca.h"
#include "pelmar_core/models/email.h"
#include "pelmar_core/models/empresa.h"
#include "pelmar_core/models/impressora.h"

using namespace pelmar;
using namespace pelmar::core;
using namespace pelmar::core::sistema_service;

namespace {

// Fixture that gives each test its own data folder, key file and newly initialised installation.
// The helpers open a separate session per call, so a test that saves and then reads checks what
// was committed to the file, not objects still held by an earlier session. The service tests go
// through ler and salvar, while contar, linha and executar use plain SQL to look at or prepare
// stored values behind the service.
class Sistema : public ::testing::Test {
protected:
    // The order matters: state left by an earlier test is dropped first, then the key file is
    // pointed into this test's folder, and only then is the installation created. Initialising
    // before the key path is set would leave it running with whatever path was in force before.
    void SetUp() override {
        database::_reiniciar_estado();
        segredos::definir_arquivo_chave(dados.pelmar() / "segredos.chave");
        database::inicializar_instalacao();
    }
    // TearDown runs before the fixture's members are destroyed, so the database state is reset
    // while dados still exists.
    void TearDown() override { database::_reiniciar_estado(); }

    // Not a pure read: the first call for a key creates its row with the defaults, so tests also
    // call this just to make sure a row exists.
    static Json ler(const std::string& chave) {
        auto s = database::nova_sessao();
        return ler_configuracao(s, chave);
    }
    static void salvar(const std::string& chave, const Json& dados) {
        auto s = database::nova_sessao();
        salvar_configuracao(s, chave, dados);
    }
    // The query must return one integer: the result is dereferenced and read as int64_t, which
    // count(*) satisfies even on an empty table.
    static int64_t contar(const std::string& sql) {
        auto s = database::nova_sessao();
        return std::get<int64_t>(*s.escalar(sql));
    }
    // Returns the first row as stored, without the conversions ler applies, so encrypted secrets
    // stay encrypted and numbers keep their storage type. With no row, at(0) throws and the test
    // fails there.
    static Linha linha(const std::string& sql) {
        auto s = database::nova_sessao();
        return s.linhas(sql).at(0);
    }
    // Commits its own session, so the change is visible to the next helper call. It is the way to
    // create states that salvar would refuse or ignore, such as a blank company name or a
    // synchronisation time.
    static void executar(const std::string& sql, std::vector<Parametro> params = {}) {
        auto s = database::nova_sessao();
        s.executar(sql, std::move(params));
        s.commit();
    }
    // Fixes the expected exception type to SistemaInvalidoError, so the tests only have to compare
    // the message text.
    template <class F> static std::string mensagem_de(F&& f) {
        return teste::mensagem_de<SistemaInvalidoError>(std::forward<F>(f));
    }

    // Built with the fixture, before SetUp runs, because SetUp takes the key file path from it.
    teste::DadosTemporarios dados;
};

}  // namespace

// ---- catalogue --------------------------------------------------------------------------------------

TEST_F(Sistema, todo_campo_do_catalogo_e_uma_coluna_da_sua_tabela) {
    std::vector<std::string> chaves;
    for (auto& c : CONFIGURACOES()) {
        chaves.push_back(c.chave);
        // Walks the whole catalogue, so a field added later without a matching column fails here,
        // with its key and name in the output.
        for (auto& campo : c.campos) EXPECT_TRUE(c.modelo->coluna(campo.nome)) << c.chave << "." << campo.nome;
    }
    // Vector equality also compares the order, so moving an entry in the catalogue breaks this
    // check.
    EXPECT_EQ(chaves, (std::vector<std::string>{"empresa", "parametros", "email", "pix", "agendamento_backup",
                                                "impressora", "personalizacao", "sincronizacao"}));
    EXPECT_EQ(obter_configuracao("email").modelo->nome, "configuracoes_email");
    EXPECT_EQ(obter_configuracao("email").aba, "E-mail");
    EXPECT_EQ(obter_configuracao("email").grupo, "Sistema");
    EXPECT_EQ(obter_configuracao("parametros").titulo, "Parâmetros do Sistema");
    const auto& senha = *campo_por_nome(obter_configuracao("empresa").campos, "senha_certificado");
    EXPECT_EQ(senha.grupo, "Fiscal");
    EXPECT_EQ(senha.aba, "Certificado");
    EXPECT_EQ(senha.secao, "Certificado digital");
    const auto& serie = *campo_por_nome(obter_configuracao("parametros").campos, "serie_nfce");
    EXPECT_EQ(serie.aba, "NFC-e");
    // This declared maximum is the limit behind the refusal of series 1000 in a later test.
    EXPECT_EQ(*serie.maximo, Decimal(999));
    EXPECT_EQ(campo_por_nome(obter_configuracao("impressora").campos, "modelo")->opcoes.size(), 13u);
    EXPECT_EQ(mensagem_de([] { obter_configuracao("xyz"); }), "Configuração desconhecida: xyz");
}

TEST_F(Sistema, telas_agrupam_configuracoes) {
    // The order within a group is its own and differs from the catalogue: here impressora comes
    // last, after sincronizacao and personalizacao.
    EXPECT_EQ(grupo_da_configuracao("empresa"), (std::vector<std::string>{"empresa", "parametros", "email", "pix",
                                                                          "sincronizacao", "personalizacao",
                                                                          "impressora"}));
    // The backup schedule is not part of the larger group; asking for it gives a group holding
    // only itself.
    EXPECT_EQ(grupo_da_configuracao("agendamento_backup"), std::vector<std::string>{"agendamento_backup"});
}

// ---- reading and saving ------------------------------------------------------------------------------

TEST_F(Sistema, primeira_leitura_cria_a_linha_com_os_padroes) {
    // The table has to be empty first, otherwise the count of 1 after the read would not prove
    // that the read created the row.
    ASSERT_EQ(contar("SELECT count(*) FROM configuracoes_aparencia"), 0);
    EXPECT_EQ(ler("personalizacao"), (Json{{"cor_primaria", "#1E3A5F"}}));
    EXPECT_EQ(contar("SELECT count(*) FROM configuracoes_aparencia"), 1);
    // A second read must find the existing row instead of inserting another.
    ler("personalizacao");
    EXPECT_EQ(contar("SELECT count(*) FROM configuracoes_aparencia"), 1);

    ASSERT_EQ(contar("SELECT count(*) FROM empresas"), 0);
    Json empresa = ler("empresa");
    EXPECT_EQ(empresa["razao_social"], "Minha Empresa");
    EXPECT_EQ(empresa["crt"], 1);
    // An unset nullable column reads as null, while the unset secret on the next line reads as
    // empty text.
    EXPECT_EQ(empresa["cnpj"], nullptr);
    EXPECT_EQ(empresa["senha_certificado"], "");
    // The keys empresa and parametros are two views of the same empresas row, so this read must
    // not add a second company.
    Json parametros = ler("parametros");
    EXPECT_EQ(contar("SELECT count(*) FROM empresas"), 1);  // the same row
    EXPECT_EQ(parametros["ambiente_nfe"], 2);
    EXPECT_EQ(parametros["nfe_55"], true);
    EXPECT_EQ(parametros["serie_rps"], "1");
    EXPECT_EQ(parametros["rbt12"], nullptr);
    EXPECT_EQ(ler("sincronizacao")["ultima_sincronizacao"], nullptr);
}

TEST_F(Sistema, cor_guardada_em_maiusculas_e_nome_de_cor_recusado) {
    // Surrounding spaces are trimmed and the letters raised to capitals before storing.
    salvar("personalizacao", {{"cor_primaria", " #1e3a5f "}});
    EXPECT_EQ(ler("personalizacao")["cor_primaria"], "#1E3A5F");
    salvar("personalizacao", {{"cor_primaria", "#a0b1c2"}});
    EXPECT_EQ(ler("personalizacao")["cor_primaria"], "#A0B1C2");
    // Covers colour names, five and seven digits instead of six, letters outside hexadecimal, and
    // empty text. None of them may fall back to a default colour.
    for (const char* cor : {"azul", "vermelho", "#12345", "#1234567", "#GG0000", ""})
        EXPECT_EQ(mensagem_de([&] { salvar("personalizacao", {{"cor_primaria", cor}}); }),
                  "Informe a cor no formato #RRGGBB.")
            << cor;
    // After six refusals the last accepted colour is still there.
    EXPECT_EQ(ler("personalizacao")["cor_primaria"], "#A0B1C2");
}

TEST_F(Sistema, salvar_so_serie_nfce_muda_so_essa_coluna) {
    // Creates the row with its defaults, so that there is a company to load as the "before"
    // picture.
    ler("parametros");
    auto s = database::nova_sessao();
    auto antes = s.primeiro<Empresa>("ORDER BY id");
    // Closed before saving, so this session's open read does not overlap the write made by salvar.
    s.fechar();
    salvar("parametros", {{"serie_nfce", "7"}});
    auto s2 = database::nova_sessao();
    auto depois = s2.primeiro<Empresa>("ORDER BY id");
    EXPECT_EQ(depois->serie_nfce, 7);
    // Besides the field sent, a save may touch only these bookkeeping columns.
    const std::set<std::string> mudam{"serie_nfce", "alterado_em", "row_version", "pendente_sincronizacao"};
    // Compares through the model's own column list, so a column added later is covered without
    // changing this test.
    for (auto& c : Empresa::descritor().colunas) {
        if (mudam.count(c.nome)) continue;
        EXPECT_EQ(c.ler(*antes), c.ler(*depois)) << c.nome;
    }
}

TEST_F(Sistema, selects_numericos_guardados_como_inteiros_e_opcoes_no_caso_declarado) {
    // Values arrive as text, the way a form's select sends them, and must be stored as integers.
    salvar("empresa", {{"razao_social", "Mercado Bom Preço"}, {"crt", "3"}, {"regime_apuracao", "2"}});
    // The option "municipal" is matched without regard to case and stored in its declared
    // spelling, "Municipal".
    salvar("parametros", {{"ambiente_nfe", "1"}, {"nfse_padrao", "municipal"}, {"modo_adicao_valor", "2"},
                          {"anexo", "5"}, {"nfse_ambiente", "1"}});
    salvar("pix", {{"psp", "banco do brasil"}});
    salvar("impressora", {{"modelo", "8"}});
    // One row holds what was saved under both empresa and parametros. typeof shows the storage
    // class SQLite really used, which a plain comparison of printed values would hide.
    auto l = linha("SELECT crt, typeof(crt), regime_apuracao, ambiente_nfe, nfse_padrao, modo_adicao_valor, anexo, "
                   "nfse_ambiente FROM empresas");
    EXPECT_EQ(l[0], Valor{int64_t{3}});
    EXPECT_EQ(l[1], Valor{std::string("integer")});
    EXPECT_EQ(l[2], Valor{int64_t{2}});
    EXPECT_EQ(l[3], Valor{int64_t{1}});
    EXPECT_EQ(l[4], Valor{std::string("Municipal")});
    EXPECT_EQ(l[5], Valor{int64_t{2}});
    EXPECT_EQ(l[6], Valor{int64_t{5}});
    EXPECT_EQ(l[7], Valor{int64_t{1}});
    EXPECT_EQ(linha("SELECT psp FROM configuracoes_pix")[0], Valor{std::string("Banco do Brasil")});
    EXPECT_EQ(linha("SELECT modelo FROM configuracoes_impressora")[0], Valor{int64_t{8}});
    EXPECT_EQ(ler("empresa")["crt"], 3);
    // Empty text clears a nullable number: anexo was 5 and now reads as null. Integer columns that
    // do not accept null refuse the same input instead.
    salvar("parametros", {{"anexo", ""}, {"regime_apuracao", nullptr}});
    EXPECT_EQ(ler("parametros")["anexo"], nullptr);
    EXPECT_EQ(mensagem_de([] { salvar("impressora", {{"modelo", "13"}}); }), "Valor inválido em Modelo: 13");
}

TEST_F(Sistema, serie_1000_recusada_pelo_rotulo_e_nada_muda) {
    salvar("parametros", {{"serie_nfe", "5"}});
    // One valid and one invalid field are sent together, so the test shows that a save is all or
    // nothing. The message uses the field's label, "Série", and the catalogue limit of 999.
    EXPECT_EQ(mensagem_de([] { salvar("parametros", {{"serie_nfce", "9"}, {"serie_nfe", "1000"}}); }),
              "Série não pode ser maior que 999.");
    Json p = ler("parametros");
    EXPECT_EQ(p["serie_nfe"], 5);
    EXPECT_EQ(p["serie_nfce"], 1);  // converted before the failure, rolled back with it
}

TEST_F(Sistema, inteiro_de_coluna_sem_nulo_enviado_vazio_e_recusado) {
    // Stores a width chosen by the test, so the check at the end shows the refused save kept the
    // row and did not merely return a default.
    salvar("impressora", {{"colunas", "32"}});
    struct Caso {
        const char* chave;
        const char* campo;
        const char* mensagem;
    };
    // Each of these integer columns has no null to fall back on, so empty text is reported as a
    // missing required field rather than stored as zero or replaced by the default.
    for (auto& c : {Caso{"parametros", "serie_nfe", "O campo Série é obrigatório."},
                    Caso{"parametros", "ambiente_nfe", "O campo Ambiente é obrigatório."},
                    Caso{"empresa", "crt", "O campo Regime tributário é obrigatório."},
                    Caso{"impressora", "colunas", "O campo Colunas do papel é obrigatório."},
                    Caso{"email", "smtp_porta", "O campo Porta é obrigatório."},
                    Caso{"agendamento_backup", "reter_ultimos", "O campo Manter os últimos é obrigatório."}}) {
        EXPECT_EQ(mensagem_de([&] { salvar(c.chave, {{c.campo, ""}}); }), c.mensagem) << c.campo;
    }
    EXPECT_EQ(ler("impressora")["colunas"], 32);
    EXPECT_EQ(ler("parametros")["serie_nfe"], 1);
}

TEST_F(Sistema, linha_nova_fica_mesmo_quando_o_primeiro_salvar_e_recusado) {
    // Starts without any company row, so the refused save below is also the call that has to
    // create it.
    ASSERT_EQ(contar("SELECT count(*) FROM empresas"), 0);
    EXPECT_EQ(mensagem_de([] { salvar("parametros", {{"serie_nfe", "abc"}}); }), "Série deve ser um número inteiro.");
    // Creating the default row is committed apart from the save itself, so refusing "abc" rolls
    // back the change but not the new row.
    EXPECT_EQ(contar("SELECT count(*) FROM empresas"), 1);
    EXPECT_EQ(ler("parametros")["serie_nfe"], 1);
    EXPECT_EQ(ler("empresa")["razao_social"], "Minha Empresa");
}

TEST_F(Sistema, entrada_ruim_da_mensagem_clara_e_a_linha_fica_como_estava) {
    // Brazilian notation: the dot separates thousands and the comma the decimals, so this is
    // stored as 1000.50, as checked at the end.
    salvar("parametros", {{"rbt12", "1.000,50"}});
    salvar("empresa", {{"razao_social", "Mercado"}, {"nome_fantasia", "Bom"}});
    struct Caso {
        const char* chave;
        Json dados;
        const char* mensagem;
    };
    // The cases cover a list where text is expected, an empty required text, excess length, too
    // many decimals, a negative rate, a currency sign, a number below the minimum, an unknown key
    // and data that is not an object. "1,234" means 1.234, whose three decimals exceed the two
    // allowed.
    for (auto& c : {
             Caso{"empresa", {{"nome_fantasia", Json::array({"Bom", "Preço"})}},
                  "Valor inválido em Nome fantasia: [\"Bom\",\"Preço\"]"},
             Caso{"empresa", {{"razao_social", ""}}, "O campo Razão social é obrigatório."},
             Caso{"empresa", {{"uf", "SPX"}}, "UF aceita no máximo 2 caracteres."},
             Caso{"parametros", {{"rbt12", "1,234"}}, "RBT12 (R$) aceita no máximo 2 casas decimais."},
             Caso{"parametros", {{"juros_mora_mensal", "-1"}}, "Juros de mora (% a.m.) não pode ser negativo."},
             Caso{"parametros", {{"rbt12", "R$ 10"}}, "RBT12 (R$) tem valor numérico inválido."},
             Caso{"email", {{"smtp_porta", "0"}}, "Porta não pode ser menor que 1."},
             Caso{"xyz", {{"a", 1}}, "Configuração desconhecida: xyz"},
             Caso{"email", Json::array({1}), "Os dados da configuração devem vir como um dicionário de campos."},
         }) {
        EXPECT_EQ(mensagem_de([&] { salvar(c.chave, c.dados); }), c.mensagem) << c.dados.dump();
    }
    Json e = ler("empresa");
    EXPECT_EQ(e["razao_social"], "Mercado");
    EXPECT_EQ(e["nome_fantasia"], "Bom");
    // Decimals come back as text with the column's fixed number of places, which avoids
    // floating-point rounding.
    EXPECT_EQ(ler("parametros")["rbt12"], "1000.50");
    // No save to email succeeded here, so the port is still the default.
    EXPECT_EQ(ler("email")["smtp_porta"], 587);
}

TEST_F(Sistema, razao_social_em_branco_no_arquivo_e_recusada_ao_salvar_outro_campo) {
    ler("empresa");
    // salvar refuses a blank name, so the blank is written straight to the table, as if the file
    // had come that way.
    executar("UPDATE empresas SET razao_social = '  '");
    // The whole row is checked after the sent fields are applied, so a bad stored value blocks a
    // save of another field. The message differs from the one given when razao_social itself is
    // sent empty.
    EXPECT_EQ(mensagem_de([] { salvar("empresa", {{"nome_fantasia", "Bom"}}); }), "A razão social é obrigatória.");
}

TEST_F(Sistema, campos_somente_leitura_e_chaves_estranhas_sao_ignorados) {
    // Keys that may not be written are skipped without an error, and host, sent in the same call,
    // is still saved with its spaces trimmed.
    salvar("sincronizacao", {{"ultimo_erro", "inventado"}, {"ultima_sincronizacao", "2026-01-01"}, {"enviados", 9},
                             {"host", " servidor.local "}});
    Json s = ler("sincronizacao");
    EXPECT_EQ(s["ultimo_erro"], nullptr);
    EXPECT_EQ(s["ultima_sincronizacao"], nullptr);
    EXPECT_EQ(s["host"], "servidor.local");
    // Read by SQL to check the column itself: the 9 sent above must not have reached it.
    EXPECT_EQ(linha("SELECT enviados FROM configuracoes_sincronizacao")[0], Valor{int64_t{0}});
}

TEST_F(Sistema, valores_lidos_nos_seus_tipos) {
    // Accepts a decimal comma and the word "sim" for a yes/no field. The rate comes back with four
    // decimals, "2.5000".
    salvar("parametros", {{"juros_mora_mensal", "2,5"}, {"mei", "sim"}, {"fechamento_cego", false}});
    // The row has to exist before the UPDATE below, which would otherwise match nothing.
    ler("sincronizacao");
    executar("UPDATE configuracoes_sincronizacao SET ultima_sincronizacao = '2026-03-04 05:06:07.000000'");
    Json p = ler("parametros");
    EXPECT_EQ(p["juros_mora_mensal"], "2.5000");
    EXPECT_EQ(p["mei"], true);
    EXPECT_EQ(p["fechamento_cego"], false);
    // The stored time carries no zone and is read as UTC, hence the +00:00; the zero fraction of a
    // second is dropped.
    EXPECT_EQ(ler("sincronizacao")["ultima_sincronizacao"], "2026-03-04T05:06:07+00:00");
}

TEST_F(Sistema, segredo_nunca_volta_em_claro_e_vazio_mantem_o_guardado) {
    salvar("email", {{"smtp_host", "smtp.loja.com.br"}, {"smtp_senha", "s3nh@ forte"}});
    salvar("parametros", {{"csc", "ABC123"}, {"id_token", "1"}});
    // A stored secret reads as empty text, just like one never set, so a caller cannot tell the
    // two apart from this value.
    EXPECT_EQ(ler("email")["smtp_senha"], "");
    EXPECT_EQ(ler("parametros")["csc"], "");
    // Reads the raw column, where the secret must carry the encryption prefix. Loading the same
    // row through the model, further down, gives the plain text back.
    auto guardado = [](const char* sql) { return std::get<std::string>(linha(sql)[0]); };
    EXPECT_TRUE(guardado("SELECT smtp_senha FROM configuracoes_email").starts_with(segredos::PREFIXO));
    EXPECT_TRUE(guardado("SELECT csc FROM empresas").starts_with(segredos::PREFIXO));
    // The form comes back with its secrets blank: the stored ones stay.
    salvar("email", {{"smtp_host", "smtp2.loja.com.br"}, {"smtp_senha", ""}});
    // Spaces alone count as blank, and so does null in the next save. id_token changes in this
    // same call, which proves the save took effect while csc was kept.
    salvar("parametros", {{"csc", "  "}, {"id_token", "2"}});
    salvar("email", {{"smtp_senha", nullptr}});
    auto s = database::nova_sessao();
    auto email = s.primeiro<ConfiguracaoEmail>("ORDER BY id");
    auto empresa = s.primeiro<Empresa>("ORDER BY id");
    EXPECT_EQ(email->smtp_host, "smtp2.loja.com.br");
    EXPECT_EQ(email->smtp_senha, "s3nh@ forte");
    EXPECT_EQ(empresa->csc, "ABC123");
    EXPECT_EQ(empresa->id_token, "2");
    s.fechar();
    // Only a value that is not blank replaces the stored secret.
    salvar("email", {{"smtp_senha", "nova"}});
    auto s2 = database::nova_sessao();
    EXPECT_EQ(s2.primeiro<ConfiguracaoEmail>("ORDER BY id")->smtp_senha, "nova");
}

TEST_F(Sistema, texto_sem_nulo_esvaziado_fica_texto_vazio) {
    salvar("pix", {{"chave_pix", "loja@exemplo.com"}, {"nome_recebedor", "Loja"}});
    // Clearing a text column that does not accept null stores empty text. nome_recebedor was not
    // sent, so it keeps its value.
    salvar("pix", {{"chave_pix", ""}});
    EXPECT_EQ(linha("SELECT chave_pix, nome_recebedor FROM configuracoes_pix"),
              (Linha{std::string(""), std::string("Loja")}));
}

TEST_F(Sistema, agendamento_ativo_confere_pasta_e_cada_horario) {
    // Every time in the list is checked, not just the first: 08:00 is valid and the message names
    // 25:00.
    EXPECT_EQ(mensagem_de([] {
                  salvar("agendamento_backup", {{"ativo", true}, {"diretorio_destino", "/backup"}, {"horarios", "08:00, 25:00"}});
              }),
              "Horário inválido: 25:00 (use HH:mm).");
    EXPECT_EQ(mensagem_de([] { salvar("agendamento_backup", {{"ativo", true}, {"horarios", "08:00"}}); }),
              "Informe o diretório de destino do backup.");
    EXPECT_EQ(mensagem_de([] {
                  salvar("agendamento_backup", {{"ativo", true}, {"diretorio_destino", "/backup"}, {"horarios", " "}});
              }),
              "Informe ao menos um horário.");
    // The minutes need two digits, the colon is required, the hour stops at 23, and a trailing
    // comma leaves an empty entry that is refused as well. Only the fact of a refusal is checked,
    // not its wording.
    for (const char* h : {"8h", "08:60", "08:5", "24:00", "0800", "08:00,"})
        EXPECT_NE(mensagem_de([&] {
                      salvar("agendamento_backup", {{"ativo", true}, {"diretorio_destino", "/b"}, {"horarios", h}});
                  }),
                  "(nada foi lançado)")
            << h;
    // None of the refused saves may have switched the schedule on.
    EXPECT_EQ(ler("agendamento_backup")["ativo"], false);
    // Switched off, the schedule is kept as typed, to be finished later.
    salvar("agendamento_backup", {{"horarios", "25:00"}});
    // A one-digit hour such as 8:00 is accepted. The times are kept exactly as typed, spaces
    // included, while the list of days is stored as one text joined by commas.
    salvar("agendamento_backup", {{"ativo", true}, {"diretorio_destino", " /backup "}, {"horarios", "8:00,23:59, 00:00"},
                                  {"dias_semanais", Json::array({"Segunda", "Sexta"})}});
    Json a = ler("agendamento_backup");
    EXPECT_EQ(a["ativo"], true);
    EXPECT_EQ(a["horarios"], "8:00,23:59, 00:00");
    EXPECT_EQ(a["dias_semanais"], "Segunda,Sexta");
    EXPECT_EQ(a["diretorio_destino"], " /backup ");  // a folder path is stored as it came
    // Each day must be one of the declared options, and the message names the one that is not.
    EXPECT_EQ(mensagem_de([] { salvar("agendamento_backup", {{"dias_semanais", Json::array({"Feriado"})}}); }),
              "Valor inválido em Dias da semana: Feriado");
}

TEST_F(Sistema, dois_programas_na_primeira_leitura_criam_uma_so_linha) {
    // Only the file path is shared. Each process opens its own engine, since an SQLite connection
    // must not be carried from one process into another.
    auto arquivo = database::motor_ativo()->arquivo();
    EXPECT_TRUE(teste::em_processos(4, [&] {
        Sessao s(Motor::abrir(arquivo));
        ler_configuracao(s, "impressora");
    }));
    // All four processes may find the table empty at the same moment, yet only one row may be
    // created.
    EXPECT_EQ(contar("SELECT count(*) FROM configuracoes_impressora"), 1);
}

// ---- audit trail ------------------------------------------------------------------------------------

TEST_F(Sistema, auditoria_de_um_dia_utc_mais_novo_primeiro_com_contagem_por_acao) {
    int64_t terminal;
    {
        auto s = database::nova_sessao();
        auto t = std::make_shared<Terminal>();
        t->nome = "Caixa 1";
        t->identificador = "CX01";
        s.adicionar(t);
        s.commit();
        // The id is copied out before the session closes, so that the records below can refer to
        // the terminal.
        terminal = t->id;
    }
    struct Linha_ {
        const char* quando;
        const char* acao;
        const char* descricao;
    };
    // The times sit on both edges of the day: the last microsecond of the 9th and the first
    // instant of the 11th must stay out, and both ends of the 10th must be counted.
    for (auto& l : {Linha_{"2026-03-09 23:59:59.999999", "CupomCancelado", "véspera"},
                    Linha_{"2026-03-10 00:00:00.000000", "DescontoAutorizado", "meia-noite"},
                    Linha_{"2026-03-10 12:00:00.000000", "CupomCancelado", "meio-dia"},
                    Linha_{"2026-03-10 23:59:59.999999", "DescontoAutorizado", "último instante"},
                    Linha_{"2026-03-11 00:00:00.000000", "VendaDevolvida", "dia seguinte"}}) {
        auto s = database::nova_sessao();
        auto r = registrar_auditoria(s, l.acao, l.descricao,
                                     {.usuario_nome = "Ana", .terminal_id = terminal, .valor = Decimal::de_texto("3.5")});
        // Moves the record to a fixed time. This uses a second session, which can find and change
        // the row because registrar_auditoria has already committed it.
        executar("UPDATE registros_auditoria SET data_hora = ? WHERE id = ?", {std::string(l.quando), r->id});
    }
    auto s = database::nova_sessao();
    // The same date at both ends means that whole UTC day, since the final date is included up to
    // its last instant.
    Json r = auditoria(s, "2026-03-10", "2026-03-10");
    ASSERT_EQ(r["total"], 3);
    ASSERT_EQ(r["linhas"].size(), 3u);
    EXPECT_EQ(r["linhas"][0]["descricao"], "último instante");
    EXPECT_EQ(r["linhas"][1]["descricao"], "meio-dia");
    EXPECT_EQ(r["linhas"][2]["descricao"], "meia-noite");
    // JSON objects compare without regard to key order, so this checks the counts and not how the
    // actions are sorted.
    EXPECT_EQ(r["por_acao"], (Json{{"DescontoAutorizado", 2}, {"CupomCancelado", 1}}));
    const Json& l = r["linhas"][1];
    EXPECT_EQ(l["data_hora"], "2026-03-10T12:00:00+00:00");
    EXPECT_EQ(l["acao"], "CupomCancelado");
    EXPECT_EQ(l["usuario_nome"], "Ana");
    // Missing text fields come back as a dash, ready to display, rather than as null.
    EXPECT_EQ(l["autorizado_por_nome"], "—");
    EXPECT_EQ(l["terminal"], "CX01");
    EXPECT_EQ(l["documento"], "—");
    EXPECT_EQ(l["valor"], 3.5);

    // The action filter applies to the counts as well as to the rows, so CupomCancelado disappears
    // from por_acao.
    Json so_desconto = auditoria(s, "2026-03-10", "2026-03-10", "DescontoAutorizado");
    EXPECT_EQ(so_desconto["total"], 2);
    EXPECT_EQ(so_desconto["por_acao"], (Json{{"DescontoAutorizado", 2}}));
    // With no final date the range is open: three records on the 10th plus one on the 11th make 4.
    // An empty initial date is open the other way and leaves only the one from the 9th.
    EXPECT_EQ(auditoria(s, "2026-03-10")["total"], 4);
    EXPECT_EQ(auditoria(s, "", "2026-03-09")["total"], 1);
    EXPECT_EQ(auditoria(s)["total"], 5);
    // total counts the rows returned after the limit, so it is 2 here although five records match.
    Json dois = auditoria(s, "", "", "", 2);
    EXPECT_EQ(dois["total"], 2);
    EXPECT_EQ(dois["linhas"][0]["descricao"], "dia seguinte");
    // The format is strict about zero padding, and the date must exist: 2026-02-30 has the right
    // shape but is refused.
    for (const char* data : {"10/03/2026", "2026-3-10", "2026-02-30", "amanhã"})
        EXPECT_EQ(mensagem_de([&] { auditoria(s, data); }), "Data inválida (use AAAA-MM-DD).") << data;
    EXPECT_EQ(mensagem_de([&] { auditoria(s, "", "", "Sangria"); }), "Ação desconhecida: Sangria");
}

TEST_F(Sistema, registrar_auditoria_confirma_o_que_o_chamador_deixou_na_sessao) {
    auto s = database::nova_sessao();
    // Leaves a write open with a terminal still uncommitted, to show what registrar_auditoria does
    // with the caller's pending work.
    s.iniciar_escrita();
    auto t = std::make_shared<Terminal>();
    t->nome = "Caixa 2";
    t->identificador = "CX02";
    s.adicionar(t);
    // Commits the whole session, terminal included, so a caller must not call it halfway through
    // work it may still want to undo.
    auto r = registrar_auditoria(s, "DiferencaCaixaTratada", std::string(600, 'x'),
                                 {.autorizado_por_nome = "Gerente", .documento = "42", .valor = Decimal::de_texto("1.005")});
    s.fechar();
    // The session was closed without a commit of its own, so finding the terminal proves that the
    // audit call committed it.
    EXPECT_EQ(contar("SELECT count(*) FROM terminais WHERE identificador = 'CX02'"), 1);
    auto l = linha("SELECT acao, length(descricao), autorizado_por_nome, documento, valor FROM registros_auditoria");
    EXPECT_EQ(l[0], Valor{std::string("DiferencaCaixaTratada")});
    // The 600 characters sent are cut to 500 instead of being refused.
    EXPECT_EQ(l[1], Valor{int64_t{500}});
    EXPECT_EQ(l[2], Valor{std::string("Gerente")});
    EXPECT_EQ(l[3], Valor{std::string("42")});
    // 1.005 is exact as a Decimal and rounds half up to 1.01; rounding half to even would give
    // 1.00. Comparing as Decimal ignores how the column writes the number.
    EXPECT_EQ(Decimal::de_texto(detalhe::texto_de(l[4])), Decimal::de_texto("1.01"));
}

TEST_F(Sistema, acao_desconhecida_nao_registra_nada) {
    auto s = database::nova_sessao();
    EXPECT_EQ(mensagem_de([&] { registrar_auditoria(s, "Sangria", "retirada"); }), "Ação desconhecida: Sangria");
    s.fechar();
    // The action is checked before anything is written, so the refusal leaves no record.
    EXPECT_EQ(contar("SELECT count(*) FROM registros_auditoria"), 0);
    EXPECT_EQ(ACOES_AUDITORIA(), (std::vector<std::string>{"DescontoAutorizado", "CupomCancelado",
                                                           "DiferencaCaixaTratada", "VendaDevolvida", "VendaTrocada",
                                                           "ItemCancelado", "GavetaAberta"}));
}

// ---- alerts -----------------------------------------------------------------------------------------

TEST_F(Sistema, mesma_chave_duas_vezes_resolver_e_mais_uma_da_duas_linhas) {
    {
        auto s = database::nova_sessao();
        registrar_alerta(s, "sync", "Falha 1", "sem rede");
        // While an alert with the same key is open, a new report updates that row: title, message,
        // origin and severity all take the latest values.
        auto a = registrar_alerta(s, "sync", "Falha 2", "servidor recusou", "Sincronizacao", "Erro");
        // contar looks from another session, so the alert has to be committed already.
        EXPECT_EQ(contar("SELECT count(*) FROM alertas_sistema"), 1);
        Json abertos = listar_alertas(s);
        ASSERT_EQ(abertos.size(), 1u);
        EXPECT_EQ(abertos[0]["titulo"], "Falha 2");
        EXPECT_EQ(abertos[0]["mensagem"], "servidor recusou");
        EXPECT_EQ(abertos[0]["origem"], "Sincronizacao");
        EXPECT_EQ(abertos[0]["severidade"], "Erro");
        EXPECT_EQ(abertos[0]["resolvido"], false);
        EXPECT_TRUE(ler_iso8601(abertos[0]["criado_em"].get<std::string>()).has_value());
        resolver_alerta(s, a->id);
        EXPECT_TRUE(listar_alertas(s).empty());
        // The earlier "sync" alert is resolved, so the same key now opens a new row and the old
        // one stays as history.
        registrar_alerta(s, "sync", "Falha 3", "de novo");
        registrar_alerta(s, "outra", "Outra", "coisa");
    }
    EXPECT_EQ(contar("SELECT count(*) FROM alertas_sistema WHERE chave = 'sync'"), 2);
    auto s = database::nova_sessao();
    // Passing true includes the resolved alerts; the default lists only the open ones.
    Json todos = listar_alertas(s, true);
    ASSERT_EQ(todos.size(), 3u);
    EXPECT_EQ(todos[0]["titulo"], "Outra");  // newest first
    EXPECT_EQ(todos[1]["titulo"], "Falha 3");
    EXPECT_EQ(todos[2]["titulo"], "Falha 2");
    EXPECT_EQ(todos[2]["resolvido"], true);
    // "Falha 3" was registered without origin or severity, so these are the default values.
    EXPECT_EQ(todos[1]["origem"], "Sistema");
    EXPECT_EQ(todos[1]["severidade"], "Aviso");
    EXPECT_EQ(linha("SELECT resolvido_em IS NOT NULL FROM alertas_sistema WHERE titulo = 'Falha 2'")[0],
              Valor{int64_t{1}});
    EXPECT_EQ(mensagem_de([&] { resolver_alerta(s, 999); }), "Alerta não encontrado.");
}

TEST_F(Sistema, alerta_depois_de_uma_leitura_na_mesma_sessao) {
    auto s = database::nova_sessao();
    listar_alertas(s);  // a read transaction is open: the write must still take the lock cleanly
    registrar_alerta(s, "disco", "Disco cheio", std::string(1200, 'm'));
    // The message is cut from 1200 to 1000 characters.
    EXPECT_EQ(linha("SELECT length(mensagem) FROM alertas_sistema")[0], Valor{int64_t{1000}});
}

TEST_F(Sistema, dois_programas_com_a_mesma_chave_abrem_um_so_alerta) {
    auto arquivo = database::motor_ativo()->arquivo();
    EXPECT_TRUE(teste::em_processos(3, [&] {
        auto motor = Motor::abrir(arquivo);
        // Opens a new session each time, so the processes take turns at the file. The 120 calls
        // differ in their message, the process id, but share the key, which alone decides whether
        // an alert is the same.
        for (int i = 0; i < 40; ++i) {
            Sessao s(motor);
            registrar_alerta(s, "impressora", "Sem papel", std::to_string(getpid()));
        }
    }));
    EXPECT_EQ(contar("SELECT count(*) FROM alertas_sistema"), 1);
}

// ---- this computer ----------------------------------------------------------------------------------

TEST_F(Sistema, resumo_do_computador_com_memoria_e_disco_de_verdade) {
    // Without this variable the network name falls back to the host name, which is what the first
    // checks expect.
    unsetenv("USERDOMAIN");
    Json r = resumo_computador();
    char nome[256] = {};
    // gethostname may leave a truncated name unterminated; the zeroed buffer and the byte held
    // back guarantee an end.
    gethostname(nome, sizeof nome - 1);
    EXPECT_EQ(r["computador"], std::string(nome));
    EXPECT_EQ(r["rede"], std::string(nome));
    EXPECT_TRUE(r["sistema_operacional"].get<std::string>().starts_with("Linux ")) << r["sistema_operacional"];

    struct sysinfo si {};
    ASSERT_EQ(sysinfo(&si), 0);
    // sysinfo counts memory in units of mem_unit bytes, so both are multiplied before dividing by
    // 2^30 to get gigabytes.
    double total_memoria = double(si.totalram) * si.mem_unit / 1073741824.0;
    // The tolerance leaves room for a figure rounded to one decimal, which can be off by 0.05.
    EXPECT_NEAR(r["memoria"]["total_gb"].get<double>(), total_memoria, 0.051);
    EXPECT_GT(r["memoria"]["usado_gb"].get<double>(), 0.0);
    EXPECT_NEAR(r["memoria"]["usado_gb"].get<double>() + r["memoria"]["livre_gb"].get<double>(),
                r["memoria"]["total_gb"].get<double>(), 0.11);
    EXPECT_GT(r["memoria"]["percentual_usado"].get<double>(), 0.0);
    EXPECT_LT(r["memoria"]["percentual_usado"].get<double>(), 100.0);

    auto espaco = std::filesystem::space(database::diretorio_dados());
    EXPECT_NEAR(r["disco"]["total_gb"].get<double>(), double(espaco.capacity) / 1073741824.0, 0.051);
    // Free space can change between the two readings, so the margin is wider than for the fixed
    // capacity.
    EXPECT_NEAR(r["disco"]["livre_gb"].get<double>(), double(espaco.available) / 1073741824.0, 0.5);
    // The drive is named by where it is mounted: a prefix of the data folder found in the mount table.
    std::string unidade = r["disco"]["unidade"];
    // canonical resolves symbolic links, since the mount point is a real path and would not be a
    // prefix of a linked one.
    EXPECT_TRUE(std::filesystem::canonical(database::diretorio_dados()).string().starts_with(unidade)) << unidade;
    // The first two fields of each line are the device and the mount point; the rest is read and
    // dropped. The mount point must match one entry exactly, because a prefix such as "/" alone
    // would prove little.
    std::ifstream montagens("/proc/self/mounts");
    std::string dispositivo, ponto, resto;
    bool montada = false;
    while (montagens >> dispositivo >> ponto && std::getline(montagens, resto)) montada |= ponto == unidade;
    EXPECT_TRUE(montada) << unidade;
    double pct = r["disco"]["percentual_usado"];
    EXPECT_GE(pct, 0.0);
    EXPECT_LE(pct, 100.0);

    // When the variable is set, it takes the place of the host name as the network name.
    setenv("USERDOMAIN", "LOJA", 1);
    EXPECT_EQ(resumo_computador()["rede"], "LOJA");
    // The environment belongs to the whole process, so the variable is removed to keep it from
    // reaching later tests.
    unsetenv("USERDOMAIN");
}
