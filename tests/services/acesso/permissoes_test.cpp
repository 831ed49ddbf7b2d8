// The permission catalogue, the labels of its keys and the back-office shortcuts.
#include "pelmar_core/services/acesso/permissoes.h"

#include <gtest/gtest.h>

#include <map>

#include "pelmar_core/services/acesso/usuario_service.h"

using namespace pelmar::core;
namespace us = pelmar::core::usuario_service;

// Pins down the permission catalogue, which is plain data and needs no database or login.
// PERMISSOES maps a scope to ordered sections of keys, chaves_do_escopo flattens one scope into a
// set, rotulo_permissao turns a key into its label, and the back-office shortcuts each point to a
// key of the "gestao" scope. Early tests check counts, samples and edge cases; the last ones
// compare whole tables. Adding, moving or renaming a key or shortcut therefore means updating
// several expectations here together.
TEST(RotuloPermissao, branco_antes_de_maiuscula_que_nao_segue_outra_maiuscula) {
    // In "RelCurvaAbc" the C follows an l and the A follows an a, so both get a blank. In "ABC"
    // each later capital follows another, so none does. The first letter has nothing before it,
    // and an empty key stays empty. Labels come from the key alone, so they carry no accents the
    // key lacks.
    const std::vector<std::pair<std::string, std::string>> casos = {
        {"CancelarCupom", "Cancelar Cupom"},
        {"LeituraX", "Leitura X"},
        {"RelDre", "Rel Dre"},
        {"Cte", "Cte"},
        {"Sangria", "Sangria"},
        {"RelCurvaAbc", "Rel Curva Abc"},
        {"ConfiguracoesSistema", "Configuracoes Sistema"},
        {"AutorizarDescontos", "Autorizar Descontos"},
        {"RelNfseIss", "Rel Nfse Iss"},
        {"XmlNFe", "Xml NFe"},  // the F follows a capital: no blank
        {"ABC", "ABC"},
        {"aB", "a B"},
        {"", ""},
        {"Ação", "Ação"},  // letters outside ASCII are never split
    };
    for (const auto& [chave, rotulo] : casos) EXPECT_EQ(rotulo_permissao(chave), rotulo) << chave;
}

TEST(CatalogoPermissoes, escopo_pdv_tem_quatro_secoes_em_ordem) {
    // A missing scope makes at() throw, which fails the test at once.
    const auto& pdv = PERMISSOES().at("pdv");
    // ASSERT rather than EXPECT: with fewer sections the indexing below would run past the end.
    ASSERT_EQ(pdv.size(), 4u);
    EXPECT_EQ(pdv[0].titulo, "Caixa");
    // Keys are compared as vectors, so their order within a section counts as well as their
    // presence.
    EXPECT_EQ(pdv[0].chaves, (std::vector<std::string>{"Sangria", "Suprimento", "LeituraX", "RelatorioTurno", "Historico"}));
    EXPECT_EQ(pdv[1].titulo, "Venda");
    EXPECT_EQ(pdv[1].chaves, (std::vector<std::string>{"CancelarCupom", "ConsultarProdutos", "TrocarProdutos",
                                                       "DevolucaoProdutos", "ResgatarPontos", "DefinirQuantidade"}));
    EXPECT_EQ(pdv[2].titulo, "Autorizações");
    EXPECT_EQ(pdv[2].chaves, (std::vector<std::string>{"Descontos", "AutorizarDescontos", "Adicoes",
                                                       "AutorizarAdicoes", "AutorizarQuantidade"}));
    EXPECT_EQ(pdv[3].titulo, "Sistema");
    EXPECT_EQ(pdv[3].chaves, (std::vector<std::string>{"Configuracoes"}));
}

