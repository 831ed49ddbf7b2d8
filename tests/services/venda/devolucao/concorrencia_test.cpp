// Two programs registering returns of one sale at once on one company file: each return gets a
// number of its own from the common sequence, and every unit comes back to stock exactly once.
#include <gtest/gtest.h>

#include <set>

#include "apoio/processos.h"
#include "pelmar_core/services/venda/devolucao_service.h"
#include "services/venda/devolucao/vendas_de_teste.h"

using namespace pelmar;
using namespace pelmar::core;

namespace {

class DevolucaoConcorrente : public teste::VendasDeTeste {};

}  // namespace

TEST_F(DevolucaoConcorrente, dois_processos_com_40_devolucoes_cada_numeram_2_a_81_e_devolvem_80_unidades) {
    int64_t p = produto("Parafuso", "0.50", "0");
    venda_gravada(1, {{p, "1000", "500.00"}});
    const Json itens = Json::array({{{"produto_id", p}, {"quantidade", "1"}}});
    EXPECT_TRUE(teste::em_processos(2, [&] {
        Sessao s(Motor::abrir(arquivo));
        for (int i = 0; i < 40; ++i) devolucao_service::registrar(s, 1, itens, "Defeito");
    })) << "um processo falhou (locked?)";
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
