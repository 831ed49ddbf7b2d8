/*
 * Turns a raw JSON form value into something a column can store, in two steps. _converter picks a
 * rule from the field's tipo and gives a Convertido, knowing nothing of the column;
 * valor_para_coluna then fits that result to the column's type, length and decimal places, using
 * the Campo only for the label in its messages. Refusals raised here go through _falhar as
 * ConversaoError, and a failure of normalizar is caught and reworded the same way. No state is
 * kept between calls, so the second step relies only on what the first returned.
 */
#include "pelmar_core/services/comum/campo.h"

#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "pelmar_core/base/texto.h"
#include "pelmar_core/dados/sessao.h"

namespace pelmar::core {

namespace {

bool _tipo_texto(std::string_view tipo) {
    return tipo == "texto" || tipo == "textarea" || tipo == "select" || tipo == "senha" || tipo == "permissoes";
}
bool _tipo_inteiro(std::string_view tipo) { return tipo == "inteiro" || tipo == "referencia"; }
bool _tipo_decimal(std::string_view tipo) { return tipo == "decimal" || tipo == "moeda" || tipo == "percentual"; }

// Being noreturn, it can end a function that returns a value, as in _texto_da_opcao, and a test
// followed by it guards the dereference after it.
[[noreturn]] void _falhar(std::string mensagem) { throw ConversaoError(std::move(mensagem)); }

// Truth as people mean it on a form: nothing, false, zero, the empty text and empty lists are
// false; every other value is true, the texts "0" and "false" included (a checkbox sends a
// boolean; a text here is a value someone typed on purpose).
bool _verdade(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return false;
        case Json::value_t::boolean: return v.get<bool>();
        case Json::value_t::number_integer: return v.get<int64_t>() != 0;
        case Json::value_t::number_unsigned: return v.get<uint64_t>() != 0;
        case Json::value_t::number_float: return v.get<double>() != 0.0;
        case Json::value_t::string: return !v.get_ref<const std::string&>().empty();
        default: return !v.empty();
    }
}

// The input as the text the operator typed; none for a list, a dictionary or a truth value,
// which no text field can take.
std::optional<std::string> _como_texto(const Json& v) {
    // A float becomes its JSON text, so 2.0 reads as "2.0": a text field keeps that, and an
    // integer field refuses it because of the point.
    switch (v.type()) {
        case Json::value_t::string: return v.get<std::string>();
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float: return v.dump();
        default: return std::nullopt;
    }
}

// Zero, false and an empty list are not empty here; they go on to the rule of the field's kind.
bool _vazio(const Json& v) {
    if (v.is_null()) return true;
    return v.is_string() && texto::aparar(v.get_ref<const std::string&>()).empty();
}

std::optional<int64_t> _ler_inteiro(std::string_view t) {
    // from_chars accepts a leading minus but no plus, so one plus is dropped first.
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    if (t.empty() || t.front() == '+') return std::nullopt;
    int64_t n = 0;
    auto [fim, erro] = std::from_chars(t.data(), t.data() + t.size(), n);
    // The whole text must be consumed: "12a" stops at the "a" and gives none, as does a number too
    // large for int64_t.
    if (erro != std::errc{} || fim != t.data() + t.size()) return std::nullopt;
    return n;
}

void _conferir_limites(const Campo& c, const Decimal& v) {
    if (c.minimo && v < *c.minimo) _falhar(fmt::format("{} não pode ser menor que {}.", c.rotulo, c.minimo->texto()));
    if (c.maximo && v > *c.maximo) _falhar(fmt::format("{} não pode ser maior que {}.", c.rotulo, c.maximo->texto()));
}

std::string _texto_da_opcao(const Campo& c, std::string texto) {
    // A select declared without options takes any text.
    if (c.tipo != "select" || c.opcoes.empty()) return texto;
    for (auto& o : c.opcoes)
        if (texto::iguais_dobrados(o.valor, texto)) return o.valor;
    _falhar(fmt::format("Valor inválido em {}: {}", c.rotulo, texto));
}

int64_t _converter_inteiro(const Campo& c, const Json& v) {
    std::optional<int64_t> n;
    if (v.is_number_integer()) {
        n = v.get<int64_t>();
    } else if (v.is_number_unsigned() && v.get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max())) {
        n = static_cast<int64_t>(v.get<uint64_t>());
    } else if (auto t = _como_texto(v)) {
        n = _ler_inteiro(texto::aparar(*t));
    }
    if (!n) _falhar(fmt::format("{} deve ser um número inteiro.", c.rotulo));
    // The bounds are Decimals shared with the decimal kinds, so the whole number is compared as
    // one.
    _conferir_limites(c, Decimal(*n));
    return *n;
}

