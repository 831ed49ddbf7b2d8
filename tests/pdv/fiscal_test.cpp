// The fiscal documents through the bridge, against our NF-e library and its test authority: the
// NFC-e at the end of a sale (authorized: no plain receipt; refused: the receipt, and the sale as
// it was), the NFC-e issued again, the NF-e to a chosen customer, the status endpoints, and the
// NF-e recipient found by CPF/CNPJ or created and completed. The company's A1 certificate is made
// here with OpenSSL; the security code is the one the test authority has registered.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <thread>

#include "pdv/balcao.h"
#include "pdv/emitente_de_teste.h"
#include "pelmar_core/models/fiscal.h"
#include "pelmar_core/models/impressora.h"
#include "pelmar_core/services/fiscal/nfce_contingencia_service.h"
#include "pelmar_core/services/sistema/backup_service.h"
#include "pelmar_core/services/sistema/sistema_service.h"
#include "pelmar_pdv/fila_contingencia.h"

using namespace pelmar;
using namespace pelmar::core;
using pelmar::pdv::PdvApi;
namespace nfe = pelmar::teste::nfe;

namespace {

// The certificate is made for this document, and inicio_da_chave builds it into the access keys it
// expects.
const std::string CNPJ = nfe::CNPJ;
// Goes both into the company's record and into the authority's file, through emitente and falhas,
// so the two sides agree whatever its value.
const std::string CSC = "CSC-DO-BALCAO-0001";

// Makes sales through the bridge while a faults file, rewritten by falhas between calls, decides
// how the test authority answers. Each sale's envelope tells which paper came out: nfce and nfe
// hold the fiscal result and impressao the plain receipt, with null for what was not attempted.
// Tests then read the sale, the notes and the stock back from the database, and the printed bytes
// from a file that stands in as the printer's port.
class Fiscal : public teste::Balcao {
protected:
    void SetUp() override {
        Balcao::SetUp();
        // A test that ends in contingency would otherwise leave its offline mark to the next one,
        // whose sale is expected to reach the authority.
        core::nfce_contingencia::marcar_online();  // the station's view of the authority is per process
        // Written before any sale so that the authority finds the shop's security code registered
        // and no fault set.
        falhas("");
        usuario("Ana", "ana", "senha-ana");
        terminal("PDV-01");
        arroz = produto_fiscal("Arroz 5kg", "50.00", "10");
        emitente();
        entrar("ana", "senha-ana");
        ASSERT_EQ(chamar("abrir_caixa", {"0"})["ok"], true);
    }

    // Writes the file anew with the security code in it, so a new fault replaces the one before
    // and an empty text brings back normal answers.
    void falhas(const std::string& linhas) { teste::gravar_falhas_sefaz(arquivo_falhas, CSC, linhas); }

    // Reuses the first company when there is one, keeping its name, and creates it otherwise. The
    // fiscal data is filled in afterwards in both cases, and the single commit at the end saves
    // it.
    void emitente() {
        auto s = sessao();
        auto e = s.primeiro<Empresa>("ORDER BY id");
        if (!e) {
            e = std::make_shared<Empresa>();
            e->razao_social = "MERCADO BOM LTDA";
            // Added before its fields are complete: the session holds the same object, so what is
            // filled in below is saved by the commit too.
            s.adicionar(e);
        }
        teste::preencher_emitente(*e, dados.base() / "a1.pfx", CSC);
        s.commit();
    }

    // Stock control is on so that a sale lowers the stock the tests check, and the NCM is the
    // goods classification that a fiscal note states for each item.
    static int64_t produto_fiscal(const std::string& descricao, const char* preco, const char* estoque) {
        auto p = std::make_shared<Produto>();
        p->codigo_barras = "7890000001230";
        p->descricao = descricao;
        p->preco = Decimal::de_texto(preco);
        p->estoque = Decimal::de_texto(estoque);
        p->controla_estoque = true;
        p->ncm = "10063021";
        return gravar(p);
    }

    // Not part of SetUp: tests that look at the receipt call it first. Its port is an ordinary
    // file, which na_porta reads back.
    void impressora() {
        auto c = std::make_shared<ConfiguracaoImpressora>();
        c->ativo = true;
        c->imprimir_ao_finalizar = true;
        c->porta = porta.string();
        gravar(c);
    }

    // A customer the NF-e can name: document, street, district, city, UF and IBGE code.
    static int64_t cliente_apto(const std::string& nome, const std::string& documento) {
        auto p = std::make_shared<Pessoa>();
        p->nome_razao_social = nome;
        p->cpf_cnpj = documento;
        // A CPF has 11 digits and a CNPJ 14, so the length alone tells a person from a company.
        p->pessoa_fisica = documento.size() == 11;
        p->e_cliente = true;
        // The person is saved first because the address needs its id.
        const int64_t id = gravar(p);
        auto e = std::make_shared<PessoaEndereco>();
        e->pessoa_id = id;
        e->logradouro = "Rua das Flores";
        e->numero = "12";
        e->bairro = "Centro";
        e->cep = "20040002";
        e->cidade = "Rio de Janeiro";
        e->uf = "RJ";
        e->cod_municipal = "3304557";
        gravar(e);
        return id;
    }

    // Sells one bag for 50.00. The eighth argument is the customer who wants an NF-e; null leaves
    // the sale to the NFC-e. Nothing is checked here, so that tests can examine refusals in the
    // whole envelope.
    Json vender(std::optional<int64_t> cliente_nfe_id = std::nullopt) {
        return chamar("finalizar_venda", {Json::array({linha(arroz, "1")}), "Dinheiro", nullptr, "", "0", 0, nullptr,
                                          cliente_nfe_id ? Json(*cliente_nfe_id) : Json(nullptr)});
    }

    // Answers an empty text when the file does not exist, so a search for the receipt's heading
    // then simply finds nothing.
    std::string na_porta() const {
        std::ifstream f(porta, std::ios::binary);
        return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    }

