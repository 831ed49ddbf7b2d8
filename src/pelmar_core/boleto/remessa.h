// CNAB remittance files: CNAB 240 (FEBRABAN) for the five banks, with the fields Banco do Brasil,
// Caixa (SIGCB) and Sicoob place their own way, and CNAB 400 for Itaú and Bradesco. Built from
// plain records, no database. Every record goes through Registro, which knows each field's width,
// refuses a number that does not fit or carries a sign, and checks the record's length, so a file
// never comes out with shifted columns: either a whole file or a RemessaError, never a part.
// Text fields are plain upper-case ASCII; lines end with CR LF, the last one included.
#pragma once

#include "pelmar_core/base/decimal.h"
#include "pelmar_core/boleto/nucleo.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmar::core::boleto::remessa {

class RemessaError : public BoletoError {
public:
    using BoletoError::BoletoError;
};

using Data = std::chrono::year_month_day;
// The machine's local wall-clock time, as the bank reads the file's date and time.
using Momento = std::chrono::local_seconds;
Momento agora_local();

// One title and what to do with it.
struct TituloRemessa {
    std::string nosso_numero;
    std::string numero_documento;
    Data vencimento;
    Decimal valor;
    Data emissao;
    std::string sacado_nome;
    std::string sacado_documento;
    std::string sacado_endereco;
    std::string sacado_bairro;
    std::string sacado_cep;
    std::string sacado_cidade;
    std::string sacado_uf;
    std::string especie = "02";
    std::string aceite = "N";
    std::optional<Decimal> juros_mensal;      // percent per month
    std::optional<Decimal> multa_percentual;  // percent
    std::optional<Decimal> desconto;          // amount
    int dias_protesto = 0;                    // 0: no protest
    std::string movimento = "Entrada";        // a name of MOVIMENTOS
};

// The beneficiary and its account as the bank knows them.
struct CedenteRemessa {
    std::string banco_codigo;
    std::string banco_nome;
    std::string nome;
    std::string documento;
    std::string agencia;
    std::string agencia_dv;
    std::string conta;
    std::string conta_dv;
    std::string carteira;
    std::string variacao_carteira;  // Banco do Brasil; blank sends 000
    std::string convenio;
    std::string codigo_cedente;  // also Bradesco's company code in its CNAB 400 header
    std::int64_t numero_remessa = 1;
    std::vector<std::string> mensagens;  // the first two go into the CNAB 240 lot header
};

struct Movimento {
    std::string_view nome;
    std::string_view cnab240;
    std::string_view cnab400;
};
inline constexpr Movimento MOVIMENTOS[] = {
    {"Entrada", "01", "01"},   {"Baixa", "02", "02"},           {"AlterarVencimento", "06", "06"},
    {"Protestar", "09", "09"}, {"SustarProtesto", "10", "18"},
};

// Interest per day is the monthly rate over the commercial month.
inline constexpr int DIAS_DO_MES_COMERCIAL = 30;

// Positional record: fields appended left to right, each at its width.
class Registro {
public:
    explicit Registro(int tamanho) : tamanho_(tamanho) { texto_.reserve(static_cast<std::size_t>(tamanho)); }

    // Digits only, right-aligned, zero-filled; more digits than the width is a RemessaError, and
    // so is a negative number (the file has no sign: it would reach the bank as positive).
    Registro& N(std::string_view valor, int largura);
    Registro& N(std::int64_t valor, int largura);
    // Amount rounded to two places (ties to even), digits without point; none is zero; negative
    // is a RemessaError.
    Registro& V(const std::optional<Decimal>& valor, int largura);
    // Plain text, cut to the width and filled with blanks.
    Registro& A(std::string_view texto, int largura);
    // Day, month, year in 8 or 6 digits; zeros when there is no date.
    Registro& D8(const std::optional<Data>& data);
    Registro& D6(const std::optional<Data>& data);
    Registro& literal(std::string_view texto);
    Registro& brancos(int quantidade);
    Registro& zeros(int quantidade);

    int posicao() const { return static_cast<int>(texto_.size()); }
    // The record; a length other than the layout's is a programming error and raises.
    std::string fechar() const;

private:
    Registro& data(const std::optional<Data>& d, bool ano_com_4);
    [[noreturn]] void negativo(std::string_view valor) const;
    int tamanho_;
    std::string texto_;
};

struct Conferencia {
    std::vector<std::string> erros;   // each prevents the file
    std::vector<std::string> avisos;  // worth the operator's attention only
};

struct Validacao {
    bool ok = false;
    std::vector<std::string> problemas;
    int registros = 0;
};

// The remittance file's bytes. `layout`: "cnab240"/"240" or "cnab400"/"400", any case.
// `momento` defaults to the local time now.
std::string gerar(std::string_view layout, const CedenteRemessa& cedente, const std::vector<TituloRemessa>& titulos,
                  std::optional<Momento> momento = std::nullopt);

// Errors (in a fixed order) and warnings, each message once, at most 12 of each. A negative
// amount, rate or day count of a title is an error naming the field.
Conferencia conferir(const CedenteRemessa& cedente, const std::vector<TituloRemessa>& titulos,
                     std::string_view layout);

// Re-reads a file and checks record lengths, numbering and trailer counts (not the layout).
// Answers for any bytes.
Validacao validar_arquivo(std::string_view conteudo);

// "CB" + day + month + remittance number (at least 2 digits) + ".REM".
std::string nome_do_arquivo(const CedenteRemessa& cedente, std::optional<Momento> momento = std::nullopt);

// Whether the layout can tell the bank about the fine. True for every layout here: Itaú's CNAB 400
// carries it in the optional fine record (type 2) after the title's detail.
bool carrega_multa(std::string_view banco_codigo, std::string_view layout);

std::string codigo_movimento(std::string_view movimento, std::string_view layout);

// Late interest per day in reais, rounded to cents (ties to even); 0 without monthly interest.
Decimal juros_por_dia(const TituloRemessa& titulo);

std::string gerar_240(const CedenteRemessa& cedente, const std::vector<TituloRemessa>& titulos, Momento momento);
std::string gerar_400(const CedenteRemessa& cedente, const std::vector<TituloRemessa>& titulos, Momento momento);

// Upper-case printable ASCII: compatibility decomposition, marks dropped, anything else a blank.
std::string sem_acento(std::string_view texto);

}  // namespace pelmar::core::boleto::remessa
