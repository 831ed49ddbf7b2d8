// Persons (customers, suppliers and the other roles) with their addresses, phones and e-mails:
// listing and searching, reading, saving, activation and deletion. A CPF/CNPJ is kept as its
// digits only and belongs to one person. Every operation takes the company session first; the
// writing ones validate everything before they change anything and commit themselves, so a
// refused input leaves the person and its lists exactly as stored.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pelmar_core/base/erros.h"
#include "pelmar_core/base/json.h"
#include "pelmar_core/dados/sessao.h"
#include "pelmar_core/models/pessoa.h"

namespace pelmar::core::pessoa_service {

// Bad input of a person (or an unknown id); the message is shown to the user as it stands.
PELMAR_ERRO_VALOR(PessoaInvalidaError);

struct Papel {
    std::string_view chave;   // as the listing and references take it ("cliente")
    std::string_view coluna;  // "e_cliente"
    std::string_view rotulo;  // as messages show it ("Cliente")
    bool Pessoa::*membro;
};
// The eight roles in their fixed order.
inline constexpr std::array<Papel, 8> PAPEIS{{
    {"cliente", "e_cliente", "Cliente", &Pessoa::e_cliente},
    {"fornecedor", "e_fornecedor", "Fornecedor", &Pessoa::e_fornecedor},
    {"vendedor", "e_vendedor", "Vendedor", &Pessoa::e_vendedor},
    {"transportadora", "e_transportadora", "Transportadora", &Pessoa::e_transportadora},
    {"operador", "e_operador", "Operador", &Pessoa::e_operador},
    {"funcionario", "e_funcionario", "Funcionário", &Pessoa::e_funcionario},
    {"tecnico", "e_tecnico", "Técnico", &Pessoa::e_tecnico},
    {"administrador", "e_administrador", "Administrador", &Pessoa::e_administrador},
}};
// The role of that key, or null.
const Papel* papel(std::string_view chave);

// The labels of the person's roles joined by ", " in the fixed order, or "cadastro" without any.
std::string descrever_papeis(const Pessoa& pessoa);

// The digits of `documento`; none gives no document. A count other than 11 or 14 raises
// "CPF/CNPJ deve ter 11 ou 14 dígitos.". Check digits are not verified.
std::optional<std::string> normalizar_documento(std::string_view documento);

// normalizar_documento with the check digits verified as the tax authority verifies them (a
// document of one digit repeated has right digits and is still refused): a wrong CPF raises
// "CPF inválido: confira os dígitos.", a wrong CNPJ "CNPJ inválido: confira os dígitos.".
std::optional<std::string> documento_conferido(std::string_view documento);

// Whether 11 digits are a CPF, or 14 digits a CNPJ, whose two check digits are right.
bool cpf_valido(std::string_view digitos);
bool cnpj_valido(std::string_view digitos);

// A person with its three lists, each in insertion order (the first address is the fiscal one).
struct FichaPessoa {
    std::shared_ptr<Pessoa> pessoa;
    std::vector<std::shared_ptr<PessoaEndereco>> enderecos;
    std::vector<std::shared_ptr<PessoaTelefone>> telefones;
    std::vector<std::shared_ptr<PessoaEmail>> emails;
};

// Persons in name order (then id), each with its lists; only the persons returned have their lists
// loaded. `papel` (a key of PAPEIS; empty or none for all) keeps the holders of that role, an
// unknown key raises "Papel desconhecido: {papel}". A filter (trimmed) keeps those whose name or
// nickname contains it ignoring case and accents, or, when it holds digits, whose document equals
// those digits exactly (a partial document matches nobody). `limite` keeps the first ones only.
// The search runs in memory over an index of the file's persons that follows every change of a
// name, nickname, document, role or active state, whichever program makes it.
std::vector<FichaPessoa> listar(Sessao& sessao, std::optional<std::string_view> papel = std::nullopt,
                                std::string_view filtro = {}, bool incluir_inativos = true,
                                std::optional<std::size_t> limite = std::nullopt);

// The person with its lists; "Registro não encontrado." when the id does not exist.
FichaPessoa obter(Sessao& sessao, int64_t pessoa_id);

// The person holding that document (its digits are compared), whatever its roles or active state,
// with its lists; none when nobody has it or the text holds no digit. Should two persons share the
// document (synchronization does not prevent it), the one with the lowest id.
std::optional<FichaPessoa> por_documento(Sessao& sessao, std::string_view documento);

// Creates (no `id`) or edits a person from a dictionary of fields, a full replacement of its scalar
// fields: an absent key takes its default, and `cliente_desde` and `pontos` are never changed.
// Checks, in order: the name (trimmed) is required; the document normalized; no other person has
// it ("CPF/CNPJ já cadastrado como {papeis} (“{nome}”)."); the credit limit (commas become dots:
// "1500,50" is 1500.50, "1.500,50" is refused; not negative, at most 2 places); an edited id
// exists ("Registro não encontrado."); every other field, `aniversario` as an ISO date or
// date-time ("Data inválida (use AAAA-MM-DD)."). The lists `telefones`, `emails`, `enderecos` are
// replaced only when their key is present (a phone without number, an e-mail without address and
// an address without logradouro, CEP and city are dropped). Commits; returns the person read again.
FichaPessoa salvar(Sessao& sessao, const Json& dados);

// Changes only the fields present in `campos` of an existing person, each read and checked as
// `salvar` reads it (the name stays required, the document unique), and, when `primeiro_endereco`
// is an address `salvar` would keep, makes it the person's first address: the stored first address
// takes exactly its values (one is added when there is none), the other addresses stay. Lists in
// `campos` are ignored; every other datum keeps its value. Commits; returns the person read again.
FichaPessoa alterar(Sessao& sessao, int64_t pessoa_id, const Json& campos, const Json& primeiro_endereco = Json());

// Sets `ativo` and commits; "Registro não encontrado." for an unknown id.
std::shared_ptr<Pessoa> definir_ativo(Sessao& sessao, int64_t pessoa_id, bool ativo);

// Deletes the person with its addresses, phones and e-mails in one commit, without looking at
// sales, titles or orders that refer to it; "Registro não encontrado." for an unknown id.
void excluir(Sessao& sessao, int64_t pessoa_id);

}  // namespace pelmar::core::pessoa_service
