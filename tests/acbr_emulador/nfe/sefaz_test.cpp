// The test authority through the binding: consultation, cancellation, service status, production
// refused, the certificate's refusals, two processes sending one number, the oversized answer
// served once, and each simulated fault as the binding reports it.
#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "apoio/processos.h"
#include "fixture.h"

using namespace pelmar;
using namespace pelmar::teste::nfe;

namespace {
class emulador_sefaz : public EmuladorNfe {};

const std::string JUSTIFICATIVA = "Venda cancelada a pedido do cliente";
}  // namespace

TEST_F(emulador_sefaz, status_do_servico_107) {
    auto r = com_biblioteca([](BibliotecaAcbr& b) { return Json::parse(b.chamar_com_resposta("StatusServico")); });
    EXPECT_EQ(r["Status"]["cStat"], 107);
    EXPECT_EQ(r["Status"]["xMotivo"], "Serviço em Operação");
    EXPECT_EQ(r["Status"]["cUF"], 35);
}

TEST_F(emulador_sefaz, consultar_e_cancelar_pela_vida_da_nota) {
    std::string chave = enviar(nfce())["Envio"]["chNFe"];
    std::string outra = chave.substr(0, 25) + "000000999" + chave.substr(34, 9);
    outra += char('0' + 0);  // a well-formed key needs its own digit: worked out below
    // Digit of the unknown key computed independently.
    std::string base = outra.substr(0, 43);
    std::string dv = saida("python3 -c \"b='" + base +
                           "';s=sum(int(c)*(2+i%8) for i,c in enumerate(reversed(b)));r=s%11;print(0 if r<2 else 11-r)\"");
    outra = base + dv;

    EXPECT_EQ(consultar(chave)["Consulta"]["cStat"], 100);
    EXPECT_EQ(consultar(outra)["Consulta"]["cStat"], 217);
    std::string errada = chave.substr(0, 43) + char('0' + (chave[43] - '0' + 1) % 10);
    EXPECT_EQ(recusa([&](BibliotecaAcbr& b) { b.chamar_com_resposta("Consultar", errada, false); }),
              "Chave de acesso inválida: '" + errada + "' (44 dígitos com o dígito verificador).");
    EXPECT_EQ(recusa([&](BibliotecaAcbr& b) { b.chamar_com_resposta("Consultar", "123", false); }),
              "Chave de acesso inválida: '123' (44 dígitos com o dígito verificador).");

    EXPECT_EQ(recusa([&](BibliotecaAcbr& b) { b.chamar_com_resposta("Cancelar", chave, "  curta demais  ", CNPJ, 1); }),
              "Justificativa do cancelamento com 12 caracteres: use de 15 a 255.");
    EXPECT_EQ(recusa([&](BibliotecaAcbr& b) { b.chamar_com_resposta("Cancelar", chave, std::string(256, 'x'), CNPJ, 1); }),
              "Justificativa do cancelamento com 256 caracteres: use de 15 a 255.");
    EXPECT_EQ(cancelar(chave, JUSTIFICATIVA, OUTRO_CNPJ)["Cancelamento"]["cStat"], 574);
    EXPECT_EQ(cancelar(outra, JUSTIFICATIVA)["Cancelamento"]["cStat"], 217);
    auto c = cancelar(chave, "ção " + std::string(11, 'x'))["Cancelamento"];  // 15 characters, 17 bytes
    EXPECT_EQ(c["cStat"], 135);
    EXPECT_EQ(c["xMotivo"], "Evento registrado e vinculado a NF-e");
    EXPECT_EQ(std::string(c["nProt"]).size(), 15u);
    EXPECT_TRUE(fs::exists(pasta_mes(chave) / (chave + "-procEventoNFe.xml")));
    EXPECT_EQ(cancelar(chave, JUSTIFICATIVA)["Cancelamento"]["cStat"], 218);
    EXPECT_EQ(consultar(chave)["Consulta"]["cStat"], 101);
}

TEST_F(emulador_sefaz, numero_repetido_204_e_com_outra_chave_539) {
    Ini d = nfce(1, "77", "48213677");
    auto primeira = enviar(d)["Envio"];
    EXPECT_EQ(primeira["cStat"], 100);
    auto de_novo = enviar(d)["Envio"];
    EXPECT_EQ(de_novo["cStat"], 204);
    EXPECT_EQ(de_novo["nProt"], primeira["nProt"]);
    d.set("Identificacao", "cNF", "48213678");
    EXPECT_EQ(enviar(d)["Envio"]["cStat"], 539);
}