    // The first 34 digits of an access key: SP, the month of issue, the issuer, model, series, number.
    static std::string inicio_da_chave(const std::string& modelo, int numero) {
        std::time_t t = std::time(nullptr);
        std::tm tm{};
        localtime_r(&t, &tm);
        char aamm[8];
        std::strftime(aamm, sizeof aamm, "%y%m", &tm);
        // For model 65 and number 1 this gives 35, year and month, the CNPJ, 65, series 001 and
        // 000000001: 2 + 4 + 14 + 2 + 3 + 9 = 34 digits.
        return fmt::format("35{}{}{}001{:09}", aamm, CNPJ, modelo, numero);
    }

    // Must stay above sefaz: members are initialized in the order of declaration, and sefaz reads
    // this path.
    std::filesystem::path arquivo_falhas = dados.base() / "falhas.ini";
    // Nothing creates this file in advance, so its absence after a sale proves that no receipt was
    // printed.
    std::filesystem::path porta = dados.base() / "recibos.bin";
    // The environment is set while the fixture is constructed, which comes before SetUp and
    // therefore before the first call to the bridge.
    nfe::Variavel biblioteca{"PELMAR_ACBR_DIR", std::string(PELMAR_DIR_BUILD) + "/lib/acbr"};
    nfe::Variavel sefaz{"PELMAR_EMULADOR_NFE", arquivo_falhas.string()};
    int64_t arroz = 0;
};

}  // namespace

TEST_F(Fiscal, nfce_autorizada_no_fim_da_venda_nao_imprime_o_recibo) {
    // A working printer is configured on purpose: without one, a missing receipt would prove
    // nothing.
    impressora();
    auto r = vender();
    ASSERT_EQ(r["ok"], true) << r.dump();
    const Json& nfce = r["nfce"];
    ASSERT_EQ(nfce["ok"], true) << nfce.dump();
    EXPECT_EQ(nfce["situacao"], "Autorizada");
    EXPECT_EQ(nfce["codigo"], 100);
    // Number and series are text in the answer, while the authority's code is a number.
    EXPECT_EQ(nfce["numero"], "1");
    EXPECT_EQ(nfce["serie"], "1");
    const std::string chave = nfce["chave"];
    ASSERT_EQ(chave.size(), 44u) << chave;
    // The ten digits after these are the emission type, a numeric code and the check digit. The
    // code is not known beforehand, so the comparison stops at 34.
    EXPECT_EQ(chave.substr(0, 34), inicio_da_chave("65", 1));
    EXPECT_TRUE(r["nfe"].is_null());
    EXPECT_TRUE(r["impressao"].is_null()) << "the DANFCe is the customer's paper";
    EXPECT_FALSE(std::filesystem::exists(porta));

    const auto venda = reler<Venda>(r["venda_id"].get<int64_t>());
    // The sale has to name its note by key and by id; emitir_nfce later answers with that note
    // instead of issuing another.
    EXPECT_EQ(venda->chave_nfce, chave);
    EXPECT_EQ(venda->nota_saida_id, nfce["nota_id"].get<int64_t>());
    EXPECT_EQ(venda->total, Decimal(50));
    const auto nota = reler<NotaSaida>(nfce["nota_id"].get<int64_t>());
    EXPECT_EQ(nota->status, "Autorizada");
    EXPECT_EQ(nota->modelo, "65");
}

TEST_F(Fiscal, nfce_recusada_imprime_o_recibo_e_pode_ser_emitida_de_novo_pela_venda) {
    impressora();
    // The number after the colon is the code the authority answers with, seen again in codigo
    // below.
    falhas("Enviar = rejeitar:225");
    auto r = vender();
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["nfce"]["ok"], false);
    EXPECT_EQ(r["nfce"]["situacao"], "Rejeitada");
    EXPECT_EQ(r["nfce"]["codigo"], 225);
    EXPECT_EQ(r["nfce"]["numero"], "1");
    ASSERT_TRUE(r["impressao"].is_object()) << r.dump();
    EXPECT_EQ(r["impressao"]["ok"], true) << r.dump();
    // This heading marks the plain receipt, and the tests search the printed bytes for it to tell
    // whether one came out.
    EXPECT_NE(na_porta().find("CUPOM NAO FISCAL"), std::string::npos);
    // The sale stands as recorded: paid, stock lowered, no note named.
    const int64_t venda_id = r["venda_id"];
    auto venda = reler<Venda>(venda_id);
    EXPECT_EQ(venda->status, "Finalizada");
    EXPECT_EQ(venda->total, Decimal(50));
    // With neither key nor note on the sale, the NFC-e can still be issued for it, which the
    // second half of the test does.
    EXPECT_FALSE(venda->chave_nfce);
    EXPECT_FALSE(venda->nota_saida_id);
    EXPECT_EQ(reler<Produto>(arroz)->estoque, Decimal(9));

    // From here the authority accepts, so the same sale can be sent again.
    falhas("");
    auto de_novo = chamar("emitir_nfce", {venda_id});
    ASSERT_EQ(de_novo["ok"], true) << de_novo.dump();
    EXPECT_EQ(de_novo["situacao"], "Autorizada");
    EXPECT_EQ(de_novo["numero"], "2") << "the refused note keeps number 1";
    venda = reler<Venda>(venda_id);
    EXPECT_EQ(venda->chave_nfce, de_novo["chave"].get<std::string>());
    EXPECT_EQ(venda->nota_saida_id, de_novo["nota_id"].get<int64_t>());

    // Issued once: asking again answers the note it has, without a third one.
    auto terceira = chamar("emitir_nfce", {std::to_string(venda_id)});
    EXPECT_EQ(terceira, Json({{"ok", true}, {"ja_emitida", true}, {"chave", de_novo["chave"]},
                              {"nota_id", de_novo["nota_id"]}, {"situacao", "Autorizada"}}));
    // One refused note and one authorized note; the third request added none.
    EXPECT_EQ(contar("notas_saida"), 2);
}

