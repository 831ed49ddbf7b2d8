// A title with its installments, split from one amount: entered by the back office and built by a
// renegotiation inside its own commit.
#include <chrono>

#include <fmt/format.h>

#include "pelmar_core/base/texto.h"
#include "pelmar_core/models/financas.h"
#include "pelmar_core/models/pessoa.h"
#include "pelmar_core/services/caixa/financeiro_interno.h"
#include "pelmar_core/services/caixa/financeiro_service.h"
#include "pelmar_core/services/comum/campo.h"
#include "pelmar_core/services/comum/escrita.h"
#include "pelmar_core/services/comum/valor_digitado.h"

namespace pelmar::core::financeiro_service {

namespace {

// The title's header as the back-office form has it; status and total are never typed.
const std::vector<Campo>& campos_do_titulo() {
    static const std::vector<Campo> c = {
        {.nome = "tipo", .rotulo = "Tipo", .tipo = "select", .obrigatorio = true,
         .opcoes = {{"Pagar", "Conta a pagar"}, {"Receber", "Conta a receber"}}},
        {.nome = "descricao", .rotulo = "Descrição", .obrigatorio = true},
        {.nome = "documento", .rotulo = "Documento"},
        {.nome = "pessoa_id", .rotulo = "Fornecedor / Cliente", .tipo = "referencia", .referencia = "pessoas"},
        {.nome = "plano_conta_id", .rotulo = "Plano de contas", .tipo = "referencia", .referencia = "planos_conta"},
        {.nome = "data_emissao", .rotulo = "Emissão", .tipo = "data"},
        {.nome = "data_competencia", .rotulo = "Competência", .tipo = "data"},
        {.nome = "observacoes", .rotulo = "Observações", .tipo = "textarea"},
    };
    return c;
}

void preencher_cabecalho(Sessao& sessao, TituloFinanceiro& titulo, const Json& dados) {
    const Tabela& tabela = TituloFinanceiro::descritor();
    for (const Campo& campo : campos_do_titulo()) {
        Convertido v = converter_como<FinanceiroInvalidoError>(campo, valor_de(dados, campo.nome));
        const Coluna& coluna = *tabela.coluna(campo.nome);
        if (vazio(v) && !coluna.anulavel) {
            if (campo.obrigatorio) throw FinanceiroInvalidoError(fmt::format("O campo {} é obrigatório.", campo.rotulo));
            continue;  // the column's own default (the issue date: now)
        }
        Valor guardado;
        try {
            guardado = valor_para_coluna(campo, coluna, v);
        } catch (const ConversaoError& e) {
            throw FinanceiroInvalidoError(e.what());
        }
        coluna.escrever(titulo, guardado);
    }
    // A reference to nothing would be a debt of nobody, or one the chart of accounts never shows.
    if (titulo.pessoa_id && !sessao.obter<Pessoa>(*titulo.pessoa_id))
        throw FinanceiroInvalidoError("Fornecedor / Cliente não encontrado.");
    if (titulo.plano_conta_id && !sessao.obter<PlanoConta>(*titulo.plano_conta_id))
        throw FinanceiroInvalidoError("Plano de contas não encontrado.");
}

int64_t intervalo_de(const Json& v) {
    auto n = inteiro_digitado(v, 30);
    if (!n || *n < 0 || *n > 3650)
        throw FinanceiroInvalidoError("Intervalo entre parcelas deve estar entre 1 e 3650 dias.");
    return *n == 0 ? 30 : *n;
}

}  // namespace

std::shared_ptr<TituloFinanceiro> montar_titulo_parcelado(Sessao& sessao, const Json& dados) {
    if (!dados.is_null() && !dados.is_object()) throw FinanceiroInvalidoError("Dados do título inválidos.");
    auto titulo = std::make_shared<TituloFinanceiro>();
    preencher_cabecalho(sessao, *titulo, dados);

    const Json& primeiro = valor_de(dados, "primeiro_vencimento");
    const Json hoje = iso8601(inicio_do_dia(agora_utc()));
    const Json& forma = valor_de(dados, "forma_pagamento");
    std::string forma_pagamento =
        vazio_digitado(forma) ? "Dinheiro" : std::string(texto::aparar(forma.is_string() ? forma.get<std::string>() : forma.dump()));
    if (texto::caracteres(forma_pagamento) > 20)
        throw FinanceiroInvalidoError("Forma de pagamento aceita no máximo 20 caracteres.");
    Json parcelas = gerar_parcelas(valor_de(dados, "valor_total"), valor_de(dados, "quantidade_parcelas"),
                                   vazio_digitado(primeiro) ? hoje : primeiro,
                                   intervalo_de(valor_de(dados, "intervalo_dias")), forma_pagamento);

    Decimal total;
    for (const auto& p : parcelas) total += Decimal::de_texto(p["valor"].get<std::string>());
    titulo->valor_total = total;
    titulo->status = "Aberto";
    sessao.adicionar(titulo);
    sessao.flush();  // the installments need the title's id
    for (const auto& p : parcelas) {
        auto parcela = std::make_shared<ParcelaFinanceira>();
        parcela->titulo_id = titulo->id;
        parcela->numero = p["numero"].get<int64_t>();
        parcela->data_vencimento = *ler_iso8601(p["data_vencimento"].get<std::string>());
        parcela->valor = Decimal::de_texto(p["valor"].get<std::string>());
        parcela->forma_pagamento = p["forma_pagamento"].get<std::string>();
        parcela->status = "Aberta";
        sessao.adicionar(parcela);
    }
    sessao.flush();
    return titulo;
}

std::shared_ptr<TituloFinanceiro> criar_titulo_parcelado(Sessao& sessao, const Json& dados) {
    return escrever(sessao, [&] { return montar_titulo_parcelado(sessao, dados); });
}

}  // namespace pelmar::core::financeiro_service
