/*
 * Pins the remittance code from the smallest step up: how one record takes its fields, how text is
 * folded to ASCII, the rules for interest, movements and file names, the checks made before
 * writing, and the validation of a finished file. Most cases take a valid payee or title from the
 * fixtures, change what matters to the case, and compare complete Portuguese messages, so
 * rewording a message breaks a test. The validation cases generate a file, damage its lines or
 * bytes and hand the result to validar_arquivo; the trailers keep the counts written before the
 * damage, and that is what exposes it.
 */
#include "remessa_apoio.h"

#include <random>

using namespace remessa_teste;

namespace {

// Runs the callable and hands back the message of its RemessaError. When nothing is thrown, the
// marker text makes the comparison fail with a readable difference. An exception of another type
// is not caught here, so it fails the test instead of passing for a refusal.
template <typename F>
std::string erro_de(F&& f) {
    try {
        f();
    } catch (const RemessaError& e) {
        return e.what();
    }
    return "<não falhou>";
}

}  // namespace

TEST(RemessaRegistro, numero_que_nao_cabe_e_recusado_e_texto_e_cortado) {
    Registro r(10);
    r.literal("X").N("12-34", 4);
    // The literal and the four digits fill positions 1 to 5, so the refused number would have
    // started at 6. The refusal must write nothing: the calls below carry on from position 6 and
    // still fill the record exactly.
    EXPECT_EQ(erro_de([&] { r.N("123", 2); }), "O valor “123” não cabe em 2 posições (posição 6 do registro).");
    // Accents go before the cut. In UTF-8 the ã takes two bytes, so cutting “São” to two bytes
    // first would split the letter and lose the A.
    r.A("São", 2).A("é", 3);
    // posicao() counts the positions already written, 10 of 10 here, whereas the error messages
    // name the next one to be written.
    EXPECT_EQ(r.posicao(), 10);
    EXPECT_EQ(r.fechar(), "X1234SAE  ");
}

TEST(RemessaRegistro, tamanho_errado_e_erro_de_programacao) {
    Registro r(240);
    // One blank short of 240. Unlike a value that does not fit, this can't come from the shop's
    // data, and the message says so.
    r.brancos(239);
    EXPECT_EQ(erro_de([&] { r.fechar(); }),
              "Registro montado com 239 posições, mas o layout tem 240. É erro de programação no layout, não de dados.");
}

TEST(RemessaRegistro, valor_arredonda_meio_para_par_e_datas) {
    struct Caso {
        const char* valor;
        const char* esperado;
    } casos[] = {
        {"10.005", "00001000"},  // tie: the even cent stays (half-up would give 1001)
        {"10.015", "00001002"},  // tie: up to the even cent
        {"10.0051", "00001001"},
        {"0", "00000000"},
        {"-0.004", "00000000"},  // rounds to zero: nothing negative is written
    };
    for (const auto& c : casos) {
        Registro r(8);
        // V writes the amount in cents, without a separator and with zeros on the left: 10.0051 is
        // 1000.51 cents and becomes 00001001.
        r.V(dec(c.valor), 8);
        EXPECT_EQ(r.fechar(), c.esperado) << c.valor;
    }
    // A negative amount used to lose its sign ("-3.5" was written 00000350, a positive amount for
    // the bank); the file has no sign, so it is refused, and so is a negative count.
    Registro negativo(10);
    // Two positions are taken, so both refusals below name position 3. The second one also shows
    // that the refused amount left the record where it was.
    negativo.literal("XY");
    EXPECT_EQ(erro_de([&] { negativo.V(dec("-3.5"), 8); }),
              "Valor negativo “-3.50” na posição 3 do registro: o arquivo não leva sinal.");
    // The integer type matters: given as text, as in “12-34” in the first test, a hyphen is
    // dropped as punctuation, and the sign with it.
    EXPECT_EQ(erro_de([&] { negativo.N(std::int64_t{-5}, 2); }),
              "Valor negativo “-5” na posição 3 do registro: o arquivo não leva sinal.");
    Registro d(20);
    // D8 writes day, month and four-digit year, D6 the year's last two digits, and a missing date
    // becomes zeros: 03022025, 091231 and 000000 make up the 20 positions.
    d.D8(data(2025, 2, 3)).D6(data(2031, 12, 9)).D6(std::nullopt);
    EXPECT_EQ(d.fechar(), "03022025091231000000");
    Registro invalida(8);
    EXPECT_EQ(erro_de([&] { invalida.D8(Data{}); }), "Data inválida na posição 1 do registro.");
    // Calendar days whose year has no four digits: "-005" or "10000" would corrupt the record.
    for (const Data& d : {data(-5, 1, 1), data(0, 1, 1), data(10000, 1, 1)}) {
        Registro r(14);
        r.literal("X");
        EXPECT_EQ(erro_de([&] { r.D8(d); }), "Data inválida na posição 2 do registro.") << static_cast<int>(d.year());
        // D6 would print just two digits of the year, yet it refuses the same years as D8. The
        // position is still 2 because the refused D8 wrote nothing.
        EXPECT_EQ(erro_de([&] { r.D6(d); }), "Data inválida na posição 2 do registro.") << static_cast<int>(d.year());
    }
    // The first and last years accepted, both included; year 1 is padded to 0001.
    Registro limites(16);
    limites.D8(data(1, 1, 1)).D8(data(9999, 12, 31));
    EXPECT_EQ(limites.fechar(), "0101000131129999");
}

