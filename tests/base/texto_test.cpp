#include "pelmar_core/base/texto.h"

#include <gtest/gtest.h>

namespace t = pelmar::texto;

TEST(Texto, caracteres_contam_pontos_de_codigo_e_nao_bytes) {
    EXPECT_EQ(t::caracteres("ação"), 4u);
    EXPECT_EQ(t::caracteres("…"), 1u);
    EXPECT_EQ(t::caracteres(""), 0u);
    EXPECT_EQ(t::caracteres("\xff" "a"), 2u);  // an invalid byte still counts once
}

TEST(Texto, prefixo_nunca_corta_um_caractere_ao_meio) {
    EXPECT_EQ(t::prefixo("Pão de forma", 2), "Pã");
    EXPECT_EQ(t::prefixo("abc", 10), "abc");
    EXPECT_EQ(t::prefixo("…x", 1), "…");
}

TEST(Texto, aparar_tira_brancos_ascii_das_pontas) {
    EXPECT_EQ(t::aparar("  \tJosé \r\n"), "José");
    EXPECT_EQ(t::aparar(" \t "), "");
}

TEST(Texto, dobrar_ignora_maiusculas_e_acentos_em_todo_o_unicode) {
    struct Caso { const char* entrada; const char* esperado; };
    for (auto c : {Caso{"PÃO", "pao"}, Caso{"Café", "cafe"}, Caso{"DEVOLUÇÃO", "devolucao"},
                   Caso{"ÁÉÍÓÚÂÊÔÀÜ", "aeiouaeoau"}, Caso{"Leite 1L", "leite 1l"}, Caso{"", ""}}) {
        EXPECT_EQ(t::dobrar(c.entrada), c.esperado) << c.entrada;
    }
    EXPECT_EQ(t::minusculas("JOSÉ"), "josé");
}

TEST(Texto, busca_dobrada_acha_com_ou_sem_acento) {
    EXPECT_TRUE(t::contem_dobrado("Café Torrado 500g", "cafe"));
    EXPECT_TRUE(t::contem_dobrado("Pão francês", "PÃO"));
    EXPECT_TRUE(t::contem_dobrado("qualquer", ""));
    EXPECT_FALSE(t::contem_dobrado("Arroz", "feijão"));
    EXPECT_TRUE(t::iguais_dobrados("Devolução", "DEVOLUCAO"));
}

TEST(Texto, maiusculas_em_todo_o_unicode) {
    EXPECT_EQ(t::maiusculas("kg"), "KG");
    EXPECT_EQ(t::maiusculas("caixa ção"), "CAIXA ÇÃO");
    EXPECT_EQ(t::maiusculas("M2"), "M2");
}
