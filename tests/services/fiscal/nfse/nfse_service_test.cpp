// The service-invoice operations through the binding and our NFS-e library, on a company file
// whose company may issue NFS-e with an A1 certificate made here.
#include <gtest/gtest.h>

#include "pelmar_core/acbr/config.h"
#include "pelmar_core/services/documentos/documento_service.h"
#include "pelmar_core/services/fiscal/nfse_service.h"
#include <set>

#include "apoio/processos.h"
#include "services/fiscal/apoio_fiscal.h"

namespace pelmar::teste::fiscal {
namespace {

namespace fsv = core::fiscal_service;
namespace config = core::acbr::config;

// Every test here starts from a company that may issue NFS-e, with series "1" and the RPS counter
// at 1, so the exact numbers asserted below depend on this set-up. The helpers open a session of
// their own for each call, which makes the assertions read what was committed and not an object
// still held by the code under test.
class Nfse : public ServicoFiscal {
protected:
    void SetUp() override {
        ServicoFiscal::SetUp();
        gravar_empresa([](Empresa& e) {
            e.nfse_ativa = true;
            // 2 is homologation, the environment that lets a send go through; the production test
            // switches it to 1.
            e.nfse_ambiente = 2;
            e.inscricao_municipal = "1234567";
            e.serie_rps = "1";
            // The counter holds the next RPS to hand out: the first transmission takes 1 and
            // leaves 2.
            e.proximo_numero_rps = 1;
        });
    }

    // Saves an outgoing invoice of 150.00 at 2 % and returns its id. The status is left to the
    // model's default, which the tests see as "Rascunho" when a send fails.
    int64_t nova_nfse(const std::function<void(NfseDocumento&)>& ajuste = {}) {
        auto s = database::nova_sessao();
        s.iniciar_escrita();
        auto n = std::make_shared<NfseDocumento>();
        // 0 means no NFS-e number yet, so a number read back later must come from an
        // authorization.
        n->numero = 0;
        n->data_emissao = agora_utc();
        n->data_competencia = n->data_emissao;
        n->tomador_nome = "JOSE DA SILVA";
        n->tomador_cpf_cnpj = nfe::CPF;
        n->discriminacao = "Conserto de notebook";
        n->valor_servicos = Decimal::de_texto("150.00");
        n->aliquota_iss = Decimal::de_texto("2");
        // Runs after the defaults and before the insert, so a test can override any field above;
        // an empty function is skipped.
        if (ajuste) ajuste(*n);
        s.adicionar(n);
        s.commit();
        // Read after the commit, when the row has been written and its id is known.
        return n->id;
    }
    // The temporary session ends with this statement; the returned pointer keeps the invoice
    // usable as a snapshot, so call it again after each operation.
    std::shared_ptr<NfseDocumento> ler(int64_t id) { return database::nova_sessao().obter<NfseDocumento>(id); }
    // Moves the counter from outside the service, as another program on the same company file
    // could.
    void contador(int64_t proximo) {
        gravar_empresa([&](Empresa& e) { e.proximo_numero_rps = proximo; });
    }
    // The notes our library's test provider holds.
    Json registro() {
        // This file is the provider's side of the story, kept apart from the company database. Its
        // count shows whether an invoice was issued twice even when the database looks right.
        fs::path p = config::diretorio_fiscal(nfe::CNPJ) / "xml" / "nfse_homologacao" / "registro.json";
        return Json::parse(nfe::ler(p))["notas"];
    }
    // Turns the two service errors into text that can be compared. Other exception types pass
    // through and fail the test, and whatever f returns is dropped.
    template <class F> std::string erro_fiscal(F&& f) {
        try {
            f();
        } catch (const fsv::FiscalError& e) {
            return e.what();
        } catch (const fsv::FiscalIndisponivelError& e) {
            // The prefix keeps an unavailable library distinguishable from a refused operation.
            return std::string("indisponivel: ") + e.what();
        }
        // A call that was expected to fail and did not yields this text, so the comparison fails
        // with a readable value.
        return "(sem erro)";
    }
    // No write transaction is opened and nothing is committed here, yet the tests see the outcome
    // from other sessions: the service manages its own transactions.
    Json transmitir(int64_t id) {
        auto s = database::nova_sessao();
        return fsv::transmitir_nfse(s, id);
    }

