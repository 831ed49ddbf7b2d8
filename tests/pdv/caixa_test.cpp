// The cash register through the bridge: the supervisor's path of a withdrawal, blind closing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <new>

#include "pdv/balcao.h"

using namespace pelmar;
using namespace pelmar::core;
using pelmar::pdv::PdvApi;

namespace {

class Caixa : public teste::Balcao {
protected:
    void SetUp() override {
        Balcao::SetUp();
        caixas = grupo("Caixas", chaves_pdv_sem({"Sangria", "LeituraX"}));
        usuario("Carla", "carla", "senha-carla", caixas);
        usuario("Ana", "ana", "senha-ana");  // no link row: full access in a one-company shop
        usuario("Davi", "davi", "senha-davi", grupo("Fiscais", "Suprimento"));
        terminal("PDV-01");
    }

    std::vector<std::shared_ptr<MovimentoCaixa>> movimentos(const std::string& tipo) {
        return sessao().consultar<MovimentoCaixa>("WHERE tipo = ? ORDER BY id", {tipo});
    }

    int64_t caixas = 0;
    const Json ANA = {{"login", "ana"}, {"senha", "senha-ana"}};
};

}  // namespace

TEST_F(Caixa, sangria_sem_a_chave_pede_supervisor_e_com_ele_guarda_quem_autorizou) {
    entrar("carla", "senha-carla");
    auto aberto = chamar("abrir_caixa", {"100,00"});
    ASSERT_EQ(aberto["ok"], true) << aberto.dump();
    EXPECT_EQ(aberto["operador"], "Carla");
    EXPECT_EQ(aberto["valor_abertura"], 100.0);

    EXPECT_EQ(chamar("sangria", {"30"}),
              Json::parse(R"({"ok": false, "erro": "Sem permissão para Sangria.", "requer_autorizacao": "Sangria"})"));
    EXPECT_TRUE(movimentos("Sangria").empty());

    // The page repeats the same call with the credential appended.
    auto r = chamar("sangria", {"30", "troco", ANA});
    EXPECT_EQ(r, Json::parse(R"({"ok": true, "saldo": 70.0, "autorizado_por": "Ana"})"));
    auto r2 = chamar("sangria", {"20", "", ANA});
    EXPECT_EQ(r2["saldo"], 50.0);
    auto sangrias = movimentos("Sangria");
    ASSERT_EQ(sangrias.size(), 2u);
    EXPECT_EQ(sangrias[0]->descricao, "troco (autorizado por Ana)");
    EXPECT_EQ(sangrias[1]->descricao, "(autorizado por Ana)");
    EXPECT_EQ(sangrias[0]->valor, Decimal::de_texto("30"));
}

TEST_F(Caixa, supervisor_sem_a_chave_e_recusado_e_o_operador_continua_no_caixa) {
    entrar("carla", "senha-carla");
    ASSERT_EQ(chamar("abrir_caixa", {"50"})["ok"], true);
    auto r = chamar("sangria", {"10", "troco", {{"login", "davi"}, {"senha", "senha-davi"}}});
    EXPECT_EQ(r, Json::parse(R"({"ok": false, "erro": "Davi também não tem permissão para Sangria.",
                                 "requer_autorizacao": "Sangria"})"));
    auto errada = chamar("sangria", {"10", "troco", {{"login", "ana"}, {"senha", "errada"}}});
    EXPECT_EQ(errada, Json::parse(R"({"ok": false, "erro": "Login ou senha inválidos.",
                                      "requer_autorizacao": "Sangria"})"));
    EXPECT_EQ(chamar("sessao_atual")["nome"], "Carla");
    EXPECT_TRUE(movimentos("Sangria").empty());
}

