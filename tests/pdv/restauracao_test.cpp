// The counter after a backup was restored in this program: the station it remembered belongs to
// the replaced content, and it looks for its station again.
#include <gtest/gtest.h>

#include "balcao.h"
#include "pelmar_core/services/sistema/backup_service.h"

using namespace pelmar;
using namespace pelmar::core;

namespace {

class Restauracao : public teste::Balcao {};

}  // namespace

TEST_F(Restauracao, estacao_lembrada_e_procurada_de_novo_depois_de_uma_restauracao) {
    const int64_t a = terminal("A");
    Json copia;
    {
        auto s = database::nova_sessao();
        copia = backup_service::executar_backup(s, (dados.base() / "copias").string());
    }
    // After the backup: A leaves the counter and B arrives; the counter takes B.
    {
        auto s = database::nova_sessao();
        s.iniciar_escrita();
        s.obter<Terminal>(a)->ativo = false;
        s.commit();
    }
    const int64_t b = terminal("B");
    {
        auto s = database::nova_sessao();
        ASSERT_EQ(api._terminal_atual(s)->id, b);
    }
    backup_service::restaurar_backup(copia["caminho"].get<std::string>());
    // The restored file knows A only; the row B was is not there.
    auto s = database::nova_sessao();
    auto atual = api._terminal_atual(s);
    ASSERT_NE(atual, nullptr);
    EXPECT_EQ(atual->id, a);
    EXPECT_EQ(atual->nome, "Caixa A");
}