TEST(RemessaTexto, acentos_cedilha_aspas_e_simbolos_viram_ascii_maiusculo) {
    struct Caso {
        const char* entrada;
        const char* esperado;
    } casos[] = {
        {"João Conceição", "JOAO CONCEICAO"},
        {"AÇÚCAR & CIA", "ACUCAR & CIA"},
        {"“Aspas” ‘simples’", " ASPAS   SIMPLES "},
        {"nº 5, 2ª via", "NO 5, 2A VIA"},
        {"ﬁm…", "FIM..."},        // ligature and ellipsis decompose
        {"tab\there", "TAB HERE"},  // control characters become blanks
        {"R$ 10 €", "R$ 10  "},    // the euro sign has no ASCII form
        {"\xC3", " "},               // not UTF-8: the byte becomes a blank
    };
    // Each character without an ASCII form gives one blank, however many bytes it takes: the euro
    // sign has three in UTF-8 and leaves one. Between “Aspas” and ‘simples’ there are therefore
    // three blanks, one for each quote and the original one.
    for (const auto& c : casos) EXPECT_EQ(sem_acento(c.entrada), c.esperado) << c.entrada;
}

TEST(RemessaRegras, juros_por_dia_no_mes_comercial) {
    struct Caso {
        const char* valor;
        const char* juros;
        const char* esperado;
    } casos[] = {
        {"1000.00", "1", "0.33"},
        {"15.00", "1", "0.00"},  // 0.005: ties to even
        {"45.00", "1", "0.02"},  // 0.015: ties to even
        {"300.00", "0", "0.00"},
    };
    for (const auto& c : casos) {
        TituloRemessa x = titulo_com_multa();
        x.valor = dec(c.valor);
        x.juros_mensal = dec(c.juros);
        // The monthly percentage is applied to the amount, divided by 30 days and rounded to
        // cents: 1% of 1000.00 is 10.00, and 10.00 / 30 gives 0.33. For 45.00 it is 0.45 / 30 =
        // 0.015, a tie that goes to the even cent, 0.02.
        EXPECT_EQ(juros_por_dia(x), dec(c.esperado)) << c.valor;
    }
    TituloRemessa sem = titulo_com_multa();
    // An absent rate counts as no interest, the same as a rate of zero.
    sem.juros_mensal.reset();
    EXPECT_TRUE(juros_por_dia(sem).zero());
}

TEST(RemessaRegras, movimentos_multa_e_nome_do_arquivo) {
    // The same movement has a different code in each layout, so the layout has to be passed along.
    // Its name is accepted in several spellings, such as “Cnab400”, “cnab400” and “400”.
    EXPECT_EQ(codigo_movimento("SustarProtesto", "Cnab240"), "10");
    EXPECT_EQ(codigo_movimento("SustarProtesto", "Cnab400"), "18");
    EXPECT_EQ(codigo_movimento("AlterarVencimento", "400"), "06");
    EXPECT_EQ(erro_de([] { codigo_movimento("Cancelar", "Cnab240"); }),
              "Movimento desconhecido: Cancelar. Conhecidos: Entrada, Baixa, AlterarVencimento, Protestar, "
              "SustarProtesto.");
    // Itaú's CNAB 400 now carries the fine in its type-2 record (it used to have no fine field).
    EXPECT_TRUE(carrega_multa("341", "cnab400"));
    EXPECT_TRUE(carrega_multa("341", "cnab240"));
    EXPECT_TRUE(carrega_multa("001", "Cnab240"));
    CedenteRemessa c = cedente_itau();
    // CB, day, month, then the remittance number with at least two digits: 5 March and number 7
    // give 050307. A longer number is not cut, so 123 makes the name one character longer.
    EXPECT_EQ(nome_do_arquivo(c, momento()), "CB050307.REM");
    c.numero_remessa = 123;
    EXPECT_EQ(nome_do_arquivo(c, momento()), "CB0503123.REM");
}

