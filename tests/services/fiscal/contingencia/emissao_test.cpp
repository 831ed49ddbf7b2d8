// The sale's NFC-e when the authority cannot be reached: offline at once with the same number
// (nothing reached), with the next number beside the open attempt (timeout), always offline in
// "ModoContingencia", no wait once the station is offline, the DANFCe read back with its QR Code,
// the shop's second copy when the company asks for it, and a note that cannot be signed leaving
// the sale without a note as before.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "pelmar_core/acbr/config.h"
#include "pelmar_core/services/fiscal/nfce_contingencia.h"
#include "pelmar_core/services/fiscal/nfce_contingencia_service.h"
#include "pelmar_core/services/sistema/sistema_service.h"
#include "services/fiscal/apoio_fiscal.h"

using namespace pelmar;
using namespace pelmar::core;
using namespace pelmar::teste;
namespace nc = pelmar::core::nfce_contingencia;
namespace fs = std::filesystem;

namespace {

class contingencia_na_venda : public fiscal::ServicoFiscal {
protected:
    Json emitir(int64_t venda_id, std::string_view modo = "TransmitirNfce") {
        auto s = database::nova_sessao();
        return nc::emitir_da_venda(s, venda_id, modo);
    }
    Json fila() {
        auto s = database::nova_sessao();
        return nc::transmitir_contingencia(s);
    }
    fs::path fiscal() const { return acbr::config::diretorio_fiscal(nfe::CNPJ); }
    // The check digit of the first 43 digits, worked by the shell's python from the public rule.
    static std::string digito(const std::string& base) {
        return nfe::saida("python3 -c \"b='" + base +
                          "';s=sum(int(c)*(2+i%8) for i,c in enumerate(reversed(b)));r=s%11;print(0 if r<2 else 11-r)\"");
    }
};

}  // namespace

TEST_F(contingencia_na_venda, sefaz_inalcancavel_a_venda_sai_com_nfce_offline_do_mesmo_numero) {
    falhas("[Falhas]\nEnviar = sem_conexao\n");
    int64_t v = venda({{leite, "3", "5.49", "16.47"}, {queijo, "0.375", "16.90", "6.34"}});
    std::string antes = retrato_da_venda(v);
    Json r = emitir(v);
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["contingencia"], true);
    EXPECT_EQ(r["situacao"], "Contingencia");
    EXPECT_EQ(r["numero"], "1");
    EXPECT_EQ(r["serie"], "1");
    ASSERT_EQ(notas().size(), 1u) << "a tentativa que não chegou a ninguém é a própria nota";
    auto n = notas().front();
    std::string chave = r["chave"];
    ASSERT_EQ(chave.size(), 44u);
    EXPECT_EQ(chave[34], '9');
    EXPECT_EQ(chave.substr(25, 9), "000000001");
    EXPECT_EQ(chave.substr(43), digito(chave.substr(0, 43)));
    EXPECT_EQ(n->status, "Contingencia");
    EXPECT_EQ(n->chave, chave);
    EXPECT_EQ(r["nota_id"], n->id);
    auto venda_depois = ler_venda(v);
    EXPECT_EQ(venda_depois->nota_saida_id, n->id);
    EXPECT_EQ(venda_depois->chave_nfce, chave);
    EXPECT_EQ(retrato_da_venda(v), antes);
    EXPECT_TRUE(nc::offline_desde());
    const std::string xml = *n->xml_contingencia;
    EXPECT_NE(xml.find("<tpEmis>9</tpEmis>"), std::string::npos);
    EXPECT_NE(xml.find("<xJust>Sem comunicação com a SEFAZ</xJust>"), std::string::npos);
    EXPECT_EQ(envios(chave), 0);

    // The DANFCe as printed: the notice visible, the QR Code read back and its hash worked again.
    fs::path pdf = fiscal() / "pdf" / (chave + "-nfe.pdf");
    ASSERT_TRUE(fs::exists(pdf));
    fs::path png = fs::path(PELMAR_ARTEFATOS) / "danfce_venda_contingencia";
    fs::create_directories(png.parent_path());
    nfe::saida("pdftoppm -r 200 -png -singlefile '" + pdf.string() + "' '" + png.string() + "'");
    std::string lido = nfe::saida("zbarimg --raw -q '" + png.string() + ".png'");
    EXPECT_EQ(lido, nfe::entre(xml, "<qrCode><![CDATA[", "]]>"));
    std::string p = lido.substr(lido.find("?p=") + 3);
    std::string digest = nfe::entre(xml, "<DigestValue>", "</DigestValue>");
    std::string hex = nfe::saida("printf '%s' '" + digest + "' | od -An -tx1 | tr -d ' \\n'");
    std::string dia = nfe::entre(xml, "<dhEmi>", "</dhEmi>").substr(8, 2);
    std::string base = chave + "|2|2|" + dia + "|22.81|" + hex + "|1";
    std::string hash = nfe::saida("printf '%s' '" + base + "CSC-HOMOLOGACAO-123' | sha1sum | cut -c1-40 | tr a-f A-F");
    EXPECT_EQ(p, base + "|" + hash);
    std::string texto = nfe::saida("pdftotext -layout '" + pdf.string() + "' -");
    EXPECT_NE(texto.find("EMITIDA EM CONTINGÊNCIA"), std::string::npos);
    EXPECT_NE(texto.find("Pendente de autorização"), std::string::npos);

    // Asked again: it has its document, nothing is sent.
    Json de_novo = emitir(v);
    EXPECT_EQ(de_novo["ja_emitida"], true);
    EXPECT_EQ(de_novo["situacao"], "Contingencia");
    EXPECT_EQ(notas().size(), 1u);

    // The authority back: the queue authorizes it with the same key.
    sem_falhas();
    Json q = fila();
    EXPECT_EQ(q["autorizadas"], 1) << q.dump();
    EXPECT_EQ(ler_nota(n->id)->status, "Autorizada");
    EXPECT_EQ(ler_nota(n->id)->chave, chave);
    EXPECT_EQ(envios(chave), 1);
    EXPECT_EQ(ler_venda(v)->chave_nfce, chave);
}

