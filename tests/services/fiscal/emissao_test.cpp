// A sale's NFC-e and NF-e through our NF-e library: authorization, the faults of the authority
// and of the network (the sale untouched in each), the unknown outcome settled by a consult
// instead of a second document, numbering, the fiscal-data check and one document per sale.
#include <gtest/gtest.h>

#include <fstream>

#include "apoio_fiscal.h"
#include "apoio/processos.h"
#include "pelmar_core/acbr/config.h"
#include "pelmar_core/acbr/nfe.h"
#include "pelmar_core/services/fiscal/fiscal_service.h"
#include "pelmar_core/services/fiscal/nfce_service.h"
#include "pelmar_core/services/fiscal/nfe_venda_service.h"
#include "pelmar_core/services/fiscal/nota_da_venda.h"

using namespace pelmar;
using namespace pelmar::core;
using namespace pelmar::teste::fiscal;

namespace {

// The issuing tests share these helpers. Every issue opens a session of its own, so a second
// attempt on a sale learns about the first through what was saved in the database, as it would
// after the program was closed and opened again.
class emissao : public ServicoFiscal {
protected:
    Json emitir_nfce(int64_t venda_id) {
        auto s = database::nova_sessao();
        return nfce_service::emitir_da_venda(s, venda_id, "", false);
    }
    Json emitir_nfe(int64_t venda_id, int64_t cliente_id) {
        auto s = database::nova_sessao();
        return nfe_venda_service::emitir_da_venda(s, venda_id, cliente_id, "", false);
    }
    // Registers a customer that passes every check of cliente_apto: a full CNPJ and an address
    // with street, district, city, state, municipality code and postal code. It returns the id
    // that emitir_nfe expects.
    int64_t cliente_apto_para_nfe() {
        auto s = database::nova_sessao();
        s.iniciar_escrita();
        auto p = std::make_shared<Pessoa>();
        p->nome_razao_social = "CLIENTE EXEMPLO S.A.";
        p->cpf_cnpj = teste::nfe::OUTRO_CNPJ;
        p->pessoa_fisica = false;
        p->e_cliente = true;
        s.adicionar(p);
        // The address below needs the person's id, which exists once the row has been written; the
        // commit at the end makes both visible to other sessions.
        s.flush();
        auto e = std::make_shared<PessoaEndereco>();
        e->pessoa_id = p->id;
        e->logradouro = "Rua das Flores";
        e->numero = "12";
        e->bairro = "Centro";
        e->cidade = "São Paulo";
        e->uf = "SP";
        e->cod_municipal = "3550308";
        e->cep = "01001-000";
        s.adicionar(e);
        s.commit();
        return p->id;
    }
};

}  // namespace

TEST_F(emissao, nfce_autorizada_grava_nota_chave_e_contador_sem_mexer_na_venda) {
    // The lines add up to 16.47 + 6.34 = 22.81; less the discount of 2.81 the sale is worth 20.00.
    int64_t v = venda({{leite, "3", "5.49", "16.47"}, {queijo, "0.375", "16.90", "6.34"}}, "2.81", "52998224725");
    // A picture of the sale before the issue, compared again at the end. It must not cover the
    // link to the note and the key, since both are filled in between and the pictures still have
    // to match.
    const std::string antes = retrato_da_venda(v);
    Json r = emitir_nfce(v);
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    EXPECT_EQ(r["situacao"], "Autorizada");
    EXPECT_EQ(r["codigo"], 100);
    EXPECT_EQ(r["numero"], "1");
    EXPECT_EQ(r["serie"], "1");
    auto nota = ler_nota(r["nota_id"].get<int64_t>());
    EXPECT_EQ(nota->status, "Autorizada");
    EXPECT_EQ(nota->modelo, "65");
    EXPECT_FALSE(nota->protocolo.value_or("").empty());
    // The key the system computed and committed before sending is the library's own.
    EXPECT_EQ(nota->chave.value_or(""), r["chave"].get<std::string>());
    // The key is also searched in the raw answer, so it is known to match what the library
    // returned and not just what the service reported.
    EXPECT_EQ(r["bruto"].dump().find(*nota->chave) != std::string::npos, true);
    auto venda_depois = ler_venda(v);
    EXPECT_EQ(venda_depois->nota_saida_id, nota->id);
    EXPECT_EQ(venda_depois->chave_nfce, nota->chave);
    // The counter of the model issued moves on to 2; the one of the other model must stay where it
    // was.
    EXPECT_EQ(ler_empresa()->proximo_numero_nfce, 2);
    EXPECT_EQ(ler_empresa()->proximo_numero_nfe, 1);
    EXPECT_EQ(retrato_da_venda(v), antes);
    // The consumer's CPF typed at the counter is the recipient of the receipt.
    auto s = database::nova_sessao();
    std::string ini = fiscal_service::previa_documento(s, nota->id);
    EXPECT_NE(ini.find("[Destinatario]\nxNome = CONSUMIDOR\nindIEDest = 9\nCPF = 52998224725\n"), std::string::npos);
}

// The library's configuration carries the NFC-e security code in clear: it, the fiscal folders
// and every file the issue leaves under the data folder (the library's XML and PDF included)
// are the shop account's alone.
TEST_F(emissao, nfce_autorizada_deixa_a_pasta_de_dados_so_para_o_dono) {
    Json r = emitir_nfce(venda_simples());
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    const fs::path fiscal = dados.pelmar() / "fiscal" / teste::nfe::CNPJ;
    // Fatal, because the next check reads this file.
    ASSERT_TRUE(fs::exists(fiscal / "acbrlib_nfe_65.ini"));
    // Shows that the file really holds the code in clear text, without which the check of
    // permissions below would prove little.
    EXPECT_NE(teste::nfe::ler(fiscal / "acbrlib_nfe_65.ini").find("CSC = CSC-HOMOLOGACAO-123"), std::string::npos);
    // The XML folder must have content, or the search for files open to others would pass over
    // nothing.
    EXPECT_FALSE(fs::is_empty(fiscal / "xml"));
    // An empty list means that no path under the data folder is open to other accounts; on failure
    // the message names the paths found.
    EXPECT_EQ(teste::abertos_a_outros(dados.pelmar()), std::vector<std::string>{});
}