TEST(RemessaRegras, layout_desconhecido_ou_sem_400_e_recusado) {
    // The message shows the layout name after trimming and lowercasing, not as the caller typed
    // it.
    EXPECT_EQ(erro_de([] { gerar(" CNAB 500 ", cedente_itau(), tres_titulos(), momento()); }),
              "Layout de remessa desconhecido: cnab 500.");
    CedenteRemessa bb = cedente_itau();
    bb.banco_codigo = "001";
    // A seven-digit agreement is valid for bank 001, so the refusal below is about the layout and
    // not about a payee field.
    bb.convenio = "1234567";
    EXPECT_EQ(erro_de([&] { gerar("400", bb, tres_titulos(), momento()); }),
              "Remessa CNAB 400 não implementada para o banco 001. Use o layout CNAB 240 em Cadastros ▸ Contas de "
              "Cobrança.");
    EXPECT_EQ(erro_de([] { gerar("240", cedente_itau(), {}, momento()); }), "Nenhum boleto pendente de remessa.");
    TituloRemessa x = titulo_com_multa();
    x.movimento = "Cancelar";
    // rfind with start 0 tests the beginning of the message alone; the marker returned when
    // nothing fails would give npos and fail here.
    EXPECT_EQ(erro_de([&] { gerar("240", cedente_itau(), {x}, momento()); }).rfind("Movimento desconhecido", 0), 0u);
}

TEST(RemessaRegras, valor_grande_demais_nao_gera_arquivo) {
    TituloRemessa x = titulo_com_multa();
    x.valor = dec("12345678901234.56");
    // In cents the amount has 16 digits, too many for the 13 positions of one layout and the 15 of
    // the other. The message lacks the “A remessa não pode ser gerada” heading of the prior check:
    // it comes from the writing of the record, which refuses rather than drop digits.
    EXPECT_EQ(erro_de([&] { gerar("400", cedente_itau(), {x}, momento()); }),
              "O valor “12345678901234.56” não cabe em 13 posições (posição 127 do registro).");
    EXPECT_EQ(erro_de([&] { gerar("240", cedente_itau(), {x}, momento()); }),
              "O valor “12345678901234.56” não cabe em 15 posições (posição 86 do registro).");
}

TEST(RemessaConferencia, faltas_do_cedente_na_ordem) {
    CedenteRemessa c;
    c.banco_codigo = "001";
    // A lone hyphen and blanks count as missing, just like an empty field.
    c.agencia = "-";
    c.carteira = "  ";
    const auto r = conferir(c, {titulo_com_multa()}, "Cnab240");
    EXPECT_EQ(r.erros, (std::vector<std::string>{
                           "CPF/CNPJ do cedente ausente ou inválido — preencha em Cadastros ▸ Contas de Cobrança.",
                           "Agência do cedente não informada.",
                           "Conta do cedente não informada.",
                           "Carteira não informada — o banco a define no contrato de cobrança.",
                           "Nome do cedente não informado.",
                           "Convênio de cobrança ausente ou com tamanho inválido (o banco 001 usa 6, 7, 8 dígitos).",
                       }));
    // gerar runs the same check and throws all the faults at once, in the same order, so that the
    // user can correct them in one go.
    EXPECT_EQ(erro_de([&] { gerar("240", c, {titulo_com_multa()}, momento()); }),
              "A remessa não pode ser gerada:\n· CPF/CNPJ do cedente ausente ou inválido — preencha em Cadastros ▸ "
              "Contas de Cobrança.\n· Agência do cedente não informada.\n· Conta do cedente não informada.\n· "
              "Carteira não informada — o banco a define no contrato de cobrança.\n· Nome do cedente não "
              "informado.\n· Convênio de cobrança ausente ou com tamanho inválido (o banco 001 usa 6, 7, 8 dígitos).");
}

