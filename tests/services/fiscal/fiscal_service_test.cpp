// The outgoing-invoice service: the certificate test on PFX files made here, the configuration
// warnings, the diagnosis when the library is absent, and the status rules of transmit,
// consult, cancel and preview.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "apoio_fiscal.h"
#include "pelmar_core/acbr/config.h"
#include "pelmar_core/services/fiscal/fiscal_service.h"
#include "pelmar_core/services/fiscal/nfce_service.h"

using namespace pelmar;
using namespace pelmar::core;
using namespace pelmar::core::fiscal_service;
using namespace pelmar::teste::fiscal;

namespace {

// dd/mm/yyyy of today plus `dias` in UTC, as the library writes a certificate's validity.
std::string data_utc(long dias) {
    // Whole days of 86400 seconds are added to the current instant and gmtime_r splits the result
    // in UTC, so the machine's time zone has no part in the date. A negative dias goes back: -2
    // gives the day before yesterday.
    std::time_t t = std::time(nullptr) + 86400L * dias;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char b[16];
    std::strftime(b, sizeof b, "%d/%m/%Y", &tm);
    return b;
}

class fiscal : public ServicoFiscal {
protected:
    // Turns the outcome of f into text so that a test can compare it in one line. When nothing is
    // thrown the result is "(sem erro)", which matches no expected message, so a missing refusal
    // fails the test. Exceptions of other types pass through.
    template <class F> std::string erro_fiscal(F&& f) {
        try {
            f();
        } catch (const FiscalError& e) {
            return e.what();
        }
        return "(sem erro)";
    }
    Json certificado() {
        auto s = database::nova_sessao();
        return testar_certificado(s);
    }
    // Finds the certificate's item by its title. When the list has none the result is a null Json,
    // and the comparisons on its fields then fail.
    Json aviso_do_certificado() {
        auto s = database::nova_sessao();
        // The list is kept in a named variable because the loop walks a reference into it. Looping
        // over the call's result directly would leave avisos["itens"] pointing into a destroyed
        // temporary.
        const Json avisos = avisos_configuracao(s);
        for (const auto& i : avisos["itens"])
            if (i["titulo"] == "Certificado digital") return i;
        return nullptr;
    }
    int64_t nota_autorizada(int64_t venda_id) {
        auto s = database::nova_sessao();
        Json r = nfce_service::emitir_da_venda(s, venda_id, "", false);
        // EXPECT and not ASSERT, since the ASSERT macros return without a value and do not compile
        // in a function that returns one. The whole answer is printed on failure.
        EXPECT_TRUE(r["ok"].get<bool>()) << r.dump();
        return r["nota_id"].get<int64_t>();
    }
};

}  // namespace

TEST_F(fiscal, certificado_valido_descrito_pela_biblioteca) {
    Json c = certificado();
    // The whole object is compared, so a field added to or dropped from the answer fails here too.
    EXPECT_EQ(c, (Json{{"numero_serie", "1A2B3C"},
                       {"titular", "MERCADO BOM LTDA"},
                       {"cnpj", teste::nfe::CNPJ},
                       {"validade", data_utc(365)},
                       {"emissor", "AC PELMAR TESTES"},
                       {"valido", true},
                       {"dias_para_vencer", 365},
                       {"vencido", false},
                       {"cnpj_confere", true},
                       {"cnpj_empresa", teste::nfe::CNPJ}}));
    EXPECT_EQ(aviso_do_certificado(),
              (Json{{"titulo", "Certificado digital"}, {"ok", true}, {"detalhe", "Válido até " + data_utc(365) + "."}}));
}