TEST_F(emissao, venda_com_nfce_autorizada_responde_ja_emitida_sem_chamar_a_biblioteca) {
    int64_t v = venda_simples();
    Json r = emitir_nfce(v);
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    // From here on both sending and consulting would fail, so a good answer shows that neither one
    // was needed.
    falhas("[Falhas]\nEnviar = sem_conexao\nConsultar = sem_conexao\n");
    for (int i = 0; i < 2; ++i) {
        // Asked twice, because the repeated answer must not change anything that the next one
        // depends on.
        Json de_novo = emitir_nfce(v);
        EXPECT_EQ(de_novo, (Json{{"ok", true}, {"ja_emitida", true}, {"chave", r["chave"]}, {"nota_id", r["nota_id"]},
                                 {"situacao", "Autorizada"}}));
    }
    // The same sale cannot receive the other model either. This case is an error, while repeating
    // the same model above is answered with ok and the existing note.
    EXPECT_EQ(emitir_nfe(v, cliente_apto_para_nfe()), (Json{{"ok", false}, {"erro", "Esta venda já tem NFC-e emitida."}}));
    EXPECT_EQ(notas().size(), 1u);
}

TEST_F(emissao, recusa_da_sefaz_deixa_nota_rejeitada_e_a_proxima_tentativa_tem_novo_numero) {
    int64_t v = venda_simples();
    const std::string antes = retrato_da_venda(v);
    falhas("[Falhas]\nEnviar = rejeitar:225\n");
    Json r = emitir_nfce(v);
    EXPECT_FALSE(r["ok"].get<bool>());
    EXPECT_EQ(r["situacao"], "Rejeitada");
    EXPECT_EQ(r["codigo"], 225);
    auto nota = ler_nota(r["nota_id"].get<int64_t>());
    EXPECT_EQ(nota->status, "Rejeitada");
    // For a rejection the stored reason is the code, a dash and the text of the authority.
    EXPECT_EQ(nota->motivo_rejeicao, "225 — " + r["motivo"].get<std::string>());
    // A rejected note lets go of the sale, which is what allows the next attempt to create a new
    // note instead of consulting this one.
    EXPECT_FALSE(ler_venda(v)->nota_saida_id);
    // The counter moves on authorization, so it is still 1 here. The second attempt gets 2 all the
    // same, because the next number also looks at the last note stored for the model.
    EXPECT_EQ(ler_empresa()->proximo_numero_nfce, 1);
    sem_falhas();
    Json segunda = emitir_nfce(v);
    ASSERT_TRUE(segunda["ok"].get<bool>()) << segunda.dump();
    EXPECT_EQ(segunda["numero"], "2");
    // The refused note stays in the records with its number and is not reused or overwritten.
    EXPECT_EQ(ler_nota(r["nota_id"].get<int64_t>())->status, "Rejeitada");
    EXPECT_EQ(retrato_da_venda(v), antes);
}

TEST_F(emissao, denegada_e_final) {
    int64_t v = venda_simples();
    falhas("[Falhas]\nEnviar = denegar:302\n");
    Json r = emitir_nfce(v);
    EXPECT_FALSE(r["ok"].get<bool>());
    EXPECT_EQ(r["situacao"], "Denegada");
    auto nota = ler_nota(r["nota_id"].get<int64_t>());
    EXPECT_EQ(nota->status, "Denegada");
    // Unlike a rejection, a denial stores the text of the reason without the code in front.
    EXPECT_EQ(nota->motivo_rejeicao, r["motivo"]);
    sem_falhas();
    auto s = database::nova_sessao();
    try {
        // Calls the transmission directly, without going through the sale, to show that the
        // refusal belongs to the note's state. The faults were cleared before, so the error cannot
        // come from the library.
        fiscal_service::transmitir(s, nota->id);
        FAIL() << "transmitiu uma nota denegada";
    } catch (const fiscal_service::FiscalError& e) {
        EXPECT_STREQ(e.what(), "Nota já está denegada.");
    }
}

TEST_F(emissao, servico_paralisado_e_resposta_sem_codigo) {
    struct Caso {
        const char* falha;
        const char* status;
        const char* motivo;
    };
    // A stopped service answers with a code, 108, and so counts as a rejection. An answer with no
    // status at all tells nothing about the outcome: the note stays a draft, and the reason gets a
    // question mark where the code would be.
    const Caso casos[] = {
        {"paralisado", "Rejeitada", "108 — Serviço Paralisado Momentaneamente (curto prazo)"},
        {"sem_retorno", "Rascunho", "? — sem detalhe"},
    };
    for (const auto& c : casos) {
        // A new sale for each case, since the second kind of answer leaves its attempt tied to the
        // sale.
        int64_t v = venda_simples();
        const std::string antes = retrato_da_venda(v);
        falhas(std::string("[Falhas]\nEnviar = ") + c.falha + "\n");
        Json r = emitir_nfce(v);
        EXPECT_FALSE(r["ok"].get<bool>()) << c.falha;
        auto nota = ler_nota(r["nota_id"].get<int64_t>());
        EXPECT_EQ(nota->status, c.status) << c.falha;
        EXPECT_EQ(nota->motivo_rejeicao, c.motivo) << c.falha;
        EXPECT_EQ(retrato_da_venda(v), antes) << c.falha;
        // Only an answer without any status leaves the attempt open on the sale.
        EXPECT_EQ(ler_venda(v)->nota_saida_id.has_value(), std::string(c.status) == "Rascunho") << c.falha;
    }
}

TEST_F(emissao, resposta_em_texto_e_completada_pelo_disco) {
    int64_t v = venda_simples();
    falhas("[Falhas]\nEnviar = texto\n");
    Json r = emitir_nfce(v);
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    // This field appears when the answer was completed from a file saved on disk; it is how the
    // test knows that the text alone was not enough.
    EXPECT_TRUE(r.contains("lido_do_xml"));
}