TEST(CatalogoPermissoes, escopo_gestao_tem_sete_secoes_em_ordem_com_56_chaves) {
    const auto& gestao = PERMISSOES().at("gestao");
    // Reduces each section to its title and number of keys, so one comparison checks titles, order
    // and sizes together.
    std::vector<std::pair<std::string, size_t>> secoes;
    for (const auto& s : gestao) secoes.emplace_back(s.titulo, s.chaves.size());
    EXPECT_EQ(secoes, (std::vector<std::pair<std::string, size_t>>{{"Cadastros", 10},
                                                                   {"Movimentações", 9},
                                                                   {"Contratos", 5},
                                                                   {"Financeiro", 10},
                                                                   {"Fiscal", 4},
                                                                   {"Relatórios", 9},
                                                                   {"Sistema", 9}}));
    // Only this section is listed in full here; for the others a size or an end key is enough,
    // since a later test spells them all out.
    EXPECT_EQ(gestao[4].chaves, (std::vector<std::string>{"ApuracaoIcms", "Ciap", "SpedFiscal", "SpedContribuicoes"}));
    EXPECT_EQ(gestao[0].chaves.front(), "Clientes");
    EXPECT_EQ(gestao[6].chaves.back(), "ConfiguracoesSistema");
    // The sizes add up to 10 + 9 + 5 + 10 + 4 + 9 + 9 = 56. As the result is a set, reaching 56
    // also proves that no key sits in two sections; one repeated key would give 55.
    EXPECT_EQ(chaves_do_escopo("gestao").size(), 56u);
}

TEST(CatalogoPermissoes, chaves_do_escopo_une_as_secoes_e_escopo_desconhecido_nao_tem_nenhuma) {
    // The four sections hold 5 + 6 + 5 + 1 = 17 keys, and all 17 are here. A set sorts its
    // contents, so the section order plays no part in this comparison.
    EXPECT_EQ(chaves_do_escopo("pdv"),
              (std::set<std::string>{"Adicoes", "AutorizarAdicoes", "AutorizarDescontos", "AutorizarQuantidade",
                                     "CancelarCupom", "Configuracoes", "ConsultarProdutos", "DefinirQuantidade",
                                     "Descontos", "DevolucaoProdutos", "Historico", "LeituraX", "RelatorioTurno",
                                     "ResgatarPontos", "Sangria", "Suprimento", "TrocarProdutos"}));
    // An unknown scope answers an empty set instead of throwing. Scope names are matched exactly,
    // so "PDV" is as unknown as the empty text.
    EXPECT_TRUE(chaves_do_escopo("retaguarda").empty());
    EXPECT_TRUE(chaves_do_escopo("").empty());
    EXPECT_TRUE(chaves_do_escopo("PDV").empty());
}

TEST(AcoesGestao, setenta_e_sete_atalhos_cada_um_pede_uma_chave_da_gestao) {
    EXPECT_EQ(us::ACOES_GESTAO().size(), 77u);
    // Shortcuts may ask only for keys of this scope. One that pointed elsewhere, or to a
    // misspelled key, would demand a permission the "gestao" catalogue doesn't offer.
    auto gestao = chaves_do_escopo("gestao");
    // Goes through the whole table and names the shortcut and its key on failure, so a bad entry
    // is found without searching.
    for (const auto& [acao, chave] : us::ACOES_GESTAO()) EXPECT_TRUE(gestao.count(chave)) << acao << " -> " << chave;
}

TEST(AcoesGestao, chave_da_acao_e_atalho_livre) {
    // The samples favour shortcuts whose key can't be guessed from the name: "pessoas:funcionario"
    // shares "Vendedores" with the sellers, and "cadastro:contas_cobranca" falls under "Boletos".
    // Several shortcuts may share one key, but each has just one.
    const std::vector<std::pair<std::string, std::string>> casos = {
        {"pessoas:funcionario", "Vendedores"},
        {"importar_xml", "NfeEntrada"},
        {"documento:notas_saida:65", "NfeSaida"},
        {"documento:nfse:Tomado", "NfseTomados"},
        {"retorno_cnab", "Remessas"},
        {"cadastro:contas_cobranca", "Boletos"},
        {"relatorio:servicos", "RelServicos"},
        {"configuracao2", "Parametros"},
        {"diagnostico_fiscal", "ConfiguracoesSistema"},
        {"cadastro:grupos_permissao", "Usuarios"},
    };
    for (const auto& [acao, chave] : casos) EXPECT_EQ(us::chave_da_acao(acao), chave) << acao;
    // No value means that the shortcut asks for no key. That is a normal answer, not an error.
    EXPECT_EQ(us::chave_da_acao("sobre"), std::nullopt);
    // The table holds "documento:nfse:Prestado" with a capital P. A name differing only in case
    // finds nothing and gets the same empty answer as a free shortcut, so callers must spell
    // shortcuts exactly as in the table.
    EXPECT_EQ(us::chave_da_acao("documento:nfse:prestado"), std::nullopt) << "atalhos distinguem maiúsculas";
    EXPECT_EQ(us::chave_da_acao(""), std::nullopt);
}