TEST(RemessaConferencia, faltas_do_titulo_com_rotulo) {
    TituloRemessa a = titulo_com_multa();
    a.nosso_numero = "";
    a.valor = dec("0");
    a.sacado_nome = " ";
    a.sacado_documento = "123";
    TituloRemessa b = titulo_sem_multa();
    b.numero_documento = "";  // labelled by its our-number
    // A negative amount is reported with the same words as a zero one.
    b.valor = dec("-1");
    TituloRemessa c = titulo_sem_multa();
    c.numero_documento = "";
    c.nosso_numero = "";  // nothing to label it by
    const auto r = conferir(cedente_itau(), {a, b, c}, "Cnab240");
    EXPECT_EQ(r.erros, (std::vector<std::string>{
                           "Título NF-1001: sem nosso número — emita o boleto antes.",
                           "Título NF-1001: valor zerado.",
                           "Título NF-1001: pagador sem nome.",
                           "Título NF-1001: CPF/CNPJ do pagador ausente ou inválido.",
                           "Título 12345679: valor zerado.",
                           "Título (sem número): sem nosso número — emita o boleto antes.",
                       }));
}

TEST(RemessaConferencia, valores_negativos_sao_recusados_nomeando_o_campo) {
    // Without a sign in the file, each of these would reach the bank as a positive discount,
    // interest, fine or protest that the shop never meant.
    struct Caso {
        const char* campo;
        void (*estragar)(TituloRemessa&);
        const char* erro;
    } casos[] = {
        {"desconto", [](TituloRemessa& x) { x.desconto = dec("-10.00"); }, "Título NF-1002: desconto negativo."},
        {"juros", [](TituloRemessa& x) { x.juros_mensal = dec("-1"); }, "Título NF-1002: juros ao mês negativos."},
        {"multa", [](TituloRemessa& x) { x.multa_percentual = dec("-0.01"); }, "Título NF-1002: multa negativa."},
        {"protesto", [](TituloRemessa& x) { x.dias_protesto = -5; }, "Título NF-1002: dias para protesto negativos."},
    };
    for (const auto& c : casos) {
        TituloRemessa x = titulo_sem_multa();
        // Damages one field of an otherwise valid title, so the comparison with a one-message list
        // also proves that no other fault is reported.
        c.estragar(x);
        for (const char* layout : {"Cnab240", "Cnab400"}) {
            EXPECT_EQ(conferir(cedente_itau(), {x}, layout).erros, std::vector<std::string>{c.erro}) << c.campo;
            EXPECT_EQ(erro_de([&] { gerar(layout, cedente_itau(), {x}, momento()); }),
                      std::string("A remessa não pode ser gerada:\n· ") + c.erro)
                << c.campo << " " << layout;
        }
    }
    // The writers refuse on their own too, should a caller skip the check.
    TituloRemessa x = titulo_sem_multa();
    x.desconto = dec("-10.00");
    EXPECT_EQ(erro_de([&] { gerar_240(cedente_itau(), {x}, momento()); }),
              "Valor negativo “-10.00” na posição 151 do registro: o arquivo não leva sinal.");
    EXPECT_EQ(erro_de([&] { gerar_400(cedente_itau(), {x}, momento()); }),
              "Valor negativo “-10.00” na posição 180 do registro: o arquivo não leva sinal.");
    // Starts again from a valid title: the discount at position 151 comes before the protest days
    // at 222, and a negative one left in place would be refused first.
    x = titulo_sem_multa();
    x.dias_protesto = -5;
    EXPECT_EQ(erro_de([&] { gerar_240(cedente_itau(), {x}, momento()); }),
              "Valor negativo “-5” na posição 222 do registro: o arquivo não leva sinal.");
}

TEST(RemessaConferencia, bradesco_400_exige_o_codigo_da_empresa_e_bb_avisa_a_variacao) {
    CedenteRemessa bradesco = cedente_itau();
    bradesco.banco_codigo = "237";
    bradesco.carteira = "09";
    const std::string erro = "Código da empresa no Bradesco não informado — preencha o Código do cedente em Cadastros "
                             "▸ Contas de Cobrança (o CNAB 400 do Bradesco o exige).";
    EXPECT_EQ(conferir(bradesco, {titulo_sem_multa()}, "Cnab400").erros, std::vector<std::string>{erro});
    // The same payee and title pass in CNAB 240; the company code is demanded by the bank's CNAB
    // 400 alone.
    EXPECT_TRUE(conferir(bradesco, {titulo_sem_multa()}, "Cnab240").erros.empty());
    bradesco.codigo_cedente = "4628596";
    EXPECT_TRUE(conferir(bradesco, {titulo_sem_multa()}, "Cnab400").erros.empty());

    CedenteRemessa bb = cedente_itau();
    bb.banco_codigo = "001";
    bb.convenio = "1234567";
    const std::string aviso = "Variação da carteira não informada; o arquivo do Banco do Brasil leva 000. Confirme a "
                              "variação do convênio com o banco.";
    EXPECT_EQ(conferir(bb, {titulo_sem_multa()}, "Cnab240").avisos, std::vector<std::string>{aviso});
    bb.variacao_carteira = "019";
    EXPECT_TRUE(conferir(bb, {titulo_sem_multa()}, "Cnab240").avisos.empty());
}

