#include "pelmar_core/services/fiscal/danfce_service.h"

#include <memory>
#include <string>

#include <fmt/format.h>

#include "pelmar_core/acbr/biblioteca.h"
#include "pelmar_core/acbr/config.h"
#include "pelmar_core/models/empresa.h"
#include "pelmar_core/models/fiscal.h"
#include "pelmar_core/models/venda.h"
#include "pelmar_core/services/fiscal/nfce_contingencia.h"

namespace pelmar::core::danfce_service {

namespace {

Json _erro(std::string mensagem) { return Json{{"ok", false}, {"erro", std::move(mensagem)}}; }

bool _preenchido(const std::optional<std::string>& v) { return v && !v->empty(); }

// What the library loads for the note: the authorized XML kept with it, the signed offline XML
// of a note still waiting (its QR Code carries that signature), else the key, by which the
// library finds the authorized XML in its own folder. Empty: the note has nothing to print.
std::string _xml_para_carregar(const NotaSaida& nota) {
    if (nota.status == "Autorizada") {
        if (_preenchido(nota.xml_autorizado)) return *nota.xml_autorizado;
        return nota.chave.value_or("");
    }
    if (nota.status == nfce_contingencia::SITUACAO_CONTINGENCIA && _preenchido(nota.xml_contingencia)) return *nota.xml_contingencia;
    return "";
}

}  // namespace

Json reimprimir(Sessao& sessao, int64_t venda_id) {
    std::string xml, senha, ini;
    Json resposta;
    try {
        auto venda = sessao.obter<Venda>(venda_id);
        if (!venda) return _erro(fmt::format("Venda {} não encontrada.", venda_id));
        auto nota = venda->nota_saida_id ? sessao.obter<NotaSaida>(*venda->nota_saida_id) : nullptr;
        if (nota && nota->modelo == "65") xml = _xml_para_carregar(*nota);
        if (xml.empty())
            return _erro(fmt::format("A venda {} não tem NFC-e autorizada para reimprimir.", venda->numero));
        auto empresa = acbr::config::validar_para_emissao(sessao);
        senha = empresa->senha_certificado.value_or("");
        ini = acbr::config::gerar_ini(sessao, "65").string();
        resposta = {{"ok", true},
                    {"numero", venda->numero},
                    {"nota", nota->numero.value_or("")},
                    {"chave", nota->chave.value_or("")}};
        sessao.rollback();  // no snapshot or lock held while the library prints
    } catch (const std::exception& e) {
        // The fiscal settings' own message (certificate, CSC, folders) says what to fix.
        sessao.rollback();
        return _erro(e.what());
    }
    try {
        acbr::BibliotecaAcbr biblioteca("nfe", ini, "", senha);
        acbr::UsoAcbr uso(biblioteca);
        biblioteca.chamar("LimparLista");
        biblioteca.chamar("CarregarXML", xml);
        // One copy on the fiscal printer of the settings (and the PDF), the consumer's copy.
        biblioteca.chamar("Imprimir", "", 1, "", "False", "", "True", "False");
    } catch (const acbr::AcbrIndisponivelError& e) {
        return _erro(e.what());
    } catch (const std::exception& e) {
        return _erro(fmt::format("O DANFCe não foi impresso: {}", e.what()));
    }
    return resposta;
}

}  // namespace pelmar::core::danfce_service