TEST_F(Fiscal, emitir_nfce_com_identificador_que_nao_e_numero_responde_mensagem_clara) {
    const Json INVALIDA = PdvApi::_falha("Venda inválida: informe o identificador da venda (número inteiro maior que zero).");
    // Covers text, fractions, negatives, zero, blank, null and containers, since an argument of
    // the bridge can be any JSON value. A cast of 1.5 would silently pick sale 1.
    for (const Json& id : {Json("abc"), Json("12a"), Json(1.5), Json(-4), Json(0), Json(""), Json(nullptr),
                           Json::object(), Json::array({1})})
        EXPECT_EQ(chamar("emitir_nfce", {id}), INVALIDA) << id.dump();
    // A well-formed id that matches no sale gets a message of its own, distinct from the one for a
    // malformed id.
    EXPECT_EQ(chamar("emitir_nfce", {999}), PdvApi::_falha("Venda 999 não encontrada."));
    EXPECT_EQ(contar("notas_saida"), 0);
    chamar("sair");
    // There is no sale 1 here, so this answer shows that the login is checked before the sale is
    // looked up.
    EXPECT_EQ(chamar("emitir_nfce", {1}), PdvApi::_sem_login());
}

TEST_F(Fiscal, emitir_nfce_recusa_venda_cancelada_e_devolucao_sem_criar_nota) {
    // Both sales must end without a note. Had they been authorized, emitir_nfce could answer with
    // the existing note and the rules under test would not be reached.
    falhas("Enviar = rejeitar:225");
    // The declarators run from left to right, so the first sale is number 1 and the second number
    // 2, the numbers used literally below.
    const Json cancelada = vender(), devolvida = vender();
    ASSERT_EQ(cancelada["ok"], true) << cancelada.dump();
    ASSERT_EQ(devolvida["ok"], true) << devolvida.dump();
    ASSERT_EQ(contar("notas_saida"), 2);  // the refused attempts
    // The authority would accept a note now, so the refusals below come from the program's own
    // rules.
    falhas("");
    ASSERT_EQ(chamar("cancelar_venda", {1, "cliente desistiu"})["ok"], true);
    auto devolucao = chamar("registrar_devolucao", {2, Json::array({linha(arroz, "1")}), "embalagem aberta"});
    ASSERT_EQ(devolucao["ok"], true) << devolucao.dump();
    EXPECT_EQ(chamar("emitir_nfce", {cancelada["venda_id"]}),
              PdvApi::_falha("A venda 1 está cancelada: não se emite NFC-e para ela."));
    // The return has a record and an id of its own, and its number follows the two sales: 3.
    EXPECT_EQ(chamar("emitir_nfce", {devolucao["venda_id"]}),
              PdvApi::_falha("O registro 3 é uma devolução ou troca: não se emite NFC-e para ele."));
    EXPECT_EQ(contar("notas_saida"), 2);
}

TEST_F(Fiscal, sem_a_biblioteca_nada_fiscal_e_tentado_e_o_recibo_sai) {
    impressora();
    // A folder holding the printer's library and not the NF-e one.
    teste::PastaTemporaria so_impressora;
    // The link keeps the real printer library within reach, so the receipt can come out while the
    // NF-e library cannot be found.
    std::filesystem::create_symlink(std::filesystem::path(PELMAR_DIR_BUILD) / "lib/acbr/libacbrposprinter64.so",
                                    so_impressora / "libacbrposprinter64.so");
    // Replaces the folder the fixture had set, for the calls that follow in this test.
    nfe::Variavel sem_biblioteca{"PELMAR_ACBR_DIR", so_impressora.caminho().string()};
    auto estado = chamar("estado_nfce");
    EXPECT_EQ(estado["ok"], true);
    EXPECT_EQ(estado["biblioteca"], false);
    EXPECT_EQ(estado["habilitada"], true) << "the company still has NFC-e on";
    // Being ready takes both the company's setting and the library, so this is false while
    // habilitada stays true.
    EXPECT_EQ(estado["pronta"], false);
    // Unlike habilitada in estado_nfce, this answer already takes the missing library into
    // account, although the company has NF-e turned on.
    EXPECT_EQ(chamar("nfe_habilitada"), Json({{"ok", true}, {"habilitada", false}}));

    auto r = vender();
    ASSERT_EQ(r["ok"], true) << r.dump();
    // Null and not a failed result: no issue was attempted, so the operator has no error to see.
    EXPECT_TRUE(r["nfce"].is_null());
    EXPECT_TRUE(r["nfe"].is_null());
    EXPECT_EQ(r["impressao"]["ok"], true) << r.dump();
    EXPECT_EQ(contar("notas_saida"), 0);
}

TEST_F(Fiscal, estado_e_nfe_habilitada_seguem_a_empresa_sem_pedir_login) {
    chamar("sair");
    auto estado = chamar("estado_nfce");
    // The exact object is compared, so a key added, renamed or dropped shows up here. The
    // environment's name reflects the 2 set in ambiente_nfe.
    EXPECT_EQ(estado, Json::parse(R"({"ok": true, "biblioteca": true, "habilitada": true, "pronta": true,
                                      "pendencias": [], "ambiente": "Homologação", "serie": 1})"));
    EXPECT_EQ(chamar("nfe_habilitada"), Json({{"ok", true}, {"habilitada", true}}));
    {
        // The block closes this session before the bridge is asked again.
        auto s = sessao();
        auto e = s.primeiro<Empresa>("ORDER BY id");
        e->nfe_55 = false;
        e->nfce_65 = false;
        s.commit();
    }
    EXPECT_EQ(chamar("nfe_habilitada"), Json({{"ok", true}, {"habilitada", false}}));
    EXPECT_EQ(chamar("estado_nfce")["habilitada"], false);
}

