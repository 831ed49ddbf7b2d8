/*
 * Describes the settings forms as data, each a list of fields over the columns of one table, and
 * reads and saves the single row behind each form. A save walks the catalogue's fields, converts
 * what the form sent, checks the row as it would become, turns the values into column values and
 * only then touches the record and commits. Reading walks the same fields and may create the row
 * when the table is still empty. The audit trail, the alerts and the summary of this computer are
 * separate services that share the refusal type and the small text helpers.
 */
#include "pelmar_core/services/sistema/sistema_service.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "pelmar_core/base/texto.h"
#include "pelmar_core/database.h"
#include "pelmar_core/models/cobranca.h"
#include "pelmar_core/models/email.h"
#include "pelmar_core/models/empresa.h"
#include "pelmar_core/models/impressora.h"
#include "pelmar_core/models/sincronizacao.h"
#include "pelmar_core/services/comum/escrita.h"
#include "pelmar_core/services/pessoas/pessoa_service.h"
#include "pelmar_core/services/perifericos/impressao_service.h"

namespace pelmar::core::sistema_service {

namespace {

using Erro = SistemaInvalidoError;

// Stamps the group and tab of a block on each of its fields.
std::vector<Campo> _bloco(const std::string& grupo, const std::string& aba, std::vector<Campo> campos) {
    // The comma keeps both assignments in the one statement of the loop. They overwrite any group
    // or tab the field already carried, so inside a block these belong to the block and not to the
    // field.
    for (auto& c : campos) c.grupo = grupo, c.aba = aba;
    return campos;
}

// Flattens the blocks in the order given, which becomes the order in which fields are answered and
// converted. The elements of an initializer_list are const, so the fields are copied, but only
// while the catalogue is built.
std::vector<Campo> _juntar(std::initializer_list<std::vector<Campo>> blocos) {
    std::vector<Campo> r;
    for (auto& b : blocos) r.insert(r.end(), b.begin(), b.end());
    return r;
}

// For selects whose stored value is also what the user reads: changing a label here changes the
// value written to the row as well.
std::vector<Opcao> _iguais(std::initializer_list<const char*> valores) {
    std::vector<Opcao> r;
    for (auto* v : valores) r.push_back({v, v});
    return r;
}

// Field limits are Decimals whatever the type of the field, so whole-number bounds pass through
// here.
Decimal _d(int v) { return Decimal(v); }

// Shared by the NF-e and the NFS-e environment selects. The stored value is the code as text,
// which is why both fields give their default as "2" and not as a number.
const std::vector<Opcao>& _ambientes() {
    static const std::vector<Opcao> a{{"1", "1 — Produção"}, {"2", "2 — Homologação"}};
    return a;
}

// The printer models the receipt library knows, by the code its `Modelo` key takes: the printing
// service's own table, so the form and the printer can never disagree.
const std::vector<Opcao>& _modelos_impressora() {
    // The lambda runs once, at the first call, and later calls answer the same vector.
    static const std::vector<Opcao> m = [] {
        std::vector<Opcao> r;
        // The numeric code is turned into text because select options are held as text; the
        // `padrao` of the `modelo` field is written the same way.
        for (const auto& modelo : impressao_service::MODELOS)
            r.push_back({std::to_string(modelo.valor), std::string(modelo.rotulo)});
        return r;
    }();
    return m;
}

// Works on the same table as `_parametros`, and so on the same row. A save visits only the fields
// of its own configuration, so saving one form leaves the columns listed solely in the other as
// they were. The key "empresa" also switches on the company name and CNPJ checks of `_validar`.
Configuracao _empresa() {
    return {
        .chave = "empresa",
        .modelo = &Empresa::descritor(),
        .titulo = "Configurações",
        .campos = _juntar({
            _bloco("Cadastro", "Empresa", {
                {.nome = "razao_social", .rotulo = "Razão social", .obrigatorio = true, .largura = 2},
                {.nome = "nome_fantasia", .rotulo = "Nome fantasia", .largura = 2},
                {.nome = "cnpj", .rotulo = "CNPJ", .tipo = "cnpj", .largura = 2},
                {.nome = "inscricao_estadual", .rotulo = "Inscrição estadual"},
                {.nome = "inscricao_municipal", .rotulo = "Inscrição municipal"},
                {.nome = "inscricao_estadual_st", .rotulo = "IE substituto tributário"},
                {.nome = "crt", .rotulo = "Regime tributário", .tipo = "select",
                 .opcoes = {{"1", "1 — Simples Nacional"}, {"2", "2 — Simples Nacional, excesso"},
                            {"3", "3 — Regime Normal"}},
                 .padrao = "1"},
                {.nome = "regime_apuracao", .rotulo = "Regime de apuração", .tipo = "select",
                 .opcoes = {{"1", "Lucro Presumido"}, {"2", "Lucro Real"}}},
                {.nome = "email", .rotulo = "E-mail", .secao = "Contato"},
                {.nome = "telefone", .rotulo = "Telefone", .secao = "Contato"},
                {.nome = "cep", .rotulo = "CEP", .secao = "Endereço"},
                {.nome = "logradouro", .rotulo = "Logradouro", .secao = "Endereço", .largura = 2},
                {.nome = "numero", .rotulo = "Número", .secao = "Endereço"},
                {.nome = "complemento", .rotulo = "Complemento", .secao = "Endereço"},
                {.nome = "bairro", .rotulo = "Bairro", .secao = "Endereço"},
                {.nome = "cidade", .rotulo = "Cidade", .secao = "Endereço"},
                {.nome = "uf", .rotulo = "UF", .secao = "Endereço"},
                {.nome = "codigo_ibge_municipio", .rotulo = "Código IBGE do município", .secao = "Endereço"},
            }),
            _bloco("Fiscal", "Certificado", {
                {.nome = "caminho_certificado", .rotulo = "Arquivo do certificado A1 (.pfx)", .tipo = "arquivo",
                 .secao = "Certificado digital", .largura = 3},
                {.nome = "senha_certificado", .rotulo = "Senha do certificado", .tipo = "senha",
                 .secao = "Certificado digital", .largura = 2},
            }),
        }),
    };
}

// The second form over the company row. Each block sets its own group and tab, so this one
// configuration spreads over several tabs. `csc` has no "senha" type, yet `_secreto` recognises it
// by name: renaming the field would make it readable in clear. The next-number fields have a lower
// limit of 1 and no upper one.
Configuracao _parametros() {
    return {
        .chave = "parametros",
        .modelo = &Empresa::descritor(),
        .titulo = "Parâmetros do Sistema",
        .campos = _juntar({
            _bloco("Fiscal", "NF-e", {
                {.nome = "ambiente_nfe", .rotulo = "Ambiente", .tipo = "select", .opcoes = _ambientes(),
                 .secao = "Emissão", .padrao = "2"},
                {.nome = "serie_nfe", .rotulo = "Série", .tipo = "inteiro", .secao = "Numeração", .padrao = 1,
                 .minimo = _d(1), .maximo = _d(999)},
                {.nome = "proximo_numero_nfe", .rotulo = "Próximo número", .tipo = "inteiro", .secao = "Numeração",
                 .padrao = 1, .minimo = _d(1)},
                {.nome = "impressora_nfe", .rotulo = "Impressora do DANFE", .secao = "Impressão", .largura = 2},
            }),
            _bloco("Fiscal", "NFC-e", {
                {.nome = "serie_nfce", .rotulo = "Série", .tipo = "inteiro", .secao = "Numeração", .padrao = 1,
                 .minimo = _d(1), .maximo = _d(999)},
                {.nome = "proximo_numero_nfce", .rotulo = "Próximo número", .tipo = "inteiro", .secao = "Numeração",
                 .padrao = 1, .minimo = _d(1)},
                {.nome = "csc", .rotulo = "CSC (código de segurança)", .secao = "QR Code", .largura = 2},
                {.nome = "id_token", .rotulo = "ID do token", .secao = "QR Code"},
                {.nome = "impressora_nfce", .rotulo = "Impressora do DANFCe", .secao = "Impressão", .largura = 2},
                {.nome = "contingencia_intervalo_minutos", .rotulo = "Intervalo de envio da contingência (minutos)",
                 .tipo = "inteiro", .secao = "Contingência", .padrao = 2, .minimo = _d(1),
                 .maximo = _d(1440)},
                {.nome = "contingencia_prazo_horas", .rotulo = "Prazo de transmissão da contingência (horas)",
                 .tipo = "inteiro", .secao = "Contingência", .padrao = 24, .minimo = _d(1),
                 .maximo = _d(720)},
                {.nome = "contingencia_via_loja", .rotulo = "Segunda via do DANFCe em contingência para a loja",
                 .tipo = "booleano", .secao = "Contingência", .largura = 2},
            }),
            _bloco("Fiscal", "NFS-e", {
                {.nome = "nfse_padrao", .rotulo = "Padrão", .tipo = "select", .opcoes = _iguais({"Nacional", "Municipal"}),
                 .secao = "Emissão", .padrao = "Nacional"},
                {.nome = "nfse_ambiente", .rotulo = "Ambiente", .tipo = "select", .opcoes = _ambientes(),
                 .secao = "Emissão", .padrao = "2"},
                {.nome = "serie_rps", .rotulo = "Série do RPS", .secao = "Numeração", .padrao = "1"},
                {.nome = "proximo_numero_rps", .rotulo = "Próximo RPS", .tipo = "inteiro", .secao = "Numeração",
                 .padrao = 1, .minimo = _d(1)},
            }),
            _bloco("Cadastro", "Controle", {
                {.nome = "nfe_55", .rotulo = "Gerenciar NFe", .tipo = "booleano", .secao = "Gerenciar", .largura = 2,
                 .padrao = true},
                {.nome = "nfce_65", .rotulo = "Gerenciar NFCe", .tipo = "booleano", .secao = "Gerenciar", .largura = 2},
                {.nome = "nfse_ativa", .rotulo = "Gerenciar NFSe", .tipo = "booleano", .secao = "Gerenciar",
                 .largura = 2},
            }),
            _bloco("Fiscal", "Tributação", {
                {.nome = "cfop_venda_padrao", .rotulo = "CFOP de venda padrão", .secao = "Padrões da venda"},
                {.nome = "csosn_padrao", .rotulo = "CSOSN padrão", .secao = "Padrões da venda"},
                {.nome = "cst_padrao", .rotulo = "CST ICMS padrão", .secao = "Padrões da venda"},
                {.nome = "cst_pis_padrao", .rotulo = "CST PIS padrão", .secao = "Padrões da venda"},
                {.nome = "cst_cofins_padrao", .rotulo = "CST COFINS padrão", .secao = "Padrões da venda"},
                {.nome = "aliquota_credito_sn", .rotulo = "Crédito SN (%)", .tipo = "percentual",
                 .secao = "Padrões da venda"},
                {.nome = "anexo", .rotulo = "Anexo do Simples", .tipo = "select",
                 .opcoes = {{"1", "I — Comércio"}, {"2", "II — Indústria"}, {"3", "III — Serviços"},
                            {"4", "IV — Serviços"}, {"5", "V — Serviços"}},
                 .secao = "Simples Nacional"},
                {.nome = "rbt12", .rotulo = "RBT12 (R$)", .tipo = "moeda", .secao = "Simples Nacional"},
                {.nome = "folha_salarios_12", .rotulo = "Folha 12 meses (R$)", .tipo = "moeda",
                 .secao = "Simples Nacional"},
                {.nome = "mei", .rotulo = "MEI", .tipo = "booleano", .secao = "Simples Nacional"},
            }),
            _bloco("Fiscal", "Encargos", {
                {.nome = "juros_mora_mensal", .rotulo = "Juros de mora (% a.m.)", .tipo = "percentual",
                 .secao = "Cobrança por atraso"},
                {.nome = "multa_atraso", .rotulo = "Multa por atraso (%)", .tipo = "percentual",
                 .secao = "Cobrança por atraso"},
            }),
            _bloco("Sistema", "PDV", {
                {.nome = "fechamento_cego", .rotulo = "Fechamento de caixa cego", .tipo = "booleano", .secao = "Caixa",
                 .largura = 2},
                {.nome = "modo_adicao_valor", .rotulo = "Acréscimo no PDV", .tipo = "select",
                 .opcoes = {{"0", "Não utilizar"}, {"1", "Embutir no preço"}, {"2", "Despesa acessória"},
                            {"3", "Item de serviço"}},
                 .secao = "Caixa", .largura = 2, .padrao = "0"},
            }),
        }),
    };
}

// All the fields sit on one tab, so the tab and group are given once on the configuration instead
// of through `_bloco`. The "senha" type of `smtp_senha` is what makes it come back empty from a
// read and survive a save that leaves it blank.
Configuracao _email() {
    return {
        .chave = "email",
        .modelo = &ConfiguracaoEmail::descritor(),
        .titulo = "Configuração de E-mail (SMTP)",
        .campos = {
            {.nome = "smtp_host", .rotulo = "Servidor SMTP", .largura = 2},
            {.nome = "smtp_porta", .rotulo = "Porta", .tipo = "inteiro", .padrao = 587, .minimo = _d(1),
             .maximo = _d(65535)},
            {.nome = "usar_ssl", .rotulo = "Usar SSL/TLS", .tipo = "booleano", .padrao = true},
            {.nome = "smtp_usuario", .rotulo = "Usuário", .largura = 2},
            {.nome = "smtp_senha", .rotulo = "Senha", .tipo = "senha"},
            {.nome = "remetente", .rotulo = "E-mail remetente", .largura = 2},
            {.nome = "nome_remetente", .rotulo = "Nome do remetente", .padrao = "Pelmar Sistema"},
            {.nome = "ativo", .rotulo = "Envio de e-mail ativo", .tipo = "booleano", .padrao = true},
        },
        .aba = "E-mail",
        .grupo = "Sistema",
    };
}

// `client_secret` is hidden by its type, while `client_id` and the key are answered in clear. The
// provider names are both label and stored value, so rewording one leaves rows already saved with
// a value the list no longer offers.
Configuracao _pix() {
    return {
        .chave = "pix",
        .modelo = &ConfiguracaoPix::descritor(),
        .titulo = "Configuração PIX",
        .campos = {
            {.nome = "psp", .rotulo = "Provedor (PSP)", .tipo = "select",
             .opcoes = _iguais({"EfiBank", "Sicoob", "Banco do Brasil", "Itau", "Bradesco", "Santander", "Mercado Pago",
                                "Outros"}),
             .padrao = "EfiBank"},
            {.nome = "chave_pix", .rotulo = "Chave PIX", .largura = 2},
            {.nome = "nome_recebedor", .rotulo = "Nome do recebedor", .largura = 2},
            {.nome = "cidade_recebedor", .rotulo = "Cidade do recebedor"},
            {.nome = "client_id", .rotulo = "Client ID", .largura = 2},
            {.nome = "client_secret", .rotulo = "Client Secret", .tipo = "senha", .largura = 2},
            {.nome = "homologacao", .rotulo = "Ambiente de homologação", .tipo = "booleano", .padrao = true},
            {.nome = "ativo", .rotulo = "Ativo", .tipo = "booleano", .padrao = true},
        },
        .aba = "PIX",
        .grupo = "Fiscal",
    };
}

// Has no tab or group and is in no list of `GRUPOS_CONFIGURACAO`, so it is answered as a group of
// its own. `dias_semanais` is the one field whose type sends it through `_dias_da_semana`. The
// folder and the times are checked in `_validar` only while `ativo` is on.
Configuracao _agendamento_backup() {
    return {
        .chave = "agendamento_backup",
        .modelo = &AgendamentoBackup::descritor(),
        .titulo = "Agendamento de Backup",
        .campos = {
            {.nome = "ativo", .rotulo = "Agendamento ativo", .tipo = "booleano", .largura = 2},
            {.nome = "dias_semanais", .rotulo = "Dias da semana", .tipo = "dias_semana", .largura = 2},
            {.nome = "horarios", .rotulo = "Horários (HH:mm, separados por vírgula)", .largura = 2, .padrao = "08:00"},
            {.nome = "diretorio_destino", .rotulo = "Diretório de destino", .tipo = "diretorio", .largura = 2},
            {.nome = "reter_ultimos", .rotulo = "Manter os últimos", .tipo = "inteiro", .padrao = 30, .minimo = _d(1),
             .maximo = _d(365)},
            {.nome = "ultima_execucao", .rotulo = "Última execução", .tipo = "data", .somente_leitura = true},
        },
    };
}

// The models come from `_modelos_impressora`, not from a list written here, so a model added to
// the printing service appears in the form by itself.
Configuracao _impressora() {
    return {
        .chave = "impressora",
        .modelo = &ConfiguracaoImpressora::descritor(),
        .titulo = "Impressora do caixa",
        .campos = {
            {.nome = "ativo", .rotulo = "Impressão ativa", .tipo = "booleano", .largura = 2},
            {.nome = "imprimir_ao_finalizar", .rotulo = "Imprimir ao finalizar a venda", .tipo = "booleano",
             .largura = 2, .padrao = true},
            {.nome = "modelo", .rotulo = "Modelo", .tipo = "select", .opcoes = _modelos_impressora(),
             .secao = "Equipamento", .padrao = "1"},
            {.nome = "porta", .rotulo = "Porta", .secao = "Equipamento", .largura = 2},
            {.nome = "colunas", .rotulo = "Colunas do papel", .tipo = "inteiro", .secao = "Equipamento", .padrao = 48,
             .minimo = _d(20), .maximo = _d(99)},
            {.nome = "copias", .rotulo = "Vias", .tipo = "inteiro", .secao = "Equipamento", .padrao = 1,
             .minimo = _d(1), .maximo = _d(5)},
            {.nome = "cortar_papel", .rotulo = "Cortar o papel no fim", .tipo = "booleano", .secao = "Equipamento",
             .padrao = true},
            {.nome = "abrir_gaveta", .rotulo = "Abrir a gaveta ao imprimir", .tipo = "booleano",
             .secao = "Equipamento"},
            {.nome = "espaco_entre_linhas", .rotulo = "Espaço entre linhas", .tipo = "inteiro", .secao = "Equipamento",
             .padrao = 0, .minimo = _d(0), .maximo = _d(30)},
            {.nome = "linhas_pular_no_fim", .rotulo = "Linhas em branco no fim", .tipo = "inteiro",
             .secao = "Equipamento", .padrao = 3, .minimo = _d(0), .maximo = _d(20)},
            {.nome = "cabecalho", .rotulo = "Linhas extras no cabeçalho", .tipo = "textarea", .secao = "Cupom"},
            {.nome = "rodape", .rotulo = "Mensagem no rodapé", .tipo = "textarea", .secao = "Cupom"},
        },
        .aba = "Impressora",
        .grupo = "Sistema",
    };
}

// One field, but its check runs on every save of this key: when the form does not send the colour,
// the stored one is checked instead.
Configuracao _personalizacao() {
    return {
        .chave = "personalizacao",
        .modelo = &ConfiguracaoAparencia::descritor(),
        .titulo = "Personalização",
        .campos = {{.nome = "cor_primaria", .rotulo = "Cor principal", .largura = 2, .padrao = "#1E3A5F"}},
        .aba = "Personalização",
        .grupo = "Sistema",
    };
}

// The last two fields are `somente_leitura`: a read answers them with the rest, and a save skips
// them even when the form sends them back, so a form left open cannot overwrite the state recorded
// meanwhile.
Configuracao _sincronizacao() {
    return {
        .chave = "sincronizacao",
        .modelo = &ConfiguracaoSincronizacao::descritor(),
        .titulo = "Sincronização com o servidor",
        .campos = {
            {.nome = "ativo", .rotulo = "Sincronização ativa", .tipo = "booleano", .largura = 2},
            {.nome = "dispositivo", .rotulo = "Nome deste terminal", .secao = "Identificação", .largura = 2},
            {.nome = "host", .rotulo = "Servidor PostgreSQL", .secao = "Conexão", .largura = 2},
            {.nome = "porta", .rotulo = "Porta", .tipo = "inteiro", .secao = "Conexão", .padrao = 5432,
             .minimo = _d(1), .maximo = _d(65535)},
            {.nome = "banco", .rotulo = "Banco de dados", .secao = "Conexão", .padrao = "pelmar"},
            {.nome = "usuario", .rotulo = "Usuário", .secao = "Conexão"},
            {.nome = "senha", .rotulo = "Senha", .tipo = "senha", .secao = "Conexão"},
            {.nome = "exigir_ssl", .rotulo = "Exigir SSL", .tipo = "booleano", .secao = "Conexão", .padrao = true},
            {.nome = "intervalo_minutos", .rotulo = "Sincronizar a cada (minutos)", .tipo = "inteiro",
             .secao = "Conexão", .padrao = 5, .minimo = _d(1), .maximo = _d(1440)},
            {.nome = "ultima_sincronizacao", .rotulo = "Última sincronização", .tipo = "data", .secao = "Estado",
             .somente_leitura = true},
            {.nome = "ultimo_erro", .rotulo = "Última falha", .secao = "Estado", .largura = 2,
             .somente_leitura = true},
        },
        .aba = "Sincronização",
        .grupo = "Sistema",
    };
}

// Never answered in clear, and kept when a form sends them back empty.
bool _secreto(const Campo& c) { return c.tipo == "senha" || c.nome == "csc"; }

// Only null and text made of blanks count as empty; a 0 or a false is a value.
// `salvar_configuracao` uses it to tell a secret left alone from a new one.
bool _vazio_ou_branco(const Json& v) {
    return v.is_null() || (v.is_string() && texto::aparar(v.get_ref<const std::string&>()).empty());
}

// The JSON type follows the column and not the form field, so a select kept in a text column is
// answered as text even when its codes look like numbers.
Json _para_json(const Coluna& coluna, const Valor& v) {
    // Null is answered before the column type is looked at, so an unset number reads as null and
    // not as 0.
    if (std::holds_alternative<std::monostate>(v)) return nullptr;
    switch (coluna.tipo) {
        case TipoColuna::Texto: return detalhe::texto_de(v);
        case TipoColuna::Inteiro: return detalhe::inteiro_de(v);
        // Booleans travel as integers in a `Valor`; any value other than 0 reads as true.
        case TipoColuna::Booleano: return detalhe::inteiro_de(v) != 0;
        // Exact: a settings form shows and sends back the text, never a rounded float.
        case TipoColuna::Decimal: return detalhe::decimal_de(v).texto();
        case TipoColuna::Instante: return iso8601(detalhe::instante_de(v));
    }
    // Reached only with a column type that the switch does not name; a new type needs its own case
    // or its fields read as null.
    return nullptr;
}

// A list of week days, as a day picker sends it, is kept as their names separated by commas;
// any other value of the field is stored as it came.
Convertido _dias_da_semana(const Campo& campo, const Json& valor) {
    // Text already joined by commas, or null, takes the ordinary conversion; the day names are
    // checked only when a list arrives.
    if (!valor.is_array()) return converter_como<Erro>(campo, valor);
    std::string dias;
    for (auto& d : valor) {
        // Names are compared exactly, in case and accents: "Terca" is accepted, "Terça" and
        // "terca" are refused. The stored text therefore holds only the spellings of
        // `DIAS_SEMANA`.
        const auto& nomes = DIAS_SEMANA();
        bool conhecido = d.is_string() && std::find(nomes.begin(), nomes.end(), d.get<std::string>()) != nomes.end();
        // One unknown item refuses the whole list. An item that is not text is shown as its JSON,
        // so a 3 in the list ends the message with "3" instead of failing in the conversion to
        // string.
        if (!conhecido) throw Erro(fmt::format("Valor inválido em {}: {}", campo.rotulo, d.is_string() ? d.get<std::string>() : d.dump()));
        // The comma goes before every name but the first: ["Segunda", "Sexta"] becomes
        // "Segunda,Sexta". Order and repetitions stay as they were sent.
        if (!dias.empty()) dias += ',';
        dias += d.get<std::string>();
    }
    // No day chosen is an emptied field and not an empty text; `salvar_configuracao` decides
    // later, by the column, whether it is stored as null or as "".
    if (dias.empty()) return std::monostate{};
    return dias;
}

// Exactly "#" and six hexadecimal digits of either case: the short form "#FFF" and colour names
// are refused. The size is tested first, so `c[0]` is never read from an empty text. The cast
// matters because `isxdigit` is undefined for negative chars, which the bytes of accented letters
// can be.
bool _cor_valida(std::string_view c) {
    return c.size() == 7 && c[0] == '#' &&
           std::all_of(c.begin() + 1, c.end(), [](char x) { return std::isxdigit(static_cast<unsigned char>(x)); });
}

// The row as it will be once the converted values are in: the converted value of a field that
// came, the stored one otherwise.
class Montado {
public:
    // Keeps references and copies nothing, so the table, the record and the vector must outlive
    // it.
    Montado(const Tabela& t, const EntidadeBase& r, std::vector<std::pair<const Campo*, Convertido>>& v)
        : tabela_(t), registro_(r), valores_(v) {}

