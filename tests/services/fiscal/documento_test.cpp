// The document INI of an outgoing note, against texts and figures worked by hand: the sections
// and their keys, numbers, payment codes, recipients, tax codes, the discount spread over the
// lines, the numeric code and the access key.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "pelmar_core/acbr/nfe.h"
#include "pelmar_core/base/tempo.h"

using namespace pelmar;
using namespace pelmar::core;
using namespace pelmar::core::acbr::nfe;

namespace {

// The machine's clock three hours behind UTC all year (no tz database needed).
class FusoSaoPaulo {
public:
    // Saves the caller's TZ before replacing it, so the destructor can put it back. The guard has
    // to be a named local: a temporary would be destroyed at the end of its statement and the rest
    // of the test would run on the old zone.
    FusoSaoPaulo() {
        // The value is copied into a string at once, because the pointer from getenv may stop
        // being valid after the setenv below.
        if (const char* a = std::getenv("TZ")) anterior_ = a, havia_ = true;
        // POSIX counts the offset westward, so the positive 3 means UTC minus three hours; the
        // text in angle brackets is just the zone's printed name.
        setenv("TZ", "<-03>3", 1);
        // Changing the variable does not by itself refresh the C library's zone data; tzset makes
        // it read TZ again.
        tzset();
    }
    // Environment variables belong to the whole process, so without this the tests that run later
    // would inherit the zone set here.
    ~FusoSaoPaulo() {
        if (havia_) setenv("TZ", anterior_.c_str(), 1);
        else unsetenv("TZ");
        // Called on both paths, since a restored zone and a removed one must equally be read
        // again.
        tzset();
    }

private:
    std::string anterior_;
    // Kept apart from the text because a TZ that was unset and a TZ that was empty must be
    // restored differently: unsetenv for the first, setenv with an empty string for the second.
    bool havia_ = false;
};

// The issuer behind the documents built by dados(). Its CNPJ, state registration, postal code and
// telephone carry punctuation on purpose: the full-text test expects them as bare digits. No trade
// name or address complement is set, which exercises the defaults for those keys.
std::shared_ptr<Empresa> empresa() {
    auto e = std::make_shared<Empresa>();
    e->razao_social = "Mercado Bom Ltda";
    e->cnpj = "12.345.678/0001-95";
    e->inscricao_estadual = "110.042.490.114";
    e->crt = 1;
    e->logradouro = "Av. Paulista";
    e->numero = "1000";
    e->bairro = "Bela Vista";
    e->cidade = "São Paulo";
    e->uf = "SP";
    e->cep = "01310-100";
    e->telefone = "(11) 3333-4444";
    e->codigo_ibge_municipio = "3550308";
    e->ambiente_nfe = 2;
    // The two series differ from each other so that the fallback test can tell which one was
    // taken: 3 for model 65, 7 for model 55.
    e->serie_nfce = 3;
    e->serie_nfe = 7;
    return e;
}

// An outgoing note with the id equal to the number, the situation that codigo_numerico must cope
// with. The total is left unset: a test that builds the INI gives its own, because
// montar_ini_documento compares it with the lines.
std::shared_ptr<NotaSaida> nota(std::string modelo = "65") {
    auto n = std::make_shared<NotaSaida>();
    n->id = 58;
    n->uuid = "3f1c2a9e-7b44-4c1e-9a57-0d2b6e8f1a23";
    n->numero = "58";
    n->serie = "3";
    n->modelo = std::move(modelo);
    n->natureza = "VENDA AO CONSUMIDOR";
    n->forma_pagamento = "Dinheiro";
    // The instant is given in UTC. With FusoSaoPaulo alive, 15:30:05 is written as 12:30:05 in
    // dhEmi.
    n->data_emissao = instante_utc(2026, 12, 20, 15, 30, 5);
    return n;
}

// Builds one line with its item and product. The amounts are taken as given and not computed, so
// total must already be net of the line's own discount: 2 x 15.00 with a discount of 1.00 is
// passed as 29.00. The default barcode has a right check digit, so it is written as a GTIN.
LinhaDocumento linha(int64_t id, std::string descricao, const char* qtd, const char* preco, const char* total,
                     const char* desconto = "0", std::string barras = "7891000315507") {
    auto it = std::make_shared<ItemNotaSaida>();
    it->id = id;
    it->descricao = std::move(descricao);
    it->quantidade = Decimal::de_texto(qtd);
    it->valor_unitario = Decimal::de_texto(preco);
    it->valor_total = Decimal::de_texto(total);
    it->desconto = Decimal::de_texto(desconto);
    it->ncm = "19052090";
    it->cfop = "5102";
    it->cst_icms = "102";
    auto p = std::make_shared<Produto>();
    // Product ids start at 101, so an item id written in place of a product id would not go
    // unnoticed by coincidence.
    p->id = 100 + id;
    p->codigo_barras = std::move(barras);
    p->unidade = "UN";
    return {it, p};
}

// Puts a note, the issuer above and the lines together. Customer, consumer document and payment
// parts stay empty, which leads to the recipient CONSUMIDOR and to a single payment entry in the
// form of the note.
DadosDocumento dados(std::shared_ptr<NotaSaida> n, std::vector<LinhaDocumento> linhas) {
    DadosDocumento d;
    d.nota = std::move(n);
    d.empresa = empresa();
    d.linhas = std::move(linhas);
    return d;
}

// The lines of one section of an INI text, without its header and the blank line after it.
std::string secao(const std::string& ini, const std::string& nome) {
    // The closing bracket and the line break belong to the search text, so a section matches by
    // its whole header and not by a prefix of a longer name.
    std::string cab = "[" + nome + "]\n";
    size_t p = ini.find(cab);
    // A marker in place of an empty string, so a test can state that a section must not exist, as
    // with pag002 and pag003.
    if (p == std::string::npos) return "(ausente)";
    p += cab.size();
    size_t fim = ini.find("\n\n", p);
    // The blank line after a section ends it. The extra one in the length keeps the line break of
    // the last key, which is why the expected texts end with a line break; npos takes the rest of
    // the text when no blank line follows.
    return ini.substr(p, fim == std::string::npos ? std::string::npos : fim - p + 1);
}

}  // namespace

