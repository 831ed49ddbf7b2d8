// Making a write step fail on purpose, and a picture of tables to compare before and after: a
// refused or failed operation must leave every row, and every row's version, as it was.
#pragma once

#include <initializer_list>
#include <string>
#include <variant>

#include "pelmar_core/dados/sessao.h"

namespace pelmar::teste {

// Every `quando` (INSERT, UPDATE or DELETE) on `tabela` fails until sem_falha.
inline void falhar_em(core::Sessao& s, const std::string& quando, const std::string& tabela) {
    s.executar("CREATE TRIGGER falha_" + tabela + "_" + quando + " BEFORE " + quando + " ON " + tabela +
               " BEGIN SELECT RAISE(ABORT, 'falha de gravação simulada'); END");
    s.commit();
}
inline void sem_falha(core::Sessao& s, const std::string& quando, const std::string& tabela) {
    s.executar("DROP TRIGGER falha_" + tabela + "_" + quando);
    s.commit();
}

// Every row of the tables as text, in id order.
inline std::string retrato(core::Sessao& s, std::initializer_list<const char*> tabelas) {
    std::string r;
    for (const char* t : tabelas) {
        r += std::string("== ") + t + "\n";
        for (const auto& linha : s.linhas(std::string("SELECT * FROM ") + t + " ORDER BY id")) {
            for (const auto& v : linha)
                r += (std::holds_alternative<std::monostate>(v) ? std::string("NULL") : core::detalhe::texto_de(v)) + "|";
            r += "\n";
        }
    }
    s.commit();
    return r;
}

}  // namespace pelmar::teste
