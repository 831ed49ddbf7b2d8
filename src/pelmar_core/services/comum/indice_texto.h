// Searches by part of a text ignoring case and accents, which no SQLite index can answer, served
// from memory: per database file and per index, the folded texts of its rows in the order the
// search answers, in blocks of a few hundred rows each. An index is trusted only while its file's
// mark (models/marca_indice.h, renewed by triggers on every change of what it holds, by any
// program) equals the mark it was built under. Otherwise, when the file also keeps a log of the
// rows changed, only those rows are read and mended into a new index that shares every block
// they did not touch; without the log, or when too much changed, it is built again. Mark, log
// and rows are read in the caller's transaction, so all come from one snapshot. Safe to use from
// several threads: an index, once made, never changes.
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
    // whose key equals `chave`, after the first `pular` such entries (a page further on).
    std::vector<int64_t> buscar(const Consulta& consulta, size_t limite, size_t pular = 0) const;

    size_t tamanho() const { return tamanho_; }

    // An entry already in the index, as a placement compares it.
    struct Vista {
        int64_t id;
        std::string_view texto;
    };
    // A new index sharing with this one every block that does not change: without the entries
    // whose id is in `ids`, and with `novas` (given in index order), each placed before the first
    // remaining entry it comes before by `vem_antes(nova, entrada)`, which must order as the
    // entries are ordered.
    std::shared_ptr<const Indice> mudado(const std::vector<int64_t>& ids, std::vector<Entrada> novas,
                                         const std::function<bool(const Entrada&, const Vista&)>& vem_antes) const;

    // What the index holds in memory, in bytes (texts, positions, ids, flags, keys, blocks).
    size_t bytes() const;

private:
    struct Bloco;
    Indice() = default;
    std::vector<std::shared_ptr<const Bloco>> blocos_;
    size_t tamanho_ = 0;
};

// How an index is mended from the rows that changed: the log table of its file
// (models/marca_indice.h) and the mending itself, given the index as it was and the ids the log
// names (answering the new index, usually through Indice::mudado).
struct Remendo {
    std::string_view tabela_registro;
    std::function<std::shared_ptr<const Indice>(Sessao&, const Indice&, const std::vector<int64_t>&)> remendar;
};

// The index of the session's file kept under `tabela_marca`: the one in memory while the file's
// mark equals the one it was built under; otherwise, with `remendo`, the one in memory mended with
// the rows the log names since; otherwise the entries `construir` reads (in the session's
// transaction, after its pending changes are written). What a transaction that has written reads
// is kept only once it commits. On a file without that mark table every call builds afresh and
// nothing is kept.
std::shared_ptr<const Indice> obter(Sessao& sessao, std::string_view tabela_marca,
                                    const std::function<std::vector<Entrada>(Sessao&)>& construir,
                                    const Remendo* remendo = nullptr);

// What the indexes kept for that file hold in memory, in bytes (Indice::bytes of each).
size_t memoria(const std::shared_ptr<Motor>& motor);

}  // namespace pelmar::core::indice_texto