TEST_F(emissao, resposta_vazia_e_completada_pelo_retorno_salvo_no_disco) {
    int64_t v = venda_simples();
    falhas("[Falhas]\nEnviar = vazia\n");
    Json r = emitir_nfce(v);
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    EXPECT_EQ(r["situacao"], "Autorizada");
    ASSERT_TRUE(r.contains("lido_do_xml"));
    // What was read must mention the key of this very note, so a return left by another document
    // could not be taken for it.
    EXPECT_NE(r["lido_do_xml"].get<std::string>().find(r["chave"].get<std::string>()), std::string::npos);
    EXPECT_EQ(ler_venda(v)->chave_nfce, r["chave"]);
}

// The network fails before the note reaches the authority: no note authorized, the sale
// names the open attempt, and the next issue consults it, learns the authority never got it
// (217) and sends that same note with its number and key.
TEST_F(emissao, sem_conexao_e_depois_o_mesmo_numero) {
    int64_t v = venda_simples();
    const std::string antes = retrato_da_venda(v);
    falhas("[Falhas]\nEnviar = sem_conexao\n");
    Json r = emitir_nfce(v);
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["erro"], "Sem comunicação com a SEFAZ. A venda foi registrada sem nota.");
    auto nota = ler_nota(r["nota_id"].get<int64_t>());
    EXPECT_EQ(nota->status, "Rascunho");
    // The key is saved although nothing reached the authority. Without it the next issue would
    // have nothing to consult by.
    EXPECT_EQ(nota->chave.value_or("").size(), 44u);
    EXPECT_NE(nota->motivo_rejeicao.value_or("").find("conectar"), std::string::npos);
    // The sale points to the draft, but the key of an NFC-e is written to it after authorization,
    // not before.
    EXPECT_EQ(ler_venda(v)->nota_saida_id, nota->id);
    EXPECT_FALSE(ler_venda(v)->chave_nfce);
    sem_falhas();
    Json de_novo = emitir_nfce(v);
    ASSERT_TRUE(de_novo["ok"].get<bool>()) << de_novo.dump();
    // The same note, number and key are used again: since the authority did not know the key,
    // sending it cannot create a second document.
    EXPECT_EQ(de_novo["nota_id"], nota->id);
    EXPECT_EQ(de_novo["numero"], "1");
    EXPECT_EQ(de_novo["chave"], *nota->chave);
    EXPECT_EQ(notas().size(), 1u);
    EXPECT_EQ(retrato_da_venda(v), antes);
}

// The authority authorized but the answer was lost: the next issue consults, records the
// authorization and sends nothing. One note, one number, one authorization.
TEST_F(emissao, timeout_e_depois_a_autorizacao_pela_consulta) {
    int64_t v = venda_simples();
    const std::string antes = retrato_da_venda(v);
    falhas("[Falhas]\nEnviar = timeout\n");
    // To the operator this looks the same as having no connection, although the authority did
    // authorize the note. The service cannot tell the two apart, which is why the next issue has
    // to consult first.
    Json r = emitir_nfce(v);
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["erro"], "Sem comunicação com a SEFAZ. A venda foi registrada sem nota.");
    const int64_t nota_id = r["nota_id"].get<int64_t>();
    EXPECT_EQ(ler_nota(nota_id)->status, "Rascunho");
    // While the consult fails too, nothing is sent and the note stays open.
    falhas("[Falhas]\nConsultar = sem_conexao\n");
    // The consult fails, so the outcome is still unknown. Creating a note or sending the old one
    // at this point could duplicate a sale that is already authorized.
    Json falhou = emitir_nfce(v);
    EXPECT_EQ(falhou["ok"], false);
    EXPECT_EQ(falhou["nota_id"], nota_id);
    EXPECT_EQ(notas().size(), 1u);
    // Sending again would be a duplicate; the authority must not be asked to authorize twice.
    falhas("[Falhas]\nEnviar = rejeitar:999\n");
    // Sending would now be rejected with 999, so an authorized answer proves that it came from the
    // consult.
    Json depois = emitir_nfce(v);
    ASSERT_TRUE(depois["ok"].get<bool>()) << depois.dump();
    EXPECT_EQ(depois["nota_id"], nota_id);
    EXPECT_EQ(depois["numero"], "1");
    auto nota = ler_nota(nota_id);
    EXPECT_EQ(nota->status, "Autorizada");
    EXPECT_FALSE(nota->protocolo.value_or("").empty());
    EXPECT_EQ(ler_venda(v)->chave_nfce, nota->chave);
    // An authorization learned by consulting moves the counter just like one received on sending.
    EXPECT_EQ(ler_empresa()->proximo_numero_nfce, 2);
    EXPECT_EQ(notas().size(), 1u);
    EXPECT_EQ(retrato_da_venda(v), antes);
}

TEST_F(emissao, producao_recusada_pela_biblioteca_de_homologacao) {
    // Switches the company to production; the library used in the tests accepts the testing
    // environment alone and must refuse.
    gravar_empresa([](Empresa& e) { e.ambiente_nfe = 1; });
    int64_t v = venda_simples();
    const std::string antes = retrato_da_venda(v);
    Json r = emitir_nfce(v);
    EXPECT_EQ(r["ok"], false);
    // rfind with position 0 looks at the beginning of the text only, so this asks whether the
    // message starts this way; the cause is searched separately below.
    EXPECT_EQ(r["erro"].get<std::string>().rfind("Falha ao emitir NFC-e: Falha na transmissão: Enviar falhou", 0), 0u)
        << r["erro"];
    EXPECT_NE(r["erro"].get<std::string>().find("Ambiente de produção recusado"), std::string::npos);
    EXPECT_NE(ler_nota(r["nota_id"].get<int64_t>())->status, "Autorizada");
    EXPECT_EQ(retrato_da_venda(v), antes);
}