TEST_F(Fiscal, nfe_para_o_cliente_escolhido_no_lugar_da_nfce_e_sem_recibo) {
    impressora();
    // The buyer has a different CNPJ from the issuer's and a complete address, so nothing is
    // pending in the registration.
    const int64_t cliente = cliente_apto("Cliente Exemplo S.A.", nfe::OUTRO_CNPJ);
    auto r = vender(cliente);
    ASSERT_EQ(r["ok"], true) << r.dump();
    ASSERT_EQ(r["nfe"]["ok"], true) << r["nfe"].dump();
    EXPECT_EQ(r["nfe"]["situacao"], "Autorizada");
    EXPECT_EQ(r["nfe"]["numero"], "1");
    // Model 55 in the key sets the NF-e apart from the NFC-e, which carries 65.
    EXPECT_EQ(r["nfe"]["chave"].get<std::string>().substr(0, 34), inicio_da_chave("55", 1));
    EXPECT_TRUE(r["nfce"].is_null());
    EXPECT_TRUE(r["impressao"].is_null());
    const auto venda = reler<Venda>(r["venda_id"].get<int64_t>());
    // The note is linked by id, as with an NFC-e; the sale's key column is what differs.
    EXPECT_EQ(venda->nota_saida_id, r["nfe"]["nota_id"].get<int64_t>());
    EXPECT_FALSE(venda->chave_nfce) << "the sale's key column is the NFC-e's";
    EXPECT_EQ(reler<NotaSaida>(r["nfe"]["nota_id"].get<int64_t>())->cliente_id, cliente);
}

TEST_F(Fiscal, nfe_para_cliente_sem_endereco_nao_sai_e_o_recibo_sai) {
    impressora();
    // Saved with a valid document but no address, so the address is the one thing missing.
    const int64_t cliente = gravar([] {
        auto p = std::make_shared<Pessoa>();
        p->nome_razao_social = "Sem Endereço";
        p->cpf_cnpj = nfe::CPF;
        p->e_cliente = true;
        return p;
    }());
    auto r = vender(cliente);
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["nfe"]["ok"], false);
    // The text joins a fixed opening with the list of what is missing, the same wording that
    // buscar_cliente_nfe gives in pendencias.
    EXPECT_EQ(r["nfe"]["erro"], "Cadastro do cliente incompleto: Endereço do cliente.");
    EXPECT_TRUE(r["nfce"].is_null()) << "a buyer who asked for an NF-e gets no NFC-e instead";
    EXPECT_EQ(r["impressao"]["ok"], true);
    // The registration is checked before a note is created, so no row is left behind by the failed
    // attempt.
    EXPECT_EQ(contar("notas_saida"), 0);
    EXPECT_EQ(contar("vendas"), 1);
}

TEST_F(Fiscal, buscar_cliente_nfe_pelos_digitos_do_documento) {
    EXPECT_EQ(chamar("buscar_cliente_nfe", {""}), PdvApi::_falha("Informe o CPF/CNPJ do cliente."));
    // Without digits there is nothing to search for, so this counts as blank.
    EXPECT_EQ(chamar("buscar_cliente_nfe", {"abc.-/"}), PdvApi::_falha("Informe o CPF/CNPJ do cliente."));
    // An unknown document is a normal answer and not an error: ok stays true and encontrado tells
    // the caller to register the customer.
    EXPECT_EQ(chamar("buscar_cliente_nfe", {"111.444.777-35"}), Json({{"ok", true}, {"encontrado", false}}));

    // Any person holding the document: here an inactive supplier without an address.
    auto fornecedor = std::make_shared<Pessoa>();
    fornecedor->nome_razao_social = "Fornecedor Inativo";
    fornecedor->cpf_cnpj = nfe::CPF;
    fornecedor->e_fornecedor = true;
    fornecedor->ativo = false;
    const int64_t id = gravar(fornecedor);
    // The search text has punctuation and the stored document has digits alone, so the match must
    // be made on the digits. The missing address is an empty object, and doubled braces are how
    // fmt writes a literal one.
    EXPECT_EQ(chamar("buscar_cliente_nfe", {"529.982.247-25"}),
              Json::parse(fmt::format(R"({{"ok": true, "encontrado": true, "apto": false,
                  "pendencias": ["Endereço do cliente"],
                  "cliente": {{"id": {}, "nome": "Fornecedor Inativo", "cpf_cnpj": "52998224725", "ie_rg": "",
                              "endereco": {{}}}}}})",
                                      id)));

    const int64_t apto = cliente_apto("Cliente Exemplo S.A.", nfe::OUTRO_CNPJ);
    auto achado = chamar("buscar_cliente_nfe", {"11.222.333/0001-81"});
    EXPECT_EQ(achado["apto"], true) << achado.dump();
    EXPECT_EQ(achado["pendencias"], Json::array());
    EXPECT_EQ(achado["cliente"]["id"], apto);
    // These are the same key names that criar_cliente_nfe accepts, so the address found can be
    // sent back for completion.
    EXPECT_EQ(achado["cliente"]["endereco"],
              Json::parse(R"({"cep": "20040002", "logradouro": "Rua das Flores", "numero": "12", "bairro": "Centro",
                              "cidade": "Rio de Janeiro", "uf": "RJ", "cod_municipal": "3304557"})"));
}

TEST_F(Fiscal, criar_cliente_nfe_cria_o_destinatario_apto_com_o_codigo_do_municipio) {
    // This local hides the fixture's member of the same name. The blanks around the name and the
    // punctuation in the document are there to be stripped.
    const Json dados = {{"nome_razao_social", "  Cliente Exemplo S.A. "}, {"cpf_cnpj", "11.222.333/0001-81"},
                        {"ie_rg", "ISENTO"},         {"cep", "20040-002"},
                        {"logradouro", "Rua das Flores"}, {"numero", "12"},
                        {"bairro", "Centro"},        {"cidade", "Rio de Janeiro"},
                        {"uf", "RJ"},                {"cod_municipal", "3304557"}};
    auto r = chamar("criar_cliente_nfe", {dados});
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["apto"], true) << r.dump();
    EXPECT_EQ(r["pendencias"], Json::array());
    const int64_t id = r["cliente"]["id"];
    // The name comes back trimmed and the document reduced to its 14 digits, as they were stored.
    EXPECT_EQ(r["cliente"], Json({{"id", id}, {"nome", "Cliente Exemplo S.A."}, {"cpf_cnpj", "11222333000181"}}));
    const auto pessoa = reler<Pessoa>(id);
    EXPECT_FALSE(pessoa->pessoa_fisica) << "14 digits: a company";
    EXPECT_TRUE(pessoa->e_cliente);
    EXPECT_EQ(pessoa->ie_rg, "ISENTO");
    // Read from the table itself, since the answer above does not include the address.
    auto enderecos = sessao().consultar<PessoaEndereco>("WHERE pessoa_id = ?", {id});
    ASSERT_EQ(enderecos.size(), 1u);
    EXPECT_EQ(enderecos[0]->cod_municipal, "3304557");
    EXPECT_EQ(enderecos[0]->bairro, "Centro");

    // The recipient just created is issued to at once.
    auto venda = vender(id);
    EXPECT_EQ(venda["nfe"]["ok"], true) << venda["nfe"].dump();
}

