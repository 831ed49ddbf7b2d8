// A catalogue for the shells' tests: operations that answer the arguments the dispatch handed
// them (so a test sees the defaults filled in), and operations that fail the way an uncaught
// error would. Shaped like the real rows, never shipped.
#pragma once

#include <stdexcept>
#include <vector>

#include "pelmar_pdv/api.h"
#include "pelmar_pdv/ponte.h"

namespace pelmar::pdv::teste {

inline Operacao eco(std::string nome, std::vector<Parametro> parametros) {
    return {std::move(nome), std::move(parametros),
            [](PdvApi&, const std::vector<Json>& args) { return Json(args); }};
}

inline const Catalogo& catalogo_de_teste() {
    static const Catalogo c({
        eco("sangria", {{"valor", Tipo::Texto, std::nullopt},
                        {"motivo", Tipo::Texto, Json("")},
                        {"autorizacao", Tipo::Dicionario, Json(nullptr)}}),
        eco("ultimas_vendas", {{"limite", Tipo::Inteiro, Json(20)}}),
        eco("calcular_venda", {{"itens", Tipo::Lista, std::nullopt}, {"pontos_resgatar", Tipo::Inteiro, Json(0)}}),
        eco("status", {}),
        // Refuses for want of a permission until a credential comes in its last argument.
        Operacao{"sangria_guardada",
                 {{"valor", Tipo::Texto, std::nullopt},
                  {"motivo", Tipo::Texto, Json("")},
                  {"autorizacao", Tipo::Dicionario, Json(nullptr)}},
                 [](PdvApi&, const std::vector<Json>& args) -> Json {
                     if (args[2].is_null())
                         return {{"ok", false}, {"erro", "Sem permissão para Sangria."}, {"requer_autorizacao", "Sangria"}};
                     return {{"ok", true}, {"recebidos", args}};
                 }},
        // An amount as every operation sends one: a decimal through _json.
        Operacao{"total", {}, [](PdvApi&, const std::vector<Json>&) -> Json {
                     return {{"ok", true}, {"total", PdvApi::_json(Decimal::de_texto("12.34"))}};
                 }},
        Operacao{"quebrar", {}, [](PdvApi&, const std::vector<Json>&) -> Json {
                     throw std::runtime_error("disco cheio");
                 }},
        Operacao{"quebrar_sem_mensagem", {}, [](PdvApi&, const std::vector<Json>&) -> Json { throw 42; }},
    });
    return c;
}

}  // namespace pelmar::pdv::teste