TEST_F(emissao, erros_antes_de_montar_a_nota_sao_respondidos) {
    // A sale id that does not exist: the answer is an ordinary error object, with no exception for
    // the caller to handle.
    Json r = emitir_nfce(987);
    EXPECT_EQ(r, (Json{{"ok", false}, {"erro", "Venda 987 não encontrada."}}));
    gravar_empresa([](Empresa& e) { e.nfce_65 = false; });
    EXPECT_EQ(emitir_nfce(venda_simples()), (Json{{"ok", false}, {"erro", "NFC-e não está habilitada em Sistema → Parâmetros."}}));
    {
        // The block ends the session before the next issue opens its own.
        auto s = database::nova_sessao();
        s.iniciar_escrita();
        s.excluir(s.primeiro<Empresa>("ORDER BY id"));
        s.commit();
    }
    // The sale is created after the company is gone, so what is refused is the issue and not the
    // sale.
    EXPECT_EQ(emitir_nfce(venda_simples()), (Json{{"ok", false}, {"erro", "Cadastre os dados da empresa antes de emitir NFC-e."}}));
    EXPECT_TRUE(notas().empty());
}

TEST_F(emissao, cadastro_fiscal_incompleto_descarta_a_nota_sem_gastar_numero) {
    // The product has no NCM, the one missing piece of its fiscal data.
    int64_t pao = produto("Pão francês", "2000000000026", "0.50", std::nullopt);
    // The product is on two lines, yet the answer must name it once.
    int64_t v = venda({{pao, "1", "0.50", "0.50"}, {pao, "2", "0.50", "1.00"}});
    Json r = emitir_nfce(v);
    EXPECT_EQ(r, (Json{{"ok", false},
                       {"erro", "Cadastro fiscal incompleto: NCM do produto “Pão francês”."},
                       {"pendencias", Json::array({"NCM do produto “Pão francês”"})}}));
    // The note that was being built is discarded, and the next issue still receives number 1, so a
    // registration problem leaves no gap in the numbering.
    EXPECT_TRUE(notas().empty());
    Json outra = emitir_nfce(venda_simples());
    ASSERT_TRUE(outra["ok"].get<bool>()) << outra.dump();
    EXPECT_EQ(outra["numero"], "1");
}

TEST_F(emissao, pendencias_param_em_seis) {
    std::vector<ItemNotaSaida> itens(4);
    std::vector<std::shared_ptr<ItemNotaSaida>> ptrs;
    const char* nomes[] = {"A", "B", "C", "D"};
    // Four items with three missing fields each would give twelve entries; the list stops at six,
    // that is, at the end of the second item.
    for (int i = 0; i < 4; ++i) {
        auto it = std::make_shared<ItemNotaSaida>();
        it->descricao = nomes[i];
        // A blank CFOP counts as missing, the same as one that was not filled in.
        it->cfop = " ";
        ptrs.push_back(it);
    }
    EXPECT_EQ(nota_da_venda::_faltando_para_emitir(ptrs),
              (std::vector<std::string>{"NCM do produto “A”", "CFOP do produto “A”", "CST/CSOSN do produto “A”",
                                        "NCM do produto “B”", "CFOP do produto “B”", "CST/CSOSN do produto “B”"}));
}

TEST_F(emissao, proximo_numero_pela_ultima_nota_do_modelo_ou_pelo_contador) {
    struct Caso {
        std::optional<const char*> ultima;
        int64_t contador;
        int64_t esperado;
    };
    // The result is the larger of the last number plus one and the counter, and at least 1. With
    // 57 stored, a counter of 40 gives 58 and one of 80 gives 80. Without a note, counters 0 and 1
    // both give 1. A number that is not numeric, like abc, is left out and the counter decides.
    const Caso casos[] = {{"57", 40, 58}, {"57", 80, 80}, {std::nullopt, 0, 1}, {std::nullopt, 1, 1}, {"abc", 5, 5}};
    for (const auto& c : casos) {
        auto s = database::nova_sessao();
        s.iniciar_escrita();
        // Clears the table inside the transaction, so a case sees its own notes and nothing else.
        s.executar("DELETE FROM notas_saida");
        if (c.ultima) {
            // An older note with a much higher number: what counts is the last note of the model,
            // not the highest number, or the result would be 901.
            auto antiga = std::make_shared<NotaSaida>();
            antiga->modelo = "65";
            antiga->numero = "900";
            s.adicionar(antiga);
            auto n = std::make_shared<NotaSaida>();
            n->modelo = "65";
            n->numero = *c.ultima;
            s.adicionar(n);
            auto nfe = std::make_shared<NotaSaida>();  // another model's later note does not count
            nfe->modelo = "55";
            nfe->numero = "500";
            s.adicionar(nfe);
        }
        // The company exists in memory alone; the counter is read from the object passed in, so
        // nothing has to be stored for it.
        Empresa e;
        e.proximo_numero_nfce = c.contador;
        EXPECT_EQ(nota_da_venda::_proximo_numero(s, nota_da_venda::NFCE, e), c.esperado) << c.ultima.value_or("-");
        // Undoes the deletion and the notes, leaving the database as it was for the next case.
        s.rollback();
    }
}

TEST_F(emissao, cst_da_linha_e_cfop_pelo_produto_e_pela_empresa) {
    int64_t com_os_dois = produto("Arroz", "96385074", "10.00");
    int64_t sem_nenhum = produto("Feijão", "036000291452", "8.00");
    {
        auto s = database::nova_sessao();
        s.iniciar_escrita();
        auto a = s.obter<Produto>(com_os_dois);
        // Both codes are filled in to see which one wins: the stored item must have 102, the
        // CSOSN, even with the company in regime 3.
        a->csosn = "102";
        a->cst_icms = "00";
        a->cfop_padrao = "5101";
        auto b = s.obter<Produto>(sem_nenhum);
        b->csosn = std::nullopt;
        // A blank code must count as absent, so that the line falls back to the company's default.
        b->cst_icms = " ";
        s.commit();
    }
    gravar_empresa([](Empresa& e) {
        e.crt = 3;
        // Without a default CSOSN the company's default CST is used, giving 41 on the second line.
        // The CFOP has spaces around it on purpose and must be stored as 5405.
        e.csosn_padrao = std::nullopt;
        e.cst_padrao = "41";
        e.cfop_venda_padrao = " 5405 ";
    });
    int64_t v = venda({{com_os_dois, "1", "10.00", "10.00"}, {sem_nenhum, "1", "8.00", "8.00"}});
    Json r = emitir_nfce(v);
    auto s = database::nova_sessao();
    // The items are read back in the order of the sale. The answer of the issue is not checked,
    // because the test is about what was written to the lines.
    auto itens = s.consultar<ItemNotaSaida>("WHERE nota_saida_id = ? ORDER BY sequencia", {r["nota_id"].get<int64_t>()});
    ASSERT_EQ(itens.size(), 2u);
    EXPECT_EQ(itens[0]->cst_icms, "102");
    EXPECT_EQ(itens[0]->cfop, "5101");
    EXPECT_EQ(itens[0]->sequencia, 1);
    EXPECT_EQ(itens[1]->cst_icms, "41");
    EXPECT_EQ(itens[1]->cfop, "5405");
    EXPECT_EQ(itens[1]->sequencia, 2);
    Empresa sem;
    // With neither a product nor a default in the company, the CFOP falls to 5102.
    EXPECT_EQ(nfce_service::cfop_do_item(VendaItem{}, nullptr, sem), "5102");
}

