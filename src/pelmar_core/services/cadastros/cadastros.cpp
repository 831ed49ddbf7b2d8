// The table of registries: what each back-office registry edits and how its form looks. Field
// names are the columns of the registry's table, except the fields marked virtual.
#include <utility>

#include "pelmar_core/services/cadastros/cadastro_service.h"

namespace pelmar::core::cadastro_service {

namespace {

// Options whose label is the value itself.
std::vector<Opcao> ops(std::initializer_list<const char*> valores) {
    std::vector<Opcao> r;
    // Each text becomes both the value and the label: ops({"Receita", "Despesa"}) gives
    // {"Receita", "Receita"} and {"Despesa", "Despesa"}. Correcting the spelling of such a text
    // therefore changes the value too, not just what the user reads. Where the two have to differ,
    // the registries write out the pairs, with the value first.
    for (const char* v : valores) r.push_back({v, v});
    return r;
}

// Builds the on/off field that every registry in the table ends its field list with. The label is
// a parameter because the Portuguese adjective may need the feminine form "Ativa". To change only
// the starting state the label must be given as well, as in ativo("Ativo", false).
Campo ativo(const char* rotulo = "Ativo", bool padrao = true) {
    // Designated initializers must follow the order in which the members of Campo are declared,
    // and members left out keep their default. The same rule fixes the order of the names in every
    // braced field below: .secao, for example, has to come before .largura and .padrao.
    return {.nome = "ativo", .rotulo = rotulo, .tipo = "booleano", .padrao = Json(padrao)};
}

// Builds a whole-number field with optional limits. An empty {} for minimo or maximo means no
// limit on that side, while 0 is a real limit. The section is the last parameter, so a caller that
// wants a section but no default has to pass nullptr for padrao, as dias_protesto does with 0, 99,
// nullptr, BOLETO.
Campo inteiro(const char* nome, const char* rotulo, std::optional<int> minimo, std::optional<int> maximo,
              Json padrao = nullptr, std::string secao = "Geral") {
    // padrao and secao are the function's own copies, so moving out of them leaves the caller's
    // string intact. That matters for section constants such as BOLETO, which are passed again for
    // further fields.
    Campo c{.nome = nome, .rotulo = rotulo, .tipo = "inteiro", .secao = std::move(secao), .padrao = std::move(padrao)};
    // The test asks whether a limit was given, not whether it is non-zero. A minimo of 0, as in
    // dias_antecedencia_alerta, does set a lower limit of 0; with {} the member is left as Campo
    // initializes it.
    if (minimo) c.minimo = Decimal(*minimo);
    if (maximo) c.maximo = Decimal(*maximo);
    return c;
}

// The categories that compromissos and tarefas share; each adds its own through com. The list is
// built during static initialization and montar reads it, so the first call of CADASTROS() has to
// come after this unit's statics are set up.
const std::vector<Opcao> CATEGORIAS_AGENDA = ops({"Contabilidade", "Federal", "Estadual", "Municipal", "Financeiro"});

// Returns a list extended at its end. base is taken by value, so the additions go into a copy and
// CATEGORIAS_AGENDA stays at five entries for the next caller. com(CATEGORIAS_AGENDA, {"Serviço",
// "Geral"}) gives seven options, the last being "Geral". As in ops, value and label are the same
// text, and a text already in base would be added a second time.
std::vector<Opcao> com(std::vector<Opcao> base, std::initializer_list<const char*> mais) {
    for (const char* v : mais) base.push_back({v, v});
    return base;
}

// Builds the whole table, one push_back per registry. The compiler checks none of the links made
// by text, so these rules must be kept by hand: chave is unique, because obter_cadastro stops at
// the first match; campo_rotulo, ordenar_por, colunas and campos_busca name fields listed in
// campos; and the default of a select is the value, not the label, of one of its options.
std::vector<Cadastro> montar() {
    std::vector<Cadastro> r;

    // categoria_pai_id refers to this same registry, so categories form a tree. The parent is not
    // required, which is what lets a top-level category exist.
    r.push_back({.chave = "categorias", .modelo = "categorias", .titulo = "Gerenciar Categorias",
                 .singular = "Categoria", .campo_rotulo = "nome",
                 .campos = {
                     {.nome = "nome", .rotulo = "Nome", .obrigatorio = true, .largura = 2},
                     {.nome = "cor", .rotulo = "Cor (HEX)", .padrao = "#1E3A5F"},
                     {.nome = "categoria_pai_id", .rotulo = "Categoria pai", .tipo = "referencia",
                      .referencia = "categorias"},
                     {.nome = "descricao", .rotulo = "Descrição", .tipo = "textarea", .largura = 2},
                     ativo(),
                 },
                 .colunas = {"nome", "categoria_pai_id", "cor", "descricao"},
                 .ordenar_por = "nome",
                 .campos_busca = {"nome", "descricao"}});

    // Records are labelled and sorted by descricao, since this registry has no nome field. The
    // exigibilidade values are digits held as text, so the default is the string "1" and not the
    // number 1; a number would not be the same value as the option. The ISS rate entered here is
    // the one that, by its label, aliquota_iss_override in contratos takes precedence over.
    r.push_back({.chave = "servicos", .modelo = "servicos", .titulo = "Gerenciar Serviços", .singular = "Serviço",
                 .campo_rotulo = "descricao",
                 .campos = {
                     {.nome = "codigo", .rotulo = "Código", .obrigatorio = true},
                     {.nome = "descricao", .rotulo = "Descrição", .obrigatorio = true, .largura = 2},
                     {.nome = "valor_padrao", .rotulo = "Valor padrão (R$)", .tipo = "moeda"},
                     {.nome = "item_lista_servico", .rotulo = "Item LC 116/2003", .secao = "Fiscal (NFS-e)"},
                     {.nome = "codigo_tributacao_municipio", .rotulo = "Cód. tributação município",
                      .secao = "Fiscal (NFS-e)"},
                     {.nome = "cnae_servico", .rotulo = "CNAE", .secao = "Fiscal (NFS-e)"},
                     {.nome = "aliquota_iss", .rotulo = "Alíquota ISS (%)", .tipo = "percentual",
                      .secao = "Fiscal (NFS-e)"},
                     {.nome = "iss_retido_padrao", .rotulo = "ISS retido por padrão", .tipo = "booleano",
                      .secao = "Fiscal (NFS-e)"},
                     {.nome = "exigibilidade", .rotulo = "Exigibilidade do ISS", .tipo = "select",
                      .opcoes = {{"1", "Exigível"},
                                 {"2", "Não incidência"},
                                 {"3", "Isenção"},
                                 {"4", "Exportação"},
                                 {"5", "Imunidade"},
                                 {"6", "Suspensa por decisão judicial"},
                                 {"7", "Suspensa por processo administrativo"}},
                      .secao = "Fiscal (NFS-e)", .padrao = "1"},
                     {.nome = "descricao_complementar", .rotulo = "Descrição complementar", .tipo = "textarea",
                      .largura = 2},
                     ativo(),
                 },
                 .colunas = {"codigo", "descricao", "valor_padrao", "aliquota_iss", "item_lista_servico"},
                 .ordenar_por = "descricao",
                 .campos_busca = {"codigo", "descricao"}});

    // One registry covers four kinds of promotion, and tipo tells them apart. The fields
    // particular to a kind sit in sections of their own, and none of them is marked required,
    // because a promotion of one kind leaves the fields of the others blank. Only the name and the
    // two dates of the validity period are required for every kind. The quantities and the points
    // have no limits: both are passed as {}, with nullptr for the default just to reach the
    // section argument.
    r.push_back({.chave = "promocoes", .modelo = "promocoes", .titulo = "Gerenciar Promoções",
                 .singular = "Promoção", .campo_rotulo = "nome",
                 .campos = {
                     {.nome = "nome", .rotulo = "Nome", .obrigatorio = true, .largura = 2},
                     {.nome = "tipo", .rotulo = "Tipo", .tipo = "select",
                      .opcoes = {{"LevePagueMenos", "Leve X Pague Y"},
                                 {"DescontoProduto", "Desconto no produto"},
                                 {"DescontoCruzado", "Desconto cruzado (compra A → desconto em B)"},
                                 {"Fidelidade", "Fidelidade (pontos)"}},
                      .padrao = "DescontoProduto"},
                     {.nome = "publico", .rotulo = "Público", .tipo = "select",
                      .opcoes = {{"Todos", "Todos"}, {"SomenteCadastrados", "Somente clientes cadastrados"}},
                      .padrao = "Todos"},
                     {.nome = "inicio_em", .rotulo = "Início da vigência", .tipo = "data", .obrigatorio = true},
                     {.nome = "fim_em", .rotulo = "Fim da vigência", .tipo = "data", .obrigatorio = true},
                     inteiro("quantidade_leva", "Leve (qtd)", {}, {}, nullptr, "Leve X Pague Y"),
                     inteiro("quantidade_paga", "Pague (qtd)", {}, {}, nullptr, "Leve X Pague Y"),
                     {.nome = "desconto_percentual", .rotulo = "Desconto (%)", .tipo = "percentual",
                      .secao = "Desconto"},
                     {.nome = "desconto_valor", .rotulo = "Desconto (R$)", .tipo = "moeda", .secao = "Desconto"},
                     {.nome = "produto_condicao_id", .rotulo = "Produto condição (compra)", .tipo = "referencia",
                      .referencia = "produtos", .secao = "Desconto cruzado", .largura = 2},
                     {.nome = "produto_beneficio_id", .rotulo = "Produto beneficiado (desconto)",
                      .tipo = "referencia", .referencia = "produtos", .secao = "Desconto cruzado", .largura = 2},
                     {.nome = "valor_por_ponto", .rotulo = "R$ por ponto", .tipo = "moeda", .secao = "Fidelidade"},
                     inteiro("pontos_concedidos", "Pontos fixos", {}, {}, nullptr, "Fidelidade"),
                     {.nome = "valor_resgate_ponto", .rotulo = "Valor de resgate do ponto (R$)", .tipo = "moeda",
                      .secao = "Fidelidade"},
                     {.nome = "descricao", .rotulo = "Descrição", .tipo = "textarea", .largura = 2},
                     ativo("Ativa"),
                 },
                 .colunas = {"nome", "tipo", "inicio_em", "fim_em", "publico"},
                 .ordenar_por = "nome",
                 .campos_busca = {"nome", "descricao"}});

    // Sorted by due date rather than by title, and the due date is required, so an entry made
    // through this form has a value to be sorted on. The alert lead time accepts 0 to 365 days and
    // starts at 5. The default category "Geral" is not in the shared list: it comes from the texts
    // added by com, so removing it there would leave the default without an option.
    r.push_back({.chave = "compromissos", .modelo = "compromissos", .titulo = "Gerenciar Compromissos",
                 .singular = "Compromisso", .campo_rotulo = "titulo",
                 .campos = {
                     {.nome = "titulo", .rotulo = "Título", .obrigatorio = true, .largura = 2},
                     {.nome = "categoria", .rotulo = "Categoria", .tipo = "select",
                      .opcoes = com(CATEGORIAS_AGENDA, {"Serviço", "Geral"}), .padrao = "Geral"},
                     {.nome = "orgao", .rotulo = "Órgão / referência"},
                     {.nome = "data_vencimento", .rotulo = "Vencimento", .tipo = "data", .obrigatorio = true},
                     {.nome = "recorrencia", .rotulo = "Recorrência", .tipo = "select",
                      .opcoes = ops({"Nenhuma", "Semanal", "Mensal", "Bimestral", "Trimestral", "Semestral", "Anual"}),
                      .padrao = "Nenhuma"},
                     {.nome = "valor", .rotulo = "Valor (R$)", .tipo = "moeda"},
                     inteiro("dias_antecedencia_alerta", "Alertar com (dias)", 0, 365, 5),
                     {.nome = "concluido", .rotulo = "Concluído", .tipo = "booleano"},
                     {.nome = "descricao", .rotulo = "Descrição", .tipo = "textarea", .largura = 2},
                     {.nome = "observacao", .rotulo = "Observação", .tipo = "textarea", .largura = 2},
                     ativo(),
                 },
                 .colunas = {"titulo", "categoria", "orgao", "data_vencimento", "recorrencia", "valor"},
                 .ordenar_por = "data_vencimento",
                 .campos_busca = {"titulo", "orgao", "descricao"}});

    // The field called modelo is a column of this table holding the kind of fiscal document; it
    // has nothing to do with the .modelo member of the registry itself. dia_execucao goes up to 31
    // here, while contratos and tarefas_faturamento stop at 28, so whoever turns it into a date
    // has to deal with shorter months: day 31 does not exist in April. An interval of 1 to 12
    // months takes the place of the named recurrences used by compromissos.
    r.push_back({.chave = "tarefas", .modelo = "tarefas", .titulo = "Gerenciar Tarefas", .singular = "Tarefa",
                 .campo_rotulo = "titulo",
                 .campos = {
                     {.nome = "titulo", .rotulo = "Título", .obrigatorio = true, .largura = 2},
                     {.nome = "categoria", .rotulo = "Categoria", .tipo = "select",
                      .opcoes = com(CATEGORIAS_AGENDA, {"Operacional", "Geral"}), .padrao = "Geral"},
                     {.nome = "modelo", .rotulo = "Modelo", .tipo = "select",
                      .opcoes = {{"NFe", "NF-e"}, {"NFCe", "NFC-e"}, {"NFSe", "NFS-e"}}, .padrao = "NFe"},
                     {.nome = "responsavel", .rotulo = "Responsável / setor"},
                     inteiro("dia_execucao", "Dia de execução", 1, 31, 1),
                     inteiro("intervalo_meses", "Intervalo (meses)", 1, 12, 1),
                     {.nome = "valor", .rotulo = "Valor (R$)", .tipo = "moeda"},
                     inteiro("dias_antecedencia_alerta", "Alertar com (dias)", 0, 365, 3),
                     {.nome = "concluida", .rotulo = "Concluída", .tipo = "booleano"},
                     {.nome = "descricao", .rotulo = "Descrição", .tipo = "textarea"},
                     {.nome = "observacao", .rotulo = "Observação", .tipo = "textarea"},
                     ativo("Ativa"),
                 },
                 .colunas = {"titulo", "categoria", "modelo", "responsavel", "dia_execucao", "intervalo_meses"},
                 .ordenar_por = "titulo",
                 .campos_busca = {"titulo", "responsavel", "descricao"}});

    // The entry "itens" in filhos is the second half of a key: joined to this chave it gives
    // "contratos.itens", which is described in FILHOS(). The reference "pessoas:cliente" has a
    // part after the colon, unlike the other references in the table, and must be kept whole. The
    // due day stops at 28, a day that every month has. status and ativo are separate fields, so
    // setting a contract to "Encerrado" does not by itself clear ativo here.
    r.push_back({.chave = "contratos", .modelo = "contratos", .titulo = "Gerenciar Contratos", .singular = "Contrato",
                 .campo_rotulo = "titulo",
                 .campos = {
                     {.nome = "titulo", .rotulo = "Título", .obrigatorio = true, .largura = 2},
                     {.nome = "pessoa_id", .rotulo = "Cliente", .tipo = "referencia", .obrigatorio = true,
                      .referencia = "pessoas:cliente", .largura = 2},
                     {.nome = "tipo_valor", .rotulo = "Tipo de valor", .tipo = "select",
                      .opcoes = {{"Fixo", "Valor fixo"}, {"PorItens", "Por itens"}, {"Livre", "Livre"}},
                      .padrao = "Fixo"},
                     {.nome = "valor", .rotulo = "Valor por ciclo (R$)", .tipo = "moeda"},
                     {.nome = "periodicidade", .rotulo = "Periodicidade", .tipo = "select",
                      .opcoes = ops({"Mensal", "Bimestral", "Trimestral", "Semestral", "Anual"}), .padrao = "Mensal"},
                     inteiro("dia_vencimento", "Dia de vencimento", 1, 28, 1),
                     {.nome = "data_inicio", .rotulo = "Início", .tipo = "data"},
                     {.nome = "data_fim", .rotulo = "Fim", .tipo = "data"},
                     {.nome = "status", .rotulo = "Situação", .tipo = "select",
                      .opcoes = ops({"Ativo", "Suspenso", "Encerrado", "Cancelado"}), .padrao = "Ativo"},
                     {.nome = "automacao_ativa", .rotulo = "Automação (NFS-e + boleto + e-mail)", .tipo = "booleano",
                      .secao = "Automação", .largura = 2},
                     {.nome = "servico_id", .rotulo = "Serviço da NFS-e", .tipo = "referencia",
                      .referencia = "servicos", .secao = "Automação", .largura = 2},
                     {.nome = "aliquota_iss_override", .rotulo = "Alíquota ISS (sobrepõe o serviço)",
                      .tipo = "percentual", .secao = "Automação"},
                     {.nome = "texto_resumo_trabalho", .rotulo = "Discriminação da NFS-e / e-mail",
                      .tipo = "textarea", .secao = "Automação", .largura = 2},
                     {.nome = "descricao", .rotulo = "Descrição", .tipo = "textarea"},
                     {.nome = "observacao", .rotulo = "Observação", .tipo = "textarea"},
                     ativo(),
                 },
                 .colunas = {"titulo", "pessoa_id", "tipo_valor", "valor", "periodicidade", "status"},
                 .ordenar_por = "titulo",
                 .filhos = {"itens"},
                 .campos_busca = {"titulo", "descricao"}});

    // The contracts to be billed are not a field of the form but child rows, described in FILHOS()
    // under "tarefas_faturamento.itens". ultima_execucao is read-only, so it is shown in the form
    // and the list but not typed in by the user. The day of execution is kept to 1 to 28, valid in
    // every month, and starts at 5.
    r.push_back({.chave = "tarefas_faturamento", .modelo = "tarefas_faturamento",
                 .titulo = "Gerenciar Tarefas de Faturamento", .singular = "Tarefa de Faturamento",
                 .campo_rotulo = "nome",
                 .campos = {
                     {.nome = "nome", .rotulo = "Nome", .obrigatorio = true, .largura = 2},
                     {.nome = "tipo", .rotulo = "Tipo", .tipo = "select",
                      .opcoes = {{"NfseComBoleto", "NFS-e com boleto"},
                                 {"SomenteNfse", "Somente NFS-e"},
                                 {"SomenteBoleto", "Somente boleto"}},
                      .padrao = "NfseComBoleto"},
                     inteiro("dia_execucao", "Dia de execução", 1, 28, 5),
                     {.nome = "competencia_atual", .rotulo = "Competência", .tipo = "data"},
                     {.nome = "ultima_execucao", .rotulo = "Última execução", .tipo = "data",
                      .somente_leitura = true},
                     {.nome = "observacao", .rotulo = "Observação", .tipo = "textarea"},
                     ativo("Ativa"),
                 },
                 .colunas = {"nome", "tipo", "dia_execucao", "ultima_execucao"},
                 .ordenar_por = "nome",
                 .filhos = {"itens"},
                 .campos_busca = {"nome", "observacao"}});

    r.push_back({.chave = "formas_pagamento", .modelo = "meios_pagamento", .titulo = "Gerenciar Formas de Pagamento",
                 .singular = "Forma de Pagamento", .campo_rotulo = "nome",
                 .campos = {
                     {.nome = "nome", .rotulo = "Nome", .obrigatorio = true, .largura = 2},
                     {.nome = "tipo", .rotulo = "Tipo", .tipo = "select",
                      .opcoes = ops({"Dinheiro", "Cartao Credito", "Cartao Debito", "Pix", "Crediario", "Vale",
                                     "Outros"}),
                      .padrao = "Dinheiro"},
                     inteiro("ordem", "Ordem no PDV", 0, 99, 0),
                     {.nome = "aceita_parcelas", .rotulo = "Aceita parcelas", .tipo = "booleano"},
                     {.nome = "escopo", .rotulo = "PDVs que aceitam", .tipo = "select",
                      .opcoes = {{"Todos", "Todos os PDVs"}, {"Selecionar", "Selecionar PDVs"}},
                      .secao = "Disponibilidade", .largura = 2, .padrao = "Todos"},
                     {.nome = "terminais", .rotulo = "PDVs selecionados", .tipo = "terminais",
                      .referencia = "terminais", .secao = "Disponibilidade", .largura = 2},
                     ativo("Ativa"),
                 },
                 .colunas = {"ordem", "nome", "tipo", "aceita_parcelas"},
                 .ordenar_por = "ordem",
                 .campos_busca = {"nome"}});

    // Accounts form a tree through plano_conta_pai_id, which refers to this same registry and may
    // be left blank for a top-level account. aceita_lancamentos starts as true, so an account
    // meant only for grouping has to have it switched off explicitly. The list is ordered by
    // codigo, which is required, so that the order follows the numbering of the chart of accounts
    // and not the names.
    r.push_back({.chave = "planos_conta", .modelo = "planos_conta", .titulo = "Plano de Contas", .singular = "Conta",
                 .campo_rotulo = "nome",
                 .campos = {
                     {.nome = "codigo", .rotulo = "Código", .obrigatorio = true},
                     {.nome = "nome", .rotulo = "Nome", .obrigatorio = true, .largura = 2},
                     {.nome = "tipo", .rotulo = "Tipo", .tipo = "select", .opcoes = ops({"Receita", "Despesa"}),
                      .padrao = "Despesa"},
                     {.nome = "plano_conta_pai_id", .rotulo = "Conta pai", .tipo = "referencia",
                      .referencia = "planos_conta", .largura = 2},
                     {.nome = "aceita_lancamentos", .rotulo = "Aceita lançamentos (analítica)", .tipo = "booleano",
                      .largura = 2, .padrao = true},
                     {.nome = "descricao", .rotulo = "Descrição", .tipo = "textarea"},
                     ativo(),
                 },
                 .colunas = {"codigo", "nome", "tipo", "plano_conta_pai_id", "aceita_lancamentos"},
                 .ordenar_por = "codigo",
                 .campos_busca = {"codigo", "nome", "descricao"}});

    // The same form serves cash boxes, bank accounts and digital wallets. The bank details are in
    // a section of their own and are not required, since a cash box has none. The value "Caixa" is
    // shorter than its label "Caixa (espécie)", which is why these options are written as pairs
    // and not through ops.
    r.push_back({.chave = "contas_caixa", .modelo = "contas_caixa", .titulo = "Contas de Caixa e Banco",
                 .singular = "Conta", .campo_rotulo = "nome",
                 .campos = {
                     {.nome = "nome", .rotulo = "Nome", .obrigatorio = true, .largura = 2},
                     {.nome = "tipo", .rotulo = "Tipo", .tipo = "select",
                      .opcoes = {{"Caixa", "Caixa (espécie)"}, {"Banco", "Banco"}, {"Carteira", "Carteira digital / PIX"}},
                      .padrao = "Caixa"},
                     {.nome = "saldo_inicial", .rotulo = "Saldo inicial (R$)", .tipo = "moeda"},
                     {.nome = "banco", .rotulo = "Banco", .secao = "Dados bancários"},
                     {.nome = "agencia", .rotulo = "Agência", .secao = "Dados bancários"},
                     {.nome = "conta", .rotulo = "Conta", .secao = "Dados bancários"},
                     ativo("Ativa"),
                 },
                 .colunas = {"nome", "tipo", "banco", "agencia", "conta", "saldo_inicial"},
                 .ordenar_por = "nome",
                 .campos_busca = {"nome", "banco"}});

    // Section names used by several fields of the next registry. A section has no identifier other
    // than its text, so fields meant to be together must carry exactly the same string; naming it
    // once rules out spellings that differ by an accent.
    const std::string BANCARIOS = "Dados bancários", CEDENTE = "Cedente", BOLETO = "Boleto", NUMERACAO = "Numeração";
    // agencia_dv and conta_dv have the same label, "DV", so only their place right after agencia
    // and conta tells the user which check digit is which; keep each pair together when adding
    // fields. The two counters begin differently because one holds the next number and the other
    // the current one: a new account starts with 1 as the next "nosso número" and 0 as the current
    // remittance. Neither has an upper limit. dias_protesto has no default, which keeps a blank
    // apart from an explicit 0.
    r.push_back({.chave = "contas_cobranca", .modelo = "contas_cobranca", .titulo = "Contas de Cobrança (cedente)",
                 .singular = "Conta de Cobrança", .campo_rotulo = "nome",
                 .campos = {
                     {.nome = "nome", .rotulo = "Nome", .obrigatorio = true, .largura = 2},
                     {.nome = "banco", .rotulo = "Banco", .tipo = "select",
                      .opcoes = {{"BancoDoBrasil", "001 — Banco do Brasil"},
                                 {"Santander", "033 — Santander"},
                                 {"Caixa", "104 — Caixa"},
                                 {"Bradesco", "237 — Bradesco"},
                                 {"Itau", "341 — Itaú"},
                                 {"Sicredi", "748 — Sicredi"},
                                 {"Sicoob", "756 — Sicoob"},
                                 {"Inter", "077 — Inter"},
                                 {"Outro", "Outro"}},
                      .padrao = "Itau"},
                     {.nome = "layout", .rotulo = "Layout CNAB", .tipo = "select",
                      .opcoes = {{"Cnab240", "CNAB 240"}, {"Cnab400", "CNAB 400"}}, .padrao = "Cnab240"},
                     {.nome = "agencia", .rotulo = "Agência", .secao = BANCARIOS},
                     {.nome = "agencia_dv", .rotulo = "DV", .secao = BANCARIOS},
                     {.nome = "conta", .rotulo = "Conta", .secao = BANCARIOS},
                     {.nome = "conta_dv", .rotulo = "DV", .secao = BANCARIOS},
                     {.nome = "carteira", .rotulo = "Carteira", .secao = BANCARIOS},
                     {.nome = "variacao_carteira", .rotulo = "Variação", .secao = BANCARIOS},
                     {.nome = "convenio", .rotulo = "Convênio", .secao = BANCARIOS},
                     {.nome = "codigo_cedente", .rotulo = "Código do cedente", .secao = BANCARIOS},
                     {.nome = "cedente_nome", .rotulo = "Nome do cedente", .secao = CEDENTE, .largura = 2},
                     {.nome = "cedente_cpf_cnpj", .rotulo = "CNPJ do cedente", .secao = CEDENTE},
                     {.nome = "especie_documento", .rotulo = "Espécie", .secao = BOLETO, .padrao = "DM"},
                     inteiro("dias_protesto", "Dias para protesto", 0, 99, nullptr, BOLETO),
                     {.nome = "juros_mora_mensal", .rotulo = "Juros ao mês (%)", .tipo = "percentual",
                      .secao = BOLETO},
                     {.nome = "multa_percentual", .rotulo = "Multa (%)", .tipo = "percentual", .secao = BOLETO},
                     {.nome = "local_pagamento", .rotulo = "Local de pagamento", .secao = BOLETO, .largura = 2},
                     {.nome = "instrucao1", .rotulo = "Instrução 1", .secao = BOLETO, .largura = 2},
                     {.nome = "instrucao2", .rotulo = "Instrução 2", .secao = BOLETO, .largura = 2},
                     inteiro("proximo_nosso_numero", "Próximo nosso número", 1, {}, 1, NUMERACAO),
                     inteiro("numero_remessa_atual", "Remessa atual", 0, {}, 0, NUMERACAO),
                     ativo("Ativa"),
                 },
                 .colunas = {"nome", "banco", "agencia", "conta", "carteira", "layout"},
                 .ordenar_por = "nome",
                 .campos_busca = {"nome", "cedente_nome"}});

    // grupo_permissao_id and senha are marked virtual: they are not columns of usuarios, so code
    // that builds a query or an update from campos must treat them separately. This matters for
    // the list too, because grupo_permissao_id also appears in colunas. As their labels state, a
    // blank group stands for full access and not for none, and a blank password keeps the present
    // one. senha is left out of both colunas and campos_busca.
    r.push_back({.chave = "usuarios", .modelo = "usuarios", .titulo = "Gerenciar Usuários", .singular = "Usuário",
                 .campo_rotulo = "nome",
                 .campos = {
                     {.nome = "nome", .rotulo = "Nome", .obrigatorio = true, .largura = 2},
                     {.nome = "login", .rotulo = "Login", .obrigatorio = true},
                     {.nome = "email", .rotulo = "E-mail"},
                     {.nome = "grupo_permissao_id", .rotulo = "Grupo de permissão nesta empresa (em branco = acesso total)",
                      .tipo = "referencia", .referencia = "grupos_permissao", .largura = 2, .virtual_ = true},
                     {.nome = "senha", .rotulo = "Senha (deixe em branco para manter)", .tipo = "senha",
                      .virtual_ = true},
                     {.nome = "primeiro_acesso", .rotulo = "Exigir troca de senha no próximo acesso",
                      .tipo = "booleano", .padrao = true},
                     {.nome = "suporte", .rotulo = "Usuário de suporte", .tipo = "booleano"},
                     {.nome = "ultimo_login", .rotulo = "Último acesso", .tipo = "data", .somente_leitura = true},
                     ativo(),
                 },
                 .colunas = {"nome", "login", "email", "grupo_permissao_id", "ultimo_login"},
                 .ordenar_por = "nome",
                 .campos_busca = {"nome", "login", "email"}});

    // The groups that grupo_permissao_id in usuarios refers to. The two permission lists use a
    // field type found in no other registry, and they are left out of colunas and campos_busca, so
    // the list shows just the name and the description.
    r.push_back({.chave = "grupos_permissao", .modelo = "grupos_permissao", .titulo = "Gerenciar Grupos de Permissão",
                 .singular = "Grupo", .campo_rotulo = "nome",
                 .campos = {
                     {.nome = "nome", .rotulo = "Nome", .obrigatorio = true, .largura = 2},
                     {.nome = "descricao", .rotulo = "Descrição", .tipo = "textarea"},
                     // The scope of a permission list is the end of its name: gestao or pdv.
                     {.nome = "permissoes_gestao", .rotulo = "Permissões do Gestão", .tipo = "permissoes",
                      .secao = "Permissões", .largura = 2},
                     {.nome = "permissoes_pdv", .rotulo = "Permissões do PDV", .tipo = "permissoes",
                      .secao = "Permissões", .largura = 2},
                     ativo(),
                 },
                 .colunas = {"nome", "descricao"},
                 .ordenar_por = "nome",
                 .campos_busca = {"nome", "descricao"}});

    // Section names for the terminal form, kept as constants for the same reason as those of
    // contas_cobranca. inteiro takes its section by value, so passing one of these strings copies
    // it and the constant can be used again.
    const std::string OPERACAO = "Operação", IMPRESSAO = "Impressão", FISCAL = "Fiscal", BALANCA = "Balança";
    // The two waiting times use different units, and only their labels say so: timeout_inatividade
    // is in minutes, up to 600, which is ten hours, while tempo_tela_ociosa is in seconds, from 5
    // to 3600, at most one hour. The first has no default; the second starts at 30. A new terminal
    // begins with "Bloquear" for insufficient stock, the strictest of the three choices.
    // ultimo_contato and app_versao are read-only, and both are shown in the list.
    r.push_back({.chave = "terminais", .modelo = "terminais", .titulo = "Cadastro de PDV", .singular = "Terminal",
                 .campo_rotulo = "nome",
                 .campos = {
                     {.nome = "nome", .rotulo = "Nome", .obrigatorio = true, .largura = 2},
                     {.nome = "identificador", .rotulo = "Identificador", .obrigatorio = true},
                     {.nome = "tipo", .rotulo = "Tipo", .tipo = "select",
                      .opcoes = {{"PDV", "PDV"}, {"Gestao", "Gestão"}, {"Mobile", "Mobile"}}, .padrao = "PDV"},
                     {.nome = "modo_estoque", .rotulo = "Estoque insuficiente", .tipo = "select",
                      .opcoes = {{"Ignorar", "Ignorar (vende sem saldo)"},
                                 {"Alertar", "Alertar e deixar continuar"},
                                 {"Bloquear", "Bloquear a venda"}},
                      .secao = OPERACAO, .largura = 2, .padrao = "Bloquear"},
                     {.nome = "exigir_supervisor_desconto", .rotulo = "Desconto exige senha de supervisor",
                      .tipo = "booleano", .secao = OPERACAO, .largura = 2},
                     inteiro("timeout_inatividade", "Bloquear tela após (min)", 0, 600, nullptr, OPERACAO),
                     inteiro("tempo_tela_ociosa", "Tela ociosa após (segundos)", 5, 3600, 30, OPERACAO),
                     {.nome = "modo_impressao", .rotulo = "Modo de impressão", .tipo = "select",
                      .opcoes = {{"Pdf", "PDF"}, {"Termica", "Impressora térmica"}}, .secao = IMPRESSAO,
                      .padrao = "Pdf"},
                     {.nome = "nome_impressora", .rotulo = "Impressora (Windows)", .secao = IMPRESSAO, .largura = 2},
                     {.nome = "protocolo_impressora", .rotulo = "Protocolo", .tipo = "select",
                      .opcoes = {{"EscPos", "ESC/POS (padrão)"},
                                 {"EscBema", "Bematech"},
                                 {"EscDaruma", "Daruma"},
                                 {"EscElgin", "Elgin"},
                                 {"EscDiebold", "Diebold"}},
                      .secao = IMPRESSAO, .padrao = "EscPos"},
                     {.nome = "modo_nfce", .rotulo = "Emissão NFC-e", .tipo = "select",
                      .opcoes = {{"TransmitirNfce", "Transmitir à SEFAZ"}, {"ModoContingencia", "Sempre em contingência"}},
                      .secao = FISCAL, .largura = 2, .padrao = "TransmitirNfce"},
                     {.nome = "modo_tef", .rotulo = "TEF (cartão)", .tipo = "select",
                      .opcoes = {{"SemTef", "Sem TEF"},
                                 {"Manual", "Manual (não integrado)"},
                                 {"Integrado", "Integrado (SiTef/pinpad)"}},
                      .secao = FISCAL, .padrao = "SemTef"},
                     {.nome = "balanca_ativa", .rotulo = "Balança serial ativa", .tipo = "booleano", .secao = BALANCA,
                      .largura = 2},
                     {.nome = "balanca_porta", .rotulo = "Porta", .secao = BALANCA, .padrao = "COM2"},
                     inteiro("balanca_baud", "Baud rate", {}, {}, 9600, BALANCA),
                     {.nome = "balanca_protocolo", .rotulo = "Protocolo", .tipo = "select",
                      .opcoes = ops({"Toledo", "Filizola"}), .secao = BALANCA, .padrao = "Toledo"},
                     {.nome = "ultimo_contato", .rotulo = "Último contato", .tipo = "data", .somente_leitura = true},
                     {.nome = "app_versao", .rotulo = "Versão do app", .somente_leitura = true},
                     ativo(),
                 },
                 .colunas = {"identificador", "nome", "tipo", "modo_impressao", "ultimo_contato", "app_versao"},
                 .ordenar_por = "identificador",
                 .campos_busca = {"nome", "identificador"}});

    // Groups what an operator supports, together with the instalment limits that go with it.
    const std::string RECURSOS = "Recursos";
    // Every support switch starts on except suporta_voucher, which has no default and so must be
    // turned on where it applies. suporta_parcelamento and parcelas_maximas are independent
    // fields: turning instalments off leaves the maximum, 12 unless changed, as it was, so a
    // reader of these records has to look at the switch first. homologacao and habilitada_pdv are
    // separate as well, and an operator can have both set. The timeout is in seconds, between 10
    // and 600, starting at 120.
    r.push_back({.chave = "operadoras_tef", .modelo = "operadoras_tef", .titulo = "Operadoras TEF",
                 .singular = "Operadora", .campo_rotulo = "nome",
                 .campos = {
                     {.nome = "nome", .rotulo = "Nome", .obrigatorio = true, .largura = 2},
                     {.nome = "tipo", .rotulo = "Tipo", .tipo = "select",
                      .opcoes = ops({"SiTef", "PayGo", "Stone", "Cielo", "Rede", "PagSeguro", "GetNet", "Outros"}),
                      .padrao = "SiTef"},
                     {.nome = "codigo_estabelecimento", .rotulo = "Código do estabelecimento"},
                     {.nome = "terminal", .rotulo = "Terminal"},
                     {.nome = "endereco_servidor", .rotulo = "Servidor (IP/host)", .largura = 2},
                     inteiro("timeout_segundos", "Timeout (s)", 10, 600, 120),
                     {.nome = "suporta_debito", .rotulo = "Débito", .tipo = "booleano", .secao = RECURSOS,
                      .padrao = true},
                     {.nome = "suporta_credito", .rotulo = "Crédito", .tipo = "booleano", .secao = RECURSOS,
                      .padrao = true},
                     {.nome = "suporta_voucher", .rotulo = "Voucher", .tipo = "booleano", .secao = RECURSOS},
                     {.nome = "suporta_parcelamento", .rotulo = "Parcelamento", .tipo = "booleano", .secao = RECURSOS,
                      .padrao = true},
                     {.nome = "suporta_cancelamento", .rotulo = "Cancelamento", .tipo = "booleano", .secao = RECURSOS,
                      .padrao = true},
                     inteiro("parcelas_maximas", "Parcelas máximas", 1, 24, 12, RECURSOS),
                     {.nome = "valor_minimo_parcelar", .rotulo = "Valor mínimo p/ parcelar (R$)", .tipo = "moeda",
                      .secao = RECURSOS},
                     {.nome = "homologacao", .rotulo = "Ambiente de homologação", .tipo = "booleano"},
                     {.nome = "habilitada_pdv", .rotulo = "Habilitada no PDV", .tipo = "booleano", .padrao = true},
                     ativo("Ativa"),
                 },
                 .colunas = {"nome", "tipo", "codigo_estabelecimento", "habilitada_pdv", "homologacao"},
                 .ordenar_por = "nome",
                 .campos_busca = {"nome", "codigo_estabelecimento"}});

    // CIAP is the Brazilian control of ICMS credit on fixed assets, where the credit is taken in
    // 48 monthly instalments; hence 48 is both the upper limit and the default. A credit of R$
    // 4800 over 48 instalments comes to R$ 100 each. data_entrada is required because, as its
    // label says, it marks the first instalment. The field chave holds the access key of the
    // invoice and is not the .chave by which the registry is found.
    r.push_back({.chave = "bens_imobilizados", .modelo = "bens_imobilizados",
                 .titulo = "CIAP — Bens do Ativo Imobilizado", .singular = "Bem", .campo_rotulo = "descricao",
                 .campos = {
                     {.nome = "descricao", .rotulo = "Descrição", .obrigatorio = true, .largura = 2},
                     {.nome = "data_entrada", .rotulo = "Entrada (1ª parcela)", .tipo = "data", .obrigatorio = true},
                     {.nome = "valor_icms_credito", .rotulo = "ICMS a creditar (R$)", .tipo = "moeda",
                      .obrigatorio = true},
                     inteiro("numero_parcelas", "Parcelas", 1, 48, 48),
                     {.nome = "chave", .rotulo = "Chave da NF-e", .largura = 2},
                     {.nome = "cfop", .rotulo = "CFOP"},
                     {.nome = "encerrado", .rotulo = "Encerrado (baixa/alienação)", .tipo = "booleano"},
                     {.nome = "data_encerramento", .rotulo = "Data do encerramento", .tipo = "data"},
                     ativo(),
                 },
                 .colunas = {"descricao", "data_entrada", "valor_icms_credito", "numero_parcelas", "encerrado"},
                 .ordenar_por = "descricao",
                 .campos_busca = {"descricao", "chave"}});

    // The three whole numbers describe a payment schedule. With 3 instalments and the defaults of
    // 30 days to the first and 30 between them, the due dates fall 30, 60 and 90 days on. The
    // first may be 0 days away, but the interval is at least 1, so two instalments never share a
    // date. The down payment sets its maximum of 100 directly in the field, because inteiro builds
    // only whole-number fields and this one is a percentage.
    r.push_back({.chave = "condicoes_pagamento", .modelo = "condicoes_pagamento",
                 .titulo = "Gerenciar Condições de Crediário", .singular = "Condição de Crediário",
                 .campo_rotulo = "nome",
                 .campos = {
                     {.nome = "nome", .rotulo = "Nome", .obrigatorio = true, .largura = 2},
                     inteiro("numero_parcelas", "Nº de parcelas", 1, 99, 1),
                     inteiro("primeiro_vencimento_dias", "1º vencimento (dias)", 0, 365, 30),
                     inteiro("intervalo_dias", "Intervalo entre parcelas (dias)", 1, 365, 30),
                     {.nome = "taxa_juros_mensal", .rotulo = "Juros ao mês (%)", .tipo = "percentual"},
                     {.nome = "percentual_entrada", .rotulo = "Entrada (%)", .tipo = "percentual",
                      .maximo = Decimal(100)},
                     ativo("Ativa"),
                 },
                 .colunas = {"nome", "numero_parcelas", "primeiro_vencimento_dias", "intervalo_dias",
                             "taxa_juros_mensal", "percentual_entrada"},
                 .ordenar_por = "nome",
                 .campos_busca = {"nome"}});

    // The only registry whose records start inactive: ativo gets false as its default, so a new
    // type has to be switched on by the user. That is also why ativo is among the list columns
    // here and in no other registry.
    r.push_back({.chave = "tipos_ordem_servico", .modelo = "tipos_ordem_servico", .titulo = "Tipos de Ordem de Serviço",
                 .singular = "Tipo de OS", .campo_rotulo = "nome",
                 .campos = {
                     {.nome = "nome", .rotulo = "Nome", .obrigatorio = true, .largura = 2},
                     {.nome = "categoria", .rotulo = "Categoria"},
                     {.nome = "cnae_sugerido", .rotulo = "CNAE sugerido"},
                     ativo("Ativo", false),
                 },
                 .colunas = {"nome", "categoria", "cnae_sugerido", "ativo"},
                 .ordenar_por = "nome",
                 .campos_busca = {"nome", "categoria"}});
    return r;
}

}  // namespace

// Gives access to the table, which is built on the first call and kept until the program ends. C++
// guarantees that a local static is initialized once even when several threads arrive together,
// and if montar throws, the next call tries again. Since the vector is const and never rebuilt,
// references to its entries stay valid, which obter_cadastro depends on.
const std::vector<Cadastro>& CADASTROS() {
    static const std::vector<Cadastro> tabela = montar();
    return tabela;
}

// Describes the child rows that are edited together with a parent record. The key is the parent's
// chave, a dot and the name listed in its filhos: "contratos" with "itens" gives
// "contratos.itens". A new child list therefore needs two changes, the name in the parent's filhos
// in montar and an entry here, and the two texts have to agree.
const std::vector<Filho>& FILHOS() {
    // coluna_pai is the column that ties a row to its parent, and it is left out of campos because
    // it is not for the user to fill in. In "tarefas_faturamento.itens" the field contrato_id is
    // an ordinary reference to the contract being billed, whereas in "contratos.itens" the same
    // name is the parent column. Unit prices here are of type "decimal", not the "moeda" used for
    // amounts in the registries.
    static const std::vector<Filho> filhos = {
        {.chave = "contratos.itens",
         .tabela = "itens_contrato",
         .coluna_pai = "contrato_id",
         .campos = {{.nome = "descricao", .rotulo = "Descrição", .obrigatorio = true},
                    {.nome = "unidade", .rotulo = "Unidade"},
                    {.nome = "preco_unitario", .rotulo = "Preço unitário", .tipo = "decimal"},
                    {.nome = "quantidade_contratada", .rotulo = "Quantidade contratada", .tipo = "decimal"},
                    {.nome = "ordem", .rotulo = "Ordem", .tipo = "inteiro"}}},
        {.chave = "tarefas_faturamento.itens",
         .tabela = "tarefa_faturamento_itens",
         .coluna_pai = "tarefa_faturamento_id",
         .campos = {{.nome = "contrato_id", .rotulo = "Contrato", .tipo = "referencia", .obrigatorio = true,
                     .referencia = "contratos"}}},
    };
    return filhos;
}

// Finds a registry by its exact, case-sensitive chave, trying the entries one after another, which
// is enough for a table this small. "formas_pagamento" is found, while "meios_pagamento", the
// modelo of the same entry, is not. The result refers to the entry inside the static table, so the
// caller may keep the reference but cannot change the registry through it.
const Cadastro& obter_cadastro(std::string_view chave) {
    // The loop variable has to be a reference: with a plain auto, c would be a copy local to the
    // loop, and the returned reference would dangle.
    for (auto& c : CADASTROS())
        if (c.chave == chave) return c;
    // An unknown or empty key ends here, so callers get an exception and never a null or a
    // placeholder registry. The view is turned into a std::string first because a string literal
    // and a string_view cannot be joined with +.
    throw CadastroInvalidoError("Cadastro desconhecido: " + std::string(chave));
}

}  // namespace pelmar::core::cadastro_service