TEST_F(fiscal, certificado_vencido_de_outro_cnpj_ou_perto_de_vencer) {
    // One row per certificate: how it is issued, the three flags and the day count the test must
    // return, and the exact text of the configuration warning.
    struct Caso {
        const char* nome;
        teste::nfe::Emissao emissao;
        bool valido, vencido, confere;
        int64_t dias;
        std::string aviso;
    };
    teste::nfe::Emissao vencido;
    // Both ends of the validity move back, which keeps the start before the end: it ran from 400
    // days ago to 2 days ago.
    vencido.de_dias = -400;
    vencido.ate_dias = -2;
    teste::nfe::Emissao outro;
    // The other CNPJ goes both in the name, after the colon, and in cnpj_oid, so the two places
    // agree on who owns the certificate.
    outro.cn = "OUTRA LOJA:" + teste::nfe::OUTRO_CNPJ;
    outro.cnpj_oid = teste::nfe::OUTRO_CNPJ;
    // The 30 and 31 day certificates sit on both sides of the early warning's limit: at 30 the
    // text asks for renewal, at 31 it only states the final date.
    teste::nfe::Emissao trinta;
    trinta.ate_dias = 30;
    teste::nfe::Emissao trinta_e_um;
    trinta_e_um.ate_dias = 31;
    const Caso casos[] = {
        {"vencido", vencido, false, true, true, -2, "Vencido em " + data_utc(-2) + "."},
        {"outro CNPJ", outro, true, false, false, 365, "O CNPJ do certificado não é o mesmo da empresa."},
        {"30 dias", trinta, true, false, true, 30, "Vence em 30 dia(s) — renove com antecedência."},
        {"31 dias", trinta_e_um, true, false, true, 31, "Válido até " + data_utc(31) + "."},
    };
    for (const auto& c : casos) {
        // Each round writes its certificate to the same path, so it must come before the two reads
        // below, which open whatever file is there.
        teste::nfe::gerar_pfx(pfx, c.emissao);
        Json r = certificado();
        EXPECT_EQ(r["valido"], c.valido) << c.nome;
        EXPECT_EQ(r["vencido"], c.vencido) << c.nome;
        EXPECT_EQ(r["cnpj_confere"], c.confere) << c.nome;
        EXPECT_EQ(r["dias_para_vencer"], c.dias) << c.nome;
        Json aviso = aviso_do_certificado();
        EXPECT_EQ(aviso["detalhe"], c.aviso) << c.nome;
        // rfind with position 0 tests for a prefix. Only the 31 day row starts with "Válido", so
        // the warning is not ok even for certificates that are still valid, such as the one with
        // 30 days left or the one of another CNPJ.
        EXPECT_EQ(aviso["ok"], c.aviso.rfind("Válido", 0) == 0) << c.nome;
    }
}

TEST_F(fiscal, certificado_com_senha_errada_sem_senha_ou_sem_arquivo) {
    gravar_empresa([](Empresa& e) { e.senha_certificado = "errada"; });
    EXPECT_EQ(erro_fiscal([&] { certificado(); }),
              "Não foi possível abrir o certificado — confira a senha e o arquivo. (Senha do certificado incorreta.)");
    // The same problem that testar_certificado throws comes back from avisos_configuracao as an
    // ordinary item with ok false, carrying the same text.
    Json aviso = aviso_do_certificado();
    EXPECT_EQ(aviso["ok"], false);
    EXPECT_EQ(aviso["detalhe"], "Não foi possível abrir o certificado — confira a senha e o arquivo. (Senha do certificado incorreta.)");
    // A password given in the call wins over the stored one.
    auto s = database::nova_sessao();
    EXPECT_EQ(testar_certificado(s, teste::nfe::SENHA)["valido"], true);
    s.rollback();
    gravar_empresa([](Empresa& e) { e.senha_certificado = std::nullopt; });
    EXPECT_EQ(erro_fiscal([&] { certificado(); }), "Informe a senha do certificado.");
    // The password is still absent from the step above, yet the error expected is about the file:
    // the path is checked before the password. The path of blanks further down counts as none
    // given, and is also reported first.
    gravar_empresa([&](Empresa& e) { e.caminho_certificado = (pasta / "nao-existe.pfx").string(); });
    EXPECT_EQ(erro_fiscal([&] { certificado(); }), "Arquivo não encontrado: " + (pasta / "nao-existe.pfx").string());
    gravar_empresa([](Empresa& e) { e.caminho_certificado = "  "; });
    EXPECT_EQ(erro_fiscal([&] { certificado(); }), "Nenhum certificado informado.");
}

