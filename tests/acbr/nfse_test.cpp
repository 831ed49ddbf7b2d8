// The service-invoice texts the library loads, compared key by key with hand-written ones, and
// the reading of the library's answers.
#include <gtest/gtest.h>

#include "pelmar_core/acbr/nfse.h"
#include "pelmar_core/base/tempo.h"

namespace pelmar::teste {
namespace {

using namespace pelmar::core;
using acbr::nfse::DadosNfse;

// Builds a new company on each call, so a test may change its own copy, as regime_do_prestador
// does with mei and crt. The CNPJ, CEP and telephone carry their punctuation on purpose: the
// expected texts hold digits only, such as 12345678000195. The empty number is expected as "S/N".
std::shared_ptr<Empresa> empresa() {
    auto e = std::make_shared<Empresa>();
    e->razao_social = "OFICINA BOA LTDA";
    e->cnpj = "12.345.678/0001-95";
    e->inscricao_municipal = "1234567";
    e->logradouro = "Rua A";
    e->numero = "";
    e->complemento = "Sala 2";
    e->bairro = "Centro";
    e->codigo_ibge_municipio = "3550308";
    e->cep = "01310-100";
    e->uf = "SP";
    e->telefone = "(11) 3333-4444";
    e->email = "oficina@exemplo.com";
    e->crt = 1;
    e->mei = false;
    return e;
}

// The invoice at its barest: RPS number 0 and no series, which the first test expects to be
// written as 1 and 1. The tomador_* fields are what the customer's section is built from when
// DadosNfse carries no customer record.
std::shared_ptr<NfseDocumento> nota() {
    auto n = std::make_shared<NfseDocumento>();
    n->rps_numero = 0;
    n->rps_serie = std::nullopt;
    // Midday UTC is the same calendar day in every Brazilian time zone.
    n->data_emissao = instante_utc(2026, 3, 10, 12, 0, 0);
    // The competence falls in an earlier month than the emission, so a swap of the two dates would
    // show: 27/02/2026 against 10/03/2026.
    n->data_competencia = instante_utc(2026, 2, 27, 12, 0, 0);
    n->tomador_nome = "JOSE DA SILVA";
    n->tomador_cpf_cnpj = "529.982.247-25";
    n->tomador_email = "jose@exemplo.com";
    // Holds real line breaks. In the INI they must come out as a backslash followed by n, since a
    // raw break would end the value in the middle of the key.
    n->discriminacao = "OS #7\nTroca de tela (qtd 1.000) — R$ 100.00\nLimpeza (qtd 2) — R$ 50.00";
    n->valor_servicos = Decimal::de_texto("150.00");
    // Given with fewer decimals than the INI writes: the discount 10.5 becomes 10.50 and the rate
    // 2.5 becomes 2.5000, which pins the two scales.
    n->desconto_incondicionado = Decimal::de_texto("10.5");
    n->aliquota_iss = Decimal::de_texto("2.5");
    n->iss_retido = true;
    // With no code on the invoice, ItemListaServico has to come from the service's
    // codigo_tributacao_municipio.
    n->ctiss_codigo = std::nullopt;
    return n;
}

// Compares the whole text for equality, so the order of sections and keys, the spaces around the
// equals sign and the blank line after each section are all pinned. Adding a key to the document
// means changing this text too.
TEST(IniNfse, documento_sem_cadastro_do_tomador_chave_por_chave) {
    auto servico = std::make_shared<Servico>();
    servico->codigo_tributacao_municipio = "140101";
    // The nullopt is the absent customer record: the [Tomador] section then has just the document,
    // name and email taken from the invoice, with no address keys.
    DadosNfse d{nota(), empresa(), std::nullopt, servico};
    const std::string esperado =
        "[IdentificacaoNFSe]\nTipoXML = RPS\n\n"
        "[IdentificacaoRps]\nNumero = 1\nSerie = 1\nTipo = 1\nDataEmissao = 10/03/2026\nCompetencia = 27/02/2026\n"
        "NaturezaOperacao = 1\nStatus = 1\n\n"
        "[Prestador]\nCNPJCPF = 12345678000195\nInscricaoMunicipal = 1234567\nRazaoSocial = OFICINA BOA LTDA\n"
        "Logradouro = Rua A\nNumero = S/N\nComplemento = Sala 2\nBairro = Centro\nCodigoMunicipio = 3550308\n"
        "CEP = 01310100\nUF = SP\nTelefone = 1133334444\nEmail = oficina@exemplo.com\nopSimpNac = 3\n"
        "OptanteMEISimei = 2\n\n"
        "[Tomador]\nCNPJCPF = 52998224725\nRazaoSocial = JOSE DA SILVA\nEmail = jose@exemplo.com\n\n"
        "[Servico]\nItemListaServico = 140101\n"
        "Discriminacao = OS #7\\nTroca de tela (qtd 1.000) — R$ 100.00\\nLimpeza (qtd 2) — R$ 50.00\n"
        "CodigoMunicipio = 3550308\n\n"
        "[Valores]\nValorServicos = 150.00\nDescontoIncondicionado = 10.50\nAliquota = 2.5000\nIssRetido = 1\n\n";
    EXPECT_EQ(acbr::nfse::montar_ini_documento(d), esperado);
}

// With a customer record present, its name, document and email replace those of the invoice:
// 11222333000181 is expected, not the 52998224725 that nota() carries. Only the fragments under
// test are searched for, so other sections may change without touching this test.
TEST(IniNfse, tomador_com_cadastro_leva_endereco_email_e_inscricao) {
    auto n = nota();
    n->rps_numero = 42;
    n->rps_serie = "A";
    n->ctiss_codigo = "0107";
    n->data_competencia = Instante{};  // unset: the emission day
    acbr::nfse::ClienteNfse c;
    c.pessoa = std::make_shared<Pessoa>();
    c.pessoa->nome_razao_social = "CLIENTE CADASTRADO SA";
    c.pessoa->cpf_cnpj = "11222333000181";
    c.pessoa->inscricao_municipal = "998877";
    // The number and complement are left unset: the first is expected as "S/N", while the second
    // still gets its key with an empty value.
    auto end = std::make_shared<PessoaEndereco>();
    end->logradouro = "Av. B";
    end->bairro = "Vila";
    end->cod_municipal = "3304557";
    end->cep = "20000-000";
    end->uf = "RJ";
    c.enderecos.push_back(end);
    auto mail = std::make_shared<PessoaEmail>();
    mail->endereco = "fiscal@cliente.com";
    c.emails.push_back(mail);
    auto servico = std::make_shared<Servico>();
    servico->codigo_tributacao_municipio = "999999";  // the invoice's own code wins
    DadosNfse d{n, empresa(), c, servico};
    const std::string ini = acbr::nfse::montar_ini_documento(d);
    EXPECT_NE(ini.find("[IdentificacaoRps]\nNumero = 42\nSerie = A\nTipo = 1\nDataEmissao = 10/03/2026\n"
                       "Competencia = 10/03/2026\n"),
              std::string::npos)
        << ini;
    EXPECT_NE(ini.find("[Tomador]\nCNPJCPF = 11222333000181\nRazaoSocial = CLIENTE CADASTRADO SA\n"
                       "Email = fiscal@cliente.com\nLogradouro = Av. B\nNumero = S/N\nComplemento = \nBairro = Vila\n"
                       "CodigoMunicipio = 3304557\nCEP = 20000000\nUF = RJ\nInscricaoMunicipal = 998877\n\n"),
              std::string::npos)
        << ini;
    EXPECT_NE(ini.find("ItemListaServico = 0107\n"), std::string::npos);
}

// The MEI flag outranks the CRT: a MEI gives 2 and 1 whether its crt is 1 or 3. For the others,
// crt 1 and 2 both give opSimpNac 3, crt 3 gives 1, and OptanteMEISimei is 2.
TEST(IniNfse, regime_do_prestador) {
    struct Caso {
        bool mei;
        int64_t crt;
        const char* op_simples;
        const char* mei_simei;
    };
    const Caso casos[] = {{true, 1, "2", "1"}, {true, 3, "2", "1"}, {false, 1, "3", "2"},
                          {false, 2, "3", "2"}, {false, 3, "1", "2"}};
    for (const auto& c : casos) {
        auto e = empresa();
        e->mei = c.mei;
        e->crt = c.crt;
        // Passes no service at all, and the invoice has no code of its own either, so this also
        // holds montar_ini_documento to building the text with a null service.
        const std::string ini = acbr::nfse::montar_ini_documento({nota(), e, std::nullopt, nullptr});
        EXPECT_NE(ini.find(std::string("opSimpNac = ") + c.op_simples + "\nOptanteMEISimei = " + c.mei_simei + "\n"),
                  std::string::npos)
            << "mei " << c.mei << " crt " << c.crt;
    }
}

TEST(IniNfse, quebra_de_linha_e_barra_invertida_no_valor) {
    // A CR LF pair counts as one break, not two, and a lone LF gives the same result. The
    // backslash already in the value is doubled, so it can't be mistaken for the start of an
    // escaped break.
    EXPECT_EQ(acbr::nfse::valor_ini("a\r\nb\\c\nd"), "a\\nb\\\\c\\nd");
}

TEST(IniNfse, cancelamento_com_motivo_cortado_em_255) {
    auto n = nota();
    // Number 0 means the invoice has no number yet, so the RPS number 31 takes its place in
    // NumeroNFSe. Once numero is 1207, as set further down, it is the one written.
    n->numero = 0;
    n->rps_numero = 31;
    // 300 characters go in and exactly 255 must come out. A plain ASCII letter is used, so bytes
    // and characters count the same here.
    const std::string motivo(300, 'x');
    const std::string esperado = "[NFSeCancelamento]\nNumeroNFSe = 31\nCNPJ = 12345678000195\nInscricaoMunicipal = 1234567\n"
                                 "CodigoMunicipio = 3550308\nCodigoCancelamento = 1\nMotivoCancelamento = " +
                                 std::string(255, 'x') + "\n\n";
    EXPECT_EQ(acbr::nfse::montar_ini_cancelamento(*n, *empresa(), motivo), esperado);
    n->numero = 1207;
    EXPECT_NE(acbr::nfse::montar_ini_cancelamento(*n, *empresa(), "Servico nao prestado").find("NumeroNFSe = 1207\n"),
              std::string::npos);
}

TEST(RetornoNfse, situacao_lida_da_resposta) {
    struct Caso {
        const char* resposta;
        const char* situacao;
    };
    // The order of precedence, by example: Sucesso false beats even "autorizada"; otherwise the
    // status word decides, read from Situacao, Status or DescSituacao with outer spaces ignored. A
    // word that isn't recognised stays "Desconhecido" even beside Sucesso true, which counts as
    // authorised only when no word came.
    const Caso casos[] = {
        {R"({"Emitir":{"Sucesso":false,"Situacao":"autorizada"}})", "Rejeitada"},
        {R"({"Emitir":{"Situacao":"  Emitida "}})", "Autorizada"},
        {R"({"Emitir":{"Status":"CANCELADO"}})", "Cancelada"},
        {R"({"Emitir":{"DescSituacao":"negada"}})", "Rejeitada"},
        {R"({"Emitir":{"Situacao":"processando"}})", "Desconhecido"},
        {R"({"Emitir":{"Sucesso":true,"Situacao":"processando"}})", "Desconhecido"},
        {R"({"Emitir":{"Sucesso":true}})", "Autorizada"},
        {R"({})", "Desconhecido"},
        {R"({"texto":"OK"})", "Desconhecido"},
    };
    for (const auto& c : casos)
        EXPECT_EQ(acbr::nfse::interpretar_retorno(Json::parse(c.resposta))["situacao"], c.situacao) << c.resposta;
}

TEST(RetornoNfse, campos_da_nota_e_motivo_com_codigo) {
    Json r = acbr::nfse::interpretar_retorno(Json::parse(
        R"({"Emitir":{"Sucesso":true,"Situacao":"emitida","NumeroNfse":"1207","CodigoVerificacao":"AB12CD",)"
        R"("Protocolo":"998","NumeroLote":"3","DataEmissao":"2026-03-10T12:00:00-03:00"}})"));
    // The word is kept as it was received, next to the normalised situacao that the previous test
    // checks.
    EXPECT_EQ(r["situacao_bruta"], "emitida");
    EXPECT_EQ(r["numero"], "1207");
    EXPECT_EQ(r["codigo_verificacao"], "AB12CD");
    EXPECT_EQ(r["protocolo"], "998");
    EXPECT_EQ(r["numero_lote"], "3");
    EXPECT_EQ(r["data_autorizacao"], "2026-03-10T12:00:00-03:00");
    // This answer has no "Emitir" object around it: the fields must also be found at the top
    // level.
    Json e = acbr::nfse::interpretar_retorno(Json::parse(R"({"Sucesso":false,"Codigo":"E12","Descricao":"RPS duplicado"})"));
    EXPECT_EQ(e["motivo"], "E12 — RPS duplicado");
    // A field missing from the answer is an empty string, not null or an absent key.
    EXPECT_EQ(e["numero"], "");
}

}  // namespace
}  // namespace pelmar::teste