// Compares the entire text, so a key that moves, disappears or appears fails here even if the
// narrower tests still pass. It also pins the defaults: xFant repeats the company name when no
// trade name exists, xCpl is written although empty, and PIS and COFINS get CST 07 with a zero
// value when the item has no code.
TEST(documento_nfe, nota_de_uma_linha_escreve_todas_as_secoes_na_ordem) {
    FusoSaoPaulo fuso;
    auto n = nota();
    n->valor_produtos = Decimal::de_texto("10.00");
    n->valor_total = Decimal::de_texto("10.00");
    n->observacao = "NFC-e da venda 12 do PDV";
    auto d = dados(n, {linha(1, "Pão de forma", "2.000", "5.0000", "10.00")});
    // The code is taken from the same function the document uses, so this test fixes its place in
    // the text; its own rules are checked in the test of codigo_numerico.
    const std::string cnf = codigo_numerico(*n);
    EXPECT_EQ(montar_ini_documento(d),
              "[infNFe]\nversao = 4.00\n\n"
              "[Identificacao]\ncNF = " + cnf + "\nnatOp = VENDA AO CONSUMIDOR\nmod = 65\nserie = 3\nnNF = 58\n"
              "dhEmi = 20/12/2026 12:30:05\ntpNF = 1\nidDest = 1\ncMunFG = 3550308\ntpImp = 4\ntpEmis = 1\ntpAmb = 2\n"
              "finNFe = 1\nindFinal = 1\nindPres = 1\n\n"
              "[Emitente]\nCNPJCPF = 12345678000195\nxNome = Mercado Bom Ltda\nxFant = Mercado Bom Ltda\n"
              "IE = 110042490114\nCRT = 1\nxLgr = Av. Paulista\nnro = 1000\nxCpl = \nxBairro = Bela Vista\n"
              "cMun = 3550308\nxMun = São Paulo\nUF = SP\nCEP = 01310100\nFone = 1133334444\ncMunFG = 3550308\n\n"
              "[Destinatario]\nxNome = CONSUMIDOR\nindIEDest = 9\n\n"
              "[Produto001]\ncProd = 7891000315507\ncEAN = 7891000315507\nxProd = Pão de forma\nNCM = 19052090\n"
              "CFOP = 5102\nuCom = UN\nqCom = 2.0000\nvUnCom = 5.0000\nvProd = 10.00\ncEANTrib = 7891000315507\n"
              "uTrib = UN\nqTrib = 2.0000\nvUnTrib = 5.0000\nvDesc = 0.00\nindTot = 1\n\n"
              "[ICMS001]\norig = 0\nCSOSN = 102\n\n"
              "[PIS001]\nCST = 07\nvPIS = 0.00\n\n"
              "[COFINS001]\nCST = 07\nvCOFINS = 0.00\n\n"
              "[Total]\nvProd = 10.00\nvDesc = 0.00\nvNF = 10.00\n\n"
              "[pag001]\ntPag = 01\nvPag = 10.00\n\n"
              "[DadosAdicionais]\ninfCpl = NFC-e da venda 12 do PDV\n\n");
}

