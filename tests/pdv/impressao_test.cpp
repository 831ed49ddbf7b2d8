// The receipt printer through the bridge: a sale's receipt printed again, the test page, the
// printer's state, and the drawer opened with no sale after the supervisor allowed it. The
// printer is our library writing ESC/POS bytes into a file port.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "pdv/balcao.h"
#include "pelmar_core/models/administracao.h"
#include "pelmar_core/models/impressora.h"

using namespace pelmar;
using namespace pelmar::core;
using pelmar::pdv::PdvApi;

namespace {

class Impressao : public teste::Balcao {
protected:
    void SetUp() override {
        Balcao::SetUp();
        usuario("Carla", "carla", "senha-carla", grupo("Caixas", chaves_pdv_sem({"Sangria"})));
        usuario("Ana", "ana", "senha-ana");
        usuario("Davi", "davi", "senha-davi", grupo("Fiscais", "Suprimento"));
        terminal("PDV-01");
        arroz = produto("7891000000011", "Arroz 5kg", "20.00", "10");
        porta = (dados.base() / "recibos.bin").string();
    }

    // The printer at the file port; `ao_finalizar` false: nothing prints by itself after a sale.
    void impressora(bool ao_finalizar) {
        auto c = std::make_shared<ConfiguracaoImpressora>();
        c->ativo = true;
        c->imprimir_ao_finalizar = ao_finalizar;
        c->porta = porta;
        gravar(c);
    }

    std::string na_porta() const {
        std::ifstream f(porta, std::ios::binary);
        return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    }

    static std::size_t vezes(const std::string& bytes, const std::string& trecho) {
        std::size_t n = 0;
        for (auto p = bytes.find(trecho); p != std::string::npos; p = bytes.find(trecho, p + 1)) ++n;
        return n;
    }

    int64_t arroz = 0;
    std::string porta;
    const Json ANA = {{"login", "ana"}, {"senha", "senha-ana"}};
    // ESC p: the pulse that opens the drawer (pin 2), as the library writes it.
    const std::string GAVETA = std::string("\x1bp\x00\x19\x64", 5);
};

}  // namespace

TEST_F(Impressao, cupom_reimpresso_sai_mesmo_sem_imprimir_ao_finalizar) {
    EXPECT_EQ(chamar("reimprimir", {1}), PdvApi::_sem_login());
    entrar("carla", "senha-carla");
    ASSERT_EQ(chamar("abrir_caixa", {"0"})["ok"], true);
    impressora(false);
    auto venda = chamar("finalizar_venda", {Json::array({linha(arroz, "2")})});
    ASSERT_EQ(venda["ok"], true) << venda.dump();
    EXPECT_TRUE(venda["impressao"].is_null());
    EXPECT_EQ(na_porta(), "");

    // The id as the list sends it, a number or its digits; each job writes the file port anew.
    for (const Json& id : {venda["venda_id"], Json(std::to_string(venda["venda_id"].get<int64_t>()))}) {
        std::filesystem::remove(porta);
        auto r = chamar("reimprimir", {id});
        EXPECT_EQ(r, Json({{"ok", true}, {"numero", 1}, {"porta", porta}, {"copias", 1}})) << r.dump();
        EXPECT_EQ(vezes(na_porta(), "CUPOM NAO FISCAL"), 1u) << id.dump();
        EXPECT_EQ(vezes(na_porta(), "Venda 1"), 1u);
        EXPECT_EQ(vezes(na_porta(), "40,00"), 2u) << "the line and the total";
        EXPECT_EQ(vezes(na_porta(), GAVETA), 0u) << "a reprint opens the drawer only when the settings say so";
    }

    EXPECT_EQ(chamar("reimprimir", {99}), PdvApi::_falha("Venda 99 não encontrada."));
    for (const Json& ruim : {Json(0), Json("um"), Json(1.5), Json(nullptr)})
        EXPECT_EQ(chamar("reimprimir", {ruim}),
                  PdvApi::_falha("Venda inválida: informe o identificador da venda (número inteiro maior que zero)."))
            << ruim.dump();
}