TEST(RemessaConferencia, mesma_falta_em_20_titulos_ate_12_mensagens) {
    std::vector<TituloRemessa> titulos;
    for (int i = 1; i <= 20; ++i) {
        TituloRemessa x = titulo_sem_multa();
        x.numero_documento = "T" + std::to_string(100 + i);
        x.sacado_documento = "";
        titulos.push_back(x);
    }
    titulos.push_back(titulos.front());  // the same title twice reports once
    const auto r = conferir(cedente_itau(), titulos, "Cnab240");
    // Every title has the fault, but the list stops at 12 messages, keeping the first ones in
    // title order: T101 to T112.
    ASSERT_EQ(r.erros.size(), 12u);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(r.erros[static_cast<std::size_t>(i)],
                  "Título T" + std::to_string(101 + i) + ": CPF/CNPJ do pagador ausente ou inválido.");
}

TEST(RemessaConferencia, avisos_nao_impedem_o_arquivo) {
    CedenteRemessa caixa = cedente_itau();
    caixa.banco_codigo = "104";
    caixa.codigo_cedente = "";
    TituloRemessa sem_endereco = titulo_com_multa();
    sem_endereco.sacado_endereco = "";
    // The address is missing too, and the title gets the address warning without a second one for
    // the postcode. The other title has an address and a seven-digit postcode, so its warning is
    // about the postcode.
    sem_endereco.sacado_cep = "";
    TituloRemessa cep_curto = titulo_sem_multa();
    cep_curto.sacado_cep = "2004000";
    const auto r = conferir(caixa, {sem_endereco, cep_curto, titulo_com_instrucao()}, "Cnab240");
    EXPECT_TRUE(r.erros.empty());
    EXPECT_EQ(r.avisos, (std::vector<std::string>{
                            "Código do beneficiário não informado; será usado o número da conta, que nem sempre é o "
                            "mesmo. Confirme com o banco.",
                            "Título NF-1001: pagador sem endereço.",
                            "Título NF-1002: CEP do pagador ausente ou incompleto.",
                        }));
    EXPECT_NO_THROW(gerar("240", caixa, {sem_endereco, cep_curto}, momento()));
}

// ---- Reading a file back ----

TEST(RemessaValidacao, arquivo_correto_passa) {
    const auto v = validar_arquivo(gerar("240", cedente_itau(), tres_titulos(), momento()));
    EXPECT_TRUE(v.ok);
    EXPECT_TRUE(v.problemas.empty());
    // Two headers, two trailers and seven details: P, Q and R for the title with a fine, P and Q
    // for each of the other two.
    EXPECT_EQ(v.registros, 11);
    // Blank lines are not counted as records, so this file is empty rather than one with records
    // of the wrong length.
    const auto vazio = validar_arquivo("\r\n\r\n");
    EXPECT_FALSE(vazio.ok);
    EXPECT_EQ(vazio.problemas, std::vector<std::string>{"Arquivo vazio."});
    EXPECT_EQ(vazio.registros, 0);
}

TEST(RemessaValidacao, detalhe_removido_mostra_buraco_e_contagens) {
    // 9-line file: P1 Q2 R3 P4 Q5. Without Q2 the details read 1, 3, 4, 5, the first P has an R
    // after it, the lot holds 6 records of types 1/3/5 and the file 8 lines.
    auto ls = linhas_de(gerar("240", cedente_itau(), {titulo_com_multa(), titulo_sem_multa()}, momento()));
    // Index 3 is Q2, after the file header, the lot header and P1. Both P segments remain, so the
    // count of titles still agrees and is not among the problems.
    ls.erase(ls.begin() + 3);
    std::string arquivo;
    for (const auto& l : ls) arquivo += l + "\r\n";
    const auto v = validar_arquivo(arquivo);
    EXPECT_FALSE(v.ok);
    EXPECT_EQ(v.registros, 8);
    EXPECT_EQ(v.problemas, (std::vector<std::string>{
                               "A numeração dos registros de detalhe tem buraco ou repetição — o banco recusa o lote "
                               "inteiro por causa disso.",
                               "Segmento P na posição 1 sem o Q correspondente.",
                               "O trailer do lote declara 7 registros, mas o lote tem 6.",
                               "O trailer de arquivo declara 9 registros, mas o arquivo tem 8 linhas.",
                           }));
}

