// The counter of a bridge test: a fresh data folder per test (installation file and default
// company file, as the program starts them), one PdvApi, and records written straight through
// the data layer (the sale tests' shop, plus operators, groups and stations), so a test sets up
// exactly what its rule is about. Calls go through the page's catalogue, defaults included.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "apoio/pasta_temporaria.h"
#include "pelmar_core/database.h"
#include "pelmar_core/models/acesso.h"
#include "pelmar_core/models/caixa.h"
#include "pelmar_core/models/empresa.h"
#include "pelmar_core/models/pessoa.h"
#include "pelmar_core/models/produto.h"
#include "pelmar_core/models/venda.h"
#include "pelmar_core/services/acesso/permissoes.h"
#include "pelmar_pdv/api.h"
#include "services/acesso/apoio_acesso.h"
#include "services/venda/loja_de_teste.h"

namespace pelmar::teste {

class Balcao : public LojaDeTeste {
protected:
    // As the program starts: the installation file, then the default company file.
    void SetUp() override {
        core::database::_reiniciar_estado();
        core::database::inicializar_instalacao();
    }

    // The page's road: the catalogue checks the arguments and fills the defaults.
    Json chamar(const std::string& operacao, Json argumentos = Json::array()) {
        return pdv::catalogo_pdv().chamar(api, operacao, argumentos);
    }

    static core::Sessao global() { return core::database::nova_sessao_global(); }

    // Every "pdv" key but those listed.
    static std::string chaves_pdv_sem(const std::set<std::string>& fora) {
        std::string lista;
        for (auto& c : core::chaves_do_escopo("pdv"))
            if (!fora.count(c)) lista += (lista.empty() ? "" : ",") + c;
        return lista;
    }

    // A group of the active company holding exactly `chaves_pdv` (comma-separated).
    static int64_t grupo(const std::string& nome, const std::string& chaves_pdv) {
        auto g = std::make_shared<core::GrupoPermissao>();
        g->nome = nome;
        g->permissoes_pdv = chaves_pdv;
        return gravar(g);
    }

    // An account of the installation (password already changed) and, when a group is given,
    // its link to that group in the active company; without one it has full access.
    static int64_t usuario(const std::string& nome, const std::string& login, const std::string& senha,
                           std::optional<int64_t> grupo_id = std::nullopt) {
        auto u = std::make_shared<core::Usuario>();
        u->nome = nome;
        u->login = login;
        u->senha_hash = hash_rapido(senha);
        u->primeiro_acesso = false;
        {
            auto g = global();
            g.adicionar(u);
            g.commit();
        }
        if (grupo_id) {
            auto vinculo = std::make_shared<core::PermissaoUsuarioEmpresa>();
            vinculo->usuario_id = u->id;
            vinculo->grupo_permissao_id = grupo_id;
            gravar(vinculo);
        }
        return u->id;
    }

    static int64_t terminal(const std::string& identificador, const std::string& modo_estoque = "Bloquear",
                            bool exigir_supervisor_desconto = false, const std::string& tipo = "PDV") {
        auto t = std::make_shared<core::Terminal>();
        t->nome = "Caixa " + identificador;
        t->identificador = identificador;
        t->tipo = tipo;
        t->modo_estoque = modo_estoque;
        t->exigir_supervisor_desconto = exigir_supervisor_desconto;
        return gravar(t);
    }

    // A product with the barcode the test reads.
    static int64_t produto(const std::string& codigo, const std::string& descricao, const char* preco,
                           const char* estoque = "100", bool controla_estoque = true) {
        auto p = std::make_shared<core::Produto>();
        p->codigo_barras = codigo;
        p->descricao = descricao;
        p->preco = Decimal::de_texto(preco);
        p->estoque = Decimal::de_texto(estoque);
        p->controla_estoque = controla_estoque;
        return gravar(p);
    }

    // Signs in through the bridge and fails the test when the bridge refuses.
    void entrar(const std::string& login, const std::string& senha) {
        auto r = chamar("entrar", {login, senha});
        ASSERT_EQ(r["ok"], true) << r.dump();
    }

    static int64_t contar(const std::string& tabela) {
        auto s = sessao();
        return std::get<int64_t>(*s.escalar("SELECT COUNT(*) FROM \"" + tabela + "\""));
    }

    pdv::PdvApi api;
};

}  // namespace pelmar::teste
