/*
 * Holds the table of permission keys and answers two questions about keys: which ones a scope has,
 * and how one reads to an operator. chaves_do_escopo flattens the sections of one scope into a
 * set, which loses the display order that PERMISSOES keeps. rotulo_permissao works on the text
 * alone and does not consult the table, so it also labels a key the table lacks.
 */
#include "pelmar_core/services/acesso/permissoes.h"

namespace pelmar::core {

const CatalogoPermissoes& PERMISSOES() {
    // A function-local static is initialised on the first call, by one thread even when several
    // arrive together; later calls only return the reference.
    static const CatalogoPermissoes catalogo{
        {std::string(ESCOPO_PDV),
         {
             {"Caixa", {"Sangria", "Suprimento", "LeituraX", "RelatorioTurno", "Historico"}},
             {"Venda",
              {"CancelarCupom", "ConsultarProdutos", "TrocarProdutos", "DevolucaoProdutos", "ResgatarPontos",
               "DefinirQuantidade"}},
             {"Autorizações",
              {"Descontos", "AutorizarDescontos", "Adicoes", "AutorizarAdicoes", "AutorizarQuantidade"}},
             {"Sistema", {"Configuracoes"}},
         }},
        {std::string(ESCOPO_GESTAO),
         {
             {"Cadastros",
              {"Clientes", "Fornecedores", "Vendedores", "Transportadoras", "Produtos", "Categorias", "Promocoes",
               "Afiliados", "MeiosPagamento", "CondicoesPagamento"}},
             {"Movimentações",
              {"NfeEntrada", "Pedidos", "Orcamentos", "NfeSaida", "OrdemServico", "NfsePrestados", "NfseTomados",
               "Cte", "Manifestacao"}},
             {"Contratos", {"Contratos", "Tarefas", "Compromissos", "TarefasFaturamento", "OrdensFaturamento"}},
             {"Financeiro",
              {"ContasPagar", "ContasReceber", "Liquidados", "ContasCaixa", "PlanoContas", "FluxoCaixa",
               "Renegociacoes", "Conciliacao", "Boletos", "Remessas"}},
             {"Fiscal", {"ApuracaoIcms", "Ciap", "SpedFiscal", "SpedContribuicoes"}},
             {"Relatórios",
              {"RelVendas", "RelEstoque", "RelCurvaAbc", "RelDre", "RelFaturamento", "RelMovEstoque",
               "RelDocFiscais", "RelNfseIss", "RelServicos"}},
             {"Sistema",
              {"Dashboard", "Monitor", "CadastroPdv", "Auditoria", "CentralModulos", "Usuarios", "Backup",
               "Parametros", "ConfiguracoesSistema"}},
         }},
    };
    return catalogo;
}

std::set<std::string> chaves_do_escopo(std::string_view escopo) {
    std::set<std::string> chaves;
    // The map compares with std::less<>, so the view is looked up without building a string.
    auto it = PERMISSOES().find(escopo);
    if (it == PERMISSOES().end()) return chaves;
    for (const auto& secao : it->second) chaves.insert(secao.chaves.begin(), secao.chaves.end());
    return chaves;
}

std::string rotulo_permissao(std::string_view chave) {
    // Only ASCII capitals count: keys are ASCII, and a byte of a multi-byte UTF-8 character
    // must never be split off by a blank.
    auto maiuscula = [](char c) { return c >= 'A' && c <= 'Z'; };
    std::string rotulo;
    rotulo.reserve(chave.size() + 4);
    for (size_t i = 0; i < chave.size(); ++i) {
        // Looking at the previous character keeps a run of capitals together: "RelDRE" gets one
        // blank, before the D, and becomes "Rel DRE". The test i > 0 must come first, since
        // chave[i - 1] does not exist for the first character.
        if (i > 0 && maiuscula(chave[i]) && !maiuscula(chave[i - 1])) rotulo += ' ';
        rotulo += chave[i];
    }
    return rotulo;
}

}  // namespace pelmar::core