TEST_F(contingencia_na_venda, tentativa_que_pode_ter_chegado_fica_aberta_e_e_resolvida_depois) {
    struct Caso {
        const char* regra;
        const char* falha;
        const char* tentativa_fica;
    };
    const Caso casos[] = {
        {"timeout depois de autorizar: cancelada por substituição", "timeout", "Cancelada"},
        {"lote sem retorno, nunca julgado: número inutilizado", "sem_retorno", "Inutilizada"},
    };
    for (auto& c : casos) {
        nc::marcar_online();
        falhas(std::string("[Falhas]\nEnviar = ") + c.falha + "\n");
        int64_t v = venda_simples();
        Json r = emitir(v);
        ASSERT_EQ(r["contingencia"], true) << c.regra << r.dump();
        auto contingencia = ler_nota(r["nota_id"]);
        ASSERT_TRUE(contingencia->tentativa_aberta_id) << c.regra;
        auto aberta = ler_nota(*contingencia->tentativa_aberta_id);
        EXPECT_EQ(aberta->status, "Rascunho") << c.regra;
        EXPECT_EQ(std::atoll(contingencia->numero->c_str()), std::atoll(aberta->numero->c_str()) + 1)
            << c.regra << ": o número enviado como emissão normal não volta em contingência";
        EXPECT_EQ(ler_venda(v)->nota_saida_id, contingencia->id) << c.regra;
        sem_falhas();
        Json q = fila();
        EXPECT_EQ(q["autorizadas"], 1) << c.regra << q.dump();
        EXPECT_EQ(ler_nota(contingencia->id)->status, "Autorizada") << c.regra;
        EXPECT_EQ(ler_nota(aberta->id)->status, c.tentativa_fica) << c.regra;
    }
}

TEST_F(contingencia_na_venda, modo_contingencia_emite_offline_com_a_sefaz_no_ar) {
    int64_t v = venda_simples();
    Json r = emitir(v, "ModoContingencia");
    ASSERT_EQ(r["contingencia"], true) << r.dump();
    auto n = ler_nota(r["nota_id"]);
    EXPECT_NE(n->xml_contingencia->find("<xJust>Terminal em modo de contingência</xJust>"), std::string::npos);
    EXPECT_EQ(envios(r["chave"]), 0);
    EXPECT_FALSE(nc::offline_desde()) << "o modo não é falta de comunicação";
}

