// A failure injected at each write step of a flow action leaves every table as it was, and two
// programs on one company file never share a document number nor post one invoice twice.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "apoio/processos.h"
#include "pelmar_core/models/cobranca.h"
#include "pelmar_core/models/servicos_os.h"
#include "services/documentos/apoio_documentos.h"

using namespace pelmar;
using namespace pelmar::core;
namespace ds = pelmar::core::documento_service;


namespace {

// What one action is run on, built before the failure is armed.
struct Cena {
    // ordem and ordem_finalizada are separate because finalizar and faturar start from different
    // statuses.
    int64_t nota = 0, boleto = 0, ordem = 0, ordem_finalizada = 0;
};

struct CasoFalha {
    const char* nome;
    const char* quando;  // INSERT or UPDATE
    const char* tabela;
    const char* documento;
    const char* acao;
    // The ids do not exist yet when the cases are listed, so a case names the field of Cena to
    // use, and the test reads it with c.*caso.alvo after montar.
    int64_t Cena::*alvo;
};

class FalhaNaAcao : public teste::Documentos, public ::testing::WithParamInterface<CasoFalha> {
protected:
    Cena montar() {
        Cena c;
        c.nota = nota_entrada();
        auto remessa = std::make_shared<RemessaBoleto>();
        const int64_t remessa_id = gravar(remessa);
        c.boleto = salvar("boletos", {{"valor", "40"}, {"data_vencimento", "2027-02-01"}})["id"];
        // Sets the status and the remessa directly, so that baixar and protestar start from a
        // registered boleto without going through the steps that lead there.
        executar_sql("UPDATE boletos SET status = 'Registrado', remessa_boleto_id = ? WHERE id = ?",
                     {remessa_id, c.boleto});
        auto s = database::nova_sessao();
        auto tipo = s.primeiro<TipoOrdemServico>("WHERE chave = 'eletricista'");
        // Closed before the next writes, which use other sessions. tipo is still held afterwards,
        // so its id can be read.
        s.fechar();
        auto servico = std::make_shared<Servico>();
        servico->codigo = "0107";
        servico->descricao = "Instalação";
        const int64_t servico_id = gravar(servico);
        const Json os = {{"tipo_os_id", tipo->id},
                         {"data_previsao", "2027-02-10"},
                         {"servico_fiscal_id", servico_id},
                         {"itens", {{{"descricao", "Instalação"}, {"quantidade", 1}, {"preco_unitario", "150"}}}}};
        c.ordem = salvar("ordens_servico", os)["id"];
        c.ordem_finalizada = salvar("ordens_servico", os)["id"];
        // Written by SQL so that the faturar cases do not depend on finalizar, which has a failure
        // case of its own.
        executar_sql("UPDATE ordens_servico SET situacao = 'Finalizada' WHERE id = ?", {c.ordem_finalizada});
        return c;
    }
};

TEST_P(FalhaNaAcao, nada_fica_escrito_e_a_acao_vale_depois) {
    const Cena c = montar();
    const CasoFalha& caso = GetParam();
    const int64_t id = c.*caso.alvo;
    // Taken before the failure is armed and compared after it is removed, so the arming itself
    // cannot show up as a difference.
    const std::string antes = retrato();
    {
        auto s = database::nova_sessao();
        teste::falhar_em(s, caso.quando, caso.tabela);
    }
    // Accepts any std::exception, because what matters here is the state left behind and not the
    // wording of the error.
    EXPECT_THROW(acao(caso.documento, id, caso.acao), std::exception);
    {
        auto s = database::nova_sessao();
        teste::sem_falha(s, caso.quando, caso.tabela);
    }
    EXPECT_EQ(retrato(), antes);
    // The same action must now succeed and change the file. This proves that the injected failure
    // was what stopped it; an action refused for another reason would also have left everything as
    // it was.
    EXPECT_NO_THROW(acao(caso.documento, id, caso.acao));
    EXPECT_NE(retrato(), antes);
}

// Each case breaks one write of an action. Posting a note has three: the stock movement, the
// product's stock and the note's status. Whichever fails, the others must be undone with it.
INSTANTIATE_TEST_SUITE_P(
    Passos, FalhaNaAcao,
    ::testing::Values(
        CasoFalha{"estoque_movimento", "INSERT", "movimentacoes_estoque", "notas_entrada", "escriturar", &Cena::nota},
        CasoFalha{"estoque_produto", "UPDATE", "produtos", "notas_entrada", "escriturar", &Cena::nota},
        CasoFalha{"estoque_status", "UPDATE", "notas_entrada", "notas_entrada", "escriturar", &Cena::nota},
        CasoFalha{"instrucao_banco", "INSERT", "instrucoes_boleto", "boletos", "baixar", &Cena::boleto},
        CasoFalha{"instrucao_status", "UPDATE", "boletos", "boletos", "protestar", &Cena::boleto},
        CasoFalha{"agenda", "UPDATE", "compromissos", "ordens_servico", "finalizar", &Cena::ordem},
        CasoFalha{"nfse_preliminar", "INSERT", "nfse_documentos", "ordens_servico", "faturar",
                  &Cena::ordem_finalizada},
        CasoFalha{"faturar_status", "UPDATE", "ordens_servico", "ordens_servico", "faturar", &Cena::ordem_finalizada}),
    [](const auto& info) { return std::string(info.param.nome); });

class FalhaNoSalvar : public teste::Documentos {};

TEST_F(FalhaNoSalvar, troca_dos_itens_que_falha_deixa_a_grade_antiga) {
    auto p = salvar("pedidos", {{"itens", {{{"descricao", "A"}, {"preco_unitario", "1"}}}}});
    const std::string antes = retrato();
    auto s = database::nova_sessao();
    teste::falhar_em(s, "INSERT", "itens_pedido");
    // With an id this replaces the items of the saved order, so a failed insert must bring item A
    // back. The save after it has no id, and must not leave an order without items.
    EXPECT_THROW(salvar("pedidos", {{"id", p["id"]}, {"itens", {{{"descricao", "B"}, {"preco_unitario", "2"}}}}}),
                 std::exception);
    EXPECT_THROW(salvar("pedidos", {{"itens", {{{"descricao", "C"}, {"preco_unitario", "2"}}}}}), std::exception);
    teste::sem_falha(s, "INSERT", "itens_pedido");
    EXPECT_EQ(retrato(), antes);
}

// ---- two programs on one file ----------------------------------------------------------------------

class DoisProgramas : public teste::Documentos {};

TEST_F(DoisProgramas, cem_orcamentos_cada_numeram_de_1_a_200_sem_repetir) {
    auto arquivo = database::motor_ativo()->arquivo();
    // Drops the parent's open database before the processes start, so that each opens the file for
    // itself. The path has to be read first, from the engine that is still active.
    database::_reiniciar_estado();
    bool ok = teste::em_processos(2, [&] {
        database::inicializar(arquivo);
        for (int i = 0; i < 100; ++i) salvar("orcamentos", {{"cliente_nome", "Cliente"}});
    });
    ASSERT_TRUE(ok);
    database::inicializar(arquivo);
    auto s = database::nova_sessao();
    std::set<int64_t> numeros;
    auto linhas = s.linhas("SELECT numero FROM orcamentos");
    for (auto& l : linhas) numeros.insert(std::get<int64_t>(l[0]));
    // Both sizes are needed: a repeated number would still give 200 rows but fewer distinct
    // values. With 200 distinct numbers, a minimum of 1 and a maximum of 200, there is no gap
    // either.
    EXPECT_EQ(linhas.size(), 200u);
    ASSERT_EQ(numeros.size(), 200u);
    EXPECT_EQ(*numeros.begin(), 1);
    EXPECT_EQ(*numeros.rbegin(), 200);
}

TEST_F(DoisProgramas, escriturar_a_mesma_nota_soma_o_estoque_uma_vez) {
    const int64_t nota = nota_entrada();
    auto arquivo = database::motor_ativo()->arquivo();
    database::_reiniciar_estado();
    bool ok = teste::em_processos(2, [&] {
        database::inicializar(arquivo);
        // Either process may lose the race, so both accept this one refusal. Other messages are
        // thrown again, so that a locking error, for example, is not taken for the expected
        // outcome.
        try {
            acao("notas_entrada", nota, "escriturar");
        } catch (const ds::DocumentoInvalidoError& e) {
            // The one that comes second finds the note posted.
            if (std::string(e.what()) !=
                "Ação 'Escriturar (entrada no estoque)' não é permitida com o status atual (Escriturada).")
                throw;
        }
    });
    ASSERT_TRUE(ok);
    database::inicializar(arquivo);
    // 5 in stock plus 10 from the note; posting twice would give 25. The single movement also
    // shows that Embalagem, which does not control stock, produces none.
    EXPECT_EQ(estoque(controlado), Decimal(15));
    EXPECT_EQ(contar("SELECT COUNT(*) FROM movimentacoes_estoque"), 1);
}

}  // namespace