TEST_F(fiscal, sem_biblioteca_nada_abre_e_as_instrucoes_dizem_onde_baixar) {
    teste::PastaTemporaria vazia;
    // Declared after vazia and therefore destroyed before it. Both messages below must quote this
    // folder.
    Variavel dir{"PELMAR_ACBR_DIR", vazia.caminho().string()};
    auto s = database::nova_sessao();
    Json sit = situacao(s);
    EXPECT_EQ(sit["pode_emitir"], false);
    EXPECT_EQ(sit["instrucoes"], "Baixe o ACBrLib (pacote NFe) em https://projetoacbr.com.br, extraia e copie as DLLs de " +
                                     sit["biblioteca"]["arquitetura"].get<std::string>() + " para " +
                                     vazia.caminho().string() + ".");
    const std::string ausente = "ACBrLib não encontrado em " + vazia.caminho().string() +
                                ". Baixe o pacote NFe do Projeto ACBr e copie as DLLs para essa pasta.";
    // Caught by hand and not through erro_fiscal because the exception's type is part of the
    // check. FAIL covers the case where nothing is thrown.
    try {
        testar_certificado(s);
        FAIL();
    } catch (const FiscalIndisponivelError& e) {
        EXPECT_EQ(e.what(), ausente);
    }
    // Without the library the warnings carry no certificate item.
    const Json avisos = avisos_configuracao(s);
    for (const auto& i : avisos["itens"]) EXPECT_NE(i["titulo"], "Certificado digital");
    EXPECT_FALSE(nfce_service::habilitada(s));
    // The installation's own address for the download.
    teste::nfe::gravar(dados.pelmar() / "instalacao.ini", "[instalacao]\nsite_acbr = https://espelho.exemplo.com.br/acbr\n");
    // The new address shows up in the same process, with no restart. Only the beginning is
    // compared, up to the comma after the address.
    EXPECT_EQ(situacao(s)["instrucoes"].get<std::string>().rfind("Baixe o ACBrLib (pacote NFe) em https://espelho.exemplo.com.br/acbr,", 0), 0u);
    // Only the printer library present: no instructions, and still no issue.
    fs::copy_file(fs::path(ACBR_PASTA_PADRAO) / "libacbrposprinter64.so", vazia.caminho() / "libacbrposprinter64.so");
    // The two fields are independent: empty instructions do not mean that notes can be issued.
    sit = situacao(s);
    EXPECT_EQ(sit["instrucoes"], "");
    EXPECT_EQ(sit["pode_emitir"], false);
}

TEST_F(fiscal, avisos_sem_empresa) {
    auto s = database::nova_sessao();
    s.iniciar_escrita();
    s.excluir(s.primeiro<Empresa>("ORDER BY id"));
    s.commit();
    Json a = avisos_configuracao(s);
    // With no company there are exactly two items, with the same detail, and none for the
    // certificate.
    EXPECT_EQ(a, (Json{{"itens", Json::array({{{"titulo", "NF-e / NFC-e"}, {"ok", false}, {"detalhe", "Dados da empresa não cadastrados."}},
                                              {{"titulo", "NFS-e"}, {"ok", false}, {"detalhe", "Dados da empresa não cadastrados."}}})},
                       {"tem_erro", true}}));
}

TEST_F(fiscal, estado_da_nfce_para_a_tela) {
    auto s = database::nova_sessao();
    Json e = nfce_service::estado(s);
    EXPECT_EQ(e, (Json{{"biblioteca", true}, {"habilitada", true}, {"pronta", true}, {"pendencias", Json::array()},
                       {"ambiente", "Homologação"}, {"serie", 1}}));
    s.rollback();
    gravar_empresa([](Empresa& x) { x.csc = std::nullopt; });
    e = nfce_service::estado(s);
    // Lacking the CSC leaves the NFC-e enabled but not ready, and the reason is listed among the
    // pending items.
    EXPECT_EQ(e["habilitada"], true);
    EXPECT_EQ(e["pronta"], false);
    EXPECT_EQ(e["pendencias"], Json::array({"NFC-e habilitada, mas sem CSC."}));
}