Decimal _converter_decimal(const Campo& c, const Json& v) {
    std::optional<Decimal> d;
    if (v.is_number_integer()) d = Decimal(v.get<int64_t>());
    else if (auto t = _como_texto(v)) d = Decimal::de_digitado(texto::aparar(*t));
    if (!d) _falhar(fmt::format("{} tem valor numérico inválido.", c.rotulo));
    // Tested before the bounds, so -5 in a field with minimum 1 is reported as negative, not as
    // below the minimum.
    if (d->negativo()) _falhar(fmt::format("{} não pode ser negativo.", c.rotulo));
    _conferir_limites(c, *d);
    return *d;
}

Instante _converter_data(const Campo& c, const Json& v) {
    std::optional<Instante> t;
    // Only text can be a date; a number leaves t empty and is refused.
    if (v.is_string()) t = ler_iso8601(texto::aparar(v.get_ref<const std::string&>()));
    if (!t) _falhar(fmt::format("{}: data inválida (use AAAA-MM-DD).", c.rotulo));
    return *t;
}

[[noreturn]] void _valor_invalido(const Campo& c, const Json& v) {
    // Text is shown as typed, since dump() would put JSON quotes around it.
    _falhar(fmt::format("Valor inválido em {}: {}", c.rotulo, v.is_string() ? v.get<std::string>() : v.dump()));
}

// A decimal the column cannot keep exactly: the data layer is the judge; the message says what
// the operator can change.
Valor _decimal_para_coluna(const Campo& campo, const Coluna& coluna, const Decimal& d) {
    try {
        return normalizar(coluna, Valor{d.texto()});
    } catch (const std::exception&) {
        // Tells the two causes apart: with 2 places, 1.005 changes when quantized, so the places
        // are at fault; 1.50 does not, so the size is. A value with both problems gets the first
        // message.
        if (d.quantizar(coluna.casas) != d)
            _falhar(fmt::format("{} aceita no máximo {} casas decimais.", campo.rotulo, coluna.casas));
        _falhar(fmt::format("{} tem valor grande demais para ser guardado.", campo.rotulo));
    }
}

// Characters the operator may type into a text column. A secret column is declared twice its
// clear limit plus 64, room for the protected form the data layer stores.
size_t _limite_de_texto(const Coluna& coluna) {
    if (coluna.tamanho <= 0) return 0;
    // A declared size of 264 leaves (264 - 64) / 2 = 100 characters. A result of 0 makes
    // _texto_para_coluna skip the length check.
    if (coluna.segredo) return coluna.tamanho > 64 ? size_t(coluna.tamanho - 64) / 2 : 0;
    return size_t(coluna.tamanho);
}

Valor _texto_para_coluna(const Campo& campo, const Coluna& coluna, std::string t) {
    size_t limite = _limite_de_texto(coluna);
    if (limite > 0 && texto::caracteres(t) > limite)
        _falhar(fmt::format("{} aceita no máximo {} caracteres.", campo.rotulo, limite));
    return t;
}

}  // namespace

