// Slips from receivable installments, the lists of the screens, and the batches that go on past a
// failure.
#include <gtest/gtest.h>

#include <fstream>

#include "services/cobranca/apoio_cobranca.h"
#include "services/sistema/exportacao/consumidores.h"

using namespace pelmar;
using namespace pelmar::core;
namespace bs = pelmar::core::boleto_service;

namespace {

// Follows an installment from its open balance to a slip: gerar_de_parcela creates the slip, links
// both rows and, if asked, issues it through the same numbering that direct issues use. Creation
// and issue are separate steps, so a refused issue leaves a linked slip that shows up in
// pendentes_de_emissao. The lists are checked against the rows they must leave out, and the
// batches by their shape: successes are counted, and each failure is reported with its id and
// message while the remaining items go on.
class Parcelas : public teste::Cobranca {
protected:
    // By default no account is named, so the service picks one, and the slip is issued in the same
    // call. Each call has its own session, so the checks afterwards read committed rows.
    static Json gerar(int64_t parcela_id, std::optional<int64_t> conta = std::nullopt, bool emitir = true) {
        auto s = sessao();
        return bs::gerar_de_parcela(s, parcela_id, conta, emitir);
    }
};

TEST_F(Parcelas, parcela_de_100_com_40_pagos_vira_boleto_de_60) {
    const int64_t conta = gravar(conta_itau());
    const int64_t cli = pagador();
    const int64_t p = parcela(cli, "100.00", "40.00", "Parcial");
    auto r = gerar(p);
    EXPECT_EQ(r["parcela_id"], p);
    EXPECT_EQ(r["nosso_numero"], "12345678-0");
    auto b = reler<Boleto>(r["id"].get<int64_t>());
    // The slip charges what is still owed, 100.00 - 40.00 = 60.00, not the face value of the
    // installment.
    EXPECT_EQ(b->valor, d("60.00"));
    EXPECT_EQ(b->cliente_id, cli);
    EXPECT_EQ(b->conta_cobranca_id, conta);
    EXPECT_EQ(b->parcela_id, p);
    EXPECT_EQ(b->data_vencimento, dia(2025, 3, 10));
    // Document V42 of the title and installment number 2 make up the slip's document number.
    EXPECT_EQ(b->numero_documento, "V42/2");
    EXPECT_EQ(b->instrucoes, "Venda a prazo 42");
    EXPECT_TRUE(b->linha_digitavel);
    // The link is kept on both sides: parcela_id on the slip and boleto_id on the installment.
    EXPECT_EQ(reler<ParcelaFinanceira>(p)->boleto_id, b->id);
}

TEST_F(Parcelas, sem_emitir_fica_pendente_de_emissao) {
    gravar(conta_itau());
    const int64_t p = parcela(pagador(), "80");
    // Without the issue the slip has no digitable line, so it must appear in the pending list and
    // stay out of emitidos.
    auto r = gerar(p, std::nullopt, false);
    EXPECT_EQ(r["banco"], "Itau");
    auto s = sessao();
    auto pendentes = bs::pendentes_de_emissao(s);
    ASSERT_EQ(pendentes.size(), 1u);
    EXPECT_EQ(pendentes[0]["id"], r["id"]);
    EXPECT_EQ(pendentes[0]["documento"], "V42/2");
    EXPECT_EQ(pendentes[0]["sacado"], "Maria da Silva");
    EXPECT_EQ(pendentes[0]["vencimento"], "10/03/2025");
    EXPECT_EQ(pendentes[0]["valor"], 80.0);
    EXPECT_TRUE(bs::emitidos(s).empty());
}

TEST_F(Parcelas, cada_recusa_da_parcela) {
    const int64_t conta = gravar(conta_itau());
    const int64_t cli = pagador();
    EXPECT_EQ(recusa([&] { gerar(999); }), "Parcela 999 não encontrada.");
    EXPECT_EQ(recusa([&] { gerar(parcela(cli, "10", "0", "Aberta", "Pagar")); }),
              "Boleto se emite para o que se recebe. Esta parcela é de uma conta a pagar.");
    EXPECT_EQ(recusa([&] { gerar(parcela(cli, "10", "10", "Paga")); }), "A parcela está paga e não precisa de boleto.");
    // The status still says open, but 10 of 10 is paid: the balance is judged by the amounts, not
    // by the status alone.
    EXPECT_EQ(recusa([&] { gerar(parcela(cli, "10", "10", "Aberta")); }), "A parcela não tem saldo em aberto.");
    EXPECT_EQ(recusa([&] { gerar(parcela(std::nullopt, "10")); }),
              "O título não tem cliente vinculado — sem sacado não há boleto.");
    // An account id given explicitly must exist. The service does not quietly fall back to the
    // active account that is available here.
    EXPECT_EQ(recusa([&] { gerar(parcela(cli, "10"), 55); }), "Conta de cobrança não encontrada.");
    const int64_t com_boleto = parcela(cli, "10");
    gerar(com_boleto);
    EXPECT_EQ(recusa([&] { gerar(com_boleto); }),
              "Esta parcela já tem o boleto 12345678. Cancele-o antes de emitir outro.");
    // Cancelled, the slip no longer stands in the way.
    {
        auto s = sessao();
        s.iniciar_escrita();
        // Cancels the slip by its status alone; the installment still points to it, so the next
        // gerar has to look at the slip's status and not just at whether boleto_id is filled.
        s.obter<Boleto>(*s.obter<ParcelaFinanceira>(com_boleto)->boleto_id)->status = "Cancelado";
        s.commit();
    }
    // Against 12345678, the last digit 9 doubled gives 18, which counts 9 instead of 7, so the mod
    // 10 sum goes from 80 to 82 and the check digit is 8.
    EXPECT_EQ(gerar(com_boleto)["nosso_numero"], "12345679-8");
    // The cancelled slip and its replacement. The refusals before them created no slip, or there
    // would be more.
    EXPECT_EQ(sessao().consultar<Boleto>().size(), 2u);
    EXPECT_EQ(reler<ContaCobranca>(conta)->proximo_nosso_numero, 12345680);
}

TEST_F(Parcelas, sem_conta_cadastrada_nada_e_criado) {
    const int64_t p = parcela(pagador(), "10");
    EXPECT_EQ(recusa([&] { gerar(p); }),
              "Nenhuma conta de cobrança cadastrada. Cadastre o cedente em Cadastros ▸ Contas de Cobrança.");
    // The account is looked for before anything is written, so the refusal leaves neither a slip
    // nor a link.
    EXPECT_TRUE(sessao().consultar<Boleto>().empty());
    EXPECT_FALSE(reler<ParcelaFinanceira>(p)->boleto_id);
}

TEST_F(Parcelas, emissao_recusada_deixa_o_boleto_criado_e_ligado) {
    gravar(conta_bb("12345"));  // an agreement the bank refuses: the issue fails
    const int64_t p = parcela(pagador(), "30");
    EXPECT_EQ(recusa([&] { gerar(p); }), "Convênio do Banco do Brasil com 5 dígitos não é aceito.");
    auto boletos = sessao().consultar<Boleto>();
    ASSERT_EQ(boletos.size(), 1u);
    EXPECT_FALSE(boletos[0]->linha_digitavel);
    // The slip was committed before its issue was tried. Creating another from the same
    // installment would duplicate it; the way on is to issue this one from the pending list.
    EXPECT_EQ(reler<ParcelaFinanceira>(p)->boleto_id, boletos[0]->id);
    auto s = sessao();
    EXPECT_EQ(bs::pendentes_de_emissao(s).size(), 1u);
}

TEST_F(Parcelas, parcelas_sem_boleto_pelo_vencimento_com_o_saldo) {
    gravar(conta_itau());
    const int64_t ana = pagador("Ana"), bia = pagador("Bia");
    const int64_t a = parcela(ana, "100", "25", "Parcial");
    const int64_t b = parcela(bia, "50");
    parcela(ana, "70", "70", "Paga");
    parcela(std::nullopt, "10");
    parcela(ana, "10", "0", "Aberta", "Pagar");
    gerar(parcela(bia, "20"));  // already has its slip
    {
        auto s = sessao();
        s.iniciar_escrita();
        // Moves the second installment to an earlier date than the first, so that ordering by due
        // date gives a different result from ordering by creation.
        s.obter<ParcelaFinanceira>(b)->data_vencimento = dia(2025, 1, 5);
        s.commit();
    }
    auto s = sessao();
    auto lista = bs::parcelas_sem_boleto(s);
    ASSERT_EQ(lista.size(), 2u);
    EXPECT_EQ(lista[0]["id"], b);
    EXPECT_EQ(lista[0]["cliente"], "Bia");
    EXPECT_EQ(lista[0]["vencimento"], "05/01/2025");
    EXPECT_EQ(lista[1]["id"], a);
    // The list shows the open balance, 100 - 25 = 75, the amount a slip made from this installment
    // would carry.
    EXPECT_EQ(lista[1]["valor"], 75.0);
    EXPECT_EQ(lista[1]["documento"], "V42");
    EXPECT_EQ(lista[1]["parcela"], 2);
    EXPECT_EQ(lista[1]["descricao"], "Venda a prazo 42");
    auto so_ana = bs::parcelas_sem_boleto(s, ana);
    ASSERT_EQ(so_ana.size(), 1u);
    EXPECT_EQ(so_ana[0]["id"], a);
    // The last argument limits how many rows come back: two qualify and one is returned.
    EXPECT_EQ(bs::parcelas_sem_boleto(s, std::nullopt, 1).size(), 1u);
}

TEST_F(Parcelas, lote_de_parcelas_segue_depois_de_uma_falha) {
    gravar(conta_itau());
    const int64_t cli = pagador();
    const int64_t a = parcela(cli, "100", "40", "Parcial"), paga = parcela(cli, "10", "10", "Paga"),
                  c = parcela(cli, "15.50");
    auto s = sessao();
    auto r = bs::gerar_em_lote(s, {a, paga, c});
    EXPECT_EQ(r["quantidade"], 2);
    // 60.00 from the part-paid installment plus 15.50; the refused one adds nothing.
    EXPECT_EQ(r["valor_total"], 75.5);
    ASSERT_EQ(r["gerados"].size(), 2u);
    EXPECT_EQ(r["gerados"][0]["parcela_id"], a);
    // The paid installment was refused without using a number, so the third item takes the one
    // right after the first.
    EXPECT_EQ(r["gerados"][1]["nosso_numero"], "12345679-8");
    ASSERT_EQ(r["falhas"].size(), 1u);
    EXPECT_EQ(r["falhas"][0]["parcela_id"], paga);
    EXPECT_EQ(r["falhas"][0]["erro"], "A parcela está paga e não precisa de boleto.");
}

// The second slip has no amount: its issue is refused and rolled back, so its our-number goes
// to the third.
TEST_F(Parcelas, emissao_em_lote_devolve_o_numero_da_falha) {
    const int64_t conta = gravar(conta_itau(10));
    const int64_t cli = pagador();
    const int64_t a = boleto(conta, cli, "10"), sem_valor = boleto(conta, cli, "0"), c = boleto(conta, cli, "30");
    auto s = sessao();
    auto r = bs::emitir_em_lote(s, {a, sem_valor, c, 999});
    EXPECT_EQ(r["operacao"], "emissão");
    EXPECT_EQ(r["quantidade"], 2);
    ASSERT_EQ(r["falhas"].size(), 2u);
    EXPECT_EQ(r["falhas"][0], (Json{{"id", sem_valor}, {"documento", "NF 100"}, {"erro", "Informe o valor do boleto antes de emitir."}}));
    // There is no slip 999 to take a document from, so the id itself, as text, fills the field.
    EXPECT_EQ(r["falhas"][1]["documento"], "999");
    EXPECT_EQ(r["falhas"][1]["erro"], "Boleto 999 não encontrado.");
    EXPECT_EQ(reler<Boleto>(a)->nosso_numero, "00000010");
    EXPECT_EQ(reler<Boleto>(c)->nosso_numero, "00000011");
    EXPECT_FALSE(reler<Boleto>(sem_valor)->nosso_numero);
    // Two issues from 10 leave 12, with no gap for the refused slip.
    EXPECT_EQ(reler<ContaCobranca>(conta)->proximo_nosso_numero, 12);
    auto emitidos = bs::emitidos(s, conta);
    ASSERT_EQ(emitidos.size(), 2u);
    EXPECT_EQ(emitidos[0]["nosso_numero"], "00000010");
    // An issued slip counts as sent only once its e-mail has been recorded.
    EXPECT_EQ(emitidos[0]["enviado"], false);
}

TEST_F(Parcelas, pdf_em_lote_uma_pagina_por_boleto_e_as_falhas) {
    const int64_t conta = gravar(conta_itau());
    const int64_t cli = pagador();
    const int64_t a = boleto(conta, cli, "10"), nao_emitido = boleto(conta, cli, "20"), c = boleto(conta, cli, "30");
    auto s = sessao();
    bs::emitir(s, a);
    bs::emitir(s, c);
    auto r = bs::pdf_em_lote(s, {a, nao_emitido, c});
    EXPECT_EQ(r.quantidade, 2);
    teste::PastaTemporaria pasta;
    const auto arquivo = pasta / "lote.pdf";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before pdfinfo opens it.
    std::ofstream(arquivo, std::ios::binary) << r.conteudo;
    EXPECT_NE(teste::executar({"pdfinfo", arquivo.string()}).texto.find("Pages:           2\n"), std::string::npos);
    // Each page is its slip, in order: the amounts of the first and the third.
    const auto texto = teste::executar({"pdftotext", "-layout", arquivo.string(), "-"}).texto;
    // pdftotext ends each page with a form feed, so the first one separates the first slip from
    // the second.
    const auto pagina2 = texto.find('\f');
    ASSERT_NE(pagina2, std::string::npos);
    EXPECT_NE(texto.substr(0, pagina2).find("10,00"), std::string::npos);
    EXPECT_NE(texto.substr(pagina2).find("30,00"), std::string::npos);
    ASSERT_EQ(r.falhas.size(), 1u);
    EXPECT_EQ(r.falhas[0]["id"], nao_emitido);
    EXPECT_EQ(r.falhas[0]["erro"], "Emita o boleto antes de imprimir: sem código de barras não há o que pagar.");
    // When no slip can be printed the call fails, repeating the reason, instead of returning a PDF
    // without pages.
    EXPECT_EQ(recusa([&] { bs::pdf_em_lote(s, {nao_emitido}); }),
              "Nenhum dos boletos selecionados pode ser impresso. Emita o boleto antes de imprimir: sem código de "
              "barras não há o que pagar.");
}

}  // namespace
