// The catalogue of permission keys, per scope ("pdv" for the counter, "gestao" for the back
// office), in the sections and order the group editor shows them, and the label of a key as
// operators read it. The catalogue is fixed data built once; it never changes at run time.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pelmar::core {

inline constexpr std::string_view ESCOPO_PDV = "pdv";
inline constexpr std::string_view ESCOPO_GESTAO = "gestao";

struct SecaoPermissoes {
    std::string titulo;
    std::vector<std::string> chaves;  // in the order the editor lists them
};

// Scope -> its sections in order. A scope's keys are the union of its sections' keys.
using CatalogoPermissoes = std::map<std::string, std::vector<SecaoPermissoes>, std::less<>>;
const CatalogoPermissoes& PERMISSOES();

// Every key of the scope; a scope the catalogue does not list has none.
std::set<std::string> chaves_do_escopo(std::string_view escopo);

// The key with a blank before each capital that is neither the first character nor preceded by
// another capital: "CancelarCupom" -> "Cancelar Cupom", "LeituraX" -> "Leitura X".
std::string rotulo_permissao(std::string_view chave);

}  // namespace pelmar::core
