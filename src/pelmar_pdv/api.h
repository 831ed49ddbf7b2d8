// The bridge between the page and the core: one PdvApi per process, whose public operations the
// page calls by name through the catalogue (catalogo_pdv). Every operation except the window
// ones answers the envelope: `ok`, and on failure `erro` plus, by kind, `requer_login` true or
// `requer_autorizacao` = the missing permission key. Between calls the bridge keeps only three
// fields: the window, the station's id and the signed-in operator's id. No GUI type here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "pelmar_core/base/decimal.h"
#include "pelmar_core/base/json.h"
#include "pelmar_core/versao.h"
#include "pelmar_pdv/ponte.h"

namespace pelmar::pdv {

// One release: the program and the core it ships with carry the same version.
inline constexpr std::string_view VERSAO = core::VERSAO;
// Every permission check of this application is made in the "pdv" scope.
inline constexpr std::string_view ESCOPO = "pdv";

// What the bridge asks of its window. The desktop shell implements it; the browser shell has none.
class Janela {
public:
    virtual ~Janela() = default;
    virtual void alternar_tela_cheia() = 0;
    virtual void minimizar() = 0;
    virtual void fechar() = 0;  // destroys the window, which ends the event loop
};

class PdvApi {
public:
    PdvApi() = default;
    PdvApi(const PdvApi&) = delete;
    PdvApi& operator=(const PdvApi&) = delete;

    // Called once by main with the window it created. Not in the catalogue: the page never
    // gets to swap the window. The window must outlive its use by the bridge.
    void definir_janela(Janela* janela);

    // Window operations: answer nothing, and do nothing while no window has been set.
    void alternar_tela_cheia();
    void minimizar();
    void fechar();

    // Helpers of the operations. Names with a leading underscore are never in the catalogue.

    // A decimal leaves the bridge as the floating-point number of the same value; anything
    // else passes unchanged (an absent decimal becomes null).
    static Json _json(const Decimal& valor);
    static Json _json(const std::optional<Decimal>& valor);
    template <typename T>
        requires(!std::is_same_v<std::remove_cvref_t<T>, Decimal> &&
                 !std::is_same_v<std::remove_cvref_t<T>, std::optional<Decimal>>)
    static Json _json(T&& valor) {
        return Json(std::forward<T>(valor));
    }

    // ok false, "Faça login para continuar.", requer_login true.
    static Json _sem_login();
    // The envelope of a success with the operation's keys merged at the top level, and of a
    // plain failure.
    static Json _sucesso(Json campos = Json::object());
    static Json _falha(std::string_view erro);

    // "data:<type>;base64,<content>" of the file, or empty text when the path is none or empty,
    // or names no readable regular file. The type comes from the extension, "image/png" when unknown.
    static std::string _logotipo_base64(const std::optional<std::string>& caminho);

private:
    Janela* _window = nullptr;
    std::optional<int64_t> _terminal;
    std::optional<int64_t> _usuario;
};

// The operations the page may call, with their arguments and defaults. An operation joins the
// table when it works; until then the page gets "Operação desconhecida".
const Catalogo& catalogo_pdv();

}  // namespace pelmar::pdv
