// The slip's flow actions: the statuses each starts from, and the order to the bank that goes
// with a slip the bank knows (none for one it never knew), in one commit.
#include <gtest/gtest.h>

#include "services/cobranca/apoio_cobranca.h"

using namespace pelmar;
using namespace pelmar::core;
namespace bs = pelmar::core::boleto_service;

namespace {

class Acoes : public teste::Cobranca {
protected:
    void SetUp() override {
        Cobranca::SetUp();
        conta = gravar(conta_itau());
        cli = pagador();
    }
    int64_t emitido() {
        const int64_t b = boleto(conta, cli, "50.00");
        auto s = sessao();
        bs::emitir(s, b);
        return b;
    }
    int64_t registrado() {
        const int64_t b = emitido();
        auto s = sessao();
        bs::gerar_remessa(s, conta);
        return b;
    }
    static Json acao(int64_t b, const char* chave) {
        auto s = sessao();
        return bs::executar_acao(s, b, chave);
    }
    int64_t conta = 0, cli = 0;
};

TEST_F(Acoes, cancelar_um_boleto_que_o_banco_nao_conhece_nao_instrui_nada) {
    const int64_t b = emitido();
    auto r = acao(b, "cancelar");
    EXPECT_EQ(r["status"], "Cancelado");
    EXPECT_EQ(r["instrucao"], false);
    EXPECT_EQ(r["detalhe"], "O título não chegou a ser registrado no banco; nada precisa ser instruído.");
    EXPECT_EQ(reler<Boleto>(b)->status, "Cancelado");
    auto s = sessao();
    EXPECT_TRUE(s.consultar<InstrucaoBoleto>().empty());
}

// Each action on a registered slip: target status and the movement that goes to the bank.
TEST_F(Acoes, cada_acao_num_boleto_registrado_leva_seu_movimento) {
    struct Caso {
        std::vector<const char*> antes;  // actions run first to reach the status
        const char* acao;
        const char* status;
        const char* movimento;
        const char* detalhe;
    };
    const std::vector<Caso> casos{
        {{}, "baixar", "BaixadoManual", "Baixa", "Baixa será enviada na próxima remessa."},
        {{}, "cancelar", "Cancelado", "Baixa", "Baixa será enviada na próxima remessa."},
        {{}, "protestar", "Protestado", "Protestar", "Protesto será enviada na próxima remessa."},
        {{"protestar"}, "sustar_protesto", "Registrado", "SustarProtesto",
         "Sustação de protesto será enviada na próxima remessa."},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.acao);
        const int64_t b = registrado();
        for (const char* a : c.antes) acao(b, a);
        auto r = acao(b, c.acao);
        EXPECT_EQ(r["status"], c.status);
        EXPECT_EQ(r["instrucao"], true);
        EXPECT_EQ(r["detalhe"], c.detalhe);
        auto s = sessao();
        auto i = s.primeiro<InstrucaoBoleto>("WHERE boleto_id = ? ORDER BY id DESC", {b});
        ASSERT_TRUE(i);
        EXPECT_EQ(i->movimento, c.movimento);
        EXPECT_EQ(i->status, "Pendente");
        EXPECT_EQ(reler<Boleto>(b)->status, c.status);
    }
}

TEST_F(Acoes, recusas_nao_mudam_nada) {
    const int64_t b = emitido();
    const std::string antes = retrato_da_cobranca();
    EXPECT_EQ(recusa([&] { acao(b, "reabrir"); }), "Ação desconhecida: reabrir");
    EXPECT_EQ(recusa([&] { acao(b, "protestar"); }), "Ação 'Protestar' não é permitida com o status atual (Emitido).");
    EXPECT_EQ(recusa([&] { acao(b, "sustar_protesto"); }),
              "Ação 'Sustar protesto' não é permitida com o status atual (Emitido).");
    EXPECT_EQ(recusa([&] { acao(999, "cancelar"); }), "Boleto 999 não encontrado.");
    EXPECT_EQ(retrato_da_cobranca(), antes);
    acao(b, "cancelar");
    EXPECT_EQ(recusa([&] { acao(b, "cancelar"); }), "Ação 'Cancelar' não é permitida com o status atual (Cancelado).");
}

// The instruction and the status are one commit: a failure writing the status leaves no
// instruction queued for the bank.
TEST_F(Acoes, falha_ao_gravar_o_status_nao_deixa_instrucao) {
    const int64_t b = registrado();
    const std::string antes = retrato_da_cobranca();
    falhar_em("UPDATE", "boletos");
    EXPECT_THROW(acao(b, "cancelar"), std::exception);
    sem_falha("boletos");
    EXPECT_EQ(retrato_da_cobranca(), antes);
}

}  // namespace
