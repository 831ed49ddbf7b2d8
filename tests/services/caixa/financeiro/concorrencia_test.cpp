// Two programs on one company file at once: a balance is settled or renegotiated once, never twice.
#include <gtest/gtest.h>

#include "apoio/processos.h"
#include "services/caixa/financeiro/apoio_financeiro.h"

using namespace pelmar;
using namespace pelmar::core;
namespace fin = pelmar::core::financeiro_service;

namespace {

class Concorrencia : public teste::Livros {
protected:
    // Runs `trabalho` in two programs at once; each writes its answer (or refusal) to its own file.
    template <class F> std::vector<std::string> em_dois(F trabalho) {
        const auto arquivo_empresa = arquivo;
        database::motor_ativo()->liberar();
        return teste::respostas_em_processos(2, dados.base(), [&](int) {
            Sessao s(Motor::abrir(arquivo_empresa));
            try {
                return trabalho(s);
            } catch (const fin::FinanceiroInvalidoError& e) {
                return std::string("recusou: ") + e.what();
            }
        });
    }
};

TEST_F(Concorrencia, sessenta_em_cada_programa_sobre_cem_baixa_uma_vez) {
    auto t = titulo("Receber", {"100.00"});
    auto r = em_dois([&](Sessao& s) {
        return fin::liquidar(s, t.parcelas[0], {{"valor_principal", "60"}})->status;
    });
    EXPECT_EQ(r, (std::vector<std::string>{"Parcial",
                                           "recusou: Valor maior que o saldo da parcela (40.00). Use o saldo ou menos."}));
    auto s = sessao();
    EXPECT_EQ(fin::valor_liquidado(s, t.parcelas[0]), d("60"));
    EXPECT_EQ(s.linhas("SELECT id FROM liquidacoes_parcela").size(), 1u);
}

TEST_F(Concorrencia, renegociar_as_mesmas_parcelas_cria_um_titulo_so) {
    auto t = titulo("Receber", {"30.00", "70.00"});
    auto r = em_dois([&](Sessao& s) { return std::string("novo ") + std::to_string(fin::renegociar(s, t.parcelas, {})->id > 0); });
    EXPECT_EQ(r, (std::vector<std::string>{"novo 1", "recusou: Parcela 1 está renegociada e não pode ser renegociada."}));
    auto s = sessao();
    EXPECT_EQ(s.linhas("SELECT id FROM titulos_financeiros").size(), 2u);  // the old one and one new
}

}  // namespace
