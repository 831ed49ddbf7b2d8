// A company file made before returns kept their reason gets the column when it is opened, with
// its old rows untouched and the reason of new ones stored and read back.
#include <gtest/gtest.h>

#include "services/venda/loja_de_teste.h"

using namespace pelmar;
using namespace pelmar::core;

namespace {

class MotivoDaDevolucao : public teste::LojaDeTeste {};

TEST_F(MotivoDaDevolucao, arquivo_antigo_sem_a_coluna_recebe_motivo_nulo_nas_linhas_que_ja_tinha) {
    int64_t antiga = 0;
    {
        auto s = sessao();
        auto v = std::make_shared<Venda>();
        v->numero = 7;
        v->total = Decimal::de_texto("12.50");
        s.adicionar(v);
        s.commit();
        antiga = v->id;
        // The file as an older version left it: no `motivo` in `vendas`.
        s.executar("ALTER TABLE vendas DROP COLUMN motivo");
        s.commit();
        auto colunas = s.colunas_presentes("vendas");
        ASSERT_EQ(std::count(colunas.begin(), colunas.end(), "motivo"), 0);
    }
    database::_reiniciar_estado();
    database::inicializar(arquivo);

    auto s = sessao();
    auto colunas = s.colunas_presentes("vendas");
    EXPECT_EQ(std::count(colunas.begin(), colunas.end(), "motivo"), 1);
    auto v = s.obter<Venda>(antiga);
    ASSERT_TRUE(v);
    EXPECT_FALSE(v->motivo);
    EXPECT_EQ(v->total, Decimal::de_texto("12.50"));

    auto d = std::make_shared<Venda>();
    d->numero = 8;
    d->tipo = "Devolucao";
    d->venda_origem_id = antiga;
    d->motivo = "Cliente desistiu — cor errada";
    s.adicionar(d);
    s.commit();
    EXPECT_EQ(reler<Venda>(d->id)->motivo, std::optional<std::string>("Cliente desistiu — cor errada"));
}

}  // namespace
