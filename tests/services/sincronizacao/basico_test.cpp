#include "services/sincronizacao/apoio_sinc.h"

#include "pelmar_core/models/produto.h"

namespace pelmar::teste {
namespace {

using core::Produto;

class Sincronizacao : public ServidorDeTeste {};

TEST_F(Sincronizacao, primeira_corrida_envia_o_catalogo_e_a_segunda_nada) {
    auto a = terminal("caixa1");
    auto r1 = a.sincronizar();
    EXPECT_GT(r1["enviados"].get<int64_t>(), 6);
    EXPECT_EQ(r1["restam_pendentes"], 0);
    EXPECT_EQ(um_valor("SELECT count(*) FROM produtos"), "6");
    auto r2 = a.sincronizar();
    EXPECT_EQ(r2["enviados"], 0);
    EXPECT_EQ(r2["recebidos"], 0);
}

}  // namespace
}  // namespace pelmar::teste
