// Two programs opening a cash session for one operator at the same moment: the check and the
// insert share one write lock, so one of them opens and the other is refused, every time.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "pelmar_core/services/caixa/caixa_service.h"
#include "services/venda/loja_de_teste.h"

using namespace pelmar;
using namespace pelmar::core;

namespace {

class AberturaConcorrente : public teste::LojaDeTeste {};

// Waits for the starting signal, then opens; the exit code says what happened.
[[noreturn]] void abrir_no_filho(const std::filesystem::path& arquivo, int sinal) {
    int rc = 1;
    try {
        Sessao s(Motor::abrir(arquivo));
        char c;
        if (read(sinal, &c, 1) == 1) {
            caixa_service::abrir(s, "10", "Ana", std::nullopt, 7);
            rc = 0;
        }
    } catch (const caixa_service::CaixaInvalidoError&) {
        rc = 2;
    } catch (const std::exception& e) {
        fprintf(stderr, "filho falhou: %s\n", e.what());
    }
    _exit(rc);
}

}  // namespace

TEST_F(AberturaConcorrente, duas_aberturas_simultaneas_do_mesmo_operador_dao_uma_sessao_e_uma_recusa) {
    for (int rodada = 0; rodada < 8; ++rodada) {
        int canal[2];
        ASSERT_EQ(pipe(canal), 0);
        pid_t filhos[2];
        for (auto& f : filhos) {
            f = fork();
            ASSERT_GE(f, 0);
            if (f == 0) {
                close(canal[1]);
                abrir_no_filho(arquivo, canal[0]);
            }
        }
        close(canal[0]);
        ASSERT_EQ(write(canal[1], "xx", 2), 2);  // both start together
        close(canal[1]);
        int abriram = 0, recusados = 0;
        for (pid_t f : filhos) {
            int status = 0;
            waitpid(f, &status, 0);
            ASSERT_TRUE(WIFEXITED(status));
            abriram += WEXITSTATUS(status) == 0;
            recusados += WEXITSTATUS(status) == 2;
        }
        EXPECT_EQ(abriram, 1) << "rodada " << rodada;
        EXPECT_EQ(recusados, 1) << "rodada " << rodada;
        auto s = sessao();
        auto abertas = s.consultar<CaixaSessao>("WHERE status = 'Aberta' AND operador_id = 7");
        ASSERT_EQ(abertas.size(), 1u) << "rodada " << rodada;
        caixa_service::fechar(s, abertas[0]->id, "10");
    }
}
