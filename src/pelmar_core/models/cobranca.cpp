/*
 * Maps the bank-slip records to tables: collection accounts, remittances, slips, instructions to
 * the bank, PIX settings and bank API credentials. An account is the root: slips and remittances
 * point to it, and a slip or instruction points to the remittance that carried it. Descriptors are
 * built on first use and then shared, and tabelas_cobranca() lists them so that a table follows
 * the ones it refers to within this group.
 */
#include "pelmar_core/models/cobranca.h"

namespace pelmar::core {

// Secret columns are declared long enough for their protected form (see segredos.h); the
// clear value keeps its own limit, noted beside each, in validation.

const Tabela& ContaCobranca::descritor() {
    using C = ContaCobranca;
    // The two counters follow opposite conventions. proximo_nosso_numero is the next number to
    // hand out and starts at 1, while numero_remessa_atual is the last one used and starts at 0,
    // so the first remittance is 0 + 1 = 1. Reading one like the other would skip or repeat a
    // number. The percent columns hold four decimals, up to 999.9999, so a small rate such as
    // 0.0333 is not rounded to cents as it would be with the money columns' two.
    static const Tabela t = com_sql_adicional(definir_tabela<C>("contas_cobranca", {
        coluna("nome", &C::nome).texto(80),
        coluna("banco", &C::banco).texto(20).com_padrao(),
        coluna("agencia", &C::agencia).texto(12).com_padrao(),
        coluna("agencia_dv", &C::agencia_dv).texto(2),
        coluna("conta", &C::conta).texto(20).com_padrao(),
        coluna("conta_dv", &C::conta_dv).texto(2),
        coluna("carteira", &C::carteira).texto(10).com_padrao(),
        coluna("variacao_carteira", &C::variacao_carteira).texto(10),
        coluna("convenio", &C::convenio).texto(20),
        coluna("codigo_cedente", &C::codigo_cedente).texto(20),
        coluna("cedente_nome", &C::cedente_nome).texto(120).com_padrao(),
        coluna("cedente_cpf_cnpj", &C::cedente_cpf_cnpj).texto(14).com_padrao(),
        coluna("layout", &C::layout).texto(10).com_padrao(),
        coluna("especie_documento", &C::especie_documento).texto(4).com_padrao(),
        coluna("local_pagamento", &C::local_pagamento).texto(150).com_padrao(),
        coluna("instrucao1", &C::instrucao1).texto(150),
        coluna("instrucao2", &C::instrucao2).texto(150),
        coluna("dias_protesto", &C::dias_protesto).com_padrao(),
        coluna("juros_mora_mensal", &C::juros_mora_mensal).decimal(7, 4),
        coluna("multa_percentual", &C::multa_percentual).decimal(7, 4),
        coluna("proximo_nosso_numero", &C::proximo_nosso_numero).com_padrao(),
        coluna("numero_remessa_atual", &C::numero_remessa_atual).com_padrao(),
        coluna("ativo", &C::ativo).com_padrao(),
    }), {sql_indice_de_ordem("contas_cobranca", "nome")});
    return t;
}

const Tabela& RemessaBoleto::descritor() {
    using R = RemessaBoleto;
    // quantidade_boletos counts everything the file carries: 10 slips and 2 instructions give 12.
    // It therefore need not match the number of boletos rows that point to this remittance.
    static const Tabela t = definir_tabela<R>("remessas_boleto", {
        coluna("conta_cobranca_id", &R::conta_cobranca_id).fk("contas_cobranca"),
        coluna("numero_sequencial", &R::numero_sequencial).com_padrao(),
        coluna("layout", &R::layout).texto(10).com_padrao(),
        coluna("nome_arquivo", &R::nome_arquivo).texto(80).com_padrao(),
        coluna("caminho_arquivo", &R::caminho_arquivo).texto(300),
        coluna("data_geracao", &R::data_geracao).padrao_gerado(),
        coluna("quantidade_boletos", &R::quantidade_boletos).com_padrao(),
        coluna("valor_total", &R::valor_total).decimal(18, 2).com_padrao(),
        coluna("enviada", &R::enviada).com_padrao(),
        coluna("data_envio", &R::data_envio),
        coluna("ativo", &R::ativo).com_padrao(),
    });
    return t;
}

const Tabela& Boleto::descritor() {
    using B = Boleto;
    // parcela_id has no foreign key because the installment already refers to its slip, and a
    // second link would tie the two tables in a circle. nosso_numero is indexed for lookup but not
    // unique: accounts number their slips separately, each starting at 1, so two of them can reach
    // the same number. An omitted data_vencimento becomes the moment of insertion, so the caller
    // must set the due date. A null multa or juros means the account's percent applies, whereas 0
    // is a value of the slip's own.
    static const Tabela t = definir_tabela<B>("boletos", {
        coluna("cliente_id", &B::cliente_id).fk("pessoas"),
        coluna("conta_cobranca_id", &B::conta_cobranca_id).fk("contas_cobranca"),
        coluna("parcela_id", &B::parcela_id),
        coluna("banco", &B::banco).texto(20).com_padrao(),
        coluna("carteira", &B::carteira).texto(10),
        coluna("nosso_numero", &B::nosso_numero).texto(20).indice(),
        coluna("numero_documento", &B::numero_documento).texto(20),
        coluna("linha_digitavel", &B::linha_digitavel).texto(60),
        coluna("codigo_barras", &B::codigo_barras).texto(50),
        coluna("valor", &B::valor).decimal(18, 2).com_padrao(),
        coluna("data_emissao", &B::data_emissao).padrao_gerado(),
        coluna("data_vencimento", &B::data_vencimento).padrao_gerado(),
        coluna("desconto", &B::desconto).decimal(18, 2),
        coluna("multa", &B::multa).decimal(7, 4),
        coluna("juros", &B::juros).decimal(7, 4),
        coluna("status", &B::status).texto(14).com_padrao(),
        coluna("motivo_rejeicao", &B::motivo_rejeicao).texto(200),
        coluna("data_pagamento", &B::data_pagamento),
        coluna("valor_pago", &B::valor_pago).decimal(18, 2),
        coluna("remessa_boleto_id", &B::remessa_boleto_id).fk("remessas_boleto"),
        coluna("instrucoes", &B::instrucoes).texto(300),
        coluna("pix_payload", &B::pix_payload).texto(600),
        coluna("pix_txid", &B::pix_txid).texto(40),
        coluna("email_enviado_em", &B::email_enviado_em),
        coluna("email_enviado_para", &B::email_enviado_para).texto(200),
        coluna("sacado", &B::sacado).texto(120),
        coluna("sacado_cpf_cnpj", &B::sacado_cpf_cnpj).texto(14),
        coluna("ativo", &B::ativo).com_padrao(),
    });
    return t;
}

const Tabela& InstrucaoBoleto::descritor() {
    using I = InstrucaoBoleto;
    // boleto_id is not unique, since a slip gathers one row per order and the earlier ones remain
    // as history. remessa_boleto_id is null until a remittance carries the order. novo_vencimento
    // has no generated value, so null keeps meaning that no new date was asked for.
    static const Tabela t = definir_tabela<I>("instrucoes_boleto", {
        coluna("boleto_id", &I::boleto_id).indice().fk("boletos"),
        coluna("movimento", &I::movimento).texto(20).com_padrao(),
        coluna("novo_vencimento", &I::novo_vencimento),
        coluna("motivo", &I::motivo).texto(200),
        coluna("status", &I::status).texto(10).com_padrao(),
        coluna("remessa_boleto_id", &I::remessa_boleto_id).fk("remessas_boleto"),
        coluna("ativo", &I::ativo).com_padrao(),
    });
    return t;
}

const Tabela& ConfiguracaoPix::descritor() {
    using C = ConfiguracaoPix;
    // homologacao starts as true, so new settings point to the test environment until someone
    // switches them to production.
    static const Tabela t = definir_tabela<C>("configuracoes_pix", {
        coluna("psp", &C::psp).texto(20).com_padrao(),
        coluna("chave_pix", &C::chave_pix).texto(80),
        coluna("nome_recebedor", &C::nome_recebedor).texto(80),
        coluna("cidade_recebedor", &C::cidade_recebedor).texto(60),
        coluna("client_id", &C::client_id).texto(200),
        coluna("client_secret", &C::client_secret).texto(464).secreta(),  // clear value: up to 200
        coluna("homologacao", &C::homologacao).com_padrao(),
        coluna("ativo", &C::ativo).com_padrao(),
    });
    return t;
}

const Tabela& CredencialApiBanco::descritor() {
    using C = CredencialApiBanco;
    // Both client_secret columns in this group are sized as twice the clear limit plus 64: 2 x 200
    // + 64 = 464 for PIX and 2 x 300 + 64 = 664 here. Raising a clear limit means raising the
    // column with it. certificado_pem and chave_pem hold file paths, not contents, so a copy of
    // the database does not include the certificate or its key.
    static const Tabela t = definir_tabela<C>("credenciais_api_banco", {
        coluna("conta_cobranca_id", &C::conta_cobranca_id).indice().fk("contas_cobranca"),
        coluna("ambiente", &C::ambiente).texto(12).com_padrao(),
        coluna("client_id", &C::client_id).texto(200),
        coluna("client_secret", &C::client_secret).texto(664).secreta(),  // clear value: up to 300
        coluna("url_token", &C::url_token).texto(300),
        coluna("url_base", &C::url_base).texto(300),
        coluna("escopos", &C::escopos).texto(300),
        coluna("certificado_pem", &C::certificado_pem).texto(300),
        coluna("chave_pem", &C::chave_pem).texto(300),
        coluna("ativo", &C::ativo).com_padrao(),
    });
    return t;
}

std::vector<const Tabela*> tabelas_cobranca() {
    // Keep this order when adding a table: remittances need accounts, slips need both, and
    // instructions need slips and remittances. The pessoas table that slips also refer to is not
    // in this group.
    return {&ContaCobranca::descritor(), &RemessaBoleto::descritor(),  &Boleto::descritor(),
            &InstrucaoBoleto::descritor(), &ConfiguracaoPix::descritor(), &CredencialApiBanco::descritor()};
}

}  // namespace pelmar::core
