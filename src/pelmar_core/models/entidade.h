// The entity base every table record derives from, and the column descriptors that the generic
// code (schema creation, light migration, synchronization, registries) walks. A record is a
// plain struct with typed members; its one static `Tabela` says how each member is stored.
//
//   struct Categoria : EntidadeBase {
//       std::string nome;
//       bool ativo = true;
//       PELMAR_ENTIDADE(Categoria)
//   };
//   const Tabela& Categoria::descritor() {
//       static const Tabela t = definir_tabela<Categoria>("categorias", {
//           coluna("nome", &Categoria::nome).texto(80).unica(),
//           coluna("ativo", &Categoria::ativo).com_padrao(),
//       });
//       return t;
//   }
//
// Member initializers are the column defaults: `com_padrao()` reads the value from a
// default-constructed record, so the default is written once. Optional members are nullable.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "pelmar_core/base/decimal.h"
#include "pelmar_core/base/tempo.h"

namespace pelmar::core {

// A value as SQLite stores it here: null, integer (booleans as 0 and 1), or text (decimals in
// plain form, instants in the fixed UTC storage form).
using Valor = std::variant<std::monostate, int64_t, std::string>;

enum class TipoColuna { Texto, Inteiro, Booleano, Decimal, Instante };

struct EntidadeBase;
struct Tabela;

struct Coluna {
    std::string nome;
    TipoColuna tipo = TipoColuna::Texto;
    int tamanho = 0;  // text: maximum length; decimal: total digits
    int casas = 0;    // decimal: digits after the point
    bool anulavel = false;
    bool chave_primaria = false;
    bool unico = false;
    bool indexado = false;
    bool segredo = false;              // protected at rest; never leaves this machine
    bool padrao_computado = false;     // uuid and clock defaults: no DEFAULT clause in SQL
    std::optional<Valor> padrao;       // literal default, rendered in the DEFAULT clause
    std::string referencia;            // table whose id this column references
    std::string ao_excluir;            // ON DELETE action of that reference ("CASCADE", "SET NULL")
    // A reference back up the table order (a note naming the sale that names the note): it does
    // not place its table after the referenced one, so the order stays a line; whoever walks the
    // order (synchronization) must settle such a column once both rows exist.
    bool referencia_de_volta = false;
    // A balance that other rows move (a product's stock by its movements, a customer's points by
    // the sales): changing it alone is no change of the record (no version, no pending flag), and
    // it never travels as a value, since each database adds up the movements it has.
    bool saldo = false;

    std::function<Valor(const EntidadeBase&)> ler;
    std::function<void(EntidadeBase&, const Valor&)> escrever;
    // Whether two records hold the same value in this column (decimals by value: 5.49 == 5.490).
    std::function<bool(const EntidadeBase&, const EntidadeBase&)> igual;
    bool padrao_do_registro = false;   // com_padrao(): take `padrao` from a default-constructed record

    Coluna&& texto(int n) && { tamanho = n; return std::move(*this); }
    Coluna&& decimal(int digitos, int c) && { tamanho = digitos; casas = c; return std::move(*this); }
    Coluna&& unica() && { unico = true; return std::move(*this); }
    Coluna&& indice() && { indexado = true; return std::move(*this); }
    Coluna&& unica_indexada() && { unico = indexado = true; return std::move(*this); }
    Coluna&& secreta() && { segredo = true; return std::move(*this); }
    Coluna&& com_padrao() && { padrao_do_registro = true; return std::move(*this); }
    Coluna&& padrao_gerado() && { padrao_computado = true; return std::move(*this); }
    Coluna&& de_saldo() && { saldo = true; return std::move(*this); }
    Coluna&& fk(std::string tabela, std::string acao = {}) && {
        referencia = std::move(tabela);
        ao_excluir = std::move(acao);
        return std::move(*this);
    }
    Coluna&& fk_de_volta(std::string tabela) && {
        referencia = std::move(tabela);
        referencia_de_volta = true;
        return std::move(*this);
    }

    // The SQL type as SQLite renders it in CREATE TABLE and ALTER TABLE.
    std::string tipo_sql() const;
};

struct Tabela {
    std::string nome;
    std::vector<Coluna> colunas;  // the seven base columns first
    std::function<std::shared_ptr<EntidadeBase>()> criar;
    std::function<std::shared_ptr<EntidadeBase>(const EntidadeBase&)> clonar;  // a copy of the record
    // SQLite statements the local file needs beyond the columns (indexes added after the table
    // was first shipped, triggers). Each must be idempotent: schema preparation runs them all,
    // on every start, after the columns are in place.
    std::vector<std::string> sql_adicional;
    // The table whose balance columns (Coluna::saldo) this table's rows move through triggers of
    // its sql_adicional (stock movements -> products). After a flush that wrote such rows the data
    // layer rereads those balances into the records it holds, so they show what the file has.
    std::string move_saldo_de;

    const Coluna* coluna(std::string_view nome_coluna) const;
    size_t indice(std::string_view nome_coluna) const;  // throws std::out_of_range
};

struct EntidadeBase {
    int64_t id = 0;  // 0 until the row is inserted
    std::string uuid;  // empty: a new random UUID at insert
    Instante criado_em{};   // epoch: now at insert
    Instante alterado_em{};
    bool pendente_sincronizacao = true;
    int64_t row_version = 1;
    std::optional<std::string> dispositivo_origem;

