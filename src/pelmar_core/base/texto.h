// Text helpers every module shares: trimming, character counts, Unicode lower case and the
// folding used to compare what people type with what is stored. All take and give UTF-8; a byte
// that is no valid UTF-8 is kept as it is (counted as one character), never dropped or thrown on.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pelmar::texto {

// Without the ASCII blanks (space, tab, CR, LF, FF, VT) at both ends.
std::string_view aparar(std::string_view s);

// The pieces of a comma-separated list, each without its surrounding blanks. Empty pieces are
// kept (" a, ,b" gives "a", "", "b"; "" gives one empty piece), so a caller that must refuse a
// blank entry sees it and one that ignores them skips it.
std::vector<std::string_view> itens_da_lista(std::string_view lista);

// Characters as people count them (code points), not bytes: "ação" has four, "…" one.
std::size_t caracteres(std::string_view s);

// The first `n` characters of `s` (whole code points, never half of one).
std::string prefixo(std::string_view s, std::size_t n);

// Lower case over the whole of Unicode ("JOSÉ" -> "josé").
std::string minusculas(std::string_view s);

// Upper case over the whole of Unicode ("caixa ç" -> "CAIXA Ç").
std::string maiusculas(std::string_view s);

// The form used to compare ignoring case and accents: Unicode case folding, then the marks
// removed ("Café", "CAFE" and "cafe" all give "cafe"; "PÃO" gives "pao"). Comparing two folded
// texts, or searching one inside the other, is what a shop means by "ignoring case".
std::string dobrar(std::string_view s);

// Whether `agulha`, folded, occurs inside `palheiro`, folded. An empty needle is found anywhere.
bool contem_dobrado(std::string_view palheiro, std::string_view agulha);

// Whether both fold to the same text.
bool iguais_dobrados(std::string_view a, std::string_view b);

}  // namespace pelmar::texto