TEST_F(emissao, nfe_para_cliente_apto_e_uma_venda_um_documento) {
    int64_t cliente = cliente_apto_para_nfe();
    int64_t v = venda_simples();
    Json r = emitir_nfe(v, cliente);
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    auto nota = ler_nota(r["nota_id"].get<int64_t>());
    EXPECT_EQ(nota->modelo, "55");
    EXPECT_EQ(nota->cliente_id, cliente);
    EXPECT_EQ(nota->observacao, "NF-e da venda " + std::to_string(ler_venda(v)->numero) + " do PDV");
    EXPECT_EQ(ler_venda(v)->nota_saida_id, nota->id);
    // The sale is tied to the note, but the key field meant for NFC-e stays empty for this model.
    EXPECT_FALSE(ler_venda(v)->chave_nfce);
    EXPECT_EQ(ler_empresa()->proximo_numero_nfe, 2);
    // One answer serves both attempts: once an NF-e exists, a repeated NF-e and an NFC-e are
    // refused alike. A repeated NFC-e behaves differently, as it gives back the existing note.
    const Json ja = Json{{"ok", false}, {"erro", "Esta venda já tem NF-e emitida."}};
    EXPECT_EQ(emitir_nfe(v, cliente), ja);
    EXPECT_EQ(emitir_nfce(v), ja);
    EXPECT_EQ(notas().size(), 1u);
}

TEST_F(emissao, nfe_para_cliente_sem_cadastro_completo_nao_cria_nota) {
    int64_t v = venda_simples();
    auto s = database::nova_sessao();
    s.iniciar_escrita();
    auto p = std::make_shared<Pessoa>();
    p->nome_razao_social = "Sem Endereço";
    // Nine digits, short of the 11 of a CPF and the 14 of a CNPJ; no address is registered either.
    p->cpf_cnpj = "529982247";
    s.adicionar(p);
    // Committed before the issue, which runs in another session and has to find this person.
    s.commit();
    // Both problems come in one message, so the operator can correct the registration in one go.
    EXPECT_EQ(emitir_nfe(v, p->id),
              (Json{{"ok", false}, {"erro", "Cadastro do cliente incompleto: CPF/CNPJ do cliente; Endereço do cliente."}}));
    // An id that matches nobody is reported in the same way as no customer chosen.
    EXPECT_EQ(emitir_nfe(v, 4242), (Json{{"ok", false}, {"erro", "Cadastro do cliente incompleto: Cliente não selecionado."}}));
    EXPECT_TRUE(notas().empty());
}

TEST_F(emissao, nfe_confere_empresa_e_modelo_antes_do_destinatario) {
    // The customer 4242 names nobody: each refusal of the company must come before it.
    struct Caso {
        const char* situacao;
        std::function<void()> preparar;
        const char* erro;
    };
    // The cases run in this order on the same database: the first edits the company's row, the
    // second deletes it.
    const Caso casos[] = {
        {"NF-e desligada", [this] { gravar_empresa([](Empresa& e) { e.nfe_55 = false; }); },
         "NF-e não está habilitada em Sistema → Parâmetros."},
        {"sem empresa",
         [] {
             auto s = database::nova_sessao();
             s.iniciar_escrita();
             s.excluir(s.primeiro<Empresa>("ORDER BY id"));
             s.commit();
         },
         "Cadastre os dados da empresa antes de emitir NF-e."},
    };
    for (const auto& c : casos) {
        c.preparar();
        // If the recipient were checked first, the answer would be that no customer was selected
        // instead of the expected text.
        EXPECT_EQ(emitir_nfe(venda_simples(), 4242), (Json{{"ok", false}, {"erro", c.erro}})) << c.situacao;
    }
    EXPECT_TRUE(notas().empty());
}

TEST(cliente_apto, o_que_falta_ao_cliente_para_a_nfe) {
    // Returns a list with one complete address after letting the case spoil part of it, so the
    // expected result names just what the case removed. A house number is not set, and its absence
    // is not reported.
    auto com = [](std::function<void(PessoaEndereco&)> ajuste) {
        auto e = std::make_shared<PessoaEndereco>();
        e->logradouro = "Rua A";
        e->bairro = "Centro";
        e->cidade = "São Paulo";
        e->uf = "SP";
        e->cod_municipal = "3550308";
        e->cep = "01000-000";
        // The complete case passes an empty function, and calling one of those would throw.
        if (ajuste) ajuste(*e);
        return std::vector<std::shared_ptr<PessoaEndereco>>{e};
    };
    Pessoa cpf;
    cpf.cpf_cnpj = "52998224725";
    Pessoa curto;
    // Ten digits, one short of a CPF.
    curto.cpf_cnpj = "5299822472";
    struct Caso {
        const char* nome;
        const Pessoa* pessoa;
        std::vector<std::shared_ptr<PessoaEndereco>> enderecos;
        std::vector<std::string> esperado;
    };
    // A missing or blank street or district is reported as the whole address. With both present, a
    // missing city is named more precisely, as city and state, and a missing municipality code has
    // its own entry. With no address at all the list does not go on to name its fields.
    const Caso casos[] = {
        {"sem cliente", nullptr, {}, {"Cliente não selecionado"}},
        {"apto", &cpf, com({}), {}},
        {"documento curto e sem endereço", &curto, {}, {"CPF/CNPJ do cliente", "Endereço do cliente"}},
        {"só CEP, cidade e UF", &cpf, com([](PessoaEndereco& e) { e.logradouro = std::nullopt; e.bairro = std::nullopt; }),
         {"Endereço do cliente"}},
        {"bairro em branco", &cpf, com([](PessoaEndereco& e) { e.bairro = "  "; }), {"Endereço do cliente"}},
        {"rua sem cidade", &cpf, com([](PessoaEndereco& e) { e.cidade = std::nullopt; }), {"Cidade/UF do endereço do cliente"}},
        {"sem código do município", &cpf, com([](PessoaEndereco& e) { e.cod_municipal = ""; }),
         {"Código do município do cliente"}},
    };
    for (const auto& c : casos) EXPECT_EQ(nfe_venda_service::cliente_apto(c.pessoa, c.enderecos), c.esperado) << c.nome;
}

