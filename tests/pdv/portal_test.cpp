// The portal's fetch at the counter runs off the main loop: while the portal holds its answer the
// counter's calls are answered, and a second fetch asked for meanwhile gets the first one's answer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "apoio/servidor_portal.h"
#include "pdv/balcao.h"
#include "pdv/navegador_de_teste.h"

using namespace pelmar;
using namespace pelmar::core;
using pelmar::pdv::teste::json_de;
using pelmar::pdv::teste::NavegadorDeTeste;

namespace {

class Portal : public teste::Balcao {
protected:
    void SetUp() override {
        Balcao::SetUp();
        usuario("Ana", "ana", "senha-ana");
        auto e = std::make_shared<Empresa>();
        e->razao_social = "Mercado Pelmar";
        e->cnpj = "12.345.678/0001-95";
        gravar(e);
        setenv("PELMAR_PORTAL_URL", portal.url().c_str(), 1);
        entrar("ana", "senha-ana");
        ASSERT_EQ(chamar("salvar_chave_portal", {"chave-da-loja"})["ok"], true);
    }
    void TearDown() override {
        unsetenv("PELMAR_PORTAL_URL");
        Balcao::TearDown();
    }
    teste::ServidorPortal portal;
};

}  // namespace

TEST_F(Portal, busca_que_demora_nao_segura_o_balcao_e_o_segundo_pedido_recebe_a_mesma_resposta) {
    portal.roteiro({{200, R"({"mensagens": [{"id": 7, "titulo": "Manutenção", "corpo": "Sábado à noite.",
        "tipo": "Aviso", "criado_em": "2026-12-20T10:00:00Z"}]})", 2.0}});
    NavegadorDeTeste s(pdv::catalogo_pdv(), dados.base());
    auto primeira = std::async(std::launch::async, [&s] { return s.api("buscar_mensagens", "[]"); });
    ASSERT_TRUE(portal.esperar_pedidos(1));
    // The portal holds its answer: the counter is served meanwhile.
    auto avisos = json_de(s.api("listar_avisos", "[]"));
    EXPECT_EQ(avisos, Json::parse(R"({"ok": true, "mensagens": []})"));
    EXPECT_EQ(json_de(s.api("status", "[]"))["ok"], true);
    auto segunda = std::async(std::launch::async, [&s] { return s.api("buscar_mensagens", "[]"); });
    EXPECT_EQ(primeira.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

    const Json a = json_de(primeira.get()), b = json_de(segunda.get());
    ASSERT_EQ(a["ok"], true) << a.dump();
    EXPECT_EQ(a["novas"], 1);
    EXPECT_EQ(b, a);
    EXPECT_EQ(portal.pedidos().size(), 1u) << "o segundo pedido foi ao portal por conta própria";
    EXPECT_EQ(json_de(s.api("listar_avisos", "[]"))["mensagens"].size(), 1u);
}