    virtual ~EntidadeBase() = default;
    virtual const Tabela& tabela() const = 0;
};

#define PELMAR_ENTIDADE(Tipo)                                                  \
    static const ::pelmar::core::Tabela& descritor();                          \
    const ::pelmar::core::Tabela& tabela() const override { return descritor(); }

// ---- how a member type is stored --------------------------------------------------------------

namespace detalhe {

template <class T> struct Opcional : std::false_type { using tipo = T; };
template <class T> struct Opcional<std::optional<T>> : std::true_type { using tipo = T; };

template <class T> constexpr TipoColuna tipo_de() {
    if constexpr (std::is_same_v<T, bool>) return TipoColuna::Booleano;
    else if constexpr (std::is_same_v<T, int64_t>) return TipoColuna::Inteiro;
    else if constexpr (std::is_same_v<T, std::string>) return TipoColuna::Texto;
    else if constexpr (std::is_same_v<T, Decimal>) return TipoColuna::Decimal;
    else if constexpr (std::is_same_v<T, Instante>) return TipoColuna::Instante;
    else static_assert(sizeof(T) == 0, "tipo de coluna sem mapeamento");
}

// Member value <-> stored value. Decimals travel as their exact text; the data layer brings
// them to the column's scale (and refuses what would not fit) when it reads and writes SQL.
std::string texto_de(const Valor& v);
int64_t inteiro_de(const Valor& v);
Decimal decimal_de(const Valor& v);
Instante instante_de(const Valor& v);

template <class T> Valor guardar(const T& v) {
    if constexpr (std::is_same_v<T, bool>) return int64_t{v ? 1 : 0};
    else if constexpr (std::is_same_v<T, int64_t>) return v;
    else if constexpr (std::is_same_v<T, std::string>) return v;
    else if constexpr (std::is_same_v<T, Decimal>) return v.texto();
    else return texto_armazenado(v);
}

template <class T> T carregar(const Valor& v) {
    if constexpr (std::is_same_v<T, bool>) return inteiro_de(v) != 0;
    else if constexpr (std::is_same_v<T, int64_t>) return inteiro_de(v);
    else if constexpr (std::is_same_v<T, std::string>) return texto_de(v);
    else if constexpr (std::is_same_v<T, Decimal>) return decimal_de(v);
    else return instante_de(v);
}

Tabela montar_tabela(std::string nome, std::vector<Coluna> proprias,
                     std::function<std::shared_ptr<EntidadeBase>()> criar,
                     std::function<std::shared_ptr<EntidadeBase>(const EntidadeBase&)> clonar);

}  // namespace detalhe

// A column bound to a member of R (or of EntidadeBase). Type and nullability come from the
// member's type; length, scale, keys and defaults from the chained calls.
template <class R, class M> Coluna coluna(std::string nome, M R::*membro) {
    using Base = typename detalhe::Opcional<M>::tipo;
    constexpr bool anulavel = detalhe::Opcional<M>::value;
    Coluna c;
    c.nome = std::move(nome);
    c.tipo = detalhe::tipo_de<Base>();
    c.anulavel = anulavel;
    c.ler = [membro](const EntidadeBase& e) -> Valor {
        const M& v = static_cast<const R&>(e).*membro;
        if constexpr (anulavel) {
            if (!v) return std::monostate{};
            return detalhe::guardar<Base>(*v);
        } else {
            return detalhe::guardar<Base>(v);
        }
    };
    c.escrever = [membro](EntidadeBase& e, const Valor& v) {
        M& alvo = static_cast<R&>(e).*membro;
        if constexpr (anulavel) {
            if (std::holds_alternative<std::monostate>(v)) alvo.reset();
            else alvo = detalhe::carregar<Base>(v);
        } else {
            alvo = detalhe::carregar<Base>(v);
        }
    };
    c.igual = [membro](const EntidadeBase& a, const EntidadeBase& b) {
        return static_cast<const R&>(a).*membro == static_cast<const R&>(b).*membro;
    };
    return c;
}

// The table of record type R: the seven base columns, then `proprias` in order. Defaults marked
// com_padrao() are read from a default-constructed R.
template <class R> Tabela definir_tabela(std::string nome, std::vector<Coluna> proprias) {
    static_assert(std::is_base_of_v<EntidadeBase, R>);
    return detalhe::montar_tabela(
        std::move(nome), std::move(proprias),
        [] { return std::static_pointer_cast<EntidadeBase>(std::make_shared<R>()); },
        [](const EntidadeBase& e) {
            return std::static_pointer_cast<EntidadeBase>(std::make_shared<R>(static_cast<const R&>(e)));
        });
}

// The table with the statements its local file needs beyond the columns (Tabela::sql_adicional).
Tabela com_sql_adicional(Tabela t, std::vector<std::string> sql);

// An index that serves listing the table in the order of `coluna`, ties by id (every SQLite
// index ends with the row id), for files made before it as well.
std::string sql_indice_de_ordem(std::string_view tabela, std::string_view coluna);

}  // namespace pelmar::core