TEST_F(emulador_sefaz, dois_processos_enviando_o_mesmo_numero_um_100_outro_recusado) {
    for (int rodada = 0; rodada < 3; ++rodada) {
        Ini d = nfce(5, std::to_string(300 + rodada), "48213" + std::to_string(600 + rodada));
        // First round: both send the very same key (the loser gets 204); then the second process
        // sends the same number under another key (539).
        Ini outra = d;
        if (rodada > 0) outra.set("Identificacao", "cNF", "48213" + std::to_string(700 + rodada));
        auto resultado = [&](int i) { return F / ("resultado" + std::to_string(rodada) + "_" + std::to_string(i)); };
        ASSERT_TRUE(teste::em_processos(2, [&](int i) { gravar(resultado(i), std::to_string(cstat(i == 0 ? d : outra))); }));
        std::multiset<std::string> cstats{ler(resultado(0)), ler(resultado(1))};
        EXPECT_EQ(cstats.count("100"), 1u) << "um só autorizado";
        EXPECT_EQ(cstats.count(rodada == 0 ? "204" : "539"), 1u) << "o outro recusado como duplicidade";
    }
}

TEST_F(emulador_sefaz, producao_recusada_em_toda_chamada_que_iria_a_sefaz) {
    std::string chave = enviar(nfce())["Envio"]["chNFe"];
    cfg.set("NFe", "Ambiente", "0");
    escrever_config();
    const std::string m = "Ambiente de produção recusado: esta biblioteca atende apenas Homologação.";
    EXPECT_EQ(recusa([](BibliotecaAcbr& b) { b.chamar_com_resposta("StatusServico"); }), m);
    EXPECT_EQ(recusa([&](BibliotecaAcbr& b) {
                  b.chamar("CarregarINI", nfce(1, "2", "48213002").texto());
                  b.chamar_com_resposta("Enviar", 1, false, true, false);
              }),
              m);
    EXPECT_EQ(recusa([&](BibliotecaAcbr& b) { b.chamar_com_resposta("Consultar", chave, false); }), m);
    EXPECT_EQ(recusa([&](BibliotecaAcbr& b) { b.chamar_com_resposta("Cancelar", chave, JUSTIFICATIVA, CNPJ, 1); }), m);
    cfg.set("NFe", "Ambiente", "1");
    escrever_config();
    EXPECT_EQ(consultar(chave)["Consulta"]["cStat"], 100) << "nada foi cancelado";
}

TEST_F(emulador_sefaz, certificado_senha_errada_vencido_ilegivel_e_de_outra_raiz) {
    auto assinar = [&](const std::string& senha) {
        return recusa([](BibliotecaAcbr& b) {
            b.chamar("CarregarINI", nfce().texto());
            b.chamar("Assinar");
        }, senha);
    };
    EXPECT_EQ(assinar("errada"), "Senha do certificado incorreta.");
    Emissao vencido;
    vencido.de_dias = -400;
    vencido.ate_dias = -2;
    gerar_pfx(pfx, vencido);
    std::string m = assinar(SENHA);
    EXPECT_EQ(m.rfind("O certificado venceu em ", 0), 0u) << m;
    gravar(pfx, "isto não é um PFX");
    EXPECT_EQ(assinar(SENHA), "O arquivo " + pfx.string() + " não é um certificado A1 (PFX) legível.");
    fs::remove(pfx);
    EXPECT_EQ(assinar(SENHA), "Não foi possível ler o arquivo do certificado " + pfx.string() + ".");
    // Only the certificate's refusals speak of it.
    for (auto& s : {assinar("errada")}) EXPECT_NE(s.find("certificado"), std::string::npos);
}

TEST_F(emulador_sefaz, obter_certificados_uma_linha_com_cnpj_do_oid_ou_do_nome) {
    std::string linha = com_biblioteca([](BibliotecaAcbr& b) { return b.chamar_com_resposta("ObterCertificados"); });
    std::time_t t = std::time(nullptr) + 86400L * 365;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char validade[16];
    std::strftime(validade, sizeof validade, "%d/%m/%Y", &tm);
    EXPECT_EQ(linha, std::string("1A2B3C|MERCADO BOM LTDA|") + CNPJ + "|" + validade + "|AC PELMAR TESTES");
    Emissao so_nome;
    so_nome.cnpj_oid.reset();
    so_nome.cn = "LOJA DO NOME:" + OUTRO_CNPJ;
    gerar_pfx(pfx, so_nome);
    linha = com_biblioteca([](BibliotecaAcbr& b) { return b.chamar_com_resposta("ObterCertificados"); });
    EXPECT_EQ(linha.substr(0, linha.find('|', 7) + 16), "1A2B3C|LOJA DO NOME|" + OUTRO_CNPJ + "|");
    // That certificate's root is not the issuer's: the authority refuses with 213.
    EXPECT_EQ(cstat(nfce(1, "5", "48213005")), 213);
}