TEST(traduzir_erro, mensagem_do_operador_pelo_texto_do_erro) {
    // The order of the tests matters: a text naming both the certificate and the connection must
    // give the certificate message, the one the operator can act on. The wording matters too: não
    // encontrada is taken as a missing library, while não encontrado goes to the general message
    // with its text. That text is cut at 200 characters, as the case of 250 shows.
    const std::pair<std::string, std::string> casos[] = {
        {"Não foi possível conectar à SEFAZ.", "Sem comunicação com a SEFAZ. A venda foi registrada sem nota."},
        {"A SEFAZ não respondeu a tempo (TIMEOUT)", "Sem comunicação com a SEFAZ. A venda foi registrada sem nota."},
        {"Erro no CERTIFICADO ao conectar", "Falha no certificado digital. Confira o arquivo e a senha em Sistema → Parâmetros → Fiscal."},
        {"ACBrLib não encontrado em /opt", "Falha ao emitir NFC-e: ACBrLib não encontrado em /opt"},
        {"Biblioteca não encontrada", "ACBrLib não instalada — a NFC-e não pode ser emitida neste terminal."},
        {"módulo não instalado", "ACBrLib não instalada — a NFC-e não pode ser emitida neste terminal."},
        {std::string(250, 'x'), "Falha ao emitir NFC-e: " + std::string(200, 'x')},
    };
    for (const auto& [texto, mensagem] : casos) EXPECT_EQ(nfce_service::traduzir_erro(texto), mensagem) << texto;
}

// Two programs on one company file, each issuing the NFC-e of its own sales at once.
TEST_F(emissao, dois_programas_emitindo_ao_mesmo_tempo_nunca_repetem_numero) {
    std::vector<int64_t> vendas;
    // Created before the processes start, so what they compete for is the numbering and not the
    // creation of sales.
    for (int i = 0; i < 16; ++i) vendas.push_back(venda_simples());
    // Only the path is handed to the children; an open connection must not be shared between
    // processes.
    const fs::path arquivo = database::nova_sessao().motor()->arquivo();
    // Each program on its own engine, as two programs on one machine.
    bool ok = teste::em_processos(2, [&](int filho) {
        Sessao s(Motor::abrir(arquivo));
        // Process 0 takes the even positions and process 1 the odd ones, so no sale is disputed
        // and a collision could come from the numbers alone.
        for (size_t i = size_t(filho); i < vendas.size(); i += 2) {
            Json r = nfce_service::emitir_da_venda(s, vendas[i], "", false);
            // Stops the child at the first refusal, with the whole answer as the message.
            if (!r["ok"].get<bool>()) throw std::runtime_error(r.dump());
        }
    });
    ASSERT_TRUE(ok);
    // A set drops repetitions, so sixteen notes with one repeated number would leave fewer than
    // the sixteen values expected below. The comparison therefore catches duplicates and gaps
    // together.
    std::set<std::string> numeros;
    for (auto& n : notas()) {
        EXPECT_EQ(n->status, "Autorizada");
        numeros.insert(n->numero.value_or(""));
    }
    std::set<std::string> esperados;
    for (int i = 1; i <= 16; ++i) esperados.insert(std::to_string(i));
    EXPECT_EQ(numeros, esperados);
    // Sixteen authorizations starting from 1 leave the counter at 17; an update lost between the
    // two processes would leave it lower.
    EXPECT_EQ(ler_empresa()->proximo_numero_nfce, 17);
}

namespace {

// The sale's parts as the counter stores them (a card slip typed under "Manual").
void gravar_partes(int64_t venda_id, const std::vector<VendaPagamento>& lista) {
    auto s = database::nova_sessao();
    s.iniciar_escrita();
    int64_t seq = 0;
    for (const auto& l : lista) {
        // A fresh object for each part, filled from the one in the list, so the list itself is not
        // tied to the session.
        auto p = std::make_shared<VendaPagamento>();
        copiar_parte_de_pagamento(*p, l);
        // Owner and position are set after the copy, so they hold whatever the source had in those
        // fields.
        p->venda_id = venda_id;
        p->sequencia = ++seq;
        s.adicionar(p);
    }
    s.commit();
}

// Describes a part without saving it; the sale and the sequence are given later by gravar_partes.
VendaPagamento parte(const char* forma, const char* tipo, const char* valor, const char* troco = "0",
                     std::optional<std::string> bandeira = std::nullopt, std::optional<std::string> autorizacao = std::nullopt) {
    VendaPagamento p;
    p.forma = forma;
    p.tipo = tipo;
    p.valor = Decimal::de_texto(valor);
    p.troco = Decimal::de_texto(troco);
    p.bandeira = std::move(bandeira);
    p.codigo_autorizacao = std::move(autorizacao);
    return p;
}

// The authorized document the library saved for a key.
std::string xml_autorizado(const fs::path& raiz, const std::string& chave) {
    // Searches the folders below the root by file name, the key followed by -nfe.xml, so the tests
    // do not depend on how the library arranges its subfolders.
    for (const auto& e : fs::recursive_directory_iterator(raiz))
        if (e.path().filename() == chave + "-nfe.xml") {
            std::ifstream f(e.path(), std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(f), {});
        }
    // A text that contains none of the expected fragments, so a missing file makes the comparison
    // fail instead of stopping the test.
    return "(sem arquivo)";
}

}  // namespace