TEST_F(Fiscal, completar_um_cliente_existente_guarda_seus_outros_dados) {
    auto p = std::make_shared<Pessoa>();
    p->nome_razao_social = "Maria";
    p->cpf_cnpj = nfe::CPF;
    // The supplier role, the credit limit and the phone are not among the data sent below, so they
    // are what a careless overwrite would lose.
    p->e_fornecedor = true;
    p->limite_credito = Decimal::de_texto("500");
    const int64_t id = gravar(p);
    auto telefone = std::make_shared<PessoaTelefone>();
    telefone->pessoa_id = id;
    telefone->numero = "11999990000";
    gravar(telefone);

    // An incomplete registration is still saved: ok is true, while apto and pendencias tell what
    // an NF-e would lack.
    auto incompleto = chamar("criar_cliente_nfe", {{{"id", id}, {"nome_razao_social", "Maria Souza"},
                                                    {"cpf_cnpj", "529.982.247-25"}, {"cidade", "Santos"}, {"uf", "SP"}}});
    ASSERT_EQ(incompleto["ok"], true) << incompleto.dump();
    EXPECT_EQ(incompleto["apto"], false);
    EXPECT_EQ(incompleto["pendencias"], Json::array({"Endereço do cliente", "Código do município do cliente"}));

    // The id is sent as text here and as a number above; both must reach the same person.
    auto completo = chamar("criar_cliente_nfe", {{{"id", std::to_string(id)}, {"nome_razao_social", "Maria Souza"},
                                                  {"cpf_cnpj", "52998224725"}, {"logradouro", "Rua XV"},
                                                  {"numero", "7"}, {"bairro", "Gonzaga"}, {"cep", "11060-001"},
                                                  {"cidade", "Santos"}, {"uf", "SP"}, {"cod_municipal", "3548500"}}});
    ASSERT_EQ(completo["ok"], true) << completo.dump();
    EXPECT_EQ(completo["apto"], true) << completo.dump();
    EXPECT_EQ(completo["cliente"]["id"], id);
    const auto pessoa = reler<Pessoa>(id);
    EXPECT_EQ(pessoa->nome_razao_social, "Maria Souza");
    EXPECT_TRUE(pessoa->e_cliente);
    EXPECT_TRUE(pessoa->e_fornecedor) << "the other role stays";
    EXPECT_EQ(pessoa->limite_credito, Decimal(500)) << "the credit limit stays";
    EXPECT_EQ(sessao().consultar<PessoaTelefone>("WHERE pessoa_id = ?", {id}).size(), 1u);
    auto enderecos = sessao().consultar<PessoaEndereco>("WHERE pessoa_id = ?", {id});
    // The first call already stored an address with just the city and state, so a plain insert in
    // the second would leave two.
    ASSERT_EQ(enderecos.size(), 1u) << "the first address is replaced, not added";
    EXPECT_EQ(enderecos[0]->logradouro, "Rua XV");
    // An id in the data means an update, so neither call may create a second person for the same
    // document.
    EXPECT_EQ(contar("pessoas"), 1);
}

TEST_F(Fiscal, criar_cliente_nfe_recusa_documento_ou_identificador_ruins_sem_gravar) {
    struct Caso {
        Json dados;
        const char* erro;
    };
    // The last two documents differ by one in the final check digit from ones accepted elsewhere:
    // 529.982.247-25 became 24, and 11.222.333/0001-81 became 80. Their length is right, so it
    // takes the check digits to refuse them.
    const Caso casos[] = {
        {{{"nome_razao_social", "Curto"}, {"cpf_cnpj", "123.456"}}, "CPF/CNPJ deve ter 11 ou 14 dígitos."},
        {{{"nome_razao_social", "   "}, {"cpf_cnpj", "52998224725"}}, "O campo Nome / Razão Social é obrigatório."},
        {{{"id", "abc"}, {"nome_razao_social", "Outro"}, {"cpf_cnpj", "52998224725"}},
         "Cliente inválido: o identificador deve ser um número inteiro maior que zero."},
        {{{"id", 4242}, {"nome_razao_social", "Outro"}, {"cpf_cnpj", "52998224725"}}, "Registro não encontrado."},
        {{{"nome_razao_social", "Dígito errado"}, {"cpf_cnpj", "529.982.247-24"}}, "CPF inválido: confira os dígitos."},
        {{{"nome_razao_social", "Dígito errado"}, {"cpf_cnpj", "11.222.333/0001-80"}}, "CNPJ inválido: confira os dígitos."},
    };
    for (const auto& c : casos) {
        auto r = chamar("criar_cliente_nfe", {c.dados});
        EXPECT_EQ(r, PdvApi::_falha(c.erro)) << c.dados.dump();
    }
    // Both tables stay empty, so a refusal may not leave half a registration behind.
    EXPECT_EQ(contar("pessoas"), 0);
    EXPECT_EQ(contar("pessoa_enderecos"), 0);
}