TEST_F(emulador_sefaz, resposta_de_9000_bytes_vem_na_segunda_chamada_sem_registrar_de_novo) {
    falhas("[Falhas]\nEnviar = grande\n");
    auto r = enviar(nfce(1, "9", "48213009"));
    EXPECT_EQ(r["Envio"]["cStat"], 100) << "a repetição do binding foi servida da resposta guardada";
    EXPECT_EQ(std::string(r["Envio"]["Observacao"]).size(), 9000u);
    EXPECT_GT(r.dump().size(), 8192u);
    falhas("");
    EXPECT_EQ(registradas(), std::vector<std::string>{r["Envio"]["chNFe"].get<std::string>()});
    EXPECT_EQ(sequencia(), "1") << "um só protocolo emitido";
    EXPECT_EQ(consultar(r["Envio"]["chNFe"])["Consulta"]["nProt"], r["Envio"]["nProt"]);
}

TEST_F(emulador_sefaz, cada_falha_simulada_como_o_binding_a_entrega) {
    // No connection: a negative result naming the connection, nothing registered.
    falhas("[Falhas]\nEnviar = sem_conexao\nStatusServico = sem_conexao\n");
    try {
        enviar(nfce(1, "11", "48213011"));
        ADD_FAILURE() << "aceitou sem conexão";
    } catch (const AcbrLibError& e) {
        EXPECT_EQ(e.metodo(), "Enviar");
        EXPECT_LT(e.codigo(), 0);
        EXPECT_EQ(e.mensagem(), "Não foi possível conectar à SEFAZ.");
    }
    EXPECT_EQ(recusa([](BibliotecaAcbr& b) { b.chamar_com_resposta("StatusServico"); }), "Não foi possível conectar à SEFAZ.");
    EXPECT_TRUE(registradas().empty());

    // Timeout: the authority registered it but the answer was lost.
    falhas("[Falhas]\nEnviar = timeout\n");
    std::string chave;
    try {
        enviar(nfce(1, "12", "48213012"));
        ADD_FAILURE() << "timeout tratado como sucesso";
    } catch (const AcbrLibError& e) {
        EXPECT_NE(e.mensagem().find("timeout"), std::string::npos) << e.mensagem();
        EXPECT_EQ(e.mensagem().find("conectar"), std::string::npos);
    }
    falhas("");
    ASSERT_EQ(registradas().size(), 1u);
    chave = registradas().front();
    EXPECT_EQ(consultar(chave)["Consulta"]["cStat"], 100);

    falhas("[Falhas]\nEnviar = paralisado\nStatusServico = paralisado\n");
    EXPECT_EQ(cstat(nfce(1, "13", "48213013")), 108);
    auto st = com_biblioteca([](BibliotecaAcbr& b) { return Json::parse(b.chamar_com_resposta("StatusServico")); });
    EXPECT_EQ(st["Status"]["cStat"], 108);

    falhas("[Falhas]\nEnviar = rejeitar:999\n");
    EXPECT_EQ(cstat(nfce(1, "14", "48213014")), 999);

    falhas("[Falhas]\nEnviar = denegar:302\n");
    auto denegada = enviar(nfce(1, "15", "48213015"))["Envio"];
    EXPECT_EQ(denegada["cStat"], 302);
    EXPECT_EQ(denegada["xMotivo"], "Uso Denegado: Irregularidade fiscal do destinatário");
    falhas("");
    EXPECT_EQ(consultar(denegada["chNFe"])["Consulta"]["cStat"], 110);
    EXPECT_EQ(cstat(nfce(1, "15", "48213015")), 205) << "chave denegada não volta";

    falhas("[Falhas]\nEnviar = vazia\n");
    std::string vazia = com_biblioteca([&](BibliotecaAcbr& b) {
        b.chamar("CarregarINI", nfce(1, "16", "48213016").texto());
        return b.chamar_com_resposta("Enviar", 1, false, true, false);
    });
    EXPECT_EQ(vazia, "");
    falhas("[Falhas]\nConsultar = texto\n");
    std::string texto = com_biblioteca([&](BibliotecaAcbr& b) { return b.chamar_com_resposta("Consultar", chave, false); });
    EXPECT_FALSE(Json::accept(texto));
    EXPECT_FALSE(texto.empty());

    falhas("[Falhas]\nConsultar = atraso_ms:300\n");
    auto antes = std::chrono::steady_clock::now();
    EXPECT_EQ(consultar(chave)["Consulta"]["cStat"], 100);
    EXPECT_GE(std::chrono::steady_clock::now() - antes, std::chrono::milliseconds(300));
}
