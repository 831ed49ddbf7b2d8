// A title with its installments, split from one amount: entered by the back office and built by a
// renegotiation inside its own commit. The title itself is the document service's: its header and
// grid are converted, checked and totalled there, once for every way a title is made.
#include <chrono>

#include <fmt/format.h>

#include "pelmar_core/base/texto.h"
#include "pelmar_core/models/financas.h"
#include "pelmar_core/models/pessoa.h"
#include "pelmar_core/services/caixa/financeiro_interno.h"
#include "pelmar_core/services/caixa/financeiro_service.h"
#include "pelmar_core/services/comum/campo.h"
#include "pelmar_core/services/comum/escrita.h"
#include "pelmar_core/services/documentos/documento_service.h"
#include "pelmar_core/services/comum/valor_digitado.h"

namespace pelmar::core::financeiro_service {

namespace {

int64_t intervalo_de(const Json& v) {
    auto n = inteiro_digitado(v, 30);
    if (!n || *n < 0 || *n > 3650)
        throw FinanceiroInvalidoError("Intervalo entre parcelas deve estar entre 1 e 3650 dias.");
    return *n == 0 ? 30 : *n;
}

// The installment's payment form as the title's grid offers it: one of its options, so that a
// title entered here and one entered on the form carry the same names.
std::string forma_de(const Json& v) {
    if (vazio_digitado(v)) return "Dinheiro";
    const Campo* campo = campo_por_nome(documento_service::obter_documento("titulos").campos_item, "forma_pagamento");
    Convertido c = converter_como<FinanceiroInvalidoError>(*campo, v);
    return std::get<std::string>(c);
}

// The keys that describe the split, not the title: the document would not know them.
constexpr const char* CHAVES_DA_DIVISAO[] = {"valor_total", "quantidade_parcelas", "primeiro_vencimento",
                                             "intervalo_dias", "forma_pagamento"};

}  // namespace

std::shared_ptr<TituloFinanceiro> montar_titulo_parcelado(Sessao& sessao, const Json& dados) {
    if (!dados.is_null() && !dados.is_object()) throw FinanceiroInvalidoError("Dados do título inválidos.");
    const Json& primeiro = valor_de(dados, "primeiro_vencimento");
    const Json hoje = iso8601(inicio_do_dia(agora_utc()));
    Json parcelas = gerar_parcelas(valor_de(dados, "valor_total"), valor_de(dados, "quantidade_parcelas"),
                                   vazio_digitado(primeiro) ? hoje : primeiro,
                                   intervalo_de(valor_de(dados, "intervalo_dias")),
                                   forma_de(valor_de(dados, "forma_pagamento")));

    Json titulo = dados.is_object() ? dados : Json::object();
    for (const char* chave : CHAVES_DA_DIVISAO) titulo.erase(chave);
    // Always a new title: an `id` here would turn the save into an edit of another one.
    titulo.erase("id");
    titulo.erase("parcelas");
    titulo["itens"] = std::move(parcelas);
    int64_t id = 0;
    try {
        id = documento_service::incluir_documento(sessao, "titulos", titulo);
    } catch (const documento_service::DocumentoInvalidoError& e) {
        throw FinanceiroInvalidoError(e.what());
    }
    auto novo = sessao.obter<TituloFinanceiro>(id);
    // A reference to nothing would be a debt of nobody, or one the chart of accounts never shows.
    // The caller rolls the unit back, title and installments with it.
    if (novo->pessoa_id && !sessao.obter<Pessoa>(*novo->pessoa_id))
        throw FinanceiroInvalidoError("Fornecedor / Cliente não encontrado.");
    if (novo->plano_conta_id && !sessao.obter<PlanoConta>(*novo->plano_conta_id))
        throw FinanceiroInvalidoError("Plano de contas não encontrado.");
    return novo;
}

std::shared_ptr<TituloFinanceiro> criar_titulo_parcelado(Sessao& sessao, const Json& dados) {
    return escrever(sessao, [&] { return montar_titulo_parcelado(sessao, dados); });
}

}  // namespace pelmar::core::financeiro_service