TEST_F(Fiscal, destinatario_da_nfe_so_com_operador_no_caixa) {
    // The customer exists, so a search that skipped the login check would find it and the test
    // would notice.
    cliente_apto("Cliente Exemplo S.A.", nfe::OUTRO_CNPJ);
    chamar("sair");
    EXPECT_EQ(chamar("buscar_cliente_nfe", {nfe::OUTRO_CNPJ}), PdvApi::_sem_login());
    EXPECT_EQ(chamar("criar_cliente_nfe", {{{"nome_razao_social", "Intruso"}, {"cpf_cnpj", nfe::CPF}}}),
              PdvApi::_sem_login());
    // Counts just the customer saved by the test itself; the refused creation added nobody.
    EXPECT_EQ(contar("pessoas"), 1);
}

TEST_F(Fiscal, cada_falha_da_nfce_vem_na_resposta_com_o_recibo_e_a_venda_gravada) {
    impressora();
    struct Caso {
        const char* falha;
        Json esperado;  // the keys of `nfce` the operator sees
    };
    const Caso casos[] = {
        {"Enviar = rejeitar:225", {{"ok", false}, {"situacao", "Rejeitada"}, {"codigo", 225}}},
        {"Enviar = denegar:302", {{"ok", false}, {"situacao", "Denegada"}, {"codigo", 302}}},
    };
    // Counted as the sales are made, so the final checks still hold when a case is added to the
    // list.
    int vendas = 0;
    for (const auto& c : casos) {
        falhas(c.falha);
        auto r = vender();
        ASSERT_EQ(r["ok"], true) << c.falha << ": " << r.dump();
        ++vendas;
        const Json& nfce = r["nfce"];
        // Compares just the keys a case lists. The null default makes a missing key fail the
        // comparison instead of throwing.
        for (const auto& [chave, valor] : c.esperado.items())
            EXPECT_EQ(nfce.value(chave, Json()), valor) << c.falha << ": " << r.dump();
        EXPECT_EQ(r["impressao"]["ok"], true) << c.falha;
        EXPECT_EQ(r["impressao"]["numero"], r["numero"]) << c.falha << ": the receipt is this sale's";
        const auto venda = reler<Venda>(r["venda_id"].get<int64_t>());
        EXPECT_EQ(venda->status, "Finalizada") << c.falha;
        EXPECT_EQ(venda->total, Decimal(50)) << c.falha;
        EXPECT_FALSE(venda->chave_nfce) << c.falha;
    }
    EXPECT_EQ(contar("vendas"), vendas);
    // Two cases sell one bag each: 10 - 2 = 8. A refused or denied note does not give the stock
    // back.
    EXPECT_EQ(reler<Produto>(arroz)->estoque, Decimal(10 - vendas));
}

TEST_F(Fiscal, erro_do_banco_na_emissao_vem_dentro_da_nfce_e_nao_desfaz_a_venda) {
    impressora();
    {
        // A file damaged where the notes live: the issue itself fails, not with an expected refusal.
        auto s = sessao();
        // With its table gone, writing the note raises a database error. The sale must be saved
        // independently of that error to survive it.
        s.executar("DROP TABLE notas_saida");
        s.commit();
    }
    auto r = vender();
    ASSERT_EQ(r["ok"], true) << "the sale is recorded and paid: " << r.dump();
    EXPECT_EQ(r["nfce"]["ok"], false) << r.dump();
    // Only the opening is compared, because the rest is the database's own text.
    EXPECT_TRUE(r["nfce"]["erro"].get<std::string>().starts_with("Falha ao emitir NFC-e: ")) << r.dump();
    EXPECT_EQ(r["impressao"]["ok"], true) << "no note came out: the receipt does";
    EXPECT_NE(na_porta().find("CUPOM NAO FISCAL"), std::string::npos);
    const auto venda = reler<Venda>(r["venda_id"].get<int64_t>());
    EXPECT_EQ(venda->status, "Finalizada");
    EXPECT_EQ(venda->total, Decimal(50));
}

TEST_F(Fiscal, sem_sefaz_a_venda_sai_com_nfce_em_contingencia_e_a_fila_a_transmite_depois) {
    impressora();
    // Makes the authority unreachable, which is handled differently from a refusal: the note is
    // issued offline instead of failing.
    falhas("Enviar = sem_conexao");
    auto r = vender();
    ASSERT_EQ(r["ok"], true) << r.dump();
    const Json& nfce = r["nfce"];
    // An offline note counts as issued, so ok is true and the contingencia flag tells it apart.
    EXPECT_EQ(nfce["ok"], true) << nfce.dump();
    EXPECT_EQ(nfce["contingencia"], true);
    EXPECT_EQ(nfce["situacao"], "Contingencia");
    EXPECT_EQ(nfce["numero"], "1");
    const std::string chave = nfce["chave"];
    ASSERT_EQ(chave.size(), 44u);
    EXPECT_EQ(chave.substr(0, 34), inicio_da_chave("65", 1));
    // The 35th digit is the emission type, and 9 stands for an offline NFC-e.
    EXPECT_EQ(chave[34], '9');
    EXPECT_TRUE(r["impressao"].is_null()) << "o DANFCe em contingência é o papel do consumidor";
    EXPECT_EQ(na_porta().find("CUPOM NAO FISCAL"), std::string::npos);
    // The key is on the sale before the authority has seen the note, so the sale counts as issued
    // and is not given a second one.
    EXPECT_EQ(reler<Venda>(r["venda_id"].get<int64_t>())->chave_nfce, chave);

    auto st = chamar("status");
    EXPECT_EQ(st["nfce_pendentes"], 1) << st.dump();
    // Null until a transmission has succeeded; a text is expected after the queue has run.
    EXPECT_TRUE(st["nfce_ultima_transmissao"].is_null());
    auto ultimas = chamar("ultimas_vendas", {5});
    EXPECT_EQ(ultimas["vendas"][0]["situacao_nfce"], "Contingencia");
    EXPECT_EQ(chamar("emitir_nfce", {r["venda_id"]})["situacao"], "Contingencia") << "já emitida, nada é enviado";

    // Still down: the queue says so and the note waits; then the authority is back.
    auto parada = chamar("transmitir_contingencia");
    EXPECT_EQ(parada["ok"], false);
    // The failed run keeps the note in the queue, so the next call can send it.
    EXPECT_EQ(parada["pendentes"], 1);
    falhas("");
    auto fila = chamar("transmitir_contingencia");
    EXPECT_EQ(fila["ok"], true) << fila.dump();
    EXPECT_EQ(fila["autorizadas"], 1);
    EXPECT_EQ(fila["pendentes"], 0);
    st = chamar("status");
    EXPECT_EQ(st["nfce_pendentes"], 0);
    EXPECT_TRUE(st["nfce_ultima_transmissao"].is_string());
    // The same sale now shows its note as authorized: the queue updated the existing note.
    EXPECT_EQ(chamar("ultimas_vendas", {5})["vendas"][0]["situacao_nfce"], "Autorizada");
}