TEST(CatalogoPermissoes, escopo_gestao_lista_cada_chave_na_sua_secao_e_na_ordem_do_editor) {
    using Secoes = std::vector<std::pair<std::string, std::vector<std::string>>>;
    // Order matters at both levels, sections and the keys inside them, because vectors are
    // compared. Moving a key to another place fails this test even when the set of keys stays the
    // same.
    const Secoes esperado = {
        {"Cadastros",
         {"Clientes", "Fornecedores", "Vendedores", "Transportadoras", "Produtos", "Categorias", "Promocoes",
          "Afiliados", "MeiosPagamento", "CondicoesPagamento"}},
        {"Movimentações",
         {"NfeEntrada", "Pedidos", "Orcamentos", "NfeSaida", "OrdemServico", "NfsePrestados", "NfseTomados", "Cte",
          "Manifestacao"}},
        {"Contratos", {"Contratos", "Tarefas", "Compromissos", "TarefasFaturamento", "OrdensFaturamento"}},
        {"Financeiro",
         {"ContasPagar", "ContasReceber", "Liquidados", "ContasCaixa", "PlanoContas", "FluxoCaixa", "Renegociacoes",
          "Conciliacao", "Boletos", "Remessas"}},
        {"Fiscal", {"ApuracaoIcms", "Ciap", "SpedFiscal", "SpedContribuicoes"}},
        {"Relatórios",
         {"RelVendas", "RelEstoque", "RelCurvaAbc", "RelDre", "RelFaturamento", "RelMovEstoque", "RelDocFiscais",
          "RelNfseIss", "RelServicos"}},
        {"Sistema",
         {"Dashboard", "Monitor", "CadastroPdv", "Auditoria", "CentralModulos", "Usuarios", "Backup", "Parametros",
          "ConfiguracoesSistema"}},
    };
    Secoes obtido;
    // Copies the titles and keys into plain pairs, which compare with == and can be printed by the
    // test library when they differ.
    for (const auto& s : PERMISSOES().at("gestao")) obtido.emplace_back(s.titulo, s.chaves);
    EXPECT_EQ(obtido, esperado);
    // A third scope would pass unnoticed by the checks on "pdv" and "gestao", so the number of
    // scopes is fixed as well.
    EXPECT_EQ(PERMISSOES().size(), 2u) << "só os escopos pdv e gestao";
}

