// The CFOP table of a company: the built-in list seeded into each company database, the
// classification of a code by its first digit, search for the screens that pick a CFOP and the
// lookup that checks one. Seeding only ever adds missing codes, so rows the user edited or
// deactivated stay as they are. Every operation takes the company-database session first.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pelmar_core/base/json.h"
#include "pelmar_core/dados/sessao.h"

namespace pelmar::core::cfop_service {

struct EntradaCfop {
    std::string_view codigo;
    std::string_view descricao;
    bool gera_estoque;
    bool gera_financeiro;
};

// The built-in list, in its order; tipo and escopo come from classificar_cfop.
extern const std::array<EntradaCfop, 42> CFOPS;

// (tipo, escopo) from the code's first character: 1-3 "Entrada", else "Saida"; 1/5 "Estadual",
// 2/6 "Interestadual", 3/7 "Exterior", anything else (an empty code too) "Estadual".
std::pair<std::string, std::string> classificar_cfop(std::string_view codigo);

// Adds each built-in entry whose code is not stored yet (active or not) and commits once when it
// added any. Answers how many rows it added.
int semear_cfops(Sessao& sessao);

// Active rows ordered by code; `tipo` keeps only that type; a filter (blanks trimmed) keeps the
// rows whose code or description contains it, ignoring case and accents, with "%" standing for
// any run of characters and "_" for exactly one. Each entry: codigo, descricao, tipo, escopo,
// gera_estoque, gera_financeiro.
std::vector<Json> buscar_cfops(Sessao& sessao, std::string_view filtro = {}, std::string_view tipo = {});

// The row of exactly that code (blanks trimmed), active or not: codigo, descricao, tipo, escopo.
// Null when the table has no such code; refusing it is the caller's decision.
std::optional<Json> validar_cfop(Sessao& sessao, std::string_view codigo);

}  // namespace pelmar::core::cfop_service
