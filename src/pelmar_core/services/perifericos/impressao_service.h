// Receipt printing: the non-fiscal receipt (also the voucher of a return or an exchange) and the
// order document laid out line by line in the printer library's markup, the printer's settings,
// and one print job through the PosPrinter module of the native-library binding.
// The layouts are pure and exact to the character (widths counted in characters, lines joined by
// CR LF, none after the last, dates in the machine's local time). The counter's operations
// (imprimir_venda, imprimir_pedido, imprimir_teste) never raise: printing never undoes a sale, so
// they answer a result dictionary with `ok`. Nothing here writes to the database.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pelmar_core/base/decimal.h"
#include "pelmar_core/base/erros.h"
#include "pelmar_core/base/json.h"
#include "pelmar_core/dados/sessao.h"
#include "pelmar_core/models/impressora.h"
#include "pelmar_core/models/pessoa.h"
#include "pelmar_core/models/venda.h"

namespace pelmar::core::impressao_service {

// A print job that failed; the message is a sentence for the operator.
PELMAR_ERRO_RECURSO(ImpressaoError);

struct ModeloImpressora {
    int valor;
    std::string_view rotulo;
};

// The printer models the library's `Modelo` key takes, in the order the settings screen offers them.
inline constexpr std::array<ModeloImpressora, 13> MODELOS{{
    {0, "Texto puro (sem comandos)"},
    {1, "ESC/POS — Epson e compatíveis"},
    {2, "ESC/Bematech"},
    {3, "ESC/Daruma"},
    {4, "ESC/Vox"},
    {5, "ESC/Diebold"},
    {6, "ESC/Epson P2"},
    {7, "CustomPos"},
    {8, "ESC/POS Star"},
    {9, "ESC/ZJiang"},
    {10, "ESC/GPrinter"},
    {11, "ESC/Datecs"},
    {12, "ESC/Sunmi"},
}};

inline constexpr std::string_view ARQUIVO_CONFIGURACAO = "acbrlib_posprinter.ini";

// ---- layouts (pure) ----

// The receipt of a sale, return or exchange. `venda`: numero, tipo, data (ISO text; "Z" or an
// offset means UTC or that offset, none means local wall-clock time; empty is now), operador,
// cliente, cpf_cnpj, sub_total, desconto, total, forma_pagamento, pontos, promocoes, itens
// (descricao, quantidade, preco_unitario, desconto, total), and optionally pagamentos (forma,
// valor), troco, chave_nfce. Decimals as text or numbers; a missing key counts as empty.
// `empresa`: nome, documento, endereco, telefone. `config`: colunas (0 or empty: 48), cabecalho,
// rodape. A value that is no number where one is expected raises std::invalid_argument.
std::string montar_cupom(const Json& venda, const Json& empresa, const Json& config);

// The order document (DAV): numero, data, data_validade, operador, cliente, cpf_cnpj, sub_total,
// desconto, total, itens; no payment, points, footer or thanks.
std::string montar_pedido(const Json& pedido, const Json& empresa, const Json& config);

// The receipt data of a stored sale, with its items in stored order and its customer (null when
// none). Reads the sale's cash session through the session for the operator's name, and its
// payments: several forms, or change given, fill `pagamentos` (each as tendered) and `troco`.
Json dados_para_cupom(Sessao& sessao, const Venda& venda, const std::vector<std::shared_ptr<VendaItem>>& itens,
                      const std::shared_ptr<Pessoa>& cliente);

// The order data of a stored order, its items and its customer (null when none). The operator is
// the text after the last "operador " of the order's note.
Json dados_para_pedido(const Pedido& pedido, const std::vector<std::shared_ptr<ItemPedido>>& itens,
                       const std::shared_ptr<Pessoa>& cliente);

// The company header from the first company record ("PELMAR PDV" alone without one).
Json dados_da_empresa(Sessao& sessao);

// The layout settings of a printer record, or the defaults (48 columns, no extra lines) for null.
Json config_para_dict(const ConfiguracaoImpressora* config);

// Shared formatting: money with two places (ties to even), "." grouping and "," decimals, no
// sign of currency; a whole quantity as an integer, any other with three places; one line of
// `colunas` characters with `esquerda` left and `direita` right, the label cut with "…" when it
// does not fit (all lengths in characters).
std::string _dinheiro(const Decimal& valor);
std::string _dinheiro(const Json& valor);  // null or "" is 0
std::string _quantidade(const Decimal& valor);
std::string _quantidade(const Json& valor);
std::string _duas_colunas(std::string_view esquerda, std::string_view direita, int colunas);

// ---- printer output ----

// The first printer configuration row, or null.
std::shared_ptr<ConfiguracaoImpressora> configuracao(Sessao& sessao);

// The ports the printer library sees on this machine; empty without the library or when it
// refuses. Never raises.
std::vector<std::string> portas_disponiveis();

// One print job, in this order: library file present; configuration row with a port, printing
// switched on; the library's configuration file written (to a temporary file renamed over
// <data folder>/impressao/acbrlib_posprinter.ini, so no job reads another's half-written file);
// Inicializar with it; Ativar; Imprimir (text, three flags true, copies); AbrirGaveta when set;
// Desativar also after a failed Imprimir or AbrirGaveta (its own failure wins); Finalizar
// whatever happened after Inicializar. Copies: `copias` when given and positive, else the
// record's, else 1. Answers {porta, copias}; raises ImpressaoError with the operator's message.
Json imprimir_texto(Sessao& sessao, std::string_view texto, std::optional<int> copias = std::nullopt);

// The receipt of a stored sale: {ok true, numero, porta, copias}, {ok false, erro, numero}, or
// {ok false, erro "Venda {id} não encontrada."} without touching the library. Never raises.
Json imprimir_venda(Sessao& sessao, int64_t venda_id, std::optional<int> copias = std::nullopt);

// The same for an order: "Pedido {id} não encontrado." when there is none. Never raises.
Json imprimir_pedido(Sessao& sessao, int64_t pedido_id, std::optional<int> copias = std::nullopt);

// The test page, one copy: {ok true, porta, copias 1} or {ok false, erro}. Never raises.
Json imprimir_teste(Sessao& sessao);

// The cash drawer pulsed through the printer, nothing printed: the job's checks and steps with
// AbrirGaveta in place of Imprimir, whatever `abrir_gaveta` says (that setting is about the
// drawer after a receipt). {ok true, porta} or {ok false, erro} with the job's message. Never raises.
Json abrir_gaveta(Sessao& sessao);

// True only with a row whose `ativo` and `imprimir_ao_finalizar` are true and whose port is not blank.
bool deve_imprimir_ao_finalizar(Sessao& sessao);

// The test page's text for `colunas` characters, a model code and a port.
std::string _pagina_de_teste(const ConfiguracaoImpressora* config);

// The operator's message for a failed library call (compared in lower case, first match wins):
// a port that could not be opened, access refused, or "Falha ao imprimir em {porta}: " and the
// first 200 characters of the error.
std::string _traduzir(std::string_view erro, std::string_view porta);

}  // namespace pelmar::core::impressao_service
