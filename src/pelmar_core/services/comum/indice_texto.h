// Searches by part of a text ignoring case and accents, which no SQLite index can answer, served
// from memory: per database file and per index, the folded texts of its rows in the order the
// search answers, one after the other in one buffer. An index is trusted only while its file's mark
// (models/marca_indice.h, renewed by triggers on every change of what it holds, by any program)
// equals the mark it was built under; otherwise it is built again, reading the mark and the rows in
// the caller's transaction so both come from one snapshot. Safe to use from several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pelmar_core/dados/sessao.h"

namespace pelmar::core::indice_texto {

// One row as the index holds it.
struct Entrada {
    int64_t id = 0;
    std::string texto;    // folded (texto::dobrar); the parts of one row joined by '\0'
    std::string chave;    // compared whole, never by part (a document); empty for none
    uint32_t marcas = 0;  // flags a search may require (a role, the active state)
};

struct Consulta {
    std::string_view agulha;  // folded; empty matches every entry; one holding '\0' matches no text
    std::string_view chave;   // empty: no entry matches by key
    uint32_t exigidas = 0;    // every one of these flags must be set
};

class Indice {
public:
    // The entries stay in the order given: the order the searches answer in.
    explicit Indice(std::vector<Entrada> entradas);

    // Ids of the first `limite` entries, in order, that hold every flag of `exigidas` and whose
    // text contains `agulha` (in one part: no match runs from one part or row into the next) or
    // whose key equals `chave`.
    std::vector<int64_t> buscar(const Consulta& consulta, size_t limite) const;

    size_t tamanho() const { return ids_.size(); }

private:
    size_t entrada_em(size_t deslocamento) const;
    size_t proxima_por_texto(std::string_view agulha, size_t desde) const;

    std::string textos_;
    std::vector<size_t> inicios_;  // where each entry's text starts in textos_
    std::vector<int64_t> ids_;
    std::vector<uint32_t> marcas_;
    std::vector<std::pair<std::string, size_t>> chaves_;  // (key, entry), sorted
};

// The index of the session's file kept under `tabela_marca`: the one in memory while the file's
// mark equals the one it was built under, otherwise the entries `construir` reads (in the session's
// transaction, after its pending changes are written), kept for the next calls. On a file without
// that mark table every call builds afresh and nothing is kept.
std::shared_ptr<const Indice> obter(Sessao& sessao, std::string_view tabela_marca,
                                    const std::function<std::vector<Entrada>(Sessao&)>& construir);

}  // namespace pelmar::core::indice_texto