TEST_F(fiscal, nota_autorizada_nao_e_transmitida_de_novo_e_cancelamento_exige_justificativa) {
    int64_t v = venda_simples();
    int64_t nota = nota_autorizada(v);
    // Taken after the note is issued, so the snapshot already holds what the issue changed in the
    // sale. The comparison at the end then isolates the effect of the cancellation.
    const std::string antes = retrato_da_venda(v);
    auto s = database::nova_sessao();
    EXPECT_EQ(erro_fiscal([&] { transmitir(s, nota); }), "Nota já está autorizada.");
    // The text has 14 characters between its blanks and 18 with them, so it would pass the minimum
    // of 15 if the blanks were counted.
    EXPECT_EQ(erro_fiscal([&] { cancelar(s, nota, "  quatorze chars  "); }),
              "A justificativa do cancelamento exige ao menos 15 caracteres.");
    EXPECT_EQ(ler_nota(nota)->status, "Autorizada");
    Json r = cancelar(s, nota, "Cliente desistiu da compra");
    EXPECT_EQ(r["situacao"], "Cancelada");
    EXPECT_EQ(ler_nota(nota)->status, "Cancelada");
    EXPECT_EQ(erro_fiscal([&] { transmitir(s, nota); }), "Nota já está cancelada.");
    EXPECT_EQ(erro_fiscal([&] { cancelar(s, nota, "Cliente desistiu da compra"); }), "Só é possível cancelar uma nota autorizada.");
    // The sale the note came from is not touched.
    EXPECT_EQ(retrato_da_venda(v), antes);
    // The sale goes on pointing to the cancelled note.
    EXPECT_EQ(ler_venda(v)->nota_saida_id, nota);
}

TEST_F(fiscal, nota_inexistente_sem_itens_e_sem_chave) {
    auto s = database::nova_sessao();
    EXPECT_EQ(erro_fiscal([&] { transmitir(s, 999); }), "Nota não encontrada.");
    EXPECT_EQ(erro_fiscal([&] { previa_documento(s, 999); }), "Nota não encontrada.");
    s.iniciar_escrita();
    // A draft with only a model and a number: it exists, so the refusals below come from its
    // missing items and its missing key.
    auto n = std::make_shared<NotaSaida>();
    n->modelo = "65";
    n->numero = "7";
    s.adicionar(n);
    s.commit();
    EXPECT_EQ(erro_fiscal([&] { transmitir(s, n->id); }), "A nota não possui itens.");
    EXPECT_EQ(erro_fiscal([&] { consultar(s, n->id); }), "A nota não tem chave de acesso — transmita primeiro.");
    // The refused calls leave no trace: the note is still a draft and no key was stored.
    EXPECT_EQ(ler_nota(n->id)->status, "Rascunho");
    EXPECT_FALSE(ler_nota(n->id)->chave);
}

// The authority authorized a note whose answer never came back: a consult records it as a
// transmission would, on the note, the counter and the sale.
TEST_F(fiscal, consulta_registra_a_autorizacao_que_a_nota_nao_sabia) {
    int64_t v = venda_simples();
    falhas("[Falhas]\nEnviar = timeout\n");
    auto s = database::nova_sessao();
    Json r = nfce_service::emitir_da_venda(s, v, "", false);
    const int64_t nota = r["nota_id"].get<int64_t>();
    // ASSERT, because the rest proves something only if the note is still a draft before the
    // consult.
    ASSERT_EQ(ler_nota(nota)->status, "Rascunho");
    sem_falhas();
    Json c = consultar(s, nota);
    EXPECT_EQ(c["situacao"], "Autorizada");
    auto n = ler_nota(nota);
    EXPECT_EQ(n->status, "Autorizada");
    EXPECT_FALSE(n->protocolo.value_or("").empty());
    EXPECT_EQ(ler_venda(v)->chave_nfce, n->chave);
    // The counter has moved to 2 after this single note.
    EXPECT_EQ(ler_empresa()->proximo_numero_nfce, 2);
}

