// Two programs registering returns of one sale at once on one company file: each return gets a
// number of its own from the common sequence, and every unit comes back to stock exactly once.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "pelmar_core/services/devolucao_service.h"
#include "services/devolucao/vendas_de_teste.h"

using namespace pelmar;
using namespace pelmar::core;

namespace {

class DevolucaoConcorrente : public teste::VendasDeTeste {};

// One engine and one session for all its returns, as a program of its own would have.
[[noreturn]] void devolver_no_filho(const std::filesystem::path& arquivo, int64_t produto, int vezes) {
    int rc = 0;
    try {
        Sessao s(Motor::abrir(arquivo));
        Json itens = Json::array({{{"produto_id", produto}, {"quantidade", "1"}}});
        for (int i = 0; i < vezes; ++i) devolucao_service::registrar(s, 1, itens, "Defeito");
    } catch (const std::exception& e) {
        fprintf(stderr, "filho falhou: %s\n", e.what());
        rc = 1;
    }
    _exit(rc);
}

}  // namespace

TEST_F(DevolucaoConcorrente, dois_processos_com_40_devolucoes_cada_numeram_2_a_81_e_devolvem_80_unidades) {
    int64_t p = produto("Parafuso", "0.50", "0");
    venda_gravada(1, {{p, "1000", "500.00"}});
    std::vector<pid_t> filhos;
    for (int i = 0; i < 2; ++i) {
        pid_t f = fork();
        ASSERT_GE(f, 0);
        if (f == 0) devolver_no_filho(arquivo, p, 40);
        filhos.push_back(f);
    }
    for (pid_t f : filhos) {
        int status = 0;
        waitpid(f, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "um processo falhou (locked?)";
    }
    auto s = sessao();
    std::set<int64_t> numeros;
    for (auto& l : s.linhas("SELECT numero FROM vendas WHERE tipo = 'Devolucao'")) numeros.insert(detalhe::inteiro_de(l[0]));
    ASSERT_EQ(numeros.size(), 80u);
    EXPECT_EQ(*numeros.begin(), 2);
    EXPECT_EQ(*numeros.rbegin(), 81);
    EXPECT_EQ(s.obter<Produto>(p)->estoque, Decimal(80));
    EXPECT_EQ(contar("movimentacoes_estoque", "tipo = 'Entrada'"), 80);
    EXPECT_EQ(devolucao_service::itens_disponiveis(s, 1)["itens"][0]["quantidade_disponivel"], 920.0);
}