TEST_F(contingencia_na_venda, estacao_ja_offline_nao_tenta_enviar_e_a_sondagem_a_traz_de_volta) {
    nc::marcar_offline(agora_utc() - std::chrono::minutes(5));
    // Anything sent now would come back refused: a contingency note shows nothing was sent.
    falhas("[Falhas]\nEnviar = rejeitar:999\n");
    Json r = emitir(venda_simples());
    EXPECT_EQ(r["contingencia"], true) << r.dump();
    auto xml = *ler_nota(r["nota_id"])->xml_contingencia;
    sem_falhas();
    {
        auto s = database::nova_sessao();
        EXPECT_TRUE(nc::sondar_servico(s));
    }
    EXPECT_FALSE(nc::offline_desde());
    Json depois = emitir(venda_simples());
    EXPECT_EQ(depois["ok"], true) << depois.dump();
    EXPECT_EQ(depois["situacao"], "Autorizada");
    EXPECT_FALSE(depois.contains("contingencia"));
}

TEST_F(contingencia_na_venda, sondagem_sem_resposta_107_mantem_a_estacao_offline) {
    nc::marcar_offline(agora_utc());
    for (const char* falha : {"sem_conexao", "paralisado"}) {
        falhas(std::string("[Falhas]\nStatusServico = ") + falha + "\n");
        auto s = database::nova_sessao();
        EXPECT_FALSE(nc::sondar_servico(s)) << falha;
        EXPECT_TRUE(nc::offline_desde()) << falha;
    }
}

TEST_F(contingencia_na_venda, nota_que_nao_assina_deixa_a_venda_sem_nota_como_antes) {
    nfe::Emissao vencido;
    vencido.de_dias = -400;
    vencido.ate_dias = -1;
    pfx = nfe::gerar_pfx(pasta / "vencido.pfx", vencido);
    gravar_empresa();
    int64_t v = venda_simples();
    Json r = emitir(v, "ModoContingencia");
    EXPECT_EQ(r["ok"], false) << r.dump();
    EXPECT_FALSE(r.contains("contingencia"));
    EXPECT_TRUE(notas().empty()) << "nenhum número gasto";
    EXPECT_FALSE(ler_venda(v)->nota_saida_id);
    EXPECT_EQ(ler_empresa()->proximo_numero_nfce, 1);
}

TEST_F(contingencia_na_venda, segunda_via_para_a_loja_imprime_dois_danfce_quando_ligada) {
    struct Caso {
        bool via_loja;
        size_t impressos;
    };
    const Caso casos[] = {{false, 1}, {true, 2}};
    for (const auto& c : casos) {
        const fs::path porta = pasta / (c.via_loja ? "porta_com_via_da_loja" : "porta_so_consumidor");
        {
            auto s = database::nova_sessao();
            sistema_service::salvar_configuracao(
                s, "parametros", Json{{"impressora_nfce", porta.string()}, {"contingencia_via_loja", c.via_loja}});
        }
        Json r = emitir(venda_simples(), "ModoContingencia");
        ASSERT_EQ(r["contingencia"], true) << r.dump();
        // Each DANFCe sent to the port carries the offline notice once.
        std::ifstream arquivo(porta, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(arquivo)), std::istreambuf_iterator<char>());
        size_t impressos = 0;
        for (size_t i = bytes.find("EMITIDA EM CONTING"); i != std::string::npos;
             i = bytes.find("EMITIDA EM CONTING", i + 1))
            ++impressos;
        EXPECT_EQ(impressos, c.impressos) << "via da loja: " << c.via_loja;
    }
}

