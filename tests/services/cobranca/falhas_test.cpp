// A failure injected at each write step of the writing operations: every table stays as it was,
// and the same operation succeeds once the failure is gone.
#include <gtest/gtest.h>

#include <functional>

#include "services/cobranca/apoio_cobranca.h"

using namespace pelmar;
using namespace pelmar::core;
namespace bs = pelmar::core::boleto_service;

namespace {

// A shop with every kind of pending work: a registered slip with a pending write-off, an issued
// slip waiting for its remittance, a slip not issued yet and an installment without slip.
struct Cena {
    int64_t conta = 0, registrado = 0, emitido = 0, nao_emitido = 0, parcela = 0;
};

struct CasoFalha {
    const char* nome;
    const char* quando;  // INSERT or UPDATE
    const char* tabela;
    std::function<void(Sessao&, const Cena&)> operacao;
};

class FalhaNaGravacao : public teste::Cobranca, public ::testing::WithParamInterface<CasoFalha> {
protected:
    Cena montar() {
        Cena c;
        c.conta = gravar(conta_itau());
        const int64_t cli = pagador();
        auto s = sessao();
        c.registrado = boleto(c.conta, cli, "40");
        bs::emitir(s, c.registrado);
        bs::gerar_remessa(s, c.conta);
        bs::registrar_instrucao(s, c.registrado, "Baixa");
        c.emitido = boleto(c.conta, cli, "25");
        bs::emitir(s, c.emitido);
        c.nao_emitido = boleto(c.conta, cli, "12");
        c.parcela = parcela(cli, "90");
        return c;
    }
};

TEST_P(FalhaNaGravacao, nada_fica_escrito) {
    const Cena c = montar();
    const std::string antes = retrato_da_cobranca();
    falhar_em(GetParam().quando, GetParam().tabela);
    {
        auto s = sessao();
        EXPECT_THROW(GetParam().operacao(s, c), std::exception);
    }
    sem_falha(GetParam().tabela);
    EXPECT_EQ(retrato_da_cobranca(), antes);
    auto s = sessao();
    EXPECT_NO_THROW(GetParam().operacao(s, c));
    EXPECT_NE(retrato_da_cobranca(), antes);
}

void emitir(Sessao& s, const Cena& c) { bs::emitir(s, c.nao_emitido); }
void remessa(Sessao& s, const Cena& c) { bs::gerar_remessa(s, c.conta); }
void vencimento(Sessao& s, const Cena& c) { bs::alterar_vencimento(s, c.registrado, Json("2025-06-30")); }
void de_parcela(Sessao& s, const Cena& c) { bs::gerar_de_parcela(s, c.parcela, std::nullopt, false); }
void protesto(Sessao& s, const Cena& c) { bs::registrar_instrucao(s, c.registrado, "Protestar"); }

INSTANTIATE_TEST_SUITE_P(
    Passos, FalhaNaGravacao,
    ::testing::Values(CasoFalha{"emitir_reserva_do_numero", "UPDATE", "contas_cobranca", emitir},
                      CasoFalha{"emitir_boleto", "UPDATE", "boletos", emitir},
                      CasoFalha{"remessa_registro", "INSERT", "remessas_boleto", remessa},
                      CasoFalha{"remessa_boletos", "UPDATE", "boletos", remessa},
                      CasoFalha{"remessa_instrucoes", "UPDATE", "instrucoes_boleto", remessa},
                      CasoFalha{"remessa_numero_da_conta", "UPDATE", "contas_cobranca", remessa},
                      CasoFalha{"vencimento_boleto", "UPDATE", "boletos", vencimento},
                      CasoFalha{"vencimento_instrucao", "INSERT", "instrucoes_boleto", vencimento},
                      CasoFalha{"parcela_boleto", "INSERT", "boletos", de_parcela},
                      CasoFalha{"parcela_ligacao", "UPDATE", "parcelas_financeiras", de_parcela},
                      CasoFalha{"instrucao", "INSERT", "instrucoes_boleto", protesto}),
    [](const auto& info) { return std::string(info.param.nome); });

}  // namespace