// 3 x 5.49 and 0.375 kg x 16.90 with a manual discount of 2.81: the authority refuses a
// discount that only the total carries (629/537), so each line carries its share.
TEST(documento_nfe, desconto_da_venda_e_repartido_nas_linhas_pelo_valor_liquido) {
    auto n = nota();
    n->valor_produtos = Decimal::de_texto("22.81");
    n->valor_desconto = Decimal::de_texto("2.81");
    n->valor_total = Decimal::de_texto("20.00");
    // The gross values are 16.47 and 6.34, together 22.81. The shares are 2.81 x 16.47 / 22.81 =
    // 2.028..., written 2.03, and 2.81 x 6.34 / 22.81 = 0.781..., written 0.78; they add up to
    // 2.81 with no cent left over.
    auto d = dados(n, {linha(1, "Leite", "3", "5.49", "16.47"), linha(2, "Queijo", "0.375", "16.90", "6.34")});
    std::string ini = montar_ini_documento(d);
    EXPECT_NE(secao(ini, "Produto001").find("vProd = 16.47\n"), std::string::npos);
    EXPECT_NE(secao(ini, "Produto001").find("vDesc = 2.03\n"), std::string::npos);
    // Quantities go out with four decimal places, so 0.375 kg gains a zero, while the value of the
    // line stays at two places.
    EXPECT_NE(secao(ini, "Produto002").find("qCom = 0.3750\n"), std::string::npos);
    EXPECT_NE(secao(ini, "Produto002").find("vProd = 6.34\n"), std::string::npos);
    EXPECT_NE(secao(ini, "Produto002").find("vDesc = 0.78\n"), std::string::npos);
    // The total must repeat the sums of the lines: 16.47 + 6.34 = 22.81 and 2.03 + 0.78 = 2.81.
    EXPECT_EQ(secao(ini, "Total"), "vProd = 22.81\nvDesc = 2.81\nvNF = 20.00\n");
    EXPECT_EQ(secao(ini, "pag001"), "tPag = 01\nvPag = 20.00\n");
}

// A promotion on the first line (its own 1.00), a manual discount and points over the rest:
// gross 30.00 + 10.00; line discounts 1.00; total 35.00, so 4.00 is spread by net value
// 29.00 and 10.00: 4.00 x 29/39 = 2.974... -> 2.97; 4.00 x 10/39 = 1.025... -> 1.03.
TEST(documento_nfe, promocao_da_linha_mais_desconto_e_pontos_da_venda) {
    auto n = nota();
    // Just the total is set, with no valor_desconto on the note: the discount of 5.00 in the
    // document follows from the gross 40.00 of the lines less this 35.00.
    n->valor_total = Decimal::de_texto("35.00");
    auto d = dados(n, {linha(1, "Café", "2", "15.00", "29.00", "1.00"), linha(2, "Açúcar", "1", "10.00", "10.00")});
    std::string ini = montar_ini_documento(d);
    EXPECT_NE(secao(ini, "Produto001").find("vProd = 30.00\n"), std::string::npos);
    // The line's own promotion and its share of the sale's discount go out as one amount: 1.00 +
    // 2.97 = 3.97.
    EXPECT_NE(secao(ini, "Produto001").find("vDesc = 3.97\n"), std::string::npos);
    EXPECT_NE(secao(ini, "Produto002").find("vDesc = 1.03\n"), std::string::npos);
    EXPECT_EQ(secao(ini, "Total"), "vProd = 40.00\nvDesc = 5.00\nvNF = 35.00\n");
}

// Three equal lines of 1.00 and a discount of 0.10: each share 0.033 -> 0.03, the cent left
// over goes to the largest line (the first of the equal ones).
TEST(documento_nfe, centavo_que_sobra_do_rateio_vai_para_a_maior_linha) {
    auto n = nota();
    n->valor_total = Decimal::de_texto("2.90");
    auto d = dados(n, {linha(1, "A", "1", "1.00", "1.00"), linha(2, "B", "1", "1.00", "1.00"), linha(3, "C", "1", "1.00", "1.00")});
    // Asks for the amounts directly, before they become text, so the shares are compared as
    // decimals.
    auto v = valores_documento(*n, d.linhas);
    // Must be fatal: the checks below index three positions.
    ASSERT_EQ(v.linhas.size(), 3u);
    EXPECT_EQ(v.linhas[0].vDesc, Decimal::de_texto("0.04"));
    EXPECT_EQ(v.linhas[1].vDesc, Decimal::de_texto("0.03"));
    EXPECT_EQ(v.linhas[2].vDesc, Decimal::de_texto("0.03"));
    EXPECT_EQ(v.vDesc, Decimal::de_texto("0.10"));
}