// 16.47 = 10.00 on the debit card (slip: Mastercard, 123456) + 10.00 in cash with 3.53 change.
TEST_F(emissao, venda_paga_em_partes_sai_com_cada_forma_o_cartao_e_o_troco) {
    int64_t v = venda_simples();
    // The parts are stored before the issue, since the note takes its copy of them while it is
    // being built.
    gravar_partes(v, {parte("Débito", "Cartao Debito", "10.00", "0", "02", "123456"),
                      parte("Dinheiro", "Dinheiro", "10.00", "3.53")});
    Json r = emitir_nfce(v);
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    EXPECT_EQ(r["codigo"], 100);
    const int64_t nota_id = r["nota_id"].get<int64_t>();
    // The note keeps its own copy of the parts; its form is the kind of the part that paid most.
    auto s = database::nova_sessao();
    // Both parts were tendered at 10.00, but the cash one gave back 3.53 and so paid 6.47; the
    // debit card, with its full 10.00, decides the form. The kind is stored, not the shop's name
    // for it.
    EXPECT_EQ(s.obter<NotaSaida>(nota_id)->forma_pagamento, "Cartao Debito");
    auto copia = s.consultar<NotaSaidaPagamento>("WHERE nota_saida_id = ? ORDER BY sequencia", {nota_id});
    ASSERT_EQ(copia.size(), 2u);
    // Joining the fields compares the whole part at once and shows all of them on failure.
    EXPECT_EQ(copia[0]->forma + "|" + copia[0]->tipo + "|" + copia[0]->valor.texto() + "|" + copia[0]->troco.texto() + "|" +
                  copia[0]->bandeira.value_or("") + "|" + copia[0]->codigo_autorizacao.value_or(""),
              "Débito|Cartao Debito|10.00|0.00|02|123456");
    EXPECT_EQ(copia[1]->forma + "|" + copia[1]->valor.texto() + "|" + copia[1]->troco.texto(), "Dinheiro|10.00|3.53");

    std::string ini = fiscal_service::previa_documento(s, nota_id);
    EXPECT_NE(ini.find("[pag001]\ntPag = 04\nvPag = 10.00\ntpIntegra = 2\ntBand = 02\ncAut = 123456\nvTroco = 3.53\n\n"
                       "[pag002]\ntPag = 01\nvPag = 10.00\n\n"),
              std::string::npos)
        << ini;
    // The INI writes the change inside pag001, but in the XML it comes after the last detPag, as a
    // value of the whole payment group.
    EXPECT_NE(xml_autorizado(acbr::config::diretorio_fiscal(), r["chave"].get<std::string>())
                  .find("<pag><detPag><tPag>04</tPag><vPag>10.00</vPag><card><tpIntegra>2</tpIntegra><tBand>02</tBand>"
                        "<cAut>123456</cAut></card></detPag><detPag><tPag>01</tPag><vPag>10.00</vPag></detPag>"
                        "<vTroco>3.53</vTroco></pag>"),
              std::string::npos);
}

// A form of kind "Outros" is declared under its name; one stored without a name cannot be, and
// the authority refuses it (441) with the sale untouched.
TEST_F(emissao, forma_outros_vai_com_o_nome_e_sem_nome_e_recusada_com_441) {
    int64_t v = venda_simples();
    gravar_partes(v, {parte("Vale-presente", "Outros", "16.47")});
    Json r = emitir_nfce(v);
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    EXPECT_NE(xml_autorizado(acbr::config::diretorio_fiscal(), r["chave"].get<std::string>())
                  .find("<detPag><tPag>99</tPag><xPag>Vale-presente</xPag><vPag>16.47</vPag></detPag>"),
              std::string::npos);

    int64_t sem_nome = venda_simples();
    const std::string antes = retrato_da_venda(sem_nome);
    // The name is just spaces. The service does not stop it: the note is sent and the refusal
    // comes back from the authority.
    gravar_partes(sem_nome, {parte("  ", "Outros", "16.47")});
    r = emitir_nfce(sem_nome);
    EXPECT_FALSE(r["ok"].get<bool>());
    EXPECT_EQ(r["codigo"], 441);
    EXPECT_EQ(r["motivo"], "Rejeição: Descrição do pagamento obrigatória para meio de pagamento 99- outros");
    EXPECT_EQ(ler_nota(r["nota_id"].get<int64_t>())->status, "Rejeitada");
    // As with other rejections the sale is set free, so it can be issued again once the form has a
    // name.
    EXPECT_FALSE(ler_venda(sem_nome)->nota_saida_id);
    EXPECT_EQ(retrato_da_venda(sem_nome), antes);
}