    // Null means the form did not bring the field (absent, read-only, or a secret left blank),
    // which differs from a field that came emptied. The pointer leads into the caller's vector, so
    // writing through it changes what will be stored; it holds only while the vector is not
    // resized.
    Convertido* convertido(std::string_view nome) {
        for (auto& [c, v] : valores_)
            if (c->nome == nome) return &v;
        return nullptr;
    }
    // Gives the checks the text a field will have after the save. `nome` must be a column of the
    // table, since the column found is used directly.
    std::string texto(std::string_view nome) {
        if (auto* v = convertido(nome)) {
            if (auto* t = std::get_if<std::string>(v)) return *t;
            if (auto* j = std::get_if<Json>(v); j && j->is_string()) return j->get<std::string>();
            // A field that came emptied reads as "" and does not fall back to the stored text;
            // otherwise clearing the company name would pass the check on the strength of the old
            // name.
            return {};
        }
        return detalhe::texto_de(tabela_.coluna(nome)->ler(registro_));
    }
    // For boolean fields only: `std::get` throws when the converted value holds anything other
    // than a bool.
    bool verdade(std::string_view nome) {
        if (auto* v = convertido(nome)) return std::get<bool>(*v);
        return detalhe::inteiro_de(tabela_.coluna(nome)->ler(registro_)) != 0;
    }

private:
    const Tabela& tabela_;
    const EntidadeBase& registro_;
    // Not const on purpose: `_validar` replaces the CNPJ and the colour in this vector with their
    // normalised forms, and the save stores them from there.
    std::vector<std::pair<const Campo*, Convertido>>& valores_;
};

// The checks of the assembled row, by configuration.
void _validar(const std::string& chave, Montado& m) {
    // Looks at the assembled row, so a form that does not send the name passes on the stored one,
    // while a name of blanks alone is refused.
    if (chave == "empresa" && texto::aparar(m.texto("razao_social")).empty())
        throw Erro("A razão social é obrigatória.");
    // The CNPJ names the company's fiscal folder and signs every note: kept as its digits, and
    // refused with wrong check digits here rather than by the tax authority at the first sale.
    if (chave == "empresa")
        if (auto* v = m.convertido("cnpj"); v && !vazio(*v)) {
            // Only a CNPJ that came in this save is normalised and checked; a stored one is not
            // looked at again when the form omits it. Punctuation is dropped, so a number typed
            // with its two dots, slash and dash goes from 18 characters to 14 digits.
            std::string d;
            for (char c : m.texto("cnpj"))
                if (std::isdigit(static_cast<unsigned char>(c))) d += c;
            // A text with no digit at all, such as a mask left unfilled, counts as an emptied
            // field and not as a wrong number.
            if (d.empty()) {
                *v = std::monostate{};
            } else {
                // The length is tested before the check digits, so a missing digit gets a message
                // that says so.
                if (d.size() != 14) throw Erro("O CNPJ deve ter 14 dígitos.");
                if (!pessoa_service::cnpj_valido(d)) throw Erro("CNPJ inválido: confira os dígitos.");
                *v = d;
            }
        }
    if (chave == "personalizacao") {
        // Blanks around the colour are tolerated, and what is tested is the trimmed text.
        std::string cor(texto::aparar(m.texto("cor_primaria")));
        if (!_cor_valida(cor)) throw Erro("Informe a cor no formato #RRGGBB.");
        // Only a colour that came is rewritten, so " #1e3a5f " is stored as "#1E3A5F". When the
        // form did not send it, the stored text stays exactly as it is.
        if (auto* v = m.convertido("cor_primaria")) *v = texto::maiusculas(cor);
    }
    // A schedule that is off may be saved half filled; the demands begin when it is on. Fields the
    // form leaves out are taken from the row, so sending only `ativo` as true still checks the
    // stored folder and times.
    if (chave == "agendamento_backup" && m.verdade("ativo")) {
        if (texto::aparar(m.texto("diretorio_destino")).empty()) throw Erro("Informe o diretório de destino do backup.");
        std::string horarios = m.texto("horarios");
        if (texto::aparar(horarios).empty()) throw Erro("Informe ao menos um horário.");
        // One bad time refuses the whole save and is named in the message: in "08:00,25:00" the
        // second is refused because hours stop at 23.
        for (auto hora : texto::itens_da_lista(horarios))
            if (!minuto_do_horario(hora)) throw Erro(fmt::format("Horário inválido: {} (use HH:mm).", hora));
    }
}

// Shared by the writing and the filtering of the trail, so a misspelt action is an error in both;
// in a filter it would otherwise look like a period without records.
void _conferir_acao(std::string_view acao) {
    const auto& acoes = ACOES_AUDITORIA();
    if (std::find(acoes.begin(), acoes.end(), acao) == acoes.end())
        throw Erro("Ação desconhecida: " + std::string(acao));
}

// A text cut to what its column keeps: an audit row or an alert must never be what fails.
std::string _cortado(const Tabela& t, std::string_view coluna, std::string_view valor) {
    // The size comes from the table's own description, so a column made wider there needs no
    // change here. `coluna` must name a column of `t`, since the result is used directly.
    const Coluna* c = t.coluna(coluna);
    return texto::prefixo(valor, size_t(c->tamanho));
}

// Null stays null. The explicit string_view selects the overload above: a plain std::string
// converts equally well to either parameter type, and the call would be ambiguous.
std::optional<std::string> _cortado(const Tabela& t, std::string_view coluna, const std::optional<std::string>& v) {
    if (!v) return std::nullopt;
    return _cortado(t, coluna, std::string_view(*v));
}

// Null and empty text read the same on the screen.
std::string _ou_traco(const std::optional<std::string>& t) { return t && !t->empty() ? *t : "—"; }

// Gigabytes with one decimal place.
double _gb(uint64_t bytes) {
    // The divisor is 1024 × 1024 × 1024, so these are binary gigabytes: 1610612736 bytes give 1.5.
    // The division is done in decimals and becomes a double only after rounding.
    return (Decimal(int64_t(bytes)) / Decimal(int64_t{1073741824})).quantizar(1).to_double();
}

double _percentual(uint64_t parte, uint64_t total) {
    // A total of 0 answers 0 instead of dividing by zero. Below, the part is multiplied by 100
    // before the division: 3 of 8 is 300 ÷ 8 = 37.5.
    if (total == 0) return 0.0;
    return (Decimal(int64_t(parte)) * Decimal(100) / Decimal(int64_t(total))).quantizar(1).to_double();
}

// Has the same keys as a real measurement, so a screen reads a failed one without a special case.
// `unidade` is present only when given: the disk has one, the memory does not.
Json _zeros(std::optional<std::string> unidade = std::nullopt) {
    Json j = Json::object();
    if (unidade) j["unidade"] = *unidade;
    j["total_gb"] = 0.0;
    j["usado_gb"] = 0.0;
    j["livre_gb"] = 0.0;
    j["percentual_usado"] = 0.0;
    return j;
}

std::string _nome_do_computador() {
    // The buffer starts zeroed and one byte less is offered to `gethostname`, because a truncated
    // name may come without its terminator; the last byte stays 0 in any case.
    char nome[256] = {};
    if (gethostname(nome, sizeof nome - 1) == 0 && nome[0]) return nome;
    // Second source, tried when the first call fails or gives an empty name; with neither, the
    // dash stands for the name.
    utsname u{};
    if (uname(&u) == 0 && u.nodename[0]) return u.nodename;
    return "—";
}

// The folder where the file system holding `caminho` is mounted: going up while the device
// stays the same.
std::filesystem::path _ponto_de_montagem(std::filesystem::path caminho) {
    struct stat atual{};
    // A path that cannot be examined is answered as it came, so the caller still has something to
    // show.
    if (stat(caminho.c_str(), &atual) != 0) return caminho;
    // The parent of "/" is "/" itself, so without the second condition the climb would never end
    // at the root.
    while (caminho.has_parent_path() && caminho.parent_path() != caminho) {
        struct stat acima{};
        // A parent on another device means the current folder is where the file system begins.
        // With a disk mounted on /home, a data folder below it climbs to /home and stops, since /
        // has a different device number.
        if (stat(caminho.parent_path().c_str(), &acima) != 0 || acima.st_dev != atual.st_dev) break;
        caminho = caminho.parent_path();
    }
    return caminho;
}

Json _disco() {
    try {
        // `canonical` resolves symbolic links, so the climb in `_ponto_de_montagem` follows the
        // real folders and not those of the link. It throws when the folder does not exist, which
        // ends in the catch below.
        auto pasta = std::filesystem::canonical(database::diretorio_dados());
        struct statvfs v{};
        if (statvfs(pasta.c_str(), &v) != 0) return _zeros(_ponto_de_montagem(pasta).string());
        // The block counts of `statvfs` are in units of `f_frsize`; `f_bsize` is used only where
        // the former is reported as 0.
        uint64_t bloco = v.f_frsize ? v.f_frsize : v.f_bsize;
        uint64_t total = uint64_t(v.f_blocks) * bloco;
        // Used space is what is not free at all, while the free figure below is what an ordinary
        // user may still take (`f_bavail`), without the blocks reserved for the superuser. The two
        // need not add up to the total: of 100 blocks with 20 free and 15 available, 80 are used
        // and 15 are free.
        uint64_t usado = uint64_t(v.f_blocks - v.f_bfree) * bloco;
        uint64_t livre = uint64_t(v.f_bavail) * bloco;
        return {{"unidade", _ponto_de_montagem(pasta).string()},
                {"total_gb", _gb(total)},
                {"usado_gb", _gb(usado)},
                {"livre_gb", _gb(livre)},
                {"percentual_usado", _percentual(usado, total)}};
    } catch (...) {
        // A disk that cannot be measured answers zeros, so the rest of the computer's summary is
        // still given.
        return _zeros("—");
    }
}

Json _memoria() {
    try {
        // When the file cannot be opened the loop below does not run, the total stays 0 and the
        // answer is zeros.
        std::ifstream f("/proc/meminfo");
        uint64_t total = 0, disponivel = 0;
        std::string nome, unidade;
        uint64_t kb = 0;
        // Reads a name, a number and a unit at a time. Lines without a unit, such as those
        // counting huge pages, put the reading out of step and end the loop, but the two figures
        // wanted come at the top of the file, before them.
        while (f >> nome >> kb >> unidade) {
            // The kernel writes "kB" but counts units of 1024 bytes.
            if (nome == "MemTotal:") total = kb * 1024;
            else if (nome == "MemAvailable:") disponivel = kb * 1024;
        }
        // Besides a missing total, this keeps out an available figure above the total: the
        // subtraction is unsigned and would wrap to an enormous number.
        if (total == 0 || disponivel > total) return _zeros();
        uint64_t usado = total - disponivel;
        return {{"total_gb", _gb(total)},
                {"usado_gb", _gb(usado)},
                {"livre_gb", _gb(disponivel)},
                {"percentual_usado", _percentual(usado, total)}};
    } catch (...) {
        return _zeros();
    }
}

}  // namespace

// ---- catalogue --------------------------------------------------------------------------------------

const std::vector<Configuracao>& CONFIGURACOES() {
    // Built once, at the first call, and kept until the program ends. `obter_configuracao` hands
    // out references into it and a save keeps pointers to its fields, so it must never be changed
    // after that.
    static const std::vector<Configuracao> c{_empresa(),    _parametros(),     _email(),          _pix(),
                                             _agendamento_backup(), _impressora(), _personalizacao(),
                                             _sincronizacao()};
    return c;
}

const std::map<std::string, std::vector<std::string>, std::less<>>& GRUPOS_CONFIGURACAO() {
    // The lists give the order in which the configurations of a group are answered. The
    // transparent `std::less<>` in the type lets a string_view be looked up without building a
    // string.
    static const std::map<std::string, std::vector<std::string>, std::less<>> g{
        {"empresa", {"empresa", "parametros", "email", "pix", "sincronizacao", "personalizacao", "impressora"}}};
    return g;
}

// Answers the minute of the day, 0 to 1439, or nothing when the text is not a time: "8:05" and
// "08:05" both give 8 × 60 + 5 = 485.
std::optional<int> minuto_do_horario(std::string_view h) {
    auto dois_pontos = h.find(':');
    // One or two characters before the first colon and exactly two after it: "8:5" has 3
    // characters where 1 + 3 are required, so it is refused.
    if (dois_pontos == std::string_view::npos || dois_pontos == 0 || dois_pontos > 2 || h.size() != dois_pontos + 3)
        return std::nullopt;
    // Refuses signs and blanks, which `stoi` would accept: "+8:05" has the right length and would
    // otherwise read as 8 hours.
    if (!std::all_of(h.begin(), h.end(), [](char c) { return c == ':' || std::isdigit(static_cast<unsigned char>(c)); }))
        return std::nullopt;
    int horas = std::stoi(std::string(h.substr(0, dois_pontos)));
    int minutos = std::stoi(std::string(h.substr(dois_pontos + 1)));
    if (horas >= 24 || minutos >= 60) return std::nullopt;
    return horas * 60 + minutos;
}

const std::vector<std::string>& DIAS_SEMANA() {
    // Written without accents and stored in the backup schedule as they stand, so changing a
    // spelling would disown the days already saved.
    static const std::vector<std::string> d{"Domingo", "Segunda", "Terca", "Quarta", "Quinta", "Sexta", "Sabado"};
    return d;
}

// Throws on an unknown key instead of answering null, so callers use the reference without
// checking. It points into the static catalogue and stays valid.
const Configuracao& obter_configuracao(std::string_view chave) {
    for (auto& c : CONFIGURACOES())
        if (c.chave == chave) return c;
    throw Erro("Configuração desconhecida: " + std::string(chave));
}

std::vector<std::string> grupo_da_configuracao(std::string_view chave) {
    auto it = GRUPOS_CONFIGURACAO().find(chave);
    // The key is matched against the names of the groups, not their members: "empresa" answers its
    // seven configurations, "parametros" only itself. An unknown key is not refused here; it comes
    // back alone and fails in `obter_configuracao`.
    if (it != GRUPOS_CONFIGURACAO().end()) return it->second;
    return {std::string(chave)};
}

// ---- single rows --------------------------------------------------------------------------------------

std::shared_ptr<EntidadeBase> _registro_unico(Sessao& sessao, const Tabela& modelo) {
    // The lowest id is the row that counts, so a table that came to hold several still gives the
    // same one to every reader and every save.
    const std::string primeira = "ORDER BY id LIMIT 1";
    auto achados = sessao.consultar(modelo, primeira, {});
    // The usual path: once the row exists, it is answered without asking for the write lock.
    if (!achados.empty()) return achados.front();
    // Created under the write lock, looking again: another program may have created it meanwhile.
    tomar_escrita(sessao);
    achados = sessao.consultar(modelo, primeira, {});
    if (!achados.empty()) return achados.front();
    auto novo = modelo.criar();
    // A new company starts with a name because `_validar` refuses an empty one; without it, a
    // first save of the company form that omits the name would fail.
    if (modelo.nome == Empresa::descritor().nome) static_cast<Empresa&>(*novo).razao_social = "Minha Empresa";
    sessao.adicionar(novo);
    // Committed here and not left to the caller, so that even a plain read leaves the row in place
    // for the next one.
    sessao.commit();
    return novo;
}

// Reads through the catalogue: columns that no field mentions are not answered. On an empty table
// this also writes, since `_registro_unico` creates the row.
Json ler_configuracao(Sessao& sessao, std::string_view chave) {
    const Configuracao& cfg = obter_configuracao(chave);
    auto registro = _registro_unico(sessao, *cfg.modelo);
    Json r = Json::object();
    for (auto& c : cfg.campos) {
        // Every field name in the catalogue must be a column of its table; the result is used
        // directly.
        const Coluna& coluna = *cfg.modelo->coluna(c.nome);
        // A secret is answered as "" whether or not one is stored. The form sends that "" back,
        // and the save takes it as unchanged.
        r[c.nome] = _secreto(c) ? Json("") : _para_json(coluna, coluna.ler(*registro));
    }
    return r;
}

std::shared_ptr<EntidadeBase> salvar_configuracao(Sessao& sessao, std::string_view chave, const Json& dados) {
    // The key and the shape of the data are checked before the write lock is asked for, so a
    // malformed call does not hold up other programs.
    const Configuracao& cfg = obter_configuracao(chave);
    if (!dados.is_object()) throw Erro("Os dados da configuração devem vir como um dicionário de campos.");
    const Tabela& tabela = *cfg.modelo;
    // Taken before the row is read, so the values the checks fall back on cannot be changed by
    // another program between the reading and the saving.
    tomar_escrita(sessao);
    // Committed on its own when new: a refused save below keeps the row and loses only the values.
    auto registro = _registro_unico(sessao, tabela);
    sessao.iniciar_escrita();
    try {
        std::vector<std::pair<const Campo*, Convertido>> valores;
        // Driven by the catalogue and not by the data: keys the configuration does not know are
        // ignored, and a field the form leaves out keeps its stored value.
        for (auto& c : cfg.campos) {
            auto it = dados.find(c.nome);
            if (c.somente_leitura || it == dados.end()) continue;
            // Because a blank secret is skipped, a stored password can be replaced through here
            // but not emptied.
            if (_secreto(c) && _vazio_ou_branco(*it)) continue;
            valores.emplace_back(&c, c.tipo == "dias_semana" ? _dias_da_semana(c, *it) : converter_como<Erro>(c, *it));
        }
        Montado montado(tabela, *registro, valores);
        // Must run before the column values are built below, since it may rewrite entries of
        // `valores`, such as the CNPJ cut to its digits.
        _validar(cfg.chave, montado);
        // Every value is converted before any is written to the record, so a field refused halfway
        // leaves the record in memory untouched.
        std::vector<std::pair<const Coluna*, Valor>> armazenar;
        for (auto& [c, v] : valores) {
            const Coluna& coluna = *tabela.coluna(c->nome);
            // A text column that is not nullable keeps an emptied field as the empty text.
            if (vazio(v) && coluna.tipo == TipoColuna::Texto && !coluna.anulavel) v = std::string();
            try {
                armazenar.emplace_back(&coluna, valor_para_coluna(*c, coluna, v));
            } catch (const ConversaoError& e) {
                // Gives a failed column conversion the same type as the other refusals, with its
                // text kept.
                throw Erro(e.what());
            }
        }
        for (auto& [coluna, v] : armazenar) coluna->escrever(*registro, v);
        sessao.commit();
        return registro;
    } catch (...) {
        sessao.rollback();
        // Rethrows the same exception, so the caller sees the original reason and its type.
        throw;
    }
}

// ---- audit trail ------------------------------------------------------------------------------------

const std::vector<std::string>& ACOES_AUDITORIA() {
    // The counter also records the lines taken out of a sale under way and the drawer opened
    // with no sale: both move goods or money out of sight of the sale's own records.
    static const std::vector<std::string> a{"DescontoAutorizado", "CupomCancelado", "DiferencaCaixaTratada",
                                            "VendaDevolvida",     "VendaTrocada",   "ItemCancelado",
                                            "GavetaAberta"};
    // The list is closed: an action missing here can be neither recorded nor used as a filter, so
    // a new one has to be added first.
    return a;
}

std::shared_ptr<RegistroAuditoria> registrar_auditoria(Sessao& sessao, std::string_view acao,
                                                       std::string_view descricao, const DadosAuditoria& dados) {
    // An unknown action is the one content refused here; texts too long for their columns are cut
    // instead.
    _conferir_acao(acao);
    const Tabela& t = RegistroAuditoria::descritor();
    auto r = std::make_shared<RegistroAuditoria>();
    r->acao = std::string(acao);
    r->descricao = _cortado(t, "descricao", descricao);
    r->usuario_nome = _cortado(t, "usuario_nome", dados.usuario_nome);
    r->autorizado_por_nome = _cortado(t, "autorizado_por_nome", dados.autorizado_por_nome);
    r->terminal_id = dados.terminal_id;
    r->documento = _cortado(t, "documento", dados.documento);
    // Kept to cents. With no value given the column stays unset, and the trail answers null and
    // not 0.
    if (dados.valor) r->valor = dados.valor->quantizar(2);
    sessao.adicionar(r);
    // The record is committed at once, not left for a later commit by the caller.
    sessao.commit();
    return r;
}

Json auditoria(Sessao& sessao, std::string_view inicio, std::string_view fim, std::string_view acao, int limite) {
    // The condition that is always true lets each filter be added with AND, whichever come. Values
    // go in `params` in the order of their question marks, so the two must be extended together.
    std::string filtro = "WHERE 1 = 1";
    std::vector<Parametro> params;
    if (!inicio.empty()) {
        auto d = ler_dia_iso(inicio);
        if (!d) throw Erro("Data inválida (use AAAA-MM-DD).");
        filtro += " AND data_hora >= ?";
        params.emplace_back(*d);
    }
    if (!fim.empty()) {
        auto d = ler_dia_iso(fim);
        if (!d) throw Erro("Data inválida (use AAAA-MM-DD).");
        filtro += " AND data_hora < ?";
        // The last day is included whole: the limit is the start of the following day, not itself
        // included. A `fim` on the 31st therefore takes in a record of that day at 23:59.
        params.emplace_back(*d + std::chrono::days(1));
    }
    if (!acao.empty()) {
        _conferir_acao(acao);
        filtro += " AND acao = ?";
        params.emplace_back(std::string(acao));
    }
    // Records with the same time are ordered by id, so the newest comes first and the cut made by
    // the limit does not vary between calls.
    filtro += " ORDER BY data_hora DESC, id DESC LIMIT ?";
    // A negative limit becomes 0 and answers no rows; SQLite would take a negative LIMIT as no
    // limit at all.
    params.emplace_back(std::max(limite, 0));
    Json linhas = Json::array();
    Json por_acao = Json::object();
    for (auto& r : sessao.consultar<RegistroAuditoria>(filtro, std::move(params))) {
        // Stays empty when the record has no station or its station is no longer found; both read
        // as a dash.
        std::optional<std::string> terminal;
        if (r->terminal_id)
            if (auto t = sessao.obter<Terminal>(*r->terminal_id)) terminal = t->identificador;
        linhas.push_back({{"data_hora", iso8601(r->data_hora)},
                          {"acao", r->acao},
                          {"usuario_nome", _ou_traco(r->usuario_nome)},
                          {"autorizado_por_nome", _ou_traco(r->autorizado_por_nome)},
                          {"terminal", _ou_traco(terminal)},
                          {"documento", _ou_traco(r->documento)},
                          {"descricao", r->descricao},
                          {"valor", r->valor ? Json(r->valor->to_double()) : Json(nullptr)}});
        // Counts the rows answered, after the limit. With a limit of 50 over 200 matching records,
        // these counts and `total` add up to 50, not 200.
        por_acao[r->acao] = por_acao.value(r->acao, 0) + 1;
    }
    Json r = {{"linhas", linhas}, {"total", linhas.size()}, {"por_acao", por_acao}};
    return r;
}

// ---- alerts -----------------------------------------------------------------------------------------

std::shared_ptr<AlertaSistema> registrar_alerta(Sessao& sessao, std::string_view chave, std::string_view titulo,
                                                std::string_view mensagem, std::string_view origem,
                                                std::string_view severidade) {
    const Tabela& t = AlertaSistema::descritor();
    // The key is cut before the search because the stored one is cut too: searching with the full
    // text of a long key would never find its open alert, and each call would open another.
    std::string a_chave = _cortado(t, "chave", chave);
    // Under the write lock, so two programs never open two alerts for one key.
    return escrever(sessao, [&] {
        // Only an open alert is reused. A resolved one stays as history, and the same trouble
        // coming back opens a new alert.
        auto alerta = sessao.primeiro<AlertaSistema>("WHERE chave = ? AND resolvido = 0 ORDER BY id", {a_chave});
        if (!alerta) {
            alerta = std::make_shared<AlertaSistema>();
            alerta->chave = a_chave;
            sessao.adicionar(alerta);
        }
        // Runs for new and found alerts alike, so an open one always shows the latest message and
        // severity instead of piling up copies.
        alerta->titulo = _cortado(t, "titulo", titulo);
        alerta->mensagem = _cortado(t, "mensagem", mensagem);
        alerta->origem = _cortado(t, "origem", origem);
        alerta->severidade = _cortado(t, "severidade", severidade);
        return alerta;
    });
}

Json listar_alertas(Sessao& sessao, bool incluir_resolvidos) {
    // Newest first, with the id deciding between equal times; resolved alerts are left out unless
    // asked for.
    auto alertas = sessao.consultar<AlertaSistema>(incluir_resolvidos ? "ORDER BY criado_em DESC, id DESC"
                                                                      : "WHERE resolvido = 0 ORDER BY criado_em DESC, id DESC");
    Json r = Json::array();
    for (auto& a : alertas)
        r.push_back({{"id", a->id},
                     {"severidade", a->severidade},
                     {"origem", a->origem},
                     {"chave", a->chave},
                     {"titulo", a->titulo},
                     {"mensagem", a->mensagem},
                     {"resolvido", a->resolvido},
                     {"criado_em", iso8601(a->criado_em)}});
    return r;
}

std::shared_ptr<AlertaSistema> resolver_alerta(Sessao& sessao, int64_t alerta_id) {
    return escrever(sessao, [&] {
        auto alerta = sessao.obter<AlertaSistema>(alerta_id);
        // Thrown inside the write, before anything is changed.
        if (!alerta) throw Erro("Alerta não encontrado.");
        alerta->resolvido = true;
        // Not conditional on the alert being open: resolving it again moves this time forward.
        // Once resolved, its key is free for `registrar_alerta` to open another.
        alerta->resolvido_em = agora_utc();
        return alerta;
    });
}

// ---- this computer ----------------------------------------------------------------------------------

Json resumo_computador() {
    // Each part is gathered on its own and has a fallback, so one that fails shows a dash or zeros
    // and the others are still answered.
    Json r = Json::object();
    std::string computador = "—";
    try {
        computador = _nome_do_computador();
    } catch (...) {
    }
    r["computador"] = computador;
    const char* dominio = std::getenv("USERDOMAIN");
    // Without the variable, or with it empty, the computer's own name stands for the network.
    r["rede"] = dominio && *dominio ? std::string(dominio) : computador;
    try {
        utsname u{};
        // System name and kernel release as the kernel reports them, not the name of the
        // distribution.
        r["sistema_operacional"] = uname(&u) == 0 ? fmt::format("{} {}", u.sysname, u.release) : std::string("—");
    } catch (...) {
        r["sistema_operacional"] = "—";
    }
    r["disco"] = _disco();
    r["memoria"] = _memoria();
    return r;
}

}  // namespace pelmar::core::sistema_service
