// The payment forms a terminal offers: the forms for every terminal, plus those that list it.
#include <gtest/gtest.h>

#include "pelmar_core/services/cadastros/cadastro_service.h"
#include "services/venda/loja_de_teste.h"

using namespace pelmar;
using namespace pelmar::core;

namespace {

// Checks which payment forms a terminal is offered and in what order. The fixture writes forms
// straight to the database and reads back just the names from the service, so one list comparison
// covers both the filter and the order.
class FormasPagamento : public teste::LojaDeTeste {
protected:
    static void forma(const std::string& nome, int64_t ordem, const std::string& escopo = "Todos",
                      std::optional<std::string> terminais = std::nullopt, bool ativo = true) {
        auto f = std::make_shared<MeioPagamento>();
        f->nome = nome;
        f->tipo = nome;
        f->ordem = ordem;
        f->escopo = escopo;
        f->terminais = std::move(terminais);
        f->ativo = ativo;
        gravar(f);
    }

    static std::vector<std::string> nomes(std::optional<int64_t> terminal) {
        auto s = sessao();
        std::vector<std::string> r;
        for (auto& f : cadastro_service::formas_pagamento_do_terminal(s, terminal)) r.push_back(f->nome);
        return r;
    }
};

}  // namespace

TEST_F(FormasPagamento, formas_de_todos_mais_as_que_listam_o_terminal_na_ordem_do_pdv) {
    forma("Pix", 2);
    forma("Dinheiro", 0);
    // The stray space and the empty entry must not disturb the match: terminals 3 and 12 both get
    // this form.
    forma("Cartao", 1, "Selecionar", " 3, ,12");
    forma("Vale", 3, "Selecionar", "13");
    forma("Cheque", 0, "Todos", std::nullopt, false);
    forma("Crediario", 4, "Todos", "99");  // the list is not read for a form of every terminal
    // A "Selecionar" form without a list is offered nowhere, so it is missing from every result
    // below.
    forma("Boleto", 2, "Selecionar", std::nullopt);
    using V = std::vector<std::string>;
    EXPECT_EQ(nomes(std::nullopt), (V{"Dinheiro", "Pix", "Crediario"}));
    EXPECT_EQ(nomes(12), (V{"Dinheiro", "Cartao", "Pix", "Crediario"}));
    EXPECT_EQ(nomes(3), (V{"Dinheiro", "Cartao", "Pix", "Crediario"}));
    EXPECT_EQ(nomes(1), (V{"Dinheiro", "Pix", "Crediario"}));   // "1" is no entry of "13" or "12"
    EXPECT_EQ(nomes(13), (V{"Dinheiro", "Pix", "Vale", "Crediario"}));
}
