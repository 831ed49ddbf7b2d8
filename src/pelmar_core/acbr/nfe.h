// NF-e / NFC-e documents for the fiscal library: the writer that turns an outgoing note into the
// document INI the library loads, the access key the system computes for it, the reader that
// reduces any library response (or the newest return file saved during a call) to one small fixed
// dictionary, and ServicoNfe, which performs each operation as one complete library conversation
// (open, calls in a fixed order, close, also on failure). Nothing here touches the database.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pelmar_core/base/decimal.h"
#include "pelmar_core/base/erros.h"
#include "pelmar_core/base/json.h"
#include "pelmar_core/models/empresa.h"
#include "pelmar_core/models/fiscal.h"
#include "pelmar_core/models/pessoa.h"
#include "pelmar_core/models/produto.h"

namespace pelmar::core::acbr::nfe {

// A document the library refused to sign or validate, or a cancellation justification too short.
PELMAR_ERRO_RECURSO(NfeError);

inline constexpr std::array<int, 3> STATUS_SERVICO{107, 108, 109};
inline constexpr std::array<int, 2> STATUS_AUTORIZADO{100, 150};
inline constexpr std::array<int, 3> STATUS_CANCELADO{101, 135, 155};
inline constexpr std::array<int, 4> STATUS_DENEGADO{301, 302, 303, 110};

// Every decimal digit of `s`, in order.
std::string digitos(std::string_view s);

// "Servico", "Autorizada", "Cancelada", "Denegada", "Rejeitada"; "Desconhecido" without a code.
std::string situacao_de(std::optional<int64_t> codigo);

// One line of the note with the product it names (null when it names none).
struct LinhaDocumento {
    std::shared_ptr<ItemNotaSaida> item;
    std::shared_ptr<Produto> produto;
};

// The note's customer with its addresses in storage order (the first is the fiscal one).
struct ClienteDocumento {
    std::shared_ptr<Pessoa> pessoa;
    std::vector<std::shared_ptr<PessoaEndereco>> enderecos;
};

// Everything one document is written from. `cpf_cnpj_consumidor` is the consumer's document
// typed at the counter: it becomes the recipient's CPF/CNPJ when the note has no customer.
// `pagamentos` are the note's payment parts: when what they pay (tendered less change) is the
// note's total, each is one payment entry (tPag from its kind, vPag as tendered, xPag for "99",
// the card group for card kinds) and the first carries vTroco = tendered - vNF; otherwise one
// entry of the note's payment form covers the total.
struct DadosDocumento {
    std::shared_ptr<NotaSaida> nota;
    std::shared_ptr<Empresa> empresa;
    std::vector<LinhaDocumento> linhas;
    std::optional<ClienteDocumento> cliente;
    std::optional<std::string> cpf_cnpj_consumidor;
    std::vector<std::shared_ptr<NotaSaidaPagamento>> pagamentos;
};

// The figures of one line as the document carries them: gross vProd = qCom x vUnCom to cents and
// vDesc = its own discount plus its share of the note-level discount.
struct ValoresLinha {
    Decimal vProd, vDesc;
};
struct ValoresNota {
    std::vector<ValoresLinha> linhas;
    Decimal vProd, vDesc, vNF;
};

// The note-level discount (gross sum - line discounts - valor_total) spread by each line's net
// value by largest remainder (base/rateio.h), so the shares sum to it exactly. NfeError "Os
// valores da nota não fecham com os itens." when the rest is negative or exceeds what the lines
// can carry.
ValoresNota valores_documento(const NotaSaida& nota, const std::vector<LinhaDocumento>& linhas);

// Decimal with a point and `casas` places, half to even; a null value gives "0.00".
std::string _numero(const std::optional<Decimal>& valor, int casas = 2);

// The NF-e payment code of a payment form name (exact match), "99" for anything else.
std::string _forma_pagamento(const std::optional<std::string>& forma);

// Eight digits drawn from the note's uuid: stable across resends, never equal to the note's
// number and never a trivial sequence.
std::string codigo_numerico(const NotaSaida& nota);

// The IBGE state code of a UF ("SP" -> 35), 0 for an unknown one.
int codigo_uf(std::string_view uf);

// The modulo-11 check digit of the first 43 digits of an access key.
int digito_chave(std::string_view base43);

// The 44-digit access key the document of `dados` will carry (the same the library computes).
std::string chave_documento(const DadosDocumento& dados);

// The document INI text (line feeds, sections in the fixed order).
std::string montar_ini_documento(const DadosDocumento& dados);

// The library's text parsed: empty -> {}, JSON -> its value, anything else -> {"texto": text}.
Json _resposta(std::string_view texto);

// Depth-first search for the first entry named like one of `nomes` (ignoring letter case).
std::optional<Json> _achar(const Json& valor, std::initializer_list<std::string_view> nomes);

// codigo, situacao, motivo, chave, protocolo, recibo, data_autorizacao, bruto.
Json interpretar_retorno(const Json& resposta);

// The return fields (cStat, xMotivo, chNFe, nProt, nRec, dhRecbto, arquivo) of the newest return
// file written since `inicio` under `pasta` that carries a status; {} when none. With `chave`
// non-empty only a file about that key counts, and the protocol of that key is taken from it.
Json resposta_do_disco(const std::filesystem::path& pasta, double inicio, std::string_view chave = {});

// `resultado` unchanged when it has a non-zero code or the disk has nothing; otherwise the
// interpretation of the file's fields with `lido_do_xml` = its path.
Json completar_pelo_disco(const Json& resultado, const std::filesystem::path& pasta, double inicio,
                          std::string_view chave = {});

// One library conversation per operation on the nfe module.
class ServicoNfe {
public:
    // `pasta_xml` empty: PathSalvar of section NFe of the file, else of DFe, else empty.
    explicit ServicoNfe(std::filesystem::path arquivo_config, std::string senha = {}, std::filesystem::path pasta_xml = {});

    static bool disponivel();

    const std::filesystem::path& arquivo_config() const { return arquivo_config_; }
    const std::filesystem::path& pasta_xml() const { return pasta_xml_; }

    Json status_servico();
    std::string versao();
    // `chave`: the key the document will carry; the disk completion takes only its files.
    Json emitir(std::string_view ini, int lote = 1, bool imprimir = false, bool sincrono = true,
                std::string_view chave = {});
    Json consultar(std::string_view chave);
    Json cancelar(std::string_view chave, std::string_view justificativa, std::string_view cnpj, int lote = 1);
    void imprimir_pdf(std::string_view chave_ou_xml);

private:
    std::filesystem::path arquivo_config_;
    std::string senha_;
    std::filesystem::path pasta_xml_;
};

}  // namespace pelmar::core::acbr::nfe