TEST_F(Fiscal, terminal_em_modo_contingencia_emite_offline_com_a_sefaz_no_ar) {
    {
        auto s = sessao();
        // The session tracks the objects it returns, so changing them and committing is enough to
        // save the mode.
        for (auto& t : s.consultar<Terminal>()) t->modo_nfce = "ModoContingencia";
        s.commit();
    }
    // No fault is set here, so the contingency comes from the terminal's mode and not from a
    // failed connection.
    auto r = vender();
    EXPECT_EQ(r["nfce"]["contingencia"], true) << r.dump();
    EXPECT_EQ(r["nfce"]["situacao"], "Contingencia");
    EXPECT_EQ(chamar("ultimas_vendas", {5})["vendas"][0]["situacao_nfce"], "Contingencia");
}

TEST_F(Fiscal, fila_de_contingencia_so_com_operador) {
    chamar("sair");
    // Takes no arguments and still needs an operator, since it sends notes to the authority.
    EXPECT_EQ(chamar("transmitir_contingencia"), PdvApi::_sem_login());
}

TEST_F(Fiscal, fila_de_contingencia_roda_sozinha_fora_do_laco_principal) {
    falhas("Enviar = sem_conexao");
    auto r = vender();
    ASSERT_EQ(r["nfce"]["contingencia"], true) << r.dump();
    // The station must really be marked offline first, or the check at the end that the mark is
    // gone would prove nothing.
    ASSERT_TRUE(core::nfce_contingencia::offline_desde());
    falhas("");
    {
        // Its own thread: probes the authority (107 brings the station back), then the queue.
        pdv::FilaContingencia fila(std::chrono::milliseconds(50), [] { return database::nova_sessao().motor(); });
        // Polls for up to 400 x 25 ms, that is 10 seconds, and leaves as soon as the queue is
        // empty. The waiting is done with plain status calls, so nothing here triggers the
        // transmission by hand.
        for (int i = 0; i < 400 && chamar("status")["nfce_pendentes"] != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_EQ(chamar("status")["nfce_pendentes"], 0);
    // The test does not call marcar_online, so it is the queue's own thread that cleared the mark.
    EXPECT_FALSE(core::nfce_contingencia::offline_desde());
    EXPECT_EQ(reler<NotaSaida>(r["nfce"]["nota_id"].get<int64_t>())->status, "Autorizada");
}

TEST_F(Fiscal, restauracao_pedida_no_meio_da_fila_espera_a_volta_terminar) {
    falhas("Enviar = sem_conexao");
    auto r = vender();
    ASSERT_EQ(r["nfce"]["contingencia"], true) << r.dump();
    const int64_t nota = r["nfce"]["nota_id"].get<int64_t>();
    Json copia;
    {
        auto s = sessao();
        // Taken while the note is waiting and unclaimed; that is the state the restored file must
        // show at the end.
        copia = backup_service::executar_backup(s, (dados.base() / "copias").string());
    }
    // The authority is back but slow: the run claims the note and waits on the send.
    falhas("Enviar = atraso_ms:1500");
    // The run and the restore share this engine, which is how one can wait for the other.
    auto motor = database::motor_ativo();
    // Set after the run returns and read after the restore returns. Being true at that point shows
    // that the restore did not finish before the run.
    std::atomic<bool> fila_terminou{false};
    // The launch policy forces a separate thread. If an assertion ends the test early, the
    // future's destructor waits for the run, and being declared last it does so while the
    // variables captured by reference are still alive.
    auto fila = std::async(std::launch::async, [&] {
        pdv::FilaContingencia::rodar(motor);
        fila_terminou = true;
    });
    // Opens a new session on each call, so it reads what the run has committed and not an object
    // cached earlier.
    auto reservada = [&] {
        Sessao s(motor);
        return s.obter<NotaSaida>(nota)->transmissao_reservada.has_value();
    };
    // Looks every 10 ms for up to 4 seconds. The 1500 ms delay keeps the claim in place long
    // enough to be seen.
    for (int i = 0; i < 400 && !reservada(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Without the claim the restore might not overlap the run, and the test would pass without
    // testing anything.
    ASSERT_TRUE(reservada());

    Json restaurado = backup_service::restaurar_backup(motor, copia["caminho"].get<std::string>());
    EXPECT_TRUE(fila_terminou) << "a restauração passou no meio da volta da fila";
    // Also rethrows an exception from the run, which would otherwise go unnoticed.
    fila.get();
    EXPECT_EQ(restaurado["reiniciar"], true);
    // The run ended on the old content: its answer is in the safety copy, and the restored file
    // is the backup whole (the note waiting, unclaimed), with nothing of the run mixed in.
    {
        // The safety copy is opened with an engine of its own, apart from the restored database.
        auto seguranca = Motor::abrir(restaurado["copia_seguranca"].get<std::string>());
        Sessao s(seguranca);
        EXPECT_EQ(s.obter<NotaSaida>(nota)->status, "Autorizada");
    }
    auto depois = reler<NotaSaida>(nota);
    EXPECT_EQ(depois->status, "Contingencia");
    EXPECT_FALSE(depois->transmissao_reservada.has_value());
}

TEST_F(Fiscal, intervalo_salvo_da_contingencia_chega_ao_temporizador_na_volta_seguinte) {
    auto salvar = [this](int minutos) {
        auto s = sessao();
        core::sistema_service::salvar_configuracao(s, "parametros", Json{{"contingencia_intervalo_minutos", minutos}});
    };
    // The callback runs on the queue's thread while the test reads from its own, so both take this
    // lock around lidos.
    std::mutex m;
    std::vector<std::chrono::milliseconds> lidos;
    auto quantos = [&] {
        std::lock_guard<std::mutex> g(m);
        return lidos.size();
    };
    auto motor = [] { return database::nova_sessao().motor(); };

    // The company's 7 minutes, read after the first run, are the wait before the next one: a
    // first wait of 20 ms, then no second run while the test looks.
    salvar(7);
    {
        // The third argument is asked for the next wait. This one passes on the configured value
        // unchanged and notes it, so the timer behaves as it would in use.
        pdv::FilaContingencia fila(std::chrono::milliseconds(20), motor, [&](const std::shared_ptr<core::Motor>& mt) {
            auto r = pdv::FilaContingencia::intervalo_configurado(mt);
            std::lock_guard<std::mutex> g(m);
            if (r) lidos.push_back(*r);
            return r;
        });
        for (int i = 0; i < 400 && quantos() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        // 300 ms is fifteen times the first wait. If the 7 minutes were ignored, more readings
        // would have gathered by now.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    // Exactly one reading of 7 minutes, which compares equal to 420000 ms. The queue object is
    // already destroyed here, so the lock is not taken.
    ASSERT_EQ(lidos, std::vector<std::chrono::milliseconds>{std::chrono::minutes(7)});

    // A value changed while the timer runs is read at its next run (kept short here by the test).
    lidos.clear();
    {
        // Notes the configured value but answers 20 ms, so runs keep coming and the change can be
        // seen without waiting minutes.
        pdv::FilaContingencia fila(std::chrono::milliseconds(20), motor, [&](const std::shared_ptr<core::Motor>& mt) {
            auto r = pdv::FilaContingencia::intervalo_configurado(mt);
            std::lock_guard<std::mutex> g(m);
            if (r) lidos.push_back(*r);
            return std::optional<std::chrono::milliseconds>(std::chrono::milliseconds(20));
        });
        for (int i = 0; i < 400 && quantos() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        // Saved after the first reading has arrived, so that reading must still be the old value,
        // as the last check confirms.
        salvar(3);
        auto viu_3 = [&] {
            std::lock_guard<std::mutex> g(m);
            return std::find(lidos.begin(), lidos.end(), std::chrono::minutes(3)) != lidos.end();
        };
        // More readings of 7 may come before the new value is seen, hence a search through the
        // list with a limit of 10 seconds.
        for (int i = 0; i < 400 && !viu_3(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        EXPECT_TRUE(viu_3());
    }
    EXPECT_EQ(lidos.front(), std::chrono::minutes(7));
}

TEST_F(Fiscal, danfce_reimpresso_da_nota_autorizada_sem_nada_enviado) {
    // The fiscal printer of the company's settings: the DANFCe goes there at issue and reprint.
    const auto fiscal = dados.base() / "danfce.bin";
    {
        auto s = sessao();
        // This is a setting of the company, separate from the receipt printer that impressora
        // configures, and here it also points to a file.
        s.primeiro<Empresa>("ORDER BY id")->impressora_nfce = fiscal.string();
        s.commit();
    }
    auto ler = [&] {
        std::ifstream f(fiscal, std::ios::binary);
        return std::string{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    };
    // Counts how many times a text appears, moving on one byte after each find.
    auto vezes = [](const std::string& bytes, const std::string& trecho) {
        std::size_t n = 0;
        for (auto p = bytes.find(trecho); p != std::string::npos; p = bytes.find(trecho, p + 1)) ++n;
        return n;
    };
    auto r = vender();
    ASSERT_EQ(r["nfce"]["ok"], true) << r.dump();
    const std::string chave = r["nfce"]["chave"];
    const int64_t venda_id = r["venda_id"];
    // The key may appear more than once in a single DANFCe, so the count at issue is taken as the
    // unit and not assumed to be 1.
    const std::size_t na_emissao = vezes(ler(), chave);
    ASSERT_GT(na_emissao, 0u) << "the issue printed its DANFCe";

    // numero is the sale's number, a JSON number, and nota is the note's, a text; both happen to
    // be 1 here.
    EXPECT_EQ(chamar("reimprimir_nfce", {venda_id}),
              Json({{"ok", true}, {"numero", 1}, {"nota", "1"}, {"chave", chave}}));
    EXPECT_EQ(vezes(ler(), chave), 2 * na_emissao) << "the same DANFCe once more";
    // With one note, still authorized, the reprint issued nothing new.
    EXPECT_EQ(contar("notas_saida"), 1);
    EXPECT_EQ(reler<NotaSaida>(r["nfce"]["nota_id"].get<int64_t>())->status, "Autorizada");

    // A sale without an authorized note has no DANFCe to print: its receipt is reprinted instead.
    falhas("Enviar = rejeitar:225");
    auto recusada = vender();
    ASSERT_EQ(recusada["nfce"]["ok"], false) << recusada.dump();
    // The call takes the sale's id, while the message names its number, 2, which is what the
    // operator knows.
    EXPECT_EQ(chamar("reimprimir_nfce", {recusada["venda_id"]}),
              PdvApi::_falha("A venda 2 não tem NFC-e autorizada para reimprimir."));
    EXPECT_EQ(chamar("reimprimir_nfce", {999}), PdvApi::_falha("Venda 999 não encontrada."));
    EXPECT_EQ(chamar("reimprimir_nfce", {"x"}),
              PdvApi::_falha("Venda inválida: informe o identificador da venda (número inteiro maior que zero)."));
    chamar("sair");
    // This sale was reprinted successfully above, so the missing login is the one thing that can
    // refuse it now.
    EXPECT_EQ(chamar("reimprimir_nfce", {venda_id}), PdvApi::_sem_login());
}