// A small sale-wide discount over many equal lines: each share rounded half-up alone sums past
// the discount (4 x 0.01 for 0.02) and the correction drove a line below zero, so the note was
// never issued. By largest remainder the shares sum exactly and the first lines take the cents.
TEST(documento_nfe, desconto_pequeno_sobre_muitas_linhas_fecha_e_nenhuma_fica_negativa) {
    // One sale per case: its net total, the values of its lines and the discount expected on each
    // of them, in the same order.
    struct Caso {
        const char* total;
        std::vector<const char*> linhas;  // each line's value, quantity 1
        std::vector<const char*> vdesc;
    };
    // Shares are cut down to whole cents and the missing cents go to the largest remainders, ties
    // to the earlier line. For 5.99 the cent splits into 0.0016, 0.0033 and 0.005, so the third
    // line takes it. For 0.01 the discount is 99.99: the shares 33.3266..., 33.3266... and
    // 33.3366... are cut to 33.32, 33.32 and 33.33, and the two missing cents go to the first two
    // lines.
    const Caso casos[] = {
        {"3.98", {"1.00", "1.00", "1.00", "1.00"}, {"0.01", "0.01", "0.00", "0.00"}},
        {"9.95",
         {"1.00", "1.00", "1.00", "1.00", "1.00", "1.00", "1.00", "1.00", "1.00", "1.00"},
         {"0.01", "0.01", "0.01", "0.01", "0.01", "0.00", "0.00", "0.00", "0.00", "0.00"}},
        {"5.99", {"1.00", "2.00", "3.00"}, {"0.00", "0.00", "0.01"}},
        {"0.01", {"33.33", "33.33", "33.34"}, {"33.33", "33.33", "33.33"}},
    };
    for (const auto& c : casos) {
        auto n = nota();
        n->valor_total = Decimal::de_texto(c.total);
        std::vector<LinhaDocumento> linhas;
        for (size_t i = 0; i < c.linhas.size(); ++i)
            linhas.push_back(linha(int64_t(i + 1), "Item", "1", c.linhas[i], c.linhas[i]));
        auto v = valores_documento(*n, linhas);
        // Fatal, because the loop below reads one computed line for each expected discount.
        ASSERT_EQ(v.linhas.size(), c.vdesc.size()) << c.total;
        Decimal soma;
        for (size_t i = 0; i < c.vdesc.size(); ++i) {
            EXPECT_EQ(v.linhas[i].vDesc, Decimal::de_texto(c.vdesc[i])) << c.total << " linha " << i + 1;
            soma += v.linhas[i].vDesc;
        }
        // Checks the shares against the total the function itself reports; the comparison with the
        // sale comes next.
        EXPECT_EQ(soma, v.vDesc) << c.total;
        EXPECT_EQ(v.vProd - v.vDesc, Decimal::de_texto(c.total)) << c.total;
        EXPECT_EQ(v.vNF, Decimal::de_texto(c.total)) << c.total;
        // The builder refuses amounts that do not close, so these same lines are also run through
        // it to show that the spread satisfies its check.
        EXPECT_NO_THROW(montar_ini_documento(dados(n, linhas))) << c.total;
    }
}

TEST(documento_nfe, total_maior_que_os_itens_e_recusado_sem_enviar) {
    auto n = nota();
    n->valor_total = Decimal::de_texto("10.01");
    // The lines give 2 x 5.00 = 10.00, one cent below the note. A total below the lines can be
    // explained by a discount; one above them cannot, so the builder throws.
    auto d = dados(n, {linha(1, "A", "2", "5.00", "10.00")});
    try {
        montar_ini_documento(d);
        // Reached when no exception came out; without it, a document accepted by mistake would let
        // the test pass.
        FAIL() << "aceitou";
    } catch (const NfeError& e) {
        EXPECT_STREQ(e.what(), "Os valores da nota não fecham com os itens.");
    }
}

TEST(documento_nfe, numeros_com_casas_fixas_arredondando_para_o_par) {
    struct Caso {
        std::optional<Decimal> valor;
        int casas;
        const char* esperado;
    };
    // Ties go to the even digit: 10.00005 falls to 10.0000 but 10.00015 rises to 10.0002, and
    // 2.345 gives 2.34 while 2.355 gives 2.36. A missing value is written 0.00 whatever number of
    // places was asked for, four included.
    const Caso casos[] = {
        {Decimal(2), 4, "2.0000"},
        {std::nullopt, 4, "0.00"},
        {std::nullopt, 2, "0.00"},
        {Decimal::de_texto("10.00005"), 4, "10.0000"},
        {Decimal::de_texto("10.00015"), 4, "10.0002"},
        {Decimal::de_texto("2.345"), 2, "2.34"},
        {Decimal::de_texto("2.355"), 2, "2.36"},
        {Decimal::de_texto("7"), 2, "7.00"},
    };
    for (const auto& c : casos) EXPECT_EQ(_numero(c.valor, c.casas), c.esperado) << c.esperado;
}