// A document the library itself refuses never left the machine: no offline note, the sale
// without a note, the library's reason shown, the refused note closed (not an open attempt the
// next issue would have to settle) and the station still online; the next issue, once the
// configuration is right, takes the next number.
TEST_F(contingencia_na_venda, recusa_da_biblioteca_e_falha_simples_sem_contingencia) {
    struct Caso {
        const char* regra;
        std::function<void()> estragar;
        const char* mensagem;  // the library's, kept on the note
        const char* na_tela;   // what the operator reads
    };
    const Caso casos[] = {
        {"ambiente de produção numa biblioteca de homologação", [&] { gravar_empresa([](Empresa& e) { e.ambiente_nfe = 1; }); },
         "Ambiente de produção recusado", "Ambiente de produção recusado"},
        {"certificado vencido",
         [&] {
             nfe::Emissao vencido;
             vencido.de_dias = -400;
             vencido.ate_dias = -1;
             pfx = nfe::gerar_pfx(pasta / "vencido.pfx", vencido);
             gravar_empresa();
         },
         "venceu", "Falha no certificado digital."},
    };
    int numero = 0;
    for (const auto& c : casos) {
        SCOPED_TRACE(c.regra);
        nc::marcar_online();
        c.estragar();
        int64_t v = venda_simples();
        const size_t antes = notas().size();
        Json r = emitir(v);
        EXPECT_EQ(r["ok"], false) << r.dump();
        EXPECT_FALSE(r.contains("contingencia")) << r.dump();
        EXPECT_NE(r["erro"].get<std::string>().find(c.na_tela), std::string::npos) << r.dump();
        ASSERT_EQ(notas().size(), antes + 1) << "nenhuma nota em contingência";
        auto recusada = ler_nota(r["nota_id"].get<int64_t>());
        EXPECT_EQ(recusada->status, "Rejeitada");
        EXPECT_EQ(recusada->motivo_rejeicao.value_or("").rfind("? — ", 0), 0u) << recusada->motivo_rejeicao.value_or("");
        EXPECT_NE(recusada->motivo_rejeicao.value_or("").find(c.mensagem), std::string::npos);
        EXPECT_FALSE(ler_venda(v)->nota_saida_id);
        EXPECT_FALSE(nc::offline_desde()) << "a SEFAZ não foi a causa";
        EXPECT_EQ(envios(*recusada->chave), 0);
        numero = std::atoi(recusada->numero->c_str());

        pfx = nfe::gerar_pfx(pasta / "a1.pfx");
        gravar_empresa();
        Json de_novo = emitir(v);
        ASSERT_EQ(de_novo["ok"], true) << de_novo.dump();
        EXPECT_FALSE(de_novo.contains("contingencia"));
        EXPECT_EQ(de_novo["numero"], std::to_string(numero + 1));
        EXPECT_EQ(ler_nota(recusada->id)->status, "Rejeitada");
    }
}

// A queue run that got any answer from the authority ends the offline state at once, so the
// next sale is sent as usual instead of waiting for the probe; a run that reached nobody keeps it.
TEST_F(contingencia_na_venda, fila_que_falou_com_a_sefaz_encerra_o_modo_offline) {
    struct Caso {
        const char* regra;
        const char* falha;
        bool online;
    };
    const Caso casos[] = {
        {"nota autorizada", "", true},
        {"nota recusada: a SEFAZ respondeu", "Enviar = rejeitar:999\n", true},
        {"sem conexão", "Enviar = sem_conexao\n", false},
        {"serviço paralisado", "Enviar = paralisado\n", false},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.regra);
        nc::marcar_offline(agora_utc() - std::chrono::minutes(1));
        sem_falhas();
        Json offline = emitir(venda_simples());
        ASSERT_EQ(offline["contingencia"], true) << offline.dump();
        falhas(std::string("[Falhas]\n") + c.falha);
        fila();
        EXPECT_EQ(!nc::offline_desde().has_value(), c.online);
        sem_falhas();
        Json seguinte = emitir(venda_simples());
        EXPECT_EQ(seguinte.contains("contingencia"), !c.online) << seguinte.dump();
        if (c.online) {
            EXPECT_EQ(seguinte["situacao"], "Autorizada") << seguinte.dump();
        }
    }
}

// A sale whose NFC-e is authorized has its document whatever the station's state: offline, or a
// terminal set to issue offline, answers it as issued and draws no second note.
TEST_F(contingencia_na_venda, venda_com_nfce_autorizada_nao_ganha_outra_offline) {
    int64_t v = venda_simples();
    Json r = emitir(v);
    ASSERT_EQ(r["situacao"], "Autorizada") << r.dump();
    struct Caso {
        const char* regra;
        bool offline;
        const char* modo;
    };
    const Caso casos[] = {{"estação offline", true, "TransmitirNfce"}, {"terminal em modo de contingência", false, "ModoContingencia"}};
    for (const auto& c : casos) {
        if (c.offline) nc::marcar_offline(agora_utc());
        else nc::marcar_online();
        Json de_novo = emitir(v, c.modo);
        EXPECT_EQ(de_novo, (Json{{"ok", true}, {"ja_emitida", true}, {"chave", r["chave"]}, {"nota_id", r["nota_id"]},
                                 {"situacao", "Autorizada"}}))
            << c.regra;
        EXPECT_EQ(notas().size(), 1u) << c.regra;
    }
}