    // Holds the provider's hook without a value for the whole test, so one inherited from the
    // shell cannot change the answers. Tests that need a special answer set it in a narrower
    // scope.
    Variavel gancho{"PELMAR_EMULADOR_NFSE", std::nullopt};
};

// The plain path: counter 1 gives RPS 1 of series "1", the provider answers with NFS-e 1 in lot
// "1", and the counter ends at 2.
TEST_F(Nfse, autorizada_registra_numero_codigo_protocolo_e_avanca_o_rps) {
    int64_t id = nova_nfse();
    Json r = transmitir(id);
    ASSERT_EQ(r["situacao"], "Autorizada") << r.dump();
    auto n = ler(id);
    EXPECT_EQ(n->status, "Autorizada");
    EXPECT_EQ(n->rps_numero, 1);
    EXPECT_EQ(n->rps_serie, "1");
    EXPECT_EQ(n->numero, 1);
    EXPECT_FALSE(n->codigo_verificacao.value_or("").empty());
    EXPECT_FALSE(n->protocolo.value_or("").empty());
    EXPECT_EQ(n->numero_lote, "1");
    EXPECT_TRUE(n->data_autorizacao.has_value());
    EXPECT_EQ(ler_empresa()->proximo_numero_rps, 2);
    // The stored status alone refuses the second send; without that rule a repeated click could
    // issue the same service twice.
    EXPECT_EQ(erro_fiscal([&] { transmitir(id); }), "NFS-e já está autorizada.");
}

// A refusal uses up its RPS: the number stays on the invoice as a record, and the next attempt
// draws a fresh one from the counter.
TEST_F(Nfse, recusada_reenvia_com_rps_novo_do_contador) {
    // A zero value passes the service's own checks and is refused by the provider, so an RPS has
    // already been drawn when the refusal arrives.
    int64_t id = nova_nfse([](NfseDocumento& n) { n.valor_servicos = Decimal(0); });
    contador(7);
    Json r = transmitir(id);
    EXPECT_EQ(r["situacao"], "Rejeitada");
    auto n = ler(id);
    EXPECT_EQ(n->status, "Rejeitada");
    EXPECT_EQ(n->rps_numero, 7);
    // The provider's code and message are stored as one text, joined by a dash.
    EXPECT_EQ(n->motivo_rejeicao, "E70 — O valor dos serviços deve ser maior que zero.");

    // The refused invoice with RPS 7 while the counter is 9: RPS 9, counter 10.
    {
        auto s = database::nova_sessao();
        s.iniciar_escrita();
        s.obter<NfseDocumento>(id)->valor_servicos = Decimal::de_texto("80.00");
        s.commit();
    }
    // After the refusal the counter stands at 8. Raising it to 9 separates the possible sources:
    // reuse would give 7, the untouched counter 8, and the current counter 9.
    contador(9);
    r = transmitir(id);
    EXPECT_EQ(r["situacao"], "Autorizada") << r.dump();
    EXPECT_EQ(ler(id)->rps_numero, 9);
    EXPECT_EQ(ler_empresa()->proximo_numero_rps, 10);
}

// An invoice that was received but not yet judged must be asked about before it is sent again,
// otherwise one service could end up with two NFS-e.
TEST_F(Nfse, processando_fica_em_processamento_e_a_transmissao_consulta_antes) {
    int64_t id = nova_nfse();
    {
        // The variable lasts until the end of this block, so the first transmission gets no
        // verdict and the second gets a normal answer.
        Variavel p{"PELMAR_EMULADOR_NFSE", "processando"};
        Json r = transmitir(id);
        // The returned result and the stored status use different words: an answer without a
        // verdict is "Desconhecido" here and "EmProcessamento" in the file.
        EXPECT_EQ(r["situacao"], "Desconhecido");
    }
    auto n = ler(id);
    EXPECT_EQ(n->status, "EmProcessamento");
    EXPECT_EQ(n->rps_numero, 1);
    // RPS 1 has gone out to the provider, so the counter moves on although the outcome is still
    // open.
    EXPECT_EQ(ler_empresa()->proximo_numero_rps, 2);

    // This call finds the pending RPS 1, consults it and stores the authorization it gets, so no
    // second RPS is drawn and the counter stays at 2.
    Json r = transmitir(id);
    EXPECT_EQ(r["situacao"], "Autorizada") << r.dump();
    n = ler(id);
    EXPECT_EQ(n->status, "Autorizada");
    EXPECT_EQ(n->rps_numero, 1);
    EXPECT_EQ(n->numero, 1);
    EXPECT_FALSE(n->codigo_verificacao.value_or("").empty());
    EXPECT_EQ(registro().size(), 1u);  // the consult settled it: nothing sent twice
    EXPECT_EQ(ler_empresa()->proximo_numero_rps, 2);
}

TEST_F(Nfse, ainda_pendente_na_prefeitura_recusa_transmitir) {
    // The pending state is written directly, without an earlier send, so the refusal can come only
    // from the stored status and the consult's answer.
    int64_t id = nova_nfse([](NfseDocumento& n) {
        n.status = "EmProcessamento";
        n.rps_numero = 5;
        n.rps_serie = "1";
    });
    // The provider answers the consult without a verdict.
    Variavel v{"PELMAR_EMULADOR_NFSE", "resposta_vazia"};
    EXPECT_EQ(erro_fiscal([&] { transmitir(id); }),
              "A NFS-e ainda está em processamento na prefeitura. Consulte novamente antes de transmitir.");
    // The refusal changes nothing: RPS 5 is still there for a later consult, and the counter at 1
    // shows that no new number was drawn.
    EXPECT_EQ(ler(id)->status, "EmProcessamento");
    EXPECT_EQ(ler(id)->rps_numero, 5);
    EXPECT_EQ(ler_empresa()->proximo_numero_rps, 1);
}

// A draft that already carries an RPS may have reached the provider. Both outcomes are covered:
// the provider does not know the RPS, or it has already converted it.
TEST_F(Nfse, rascunho_com_rps_ja_enviado_consulta_antes_de_enviar) {
    int64_t id = nova_nfse();
    {
        Variavel v{"PELMAR_EMULADOR_NFSE", "sem_conexao"};
        // The error text is checked in another test; what matters here is the state left behind, a
        // draft holding RPS 1 with the counter at 2.
        erro_fiscal([&] { transmitir(id); });
    }
    // The provider never got it: the draft sends its own RPS again, nothing new drawn.
    EXPECT_EQ(transmitir(id)["situacao"], "Autorizada");
    EXPECT_EQ(ler(id)->rps_numero, 1);
    EXPECT_EQ(ler_empresa()->proximo_numero_rps, 2);

    // A send whose answer was lost after the provider converted it: the draft learns its NFS-e.
    int64_t outra = nova_nfse();
    // Takes RPS 2 and becomes NFS-e 2, since the first invoice used up 1 of each.
    transmitir(outra);
    {
        // Rebuilds what the file would hold if the answer had been lost: status and number go back
        // to a draft's, while RPS 2 stays. That RPS is the link by which the consult finds the
        // NFS-e.
        auto s = database::nova_sessao();
        s.iniciar_escrita();
        auto n = s.obter<NfseDocumento>(outra);
        n->status = "Rascunho";
        n->numero = 0;
        s.commit();
    }
    Json r = transmitir(outra);
    EXPECT_EQ(r["situacao"], "Autorizada") << r.dump();
    EXPECT_EQ(ler(outra)->status, "Autorizada");
    EXPECT_EQ(ler(outra)->numero, 2);
    EXPECT_EQ(ler(outra)->rps_numero, 2);
    // One entry for each invoice; a third would mean the draft had been sent again instead of
    // consulted.
    EXPECT_EQ(registro().size(), 2u);
}

// A failed connection leaves the invoice a draft, but it keeps RPS 1 and the counter stays at 2,
// so no other invoice can be given the same number.
TEST_F(Nfse, sem_conexao_mantem_status_e_rps_com_contador_avancado) {
    int64_t id = nova_nfse();
    Variavel v{"PELMAR_EMULADOR_NFSE", "sem_conexao"};
    std::string erro = erro_fiscal([&] { transmitir(id); });
    // rfind with position 0 tests for a prefix. The service's wrapper and the library's cause are
    // checked separately, so the text between them may vary.
    EXPECT_EQ(erro.rfind("Falha na transmissão: ", 0), 0u) << erro;
    EXPECT_NE(erro.find("Não foi possível conectar"), std::string::npos) << erro;
    auto n = ler(id);
    EXPECT_EQ(n->status, "Rascunho");
    EXPECT_EQ(n->rps_numero, 1);
    EXPECT_EQ(ler_empresa()->proximo_numero_rps, 2);
}

// The refusal comes from the library, wrapped by the service, so the message is searched for
// inside the error and not compared whole.
TEST_F(Nfse, producao_e_recusada_pela_biblioteca) {
    gravar_empresa([](Empresa& e) { e.nfse_ambiente = 1; });
    int64_t id = nova_nfse();
    std::string erro = erro_fiscal([&] { transmitir(id); });
    EXPECT_NE(erro.find("produção não é atendida; use Homologação"), std::string::npos) << erro;
    // The invoice stays a draft and can still be sent once the environment is changed.
    EXPECT_EQ(ler(id)->status, "Rascunho");
}

TEST_F(Nfse, senha_errada_do_certificado) {
    int64_t id = nova_nfse();
    auto s = database::nova_sessao();
    // Calls the service directly because the transmitir helper takes no password. The argument is
    // used for this call; the company's stored settings are not touched.
    std::string erro = erro_fiscal([&] { fsv::transmitir_nfse(s, id, "outra-senha"); });
    EXPECT_NE(erro.find("certificado"), std::string::npos) << erro;
    EXPECT_EQ(ler(id)->status, "Rascunho");
}

// These refusals must come before an RPS is drawn, because a number taken for an invoice that
// cannot be sent would leave a gap in the sequence.
TEST_F(Nfse, regras_antes_do_rps) {
    int64_t id = nova_nfse([](NfseDocumento& n) { n.operacao = "Tomado"; });
    EXPECT_EQ(erro_fiscal([&] { transmitir(id); }), "Só é possível transmitir NFS-e prestadas.");
    EXPECT_EQ(erro_fiscal([&] { transmitir(9999); }), "NFS-e não encontrada.");
    // Switched off only now, so the two refusals above cannot come from the company's
    // configuration.
    gravar_empresa([](Empresa& e) { e.nfse_ativa = false; });
    int64_t outra = nova_nfse();
    auto s = database::nova_sessao();
    // The exception type itself is the contract here; erro_fiscal would compare nothing but text.
    EXPECT_THROW(fsv::transmitir_nfse(s, outra), config::ConfiguracaoFiscalError);
    // 0 means no RPS was assigned, and the counter is still 1 after three refused transmissions.
    EXPECT_EQ(ler(outra)->rps_numero, 0);
    EXPECT_EQ(ler_empresa()->proximo_numero_rps, 1);
}

TEST_F(Nfse, sem_biblioteca_nomeia_o_arquivo) {
    int64_t id = nova_nfse();
    // Points the library search at a folder inside the test's own directory, so a library
    // installed on the machine cannot be picked up.
    Variavel d{"PELMAR_ACBR_DIR", (pasta / "vazia").string()};
    EXPECT_EQ(erro_fiscal([&] { transmitir(id); }),
              "indisponivel: libacbrnfse64.so não encontrada em " + (pasta / "vazia").string() + ".");
    auto s = database::nova_sessao();
    // The status query reports the same condition without throwing: issuing is off, and the
    // instructions name the folder that was searched.
    Json sit = fsv::situacao_nfse(s);
    EXPECT_FALSE(sit["pode_emitir"].get<bool>());
    EXPECT_EQ(sit["instrucoes"], "Compile ou copie o libacbrnfse64.so para " + (pasta / "vazia").string() + ".");
}

// The consult must be as complete as a direct authorization, and cancellation then works from the
// state it stored.
TEST_F(Nfse, consulta_registra_a_autorizacao_inteira_e_cancela) {
    int64_t id = nova_nfse();
    {
        auto s = database::nova_sessao();
        // A new invoice has RPS 0, so there is nothing to ask the provider about.
        EXPECT_EQ(erro_fiscal([&] { fsv::consultar_nfse(s, id); }), "A NFS-e não tem RPS gerado — transmita primeiro.");
    }
    {
        Variavel p{"PELMAR_EMULADOR_NFSE", "processando"};
        // Leaves the invoice in processing with RPS 1; the consult below has to finish it.
        transmitir(id);
    }
    contador(1);  // another program lowered nothing: the consult raises it past the RPS again
    {
        auto s = database::nova_sessao();
        Json r = fsv::consultar_nfse(s, id);
        EXPECT_EQ(r["situacao"], "Autorizada") << r.dump();
    }
    // These are the fields a direct authorization fills. One missed by the consult would leave an
    // authorized invoice without its code, protocol or date.
    auto n = ler(id);
    EXPECT_EQ(n->status, "Autorizada");
    EXPECT_EQ(n->numero, 1);
    EXPECT_FALSE(n->codigo_verificacao.value_or("").empty());
    EXPECT_FALSE(n->protocolo.value_or("").empty());
    EXPECT_EQ(n->numero_lote, "1");
    EXPECT_TRUE(n->data_autorizacao.has_value());
    // RPS 1 is taken, so the counter goes from the 1 set above back to 2; left at 1, it would give
    // the next invoice a repeated RPS.
    EXPECT_EQ(ler_empresa()->proximo_numero_rps, 2);

    auto s = database::nova_sessao();
    // A reason made of blanks counts as missing and raises an error.
    EXPECT_EQ(erro_fiscal([&] { fsv::cancelar_nfse(s, id, "   "); }), "Informe o motivo do cancelamento.");
    // A reason that is too short comes back as a refused result, not as an exception. The refusal
    // concerns the cancellation, so the invoice itself stays authorized.
    Json c = fsv::cancelar_nfse(s, id, "curto");
    EXPECT_EQ(c["situacao"], "Rejeitada");
    EXPECT_EQ(ler(id)->status, "Autorizada");
    c = fsv::cancelar_nfse(s, id, "Servico prestado em duplicidade");
    EXPECT_EQ(c["situacao"], "Cancelada") << c.dump();
    n = ler(id);
    EXPECT_EQ(n->status, "Cancelada");
    EXPECT_TRUE(n->data_cancelamento.has_value());
    // Cancelling needs the status "Autorizada", which the successful cancellation has just
    // replaced.
    EXPECT_EQ(erro_fiscal([&] { fsv::cancelar_nfse(s, id, "Servico prestado em duplicidade"); }),
              "Só é possível cancelar uma NFS-e autorizada.");
}

// Two programs on one company file: each transmits its own invoices, and then both the same one.
TEST_F(Nfse, dois_programas_nunca_repetem_rps_nem_emitem_duas_vezes) {
    std::vector<int64_t> ids;
    // All ten drafts exist before the processes start, so the children compete for the counter and
    // not for creating invoices.
    for (int i = 0; i < 10; ++i) ids.push_back(nova_nfse());
    // The path is taken in the parent; each child opens its own engine on it instead of using the
    // parent's connection.
    const fs::path arquivo = database::nova_sessao().motor()->arquivo();
    ASSERT_TRUE(teste::em_processos(2, [&](int filho) {
        Sessao s(Motor::abrir(arquivo));
        // Child 0 takes indexes 0, 2, 4, 6, 8 and child 1 takes 1, 3, 5, 7, 9, so no invoice is
        // shared in this round.
        for (size_t i = size_t(filho); i < ids.size(); i += 2) {
            Json r = fsv::transmitir_nfse(s, ids[i]);
            // A gtest expectation that fails inside a child process is not recorded in the parent,
            // so the child reports trouble by throwing.
            if (r["situacao"] != "Autorizada") throw std::runtime_error(r.dump());
        }
    }));
    std::set<int64_t> rps;
    for (int64_t id : ids) rps.insert(ler(id)->rps_numero);
    // Duplicates collapse in the set. Ten distinct values from 1 to 10 leave no room for a repeat
    // or a gap.
    EXPECT_EQ(rps.size(), 10u);
    EXPECT_EQ(*rps.begin(), 1);
    EXPECT_EQ(*rps.rbegin(), 10);
    EXPECT_EQ(ler_empresa()->proximo_numero_rps, 11);

    int64_t mesma = nova_nfse();
    ASSERT_TRUE(teste::em_processos(2, [&] {
        Sessao s(Motor::abrir(arquivo));
        // Losing the race is an accepted outcome, so a FiscalError is swallowed; an unavailable
        // library is another type and still fails the child.
        try {
            fsv::transmitir_nfse(s, mesma);
        } catch (const fsv::FiscalError&) {
            // the other program got there first
        }
    }));
    EXPECT_EQ(ler(mesma)->status, "Autorizada");
    // Ten from the first round plus one; 12 would mean both programs had issued the shared
    // invoice.
    EXPECT_EQ(registro().size(), 11u);
}

// Covers invoices generated from a service order: a fiscal service and an order are saved, the
// draft is generated from them, and the inherited helpers transmit it and read the provider's
// register.
class NfseDaOs : public Nfse {
protected:
    int64_t servico_fiscal() {
        auto s = database::nova_sessao();
        s.iniciar_escrita();
        auto sv = std::make_shared<Servico>();
        sv->codigo = "S1";
        sv->descricao = "Manutenção";
        sv->item_lista_servico = "14.01";
        sv->codigo_tributacao_municipio = "140101";
        // Differs from the 2 % used by nova_nfse, so the tax on a generated invoice shows that the
        // rate came from this service.
        sv->aliquota_iss = Decimal::de_texto("2.5");
        sv->iss_retido_padrao = false;
        s.adicionar(sv);
        s.commit();
        return sv->id;
    }
    // Amounts are kept as text so that they become exact decimals, with no detour through floating
    // point.
    struct Linha {
        const char* tipo;
        const char* descricao;
        const char* quantidade;
        const char* total;
    };
    // Saves order 77 with its lines. The service id is stored as given, which lets a test use none
    // at all or one that does not exist.
    std::shared_ptr<OrdemServico> ordem(const std::vector<Linha>& linhas, std::optional<int64_t> servico) {
        auto s = database::nova_sessao();
        s.iniciar_escrita();
        auto o = std::make_shared<OrdemServico>();
        o->numero = 77;
        o->servico_fiscal_id = servico;
        s.adicionar(o);
        // Writes the order inside the open transaction so that o->id exists before the items refer
        // to it.
        s.flush();
        int seq = 0;
        for (const auto& l : linhas) {
            auto i = std::make_shared<ItemOrdemServico>();
            i->ordem_servico_id = o->id;
            i->tipo = l.tipo;
            // Numbered from 1 in the order given; the generated description is expected to list
            // the services in that order.
            i->sequencia = ++seq;
            i->descricao = l.descricao;
            i->quantidade = Decimal::de_texto(l.quantidade);
            i->total = Decimal::de_texto(l.total);
            s.adicionar(i);
        }
        s.commit();
        return o;
    }
    // Generation runs inside a write transaction that the caller opens and commits, unlike
    // transmission. It gives a null pointer when the order has nothing to put on an NFS-e.
    std::shared_ptr<NfseDocumento> gerar(const OrdemServico& o) {
        auto s = database::nova_sessao();
        s.iniciar_escrita();
        auto n = fsv::gerar_nfse_de_os(s, o);
        s.commit();
        return n;
    }
};

// Only the service lines count: 100.00 + 50.00 = 150.00, with the part of 30.00 left out of both
// the value and the description.
TEST_F(NfseDaOs, servicos_somados_sem_as_pecas_uma_vez_por_ordem) {
    auto o = ordem({{"Servico", "Troca de tela", "1.000", "100.00"},
                    {"Peca", "Tela 15 pol", "1", "30.00"},
                    {"Servico", "Limpeza", "2", "50.00"}},
                   servico_fiscal());
    auto n = gerar(*o);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->status, "Rascunho");
    EXPECT_EQ(n->valor_servicos.texto(), "150.00");
    EXPECT_EQ(n->base_calculo.texto(), "150.00");
    EXPECT_EQ(n->valor_iss.texto(), "3.75");  // 150.00 x 2.5 % = 3.75
    // ISS is not withheld for this service, so the net value stays at 150.00 and does not drop to
    // 146.25.
    EXPECT_EQ(n->valor_liquido.texto(), "150.00");
    EXPECT_EQ(n->ctiss_codigo, "140101");
    // Quantities are written with three decimals whatever was typed, so "2" appears as 2.000,
    // while totals keep two.
    EXPECT_EQ(n->discriminacao, "OS #77\nTroca de tela (qtd 1.000) — R$ 100.00\nLimpeza (qtd 2.000) — R$ 50.00");
    // A generated draft already has a number, unlike the invoices from nova_nfse, which start at
    // 0.
    EXPECT_EQ(n->numero, 1);
    // Generating again for the same order returns the existing invoice, so billing an order twice
    // cannot create a second one.
    auto outra = gerar(*o);
    ASSERT_TRUE(outra);
    EXPECT_EQ(outra->id, n->id);
    EXPECT_EQ(database::nova_sessao().consultar<NfseDocumento>().size(), 1u);

