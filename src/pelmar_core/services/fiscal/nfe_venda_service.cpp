/*
 * Issues the NF-e of a sale through the shared nota_da_venda::emitir, adding one step:
 * _verificar_cliente, passed as a callback, loads the recipient and turns the gaps found by
 * cliente_apto into one message. The check itself reads no database, so it can also run on a
 * customer already in memory.
 */
#include "pelmar_core/services/fiscal/nfe_venda_service.h"

#include "pelmar_core/base/texto.h"
#include "pelmar_core/services/fiscal/nota_da_venda.h"

namespace pelmar::core::nfe_venda_service {

namespace {

bool _vazio(const std::optional<std::string>& v) { return !v || texto::aparar(*v).empty(); }

// The recipient, loaded with its addresses, must be fit before a note is built.
std::optional<std::string> _verificar_cliente(Sessao& sessao, std::optional<int64_t> cliente_id) {
    std::shared_ptr<Pessoa> cliente = cliente_id ? sessao.obter<Pessoa>(*cliente_id) : nullptr;
    std::vector<std::shared_ptr<PessoaEndereco>> enderecos;
    if (cliente) enderecos = sessao.consultar<PessoaEndereco>("WHERE pessoa_id = ? ORDER BY id", {cliente->id});
    // A missing id and an id with no row both arrive here as null and give the same answer,
    // "Cliente não selecionado".
    auto faltando = cliente_apto(cliente.get(), enderecos);
    if (faltando.empty()) return std::nullopt;
    std::string lista;
    for (const auto& f : faltando) lista += (lista.empty() ? "" : "; ") + f;
    return "Cadastro do cliente incompleto: " + lista + ".";
}

}  // namespace

Json emitir_da_venda(Sessao& sessao, int64_t venda_id, int64_t cliente_id, std::string_view senha, bool imprimir) {
    return nota_da_venda::emitir(sessao, venda_id, nota_da_venda::NFE, cliente_id, senha, imprimir, &_verificar_cliente);
}

std::vector<std::string> cliente_apto(const Pessoa* cliente, const std::vector<std::shared_ptr<PessoaEndereco>>& enderecos) {
    if (!cliente) return {"Cliente não selecionado"};
    std::vector<std::string> r;
    size_t n = texto::aparar(cliente->cpf_cnpj.value_or("")).size();
    // Only the trimmed length is tested, 11 for a CPF or 14 for a CNPJ; an absent number counts as
    // length 0.
    if (n != 11 && n != 14) r.push_back("CPF/CNPJ do cliente");
    const PessoaEndereco* a = enderecos.empty() ? nullptr : enderecos.front().get();
    // The document's address needs street, district and municipality code, not only a postal code.
    if (!a || _vazio(a->logradouro) || _vazio(a->bairro)) r.push_back("Endereço do cliente");
    else if (_vazio(a->cidade) || _vazio(a->uf)) r.push_back("Cidade/UF do endereço do cliente");
    // Asked apart from the chain above, so one address can add two entries; with no address at
    // all, only "Endereço do cliente" is listed.
    if (a && _vazio(a->cod_municipal)) r.push_back("Código do município do cliente");
    return r;
}

bool habilitada(Sessao& sessao) { return nota_da_venda::habilitada(sessao, nota_da_venda::NFE); }

}  // namespace pelmar::core::nfe_venda_service
