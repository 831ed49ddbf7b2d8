// Form fields: the immutable descriptor `Campo` that every form of the system is made of (the
// product form, the configuration records, the registries and the documents) and the one
// conversion of a value typed into a field. A conversion failure is a ConversaoError whose
// message is complete Portuguese for the operator; each caller re-raises it as its own kind with
// the same message (converter_como). Pure: nothing here reads or writes a database.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pelmar_core/base/decimal.h"
#include "pelmar_core/base/erros.h"
#include "pelmar_core/base/json.h"
#include "pelmar_core/base/tempo.h"
#include "pelmar_core/models/entidade.h"

namespace pelmar::core {

// The one conversion error; callers re-raise its message as their own kind.
PELMAR_ERRO_VALOR(ConversaoError);

// One allowed value of a `select` and the label the form shows for it.
struct Opcao {
    std::string valor;
    std::string rotulo;
};

// One form field. Built once, in static tables, and never changed afterwards.
struct Campo {
    std::string nome;            // column or key the value goes to
    std::string rotulo;          // label; also the name used inside error messages
    std::string tipo = "texto";  // texto, textarea, select, senha, permissoes, inteiro, referencia,
                                 // decimal, moeda, percentual, data, booleano, terminais (and any
                                 // other kind, whose value passes unchanged)
    bool obrigatorio = false;
    std::vector<Opcao> opcoes;             // allowed values of a select
    std::optional<std::string> referencia; // registry a `referencia` field picks from ("pessoas:cliente")
    std::string secao = "Geral";
    std::string aba;
    std::string grupo;
    int largura = 1;                       // form columns the field spans
    Json padrao;                           // used when the field is absent on creation (null: none)
    std::optional<Decimal> minimo, maximo; // inclusive bounds of numeric fields
    bool somente_leitura = false;          // never written from input
    bool virtual_ = false;                 // converted but not stored on the record (`virtual`)
};

// The value of a field after conversion: none, a truth value (booleano), a whole number (inteiro,
// referencia), text (the text kinds, trimmed), an exact decimal (decimal, moeda, percentual), a UTC
// instant (data), or the input itself for the kinds without a rule of their own.
using Convertido = std::variant<std::monostate, bool, int64_t, std::string, Decimal, Instante, Json>;

// The conversion of one raw input value (null when absent) for its field, in this order:
//   booleano: the truth of the input (null, false, 0, the empty text and empty lists are false;
//             anything else is true, the texts "0" and "false" included); no other rule applies.
//   empty input (null or blank text): "O campo {rotulo} é obrigatório." when required, else none.
//   text kinds: the text trimmed (a number as its text); a select with options takes the declared
//             value that equals it ignoring case and accents, else "Valor inválido em {rotulo}: {texto}".
//   inteiro, referencia: a whole number, else "{rotulo} deve ser um número inteiro."; then the bounds.
//   decimal, moeda, percentual: Brazilian form when it has a comma ("1.234,56"), dot form otherwise;
//             not a finite number: "{rotulo} tem valor numérico inválido."; negative: "{rotulo} não
//             pode ser negativo."; then the bounds; never rounded.
//   data:     ISO 8601 date or date-time, no zone meaning UTC; else "{rotulo}: data inválida (use AAAA-MM-DD)."
//   any other kind: the input unchanged.
// Bounds: "{rotulo} não pode ser menor que {minimo}." / "{rotulo} não pode ser maior que {maximo}.".
// Raises ConversaoError.
Convertido _converter(const Campo& campo, const Json& valor);

// _converter with its failure re-raised as the caller's own kind, message unchanged.
template <class Erro> Convertido converter_como(const Campo& campo, const Json& valor) {
    try {
        return _converter(campo, valor);
    } catch (const ConversaoError& e) {
        throw Erro(e.what());
    }
}

// Whether a converted value is none.
inline bool vazio(const Convertido& v) { return std::holds_alternative<std::monostate>(v); }

// The converted value as the column will store it, checked before anything is written, every
// message naming the field's label (never the column):
//   none into a column that is not nullable: "O campo {rotulo} é obrigatório.";
//   a list or dictionary into a column: "Valor inválido em {rotulo}: {json}";
//   a value of another kind than the column's (a date into a number): "Valor inválido em {rotulo}.";
//   a text longer than the column: "{rotulo} aceita no máximo {n} caracteres.";
//   a text that is no whole number into an integer column: "{rotulo} deve ser um número inteiro.";
//   a decimal the column cannot keep exactly: "{rotulo} aceita no máximo {casas} casas decimais."
//   or "{rotulo} tem valor grande demais para ser guardado.".
// Raises ConversaoError.
Valor valor_para_coluna(const Campo& campo, const Coluna& coluna, const Convertido& valor);

// The field of that name in a form, or null.
const Campo* campo_por_nome(const std::vector<Campo>& campos, std::string_view nome);

}  // namespace pelmar::core