TEST(documento_nfe, codigo_do_pagamento_pelo_nome_exato) {
    // The comparison is exact, including upper and lower case: Pix gives 17 but PIX falls to 99,
    // as does cartao de credito in lower case. Both spellings of the card forms are accepted, and
    // a missing or empty name also gives 99.
    const std::pair<std::optional<std::string>, const char*> casos[] = {
        {"Dinheiro", "01"},         {"Cheque", "02"},           {"Cartao Credito", "03"}, {"Cartao de credito", "03"},
        {"Cartao Debito", "04"},    {"Cartao de debito", "04"}, {"Crediario", "05"},      {"Vale", "10"},
        {"Pix", "17"},              {"Transferencia", "18"},    {"cartao de credito", "99"}, {"PIX", "99"},
        {std::nullopt, "99"},       {"", "99"},
    };
    for (const auto& [forma, codigo] : casos) EXPECT_EQ(_forma_pagamento(forma), codigo) << forma.value_or("(nulo)");
}

TEST(documento_nfe, codigo_de_imposto_de_tres_caracteres_e_csosn_sozinho) {
    struct Caso {
        std::optional<std::string> cst;
        const char* esperado;
    };
    // A three-character code is written as CSOSN and goes alone, even though the item has a base,
    // a rate and a value. With a two-digit code those three amounts follow it. A null or empty
    // code is treated as 00 and therefore declares the tax too.
    const Caso casos[] = {
        {"102", "orig = 0\nCSOSN = 102\n"},
        {"00", "orig = 0\nCST = 00\nvBC = 100.00\npICMS = 18.00\nvICMS = 18.00\n"},
        {std::nullopt, "orig = 0\nCST = 00\nvBC = 100.00\npICMS = 18.00\nvICMS = 18.00\n"},
        {"", "orig = 0\nCST = 00\nvBC = 100.00\npICMS = 18.00\nvICMS = 18.00\n"},
    };
    for (const auto& c : casos) {
        auto n = nota();
        n->valor_total = Decimal(100);
        auto l = linha(1, "A", "1", "100", "100");
        // The line holds a shared pointer to its item, so these changes reach the document through
        // the copy passed to dados().
        l.item->cst_icms = c.cst;
        l.item->base_calculo_icms = Decimal(100);
        l.item->aliquota_icms = Decimal(18);
        l.item->valor_icms = Decimal(18);
        EXPECT_EQ(secao(montar_ini_documento(dados(n, {l})), "ICMS001"), c.esperado) << c.cst.value_or("(nulo)");
    }
}

TEST(documento_nfe, destinatario_pelo_cliente_ou_pelo_documento_do_consumidor) {
    auto empresa_cliente = std::make_shared<Pessoa>();
    empresa_cliente->nome_razao_social = "Padaria Sol Ltda";
    empresa_cliente->cpf_cnpj = "11222333000181";
    // A customer's registration is written as stored, with its dots, unlike the issuer's, which is
    // reduced to digits. The postal code of the address does lose its hyphen.
    empresa_cliente->ie_rg = "110.042.490.114";
    auto endereco = std::make_shared<PessoaEndereco>();
    // The address has no number on purpose: the document then writes S/N.
    endereco->logradouro = "Rua A";
    endereco->bairro = "Centro";
    endereco->cod_municipal = "3550308";
    endereco->cidade = "São Paulo";
    endereco->uf = "SP";
    endereco->cep = "01000-000";
    auto pessoa = std::make_shared<Pessoa>();
    pessoa->nome_razao_social = "Ana Souza";
    pessoa->cpf_cnpj = "52998224725";
    // The same field holds a company's state registration and a person's identity card. With an
    // 11-digit CPF it must not be written as IE, and indIEDest stays 9.
    pessoa->ie_rg = "12.345.678-9";

    struct Caso {
        const char* nome;
        std::optional<ClienteDocumento> cliente;
        std::optional<std::string> consumidor;
        const char* esperado;
    };
    // Without a customer, the document typed at the counter is written as CPF or CNPJ according to
    // its length, 11 or 14 digits. The fourth case gives both a customer and a typed document: the
    // customer wins and the typed one does not appear.
    const Caso casos[] = {
        {"sem cliente", std::nullopt, std::nullopt, "xNome = CONSUMIDOR\nindIEDest = 9\n"},
        {"consumidor com CPF digitado", std::nullopt, "52998224725", "xNome = CONSUMIDOR\nindIEDest = 9\nCPF = 52998224725\n"},
        {"consumidor com CNPJ digitado", std::nullopt, "11222333000181",
         "xNome = CONSUMIDOR\nindIEDest = 9\nCNPJ = 11222333000181\n"},
        {"empresa com IE e endereço", ClienteDocumento{empresa_cliente, {endereco}}, "52998224725",
         "xNome = Padaria Sol Ltda\nindIEDest = 1\nCNPJ = 11222333000181\nIE = 110.042.490.114\nxLgr = Rua A\n"
         "nro = S/N\nxBairro = Centro\ncMun = 3550308\nxMun = São Paulo\nUF = SP\nCEP = 01000000\n"},
        {"pessoa física: o RG não é IE", ClienteDocumento{pessoa, {}}, std::nullopt,
         "xNome = Ana Souza\nindIEDest = 9\nCPF = 52998224725\n"},
    };
    for (const auto& c : casos) {
        auto n = nota();
        n->valor_total = Decimal(10);
        auto d = dados(n, {linha(1, "A", "1", "10", "10")});
        d.cliente = c.cliente;
        d.cpf_cnpj_consumidor = c.consumidor;
        EXPECT_EQ(secao(montar_ini_documento(d), "Destinatario"), c.esperado) << c.nome;
    }
}