TEST(AcoesGestao, cada_atalho_pede_exatamente_a_sua_chave) {
    // The std::less<> comparator is part of the map's type, and two maps compare with == only when
    // their types are the same. It has to match the table returned by ACOES_GESTAO, or the
    // comparison below won't compile.
    const std::map<std::string, std::string, std::less<>> esperado = {
        {"pessoas:cliente", "Clientes"},
        {"pessoas:fornecedor", "Fornecedores"},
        {"pessoas:vendedor", "Vendedores"},
        {"pessoas:funcionario", "Vendedores"},
        {"pessoas:transportadora", "Transportadoras"},
        {"cadastro:produtos", "Produtos"},
        {"cadastro:servicos", "Produtos"},
        {"cadastro:categorias", "Categorias"},
        {"cadastro:promocoes", "Promocoes"},
        {"afiliados", "Afiliados"},
        {"cadastro:formas_pagamento", "MeiosPagamento"},
        {"cadastro:condicoes_pagamento", "CondicoesPagamento"},
        {"documento:notas_entrada", "NfeEntrada"},
        {"importar_xml", "NfeEntrada"},
        {"documento:pedidos", "Pedidos"},
        {"documento:orcamentos", "Orcamentos"},
        {"documento:notas_saida:55", "NfeSaida"},
        {"documento:notas_saida:65", "NfeSaida"},
        {"documento:ordens_servico", "OrdemServico"},
        {"documento:nfse:Prestado", "NfsePrestados"},
        {"documento:nfse:Tomado", "NfseTomados"},
        {"documento:cte", "Cte"},
        {"documento:manifestacoes", "Manifestacao"},
        {"cadastro:contratos", "Contratos"},
        {"cadastro:tarefas", "Tarefas"},
        {"cadastro:compromissos", "Compromissos"},
        {"cadastro:tarefas_faturamento", "TarefasFaturamento"},
        {"documento:ordens_faturamento", "OrdensFaturamento"},
        {"relatorio:servicos", "RelServicos"},
        {"cadastro:planos_conta", "PlanoContas"},
        {"parcelas:pagar", "ContasPagar"},
        {"parcelas:receber", "ContasReceber"},
        {"parcelas:liquidados", "Liquidados"},
        {"cadastro:contas_caixa", "ContasCaixa"},
        {"historico_caixas", "ContasCaixa"},
        {"retorno_cnab", "Remessas"},
        {"documento:remessas", "Remessas"},
        {"gerar_remessa", "Remessas"},
        {"fluxo_caixa", "FluxoCaixa"},
        {"conciliacao", "Conciliacao"},
        {"documento:boletos", "Boletos"},
        {"boletos_das_parcelas", "Boletos"},
        {"boletos_lote", "Boletos"},
        {"conferir_boleto", "Boletos"},
        {"cadastro:contas_cobranca", "Boletos"},
        {"efd:icms", "ApuracaoIcms"},
        {"efd:ciap", "Ciap"},
        {"efd:contribuicoes", "SpedContribuicoes"},
        {"relatorio:vendas", "RelVendas"},
        {"relatorio:estoque", "RelEstoque"},
        {"relatorio:mov_estoque", "RelMovEstoque"},
        {"relatorio:curva_abc", "RelCurvaAbc"},
        {"relatorio:dre", "RelDre"},
        {"relatorio:faturamento", "RelFaturamento"},
        {"relatorio:doc_fiscais", "RelDocFiscais"},
        {"relatorio:nfse_iss", "RelNfseIss"},
        {"dashboard", "Dashboard"},
        {"monitor", "Monitor"},
        {"cadastro:terminais", "CadastroPdv"},
        {"auditoria", "Auditoria"},
        {"central_modulos", "CentralModulos"},
        {"cadastro:usuarios", "Usuarios"},
        {"cadastro:grupos_permissao", "Usuarios"},
        {"backup", "Backup"},
        {"restaurar", "Backup"},
        {"configuracao:agendamento_backup", "Backup"},
        {"configuracao:parametros", "Parametros"},
        {"configuracao:empresa", "Parametros"},
        {"configuracao2", "Parametros"},
        {"tabela_cfop", "Parametros"},
        {"tabela_ibpt", "Parametros"},
        {"configuracao:email", "ConfiguracoesSistema"},
        {"configuracao:pix", "ConfiguracoesSistema"},
        {"configuracao:sincronizacao", "ConfiguracoesSistema"},
        {"configuracao:impressora", "ConfiguracoesSistema"},
        {"cadastro:operadoras_tef", "ConfiguracoesSistema"},
        {"diagnostico_fiscal", "ConfiguracoesSistema"},
    };
    // Checks the list above, not the code under test. A map silently drops a repeated key when
    // built from a list, so a duplicated row would leave 76 entries and be caught here, before a
    // confusing mismatch in the full comparison.
    ASSERT_EQ(esperado.size(), 77u);
    // Equality works in both directions: a shortcut missing from the table, an extra one, or one
    // tied to another key all fail. The earlier test that keys belong to the scope would let a
    // swap between two valid keys through; this one does not.
    EXPECT_EQ(us::ACOES_GESTAO(), esperado);
}