TEST_F(Impressao, pagina_de_teste_e_estado_da_impressora) {
    // Nothing set up: no port, nothing on; the state needs nobody signed in.
    auto vazio = chamar("estado_impressora");
    EXPECT_EQ(vazio["ok"], true);
    EXPECT_EQ(vazio["configurada"], false);
    EXPECT_EQ(vazio["ativa"], false);
    EXPECT_EQ(vazio["porta"], "");
    EXPECT_EQ(vazio["automatica"], false);
    EXPECT_TRUE(vazio["portas"].is_array());

    EXPECT_EQ(chamar("imprimir_teste"), PdvApi::_sem_login());
    entrar("carla", "senha-carla");
    EXPECT_EQ(chamar("imprimir_teste"),
              PdvApi::_falha("Impressora não configurada. Informe a porta em Sistema → Configurações → Impressora."));

    impressora(true);
    auto estado = chamar("estado_impressora");
    EXPECT_EQ(estado["configurada"], true);
    EXPECT_EQ(estado["ativa"], true);
    EXPECT_EQ(estado["porta"], porta);
    EXPECT_EQ(estado["automatica"], true);
    EXPECT_EQ(chamar("imprimir_teste"), Json({{"ok", true}, {"porta", porta}, {"copias", 1}}));
    EXPECT_NE(na_porta().find("TESTE DE IMPRESSAO"), std::string::npos);
    EXPECT_NE(na_porta().find("Colunas: 48"), std::string::npos);
}

TEST_F(Impressao, gaveta_sem_venda_pede_supervisor_abre_e_fica_na_auditoria) {
    EXPECT_EQ(chamar("abrir_gaveta"), PdvApi::_sem_login());
    entrar("carla", "senha-carla");
    ASSERT_EQ(chamar("abrir_caixa", {"50"})["ok"], true);
    impressora(false);
    EXPECT_EQ(chamar("abrir_gaveta"),
              Json::parse(R"({"ok": false, "erro": "Sem permissão para Sangria.", "requer_autorizacao": "Sangria"})"));
    // A supervisor who lacks the key himself, or a wrong password, opens nothing.
    auto sem_chave = chamar("abrir_gaveta", {{{"login", "davi"}, {"senha", "senha-davi"}}});
    EXPECT_EQ(sem_chave["requer_autorizacao"], "Sangria");
    EXPECT_EQ(sem_chave["erro"], "Davi também não tem permissão para Sangria.");
    EXPECT_EQ(chamar("abrir_gaveta", {{{"login", "ana"}, {"senha", "errada"}}})["requer_autorizacao"], "Sangria");
    EXPECT_EQ(na_porta(), "");
    EXPECT_EQ(contar("registros_auditoria"), 0);

    EXPECT_EQ(chamar("abrir_gaveta", {ANA}), Json({{"ok", true}, {"autorizado_por", "Ana"}, {"porta", porta}}));
    EXPECT_EQ(na_porta(), GAVETA) << "the drawer's pulse and nothing printed";
    auto auditoria = sessao().consultar<RegistroAuditoria>();
    ASSERT_EQ(auditoria.size(), 1u);
    EXPECT_EQ(auditoria[0]->acao, "GavetaAberta");
    EXPECT_EQ(auditoria[0]->usuario_nome, "Carla");
    EXPECT_EQ(auditoria[0]->autorizado_por_nome, "Ana");
    EXPECT_EQ(auditoria[0]->documento, "1");
    EXPECT_EQ(auditoria[0]->descricao, "Gaveta aberta sem venda, autorizada");
    EXPECT_TRUE(auditoria[0]->terminal_id.has_value());
}

TEST_F(Impressao, gaveta_que_nao_abre_nao_fica_na_auditoria) {
    entrar("ana", "senha-ana");
    // No printer: the operator who holds the key is told why, and nothing is recorded.
    EXPECT_EQ(chamar("abrir_gaveta"),
              PdvApi::_falha("Impressora não configurada. Informe a porta em Sistema → Configurações → Impressora."));
    porta = (dados.base() / "nao_existe" / "recibos.bin").string();
    impressora(false);
    auto falhou = chamar("abrir_gaveta");
    EXPECT_EQ(falhou["ok"], false);
    EXPECT_NE(falhou["erro"].get<std::string>().find(porta), std::string::npos) << falhou.dump();
    EXPECT_EQ(contar("registros_auditoria"), 0);
}
