/*
 * Maps the back-office records to their database tables. Each record's descritor() builds one
 * table description on its first call, pairing every column name with a struct member and adding
 * text lengths, decimal sizes, indexes, foreign keys and default markers, and later calls return
 * the same object. tabelas_retaguarda() gathers the addresses of these descriptions into a list
 * for the code that works on the whole schema. Foreign keys name their target table as text, so no
 * descriptor calls another and the descriptors can be built in any order.
 */
#include "pelmar_core/models/retaguarda.h"

namespace pelmar::core {

// The returned reference points to a function-local static, so it stays valid after the call, and
// tabelas_retaguarda() can hand out its address. Initialization of such a static happens once,
// even when several threads make the first call together.
const Tabela& Tarefa::descritor() {
    using T = Tarefa;
    // The ordering index is passed as extra SQL beside the column list. Its table and column names
    // are plain strings that the compiler can't check against the definition, so renaming
    // "tarefas" or "titulo" means changing both places. Columns marked com_padrao() have their
    // starting value in the struct, such as 3 for dias_antecedencia_alerta, so the values aren't
    // repeated here.
    static const Tabela t = com_sql_adicional(definir_tabela<T>("tarefas", {
        coluna("titulo", &T::titulo).texto(150),
        coluna("descricao", &T::descricao).texto(1000),
        coluna("categoria", &T::categoria).texto(20).com_padrao(),
        coluna("modelo", &T::modelo).texto(6).com_padrao(),
        coluna("responsavel", &T::responsavel).texto(80),
        coluna("dia_execucao", &T::dia_execucao).com_padrao(),
        coluna("intervalo_meses", &T::intervalo_meses).com_padrao(),
        coluna("valor", &T::valor).decimal(18, 2),
        coluna("dias_antecedencia_alerta", &T::dias_antecedencia_alerta).com_padrao(),
        coluna("concluida", &T::concluida).com_padrao(),
        coluna("data_conclusao", &T::data_conclusao),
        coluna("observacao", &T::observacao).texto(1000),
        coluna("ativo", &T::ativo).com_padrao(),
    }), {sql_indice_de_ordem("tarefas", "titulo")});
    return t;
}

// A contract must point to a person, since pessoa_id is a plain integer, while servico_id is
// optional and may be absent. The struct starts pessoa_id at 0 and the column isn't marked
// com_padrao(), so the caller has to set a real id before inserting.
const Tabela& Contrato::descritor() {
    using C = Contrato;
    // data_inicio uses padrao_gerado() rather than com_padrao() because its default is the moment
    // of insertion, which a fixed value in the struct can't express. data_fim and ultima_cobranca
    // are optional and have no default, so a new contract starts with neither. The rate takes
    // decimal(7, 4), which leaves three digits before the point and four after, up to 999.9999,
    // where money columns keep two decimals.
    static const Tabela t = com_sql_adicional(definir_tabela<C>("contratos", {
        coluna("pessoa_id", &C::pessoa_id).indice().fk("pessoas"),
        coluna("titulo", &C::titulo).texto(150),
        coluna("descricao", &C::descricao).texto(1000),
        coluna("tipo_valor", &C::tipo_valor).texto(10).com_padrao(),
        coluna("valor", &C::valor).decimal(18, 2).com_padrao(),
        coluna("dia_vencimento", &C::dia_vencimento).com_padrao(),
        coluna("periodicidade", &C::periodicidade).texto(12).com_padrao(),
        coluna("data_inicio", &C::data_inicio).padrao_gerado(),
        coluna("data_fim", &C::data_fim),
        coluna("status", &C::status).texto(12).com_padrao(),
        coluna("ultima_cobranca", &C::ultima_cobranca),
        coluna("observacao", &C::observacao).texto(1000),
        coluna("automacao_ativa", &C::automacao_ativa).com_padrao(),
        coluna("servico_id", &C::servico_id).fk("servicos"),
        coluna("aliquota_iss_override", &C::aliquota_iss_override).decimal(7, 4),
        coluna("texto_resumo_trabalho", &C::texto_resumo_trabalho).texto(2000),
        coluna("ativo", &C::ativo).com_padrao(),
    }), {sql_indice_de_ordem("contratos", "titulo")});
    return t;
}

// The table has no ativo column, unlike contratos, so a line can't be switched off separately from
// its contract.
const Tabela& ItemContrato::descritor() {
    using I = ItemContrato;
    // CASCADE ties the life of the lines to the contract: deleting the contract deletes them in
    // the database, without a separate delete by the caller. The index on contrato_id serves
    // lookups of one contract's lines. quantidade_contratada is optional and keeps three decimals,
    // so 1.125 fits, while the price keeps two.
    static const Tabela t = definir_tabela<I>("itens_contrato", {
        coluna("contrato_id", &I::contrato_id).indice().fk("contratos", "CASCADE"),
        coluna("descricao", &I::descricao).texto(200),
        coluna("unidade", &I::unidade).texto(6).com_padrao(),
        coluna("preco_unitario", &I::preco_unitario).decimal(18, 2).com_padrao(),
        coluna("quantidade_contratada", &I::quantidade_contratada).decimal(12, 3),
        coluna("ordem", &I::ordem).com_padrao(),
    });
    return t;
}

const Tabela& TarefaFaturamento::descritor() {
    using T = TarefaFaturamento;
    // tipo allows 16 characters, and the longest values listed in the header, NfseComBoleto and
    // SomenteBoleto, take 13; a new kind has to fit the same width. ultima_execucao and
    // competencia_atual are optional, so a task that has never run is told apart by their absence
    // rather than by a special date.
    static const Tabela t = com_sql_adicional(definir_tabela<T>("tarefas_faturamento", {
        coluna("nome", &T::nome).texto(150),
        coluna("tipo", &T::tipo).texto(16).com_padrao(),
        coluna("dia_execucao", &T::dia_execucao).com_padrao(),
        coluna("ultima_execucao", &T::ultima_execucao),
        coluna("competencia_atual", &T::competencia_atual),
        coluna("observacao", &T::observacao).texto(1000),
        coluna("ativo", &T::ativo).com_padrao(),
    }), {sql_indice_de_ordem("tarefas_faturamento", "nome")});
    return t;
}

// Link table between billing tasks and contracts: a row holds just the two ids besides what the
// base record brings, so one task can cover several contracts.
const Tabela& TarefaFaturamentoItem::descritor() {
    using I = TarefaFaturamentoItem;
    // Only the task side cascades. Deleting a billing task removes its links and leaves the
    // contracts in place, while the reference to contratos declares no delete action. The index is
    // likewise on the task side, the direction used to list what a task covers.
    static const Tabela t = definir_tabela<I>("tarefa_faturamento_itens", {
        coluna("tarefa_faturamento_id", &I::tarefa_faturamento_id).indice().fk("tarefas_faturamento", "CASCADE"),
        coluna("contrato_id", &I::contrato_id).fk("contratos"),
    });
    return t;
}

const Tabela& OperadoraTef::descritor() {
    using O = OperadoraTef;
    // Every capability flag and limit has a default in the struct, so a row needs little more than
    // a name: a new operator starts with a 120-second timeout, at most 12 instalments and a
    // minimum of 100 for splitting. Changing one of those initial values in the header affects
    // this table too, as the columns take them from there.
    static const Tabela t = com_sql_adicional(definir_tabela<O>("operadoras_tef", {
        coluna("nome", &O::nome).texto(60),
        coluna("tipo", &O::tipo).texto(12).com_padrao(),
        coluna("codigo_estabelecimento", &O::codigo_estabelecimento).texto(30),
        coluna("terminal", &O::terminal).texto(30),
        coluna("endereco_servidor", &O::endereco_servidor).texto(120),
        coluna("timeout_segundos", &O::timeout_segundos).com_padrao(),
        coluna("suporta_debito", &O::suporta_debito).com_padrao(),
        coluna("suporta_credito", &O::suporta_credito).com_padrao(),
        coluna("suporta_voucher", &O::suporta_voucher).com_padrao(),
        coluna("suporta_parcelamento", &O::suporta_parcelamento).com_padrao(),
        coluna("suporta_cancelamento", &O::suporta_cancelamento).com_padrao(),
        coluna("parcelas_maximas", &O::parcelas_maximas).com_padrao(),
        coluna("valor_minimo_parcelar", &O::valor_minimo_parcelar).decimal(18, 2).com_padrao(),
        coluna("homologacao", &O::homologacao).com_padrao(),
        coluna("habilitada_pdv", &O::habilitada_pdv).com_padrao(),
        coluna("ativo", &O::ativo).com_padrao(),
    }), {sql_indice_de_ordem("operadoras_tef", "nome")});
    return t;
}

const Tabela& TransacaoTef::descritor() {
    using T = TransacaoTef;
    // Both the operator and the sale are optional references, so a transaction can be stored
    // before, or without, being tied to a sale. No reference cascades here: a transaction is a
    // record of its own, not a line owned by the operator. data_transacao is filled at insertion
    // when the caller leaves it unset.
    static const Tabela t = definir_tabela<T>("transacoes_tef", {
        coluna("operadora_tef_id", &T::operadora_tef_id).indice().fk("operadoras_tef"),
        coluna("venda_id", &T::venda_id).fk("vendas"),
        coluna("nsu", &T::nsu).texto(30),
        coluna("codigo_autorizacao", &T::codigo_autorizacao).texto(30),
        coluna("tipo_operacao", &T::tipo_operacao).texto(20).com_padrao(),
        coluna("tipo_cartao", &T::tipo_cartao).texto(10).com_padrao(),
        coluna("status", &T::status).texto(10).com_padrao(),
        coluna("bandeira", &T::bandeira).texto(20),
        coluna("cartao_mascarado", &T::cartao_mascarado).texto(20),
        coluna("valor_total", &T::valor_total).decimal(18, 2).com_padrao(),
        coluna("numero_parcelas", &T::numero_parcelas).com_padrao(),
        coluna("data_transacao", &T::data_transacao).padrao_gerado(),
        coluna("mensagem_operadora", &T::mensagem_operadora).texto(300),
        coluna("ativo", &T::ativo).com_padrao(),
    });
    return t;
}

const Tabela& OrdemFaturamento::descritor() {
    using O = OrdemFaturamento;
    // nfse_id and boleto_id are optional and start out empty, as do their companion times, so an
    // order can exist as a Rascunho before any invoice or slip does. The two references are
    // independent, which suits billing that produces only one of them. Deleting an order doesn't
    // reach the contract, because contrato_id is a reference upwards without CASCADE.
    static const Tabela t = definir_tabela<O>("ordens_faturamento", {
        coluna("contrato_id", &O::contrato_id).indice().fk("contratos"),
        coluna("competencia", &O::competencia).padrao_gerado(),
        coluna("valor_total", &O::valor_total).decimal(18, 2).com_padrao(),
        coluna("observacao", &O::observacao).texto(1000),
        coluna("status", &O::status).texto(12).com_padrao(),
        coluna("nfse_id", &O::nfse_id).fk("nfse_documentos"),
        coluna("transmitida_em", &O::transmitida_em),
        coluna("email_enviado_em", &O::email_enviado_em),
        coluna("boleto_id", &O::boleto_id).fk("boletos"),
        coluna("boleto_gerado_em", &O::boleto_gerado_em),
        coluna("ativo", &O::ativo).com_padrao(),
    });
    return t;
}

const Tabela& ItemOrdemFaturamento::descritor() {
    using I = ItemOrdemFaturamento;
    // Each line belongs to its order through CASCADE, but its link to the contract item is
    // optional and doesn't cascade, so a line may be added that no contract item backs. The
    // description, quantity, price and total have columns of their own, so the billed figures can
    // be read without going back to itens_contrato.
    static const Tabela t = definir_tabela<I>("itens_ordem_faturamento", {
        coluna("ordem_id", &I::ordem_id).indice().fk("ordens_faturamento", "CASCADE"),
        coluna("item_contrato_id", &I::item_contrato_id).fk("itens_contrato"),
        coluna("descricao", &I::descricao).texto(200).com_padrao(),
        coluna("quantidade", &I::quantidade).decimal(12, 3).com_padrao(),
        coluna("preco_unitario", &I::preco_unitario).decimal(18, 2).com_padrao(),
        coluna("total", &I::total).decimal(18, 2).com_padrao(),
    });
    return t;
}

const Tabela& OrcamentoVenda::descritor() {
    using O = OrcamentoVenda;
    // numero has an index but isn't marked com_padrao(): its initial 0 is only a placeholder until
    // the document service assigns the number. orcamento_origem_id points back into this same
    // table. The client appears both as an optional id and as text columns, so a quote can name
    // someone who isn't registered in pessoas. cliente_documento holds 14 characters, enough for
    // the bare digits of a CPF (11) or CNPJ (14), but not for a CNPJ with punctuation, which takes
    // 18.
    static const Tabela t = definir_tabela<O>("orcamentos", {
        coluna("numero", &O::numero).indice(),
        coluna("data_emissao", &O::data_emissao).padrao_gerado(),
        coluna("data_validade", &O::data_validade),
        coluna("status", &O::status).texto(12).com_padrao(),
        coluna("orcamento_origem_id", &O::orcamento_origem_id).fk("orcamentos"),
        coluna("cliente_id", &O::cliente_id).fk("pessoas"),
        coluna("cliente_nome", &O::cliente_nome).texto(150),
        coluna("cliente_documento", &O::cliente_documento).texto(14),
        coluna("cliente_email", &O::cliente_email).texto(150),
        coluna("cliente_telefone", &O::cliente_telefone).texto(20),
        coluna("vendedor_id", &O::vendedor_id).fk("pessoas"),
        coluna("condicoes_pagamento", &O::condicoes_pagamento).texto(200),
        coluna("forma_pagamento", &O::forma_pagamento).texto(40),
        coluna("prazo_entrega", &O::prazo_entrega).texto(100),
        coluna("introducao", &O::introducao).texto(2000),
        coluna("observacao", &O::observacao).texto(2000),
        coluna("conclusao", &O::conclusao).texto(2000),
        coluna("sub_total", &O::sub_total).decimal(18, 2).com_padrao(),
        coluna("desconto", &O::desconto).decimal(18, 2).com_padrao(),
        coluna("total", &O::total).decimal(18, 2).com_padrao(),
        coluna("ativo", &O::ativo).com_padrao(),
    });
    return t;
}

const Tabela& ItemOrcamento::descritor() {
    using I = ItemOrcamento;
    // produto_id is optional while descricao is required and has no default, so a line can offer
    // something outside the catalogue but must carry its own text. The discount is stored both as
    // a percentage with four decimals and as an amount with two; this table doesn't keep them
    // consistent, so whoever writes one must also write the other and the total.
    static const Tabela t = definir_tabela<I>("itens_orcamento", {
        coluna("orcamento_id", &I::orcamento_id).indice().fk("orcamentos", "CASCADE"),
        coluna("produto_id", &I::produto_id).fk("produtos"),
        coluna("sequencia", &I::sequencia).com_padrao(),
        coluna("descricao", &I::descricao).texto(200),
        coluna("unidade", &I::unidade).texto(6).com_padrao(),
        coluna("codigo_barras", &I::codigo_barras).texto(20),
        coluna("quantidade", &I::quantidade).decimal(12, 3).com_padrao(),
        coluna("preco_unitario", &I::preco_unitario).decimal(18, 2).com_padrao(),
        coluna("perc_desconto", &I::perc_desconto).decimal(7, 4).com_padrao(),
        coluna("desconto", &I::desconto).decimal(18, 2).com_padrao(),
        coluna("total", &I::total).decimal(18, 2).com_padrao(),
        coluna("observacao", &I::observacao).texto(300),
    });
    return t;
}

const Tabela& NotaEntrada::descritor() {
    using N = NotaEntrada;
    // chave has the 44 characters of an NF-e access key and is optional, so an invoice typed by
    // hand can be stored without one. xml_original passes 0 to texto() in place of a length, since
    // the column keeps the whole imported document. data_emissao gets the insertion time if unset,
    // whereas data_entrada stays empty until something sets it.
    static const Tabela t = definir_tabela<N>("notas_entrada", {
        coluna("numero", &N::numero).texto(12).indice(),
        coluna("serie", &N::serie).texto(4),
        coluna("chave", &N::chave).texto(44).indice(),
        coluna("modelo", &N::modelo).texto(2).com_padrao(),
        coluna("cfop", &N::cfop).texto(4),
        coluna("natureza", &N::natureza).texto(80),
        coluna("finalidade", &N::finalidade).texto(14).com_padrao(),
        coluna("forma_pagamento", &N::forma_pagamento).texto(20),
        coluna("fornecedor_id", &N::fornecedor_id).fk("pessoas"),
        coluna("data_emissao", &N::data_emissao).padrao_gerado(),
        coluna("data_entrada", &N::data_entrada),
        coluna("status", &N::status).texto(12).com_padrao(),
        coluna("valor_produtos", &N::valor_produtos).decimal(18, 2).com_padrao(),
        coluna("valor_desconto", &N::valor_desconto).decimal(18, 2).com_padrao(),
        coluna("valor_total", &N::valor_total).decimal(18, 2).com_padrao(),
        coluna("observacao", &N::observacao).texto(2000),
        coluna("xml_original", &N::xml_original).texto(0),
        coluna("ativo", &N::ativo).com_padrao(),
    });
    return t;
}

const Tabela& ItemNotaEntrada::descritor() {
    using I = ItemNotaEntrada;
    // The line columns come from colunas_linha_de_nota(), matching the fields inherited from
    // LinhaDeNota; only the parent key is declared here and passed in. A change to the shared
    // columns therefore belongs in that helper and its struct, not in this table. CASCADE removes
    // the lines along with their invoice.
    static const Tabela t = definir_tabela<I>(
        "itens_nota_entrada",
        colunas_linha_de_nota(coluna("nota_entrada_id", &I::nota_entrada_id).indice().fk("notas_entrada", "CASCADE")));
    return t;
}

const Tabela& CteDocumento::descritor() {
    using C = CteDocumento;
    // The carrier, sender and recipient are stored as text, with no foreign key to pessoas, so a
    // transport document can be recorded for parties that aren't registered.
    // chave_nfe_referenciada is likewise a 44-character key and not a reference to notas_entrada,
    // so the invoice it names need not exist in this database.
    static const Tabela t = definir_tabela<C>("cte_documentos", {
        coluna("chave", &C::chave).texto(44).indice(),
        coluna("numero", &C::numero).texto(12),
        coluna("serie", &C::serie).texto(4),
        coluna("cfop", &C::cfop).texto(4),
        coluna("natureza_operacao", &C::natureza_operacao).texto(80),
        coluna("data_emissao", &C::data_emissao).padrao_gerado(),
        coluna("protocolo", &C::protocolo).texto(20),
        coluna("status_sefaz", &C::status_sefaz).com_padrao(),
        coluna("papel_empresa", &C::papel_empresa).texto(16),
        coluna("transportadora_cnpj", &C::transportadora_cnpj).texto(14),
        coluna("transportadora_nome", &C::transportadora_nome).texto(150),
        coluna("remetente_nome", &C::remetente_nome).texto(150),
        coluna("destinatario_nome", &C::destinatario_nome).texto(150),
        coluna("valor_prestacao", &C::valor_prestacao).decimal(18, 2).com_padrao(),
        coluna("valor_carga", &C::valor_carga).decimal(18, 2).com_padrao(),
        coluna("chave_nfe_referenciada", &C::chave_nfe_referenciada).texto(44),
        coluna("xml_original", &C::xml_original).texto(0),
        coluna("ativo", &C::ativo).com_padrao(),
    });
    return t;
}

const Tabela& ManifestacaoDestinatario::descritor() {
    using M = ManifestacaoDestinatario;
    // A manifestation is tied to its invoice by the indexed access key alone, not by a foreign
    // key, so it can be recorded before the invoice is entered, or without it ever being entered.
    // That is why the issuer's name, CNPJ, value and issue date have columns here. protocolo and
    // mensagem_retorno are optional, leaving a Pendente row valid without a reply.
    static const Tabela t = definir_tabela<M>("manifestacoes", {
        coluna("chave", &M::chave).texto(44).indice(),
        coluna("tipo_evento", &M::tipo_evento).texto(24).com_padrao(),
        coluna("justificativa", &M::justificativa).texto(255),
        coluna("sequencia", &M::sequencia).com_padrao(),
        coluna("data_evento", &M::data_evento).padrao_gerado(),
        coluna("status", &M::status).texto(12).com_padrao(),
        coluna("protocolo", &M::protocolo).texto(20),
        coluna("mensagem_retorno", &M::mensagem_retorno).texto(500),
        coluna("nome_emitente", &M::nome_emitente).texto(150),
        coluna("cnpj_emitente", &M::cnpj_emitente).texto(14),
        coluna("valor_nfe", &M::valor_nfe).decimal(18, 2),
        coluna("data_emissao_nfe", &M::data_emissao_nfe),
        coluna("nsu", &M::nsu).texto(20),
        coluna("ativo", &M::ativo).com_padrao(),
    });
    return t;
}

// Registries first, then documents. A billing order refers to a bank slip declared in a later
// area; the central list's sorting puts the slip tables first.
std::vector<const Tabela*> tabelas_retaguarda() {
    // Taking these addresses runs each descritor(), so the first call builds all the tables of
    // this area. Within the list, an owner comes before its items, and itens_contrato comes before
    // the billing order lines that refer to it. A new record must be added here as well, or code
    // that relies on this list won't see its table.
    return {&Tarefa::descritor(),
            &Contrato::descritor(),
            &ItemContrato::descritor(),
            &TarefaFaturamento::descritor(),
            &TarefaFaturamentoItem::descritor(),
            &OperadoraTef::descritor(),
            &TransacaoTef::descritor(),
            &OrdemFaturamento::descritor(),
            &ItemOrdemFaturamento::descritor(),
            &OrcamentoVenda::descritor(),
            &ItemOrcamento::descritor(),
            &NotaEntrada::descritor(),
            &ItemNotaEntrada::descritor(),
            &CteDocumento::descritor(),
            &ManifestacaoDestinatario::descritor()};
}

}  // namespace pelmar::core