TEST(RemessaValidacao, linha_curta_e_contagem_errada_no_trailer) {
    auto ls = linhas_de(gerar("240", cedente_itau(), {titulo_sem_multa()}, momento()));
    ls[3].pop_back();                     // segment Q one character short
    // Offset 23 is position 24 counted from 1. The replacement has the same six characters, so
    // this line keeps its length and just the count is wrong.
    ls[4].replace(23, 6, "000002");       // lot trailer claims 2 titles
    std::string arquivo;
    for (const auto& l : ls) arquivo += l + "\r\n";
    const auto v = validar_arquivo(arquivo);
    EXPECT_EQ(v.problemas, (std::vector<std::string>{
                               "Registros de tamanhos diferentes: [239, 240]. Todo registro do arquivo tem que ter o "
                               "mesmo comprimento.",
                               "O trailer do lote declara 2 títulos, mas há 1 segmentos P.",
                           }));
    // With a length that fits neither layout, the length is the one problem reported, although the
    // line has no trailer after it either.
    EXPECT_EQ(validar_arquivo("0123456789\r\n").problemas,
              std::vector<std::string>{"Registros de 10 posições; esperado 240 ou 400."});
}

TEST(RemessaValidacao, cnab_400_com_linha_a_menos) {
    auto ls = linhas_de(gerar("400", cedente_itau(), tres_titulos(), momento()));
    // Takes a line from the middle, which leaves the gap in the numbering. Losing the last line
    // alone would leave the remaining numbers consecutive and show just the missing trailer.
    ls.erase(ls.begin() + 2);
    ls.pop_back();
    std::string arquivo;
    for (const auto& l : ls) arquivo += l + "\r\n";
    EXPECT_EQ(validar_arquivo(arquivo).problemas,
              (std::vector<std::string>{"A última linha não é o trailer (tipo 9).",
                                        "A numeração sequencial das linhas tem buraco ou repetição."}));
}

TEST(RemessaValidacao, dano_aleatorio_nunca_quebra_a_leitura) {
    const std::string bases[] = {gerar("240", cedente_itau(), tres_titulos(), momento()),
                                 gerar("400", cedente_itau(), tres_titulos(), momento())};
    // The fixed seed repeats the same draws on each run, so a failure can be reproduced.
    std::mt19937 sorteio(6195);
    // Digits and segment letters give damage that looks plausible, CR and LF break or join lines,
    // and the last two bytes are not valid UTF-8.
    const std::string alfabeto = "0123456789PQR \r\n\xFF\xE9";
    int recusados = 0;
    for (int i = 0; i < 3000; ++i) {
        std::string a = bases[i % 2];
        // One to four damages per file. An erase or a resize to 0 can empty the text, and the
        // remainder by a.size() below would then divide by zero, hence the test for empty.
        for (int k = 0, n = 1 + static_cast<int>(sorteio() % 4); k < n && !a.empty(); ++k) {
            const std::size_t pos = sorteio() % a.size();
            switch (sorteio() % 4) {
                case 0: a[pos] = alfabeto[sorteio() % alfabeto.size()]; break;
                // Up to 300 bytes, enough to take out a whole 240-position line with its CR LF;
                // erase stops at the end of the text.
                case 1: a.erase(pos, 1 + sorteio() % 300); break;
                case 2: a.insert(pos, std::string(1 + sorteio() % 3, alfabeto[sorteio() % alfabeto.size()])); break;
                default: a.resize(pos); break;
            }
        }
        const auto v = validar_arquivo(a);
        EXPECT_EQ(v.ok, v.problemas.empty());
        if (!v.ok) ++recusados;
    }
    // Some damage can't be noticed, such as a character replaced by itself, so not all 3000 files
    // have to be refused. The floor catches a validator that accepts nearly everything.
    EXPECT_GT(recusados, 2000);
}
