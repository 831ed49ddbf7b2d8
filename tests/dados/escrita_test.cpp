// A service's write as a unit of work: on its own it commits what the caller held and takes the
// lock; inside a write the caller already holds (a permission check and the action it guards)
// it joins that transaction, and the caller's reads, its writes and the work stand or fall together.
#include "pelmar_core/services/comum/escrita.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "apoio/pasta_temporaria.h"
#include "pelmar_core/dados/segredos.h"
#include "pelmar_core/database.h"
#include "pelmar_core/models/empresa.h"

using namespace pelmar;
using namespace pelmar::core;

namespace {

class Escrita : public ::testing::Test {
protected:
    void SetUp() override {
        database::_reiniciar_estado();
        segredos::definir_arquivo_chave(dados.pelmar() / "segredos.chave");
        database::inicializar_global();
        database::inicializar();
        auto s = database::nova_sessao();
        auto t = std::make_shared<Terminal>();
        t->nome = "Caixa 1";
        t->identificador = "CX1";
        s.adicionar(t);
        s.commit();
        id = t->id;
    }
    void TearDown() override { database::_reiniciar_estado(); }

    // The name as another connection sees it in the file, committed work only.
    std::string nome_no_arquivo() const {
        auto outra = database::nova_sessao();
        return std::get<std::string>(*outra.escalar("SELECT nome FROM terminais WHERE id = ?", {id}));
    }

    static void gravar_nome_direto(int64_t id, const std::string& nome) {
        auto outra = database::nova_sessao();
        outra.executar("UPDATE terminais SET nome = ? WHERE id = ?", {nome, id});
        outra.commit();
    }

    teste::DadosTemporarios dados;
    int64_t id = 0;
};

}  // namespace

TEST_F(Escrita, dentro_da_escrita_do_chamador_a_recusa_desfaz_tambem_o_que_o_chamador_gravou) {
    auto s = database::nova_sessao();
    s.iniciar_escrita();
    s.obter<Terminal>(id)->nome = "Mudado pelo chamador";
    s.flush();
    EXPECT_THROW(escrever(s,
                          [&] {
                              s.obter<Terminal>(id)->identificador = "CX9";
                              throw std::invalid_argument("recusado");
                          }),
                 std::invalid_argument);
    EXPECT_FALSE(s.em_escrita());
    EXPECT_EQ(nome_no_arquivo(), "Caixa 1");
}

TEST_F(Escrita, dentro_da_escrita_do_chamador_nada_fica_visivel_antes_do_fim_do_trabalho) {
    auto s = database::nova_sessao();
    s.iniciar_escrita();
    s.obter<Terminal>(id)->nome = "Mudado pelo chamador";
    s.flush();
    std::string visto_durante;
    escrever(s, [&] {
        visto_durante = nome_no_arquivo();
        s.obter<Terminal>(id)->identificador = "CX9";
    });
    EXPECT_EQ(visto_durante, "Caixa 1");
    EXPECT_EQ(nome_no_arquivo(), "Mudado pelo chamador");
    EXPECT_FALSE(s.em_escrita());
}

TEST_F(Escrita, sozinha_a_escrita_grava_antes_o_que_o_chamador_tinha_e_a_recusa_nao_o_leva) {
    auto s = database::nova_sessao();
    s.obter<Terminal>(id)->nome = "Lido e mudado fora da trava";
    EXPECT_THROW(escrever(s, [&] { throw std::invalid_argument("recusado"); }), std::invalid_argument);
    EXPECT_EQ(nome_no_arquivo(), "Lido e mudado fora da trava");
}

TEST_F(Escrita, do_arquivo_dentro_da_trava_usa_os_registros_que_o_chamador_leu_sob_ela) {
    auto s = database::nova_sessao();
    s.iniciar_escrita();
    auto do_chamador = s.obter<Terminal>(id);
    escrever_do_arquivo(s, [&] {
        auto do_trabalho = s.obter<Terminal>(id);
        EXPECT_EQ(do_trabalho.get(), do_chamador.get());
        do_trabalho->nome = "Caixa da frente";
    });
    EXPECT_EQ(do_chamador->nome, "Caixa da frente");
    EXPECT_EQ(nome_no_arquivo(), "Caixa da frente");
}

TEST_F(Escrita, do_arquivo_rele_o_que_a_sessao_guardava_de_antes_da_trava) {
    auto s = database::nova_sessao();
    auto antigo = s.obter<Terminal>(id);
    s.commit();
    gravar_nome_direto(id, "Renomeado por outro programa");
    // The lock is taken now, but the session still holds the record read before it.
    s.iniciar_escrita();
    EXPECT_FALSE(s.lendo_sob_a_trava());
    std::string lido;
    escrever_do_arquivo(s, [&] { lido = s.obter<Terminal>(id)->nome; });
    EXPECT_EQ(lido, "Renomeado por outro programa");
    EXPECT_EQ(antigo->nome, "Caixa 1");
}
