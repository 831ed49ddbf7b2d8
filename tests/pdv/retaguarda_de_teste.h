// The back office of a bridge test: the counter's fixture (a fresh data folder, records written
// straight through the data layer) with one GestaoApi called through its catalogue, and groups
// holding exactly the "gestao" keys a case is about.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pdv/balcao.h"
#include "pelmar_pdv/gestao.h"

namespace pelmar::teste {

class Retaguarda : public Balcao {
protected:
    // The page's road: the catalogue checks the arguments and fills the defaults.
    Json g(const std::string& operacao, Json argumentos = Json::array()) {
        return pdv::catalogo_gestao().chamar(gestao, operacao, argumentos);
    }

    // A group holding exactly these "gestao" keys (comma-separated) and no "pdv" one.
    static int64_t grupo_gestao(const std::string& nome, const std::string& chaves) {
        auto grupo = std::make_shared<core::GrupoPermissao>();
        grupo->nome = nome;
        grupo->permissoes_gestao = chaves;
        return gravar(grupo);
    }

    void entrar_gestao(const std::string& login, const std::string& senha) {
        auto r = g("entrar", {login, senha});
        ASSERT_EQ(r["ok"], true) << r.dump();
    }

    // One case of a permission table: who is signed in (empty: nobody), the call, and "ok",
    // "login" (answered requer_login) or the key its refusal must name in requer_autorizacao.
    struct CasoDePermissao {
        std::string login;
        std::string operacao;
        Json argumentos;
        std::string esperado;
    };
    // Runs each case signed in afresh; every account's password is "senha-" + its login.
    void conferir_permissoes(const std::vector<CasoDePermissao>& casos) {
        for (const auto& c : casos) {
            gestao.sair();
            if (!c.login.empty()) entrar_gestao(c.login, "senha-" + c.login);
            const Json r = g(c.operacao, c.argumentos);
            const std::string rotulo = c.login + " " + c.operacao + " " + c.argumentos.dump() + " -> " + r.dump();
            if (c.esperado == "ok") {
                EXPECT_EQ(r["ok"], true) << rotulo;
            } else if (c.esperado == "login") {
                EXPECT_EQ(r, pdv::PdvApi::_sem_login()) << rotulo;
            } else {
                EXPECT_EQ(r["ok"], false) << rotulo;
                EXPECT_EQ(r.value("requer_autorizacao", ""), c.esperado) << rotulo;
            }
        }
    }

    pdv::GestaoApi gestao;
};

}  // namespace pelmar::teste
