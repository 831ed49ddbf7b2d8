// What the pieces of the bank-slip service share and nobody else uses: finding a slip and its
// account, the bank and its free-field data, the payer, dates and amounts as slips show them,
// the printed data, and turning the bank-slip modules' errors into the service's.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pelmar_core/boleto/bancos.h"
#include "pelmar_core/boleto/pdf.h"
#include "pelmar_core/models/pessoa.h"
#include "pelmar_core/services/cobranca/boleto_service.h"
#include "pelmar_core/services/comunicacao/email_service.h"

namespace pelmar::core::boleto_service::detalhe {

namespace bancos = core::boleto::bancos;

[[noreturn]] void falhar(std::string mensagem);

// Runs `f`, any error of the bank-slip modules or of the e-mail service becoming the service's
// own with the same message.
template <class F> auto com_mensagens_do_boleto(F&& f) {
    try {
        return f();
    } catch (const core::boleto::BoletoError& e) {
        falhar(e.what());
    } catch (const email_service::EmailInvalidoError& e) {
        falhar(e.what());
    }
}

// The slip, or "Boleto {id} não encontrado.".
std::shared_ptr<Boleto> boleto(Sessao& sessao, int64_t boleto_id);

// The slip's account, else the first active one; `mensagem` when there is none.
std::shared_ptr<ContaCobranca> conta_do_boleto(Sessao& sessao, const Boleto& b, std::string_view mensagem);
inline constexpr std::string_view SEM_CONTA_EMISSAO =
    "Nenhuma conta de cobrança cadastrada. Cadastre o cedente em Cadastros ▸ Contas de Cobrança antes de emitir "
    "boletos.";
inline constexpr std::string_view SEM_CONTA =
    "Nenhuma conta de cobrança cadastrada. Cadastre o cedente em Cadastros ▸ Contas de Cobrança.";
std::shared_ptr<ContaCobranca> primeira_conta_ativa(Sessao& sessao);

// The account's bank (its table's message for an unknown key) and free-field data.
const bancos::Banco& banco(const ContaCobranca& conta);
bancos::Cedente cedente(const ContaCobranca& conta);

// The our-number as printed: with "-" and the bank's check digit when the bank has one.
std::string nosso_numero_exibido(const bancos::Banco& banco, const bancos::Cedente& cedente,
                                 std::string_view nosso_numero);

// The calendar date of a stored instant (UTC), and as day/month/year.
std::chrono::year_month_day dia(Instante t);
std::string data_br(Instante t);
Instante meia_noite(std::chrono::year_month_day d);

// The slip's document number, else its id.
std::string documento(const Boleto& b);

// The payers of a set of slips with their first addresses, read in a few queries (a remittance
// of thousands of slips must not read one customer at a time).
struct EnderecoPagador {
    std::string logradouro;  // street and number, the non-empty ones joined by ", "
    std::string bairro, cep, cidade, uf;
};
class Pagadores {
public:
    Pagadores(Sessao& sessao, const std::vector<std::shared_ptr<Boleto>>& boletos);
    // The slip's override, else the customer's, else `padrao`.
    std::string nome(const Boleto& b, std::string_view padrao = {}) const;
    std::string documento(const Boleto& b) const;
    // The customer's first address, or none.
    const EnderecoPagador* endereco(const Boleto& b) const;

private:
    std::unordered_map<int64_t, std::shared_ptr<Pessoa>> pessoas_;
    std::unordered_map<int64_t, EnderecoPagador> enderecos_;
};

// The charges' texts, the account's fixed instructions, the slip's own and the protest line.
std::vector<std::string> instrucoes_impressas(const Boleto& b, const ContaCobranca& conta);

// Everything the slip PDF prints, from the stored records ("Emita o boleto antes de imprimir: sem
// código de barras não há o que pagar." without a barcode).
core::boleto::pdf::DadosBoleto dados_do_pdf(Sessao& sessao, const Boleto& b, const Pagadores& pagadores);

// Ids in chunks small enough for one statement's parameters: "?,?,?" and the values.
template <class F> void em_blocos(const std::vector<int64_t>& ids, F&& f) {
    constexpr std::size_t BLOCO = 500;
    for (std::size_t i = 0; i < ids.size(); i += BLOCO) {
        std::string marcas;
        std::vector<Parametro> params;
        for (std::size_t j = i; j < std::min(ids.size(), i + BLOCO); ++j) {
            marcas += marcas.empty() ? "?" : ",?";
            params.emplace_back(ids[j]);
        }
        f(marcas, std::move(params));
    }
}

}  // namespace pelmar::core::boleto_service::detalhe