TEST_F(fiscal, status_do_servico_e_a_previa_sem_empresa) {
    auto s = database::nova_sessao();
    Json st = status_servico(s, "65");
    EXPECT_EQ(st["codigo"], 107);
    EXPECT_EQ(st["situacao"], "Servico");
    // A stopped service is an answer, returned with its own code. Only the failed connection below
    // becomes an exception.
    falhas("[Falhas]\nStatusServico = paralisado\n");
    EXPECT_EQ(status_servico(s, "65")["codigo"], 108);
    falhas("[Falhas]\nStatusServico = sem_conexao\n");
    EXPECT_EQ(erro_fiscal([&] { status_servico(s, "65"); }).rfind("Falha ao consultar a SEFAZ: StatusServico falhou", 0), 0u);
    int64_t v = venda_simples();
    sem_falhas();
    int64_t nota = nota_autorizada(v);
    // The company is removed only after the note exists, so that the preview finds the note and
    // stops at the missing company.
    s.iniciar_escrita();
    s.excluir(s.primeiro<Empresa>("ORDER BY id"));
    s.commit();
    EXPECT_EQ(erro_fiscal([&] { previa_documento(s, nota); }), "Cadastre os dados da empresa antes de gerar a prévia.");
}

// A refused note sent again from the back office keeps its number and key; its authorization
// reaches the sale it came from.
TEST_F(fiscal, nota_rejeitada_transmitida_de_novo_com_o_mesmo_numero) {
    int64_t v = venda_simples();
    falhas("[Falhas]\nEnviar = rejeitar:225\n");
    auto s = database::nova_sessao();
    Json r = nfce_service::emitir_da_venda(s, v, "", false);
    const int64_t nota = r["nota_id"].get<int64_t>();
    // Read before the second transmission, to compare with the key afterwards. Had there been no
    // key, the empty text here would differ from an absent one and the test would fail.
    const std::string chave = ler_nota(nota)->chave.value_or("");
    ASSERT_EQ(ler_nota(nota)->status, "Rejeitada");
    sem_falhas();
    Json t = transmitir(s, nota);
    EXPECT_EQ(t["situacao"], "Autorizada");
    auto n = ler_nota(nota);
    EXPECT_EQ(n->status, "Autorizada");
    EXPECT_EQ(n->numero, "1");
    EXPECT_EQ(n->chave, chave);
    // The authorization also clears the reason left by the refusal.
    EXPECT_FALSE(n->motivo_rejeicao);
    EXPECT_EQ(ler_venda(v)->nota_saida_id, nota);
    EXPECT_EQ(ler_venda(v)->chave_nfce, chave);
    // The second transmission reuses the same note and adds no other.
    EXPECT_EQ(notas().size(), 1u);
}

// The library's configuration is written before every operation, but a file that already holds
// the very text is left as it is (same inode: no new file renamed over it); a change is written.
TEST_F(fiscal, configuracao_sem_mudanca_nao_e_regravada) {
    auto s = database::nova_sessao();
    fs::path arquivo = acbr::config::gerar_ini(s, "65");
    struct stat antes{};
    // If stat failed, both structures could stay zeroed and the equal inodes below would prove
    // nothing, hence ASSERT.
    ASSERT_EQ(::stat(arquivo.c_str(), &antes), 0);
    EXPECT_EQ(acbr::config::gerar_ini(s, "65"), arquivo);
    struct stat depois{};
    ASSERT_EQ(::stat(arquivo.c_str(), &depois), 0);
    EXPECT_EQ(depois.st_ino, antes.st_ino);
    s.rollback();
    gravar_empresa([](Empresa& e) { e.numero = "2000"; });
    acbr::config::gerar_ini(s, "65");
    ASSERT_EQ(::stat(arquivo.c_str(), &depois), 0);
    // The old file still exists while the new one is written, so the two cannot share an inode
    // number.
    EXPECT_NE(depois.st_ino, antes.st_ino);
    // The line break is part of the search, so a longer number that merely starts with 2000 does
    // not match.
    EXPECT_NE(teste::nfe::ler(arquivo).find("Numero = 2000\n"), std::string::npos);
}