// Only a GTIN with its right check digit is written as one: the shop's own codes (the starter
// 2000000000019 of a bread) get rejection 611 otherwise.
TEST(documento_nfe, codigo_de_barras_so_vai_como_gtin_com_digito_certo) {
    // Lengths 8, 12, 13 and 14 are accepted when the last digit is right. For 2000000000019 the
    // weighted sum is 2 x 1 + 1 x 3 = 5, which calls for a final 5 and not 9. The other refused
    // ones have a wrong digit, five characters, a letter, or nothing at all.
    const std::pair<const char*, const char*> casos[] = {
        {"7891000315507", "7891000315507"}, {"96385074", "96385074"},   {"036000291452", "036000291452"},
        {"17891000315504", "17891000315504"}, {"2000000000019", "SEM GTIN"}, {"7891000315508", "SEM GTIN"},
        {"12345", "SEM GTIN"},              {"78910003155X7", "SEM GTIN"}, {"", "SEM GTIN"},
    };
    for (const auto& [barras, gtin] : casos) {
        auto n = nota();
        n->valor_total = Decimal(10);
        std::string ini = montar_ini_documento(dados(n, {linha(1, "Pão", "1", "10", "10", "0", barras)}));
        std::string p = secao(ini, "Produto001");
        // Both the commercial and the taxable code are checked, because the same product must not
        // be a GTIN in one and SEM GTIN in the other.
        EXPECT_NE(p.find(std::string("cEAN = ") + gtin + "\n"), std::string::npos) << barras;
        EXPECT_NE(p.find(std::string("cEANTrib = ") + gtin + "\n"), std::string::npos) << barras;
    }
}

TEST(documento_nfe, decima_primeira_linha_tem_secoes_de_tres_digitos) {
    auto n = nota();
    n->valor_total = Decimal(11);
    std::vector<LinhaDocumento> linhas;
    // Eleven lines of 1.00 match the total of 11, so no discount enters and the test is about the
    // section names alone.
    for (int i = 1; i <= 11; ++i) linhas.push_back(linha(i, "Item", "1", "1", "1"));
    std::string ini = montar_ini_documento(dados(n, linhas));
    // The suffix has three digits with zeros on the left, so the eleventh line is 011 in each of
    // its four sections.
    for (const char* s : {"[Produto011]\n", "[ICMS011]\n", "[PIS011]\n", "[COFINS011]\n"})
        EXPECT_NE(ini.find(s), std::string::npos) << s;
    EXPECT_EQ(ini.find("[Produto012]"), std::string::npos);
}

TEST(documento_nfe, serie_e_a_da_nota_e_a_da_empresa_so_quando_a_nota_nao_tem) {
    auto n = nota();
    n->valor_total = Decimal(1);
    // Different from both series of the company, so finding 9 proves that it came from the note.
    n->serie = "9";
    EXPECT_NE(secao(montar_ini_documento(dados(n, {linha(1, "A", "1", "1", "1")})), "Identificacao").find("serie = 9\n"),
              std::string::npos);
    n->serie = std::nullopt;
    EXPECT_NE(secao(montar_ini_documento(dados(n, {linha(1, "A", "1", "1", "1")})), "Identificacao").find("serie = 3\n"),
              std::string::npos);
    // The same missing series on a model 55 note must take the company's other series, 7.
    auto nfe = nota("55");
    nfe->valor_total = Decimal(1);
    nfe->serie = std::nullopt;
    EXPECT_NE(secao(montar_ini_documento(dados(nfe, {linha(1, "A", "1", "1", "1")})), "Identificacao").find("serie = 7\n"),
              std::string::npos);
}