Convertido _converter(const Campo& c, const Json& v) {
    // Comes before the empty test, so an absent checkbox is false even when the field is required.
    if (c.tipo == "booleano") return _verdade(v);
    if (_vazio(v)) {
        if (c.obrigatorio) _falhar(fmt::format("O campo {} é obrigatório.", c.rotulo));
        return std::monostate{};
    }
    if (_tipo_texto(c.tipo)) {
        auto t = _como_texto(v);
        if (!t) _valor_invalido(c, v);
        return _texto_da_opcao(c, std::string(texto::aparar(*t)));
    }
    if (_tipo_inteiro(c.tipo)) return _converter_inteiro(c, v);
    if (_tipo_decimal(c.tipo)) return _converter_decimal(c, v);
    if (c.tipo == "data") return _converter_data(c, v);
    return v;
}

Valor valor_para_coluna(const Campo& campo, const Coluna& coluna, const Convertido& valor) {
    if (vazio(valor)) {
        // Independent of campo.obrigatorio: an optional field left blank is still refused when its
        // column takes no null.
        if (!coluna.anulavel) _falhar(fmt::format("O campo {} é obrigatório.", campo.rotulo));
        return std::monostate{};
    }
    // What a passed-through value holds, as one of the converted kinds.
    Convertido v = valor;
    // j points into valor, not into the copy v, so assigning v below leaves it valid.
    if (auto* j = std::get_if<Json>(&valor)) {
        if (j->is_string()) v = j->get<std::string>();
        else if (j->is_boolean()) v = j->get<bool>();
        else if (j->is_number_integer()) v = j->get<int64_t>();
        else _valor_invalido(campo, *j);
    }
    // Declared to return Valor though it only throws, so each case can end with return invalido().
    auto invalido = [&]() -> Valor {
        _falhar(fmt::format("Valor inválido em {}.", campo.rotulo));
    };
    switch (coluna.tipo) {
        case TipoColuna::Texto:
            if (auto* t = std::get_if<std::string>(&v)) return _texto_para_coluna(campo, coluna, *t);
            // The limit applies to the written digits: 12345 does not fit a column of 4.
            if (auto* n = std::get_if<int64_t>(&v)) return _texto_para_coluna(campo, coluna, std::to_string(*n));
            if (auto* d = std::get_if<Decimal>(&v)) return _texto_para_coluna(campo, coluna, d->texto());
            return invalido();
        case TipoColuna::Inteiro:
            // A Decimal matches neither kind tried here and is refused, even when whole; nothing
            // is rounded.
            if (auto* n = std::get_if<int64_t>(&v)) return *n;
            if (auto* t = std::get_if<std::string>(&v)) {
                // A select whose values are digits stores the chosen number.
                if (auto n = _ler_inteiro(texto::aparar(*t))) return *n;
                _falhar(fmt::format("{} deve ser um número inteiro.", campo.rotulo));
            }
            return invalido();
        case TipoColuna::Booleano:
            if (auto* b = std::get_if<bool>(&v)) return int64_t{*b ? 1 : 0};
            // Any nonzero number is stored as 1, so 7 becomes 1.
            if (auto* n = std::get_if<int64_t>(&v)) return int64_t{*n != 0 ? 1 : 0};
            return invalido();
        case TipoColuna::Decimal:
            if (auto* d = std::get_if<Decimal>(&v)) return _decimal_para_coluna(campo, coluna, *d);
            if (auto* n = std::get_if<int64_t>(&v)) return _decimal_para_coluna(campo, coluna, Decimal(*n));
            return invalido();
        case TipoColuna::Instante:
            if (auto* t = std::get_if<Instante>(&v)) return texto_armazenado(*t);
            return invalido();
    }
    // Every case above returns, so this is reached only by a coluna.tipo outside the listed ones.
    return invalido();
}

// The name must match exactly, and the first match wins. The pointer refers into campos, so it is
// valid only while that vector lives and is not reallocated.
const Campo* campo_por_nome(const std::vector<Campo>& campos, std::string_view nome) {
    for (auto& c : campos)
        if (c.nome == nome) return &c;
    return nullptr;
}

}  // namespace pelmar::core
