/*
 * Builds table descriptors and converts stored values back to member types. montar_tabela puts the
 * base columns ahead of the record's own and fills literal defaults by running the `ler` of each
 * marked column on a fresh record. The `*_de` functions undo what `guardar` stores and serve the
 * `escrever` closures through `carregar`.
 */
#include "pelmar_core/models/entidade.h"

#include <stdexcept>

namespace pelmar::core {

std::string Coluna::tipo_sql() const {
    // SQLite makes a primary key an alias of the row id only when its type is exactly INTEGER, so
    // the key never reaches the switch.
    if (chave_primaria) return "INTEGER";
    switch (tipo) {
        // A length of 0 means unbounded: texto(80) gives VARCHAR(80), texto(0) gives TEXT.
        case TipoColuna::Texto: return tamanho > 0 ? "VARCHAR(" + std::to_string(tamanho) + ")" : "TEXT";
        case TipoColuna::Inteiro: return "INTEGER";
        case TipoColuna::Booleano: return "BOOLEAN";
        case TipoColuna::Decimal:
            return "NUMERIC(" + std::to_string(tamanho) + ", " + std::to_string(casas) + ")";
        case TipoColuna::Instante: return "DATETIME";
    }
    return "TEXT";
}

const Coluna* Tabela::coluna(std::string_view nome_coluna) const {
    for (auto& c : colunas)
        if (c.nome == nome_coluna) return &c;
    return nullptr;
}

// The base columns take positions 0 to 6, so a record's first own column is at 7, as `codigo` is
// in planos_conta.
size_t Tabela::indice(std::string_view nome_coluna) const {
    for (size_t i = 0; i < colunas.size(); ++i)
        if (colunas[i].nome == nome_coluna) return i;
    throw std::out_of_range("coluna desconhecida: " + nome + "." + std::string(nome_coluna));
}

namespace detalhe {

// Null becomes an empty string. An optional member does not get here with null, because `escrever`
// resets it first.
std::string texto_de(const Valor& v) {
    if (auto* s = std::get_if<std::string>(&v)) return *s;
    if (auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
    return {};
}

// Text that does not parse as a number reads as 0, whereas decimal_de throws on it. Booleans load
// through here too, any nonzero value being true.
int64_t inteiro_de(const Valor& v) {
    if (auto* i = std::get_if<int64_t>(&v)) return *i;
    if (auto* s = std::get_if<std::string>(&v)) {
        auto d = Decimal::tentar(*s);
        if (d) return d->inteiro();
    }
    return 0;
}

Decimal decimal_de(const Valor& v) {
    if (auto* i = std::get_if<int64_t>(&v)) return Decimal(*i);
    if (auto* s = std::get_if<std::string>(&v)) {
        if (auto d = Decimal::tentar(*s)) return *d;
        throw std::invalid_argument("Valor decimal inválido no banco: " + *s);
    }
    return Decimal(0);
}

Instante instante_de(const Valor& v) {
    if (auto* s = std::get_if<std::string>(&v)) {
        if (auto t = ler_iso8601(*s)) return *t;
        throw std::invalid_argument("Data inválida no banco: " + *s);
    }
    return Instante{};
}

Tabela montar_tabela(std::string nome, std::vector<Coluna> proprias,
                     std::function<std::shared_ptr<EntidadeBase>()> criar,
                     std::function<std::shared_ptr<EntidadeBase>(const EntidadeBase&)> clonar) {
    Tabela t;
    t.nome = std::move(nome);
    t.criar = std::move(criar);
    t.clonar = std::move(clonar);
    t.colunas.reserve(proprias.size() + 7);
    // No chained call marks a primary key, so this column needs a named variable to set the flag
    // on.
    auto id = coluna("id", &EntidadeBase::id);
    id.chave_primaria = true;
    t.colunas.push_back(std::move(id));
    t.colunas.push_back(coluna("uuid", &EntidadeBase::uuid).texto(36).unica_indexada().padrao_gerado());
    t.colunas.push_back(coluna("criado_em", &EntidadeBase::criado_em).padrao_gerado());
    t.colunas.push_back(coluna("alterado_em", &EntidadeBase::alterado_em).padrao_gerado());
    t.colunas.push_back(coluna("pendente_sincronizacao", &EntidadeBase::pendente_sincronizacao).com_padrao());
    t.colunas.push_back(coluna("row_version", &EntidadeBase::row_version).com_padrao());
    t.colunas.push_back(coluna("dispositivo_origem", &EntidadeBase::dispositivo_origem).texto(64));
    for (auto& c : proprias) t.colunas.push_back(std::move(c));
    // Defaults written once, as the record's member initializers.
    auto modelo = t.criar();
    for (auto& c : t.colunas) {
        if (!c.padrao_do_registro) continue;
        // row_version starts at 1 and yields the integer 1; pendente_sincronizacao starts true and
        // also yields 1. An empty optional reads as null and leaves `padrao` unset.
        Valor v = c.ler(*modelo);
        if (!std::holds_alternative<std::monostate>(v)) c.padrao = std::move(v);
    }
    return t;
}

}  // namespace detalhe

Tabela com_sql_adicional(Tabela t, std::vector<std::string> sql) {
    // Replaces the list rather than extending it, so all statements of a table must come in one
    // call.
    t.sql_adicional = std::move(sql);
    return t;
}

// For planos_conta and codigo the index is named ix_planos_conta_codigo. IF NOT EXISTS lets the
// statement run on every start.
std::string sql_indice_de_ordem(std::string_view tabela, std::string_view coluna) {
    std::string t(tabela), c(coluna);
    return "CREATE INDEX IF NOT EXISTS \"ix_" + t + "_" + c + "\" ON \"" + t + "\" (\"" + c + "\")";
}

}  // namespace pelmar::core
