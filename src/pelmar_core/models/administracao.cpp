/*
 * Maps the administration records of a company file to tables: audit trail, alerts, backup
 * schedule and history, fixed assets and closed ICMS months. A descriptor is a static local, built
 * on its first call and shared from then on, and tabelas_administracao() returns pointers to those
 * same objects. Nothing here computes or checks a value; the columns only fix sizes, links and
 * indexes that the services must respect.
 */
#include "pelmar_core/models/administracao.h"

namespace pelmar::core {

const Tabela& RegistroAuditoria::descritor() {
    using R = RegistroAuditoria;
    // Both people are kept as plain names, since operators live in the installation file and no
    // foreign key can reach them from here. The terminal is in the same company file, so it can be
    // a real link. A null valor means the action had no amount, which is different from an amount
    // of 0.00.
    static const Tabela t = definir_tabela<R>("registros_auditoria", {
        coluna("data_hora", &R::data_hora).padrao_gerado(),
        coluna("acao", &R::acao).texto(24).com_padrao(),
        coluna("usuario_nome", &R::usuario_nome).texto(120),
        coluna("autorizado_por_nome", &R::autorizado_por_nome).texto(120),
        coluna("terminal_id", &R::terminal_id).fk("terminais"),
        coluna("descricao", &R::descricao).texto(500).com_padrao(),
        coluna("documento", &R::documento).texto(40),
        coluna("valor", &R::valor).decimal(18, 2),
        coluna("ativo", &R::ativo).com_padrao(),
    });
    return t;
}

const Tabela& AlertaSistema::descritor() {
    using A = AlertaSistema;
    // The index on chave serves the search for an open alert with the same key. It is not unique
    // because a resolved alert keeps its row, and the same problem may later need a second one;
    // the inserting code has to look for an unresolved row first.
    static const Tabela t = definir_tabela<A>("alertas_sistema", {
        coluna("severidade", &A::severidade).texto(8).com_padrao(),
        coluna("origem", &A::origem).texto(30).com_padrao(),
        coluna("chave", &A::chave).texto(60).indice().com_padrao(),
        coluna("titulo", &A::titulo).texto(150).com_padrao(),
        coluna("mensagem", &A::mensagem).texto(1000).com_padrao(),
        coluna("resolvido", &A::resolvido).com_padrao(),
        coluna("resolvido_em", &A::resolvido_em),
        coluna("ativo", &A::ativo).com_padrao(),
    });
    return t;
}

const Tabela& AgendamentoBackup::descritor() {
    using A = AgendamentoBackup;
    // A new row starts with ativo false, unlike the other records here, so creating the schedule
    // does not switch it on.
    static const Tabela t = definir_tabela<A>("agendamentos_backup", {
        coluna("nome", &A::nome).texto(80).com_padrao(),
        coluna("dias_semanais", &A::dias_semanais).texto(80),
        coluna("horarios", &A::horarios).texto(120),
        coluna("diretorio_destino", &A::diretorio_destino).texto(300),
        coluna("reter_ultimos", &A::reter_ultimos).com_padrao(),
        coluna("ultima_execucao", &A::ultima_execucao),
        coluna("ativo", &A::ativo).com_padrao(),
    });
    return t;
}

const Tabela& HistoricoBackup::descritor() {
    using H = HistoricoBackup;
    // sucesso starts as true, so code recording a failed attempt must set it to false itself.
    static const Tabela t = definir_tabela<H>("historicos_backup", {
        coluna("data_hora", &H::data_hora).padrao_gerado(),
        coluna("caminho_arquivo", &H::caminho_arquivo).texto(300).com_padrao(),
        coluna("tamanho_bytes", &H::tamanho_bytes).com_padrao(),
        coluna("sucesso", &H::sucesso).com_padrao(),
        coluna("mensagem", &H::mensagem).texto(500),
        coluna("ativo", &H::ativo).com_padrao(),
    });
    return t;
}

const Tabela& BemImobilizado::descritor() {
    using B = BemImobilizado;
    // The entry month counts as installment 1, so with the default 48 an asset entered in January
    // 2024 has its last installment in December 2027, not January 2028. An omitted data_entrada
    // becomes the moment of insertion, which shifts that whole count for an asset entered late.
    static const Tabela t = com_sql_adicional(definir_tabela<B>("bens_imobilizados", {
        coluna("descricao", &B::descricao).texto(200),
        coluna("chave", &B::chave).texto(44),
        coluna("cfop", &B::cfop).texto(4),
        coluna("data_entrada", &B::data_entrada).padrao_gerado(),
        coluna("valor_icms_credito", &B::valor_icms_credito).decimal(18, 2).com_padrao(),
        coluna("numero_parcelas", &B::numero_parcelas).com_padrao(),
        coluna("encerrado", &B::encerrado).com_padrao(),
        coluna("data_encerramento", &B::data_encerramento),
        coluna("ativo", &B::ativo).com_padrao(),
    }), {sql_indice_de_ordem("bens_imobilizados", "descricao")});
    return t;
}

// No uniqueness on (ano, mes): two terminals closing one month offline both keep their row, and
// the service decides which one counts.
const Tabela& ApuracaoIcms::descritor() {
    using A = ApuracaoIcms;
    // Balances chain from month to month: 200.00 in saldo_credor_transportar for March is the
    // saldo_credor_anterior of April, so changing a closed month affects the ones after it.
    static const Tabela t = definir_tabela<A>("apuracoes_icms", {
        coluna("ano", &A::ano).indice(),
        coluna("mes", &A::mes),
        coluna("total_debitos", &A::total_debitos).decimal(18, 2).com_padrao(),
        coluna("total_creditos", &A::total_creditos).decimal(18, 2).com_padrao(),
        coluna("saldo_credor_anterior", &A::saldo_credor_anterior).decimal(18, 2).com_padrao(),
        coluna("icms_a_recolher", &A::icms_a_recolher).decimal(18, 2).com_padrao(),
        coluna("saldo_credor_transportar", &A::saldo_credor_transportar).decimal(18, 2).com_padrao(),
        coluna("data_fechamento", &A::data_fechamento),
        coluna("fechada", &A::fechada).com_padrao(),
        coluna("ativo", &A::ativo).com_padrao(),
    });
    return t;
}

std::vector<const Tabela*> tabelas_administracao() {
    return {&RegistroAuditoria::descritor(), &AlertaSistema::descritor(), &AgendamentoBackup::descritor(),
            &HistoricoBackup::descritor(), &BemImobilizado::descritor(), &ApuracaoIcms::descritor()};
}

}  // namespace pelmar::core
