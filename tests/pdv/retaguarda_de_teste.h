// The counter's test shop with the back office beside it: one GestaoApi, its calls through the
// back office's catalogue (defaults included), groups of "gestao" keys and its own sign-in.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "pdv/balcao.h"
#include "pelmar_pdv/gestao.h"

namespace pelmar::teste {

class BalcaoComRetaguarda : public Balcao {
protected:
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

    pdv::GestaoApi gestao;
};

}  // namespace pelmar::teste