TEST_F(Caixa, operador_com_a_chave_faz_sangria_e_suprimento_sem_supervisor) {
    entrar("ana", "senha-ana");
    EXPECT_EQ(chamar("sangria", {"10"}), PdvApi::_falha("Nenhum caixa aberto."));
    ASSERT_EQ(chamar("abrir_caixa")["valor_abertura"], 0.0);
    EXPECT_EQ(chamar("abrir_caixa", {"10"}),
              PdvApi::_falha("Você já tem um caixa aberto — feche-o antes de abrir outro."));
    EXPECT_EQ(chamar("suprimento", {"25,50", "  reforço  "}),
              Json::parse(R"({"ok": true, "saldo": 25.5, "autorizado_por": ""})"));
    // A credential sent to an operator who holds the key is never used.
    EXPECT_EQ(chamar("sangria", {"5.50", "", {{"login", "davi"}, {"senha", "errada"}}}),
              Json::parse(R"({"ok": true, "saldo": 20.0, "autorizado_por": ""})"));
    // The balance comes beside the message as a number, for the screen to show it as money.
    EXPECT_EQ(chamar("sangria", {"20.01"}),
              Json::parse(R"({"ok": false, "erro": "Sangria maior que o dinheiro em caixa (20.00).", "quantias": [20.0]})"));
    EXPECT_EQ(movimentos("Suprimento")[0]->descricao, "reforço");
    EXPECT_EQ(movimentos("Sangria")[0]->descricao, "Retirada de numerário");
}

TEST_F(Caixa, resumo_exige_leitura_x_sem_caminho_de_supervisor) {
    entrar("carla", "senha-carla");
    ASSERT_EQ(chamar("abrir_caixa", {"10"})["ok"], true);
    EXPECT_EQ(chamar("resumo_caixa"),
              Json::parse(R"({"ok": false, "erro": "Sem permissão para Leitura X.", "requer_autorizacao": "LeituraX"})"));
    EXPECT_THROW(chamar("resumo_caixa", {ANA}), pdv::ArgumentosInvalidosError);
    chamar("sair");
    EXPECT_EQ(chamar("resumo_caixa"), PdvApi::_sem_login());
    EXPECT_EQ(chamar("fechar_caixa", {"10"}), PdvApi::_sem_login());
}

TEST_F(Caixa, fechamento_cego_esconde_o_esperado_ate_fechar_e_o_fechamento_mostra_tudo) {
    {
        auto s = sessao();
        auto empresa = std::make_shared<Empresa>();
        empresa->razao_social = "Mercado";
        empresa->fechamento_cego = true;
        s.adicionar(empresa);
        s.commit();
    }
    entrar("ana", "senha-ana");
    EXPECT_EQ(chamar("resumo_caixa"), PdvApi::_falha("Nenhum caixa aberto."));
    ASSERT_EQ(chamar("abrir_caixa", {"100"})["ok"], true);
    ASSERT_EQ(chamar("suprimento", {"20"})["ok"], true);
    ASSERT_EQ(chamar("sangria", {"50"})["ok"], true);

    auto resumo = chamar("resumo_caixa");
    ASSERT_EQ(resumo["ok"], true) << resumo.dump();
    EXPECT_EQ(resumo["cego"], true);
    EXPECT_FALSE(resumo.contains("saldo_dinheiro")) << resumo.dump();
    EXPECT_EQ(resumo["sangrias"], 50.0);
    EXPECT_EQ(resumo["suprimentos"], 20.0);

    // Expected 100 + 20 - 50 = 70; counted 69.50 is a shortage of 0.50.
    EXPECT_EQ(chamar("fechar_caixa", {"69,50"}),
              Json::parse(R"({"ok": false, "erro": "Há diferença de -0.50 — escolha como tratá-la antes de fechar.",
                              "quantias": [-0.5]})"));
    auto fechado = chamar("fechar_caixa", {"69,50", "DescontarOperador", "faltou troco"});
    ASSERT_EQ(fechado["ok"], true) << fechado.dump();
    EXPECT_EQ(fechado["status"], "Fechada");
    EXPECT_EQ(fechado["valor_informado"], 69.5);
    EXPECT_EQ(fechado["valor_calculado"], 70.0);
    EXPECT_EQ(fechado["diferenca"], -0.5);
    EXPECT_EQ(fechado["tratamento_diferenca"], "DescontarOperador");
    EXPECT_EQ(chamar("fechar_caixa", {"0"}), PdvApi::_falha("Nenhum caixa aberto."));
    EXPECT_EQ(chamar("status")["caixa_aberto"], false);
}