    // The preview carries every line of the description, and it goes through our library whole.
    auto s = database::nova_sessao();
    std::string ini = fsv::previa_documento_nfse(s, n->id);
    // In the preview each line break of the description is written as a backslash and an n, which
    // keeps the value on one line of the INI text. The last \n in the expected string is the real
    // end of that line.
    EXPECT_NE(ini.find("Discriminacao = OS #77\\nTroca de tela (qtd 1.000) — R$ 100.00\\nLimpeza (qtd 2.000) — R$ 50.00\n"),
              std::string::npos)
        << ini;
    EXPECT_EQ(transmitir(n->id)["situacao"], "Autorizada");
    // The provider holds real line breaks again, so the escaping was undone on the way and no line
    // was lost.
    EXPECT_EQ(registro()[0]["discriminacao"], n->discriminacao);
}

TEST_F(NfseDaOs, so_pecas_nao_gera_e_sem_servico_fiscal_recusa) {
    // An order with parts alone gives null even though it has no fiscal service, so having nothing
    // to bill is settled before the service is required.
    EXPECT_EQ(gerar(*ordem({{"Peca", "Tela", "1", "30.00"}}, std::nullopt)), nullptr);
    try {
        gerar(*ordem({{"Servico", "Limpeza", "1", "50.00"}}, std::nullopt));
        // Reached only if no exception was thrown; without it a missing refusal would pass
        // unnoticed.
        ADD_FAILURE() << "sem serviço fiscal";
    } catch (const core::documento_service::DocumentoInvalidoError& e) {
        EXPECT_STREQ(e.what(),
                     "Selecione o Serviço (NFS-e) na Ordem de Serviço antes de faturar, para calcular o ISS corretamente.");
    }
    try {
        // The order points at an id that no service has, and this gets its own message, distinct
        // from an order where none was chosen.
        gerar(*ordem({{"Servico", "Limpeza", "1", "50.00"}}, 424242));
        ADD_FAILURE() << "serviço apagado";
    } catch (const core::documento_service::DocumentoInvalidoError& e) {
        EXPECT_STREQ(e.what(), "O Serviço (NFS-e) selecionado não existe mais.");
    }
    // The exception leaves gerar before its commit, so neither refused order left a draft behind.
    EXPECT_TRUE(database::nova_sessao().consultar<NfseDocumento>().empty());
}


// Five invoices are saved and three are expected: the filter on the type drops the "Tomado" one,
// and the inactive one is not listed either.
TEST_F(Nfse, lista_de_um_tipo_mais_nova_primeiro_com_o_nome_do_tomador) {
    int64_t cliente;
    {
        auto s = database::nova_sessao();
        auto p = std::make_shared<Pessoa>();
        p->nome_razao_social = "MARIA SOUZA";
        s.adicionar(p);
        s.commit();
        cliente = p->id;
    }
    const int64_t avulsa = nova_nfse();
    const int64_t do_cliente = nova_nfse([&](NfseDocumento& n) {
        n.cliente_id = cliente;
        // Deliberately different from the registered name, so the list shows which of the two it
        // uses.
        n.tomador_nome = "NOME DIGITADO";
    });
    nova_nfse([](NfseDocumento& n) { n.operacao = "Tomado"; });
    nova_nfse([](NfseDocumento& n) { n.ativo = false; });
    // With neither a customer nor a typed name, the list has to give an empty text and not fail on
    // the missing value.
    const int64_t sem_nome = nova_nfse([](NfseDocumento& n) { n.tomador_nome.reset(); });

    auto s = database::nova_sessao();
    auto lista = fsv::listar_nfse(s, "Prestado");
    ASSERT_EQ(lista.size(), 3u);
    EXPECT_EQ(lista[0].nfse->id, sem_nome);
    EXPECT_EQ(lista[0].tomador, "");
    EXPECT_EQ(lista[1].nfse->id, do_cliente);
    EXPECT_EQ(lista[1].tomador, "MARIA SOUZA") << "o cadastro do cliente vale sobre o nome digitado";
    EXPECT_EQ(lista[2].nfse->id, avulsa);
    EXPECT_EQ(lista[2].tomador, "JOSE DA SILVA");
    EXPECT_EQ(fsv::listar_nfse(s, "Tomado").size(), 1u);
    // The limit applies after sorting: the one row returned is the newest invoice, not the first
    // one saved.
    auto uma = fsv::listar_nfse(s, "Prestado", 1);
    ASSERT_EQ(uma.size(), 1u);
    EXPECT_EQ(uma[0].nfse->id, sem_nome);
}

}  // namespace
}  // namespace pelmar::teste::fiscal
