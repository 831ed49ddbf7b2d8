// Issuing a slip, its charges, instructions to the bank, the PIX code and the due-date change,
// each with values worked out by hand.
#include <gtest/gtest.h>

#include "services/cobranca/apoio_cobranca.h"

using namespace pelmar;
using namespace pelmar::core;
namespace bs = pelmar::core::boleto_service;

namespace {

// Drives boleto_service over stored accounts, payers and slips, and checks the returned Json as
// well as the row read again through reler, so a value that is answered but not saved is noticed.
// The usual path is gravar for the account, boleto for an unissued slip, then emitir, which gives
// it an our-number and a digitable line; only after gerar_remessa does the service queue
// instructions for the bank. The account's proximo_nosso_numero is the state that issues share: a
// successful issue moves it by one and a refusal leaves it alone. The parameterized suites on
// charges work on objects in memory instead.
class Emissao : public teste::Cobranca {
protected:
    // Every call opens its own session, so two issues in a row meet only through what the first
    // one committed, not through objects still held in memory.
    static Json emitir(int64_t id) {
        auto s = sessao();
        return bs::emitir(s, id);
    }
    // Reads the account again from storage rather than from the object the test saved, which would
    // still show the starting number. The id must exist, since the result is dereferenced
    // unchecked.
    static int64_t proximo(int64_t conta_id) { return reler<ContaCobranca>(conta_id)->proximo_nosso_numero; }

