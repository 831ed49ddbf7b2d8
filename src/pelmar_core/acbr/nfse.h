// NFS-e (service invoices) for the fiscal library: the writer of the document and cancellation
// INI texts, the reader that reduces any NFS-e response of the library to one small fixed
// dictionary, and ServicoNfse, which performs each operation as one complete library
// conversation (open, calls in a fixed order, close, also on failure). The library's Emitir does
// everything (sign, validate, send), and the municipal provider is resolved by the library from
// the municipality code. Nothing here touches the database.
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pelmar_core/base/erros.h"
#include "pelmar_core/base/json.h"
#include "pelmar_core/models/empresa.h"
#include "pelmar_core/models/fiscal.h"
#include "pelmar_core/models/pessoa.h"
#include "pelmar_core/models/produto.h"

namespace pelmar::core::acbr::nfse {

// The library refused the document while loading it.
PELMAR_ERRO_RECURSO(NfseError);

// Situation texts of the library, compared trimmed and in lower case.
inline constexpr std::array<std::string_view, 4> SITUACOES_AUTORIZADA{"emitida", "concluida", "autorizada", "autorizado"};
inline constexpr std::array<std::string_view, 2> SITUACOES_CANCELADA{"cancelada", "cancelado"};
inline constexpr std::array<std::string_view, 4> SITUACOES_REJEITADA{"erro", "negada", "rejeitada", "rejeitado"};

// The recipient's record with its addresses and e-mails in storage order (the first counts).
struct ClienteNfse {
    std::shared_ptr<Pessoa> pessoa;
    std::vector<std::shared_ptr<PessoaEndereco>> enderecos;
    std::vector<std::shared_ptr<PessoaEmail>> emails;
};

// Everything one document is written from; `cliente` and `servico` may be absent.
struct DadosNfse {
    std::shared_ptr<NfseDocumento> nota;
    std::shared_ptr<Empresa> empresa;
    std::optional<ClienteNfse> cliente;
    std::shared_ptr<Servico> servico;
};

// A value as a line of the document INI keeps it: a backslash as "\\", a line feed as "\n" (a
// carriage return dropped), so a description of several lines reaches the library whole.
std::string valor_ini(std::string_view valor);

// The document INI text (sections IdentificacaoNFSe, IdentificacaoRps, Prestador, Tomador,
// Servico, Valores). Dates are the local day of data_emissao (today when unset) and of
// data_competencia (the emission day when unset).
std::string montar_ini_documento(const DadosNfse& dados);

// Section NFSeCancelamento: the invoice's number (its RPS number while it has none), the
// company's CNPJ digits, municipal registration and municipality, code 1 and the reason cut to
// 255 characters.
std::string montar_ini_cancelamento(const NfseDocumento& nota, const Empresa& empresa, std::string_view motivo);

// situacao ("Autorizada", "Cancelada", "Rejeitada" or "Desconhecido"), situacao_bruta, codigo,
// motivo, numero, codigo_verificacao, protocolo, numero_lote, data_autorizacao, bruto. Only an
// explicit `sucesso` false or a refused-set text is "Rejeitada": a situation text the sets do
// not know (an invoice still being processed) is "Desconhecido", so the RPS is not given up.
Json interpretar_retorno(const Json& resposta);

// One library conversation per operation on the nfse module.
class ServicoNfse {
public:
    explicit ServicoNfse(std::filesystem::path arquivo_config, std::string senha = {});

    static bool disponivel();

    const std::filesystem::path& arquivo_config() const { return arquivo_config_; }

    std::string versao();
    // LimparLista, CarregarINI (a refusal becomes NfseError "Documento inválido: ..."), Emitir.
    Json emitir(std::string_view ini, std::string_view lote = "1");
    Json consultar_por_rps(std::string_view numero, std::string_view serie, std::string_view tipo = "1",
                           std::string_view codigo_verificacao = {});
    Json consultar_situacao(std::string_view protocolo, std::string_view lote = {});
    Json cancelar(std::string_view ini_cancelamento);
    void imprimir_pdf(std::string_view chave_ou_xml);

private:
    std::filesystem::path arquivo_config_;
    std::string senha_;
};

}  // namespace pelmar::core::acbr::nfse
