/*
 * Maps the printer configuration to its table. The nine numeric and boolean columns carry
 * defaults, while the port, header and footer texts are optional and may be null.
 */
#include "pelmar_core/models/impressora.h"

namespace pelmar::core {

// A new record starts with `ativo` false, 48 columns and one copy, so the printer stays off until
// someone enables it. No column here limits the table to one row.
const Tabela& ConfiguracaoImpressora::descritor() {
    using C = ConfiguracaoImpressora;
    static const Tabela t = definir_tabela<C>("configuracoes_impressora", {
        coluna("ativo", &C::ativo).com_padrao(),
        coluna("modelo", &C::modelo).com_padrao(),
        coluna("porta", &C::porta).texto(150),
        coluna("colunas", &C::colunas).com_padrao(),
        coluna("espaco_entre_linhas", &C::espaco_entre_linhas).com_padrao(),
        coluna("linhas_pular_no_fim", &C::linhas_pular_no_fim).com_padrao(),
        coluna("cortar_papel", &C::cortar_papel).com_padrao(),
        coluna("abrir_gaveta", &C::abrir_gaveta).com_padrao(),
        coluna("copias", &C::copias).com_padrao(),
        coluna("imprimir_ao_finalizar", &C::imprimir_ao_finalizar).com_padrao(),
        coluna("cabecalho", &C::cabecalho).texto(400),
        coluna("rodape", &C::rodape).texto(400),
    });
    return t;
}

std::vector<const Tabela*> tabelas_impressora() {
    return {&ConfiguracaoImpressora::descritor()};
}

}  // namespace pelmar::core