    // A slip that a remittance already carried (the bank knows it).
    int64_t registrado(int64_t conta_id, int64_t cli) {
        // No due date is given, so the helper's 22/02/2025 applies; the due-date tests expect
        // exactly that old date.
        const int64_t b = boleto(conta_id, cli, "123.45");
        emitir(b);
        auto s = sessao();
        // The order matters: the slip has to be issued before the remittance can carry it, and
        // without the remittance registrar_instrucao answers that the bank has nothing to be told.
        bs::gerar_remessa(s, conta_id);
        return b;
    }
};

// Branch 0057, account 12345, portfolio 109, our-number 12345678, R$ 123,45 due 22/02/2025.
// Free field: 109 | 12345678 | 0 (mod 10 of 0057 12345 109 12345678) | 0057 | 12345 | 7 (mod 10 of
// 0057 12345) | 000; factor 1000 (22/02/2025 after the cycle); general digit 2.
TEST_F(Emissao, caso_itau_do_manual_de_ponta_a_ponta) {
    const int64_t conta = gravar(conta_itau());
    const int64_t b = boleto(conta, pagador(), "123.45", dia(2025, 2, 22));
    auto r = emitir(b);
    // The line is the barcode rearranged: the free field is spread over three fields, each closed
    // by its own mod 10 digit (3, 6 and 1), followed by the general digit, the factor and the
    // amount. For the first field, 341910912 weighted 2, 1, 2... from the right, adding the digits
    // of each product, gives 37, and 40 - 37 = 3.
    EXPECT_EQ(r["linha_digitavel"], "34191.09123 34567.800056 71234.570001 2 10000000012345");
    // 44 digits: 3419 | 2 | 1000 | 0000012345 | the 25 of the free field. The amount is in cents,
    // padded to ten positions.
    EXPECT_EQ(r["codigo_barras"], "34192100000000123451091234567800057123457000");
    // The mod 10 sum over 0057 12345 109 12345678 is 80, already a multiple of 10, hence the digit
    // 0.
    EXPECT_EQ(r["nosso_numero"], "12345678-0");
    EXPECT_EQ(r["banco"], "Itaú Unibanco");
    EXPECT_EQ(r["conferido_com_boleto_real"], false);
    auto gravado = reler<Boleto>(b);
    // The row keeps the bare number; the "-0" is added only to the answer. Code that compares the
    // two must drop the digit first.
    EXPECT_EQ(gravado->nosso_numero, "12345678");
    EXPECT_EQ(gravado->linha_digitavel, "34191.09123 34567.800056 71234.570001 2 10000000012345");
    // The row holds the short key of the bank, while the answer above carries its display name.
    EXPECT_EQ(gravado->banco, "Itau");
    EXPECT_EQ(gravado->carteira, "109");
    EXPECT_EQ(gravado->status, "Emitido");
    EXPECT_EQ(proximo(conta), 12345679);
}

TEST_F(Emissao, segunda_emissao_recusada_e_o_contador_anda_uma_vez) {
    const int64_t conta = gravar(conta_itau());
    const int64_t b = boleto(conta, pagador(), "123.45");
    emitir(b);
    EXPECT_EQ(recusa([&] { emitir(b); }),
              "Este boleto já foi emitido. Para alterar valor ou vencimento, cancele e emita outro.");
    // One step from 12345678. A value of 12345680 would mean the refused call had reserved a
    // number and kept it.
    EXPECT_EQ(proximo(conta), 12345679);
}

TEST_F(Emissao, duas_emissoes_seguidas_tem_sequenciais_consecutivos) {
    // The argument is the account's next sequential, so the two slips take 41 and 42, padded with
    // zeros to the eight positions of this our-number.
    const int64_t conta = gravar(conta_itau(41));
    const int64_t cli = pagador();
    const int64_t a = boleto(conta, cli, "10"), b = boleto(conta, cli, "20");
    emitir(a);
    emitir(b);
    EXPECT_EQ(reler<Boleto>(a)->nosso_numero, "00000041");
    EXPECT_EQ(reler<Boleto>(b)->nosso_numero, "00000042");
}

// Each refusal with its message; none of them consumes an our-number.
TEST_F(Emissao, recusas_nao_consomem_nosso_numero) {
    const int64_t conta = gravar(conta_itau());
    const int64_t cli = pagador();
    // Stores a slip already in the given status, with an amount but neither payer nor due date, so
    // the status has to be what decides the refusal.
    auto com_status = [&](const char* status) {
        auto b = std::make_shared<Boleto>();
        b->conta_cobranca_id = conta;
        b->valor = d("10");
        b->status = status;
        return gravar(b);
    };
    EXPECT_EQ(recusa([&] { emitir(999); }), "Boleto 999 não encontrado.");
    EXPECT_EQ(recusa([&] { emitir(com_status("Pago")); }), "Boleto já está pago e não pode ser reemitido.");
    EXPECT_EQ(recusa([&] { emitir(com_status("Cancelado")); }), "Boleto já está cancelado e não pode ser reemitido.");
    // Zero and negative amounts share one message: the rule is an amount above zero, not merely a
    // filled field.
    EXPECT_EQ(recusa([&] { emitir(boleto(conta, cli, "0")); }), "Informe o valor do boleto antes de emitir.");
    EXPECT_EQ(recusa([&] { emitir(boleto(conta, cli, "-5")); }), "Informe o valor do boleto antes de emitir.");
    // The account is stored as it is, with a bank the service cannot issue for; the bank is judged
    // at the issue, not when the account is saved.
    auto errado = conta_itau();
    errado->banco = "Nubank";
    const int64_t conta_errada = gravar(errado);
    EXPECT_EQ(recusa([&] { emitir(boleto(conta_errada, cli, "10")); }),
              "Emissão de boleto ainda não implementada para “Nubank”. Bancos disponíveis: Itaú Unibanco, Banco do "
              "Brasil, Bradesco, Caixa Econômica Federal, Sicoob.");
    const int64_t bb5 = gravar(conta_bb("12345"));
    EXPECT_EQ(recusa([&] { emitir(boleto(bb5, cli, "10")); }),
              "Convênio do Banco do Brasil com 5 dígitos não é aceito.");
    // The helpers start at different numbers, 12345678 for conta_itau and 1 for conta_bb, and each
    // of the three accounts must still be where it began.
    EXPECT_EQ(proximo(conta), 12345678);
    EXPECT_EQ(proximo(conta_errada), 12345678);
    EXPECT_EQ(proximo(bb5), 1);
}

TEST_F(Emissao, sem_conta_cadastrada) {
    const int64_t b = boleto(77, pagador(), "10");  // an account id that does not exist, and no other
    // The ending "antes de emitir boletos" belongs to the issue. gerar_de_parcela refuses the same
    // gap with a text that stops before it, so the two messages are not interchangeable.
    EXPECT_EQ(recusa([&] { emitir(b); }),
              "Nenhuma conta de cobrança cadastrada. Cadastre o cedente em Cadastros ▸ Contas de Cobrança antes de "
              "emitir boletos.");
}

TEST_F(Emissao, sem_conta_no_boleto_usa_a_primeira_ativa) {
    // The inactive account is stored first on purpose: a choice by order alone, ignoring ativo,
    // would take it and print 00000500 instead of 00000007.
    auto inativa = conta_itau(500);
    inativa->ativo = false;
    gravar(inativa);
    const int64_t ativa = gravar(conta_itau(7));
    auto b = std::make_shared<Boleto>();
    b->valor = d("10");
    b->data_vencimento = dia(2025, 5, 1);
    const int64_t id = gravar(b);
    emitir(id);
    // The account chosen by the service is written back to the slip, so later steps find it
    // without choosing again.
    EXPECT_EQ(reler<Boleto>(id)->conta_cobranca_id, ativa);
    EXPECT_EQ(reler<Boleto>(id)->nosso_numero, "00000007");
}

// With a 6-digit agreement the Banco do Brasil our-number has 5 digits for the sequential: the
// 100000th slip would print the number of the first one again.
TEST_F(Emissao, faixa_de_nosso_numero_esgotada_e_recusada) {
    auto c = conta_bb();
    // 99999 is the last sequential that fits in five digits, so the first issue below succeeds and
    // the second is the one refused.
    c->proximo_nosso_numero = 99999;
    const int64_t conta = gravar(c);
    const int64_t cli = pagador();
    emitir(boleto(conta, cli, "10"));
    EXPECT_EQ(recusa([&] { emitir(boleto(conta, cli, "10")); }),
              "A faixa de nosso número desta conta acabou: o sequencial 100000 não cabe no nosso número do Banco do "
              "Brasil. Combine uma nova faixa ou um novo convênio com o banco antes de emitir.");
    // The first issue moved the counter from 99999 to 100000 and the refusal left it there. The
    // counter may therefore hold a number that no slip can use.
    EXPECT_EQ(proximo(conta), 100000);
}

// The 11-digit our-number 12345600007 with weights 9 down to 2 from the right, repeating:
// 7x9 + 0x8 + 0x7 + 0x6 + 0x5 + 6x4 + 5x3 + 4x2 + 3x9 + 2x8 + 1x7 = 160; 160 mod 11 = 6.
TEST_F(Emissao, banco_do_brasil_mostra_o_digito_do_nosso_numero) {
    auto c = conta_bb();
    c->proximo_nosso_numero = 7;
    const int64_t conta = gravar(c);
    auto r = emitir(boleto(conta, pagador(), "10"));
    // The number is the agreement 123456 followed by the sequential 7 padded to five digits; the
    // remainder 6 is printed after the hyphen.
    EXPECT_EQ(r["nosso_numero"], "12345600007-6");
}

// An empty optional stands for a null column, which is different from the text "0". A single
// expected value is enough because the test gives fine and interest the same input.
struct CasoEncargo {
    std::optional<const char*> do_boleto;
    std::optional<const char*> da_conta;
    const char* esperado;
};

class Encargo : public ::testing::TestWithParam<CasoEncargo> {};

// Zero on the slip is an exemption for that customer; only null falls back to the account.
TEST_P(Encargo, so_o_nulo_recai_na_conta) {
    const auto& c = GetParam();
    Boleto b;
    ContaCobranca conta;
    // An empty optional leaves the fields untouched, so they stay null as in a row that was never
    // filled in.
    if (c.do_boleto) b.multa = b.juros = Decimal::de_texto(*c.do_boleto);
    if (c.da_conta) conta.multa_percentual = conta.juros_mora_mensal = Decimal::de_texto(*c.da_conta);
    auto e = bs::encargos(b, &conta);
    EXPECT_EQ(e.multa, Decimal::de_texto(c.esperado));
    EXPECT_EQ(e.juros, Decimal::de_texto(c.esperado));
}

// Slip null and account 2 gives 2; slip 0 and account 2 gives 0; slip 1.5 wins over 2; with both
// null the result is 0 and not null, so callers can calculate with it directly.
INSTANTIATE_TEST_SUITE_P(Casos, Encargo,
                         ::testing::Values(CasoEncargo{std::nullopt, "2", "2"}, CasoEncargo{"0", "2", "0"},
                                           CasoEncargo{"1.5", "2", "1.5"}, CasoEncargo{std::nullopt, std::nullopt, "0"}));

// percentual is written with a point, as Decimal reads it, and impresso with the comma the payer
// sees.
struct CasoTexto {
    const char* percentual;
    const char* impresso;
};

class TextoDoEncargo : public ::testing::TestWithParam<CasoTexto> {};

TEST_P(TextoDoEncargo, duas_casas_sem_zeros_com_virgula) {
    bs::Encargos e{Decimal::de_texto(GetParam().percentual), Decimal::de_texto(GetParam().percentual)};
    const std::string p = GetParam().impresso;
    // The order is part of the expectation: the fine comes first, then the interest.
    const std::vector<std::string> esperado{"Após o vencimento, multa de " + p + "%.",
                                            "Juros de mora de " + p + "% ao mês (pro rata die)."};
    EXPECT_EQ(bs::_texto_dos_encargos(e), esperado);
}

// 0.035 and 0.025 are ties: to the even cent, 0,04 and 0,02.
INSTANTIATE_TEST_SUITE_P(Casos, TextoDoEncargo,
                         ::testing::Values(CasoTexto{"2", "2"}, CasoTexto{"2.5", "2,5"}, CasoTexto{"0.033", "0,03"},
                                           CasoTexto{"2.0000", "2"}, CasoTexto{"0.035", "0,04"},
                                           CasoTexto{"0.025", "0,02"}, CasoTexto{"10.10", "10,1"}));

TEST(TextoDoEncargoZero, sem_multa_nem_juros_nao_ha_texto) {
    // A charge of zero produces no sentence at all, rather than one announcing 0%.
    EXPECT_TRUE(bs::_texto_dos_encargos({Decimal(0), Decimal(0)}).empty());
}

// ---- instructions ------------------------------------------------------------------------------

TEST_F(Emissao, boleto_nunca_registrado_nao_precisa_de_instrucao) {
    const int64_t conta = gravar(conta_itau());
    const int64_t b = boleto(conta, pagador(), "10");
    emitir(b);
    auto s = sessao();
    // The slip is issued but no remittance was generated, so the bank does not know it. The call
    // is answered, not refused: a caller cancelling such a slip can carry on.
    auto r = bs::registrar_instrucao(s, b, "Baixa", "cancelado na loja");
    EXPECT_EQ(r["instrucao"], false);
    EXPECT_EQ(r["detalhe"], "O título não chegou a ser registrado no banco; nada precisa ser instruído.");
    EXPECT_TRUE(s.consultar<InstrucaoBoleto>().empty());
    // With nothing queued the answer is a null Json, which callers have to test before reading its
    // keys.
    EXPECT_TRUE(bs::instrucao_pendente(s, b).is_null());
}

TEST_F(Emissao, baixa_duas_vezes_depois_do_registro_enfileira_uma) {
    const int64_t conta = gravar(conta_itau());
    const int64_t b = registrado(conta, pagador());
    auto s = sessao();
    // The action "cancelar" maps to the movement "Baixa", as the second call shows by finding it
    // already pending. The result is an optional and may be dereferenced only for an action known
    // to have a movement.
    auto primeira = bs::registrar_instrucao(s, b, *bs::movimento_da_acao("cancelar"), "  cliente desistiu  ");
    EXPECT_EQ(primeira["instrucao"], true);
    EXPECT_EQ(primeira["ja_pendente"], false);
    EXPECT_EQ(primeira["detalhe"], "Baixa será enviada na próxima remessa.");
    auto segunda = bs::registrar_instrucao(s, b, "Baixa");
    EXPECT_EQ(segunda["ja_pendente"], true);
    EXPECT_EQ(segunda["detalhe"], "Baixa já estava pendente de envio.");
    auto todas = s.consultar<InstrucaoBoleto>();
    ASSERT_EQ(todas.size(), 1u);
    // The motive is trimmed before it is saved, and the repeated call, which gave none, did not
    // overwrite it.
    EXPECT_EQ(todas[0]->motivo, "cliente desistiu");
    EXPECT_EQ(todas[0]->status, "Pendente");
    auto pendente = bs::instrucao_pendente(s, b);
    EXPECT_EQ(pendente["rotulo"], "Baixa");
    EXPECT_EQ(pendente["detalhe"], "Baixa pendente: será enviada na próxima remessa ao banco.");
    // Another movement is another instruction.
    EXPECT_EQ(bs::registrar_instrucao(s, b, "Protestar")["detalhe"], "Protesto será enviada na próxima remessa.");
    // Both instructions are now pending, and the one queued last is the one reported.
    EXPECT_EQ(bs::instrucao_pendente(s, b)["movimento"], "Protestar");
}

TEST_F(Emissao, movimento_desconhecido_e_peca_sem_trava) {
    const int64_t conta = gravar(conta_itau());
    const int64_t b = registrado(conta, pagador());
    auto s = sessao();
    EXPECT_EQ(recusa([&] { bs::registrar_instrucao(s, b, "Apagar"); }), "Movimento desconhecido: Apagar.");
    EXPECT_EQ(recusa([&] { bs::registrar_instrucao(s, 404, "Baixa"); }), "Boleto 404 não encontrado.");
    // This action has no movement at the bank, so the optional comes back empty.
    EXPECT_FALSE(bs::movimento_da_acao("editar"));
    // The piece for document actions joins the caller's transaction, which must hold the lock.
    EXPECT_THROW(bs::incluir_instrucao(s, b, "Baixa"), std::logic_error);
    s.iniciar_escrita();
    EXPECT_EQ(bs::incluir_instrucao(s, b, "Baixa")["ja_pendente"], false);
    // The second call finds the row the first one added in the same transaction, though nothing
    // has been committed yet.
    EXPECT_EQ(bs::incluir_instrucao(s, b, "Baixa")["ja_pendente"], true);
    // incluir_instrucao leaves the commit to its caller, so this rollback takes the instruction
    // away; a separate session then confirms that none remains.
    s.rollback();
    EXPECT_TRUE(sessao().consultar<InstrucaoBoleto>().empty());
}

// ---- PIX -------------------------------------------------------------------------------------

TEST_F(Emissao, pix_anexado_conferido_e_removido) {
    const int64_t conta = gravar(conta_itau());
    const int64_t b = boleto(conta, pagador(), "123.45");
    auto s = sessao();
    // The code's amount already matches the slip, so the only thing wrong here is the order of the
    // steps.
    EXPECT_EQ(recusa([&] { bs::registrar_pix(s, b, payload_pix("123.45")); }),
              "Emita o boleto antes de anexar o QR: o Pix acompanha o título, não o substitui.");
    emitir(b);
    EXPECT_EQ(recusa([&] { bs::registrar_pix(s, b, payload_pix("120.00")); }),
              "O código Pix não confere com este boleto:\n· O QR cobra R$ 120.00 e o boleto é de R$ 123.45.");
    EXPECT_TRUE(!reler<Boleto>(b)->pix_payload);
    // The blanks around a pasted code are removed before it is stored; the comparison with the
    // bare payload below depends on that.
    auto r = bs::registrar_pix(s, b, "  " + payload_pix("123.45") + " ");
    EXPECT_EQ(r["txid"], "BOLETO123");
    EXPECT_EQ(r["valor"], "123.45");
    EXPECT_EQ(r["url"], "pix.banco.com.br/qr/v2/cobv/abc123");
    EXPECT_EQ(r["detalhe"], "QR Pix anexado. O boleto passa a sair com o código impresso.");
    EXPECT_EQ(reler<Boleto>(b)->pix_payload, payload_pix("123.45"));
    EXPECT_EQ(reler<Boleto>(b)->pix_txid, "BOLETO123");
    // Removal clears the payload and the txid together, so no identifier is left pointing at a
    // code that is gone.
    EXPECT_EQ(bs::remover_pix(s, b)["detalhe"], "QR Pix removido.");
    EXPECT_FALSE(reler<Boleto>(b)->pix_payload);
    EXPECT_FALSE(reler<Boleto>(b)->pix_txid);
}

// ---- due date --------------------------------------------------------------------------------

// Same our-number 12345678, factor 1000 + 16 = 1016 for 10/03/2025; the free field does not
// change, only the factor and the general digit.
TEST_F(Emissao, alterar_vencimento_refaz_a_linha_tira_o_pix_e_avisa_duas_vezes) {
    const int64_t conta = gravar(conta_itau());
    const int64_t b = registrado(conta, pagador());
    auto s = sessao();
    bs::registrar_pix(s, b, payload_pix("123.45"));
    // Only the date part counts: the time is dropped and the slip falls due on 10/03/2025, 6 days
    // to the end of February plus 10 in March after 22/02/2025.
    auto r = bs::alterar_vencimento(s, b, Json("2025-03-10T15:00:00"));
    EXPECT_EQ(r["de"], "22/02/2025");
    EXPECT_EQ(r["para"], "10/03/2025");
    const std::string linha = r["linha_digitavel"];
    // The first 37 characters are the three fields with the free field. A space, the general digit
    // and another space follow, so position 40 starts the factor 1016 and the amount.
    EXPECT_EQ(linha.substr(0, 37), "34191.09123 34567.800056 71234.570001");
    EXPECT_EQ(linha.substr(40), "10160000012345");
    EXPECT_EQ(r["instrucao"], "Alteração de vencimento será enviada na próxima remessa.");
    // The PIX notice appears because a code was attached above; the notice about the second copy
    // comes with the change itself.
    EXPECT_EQ(r["avisos"], Json::array({"A segunda via com a data nova precisa chegar ao cliente: o boleto anterior "
                                        "tem o vencimento antigo no código de barras.",
                                        "O QR Pix foi removido — peça ao banco o código da cobrança com o vencimento "
                                        "novo."}));
    auto gravado = reler<Boleto>(b);
    EXPECT_EQ(gravado->nosso_numero, "12345678");
    EXPECT_EQ(gravado->data_vencimento, dia(2025, 3, 10));
    EXPECT_EQ(gravado->linha_digitavel, linha);
    EXPECT_FALSE(gravado->pix_payload);
    auto instrucoes = s.consultar<InstrucaoBoleto>();
    ASSERT_EQ(instrucoes.size(), 1u);
    EXPECT_EQ(instrucoes[0]->movimento, "AlterarVencimento");
    EXPECT_EQ(instrucoes[0]->motivo, "Prorrogação de vencimento");
    EXPECT_EQ(instrucoes[0]->novo_vencimento, dia(2025, 3, 10));
    // A second change while the first is pending: the slip moves, the instruction stays one.
    auto outra = bs::alterar_vencimento(s, b, Json("2025-03-20"));
    EXPECT_EQ(outra["instrucao"], "Alteração de vencimento já estava pendente de envio.");
    // The first change already removed the PIX code, so only the notice about the second copy is
    // left.
    EXPECT_EQ(outra["avisos"].size(), 1u);
    EXPECT_EQ(s.consultar<InstrucaoBoleto>().size(), 1u);
}

TEST_F(Emissao, alterar_vencimento_recusas) {
    const int64_t conta = gravar(conta_itau());
    const int64_t cli = pagador();
    const int64_t b = boleto(conta, cli, "50");
    auto s = sessao();
    EXPECT_EQ(recusa([&] { bs::alterar_vencimento(s, b, Json("2025-03-01")); }),
              "Emita o boleto antes: sem código de barras não há o que prorrogar.");
    emitir(b);
    // The date must come as year-month-day; the day-first form shown to people is refused and
    // quoted back.
    EXPECT_EQ(recusa([&] { bs::alterar_vencimento(s, b, Json("10/03/2025")); }), "Data inválida: 10/03/2025.");
    // Dates are compared without the time, so 23:00 on the current due date still counts as no
    // change.
    EXPECT_EQ(recusa([&] { bs::alterar_vencimento(s, b, Json("2025-02-22T23:00:00")); }),
              "O vencimento informado é o mesmo que já está no título.");
    // Before 03/07/2000 the factor cannot hold the date: the barcode's own message.
    EXPECT_EQ(recusa([&] { bs::alterar_vencimento(s, b, Json("1999-01-01")); }).rfind("Vencimento 01/01/1999", 0), 0u);
    s.iniciar_escrita();
    // The status is written straight to the row and committed, which is enough to make the slip
    // paid for the check that follows.
    s.obter<Boleto>(b)->status = "Pago";
    s.commit();
    EXPECT_EQ(recusa([&] { bs::alterar_vencimento(s, b, Json("2025-03-01")); }),
              "Boleto já está pago; não há vencimento a alterar.");
    // Unregistered: the new date needs no instruction.
    const int64_t outro = boleto(conta, cli, "50");
    emitir(outro);
    auto r = bs::alterar_vencimento(s, outro, Json("2025-04-01"));
    EXPECT_EQ(r["instrucao"], "O título não chegou a ser registrado no banco; nada precisa ser instruído.");
    // No PIX code was attached to this slip, so there is one notice.
    EXPECT_EQ(r["avisos"].size(), 1u);
}

}  // namespace
