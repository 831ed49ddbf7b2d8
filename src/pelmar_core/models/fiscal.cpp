/*
 * Maps outgoing notes with their lines and payments, operation codes, service notes and
 * approximate tax rates to their tables. Each descriptor is a function-local static, so the
 * addresses collected by tabelas_fiscal stay valid for the schema. Lines and payments belong to
 * their note through cascading keys, while links to people, services and orders name no delete
 * action. Defaults marked com_padrao() come from the initializers of the record types, so they are
 * changed there and not here.
 */
#include "pelmar_core/models/fiscal.h"

namespace pelmar::core {

const Tabela& NotaSaida::descritor() {
    using N = NotaSaida;
    // venda_id is a back reference: it does not make `ordenar` place vendas first, so vendas can
    // hold an ordinary key to this table without forming a cycle. Code that inserts in schema
    // order must fill it once both rows exist. tentativa_aberta_id points to another row of this
    // same table and is skipped by the sort as well. The two XML columns use texto(0), which gives
    // TEXT with no length. `numero` and `chave` are indexed but not unique, so the schema accepts
    // repeated values.
    static const Tabela t = definir_tabela<N>("notas_saida", {
        coluna("numero", &N::numero).texto(12).indice(),
        coluna("serie", &N::serie).texto(4),
        coluna("chave", &N::chave).texto(44).indice(),
        coluna("modelo", &N::modelo).texto(2).com_padrao(),
        coluna("cfop", &N::cfop).texto(4),
        coluna("natureza", &N::natureza).texto(80),
        coluna("finalidade", &N::finalidade).texto(14).com_padrao(),
        coluna("forma_pagamento", &N::forma_pagamento).texto(20),
        coluna("ind_presenca", &N::ind_presenca).com_padrao(),
        coluna("cliente_id", &N::cliente_id).fk("pessoas"),
        coluna("vendedor_id", &N::vendedor_id).fk("pessoas"),
        coluna("status", &N::status).texto(12).com_padrao(),
        coluna("protocolo", &N::protocolo).texto(20),
        coluna("data_autorizacao", &N::data_autorizacao),
        coluna("motivo_rejeicao", &N::motivo_rejeicao).texto(500),
        coluna("data_emissao", &N::data_emissao).padrao_gerado(),
        coluna("data_saida", &N::data_saida),
        coluna("valor_produtos", &N::valor_produtos).decimal(18, 2).com_padrao(),
        coluna("valor_desconto", &N::valor_desconto).decimal(18, 2).com_padrao(),
        coluna("valor_total", &N::valor_total).decimal(18, 2).com_padrao(),
        coluna("observacao", &N::observacao).texto(2000),
        coluna("xml_autorizado", &N::xml_autorizado).texto(0),
        coluna("ativo", &N::ativo).com_padrao(),
        coluna("xml_contingencia", &N::xml_contingencia).texto(0),
        coluna("transmissao_reservada", &N::transmissao_reservada).texto(120),
        coluna("tentativa_aberta_id", &N::tentativa_aberta_id).fk("notas_saida"),
        coluna("venda_id", &N::venda_id).indice().fk_de_volta("vendas"),
    });
    return t;
}

const Tabela& ItemNotaSaida::descritor() {
    using I = ItemNotaSaida;
    // Only the owning key is built here; colunas_linha_de_nota supplies the list that
    // definir_tabela receives, so a change in that helper changes this table. The key is indexed,
    // which serves both loading the lines of a note and the cascade when the note is deleted.
    static const Tabela t = definir_tabela<I>(
        "itens_nota_saida",
        colunas_linha_de_nota(coluna("nota_saida_id", &I::nota_saida_id).indice().fk("notas_saida", "CASCADE")));
    return t;
}

const Tabela& NotaSaidaPagamento::descritor() {
    using P = NotaSaidaPagamento;
    // Same arrangement as the note lines: the cascading key is made here and
    // colunas_parte_de_pagamento returns the full list. Deleting a note removes its payments along
    // with its lines.
    static const Tabela t = definir_tabela<P>(
        "nota_saida_pagamentos",
        colunas_parte_de_pagamento(coluna("nota_saida_id", &P::nota_saida_id).indice().fk("notas_saida", "CASCADE")));
    return t;
}

const Tabela& Cfop::descritor() {
    using C = Cfop;
    // `codigo` is both unique and indexed, so a second row with the same code is refused even when
    // the first has `ativo` false. Loading a code list again therefore has to update existing
    // rows.
    static const Tabela t = definir_tabela<C>("cfops", {
        coluna("codigo", &C::codigo).texto(4).unica_indexada(),
        coluna("descricao", &C::descricao).texto(300),
        coluna("tipo", &C::tipo).texto(10).com_padrao(),
        coluna("escopo", &C::escopo).texto(15).com_padrao(),
        coluna("gera_estoque", &C::gera_estoque).com_padrao(),
        coluna("gera_financeiro", &C::gera_financeiro).com_padrao(),
        coluna("ativo", &C::ativo).com_padrao(),
    });
    return t;
}

const Tabela& NfseDocumento::descritor() {
    using N = NfseDocumento;
    // cliente_id and fornecedor_id both reference pessoas, so one table can hold the person of
    // either role. The keys to servicos and ordens_servico are ordinary ones, which puts those
    // tables earlier in the schema; a key from either of them to this table must use fk_de_volta
    // to avoid a cycle. Amounts keep two decimals, but aliquota_iss keeps four, with up to three
    // digits before the point. `numero` is indexed without being unique, so several documents can
    // share its default. data_emissao and data_competencia are set by code, with no DEFAULT clause
    // in SQL.
    static const Tabela t = definir_tabela<N>("nfse_documentos", {
        coluna("operacao", &N::operacao).texto(10).com_padrao(),
        coluna("padrao", &N::padrao).texto(10).com_padrao(),
        coluna("status", &N::status).texto(16).com_padrao(),
        coluna("numero", &N::numero).indice().com_padrao(),
        coluna("serie", &N::serie).texto(6),
        coluna("codigo_verificacao", &N::codigo_verificacao).texto(30),
        coluna("chave", &N::chave).texto(50),
        coluna("protocolo", &N::protocolo).texto(30),
        coluna("rps_numero", &N::rps_numero).com_padrao(),
        coluna("rps_serie", &N::rps_serie).texto(6),
        coluna("data_emissao", &N::data_emissao).padrao_gerado(),
        coluna("data_competencia", &N::data_competencia).padrao_gerado(),
        coluna("prestador_nome", &N::prestador_nome).texto(150),
        coluna("prestador_cpf_cnpj", &N::prestador_cpf_cnpj).texto(14),
        coluna("tomador_nome", &N::tomador_nome).texto(150),
        coluna("tomador_cpf_cnpj", &N::tomador_cpf_cnpj).texto(14),
        coluna("tomador_email", &N::tomador_email).texto(150),
        coluna("cliente_id", &N::cliente_id).fk("pessoas"),
        coluna("fornecedor_id", &N::fornecedor_id).fk("pessoas"),
        coluna("servico_id", &N::servico_id).fk("servicos"),
        coluna("item_lista_servico", &N::item_lista_servico).texto(10),
        coluna("ctiss_codigo", &N::ctiss_codigo).texto(6),
        coluna("discriminacao", &N::discriminacao).texto(2000).com_padrao(),
        coluna("valor_servicos", &N::valor_servicos).decimal(18, 2).com_padrao(),
        coluna("valor_deducoes", &N::valor_deducoes).decimal(18, 2).com_padrao(),
        coluna("desconto_incondicionado", &N::desconto_incondicionado).decimal(18, 2).com_padrao(),
        coluna("base_calculo", &N::base_calculo).decimal(18, 2).com_padrao(),
        coluna("aliquota_iss", &N::aliquota_iss).decimal(7, 4).com_padrao(),
        coluna("valor_iss", &N::valor_iss).decimal(18, 2).com_padrao(),
        coluna("iss_retido", &N::iss_retido).com_padrao(),
        coluna("exigibilidade", &N::exigibilidade).com_padrao(),
        coluna("valor_pis", &N::valor_pis).decimal(18, 2).com_padrao(),
        coluna("valor_cofins", &N::valor_cofins).decimal(18, 2).com_padrao(),
        coluna("valor_inss", &N::valor_inss).decimal(18, 2).com_padrao(),
        coluna("valor_ir", &N::valor_ir).decimal(18, 2).com_padrao(),
        coluna("valor_csll", &N::valor_csll).decimal(18, 2).com_padrao(),
        coluna("valor_liquido", &N::valor_liquido).decimal(18, 2).com_padrao(),
        coluna("motivo_rejeicao", &N::motivo_rejeicao).texto(500),
        coluna("ativo", &N::ativo).com_padrao(),
        coluna("ordem_servico_id", &N::ordem_servico_id).fk("ordens_servico"),
        coluna("numero_lote", &N::numero_lote).texto(20),
        coluna("xml_rps", &N::xml_rps).texto(0),
        coluna("xml_nfse", &N::xml_nfse).texto(0),
        coluna("data_autorizacao", &N::data_autorizacao),
        coluna("data_cancelamento", &N::data_cancelamento),
    });
    return t;
}

const Tabela& TabelaIbpt::descritor() {
    using T = TabelaIbpt;
    // `ncm` and `uf` have separate indexes and neither is unique, so one code can have rows for
    // several states, exceptions or validity periods. The schema does not stop two rows with the
    // same combination, so the code that loads the table has to handle duplicates. The four rates
    // are decimal(7, 4): 13.45 fits exactly, and the largest value is 999.9999.
    static const Tabela t = definir_tabela<T>("tabela_ibpt", {
        coluna("ncm", &T::ncm).texto(10).indice(),
        coluna("excecao", &T::excecao).texto(3).com_padrao(),
        coluna("uf", &T::uf).texto(2).indice().com_padrao(),
        coluna("descricao", &T::descricao).texto(300),
        coluna("nacional_federal", &T::nacional_federal).decimal(7, 4).com_padrao(),
        coluna("importados_federal", &T::importados_federal).decimal(7, 4).com_padrao(),
        coluna("estadual", &T::estadual).decimal(7, 4).com_padrao(),
        coluna("municipal", &T::municipal).decimal(7, 4).com_padrao(),
        coluna("versao", &T::versao).texto(20),
        coluna("vigencia_inicio", &T::vigencia_inicio),
        coluna("vigencia_fim", &T::vigencia_fim),
        coluna("ativo", &T::ativo).com_padrao(),
    });
    return t;
}

std::vector<const Tabela*> tabelas_fiscal() {
    // NotaSaida comes before the two tables that cascade from it. Parents from other areas, such
    // as pessoas, need no entry here because `ordenar` finds them by name in the joined list.
    return {&NotaSaida::descritor(), &ItemNotaSaida::descritor(), &NotaSaidaPagamento::descritor(), &Cfop::descritor(),
            &NfseDocumento::descritor(), &TabelaIbpt::descritor()};
}

}  // namespace pelmar::core
