/*
 * Maps five record structs to database tables by pairing column names with member pointers and
 * adding widths, defaults, indexes and foreign keys. Each descritor() builds its Tabela in a
 * function-local static on the first call and returns a reference to that one object, so the
 * pointers gathered by tabelas_ordens_servico() stay valid while the program runs. Foreign keys
 * tie the rows together: fields belong to a type, an order may name a type, and lines and calendar
 * entries point to an order.
 */
#include "pelmar_core/models/servicos_os.h"

namespace pelmar::core {

const Tabela& Compromisso::descritor() {
    using C = Compromisso;
    // The table name is written twice, for the definition and for the index on data_vencimento, so
    // a rename has to change both. ordem_servico_id asks for no CASCADE, unlike the same column in
    // an order's lines.
    static const Tabela t = com_sql_adicional(definir_tabela<C>("compromissos", {
        coluna("titulo", &C::titulo).texto(150),
        coluna("descricao", &C::descricao).texto(1000),
        coluna("categoria", &C::categoria).texto(20).com_padrao(),
        coluna("orgao", &C::orgao).texto(80),
        coluna("data_vencimento", &C::data_vencimento).padrao_gerado(),
        coluna("recorrencia", &C::recorrencia).texto(12).com_padrao(),
        coluna("valor", &C::valor).decimal(18, 2),
        coluna("dias_antecedencia_alerta", &C::dias_antecedencia_alerta).com_padrao(),
        coluna("concluido", &C::concluido).com_padrao(),
        coluna("data_conclusao", &C::data_conclusao),
        coluna("observacao", &C::observacao).texto(1000),
        coluna("ativo", &C::ativo).com_padrao(),
        coluna("ordem_servico_id", &C::ordem_servico_id).fk("ordens_servico"),
    }), {sql_indice_de_ordem("compromissos", "data_vencimento")});
    return t;
}

const Tabela& TipoOrdemServico::descritor() {
    using T = TipoOrdemServico;
    // chave is unique, so a second row with the same key is refused; nome carries no such rule.
    static const Tabela t = com_sql_adicional(definir_tabela<T>("tipos_ordem_servico", {
        coluna("chave", &T::chave).texto(40).unica_indexada(),
        coluna("nome", &T::nome).texto(80),
        coluna("categoria", &T::categoria).texto(60),
        coluna("cnae_sugerido", &T::cnae_sugerido).texto(12),
        coluna("ativo", &T::ativo).com_padrao(),
        coluna("descricao", &T::descricao).texto(300),
        coluna("etapas", &T::etapas).texto(500),
        coluna("documentos_fiscais", &T::documentos_fiscais).texto(30),
    }), {sql_indice_de_ordem("tipos_ordem_servico", "nome")});
    return t;
}

const Tabela& CampoTipoOrdemServico::descritor() {
    using C = CampoTipoOrdemServico;
    // campo_condicional holds another field's nome as plain text, without a foreign key: renaming
    // a field leaves its dependents, and the values already stored in campos_extra of the orders,
    // under the old name.
    static const Tabela t = definir_tabela<C>("campos_tipo_ordem_servico", {
        coluna("tipo_id", &C::tipo_id).indice().fk("tipos_ordem_servico", "CASCADE"),
        coluna("nome", &C::nome).texto(40),
        coluna("rotulo", &C::rotulo).texto(80),
        coluna("tipo_campo", &C::tipo_campo).texto(10).com_padrao(),
        coluna("opcoes", &C::opcoes).texto(300),
        coluna("obrigatorio", &C::obrigatorio).com_padrao(),
        coluna("ordem", &C::ordem).com_padrao(),
        coluna("campo_condicional", &C::campo_condicional).texto(40),
        coluna("valor_condicional", &C::valor_condicional).texto(60),
    });
    return t;
}

const Tabela& OrdemServico::descritor() {
    using O = OrdemServico;
    // sub_total, desconto and total are plain stored columns and no SQL here derives them from the
    // lines, so whoever changes a line has to write them too. etapa_atual is likewise text with no
    // key to the type's etapas.
    static const Tabela t = definir_tabela<O>("ordens_servico", {
        coluna("numero", &O::numero).indice(),
        coluna("situacao", &O::situacao).texto(12).com_padrao(),
        coluna("cliente_id", &O::cliente_id).fk("pessoas"),
        coluna("tecnico_id", &O::tecnico_id).fk("pessoas"),
        coluna("tipo_os_id", &O::tipo_os_id).fk("tipos_ordem_servico"),
        coluna("campos_extra", &O::campos_extra).texto(2000),
        coluna("etapa_atual", &O::etapa_atual).texto(60),
        coluna("servico_fiscal_id", &O::servico_fiscal_id).fk("servicos"),
        coluna("equipamento", &O::equipamento).texto(150),
        coluna("numero_serie", &O::numero_serie).texto(60),
        coluna("marca_modelo", &O::marca_modelo).texto(100),
        coluna("acessorios", &O::acessorios).texto(500),
        coluna("data_abertura", &O::data_abertura).padrao_gerado(),
        coluna("data_previsao", &O::data_previsao),
        coluna("data_conclusao", &O::data_conclusao),
        coluna("defeito_relatado", &O::defeito_relatado).texto(1000),
        coluna("defeito_constatado", &O::defeito_constatado).texto(1000),
        coluna("solucao", &O::solucao).texto(1000),
        coluna("observacoes", &O::observacoes).texto(1000),
        coluna("garantia_dias", &O::garantia_dias).com_padrao(),
        coluna("sub_total", &O::sub_total).decimal(18, 2).com_padrao(),
        coluna("desconto", &O::desconto).decimal(18, 2).com_padrao(),
        coluna("total", &O::total).decimal(18, 2).com_padrao(),
        coluna("ativo", &O::ativo).com_padrao(),
    });
    return t;
}

const Tabela& ItemOrdemServico::descritor() {
    using I = ItemOrdemServico;
    // Quantities keep three decimal places and money two, so a product of both has to be rounded
    // to fit total: 1.255 x 9.90 is 12.4245, which needs four.
    static const Tabela t = definir_tabela<I>("itens_ordem_servico", {
        coluna("ordem_servico_id", &I::ordem_servico_id).indice().fk("ordens_servico", "CASCADE"),
        coluna("tipo", &I::tipo).texto(8).com_padrao(),
        coluna("produto_id", &I::produto_id).fk("produtos"),
        coluna("sequencia", &I::sequencia).com_padrao(),
        coluna("descricao", &I::descricao).texto(200),
        coluna("quantidade", &I::quantidade).decimal(12, 3).com_padrao(),
        coluna("preco_unitario", &I::preco_unitario).decimal(18, 2).com_padrao(),
        coluna("desconto", &I::desconto).decimal(18, 2).com_padrao(),
        coluna("total", &I::total).decimal(18, 2).com_padrao(),
    });
    return t;
}

// Parents first: the calendar entries refer to the orders they mirror.
std::vector<const Tabela*> tabelas_ordens_servico() {
    // TipoOrdemServico leads because both its fields and the orders refer to it; Compromisso comes
    // last although it is defined first above.
    return {&TipoOrdemServico::descritor(), &CampoTipoOrdemServico::descritor(), &OrdemServico::descritor(),
            &ItemOrdemServico::descritor(), &Compromisso::descritor()};
}

}  // namespace pelmar::core
