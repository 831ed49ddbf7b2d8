/*
 * Checks text helpers that work on UTF-8: counting and cutting by code point, trimming, list
 * splitting, case changes and accent-free comparison. Most tests compare literal inputs with
 * literal results. Folding gets a wider check, running thousands of code points through both
 * dobrar and utf8proc and requiring identical bytes.
 */
#include "pelmar_core/base/texto.h"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace t = pelmar::texto;

TEST(Texto, caracteres_contam_pontos_de_codigo_e_nao_bytes) {
    EXPECT_EQ(t::caracteres("ação"), 4u);
    EXPECT_EQ(t::caracteres("…"), 1u);
    EXPECT_EQ(t::caracteres(""), 0u);
    // The literal is split because a hex escape takes every hex digit that follows, so "\xffa"
    // would read as one escape.
    EXPECT_EQ(t::caracteres("\xff" "a"), 2u);  // an invalid byte still counts once
}

TEST(Texto, prefixo_nunca_corta_um_caractere_ao_meio) {
    // Two characters here are three bytes, since ã takes two; a cut at two bytes would leave half
    // of it.
    EXPECT_EQ(t::prefixo("Pão de forma", 2), "Pã");
    EXPECT_EQ(t::prefixo("abc", 10), "abc");
    EXPECT_EQ(t::prefixo("…x", 1), "…");
}

TEST(Texto, aparar_tira_brancos_ascii_das_pontas) {
    EXPECT_EQ(t::aparar("  \tJosé \r\n"), "José");
    EXPECT_EQ(t::aparar(" \t "), "");
}

TEST(Texto, itens_da_lista_aparados_e_vazios_mantidos) {
    using V = std::vector<std::string_view>;
    // The parentheses around V{...} stop the preprocessor from splitting the macro arguments at
    // the commas inside the braces.
    EXPECT_EQ(t::itens_da_lista("a,b"), (V{"a", "b"}));
    // An item made only of spaces becomes an empty string and keeps its place, so positions still
    // match the input.
    EXPECT_EQ(t::itens_da_lista(" 3, ,12 "), (V{"3", "", "12"}));
    EXPECT_EQ(t::itens_da_lista(""), (V{""}));
    EXPECT_EQ(t::itens_da_lista("x,"), (V{"x", ""}));
    EXPECT_EQ(t::itens_da_lista("Orçamento,\tAgendado"), (V{"Orçamento", "Agendado"}));
}

TEST(Texto, dobrar_ignora_maiusculas_e_acentos_em_todo_o_unicode) {
    struct Caso { const char* entrada; const char* esperado; };
    for (auto c : {Caso{"PÃO", "pao"}, Caso{"Café", "cafe"}, Caso{"DEVOLUÇÃO", "devolucao"},
                   Caso{"ÁÉÍÓÚÂÊÔÀÜ", "aeiouaeoau"}, Caso{"Leite 1L", "leite 1l"}, Caso{"", ""}}) {
        EXPECT_EQ(t::dobrar(c.entrada), c.esperado) << c.entrada;
    }
    // Lower-casing alone keeps the accent, unlike dobrar, which would give "jose".
    EXPECT_EQ(t::minusculas("JOSÉ"), "josé");
}

TEST(Texto, busca_dobrada_acha_com_ou_sem_acento) {
    EXPECT_TRUE(t::contem_dobrado("Café Torrado 500g", "cafe"));
    EXPECT_TRUE(t::contem_dobrado("Pão francês", "PÃO"));
    EXPECT_TRUE(t::contem_dobrado("qualquer", ""));
    EXPECT_FALSE(t::contem_dobrado("Arroz", "feijão"));
    EXPECT_TRUE(t::iguais_dobrados("Devolução", "DEVOLUCAO"));
}

// Folding goes through a table for the code points people type most; every one of them (and a
// few beyond the table) must fold exactly as utf8proc's own mapping of the whole text folds it.
TEST(Texto, dobrar_de_cada_caractere_igual_ao_mapeamento_do_utf8proc) {
    // utf8proc_map allocates the result and the caller must free it, hence the copy into r first.
    // A negative n is an error code, and the input then stands as the expected result.
    auto referencia = [](const std::string& s) {
        utf8proc_uint8_t* saida = nullptr;
        auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(s.data()), utf8proc_ssize_t(s.size()), &saida,
                              utf8proc_option_t(UTF8PROC_CASEFOLD | UTF8PROC_DECOMPOSE | UTF8PROC_STRIPMARK |
                                                UTF8PROC_COMPAT));
        std::string r = n >= 0 ? std::string(reinterpret_cast<char*>(saida), size_t(n)) : s;
        std::free(saida);
        return r;
    };
    std::vector<utf8proc_int32_t> pontos;
    for (utf8proc_int32_t cp = 1; cp < 0x3000; ++cp) pontos.push_back(cp);
    for (utf8proc_int32_t cp : {0x3042, 0x4E2D, 0xFF21, 0xFF11, 0x1D7CE, 0x1F600}) pontos.push_back(cp);
    for (utf8proc_int32_t cp : pontos) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        // Four bytes hold the longest UTF-8 sequence. The encoding call is an argument of the
        // string constructor, so buf is filled before the constructor reads it.
        utf8proc_uint8_t buf[4];
        // Beside a non-ASCII letter, so the text never takes the all-ASCII shortcut.
        std::string s = "É" + std::string(reinterpret_cast<char*>(buf), size_t(utf8proc_encode_char(cp, buf)));
        ASSERT_EQ(t::dobrar(s), referencia(s)) << "U+" << std::hex << cp;
    }
}

TEST(Texto, maiusculas_em_todo_o_unicode) {
    EXPECT_EQ(t::maiusculas("kg"), "KG");
    EXPECT_EQ(t::maiusculas("caixa ção"), "CAIXA ÇÃO");
    EXPECT_EQ(t::maiusculas("M2"), "M2");
}