namespace {

// Another program of the shop that takes the key away and gives it back, `vezes` times, as fast
// as the file lets it: its busy handler never sleeps, so it gets the write lock at the first
// instant the counter lets it go. Each change notes, in the same transaction, the last movement
// of that kind already committed, and each state lasts until the counter has begun two more
// calls (`chamadas`, shared with it), so every state is met by a call however slow the machine.
int trocar_permissao(const std::string& arquivo, int64_t grupo_id, const std::string& com, const std::string& sem,
                     int vezes, const std::atomic<int64_t>& chamadas) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(arquivo.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return 2;
    sqlite3_busy_handler(db, [](void*, int) { return 1; }, nullptr);
    auto exec = [&](const std::string& sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); };
    if (exec("CREATE TABLE IF NOT EXISTS trocas (permitido INTEGER, ultimo_movimento INTEGER)") != SQLITE_OK) return 3;
    for (int i = 0; i < vezes; ++i) {
        const bool permitido = i % 2 == 1;
        const int64_t ate = chamadas.load() + 2;
        for (int espera = 0; chamadas.load() < ate; ++espera) {
            if (espera > 20000) return 5;  // the counter stopped calling: 10 s without a call
            usleep(500);
        }
        const std::string sql = "BEGIN IMMEDIATE; UPDATE grupos_permissao SET permissoes_pdv = '" +
                                (permitido ? com : sem) + "' WHERE id = " + std::to_string(grupo_id) +
                                "; INSERT INTO trocas SELECT " + std::to_string(permitido) +
                                ", COALESCE(MAX(id), 0) FROM movimentos_caixa WHERE tipo = 'Suprimento'; COMMIT;";
        if (exec(sql) != SQLITE_OK) return 4;
    }
    sqlite3_close(db);
    return 0;
}

}  // namespace

TEST_F(Caixa, permissao_tirada_por_outro_programa_entre_a_conferencia_e_o_movimento_nunca_deixa_passar) {
    // Carla's group holds Suprimento; the other program flips it away and back while she keeps
    // supplying the drawer. A supply must never be committed while the key is away: the check and
    // the movement are one transaction under one write lock.
    entrar("carla", "senha-carla");
    ASSERT_EQ(chamar("abrir_caixa", {"0"})["ok"], true);
    const std::string com = chaves_pdv_sem({"Sangria", "LeituraX"});
    const std::string sem = chaves_pdv_sem({"Sangria", "LeituraX", "Suprimento"});
    const std::string arquivo = database::motor_ativo()->arquivo().string();
    const int64_t grupo_id = caixas;
    void* memoria = mmap(nullptr, sizeof(std::atomic<int64_t>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memoria, MAP_FAILED);
    auto* chamadas = new (memoria) std::atomic<int64_t>(0);
    std::fflush(nullptr);
    pid_t filho = fork();
    ASSERT_GE(filho, 0);
    if (filho == 0) _exit(trocar_permissao(arquivo, grupo_id, com, sem, 60, *chamadas));
    int aceitos = 0, recusados = 0, status = 0;
    while (waitpid(filho, &status, WNOHANG) == 0) {
        chamadas->fetch_add(1);
        auto r = chamar("suprimento", {"0,01"});
        if (r["ok"] == true)
            ++aceitos;
        else if (r.value("requer_autorizacao", "") == "Suprimento")
            ++recusados;
        else
            ADD_FAILURE() << r.dump();
    }
    munmap(memoria, sizeof(std::atomic<int64_t>));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_GT(aceitos, 0);
    EXPECT_GT(recusados, 0);

    // Movements committed while the key was away: ids after a removal's mark, up to the next
    // return's mark (or any after the last removal, had it ended away).
    auto s = sessao();
    auto trocas = s.linhas("SELECT permitido, ultimo_movimento FROM trocas ORDER BY rowid");
    ASSERT_EQ(trocas.size(), 60u);
    int64_t furaram = 0;
    for (size_t i = 0; i < trocas.size(); ++i) {
        if (detalhe::inteiro_de(trocas[i][0]) != 0) continue;
        const int64_t de = detalhe::inteiro_de(trocas[i][1]);
        const int64_t ate = i + 1 < trocas.size() ? detalhe::inteiro_de(trocas[i + 1][1]) : INT64_MAX;
        furaram += detalhe::inteiro_de(*s.escalar(
            "SELECT COUNT(*) FROM movimentos_caixa WHERE tipo = 'Suprimento' AND id > ? AND id <= ?", {de, ate}));
    }
    EXPECT_EQ(furaram, 0);
}