// What a tax group needs and the product lacks is named before the authority is contacted: no
// note, no number used. A code charging substitution on top is named too: the sale did not
// charge it, so no note of it could add up.
TEST_F(emissao, dados_que_faltam_aos_grupos_de_imposto_sao_nomeados_antes_da_sefaz) {
    // A rule, the change to the product that breaks it, the company's regime and the one pending
    // item expected.
    struct Caso {
        const char* regra;
        std::function<void(Produto&)> cadastro;
        std::function<void(Empresa&)> empresa;
        const char* pendencia;
    };
    // Gives back a function that sets the CST and clears the CSOSN; the CSOSN has to go because it
    // wins over the CST when both are present.
    auto cst = [](const char* c) {
        return [c](Produto& p) {
            p.csosn = std::nullopt;
            p.cst_icms = c;
        };
    };
    auto regime_normal = [](Empresa& e) { e.crt = 3; };
    auto nada = [](Empresa&) {};
    // Each case fills in whatever its code requires except the piece under test, so a single
    // pending item is expected. CST 20, for instance, receives the 18% rate and is left without
    // its reduction, and CSOSN 201 has its margin and rate because the charge itself is the
    // problem.
    const Caso casos[] = {
        {"CST 00 sem alíquota", cst("00"), regime_normal, "Alíquota de ICMS do produto “Leite integral 1L”"},
        {"CST 20 sem redução",
         [&](Produto& p) {
             cst("20")(p);
             p.icms = Decimal(18);
         },
         regime_normal, "Redução da base de cálculo do ICMS do produto “Leite integral 1L”"},
        {"CST 00 com base por pauta",
         [&](Produto& p) {
             cst("00")(p);
             p.icms = Decimal(18);
             p.modalidade_bc = 1;
         },
         regime_normal, "Modalidade da base de cálculo do ICMS do produto “Leite integral 1L”"},
        {"CSOSN 101 sem crédito no produto nem na empresa", [](Produto& p) { p.csosn = "101"; }, nada,
         "Alíquota de crédito do Simples Nacional do produto “Leite integral 1L”"},
        {"CSOSN 201 cobraria ST que a venda não cobrou",
         [](Produto& p) {
             p.csosn = "201";
             p.mva = Decimal(40);
             p.aliquota_icms_st = Decimal(18);
         },
         nada, "ICMS ST do produto “Leite integral 1L” (a venda não cobra ICMS ST: use CST 60 ou CSOSN 500)"},
        {"CST 02 de combustível", cst("02"), regime_normal, "CST/CSOSN do produto “Leite integral 1L”"},
        {"PIS tributado sem alíquota", [](Produto& p) { p.cst_pis = "01"; }, nada, "Alíquota de PIS do produto “Leite integral 1L”"},
        {"COFINS por quantidade", [](Produto& p) { p.cst_cofins = "03"; }, nada, "CST de COFINS do produto “Leite integral 1L”"},
    };
    for (const auto& c : casos) {
        gravar_empresa(c.empresa);
        {
            auto s = database::nova_sessao();
            s.iniciar_escrita();
            auto p = s.obter<Produto>(leite);
            // The same product serves all the cases, so its tax fields go back to a known state
            // before the case changes them; otherwise a rate left by one case would satisfy the
            // next.
            p->csosn = "102";
            p->cst_icms = p->cst_pis = p->cst_cofins = std::nullopt;
            p->icms = p->reducao_base_icms = p->aliquota_credito_sn = p->mva = p->aliquota_icms_st = std::nullopt;
            p->modalidade_bc = 3;
            c.cadastro(*p);
            s.commit();
        }
        Json r = emitir_nfce(venda_simples());
        // Compares the whole answer, so a second pending item, or a number or note id in it, would
        // also fail.
        EXPECT_EQ(r, (Json{{"ok", false},
                           {"erro", std::string("Cadastro fiscal incompleto: ") + c.pendencia + "."},
                           {"pendencias", Json::array({c.pendencia})}}))
            << c.regra;
        EXPECT_TRUE(notas().empty()) << c.regra;
    }
}

// A shop outside the Simples Nacional: the 18% line declares its ICMS on its value net of its
// discount share (16.47 - 2.03 = 14.44; 2.60), the exempt one nothing, ICMSTot their sums; the
// stored note says what the authority was told.
TEST_F(emissao, nfce_com_icms_declara_o_imposto_da_linha_e_a_soma_no_total) {
    // Regime 3 puts the company outside the Simples Nacional, where the lines are declared by CST;
    // that is why the CSOSN of both products is cleared below.
    gravar_empresa([](Empresa& e) { e.crt = 3; });
    {
        auto s = database::nova_sessao();
        s.iniciar_escrita();
        auto l = s.obter<Produto>(leite);
        l->csosn = std::nullopt;
        l->cst_icms = "00";
        l->icms = Decimal(18);
        auto q = s.obter<Produto>(queijo);
        q->csosn = std::nullopt;
        q->cst_icms = "40";
        s.commit();
    }
    // The same amounts as in the document tests: the discount of 2.81 splits into 2.03 for the
    // milk and 0.78 for the cheese.
    int64_t v = venda({{leite, "3", "5.49", "16.47"}, {queijo, "0.375", "16.90", "6.34"}}, "2.81");
    Json r = emitir_nfce(v);
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    auto s = database::nova_sessao();
    auto itens = s.consultar<ItemNotaSaida>("WHERE nota_saida_id = ? ORDER BY sequencia", {r["nota_id"].get<int64_t>()});
    ASSERT_EQ(itens.size(), 2u);
    // The base is the net value of the line, 16.47 - 2.03 = 14.44, and the tax is 14.44 x 0.18 =
    // 2.5992, rounded to 2.60. On the gross value it would have been 2.96.
    EXPECT_EQ(itens[0]->base_calculo_icms, Decimal::de_texto("14.44"));
    EXPECT_EQ(itens[0]->valor_icms, Decimal::de_texto("2.60"));
    // The exempt line is stored with zeros and not with its net value of 5.56 as base.
    EXPECT_EQ(itens[1]->base_calculo_icms, Decimal(0));
    EXPECT_EQ(itens[1]->valor_icms, Decimal(0));
    std::string xml;
    for (auto& e : fs::recursive_directory_iterator(pasta_xml()))
        if (e.path().filename() == r["chave"].get<std::string>() + "-nfe.xml") xml = teste::nfe::ler(e.path());
    // Makes a file that was not found fail with a clear cause, before its content is examined.
    ASSERT_FALSE(xml.empty());
    EXPECT_NE(xml.find("<ICMS00><orig>0</orig><CST>00</CST><modBC>3</modBC><vBC>14.44</vBC><pICMS>18.00</pICMS>"
                       "<vICMS>2.60</vICMS></ICMS00>"),
              std::string::npos);
    // The group of the exempt line carries the origin and the code alone, with no base or rate.
    EXPECT_NE(xml.find("<ICMS40><orig>0</orig><CST>40</CST></ICMS40>"), std::string::npos);
    // The totals equal the first line. Had the exempt one entered the sum, the base would be 14.44
    // + 5.56 = 20.00.
    EXPECT_NE(xml.find("<ICMSTot><vBC>14.44</vBC><vICMS>2.60</vICMS>"), std::string::npos);
}