// In a shop issuing only NFC-e the note's id equals its number: a code drawn from either would
// be refused (897). Drawn from the uuid, it stays the same on every resend.
TEST(documento_nfe, codigo_numerico_vem_do_uuid_e_nunca_e_o_numero) {
    // Besides ordinary values, the list has the extremes: one uuid almost all zeros and one almost
    // all f, where a careless derivation would tend to give repeated digits.
    const char* uuids[] = {"3f1c2a9e-7b44-4c1e-9a57-0d2b6e8f1a23", "00000000-0000-4000-8000-000000000000",
                           "ffffffff-ffff-4fff-bfff-ffffffffffff", "5b0f7c4e-1d2a-4e8b-9c3d-6a7e8f901234"};
    for (const char* u : uuids) {
        NotaSaida n;
        // Id and number are equal, as in a shop that issues one model, so a code drawn from either
        // one would show up as 42.
        n.id = 42;
        n.numero = "42";
        n.uuid = u;
        std::string c = codigo_numerico(n);
        ASSERT_EQ(c.size(), 8u) << u;
        // Compared as a number, so zeros on the left cannot hide a match.
        EXPECT_NE(std::stoll(c), 42) << u;
        EXPECT_NE(c, "00000042") << u;
        EXPECT_NE(c, "12345678") << u;
        // The code is part of the access key: if a resend drew another one, the same note would go
        // out under a second key.
        EXPECT_EQ(c, codigo_numerico(n)) << "o mesmo código em cada reenvio";
        // Together with 12345678 above, a code made of one repeated digit is also ruled out.
        bool iguais = true;
        for (char d : c) iguais = iguais && d == c[0];
        EXPECT_FALSE(iguais) << c;
        n.numero = c;  // even when the number happens to be the drawn code, another is drawn
        EXPECT_NE(codigo_numerico(n), c) << u;
    }
    // The two uuids differ in the last hexadecimal digit alone, and the codes must still differ.
    NotaSaida a, b;
    a.uuid = "3f1c2a9e-7b44-4c1e-9a57-0d2b6e8f1a23";
    b.uuid = "3f1c2a9e-7b44-4c1e-9a57-0d2b6e8f1a24";
    a.numero = b.numero = "1";
    EXPECT_NE(codigo_numerico(a), codigo_numerico(b));
}

// Keys worked by hand: cUF, YYMM, CNPJ, model, series (3), number (9), tpEmis, cNF, and the
// modulo-11 digit (weights 2..9 from the right; remainder 0 or 1 gives 0).
TEST(documento_nfe, digito_da_chave_de_acesso) {
    // For this key the weighted sum is 678; 678 mod 11 leaves 7, and 11 - 7 gives the digit 4.
    EXPECT_EQ(digito_chave("3526121234567800019565001000000058112345678"), 4);
    EXPECT_EQ(digito_chave("4312061122233300018155001000000005198765432"), 9);
    EXPECT_EQ(codigo_uf("SP"), 35);
    // The state is accepted in lower case, and an unknown one gives 0 instead of throwing.
    EXPECT_EQ(codigo_uf("rs"), 43);
    EXPECT_EQ(codigo_uf("XX"), 0);
}

TEST(documento_nfe, chave_tem_as_partes_do_documento_no_horario_local) {
    // Must be set before the key is built, since the year and month in it come from local time.
    FusoSaoPaulo fuso;
    auto n = nota();
    // 1 January 02:00 UTC is still 31 December here: the key takes the local month.
    n->data_emissao = instante_utc(2027, 1, 1, 2, 0, 0);
    n->numero = "58";
    n->serie = "1";
    auto d = dados(n, {linha(1, "A", "1", "1", "1")});
    std::string chave = chave_documento(d);
    std::string cnf = codigo_numerico(*n);
    ASSERT_EQ(chave.size(), 44u);
    // Series and number are filled with zeros to three and nine places. The adjacent literals are
    // joined by the compiler before the numeric code is added, which makes the 43 characters the
    // check digit is computed over.
    EXPECT_EQ(chave.substr(0, 43), "35" "2612" "12345678000195" "65" "001" "000000058" "1" + cnf);
    EXPECT_EQ(chave[43] - '0', digito_chave(chave.substr(0, 43)));
}

namespace {

// One payment in short form. The defaults let a case name just the form, its kind and the amount;
// brand, authorization and acquirer's CNPJ follow in this order, so a case that gives the last
// must give the ones before it.
struct Parte {
    const char* forma;
    const char* tipo;
    const char* valor;
    const char* troco = "0";
    std::optional<std::string> bandeira{}, autorizacao{}, cnpj{};
};

std::vector<std::shared_ptr<NotaSaidaPagamento>> partes(const std::vector<Parte>& lista) {
    std::vector<std::shared_ptr<NotaSaidaPagamento>> r;
    // Parts are numbered from 1 in the order of the list, the order in which the tests expect the
    // pag sections.
    int64_t seq = 0;
    for (const auto& l : lista) {
        auto p = std::make_shared<NotaSaidaPagamento>();
        p->sequencia = ++seq;
        p->forma = l.forma;
        p->tipo = l.tipo;
        p->valor = Decimal::de_texto(l.valor);
        p->troco = Decimal::de_texto(l.troco);
        p->bandeira = l.bandeira;
        p->codigo_autorizacao = l.autorizacao;
        p->cnpj_credenciadora = l.cnpj;
        r.push_back(p);
    }
    return r;
}

// One line worth the whole total, so no discount interferes with the payments. The note's own form
// is separate from the parts, which lets a test see which of the two the document used.
DadosDocumento nota_de(const char* total, std::vector<std::shared_ptr<NotaSaidaPagamento>> pagamentos,
                       const char* forma_da_nota = "Dinheiro") {
    auto n = nota();
    n->forma_pagamento = forma_da_nota;
    n->valor_total = Decimal::de_texto(total);
    auto d = dados(n, {linha(1, "A", "1", total, total)});
    d.pagamentos = std::move(pagamentos);
    return d;
}

}  // namespace

