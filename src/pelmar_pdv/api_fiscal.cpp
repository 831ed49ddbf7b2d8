// The fiscal documents at the counter: the NFC-e issued again for a sale left without one, the
// status the settings and the payment screens read, and the NF-e recipient found by CPF/CNPJ or
// created and completed from the counter. The issue itself belongs to the fiscal services, which
// answer every failure they expect inside their dictionary; the bridge passes it on unchanged.
#include <fmt/format.h>

#include "pelmar_core/base/texto.h"
#include "pelmar_core/boleto/nucleo.h"
#include "pelmar_core/database.h"
#include "pelmar_core/models/pessoa.h"
#include "pelmar_core/models/venda.h"
#include "pelmar_core/services/fiscal/nfce_contingencia_service.h"
#include "pelmar_core/services/fiscal/nfce_service.h"
#include "pelmar_core/services/fiscal/nfe_venda_service.h"
#include "pelmar_core/services/pessoas/pessoa_service.h"
#include "pelmar_pdv/api.h"

namespace pelmar::pdv {

using namespace core;

namespace {

// A text field of the recipient's data: blanks around it removed, anything but text is empty.
std::string _texto(const Json& dados, const char* chave) {
    const Json v = dados.value(chave, Json());
    return v.is_string() ? std::string(texto::aparar(v.get<std::string>())) : std::string();
}

Json _lista(const std::vector<std::string>& itens) {
    Json lista = Json::array();
    for (const auto& i : itens) lista.push_back(i);
    return lista;
}

// The recipient card of both answers; the address and the registration number let the
// completion form show what is already stored, so the operator types only what is missing.
Json _cliente_nfe(const pessoa_service::FichaPessoa& ficha) {
    const Pessoa& p = *ficha.pessoa;
    Json endereco = Json::object();
    if (!ficha.enderecos.empty()) {
        const PessoaEndereco& e = *ficha.enderecos.front();
        endereco = {{"cep", e.cep.value_or("")},           {"logradouro", e.logradouro.value_or("")},
                    {"numero", e.numero.value_or("")},     {"bairro", e.bairro.value_or("")},
                    {"cidade", e.cidade.value_or("")},     {"uf", e.uf.value_or("")},
                    {"cod_municipal", e.cod_municipal.value_or("")}};
    }
    return {{"id", p.id},
            {"nome", p.nome_razao_social},
            {"cpf_cnpj", p.cpf_cnpj.value_or("")},
            {"ie_rg", p.ie_rg.value_or("")},
            {"endereco", std::move(endereco)}};
}

}  // namespace

Json PdvApi::emitir_nfce(const Json& venda_id) {
    if (!_operador()) return _sem_login();
    auto id = _inteiro_positivo(venda_id);
    if (!id) return _falha("Venda inválida: informe o identificador da venda (número inteiro maior que zero).");
    auto sessao = database::nova_sessao();
    // A cancelled sale was given back and a return is no sale: a receipt for either would
    // declare a sale that did not happen.
    if (auto venda = sessao.obter<Venda>(*id)) {
        if (venda->tipo != "Venda")
            return _falha(fmt::format("O registro {} é uma devolução ou troca: não se emite NFC-e para ele.", venda->numero));
        if (venda->status == "Cancelada")
            return _falha(fmt::format("A venda {} está cancelada: não se emite NFC-e para ela.", venda->numero));
    }
    sessao.rollback();  // the issue takes the write lock from a clean transaction
    // The stored certificate password, and the DANFCe printed as after a sale.
    return _emitir_nfce(sessao, *id);
}

Json PdvApi::estado_nfce() {
    auto sessao = database::nova_sessao();
    return _sucesso(nfce_service::estado(sessao));
}

Json PdvApi::nfe_habilitada() {
    auto sessao = database::nova_sessao();
    return _sucesso({{"habilitada", nfe_venda_service::habilitada(sessao)}});
}

// Both recipient operations read or change a person's data, so they take a signed-in operator
// (the counter always has one while it sells).
Json PdvApi::buscar_cliente_nfe(const std::string& documento) {
    if (!_operador()) return _sem_login();
    const std::string digitos = boleto::nucleo::apenas_digitos(documento);
    if (digitos.empty()) return _falha("Informe o CPF/CNPJ do cliente.");
    auto sessao = database::nova_sessao();
    auto ficha = pessoa_service::por_documento(sessao, digitos);
    if (!ficha) return _sucesso({{"encontrado", false}});
    const auto pendencias = nfe_venda_service::cliente_apto(ficha->pessoa.get(), ficha->enderecos);
    return _sucesso({{"encontrado", true},
                     {"apto", pendencias.empty()},
                     {"pendencias", _lista(pendencias)},
                     {"cliente", _cliente_nfe(*ficha)}});
}

Json PdvApi::criar_cliente_nfe(const Json& dados) {
    if (!_operador()) return _sem_login();
    const std::string documento = boleto::nucleo::apenas_digitos(_texto(dados, "cpf_cnpj"));
    const Json campos = {{"nome_razao_social", _texto(dados, "nome_razao_social")},
                         {"cpf_cnpj", documento},
                         {"pessoa_fisica", documento.size() != 14},
                         {"e_cliente", true},
                         {"ie_rg", _texto(dados, "ie_rg")}};
    const Json endereco = {{"cep", _texto(dados, "cep")},           {"logradouro", _texto(dados, "logradouro")},
                           {"numero", _texto(dados, "numero")},     {"bairro", _texto(dados, "bairro")},
                           {"cidade", _texto(dados, "cidade")},     {"uf", _texto(dados, "uf")},
                           {"cod_municipal", _texto(dados, "cod_municipal")}};
    const Json id = dados.value("id", Json());
    std::optional<int64_t> pessoa_id;
    if (!id.is_null()) {
        pessoa_id = _inteiro_positivo(id);
        if (!pessoa_id) return _falha("Cliente inválido: o identificador deve ser um número inteiro maior que zero.");
    }
    try {
        // The authority refuses a note to a document with wrong check digits (208, 237): refused
        // here, before the recipient is written, as the consumer's document is at payment.
        pessoa_service::documento_conferido(documento);
    } catch (const pessoa_service::PessoaInvalidaError& e) {
        return _falha(e);
    }
    auto sessao = database::nova_sessao();
    pessoa_service::FichaPessoa ficha;
    try {
        if (pessoa_id) {
            // Only these data change: the person's other roles, limit, phones and addresses stay.
            ficha = pessoa_service::alterar(sessao, *pessoa_id, campos, endereco);
        } else {
            Json nova = campos;
            nova["enderecos"] = Json::array({endereco});
            ficha = pessoa_service::salvar(sessao, nova);
        }
    } catch (const pessoa_service::PessoaInvalidaError& e) {
        return _falha(e);
    }
    const auto pendencias = nfe_venda_service::cliente_apto(ficha.pessoa.get(), ficha.enderecos);
    Json cliente = _cliente_nfe(ficha);
    return _sucesso({{"apto", pendencias.empty()},
                     {"pendencias", _lista(pendencias)},
                     {"cliente", {{"id", cliente["id"]}, {"nome", cliente["nome"]}, {"cpf_cnpj", cliente["cpf_cnpj"]}}}});
}

PdvApi::DocumentoFiscal PdvApi::_emitir_documento_fiscal(Sessao& sessao, const Venda& venda,
                                                         std::optional<int64_t> cliente_nfe_id,
                                                         nfce_contingencia::EmissaoNaVenda* nfce) {
    // The sale is committed and paid: whatever goes wrong here (the database included) comes
    // back inside the result, so that the page never takes a recorded sale for a failed one.
    DocumentoFiscal documento;
    Json* resultado = cliente_nfe_id ? &documento.nfe : &documento.nfce;
    try {
        // What came before is committed; a read left open would keep the issue from taking the
        // write lock under which its number is drawn.
        sessao.rollback();
        if (cliente_nfe_id) {
            documento.nfe = nfe_venda_service::emitir_da_venda(sessao, venda.id, *cliente_nfe_id, "", true);
        } else if (nfce) {
            // What the sale's commit decided and drew: only the send and its record are left.
            documento.nfce = nfce->emitir(sessao, venda.id, "", true);
        } else {
            const bool emite = nfce_service::habilitada(sessao);
            sessao.rollback();
            if (emite) documento.nfce = _emitir_nfce(sessao, venda.id);
        }
    } catch (const std::exception& e) {
        *resultado = {{"ok", false}, {"erro", nfce_service::traduzir_erro(e)}};
        try {
            sessao.rollback();
        } catch (const std::exception&) {
            // The session drops its connection; the receipt that may follow opens another.
        }
    }
    return documento;
}

}  // namespace pelmar::pdv
