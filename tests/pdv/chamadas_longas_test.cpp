// The worker facility on a main loop of the test's own: outcomes reach their own call on the
// loop, runs under one key are shared, and destroying the facility waits for its runs instead of
// cutting them.
#include <gtest/gtest.h>

#include <glib.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "pelmar_pdv/chamadas_longas.h"
#include "pdv/catalogo_de_teste.h"

using pelmar::Json;
using pelmar::pdv::ChamadasLongas;
using pelmar::pdv::Desfecho;
using pelmar::pdv::Trabalho;
using pelmar::pdv::teste::portoes;

namespace {

// A private main context, the test thread's default while the test runs.
class LacoDoTeste : public ::testing::Test {
protected:
    void SetUp() override {
        portoes().reiniciar();
        g_main_context_push_thread_default(contexto_);
    }
    void TearDown() override {
        g_main_context_pop_thread_default(contexto_);
        g_main_context_unref(contexto_);
    }

    // Turns the loop until `pronto` holds; the limit only keeps a broken facility from hanging the run.
    template <typename F>
    bool girar_ate(F pronto) {
        const auto fim = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!pronto()) {
            if (std::chrono::steady_clock::now() > fim) return false;
            g_main_context_iteration(contexto_, FALSE);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // Waits at the gate named `rotulo` and answers it.
    static Trabalho no_portao(const std::string& rotulo, std::string chave = {}, std::atomic<int>* execucoes = nullptr) {
        return Trabalho{std::move(chave), [rotulo, execucoes](std::stop_token parar) -> Json {
                            if (execucoes) ++*execucoes;
                            if (!pelmar::pdv::teste::portoes().esperar(rotulo, parar)) return "interrompida";
                            return rotulo;
                        }};
    }

    GMainContext* contexto_ = g_main_context_new();
};

}  // namespace

TEST_F(LacoDoTeste, cada_chamada_recebe_no_laco_o_desfecho_do_seu_proprio_trabalho) {
    ChamadasLongas longas;
    const auto laco = std::this_thread::get_id();
    std::vector<std::optional<Json>> recebido(3);
    std::vector<std::thread::id> onde(3);
    bool iniciando = true;
    bool entregue_durante_iniciar = false;
    for (int i = 0; i < 3; ++i) {
        longas.iniciar(no_portao("p" + std::to_string(i)), [&, i](Desfecho d) {
            entregue_durante_iniciar = entregue_durante_iniciar || iniciando;
            recebido[i] = d.resposta;
            onde[i] = std::this_thread::get_id();
        });
    }
    iniciando = false;
    portoes().aguardar_esperando("p0", 1);
    portoes().aguardar_esperando("p1", 1);
    portoes().aguardar_esperando("p2", 1);
    EXPECT_EQ(longas.pendentes(), 3u);
    // Released out of order: each outcome still reaches the call that started its work.
    for (int i : {2, 0, 1}) {
        portoes().abrir("p" + std::to_string(i));
        ASSERT_TRUE(girar_ate([&] { return recebido[i].has_value(); }));
    }
    EXPECT_EQ(recebido[0], Json("p0"));
    EXPECT_EQ(recebido[1], Json("p1"));
    EXPECT_EQ(recebido[2], Json("p2"));
    for (auto& t : onde) EXPECT_EQ(t, laco);
    EXPECT_FALSE(entregue_durante_iniciar);
    EXPECT_EQ(longas.pendentes(), 0u);
}

TEST_F(LacoDoTeste, pedida_de_novo_durante_a_corrida_a_mesma_chave_recebe_o_desfecho_dela) {
    ChamadasLongas longas;
    std::atomic<int> execucoes = 0;
    std::vector<Json> recebidos;
    auto guardar = [&](Desfecho d) { recebidos.push_back(d.resposta); };
    longas.iniciar(no_portao("primeira", "sincronizar:a.db", &execucoes), guardar);
    portoes().aguardar_esperando("primeira", 1);
    // A second call under the key while the first runs starts nothing of its own.
    longas.iniciar(no_portao("segunda", "sincronizar:a.db", &execucoes), guardar);
    // Another key is another run.
    longas.iniciar(no_portao("outra", "sincronizar:b.db", &execucoes), guardar);
    portoes().aguardar_esperando("outra", 1);
    portoes().abrir("primeira");
    ASSERT_TRUE(girar_ate([&] { return recebidos.size() == 2; }));
    EXPECT_EQ(recebidos, (std::vector<Json>{"primeira", "primeira"}));
    EXPECT_EQ(execucoes, 2);  // "primeira" and "outra"; "segunda" never ran
    EXPECT_EQ(portoes().concluidas("segunda"), 0);

    // Once it has ended, the key starts a run again.
    portoes().abrir("segunda");
    longas.iniciar(no_portao("segunda", "sincronizar:a.db", &execucoes), guardar);
    ASSERT_TRUE(girar_ate([&] { return recebidos.size() == 3; }));
    EXPECT_EQ(recebidos.back(), "segunda");
    portoes().abrir("outra");
    ASSERT_TRUE(girar_ate([&] { return recebidos.size() == 4; }));
    EXPECT_EQ(recebidos.back(), "outra");
    EXPECT_EQ(execucoes, 3);
}

TEST_F(LacoDoTeste, erro_que_escapa_do_trabalho_chega_como_erro_do_desfecho) {
    ChamadasLongas longas;
    std::optional<Desfecho> desfecho;
    longas.iniciar(Trabalho{{}, [](std::stop_token) -> Json { throw std::runtime_error("servidor caiu"); }},
                   [&](Desfecho d) { desfecho = std::move(d); });
    ASSERT_TRUE(girar_ate([&] { return desfecho.has_value(); }));
    ASSERT_TRUE(desfecho->erro);
    try {
        std::rethrow_exception(desfecho->erro);
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "servidor caiu");
    }
}

TEST_F(LacoDoTeste, fechar_no_meio_pede_parada_espera_o_trabalho_acabar_e_descarta_a_resposta) {
    std::atomic<bool> viu_a_parada = false, acabou = false;
    bool entregue = false;
    {
        ChamadasLongas longas;
        longas.iniciar(Trabalho{{}, [&](std::stop_token parar) -> Json {
                                    portoes().esperar("nunca", parar);
                                    viu_a_parada = parar.stop_requested();
                                    // What a run does after the request to stop (its last commit) still happens.
                                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                    acabou = true;
                                    return "fim";
                                }},
                       [&](Desfecho) { entregue = true; });
        portoes().aguardar_esperando("nunca", 1);
    }
    EXPECT_TRUE(viu_a_parada);
    EXPECT_TRUE(acabou) << "a destruição não esperou o trabalho terminar";
    EXPECT_EQ(portoes().interrompidas("nunca"), 1);
    // Nothing of it reaches the loop afterwards.
    for (int i = 0; i < 20; ++i) g_main_context_iteration(contexto_, FALSE);
    EXPECT_FALSE(entregue);
}