// 16.47 = 10.00 on the debit card + 10.00 in cash: 20.00 tendered, vTroco 20.00 - 16.47 = 3.53 in
// the first entry; the card entry is not integrated and carries the slip's brand and code.
TEST(documento_nfe, venda_em_duas_formas_declara_cada_parte_e_o_troco_na_primeira) {
    auto d = nota_de("16.47", partes({{"Cartao de debito", "Cartao Debito", "10.00", "0", "02", "123456"},
                                      {"Dinheiro", "Dinheiro", "10.00", "3.53"}}));
    std::string ini = montar_ini_documento(d);
    // The change belongs to the cash part but is written in the first entry, the card one.
    EXPECT_EQ(secao(ini, "pag001"), "tPag = 04\nvPag = 10.00\ntpIntegra = 2\ntBand = 02\ncAut = 123456\nvTroco = 3.53\n");
    EXPECT_EQ(secao(ini, "pag002"), "tPag = 01\nvPag = 10.00\n");
    EXPECT_EQ(secao(ini, "pag003"), "(ausente)");
    EXPECT_LT(ini.find("[pag002]"), ini.find("[DadosAdicionais]"));
}

// tPag comes from the part's kind (its form's name is the shop's own); "99" names the form in
// xPag; the three card kinds always carry the card group with what the slip gave.
TEST(documento_nfe, cada_tipo_de_parte_escreve_sua_secao) {
    struct Caso {
        Parte parte;
        const char* esperado;
    };
    // In several cases the name of the form and its kind differ, as in Pix da loja with kind Pix,
    // so the code can be seen to come from the kind. The last case tenders 20.00 with 5.50 of
    // change, which pays exactly the 14.50 of the note.
    const Caso casos[] = {
        {{"Vale-presente", "Outros", "14.50"}, "tPag = 99\nxPag = Vale-presente\nvPag = 14.50\n"},
        {{"Pix da loja", "Pix", "14.50"}, "tPag = 17\nvPag = 14.50\ntpIntegra = 2\n"},
        {{"Visa crédito", "Cartao Credito", "14.50", "0", "01", "987", "11222333000181"},
         "tPag = 03\nvPag = 14.50\ntpIntegra = 2\ntBand = 01\ncAut = 987\nCNPJ = 11222333000181\n"},
        {{"Débito", "Cartao Debito", "14.50"}, "tPag = 04\nvPag = 14.50\ntpIntegra = 2\n"},
        {{"Carnê", "Crediario", "14.50"}, "tPag = 05\nvPag = 14.50\n"},
        {{"Vale", "Vale", "14.50"}, "tPag = 10\nvPag = 14.50\n"},
        {{"Dinheiro", "Dinheiro", "20.00", "5.50"}, "tPag = 01\nvPag = 20.00\nvTroco = 5.50\n"},
    };
    for (const auto& c : casos) {
        std::string ini = montar_ini_documento(nota_de("14.50", partes({c.parte})));
        EXPECT_EQ(secao(ini, "pag001"), c.esperado) << c.parte.forma;
        EXPECT_EQ(secao(ini, "pag002"), "(ausente)") << c.parte.forma;
    }
}

// Parts that do not pay exactly the note, or no parts at all, leave one entry of the note's own
// form over the whole total (a card form still carries its card group).
TEST(documento_nfe, sem_partes_que_fechem_a_nota_uma_entrada_da_forma_da_nota) {
    // A part of 14.00 leaves 0.50 of the note unpaid, so the part is dropped as a whole: the entry
    // is cash, the note's form, and not Pix.
    std::string ini = montar_ini_documento(nota_de("14.50", partes({{"Pix", "Pix", "14.00"}})));
    EXPECT_EQ(secao(ini, "pag001"), "tPag = 01\nvPag = 14.50\n");
    EXPECT_EQ(secao(ini, "pag002"), "(ausente)");
    ini = montar_ini_documento(nota_de("14.50", {}, "Cartao Credito"));
    EXPECT_EQ(secao(ini, "pag001"), "tPag = 03\nvPag = 14.50\ntpIntegra = 2\n");
    // A form outside the table gets 99, and its own name goes in xPag.
    ini = montar_ini_documento(nota_de("14.50", {}, "Boleto"));
    EXPECT_EQ(secao(ini, "pag001"), "tPag = 99\nxPag = Boleto\nvPag = 14.50\n");
}
