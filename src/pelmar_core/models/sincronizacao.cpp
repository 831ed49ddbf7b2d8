/*
 * Describes the tables for this terminal's synchronization settings and its received portal
 * messages, as columns bound to struct members. Both descriptors are built once, on the first
 * call, and handed out by reference. The settings descriptor also carries the SQL that creates a
 * third table, which holds nothing but uuids.
 */
#include "pelmar_core/models/sincronizacao.h"

namespace pelmar::core {

const Tabela& ConfiguracaoSincronizacao::descritor() {
    using C = ConfiguracaoSincronizacao;
    // The lambda runs once, so the table is complete, extra SQL included, before the static takes
    // it; the inner t hides the outer one. Renaming TABELA_NOTAS_DE_FORA also means changing
    // SO_NOTAS_DESTA_ESTACAO, which spells the name out.
    static const Tabela t = [] {
        Tabela t = definir_tabela<C>("configuracoes_sincronizacao", {
        coluna("ativo", &C::ativo).com_padrao(),
        coluna("host", &C::host).texto(150),
        coluna("porta", &C::porta).com_padrao(),
        coluna("banco", &C::banco).texto(80),
        coluna("usuario", &C::usuario).texto(80),
        // Room for the protected form; the clear password keeps its limit of 200 in validation.
        coluna("senha", &C::senha).texto(464).secreta(),
        coluna("exigir_ssl", &C::exigir_ssl).com_padrao(),
        coluna("dispositivo", &C::dispositivo).texto(64),
        coluna("intervalo_minutos", &C::intervalo_minutos).com_padrao(),
        coluna("ultima_sincronizacao", &C::ultima_sincronizacao),
        coluna("ultimo_erro", &C::ultimo_erro).texto(400),
        coluna("enviados", &C::enviados).com_padrao(),
        coluna("recebidos", &C::recebidos).com_padrao(),
        });
        // Every company file has it, so the offline queue can ask it before any synchronization.
        t.sql_adicional = {"CREATE TABLE IF NOT EXISTS \"" + std::string(TABELA_NOTAS_DE_FORA) +
                           "\" (\"uuid\" TEXT PRIMARY KEY)"};
        return t;
    }();
    return t;
}

const Tabela& MensagemRecebida::descritor() {
    using M = MensagemRecebida;
    // portal_id is unique, so a message fetched twice cannot become two rows. criado_em_portal has
    // no generated default: the code that stores the message has to fill it.
    static const Tabela t = definir_tabela<M>("mensagens_recebidas", {
        coluna("portal_id", &M::portal_id).unica_indexada(),
        coluna("titulo", &M::titulo).texto(150),
        coluna("corpo", &M::corpo).texto(4000),
        coluna("tipo", &M::tipo).texto(20).com_padrao(),
        coluna("criado_em_portal", &M::criado_em_portal),
        coluna("lida", &M::lida).com_padrao(),
    });
    return t;
}

std::vector<const Tabela*> tabelas_sincronizacao() {
    return {&ConfiguracaoSincronizacao::descritor(), &MensagemRecebida::descritor()};
}

}  // namespace pelmar::core
