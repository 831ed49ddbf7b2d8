// The table of documents: what each back-office document edits, how its form and grid look, how
// it is numbered and totalled, and the flow actions of its statuses. Field names are columns of
// the document's tables.
#include <utility>

#include "pelmar_core/services/documentos/documento_service.h"

namespace pelmar::core::documento_service {

namespace {

// ---- field builders ----------------------------------------------------------------------------

Campo texto(const char* nome, const char* rotulo) { return {.nome = nome, .rotulo = rotulo}; }
// Takes two grid columns from the start, the same width that largo() gives by default, so an
// area() field needs no largo() around it. A different width would be set by wrapping it in
// largo() with a second argument.
Campo area(const char* nome, const char* rotulo) {
    return {.nome = nome, .rotulo = rotulo, .tipo = "textarea", .largura = 2};
}
Campo moeda(const char* nome, const char* rotulo) { return {.nome = nome, .rotulo = rotulo, .tipo = "moeda"}; }
// The label carries the "(%)" sign and the type tells the form that the number is a rate. This
// matters in the boleto form, where desconto is an amount in R$ while multa and juros, beside it,
// are percentages.
Campo percentual(const char* nome, const char* rotulo) {
    return {.nome = nome, .rotulo = rotulo, .tipo = "percentual"};
}
// Without a third argument the default is a JSON null, so the field starts with no value. The item
// grids pass the text "1" rather than the number 1, so the default quantity is stored as a JSON
// string.
Campo decimal(const char* nome, const char* rotulo, Json padrao = nullptr) {
    return {.nome = nome, .rotulo = rotulo, .tipo = "decimal", .padrao = std::move(padrao)};
}
Campo data(const char* nome, const char* rotulo) { return {.nome = nome, .rotulo = rotulo, .tipo = "data"}; }
Campo booleano(const char* nome, const char* rotulo) { return {.nome = nome, .rotulo = rotulo, .tipo = "booleano"}; }
// Both bounds are optional, so a missing bound differs from a bound of zero. inteiro("rps_numero",
// "Número do RPS", 0) sets the minimum to 0 and leaves the maximum open, while the parcel number
// passes {} twice just to reach the default value behind the bounds.
Campo inteiro(const char* nome, const char* rotulo, std::optional<int> minimo = {}, std::optional<int> maximo = {},
              Json padrao = nullptr) {
    // Designated initialisers must follow the order in which Campo declares its members, here and
    // in the other builders. Reordering the members of the struct breaks the compilation of this
    // table.
    Campo c{.nome = nome, .rotulo = rotulo, .tipo = "inteiro", .padrao = std::move(padrao)};
    // The test asks whether a bound was given, not whether it is non-zero, so a minimum of 0 is
    // kept. The bound is converted to Decimal, the type in which Campo holds limits, so the limits
    // of an integer field are decimals too.
    if (minimo) c.minimo = Decimal(*minimo);
    if (maximo) c.maximo = Decimal(*maximo);
    return c;
}
// The target is either a plain name, such as "produtos", or a name with a suffix after a colon,
// such as "pessoas:cliente". It is stored as written and not checked here, so a misspelt target
// still compiles.
Campo referencia(const char* nome, const char* rotulo, const char* alvo) {
    return {.nome = nome, .rotulo = rotulo, .tipo = "referencia", .referencia = alvo};
}
// Options are pairs of stored value and displayed label. The default has to be one of the stored
// values, not a label: the item type of the work order defaults to "Servico", which the user sees
// as "Serviço". Nothing here checks that the default is among the options.
Campo selecao(const char* nome, const char* rotulo, std::vector<Opcao> opcoes, Json padrao = nullptr) {
    return {.nome = nome, .rotulo = rotulo, .tipo = "select", .opcoes = std::move(opcoes), .padrao = std::move(padrao)};
}

// Modifiers, applied around a builder: ro(moeda("total", "Total")).
Campo ro(Campo c) {
    // The modifiers take the field by value and return the changed copy, so they nest freely:
    // ro(largo(x)) and largo(ro(x)) give the same field. Each one changes a single property and
    // leaves the rest as the builder set it.
    c.somente_leitura = true;
    return c;
}
// Sets the required flag without supplying a value. A required field without a default, such as
// tipo in titulos, therefore starts empty and has to be chosen by the user.
Campo req(Campo c) {
    c.obrigatorio = true;
    return c;
}
// Replaces the width that the field had before instead of adding to it. The calls in this table
// all use the default of 2.
Campo largo(Campo c, int largura = 2) {
    c.largura = largura;
    return c;
}
// Sections are not declared anywhere in the table; they exist through the text given here. Fields
// meant to stand together must repeat exactly the same text, accents included, as the "Condições
// comerciais" fields do.
Campo em(const char* secao, Campo c) {
    c.secao = secao;
    return c;
}
// Serves builders that have no parameter for a default, such as texto(), as in the unit "UN" or
// the model "55". Around a builder that already set one, it replaces that default.
Campo com_padrao(Campo c, Json padrao) {
    c.padrao = std::move(padrao);
    return c;
}

// Options whose label is the value itself.
std::vector<Opcao> ops(std::initializer_list<const char*> valores) {
    // Keeps the order of the list, which is the order of the options. ops({"Aberto", "Cancelado"})
    // gives the pairs Aberto/Aberto and Cancelado/Cancelado. Where the label needs an accent or
    // more words than the stored value, the pairs are written out instead, as in {"Peca", "Peça"}.
    std::vector<Opcao> r;
    for (const char* v : valores) r.push_back({v, v});
    return r;
}

// The list `de` holds the statuses from which the action starts, and `destino` the status it leads
// to. Both must be spelled as in the options of the document's status field, since nothing here
// compares them. An empty `de`, used by several cancel actions, names no particular starting
// status. Without further arguments the action has no confirmation text and no side effect beyond
// the change of status.
Acao acao(const char* chave, const char* rotulo, const char* destino, std::vector<std::string> de,
          const char* confirmar = "", Efeito efeito = Efeito::Nenhum) {
    return {.chave = chave, .rotulo = rotulo, .status_destino = destino, .de = std::move(de), .confirmar = confirmar,
            .efeito = efeito};
}
// Work orders keep their status in the column situacao, so their actions must write there. An
// action of that document built without this wrapper would keep the default column of Acao and no
// longer agree with the document's own campo_status.
Acao da_os(Acao a) {
    a.campo_status = "situacao";
    return a;
}

// ---- shared grids ------------------------------------------------------------------------------

std::vector<Campo> grade_venda() {
    // Shared by pedidos and orcamentos, so a change here alters both grids. Each call builds a new
    // list, which lets one document change its copy without touching the other. The line total has
    // no field here because it is calculated, yet it appears among the columns of the grid.
    return {
        referencia("produto_id", "Produto", "produtos"),
        largo(req(texto("descricao", "Descrição"))),
        com_padrao(texto("unidade", "Un"), "UN"),
        decimal("quantidade", "Qtd", "1"),
        moeda("preco_unitario", "Preço unit."),
        moeda("desconto", "Desconto"),
    };
}

// Shared by incoming and outgoing notes. The price column is valor_unitario, not preco_unitario as
// in the sales grid, so a document using this grid must also use totais_nota(), which points the
// calculation to that column. The tax rates and amounts are editable fields of the line.
std::vector<Campo> grade_nota() {
    return {
        referencia("produto_id", "Produto", "produtos"),
        largo(req(texto("descricao", "Descrição"))),
        texto("cfop", "CFOP"),
        texto("ncm", "NCM"),
        decimal("quantidade", "Qtd", "1"),
        moeda("valor_unitario", "Valor unit."),
        moeda("desconto", "Desconto"),
        texto("cst_icms", "CST/CSOSN"),
        percentual("aliquota_icms", "ICMS (%)"),
        moeda("valor_icms", "Valor ICMS"),
        moeda("valor_icms_st", "ICMS ST"),
        moeda("valor_ipi", "IPI"),
        moeda("valor_pis", "PIS"),
        moeda("valor_cofins", "COFINS"),
    };
}

// Gives the columns of the item grid and their order. The names must exist in the item table, but
// need not be editable: "total" is listed although grade_venda() has no such field. This vector
// and the other constants of the namespace are built at program start, so DOCUMENTOS() must not be
// called from the static initialiser of another source file, which could run before them.
const std::vector<std::string> COLUNAS_GRADE_VENDA = {"descricao", "unidade", "quantidade", "preco_unitario",
                                                      "desconto", "total"};
// Shows a part of the fields of grade_nota(): ncm and the tax columns can be edited but are left
// out of the grid's columns. The line total is valor_total here, the same name that totais_nota()
// sets as item_total.
const std::vector<std::string> COLUNAS_GRADE_NOTA = {"descricao", "cfop", "quantidade", "valor_unitario",
                                                     "desconto", "valor_total"};

// Takes the column names as Totais itself defines them. The documents using it, pedidos,
// orcamentos and ordens_servico, share the names sub_total, desconto and total, so changing a
// default in Totais reaches the three of them at once.
Totais totais_padrao() { return {}; }

// Fiscal notes name their columns differently, so the names are redirected one by one; whatever is
// not set here keeps the default of Totais. The additions frete, seguro and outras_despesas are
// columns of the item table without a field in grade_nota(). Note that valor_total is used at both
// levels, once for the line and once for the document.
Totais totais_nota() {
    Totais t;
    t.item_preco = "valor_unitario";
    t.item_total = "valor_total";
    t.item_acrescimos = {"frete", "seguro", "outras_despesas"};
    t.doc_subtotal = "valor_produtos";
    t.doc_desconto = "valor_desconto";
    t.doc_total = "valor_total";
    return t;
}

// A parcel has no quantity or unit price, so item_calcula is off and the typed valor stands as the
// line's amount. With parcels of 100 and 50, those two values are input and remain as typed; only
// valor_total of the title is a derived field. Subtotal and discount are empty because the title
// has no such columns.
Totais totais_parcelas() {
    Totais t;
    t.item_total = "valor";
    t.item_calcula = false;
    t.doc_subtotal = std::nullopt;
    t.doc_desconto = std::nullopt;
    t.doc_total = "valor_total";
    return t;
}

// The line total keeps its default column name, which the order's grid shows as "total", and only
// the document total is renamed. The subtotal and the document discount are switched off because
// ordens_faturamento has no fields for them.
Totais totais_so_itens() {
    Totais t;
    t.item_desconto = std::nullopt;  // the billing order's lines have no discount
    t.doc_subtotal = std::nullopt;
    t.doc_desconto = std::nullopt;
    t.doc_total = "valor_total";
    return t;
}

// The first text of a pair is what gets stored; the three-digit bank code exists only in the
// label. A label may be reworded freely, but changing a first text would leave saved boletos with
// a value that matches no option.
const std::vector<Opcao> BANCOS = {
    {"BancoDoBrasil", "001 — Banco do Brasil"}, {"Santander", "033 — Santander"}, {"Caixa", "104 — Caixa"},
    {"Bradesco", "237 — Bradesco"},             {"Itau", "341 — Itaú"},           {"Sicredi", "748 — Sicredi"},
    {"Sicoob", "756 — Sicoob"},                 {"Inter", "077 — Inter"},         {"Nubank", "260 — Nubank"},
    {"C6Bank", "336 — C6 Bank"},                {"Outro", "Outro"},
};

// Used by both kinds of fiscal note. The database holds the word, such as "Devolucao", and the
// number before the dash is only shown. Both notes default to "Normal", so that value must stay in
// the list.
const std::vector<Opcao> FINALIDADES = {{"Normal", "1 — Normal"},
                                        {"Complementar", "2 — Complementar"},
                                        {"Ajuste", "3 — Ajuste"},
                                        {"Devolucao", "4 — Devolução"}};

// ---- the twelve documents ------------------------------------------------------------------------

std::vector<Documento> montar() {
    // The documents are found by their chave, and a search stops at the first match, so a repeated
    // chave would hide the later entry. Members left out of an entry keep the defaults of
    // Documento; an entry without modelo_item and campos_item describes a document without lines.
    std::vector<Documento> r;

    // An order starts as Aberto and can be converted or cancelled from there; reabrir brings it
    // back from either state. The status field is read-only because these actions move it.
    // Converting changes the status and has no stock effect attached. Neither cliente_id nor
    // cliente_nome is required, so an order can name an unregistered customer.
    r.push_back({
        .chave = "pedidos", .modelo = "pedidos", .modelo_item = "itens_pedido", .fk_item = "pedido_id",
        .titulo = "Pedidos", .singular = "Pedido",
        .campos = {
            ro(inteiro("numero", "Número")),
            data("data_emissao", "Emissão"),
            data("data_validade", "Validade"),
            ro(selecao("status", "Status", ops({"Aberto", "Convertido", "Cancelado"}), "Aberto")),
            largo(referencia("cliente_id", "Cliente", "pessoas:cliente")),
            largo(texto("cliente_nome", "Cliente (sem cadastro)")),
            texto("cliente_documento", "CPF/CNPJ"),
            referencia("vendedor_id", "Vendedor", "pessoas:vendedor"),
            moeda("desconto", "Desconto no total (R$)"),
            ro(moeda("sub_total", "Subtotal")),
            ro(moeda("total", "Total")),
            area("observacao", "Observação"),
        },
        .campos_item = grade_venda(),
        .colunas = {"numero", "data_emissao", "cliente_id", "status", "total"},
        .colunas_item = COLUNAS_GRADE_VENDA,
        .totais = totais_padrao(),
        .acoes = {
            acao("converter", "Converter", "Convertido", {"Aberto"}, "Marcar este pedido como convertido em nota?"),
            acao("cancelar", "Cancelar", "Cancelado", {"Aberto"}, "Cancelar este pedido?"),
            acao("reabrir", "Reabrir", "Aberto", {"Convertido", "Cancelado"}),
        },
        .campos_busca = {"cliente_nome", "observacao"},
    });

    // Sending is optional: a quote can be approved or refused directly from Rascunho as well as
    // from Enviado. Converting starts only from Aprovado, so a draft needs at least aprovar and
    // then converter. No action leads back to Rascunho. The list shows cliente_nome next to
    // cliente_id so that quotes for unregistered customers can also be recognised.
    r.push_back({
        .chave = "orcamentos", .modelo = "orcamentos", .modelo_item = "itens_orcamento", .fk_item = "orcamento_id",
        .titulo = "Orçamentos", .singular = "Orçamento",
        .campos = {
            ro(inteiro("numero", "Número")),
            data("data_emissao", "Emissão"),
            data("data_validade", "Validade"),
            ro(selecao("status", "Status",
                       ops({"Rascunho", "Enviado", "Aprovado", "Recusado", "Convertido", "Cancelado"}), "Rascunho")),
            largo(referencia("cliente_id", "Cliente", "pessoas:cliente")),
            largo(texto("cliente_nome", "Cliente (sem cadastro)")),
            texto("cliente_documento", "CPF/CNPJ"),
            texto("cliente_email", "E-mail"),
            texto("cliente_telefone", "Telefone"),
            referencia("vendedor_id", "Vendedor", "pessoas:vendedor"),
            em("Condições comerciais", largo(texto("condicoes_pagamento", "Condições de pagamento"))),
            em("Condições comerciais", texto("forma_pagamento", "Forma de pagamento")),
            em("Condições comerciais", texto("prazo_entrega", "Prazo de entrega")),
            moeda("desconto", "Desconto no total (R$)"),
            ro(moeda("sub_total", "Subtotal")),
            ro(moeda("total", "Total")),
            em("Texto do orçamento", area("introducao", "Introdução")),
            em("Texto do orçamento", area("observacao", "Observação")),
            em("Texto do orçamento", area("conclusao", "Conclusão")),
        },
        .campos_item = grade_venda(),
        .colunas = {"numero", "data_emissao", "cliente_id", "cliente_nome", "status", "total"},
        .colunas_item = COLUNAS_GRADE_VENDA,
        .totais = totais_padrao(),
        .acoes = {
            acao("enviar", "Marcar como enviado", "Enviado", {"Rascunho"}),
            acao("aprovar", "Aprovar", "Aprovado", {"Rascunho", "Enviado"}),
            acao("recusar", "Recusar", "Recusado", {"Rascunho", "Enviado"}),
            acao("converter", "Converter", "Convertido", {"Aprovado"}, "Marcar este orçamento como convertido em nota?"),
            acao("cancelar", "Cancelar", "Cancelado", {}, "Cancelar este orçamento?"),
        },
        .campos_busca = {"cliente_nome", "cliente_documento", "observacao"},
    });

    // The status column situacao is named in three places that must agree: the field, campo_status
    // and the da_os() around each action. The usual path is Aberta, Finalizada, Faturada, and
    // abrir serves orders that begin as Orcamento. The field campos_extra is written out by hand
    // because no builder makes the type "json". The search also covers equipamento and
    // defeito_relatado, which have no field in this form.
    r.push_back({
        .chave = "ordens_servico", .modelo = "ordens_servico", .modelo_item = "itens_ordem_servico",
        .fk_item = "ordem_servico_id", .titulo = "Ordens de Serviço", .singular = "Ordem de Serviço",
        .campos = {
            ro(inteiro("numero", "Número")),
            ro(selecao("situacao", "Situação", ops({"Orcamento", "Aberta", "Finalizada", "Cancelada", "Faturada"}),
                       "Aberta")),
            largo(referencia("cliente_id", "Cliente", "pessoas:cliente")),
            referencia("tecnico_id", "Técnico", "pessoas:tecnico"),
            data("data_abertura", "Abertura"),
            data("data_previsao", "Previsão"),
            data("data_conclusao", "Conclusão"),
            inteiro("garantia_dias", "Garantia (dias)", 0, 3650),
            em("Atendimento", req(referencia("tipo_os_id", "Tipo de OS", "tipos_ordem_servico"))),
            em("Atendimento", largo({.nome = "campos_extra", .rotulo = "Campos do tipo", .tipo = "json"})),
            em("Atendimento", texto("etapa_atual", "Etapa")),
            em("Atendimento", referencia("servico_fiscal_id", "Serviço (NFS-e)", "servicos")),
            moeda("desconto", "Desconto no total (R$)"),
            ro(moeda("sub_total", "Subtotal")),
            ro(moeda("total", "Total")),
            area("observacoes", "Observações"),
        },
        .campos_item = {
            selecao("tipo", "Tipo", {{"Servico", "Serviço"}, {"Peca", "Peça"}}, "Servico"),
            referencia("produto_id", "Produto / peça", "produtos"),
            largo(req(texto("descricao", "Descrição"))),
            decimal("quantidade", "Qtd", "1"),
            moeda("preco_unitario", "Valor unit."),
            moeda("desconto", "Desconto"),
        },
        .colunas = {"numero", "data_abertura", "cliente_id", "tipo_os_id", "situacao", "total"},
        .colunas_item = {"tipo", "descricao", "quantidade", "preco_unitario", "desconto", "total"},
        .campo_status = "situacao",
        .totais = totais_padrao(),
        .acoes = {
            da_os(acao("abrir", "Abrir", "Aberta", {"Orcamento"})),
            da_os(acao("finalizar", "Finalizar", "Finalizada", {"Aberta"})),
            da_os(acao("faturar", "Faturar", "Faturada", {"Finalizada"})),
            da_os(acao("cancelar", "Cancelar", "Cancelada", {}, "Cancelar esta ordem de serviço?")),
        },
        .campos_busca = {"etapa_atual", "observacoes", "equipamento", "defeito_relatado"},
    });

    // The number is typed and required because it belongs to the supplier's note, hence
    // campo_numero is empty. Escriturar carries the EstoqueEntrada effect, which adds the items to
    // stock, and starts only from Rascunho. Since no action leaves Escriturada, a note cannot go
    // through it twice, which would count the goods twice.
    r.push_back({
        .chave = "notas_entrada", .modelo = "notas_entrada", .modelo_item = "itens_nota_entrada",
        .fk_item = "nota_entrada_id", .titulo = "NF-e de Entrada", .singular = "Nota de Entrada",
        .campos = {
            req(texto("numero", "Número")),
            texto("serie", "Série"),
            com_padrao(texto("modelo", "Modelo"), "55"),
            largo(texto("chave", "Chave de acesso")),
            largo(req(referencia("fornecedor_id", "Fornecedor", "pessoas:fornecedor"))),
            data("data_emissao", "Emissão"),
            data("data_entrada", "Entrada"),
            ro(selecao("status", "Status", ops({"Rascunho", "Escriturada"}), "Rascunho")),
            em("Fiscal", texto("cfop", "CFOP")),
            em("Fiscal", texto("natureza", "Natureza da operação")),
            em("Fiscal", selecao("finalidade", "Finalidade", FINALIDADES, "Normal")),
            em("Fiscal", texto("forma_pagamento", "Forma de pagamento")),
            moeda("valor_desconto", "Desconto (R$)"),
            ro(moeda("valor_produtos", "Valor dos produtos")),
            ro(moeda("valor_total", "Valor total")),
            area("observacao", "Observação"),
        },
        .campos_item = grade_nota(),
        .colunas = {"numero", "serie", "fornecedor_id", "data_emissao", "status", "valor_total"},
        .colunas_item = COLUNAS_GRADE_NOTA,
        .campo_numero = std::nullopt,
        .totais = totais_nota(),
        .acoes = {
            acao("escriturar", "Escriturar (entrada no estoque)", "Escriturada", {"Rascunho"},
                 "Escriturar esta nota? O estoque dos itens será somado.", Efeito::EstoqueEntrada),
        },
        .campos_busca = {"numero", "chave", "natureza", "observacao"},
    });

    // Emitir carries EstoqueSaida and starts only from Rascunho; allowing it from Emitida as well
    // would let the same note lower the stock again. Autorizada, Rejeitada and Denegada are valid
    // statuses that no action here leads to. The number is typed and required, as in the incoming
    // note. Indicador de presença accepts 0 to 9 and starts at 1.
    r.push_back({
        .chave = "notas_saida", .modelo = "notas_saida", .modelo_item = "itens_nota_saida",
        .fk_item = "nota_saida_id", .titulo = "NF-e / NFC-e de Saída", .singular = "Nota de Saída",
        .campos = {
            req(texto("numero", "Número")),
            texto("serie", "Série"),
            selecao("modelo", "Modelo", {{"55", "55 — NF-e"}, {"65", "65 — NFC-e"}}, "55"),
            largo(texto("chave", "Chave de acesso")),
            largo(req(referencia("cliente_id", "Cliente", "pessoas:cliente"))),
            referencia("vendedor_id", "Vendedor", "pessoas:vendedor"),
            data("data_emissao", "Emissão"),
            data("data_saida", "Saída"),
            ro(selecao("status", "Status",
                       ops({"Rascunho", "Emitida", "Autorizada", "Cancelada", "Rejeitada", "Denegada"}), "Rascunho")),
            em("Fiscal", texto("cfop", "CFOP")),
            em("Fiscal", texto("natureza", "Natureza da operação")),
            em("Fiscal", selecao("finalidade", "Finalidade", FINALIDADES, "Normal")),
            em("Fiscal", texto("forma_pagamento", "Forma de pagamento")),
            em("Fiscal", inteiro("ind_presenca", "Indicador de presença", 0, 9, 1)),
            em("Autorização", ro(texto("protocolo", "Protocolo"))),
            em("Autorização", ro(data("data_autorizacao", "Autorização"))),
            em("Autorização", ro(largo(texto("motivo_rejeicao", "Motivo da rejeição")))),
            moeda("valor_desconto", "Desconto (R$)"),
            ro(moeda("valor_produtos", "Valor dos produtos")),
            ro(moeda("valor_total", "Valor total")),
            area("observacao", "Observação"),
        },
        .campos_item = grade_nota(),
        .colunas = {"numero", "serie", "modelo", "cliente_id", "data_emissao", "status", "valor_total"},
        .colunas_item = COLUNAS_GRADE_NOTA,
        .campo_numero = std::nullopt,
        .totais = totais_nota(),
        .acoes = {
            acao("emitir", "Emitir (baixa de estoque)", "Emitida", {"Rascunho"},
                 "Emitir esta nota? O estoque dos itens será baixado.", Efeito::EstoqueSaida),
            acao("cancelar", "Cancelar", "Cancelada", {"Rascunho", "Emitida", "Autorizada"}, "Cancelar esta nota?"),
        },
        .campos_busca = {"numero", "chave", "natureza", "observacao"},
    });

    // One form serves services provided and services taken, told apart by operacao, so both the
    // customer and the supplier reference exist and neither is required. There are no item lines:
    // the amounts are fields of the document, and base_calculo, valor_iss and valor_liquido are
    // read-only because they are results. Autorizar only marks the note, as its label says, and
    // accepts Rascunho or EmProcessamento; registrar starts only from Rascunho.
    r.push_back({
        .chave = "nfse", .modelo = "nfse_documentos", .titulo = "NFS-e", .singular = "NFS-e",
        .campos = {
            selecao("operacao", "Operação", {{"Prestado", "Prestado (emitida)"}, {"Tomado", "Tomado (recebida)"}},
                    "Prestado"),
            selecao("padrao", "Padrão", ops({"Nacional", "Municipal"}), "Nacional"),
            ro(selecao("status", "Status",
                       ops({"Rascunho", "EmProcessamento", "Autorizada", "Rejeitada", "Cancelada", "Registrada"}),
                       "Rascunho")),
            ro(inteiro("numero", "Número")),
            texto("serie", "Série"),
            inteiro("rps_numero", "Número do RPS", 0),
            data("data_emissao", "Emissão"),
            data("data_competencia", "Competência"),
            em("Partes", largo(referencia("cliente_id", "Tomador (cliente)", "pessoas:cliente"))),
            em("Partes", largo(texto("tomador_nome", "Tomador (nome)"))),
            em("Partes", texto("tomador_cpf_cnpj", "Tomador CPF/CNPJ")),
            em("Partes", texto("tomador_email", "Tomador e-mail")),
            em("Partes", largo(referencia("fornecedor_id", "Prestador (fornecedor)", "pessoas:fornecedor"))),
            em("Serviço", largo(referencia("servico_id", "Serviço", "servicos"))),
            em("Serviço", texto("item_lista_servico", "Item LC 116/2003")),
            em("Serviço", texto("ctiss_codigo", "Código de tributação")),
            em("Serviço", area("discriminacao", "Discriminação")),
            em("Valores", moeda("valor_servicos", "Valor dos serviços")),
            em("Valores", moeda("valor_deducoes", "Deduções")),
            em("Valores", moeda("desconto_incondicionado", "Desconto incondicionado")),
            em("Valores", percentual("aliquota_iss", "Alíquota ISS (%)")),
            em("Valores", booleano("iss_retido", "ISS retido")),
            em("Retenções federais", moeda("valor_pis", "PIS")),
            em("Retenções federais", moeda("valor_cofins", "COFINS")),
            em("Retenções federais", moeda("valor_inss", "INSS")),
            em("Retenções federais", moeda("valor_ir", "IR")),
            em("Retenções federais", moeda("valor_csll", "CSLL")),
            ro(moeda("base_calculo", "Base de cálculo")),
            ro(moeda("valor_iss", "Valor do ISS")),
            ro(moeda("valor_liquido", "Valor líquido")),
        },
        .colunas = {"numero", "operacao", "data_emissao", "tomador_nome", "status", "valor_servicos", "valor_liquido"},
        .acoes = {
            acao("registrar", "Registrar", "Registrada", {"Rascunho"}),
            acao("autorizar", "Marcar autorizada (manual, sem transmissão)", "Autorizada",
                 {"Rascunho", "EmProcessamento"}),
            acao("cancelar", "Cancelar", "Cancelada", {}, "Cancelar esta NFS-e?"),
        },
        .campos_busca = {"tomador_nome", "tomador_cpf_cnpj", "discriminacao"},
    });

    // A record of a transport document without lines, status field or actions, so it has no flow
    // to follow. The number is typed as text and campo_numero is empty. The parties are stored as
    // plain names rather than references, which lets a document mention companies that are not
    // registered. The role papel_empresa has no default.
    r.push_back({
        .chave = "cte", .modelo = "cte_documentos", .titulo = "CT-e", .singular = "CT-e",
        .campos = {
            texto("numero", "Número"),
            texto("serie", "Série"),
            largo(texto("chave", "Chave de acesso")),
            selecao("papel_empresa", "Papel da empresa", ops({"Transportadora", "Remetente", "Destinatario", "Recebedor"})),
            data("data_emissao", "Emissão"),
            texto("cfop", "CFOP"),
            largo(texto("natureza_operacao", "Natureza da operação")),
            largo(texto("transportadora_nome", "Transportadora")),
            texto("transportadora_cnpj", "CNPJ da transportadora"),
            largo(texto("remetente_nome", "Remetente")),
            largo(texto("destinatario_nome", "Destinatário")),
            moeda("valor_prestacao", "Valor da prestação"),
            moeda("valor_carga", "Valor da carga"),
            largo(texto("chave_nfe_referenciada", "Chave da NF-e referenciada")),
            ro(texto("protocolo", "Protocolo")),
        },
        .colunas = {"numero", "serie", "data_emissao", "transportadora_nome", "valor_prestacao"},
        .campo_numero = std::nullopt,
        .campo_status = "",
        .campos_busca = {"numero", "chave", "transportadora_nome", "remetente_nome", "destinatario_nome"},
    });

    // The lines are parcels, stored under the collection name "parcelas" and identified by valor,
    // since they have no product or unit price. The title and each parcel have separate, read-only
    // statuses with different words: Aberto for the title, Aberta for the parcel. A Quitado title
    // can be neither cancelled nor reopened here, because cancelar starts from Aberto or
    // PagoParcial and reabrir from Cancelado.
    r.push_back({
        .chave = "titulos", .modelo = "titulos_financeiros", .modelo_item = "parcelas_financeiras",
        .fk_item = "titulo_id", .titulo = "Contas a Pagar / Receber", .singular = "Título",
        .campos = {
            req(selecao("tipo", "Tipo", {{"Pagar", "Conta a pagar"}, {"Receber", "Conta a receber"}})),
            largo(req(texto("descricao", "Descrição"))),
            texto("documento", "Documento"),
            largo(referencia("pessoa_id", "Fornecedor / Cliente", "pessoas")),
            largo(referencia("plano_conta_id", "Plano de contas", "planos_conta")),
            data("data_emissao", "Emissão"),
            data("data_competencia", "Competência"),
            ro(selecao("status", "Status", ops({"Aberto", "PagoParcial", "Quitado", "Cancelado"}), "Aberto")),
            ro(moeda("valor_total", "Valor total")),
            area("observacoes", "Observações"),
        },
        .campos_item = {
            inteiro("numero", "Parcela", {}, {}, "1"),
            req(data("data_vencimento", "Vencimento")),
            req(moeda("valor", "Valor")),
            selecao("forma_pagamento", "Forma",
                    ops({"Dinheiro", "Pix", "Boleto", "Transferencia", "Cartao Credito", "Cartao Debito", "Cheque",
                         "Crediario", "Outros"}),
                    "Dinheiro"),
            ro(selecao("status", "Situação", ops({"Aberta", "Paga", "Parcial", "Cancelada", "Renegociada"}), "Aberta")),
        },
        .colunas = {"tipo", "descricao", "pessoa_id", "data_emissao", "valor_total", "status"},
        .colunas_item = {"numero", "data_vencimento", "valor", "forma_pagamento", "status"},
        .campo_rotulo = "descricao",
        .campo_numero = std::nullopt,
        .campo_item_chave = "valor",
        .colecao_itens = "parcelas",
        .totais = totais_parcelas(),
        .acoes = {
            acao("cancelar", "Cancelar título", "Cancelado", {"Aberto", "PagoParcial"},
                 "Cancelar este título e suas parcelas em aberto?"),
            acao("reabrir", "Reabrir", "Aberto", {"Cancelado"}),
        },
        .campos_busca = {"descricao", "documento", "observacoes"},
    });

    // Shared by baixar and cancelar so that both start from the same statuses. It includes
    // Emitido, the status of a new boleto, and leaves out Rejeitado, Pago, Cancelado and
    // BaixadoManual, so a paid or already closed boleto cannot be closed again. A new status has
    // to be added here before these two actions accept it.
    const std::vector<std::string> ATIVOS_NO_BANCO = {"Emitido", "Vencido", "Remessa", "Registrado", "Protestado"};
    // Each action carries the InstrucaoBanco effect besides its change of status. Protestar does
    // not start from Emitido, unlike baixar and cancelar. Sustar_protesto leads to Registrado
    // whatever came before: a boleto that went from Vencido to Protestado returns as Registrado,
    // not as Vencido. Payment data, linha_digitavel and the PIX identifier are read-only because
    // they are not typed by the user.
    r.push_back({
        .chave = "boletos", .modelo = "boletos", .titulo = "Boletos", .singular = "Boleto",
        .campos = {
            largo(referencia("cliente_id", "Cliente", "pessoas:cliente")),
            referencia("conta_cobranca_id", "Conta de cobrança", "contas_cobranca"),
            selecao("banco", "Banco", BANCOS, "Itau"),
            texto("carteira", "Carteira"),
            texto("nosso_numero", "Nosso número"),
            texto("numero_documento", "Número do documento"),
            req(moeda("valor", "Valor")),
            data("data_emissao", "Emissão"),
            req(data("data_vencimento", "Vencimento")),
            em("Encargos", moeda("desconto", "Desconto (R$)")),
            em("Encargos", percentual("multa", "Multa (%)")),
            em("Encargos", percentual("juros", "Juros ao mês (%)")),
            ro(selecao("status", "Status",
                       ops({"Emitido", "Remessa", "Registrado", "Rejeitado", "Pago", "Vencido", "Protestado",
                            "Cancelado", "BaixadoManual"}),
                       "Emitido")),
            ro(data("data_pagamento", "Pagamento")),
            ro(moeda("valor_pago", "Valor pago")),
            ro(largo(texto("linha_digitavel", "Linha digitável"))),
            ro(largo(texto("motivo_rejeicao", "Motivo da rejeição"))),
            ro(texto("pix_txid", "PIX (txid)")),
            ro(data("email_enviado_em", "E-mail enviado em")),
            largo(texto("sacado", "Sacado")),
            texto("sacado_cpf_cnpj", "CPF/CNPJ do sacado"),
            area("instrucoes", "Instruções"),
        },
        .colunas = {"nosso_numero", "sacado", "data_vencimento", "valor", "status"},
        .campo_rotulo = "nosso_numero",
        .campo_numero = std::nullopt,
        .acoes = {
            acao("baixar", "Baixar manualmente", "BaixadoManual", ATIVOS_NO_BANCO,
                 "Registrar a baixa manual deste boleto? Se ele ja foi registrado no banco, a baixa entra na proxima "
                 "remessa.",
                 Efeito::InstrucaoBanco),
            acao("cancelar", "Cancelar", "Cancelado", ATIVOS_NO_BANCO,
                 "Cancelar este boleto? Se ele ja foi registrado no banco, o pedido de baixa entra na proxima remessa.",
                 Efeito::InstrucaoBanco),
            acao("protestar", "Protestar", "Protestado", {"Remessa", "Registrado", "Vencido"},
                 "Mandar este titulo a protesto? A instrucao entra na proxima remessa e o cartorio cobra taxa do sacado.",
                 Efeito::InstrucaoBanco),
            acao("sustar_protesto", "Sustar protesto", "Registrado", {"Protestado"}, "Sustar o protesto deste titulo?",
                 Efeito::InstrucaoBanco),
        },
        .campos_busca = {"nosso_numero", "numero_documento", "sacado", "sacado_cpf_cnpj"},
    });

    // The running number lives in numero_sequencial, so campo_numero must name it explicitly. The
    // path, generation date, count and total describe the generated file and are read-only.
    // Delivery is recorded by the editable fields enviada and data_envio, not by an action, as
    // this document has no status field.
    r.push_back({
        .chave = "remessas", .modelo = "remessas_boleto", .titulo = "Remessas CNAB", .singular = "Remessa",
        .campos = {
            ro(inteiro("numero_sequencial", "Número sequencial")),
            referencia("conta_cobranca_id", "Conta de cobrança", "contas_cobranca"),
            selecao("layout", "Layout", {{"Cnab240", "CNAB 240"}, {"Cnab400", "CNAB 400"}}, "Cnab240"),
            largo(texto("nome_arquivo", "Nome do arquivo")),
            ro(largo(texto("caminho_arquivo", "Caminho do arquivo"))),
            ro(data("data_geracao", "Geração")),
            ro(inteiro("quantidade_boletos", "Boletos")),
            ro(moeda("valor_total", "Valor total")),
            booleano("enviada", "Enviada ao banco"),
            data("data_envio", "Envio"),
        },
        .colunas = {"numero_sequencial", "nome_arquivo", "data_geracao", "quantidade_boletos", "valor_total", "enviada"},
        .campo_rotulo = "nome_arquivo",
        .campo_numero = "numero_sequencial",
        .campo_status = "",
        .campos_busca = {"nome_arquivo"},
    });

    // The flow is a strict chain: Rascunho, Emitida, Transmitida, Enviada, where each forward
    // action starts only from the status before it. A draft therefore needs three actions to reach
    // Enviada. With no number of its own, the order is labelled by its competencia. The line total
    // appears in the grid but not in the form.
    r.push_back({
        .chave = "ordens_faturamento", .modelo = "ordens_faturamento", .modelo_item = "itens_ordem_faturamento",
        .fk_item = "ordem_id", .titulo = "Ordens de Faturamento", .singular = "Ordem",
        .campos = {
            largo(req(referencia("contrato_id", "Contrato", "contratos"))),
            req(data("competencia", "Competência")),
            ro(selecao("status", "Status", ops({"Rascunho", "Emitida", "Transmitida", "Enviada", "Cancelada"}),
                       "Rascunho")),
            ro(moeda("valor_total", "Valor total")),
            ro(data("transmitida_em", "Transmitida em")),
            ro(data("email_enviado_em", "E-mail enviado em")),
            area("observacao", "Observação"),
        },
        .campos_item = {
            largo(req(texto("descricao", "Descrição"))),
            decimal("quantidade", "Qtd", "1"),
            moeda("preco_unitario", "Preço unit."),
        },
        .colunas = {"contrato_id", "competencia", "status", "valor_total"},
        .colunas_item = {"descricao", "quantidade", "preco_unitario", "total"},
        .campo_rotulo = "competencia",
        .campo_numero = std::nullopt,
        .totais = totais_so_itens(),
        .acoes = {
            acao("emitir", "Marcar emitida", "Emitida", {"Rascunho"}),
            acao("transmitir", "Marcar transmitida", "Transmitida", {"Emitida"}),
            acao("enviar", "Marcar e-mail enviado", "Enviada", {"Transmitida"}),
            acao("cancelar", "Cancelar", "Cancelada", {}, "Cancelar esta ordem?"),
        },
        .campos_busca = {"observacao"},
    });

    // The event is stored as a word, such as "CienciaOperacao", and the six-digit code appears
    // only in the label. The sequence is limited to 1 to 99 and starts at 1. The single action
    // goes from Pendente to Transmitida and marks the record; no action leads to Rejeitada. The
    // access key serves as label because there is no number column.
    r.push_back({
        .chave = "manifestacoes", .modelo = "manifestacoes", .titulo = "Manifestação do Destinatário",
        .singular = "Manifestação",
        .campos = {
            largo(req(texto("chave", "Chave da NF-e"))),
            selecao("tipo_evento", "Evento",
                    {{"CienciaOperacao", "Ciência da operação (210210)"},
                     {"ConfirmacaoOperacao", "Confirmação da operação (210200)"},
                     {"DesconhecimentoOperacao", "Desconhecimento da operação (210220)"},
                     {"OperacaoNaoRealizada", "Operação não realizada (210240)"}},
                    "CienciaOperacao"),
            area("justificativa", "Justificativa"),
            data("data_evento", "Data do evento"),
            inteiro("sequencia", "Sequência", 1, 99, 1),
            ro(selecao("status", "Status", ops({"Pendente", "Transmitida", "Rejeitada"}), "Pendente")),
            em("Resumo da NF-e", largo(texto("nome_emitente", "Emitente"))),
            em("Resumo da NF-e", texto("cnpj_emitente", "CNPJ do emitente")),
            em("Resumo da NF-e", moeda("valor_nfe", "Valor da NF-e")),
            em("Resumo da NF-e", data("data_emissao_nfe", "Emissão da NF-e")),
            ro(texto("protocolo", "Protocolo")),
            ro(largo(texto("mensagem_retorno", "Retorno"))),
        },
        .colunas = {"chave", "tipo_evento", "nome_emitente", "valor_nfe", "status"},
        .campo_rotulo = "chave",
        .campo_numero = std::nullopt,
        .acoes = {
            acao("transmitir", "Marcar transmitida", "Transmitida", {"Pendente"}),
        },
        .campos_busca = {"chave", "nome_emitente", "cnpj_emitente"},
    });

    return r;
}

}  // namespace

// Builds the table on the first call and returns the same one afterwards. References to its
// documents, and pointers to their actions, stay valid until the program ends its static objects,
// so callers may keep them without copying.
const std::vector<Documento>& DOCUMENTOS() {
    // The language guarantees that a local static is initialised once even when several threads
    // make the first call together. If montar() throws, the variable counts as not initialised and
    // the next call tries again. The table is const, so later reads need no lock.
    static const std::vector<Documento> documentos = montar();
    return documentos;
}

// Compares the key exactly, including case, and returns a pointer into this document's own list,
// valid as long as the document lives. It does not look at the current status: checking `de`
// against it is left to the caller.
const Acao* Documento::acao(std::string_view chave_acao) const {
    // The loop variable has to be a reference. With a copy, the returned address would point to a
    // local object that is gone when the function ends.
    for (auto& a : acoes)
        if (a.chave == chave_acao) return &a;
    // An unknown key is reported by a null pointer, not an exception, so callers must test the
    // result before using it.
    return nullptr;
}

// Unlike Documento::acao(), an unknown key throws here, so the returned reference always names a
// real entry of the static table. The search is linear, which is enough for twelve entries.
const Documento& obter_documento(std::string_view chave) {
    for (auto& d : DOCUMENTOS())
        if (d.chave == chave) return d;
    // The view is copied into a std::string to build the message, so the error text does not
    // depend on the caller's buffer.
    throw DocumentoInvalidoError("Documento desconhecido: " + std::string(chave));
}

}  // namespace pelmar::core::documento_service
