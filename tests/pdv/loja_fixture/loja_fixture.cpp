// Sets up a small shop in the data folder named by LOCALAPPDATA, for the end-to-end tests of the
// counter: a company with blind closing, one "PDV" station that demands a supervisor for
// discounts, payment forms for every station and for that one only, a receipt printer on a file
// port, a cashier whose group lacks Descontos, CancelarCupom and Sangria, a supervisor who holds
// every counter key, products (one sold by package barcode, one by the kilo), a customer and a
// credit condition; with PELMAR_BALANCA_PORTA, the station's scale on that device. A second
// cashier's group also lacks the keys the page honours itself (price check, quantity, history).
// Everything is written through the core's records and services, as the back office would.
//
// With the argument "fiscal" the company also issues NFC-e and NF-e in the test environment: its
// address and IBGE code, an A1 certificate made here with OpenSSL (a test CA's, for this CNPJ),
// the NFC-e security code registered with the test authority of our NF-e library (through the
// faults file that PELMAR_EMULADOR_NFE must name for the program), and an NCM on every product.
//
// With the argument "cobranca" the shop also sends bank slips: an Itaú collection account, the
// customer's address and e-mail, the e-mail settings on a loopback SMTP server without login at
// PELMAR_SMTP_PORTA, and the supervisor's group holding the back office's slip, remittance and
// system-settings keys.
//
// With the argument "nfse" the company (fiscal as above) also issues NFS-e in homologation with
// that certificate: its municipal registration and RPS series, a fiscal service at 2 % ISS, a
// service order for the customer (services of 100.00 and 50.00 and a part of 30.00) invoiced into
// its draft NFS-e of 150.00, a second draft to a recipient whose CPF has a wrong check digit
// (the municipality refuses it), an NFS-e received from an accounting office, and the
// supervisor's group holding the back office's keys of both kinds of service invoice.
//
// With the argument "financeiro" the shop has money to follow: a cash account opened with
// 1000.00, a receivable of 300.00 from the customer in three installments of 100.00 due today,
// in 10 and in 20 days (UTC), a payable rent of 250.00 due in 5 days, and the supervisor's group
// holding every back-office key.
//
// Usage: LOCALAPPDATA=<folder> loja_fixture [fiscal|cobranca|nfse|financeiro]   (a folder with no Pelmar installation yet)
// Prints, as one JSON object on standard output, what a test needs to drive and check the shop:
// ids, logins and passwords, barcodes and prices, the printer's port file and, in fiscal mode,
// the certificate, the security code and the faults file; in nfse mode the invoices' ids too.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "pelmar_core/base/decimal.h"
#include "pelmar_core/base/json.h"
#include "pelmar_core/base/tempo.h"
#include "pelmar_core/database.h"
#include "pelmar_core/models/acesso.h"
#include "pelmar_core/models/cobranca.h"
#include "pelmar_core/models/email.h"
#include "pelmar_core/models/empresa.h"
#include "pelmar_core/models/financas.h"
#include "pelmar_core/models/financeiro.h"
#include "pelmar_core/models/fiscal.h"
#include "pelmar_core/models/pessoa.h"
#include "pelmar_core/models/produto.h"
#include "pelmar_core/models/servicos_os.h"
#include "pelmar_core/models/venda.h"
#include "pelmar_core/services/acesso/permissoes.h"
#include "pelmar_core/services/fiscal/nfse_service.h"
#include "pelmar_core/services/pessoas/pessoa_service.h"
#include "pelmar_core/services/acesso/senha.h"
#include "pelmar_core/services/sistema/sistema_service.h"
#include "pelmar_core/services/acesso/usuario_service.h"
#include "pdv/emitente_de_teste.h"

namespace {

using namespace pelmar;
using namespace pelmar::core;

constexpr const char* CNPJ = "12345678000195";
constexpr const char* RAZAO_SOCIAL = "Mercado Pelmar Ltda";

// The keys a cashier of this shop may not use alone: each needs the supervisor.
const std::set<std::string> RESERVADAS_AO_SUPERVISOR = {"Descontos", "CancelarCupom", "Sangria"};

std::string chaves(const std::set<std::string>& fora) {
    std::string lista;
    for (const auto& c : chaves_do_escopo(ESCOPO_PDV))
        if (!fora.count(c)) lista += (lista.empty() ? "" : ",") + c;
    return lista;
}

template <class T> std::shared_ptr<T> gravar(std::shared_ptr<T> registro) {
    auto s = database::nova_sessao();
    s.iniciar_escrita();
    s.adicionar(registro);
    s.commit();
    return registro;
}

void empresa_com_fechamento_cego() {
    database::registrar_empresas({{.cnpj = CNPJ, .razao_social = RAZAO_SOCIAL, .nome_fantasia = "Mercado Pelmar"}});
    database::selecionar_empresa(CNPJ);
    auto s = database::nova_sessao();
    s.iniciar_escrita();
    auto empresa = s.primeiro<Empresa>("ORDER BY id");
    empresa->fechamento_cego = true;
    s.commit();
}

// With PELMAR_BALANCA_PORTA set (a simulated scale's device), the station weighs on it.
std::shared_ptr<Terminal> estacao() {
    auto t = std::make_shared<Terminal>();
    t->nome = "Caixa 1";
    t->identificador = "PDV-01";
    t->tipo = "PDV";
    t->modo_estoque = "Bloquear";
    t->exigir_supervisor_desconto = true;
    if (const char* porta = std::getenv("PELMAR_BALANCA_PORTA"); porta && *porta) {
        t->balanca_ativa = true;
        t->balanca_porta = porta;
        t->balanca_protocolo = "Toledo";
        t->balanca_baud = 9600;
    }
    return gravar(t);
}

Json formas_de_pagamento(int64_t terminal_id) {
    struct Forma {
        const char *nome, *tipo;
        int64_t ordem;
        bool parcelas;
        const char* escopo;
        std::string terminais;
    };
    const Forma formas[] = {
        {"Dinheiro", "Dinheiro", 1, false, "Todos", ""},
        {"Cartão de Débito", "Cartao Debito", 2, false, "Todos", ""},
        {"Cartão de Crédito", "Cartao Credito", 3, true, "Todos", ""},
        {"Crediário", "Crediario", 5, true, "Todos", ""},
        // Only on this station, and one for a station that does not exist: never offered here.
        {"Pix", "Pix", 4, false, "Selecionar", std::to_string(terminal_id)},
        {"Vale-refeição", "Vale", 6, false, "Selecionar", std::to_string(terminal_id + 1000)},
    };
    Json lista = Json::array();
    for (const auto& f : formas) {
        auto m = std::make_shared<MeioPagamento>();
        m->nome = f.nome;
        m->tipo = f.tipo;
        m->ordem = f.ordem;
        m->aceita_parcelas = f.parcelas;
        m->escopo = f.escopo;
        if (!f.terminais.empty()) m->terminais = f.terminais;
        gravar(m);
        lista.push_back({{"id", m->id}, {"nome", m->nome}, {"tipo", m->tipo}, {"escopo", m->escopo},
                         {"oferecida_neste_pdv", f.terminais.empty() || f.terminais == std::to_string(terminal_id)}});
    }
    return lista;
}

std::string impressora_em_arquivo() {
    const auto porta = (database::diretorio_dados() / "impressora_recibos.bin").string();
    auto s = database::nova_sessao();
    sistema_service::salvar_configuracao(
        s, "impressora",
        {{"ativo", true}, {"imprimir_ao_finalizar", true}, {"modelo", "1"}, {"porta", porta}, {"colunas", 48},
         {"copias", 1}, {"cortar_papel", true}, {"rodape", "Obrigado pela preferência!"}});
    return porta;
}

struct Conta {
    std::string nome, login, senha;
};

Json conta_no_grupo(const Conta& conta, const std::string& grupo_nome, const std::string& chaves_pdv) {
    auto grupo = std::make_shared<GrupoPermissao>();
    grupo->nome = grupo_nome;
    grupo->permissoes_pdv = chaves_pdv;
    gravar(grupo);

    auto usuario = std::make_shared<Usuario>();
    usuario->nome = conta.nome;
    usuario->login = conta.login;
    usuario->senha_hash = gerar_hash_senha(conta.senha);
    usuario->primeiro_acesso = false;  // the tests sign in and go straight to the counter
    {
        auto g = database::nova_sessao_global();
        g.iniciar_escrita();
        g.adicionar(usuario);
        g.commit();
    }
    auto s = database::nova_sessao();
    usuario_service::definir_grupo(s, usuario->id, grupo->id);
    return {{"id", usuario->id}, {"nome", conta.nome}, {"login", conta.login}, {"senha", conta.senha},
            {"grupo", grupo_nome}, {"permissoes_pdv", chaves_pdv}};
}

Json produtos(bool fiscal) {
    struct Item {
        const char *codigo, *descricao, *preco, *estoque, *unidade, *ncm;
    };
    const Item itens[] = {
        {"7890000000011", "Agua mineral 500ml", "2.50", "50", "UN", "22011000"},
        {"7890000000028", "Biscoito recheado 140g", "4.20", "30", "UN", "19053100"},
        {"7890000000035", "Sabao em po 1kg", "12.90", "20", "UN", "34022000"},
        {"7890000000042", "Refrigerante lata 350ml", "4.99", "240", "UN", "22021000"},
        {"2000000000015", "Pao frances", "16.90", "30", "KG", "19052090"},  // sold by the kilo
    };
    Json lista = Json::array();
    for (const auto& i : itens) {
        auto p = std::make_shared<Produto>();
        p->codigo_barras = i.codigo;
        p->descricao = i.descricao;
        p->preco = Decimal::de_texto(i.preco);
        p->estoque = Decimal::de_texto(i.estoque);
        p->unidade = i.unidade;
        p->controla_estoque = true;
        if (fiscal) p->ncm = i.ncm;
        Json entrada = {{"codigo_barras", i.codigo}, {"descricao", i.descricao}, {"preco", i.preco},
                        {"estoque", i.estoque}};
        if (std::string(i.codigo) == "7890000000042") {
            // The case of 12 cans has a barcode of its own; reading it sells 12 cans.
            p->conversao_ativa = true;
            p->conversao_cod_barras = "17890000000049";
            p->conversao_unidade = "CX";
            p->conversao_quantidade = Decimal::de_texto("12");
            entrada["codigo_embalagem"] = "17890000000049";
            entrada["fator_embalagem"] = 12;
        }
        gravar(p);
        entrada["id"] = p->id;
        lista.push_back(std::move(entrada));
    }
    return lista;
}

Json cliente() {
    auto s = database::nova_sessao();
    auto ficha = pessoa_service::salvar(s, {{"nome_razao_social", "Maria Cliente"},
                                            {"e_cliente", true},
                                            {"cpf_cnpj", "529.982.247-25"},
                                            {"limite_credito", "500"}});
    return {{"id", ficha.pessoa->id}, {"nome", ficha.pessoa->nome_razao_social}, {"cpf_cnpj", "52998224725"},
            {"limite_credito", 500}};
}

Json condicao_de_crediario() {
    auto c = std::make_shared<CondicaoPagamento>();
    c->nome = "3x sem juros";
    c->numero_parcelas = 3;
    c->primeiro_vencimento_dias = 30;
    c->intervalo_dias = 30;
    gravar(c);
    return {{"id", c->id}, {"nome", c->nome}, {"numero_parcelas", 3}};
}

// The company as the test authority accepts it, with its certificate and NFC-e security code;
// answers what the tests need to know of them.
Json empresa_emitente() {
    const auto pasta = database::diretorio_dados() / "fiscal_teste";
    std::filesystem::create_directories(pasta);
    const auto pfx = pasta / "certificado_a1.pfx";
    const std::string csc = "CSC-LOJA-PELMAR-0001";
    const auto falhas = pasta / "sefaz_teste.ini";
    teste::gravar_falhas_sefaz(falhas, csc);

    // The DANFCe's own printer, a file beside the receipts' one: what the issue and a reprint print.
    const auto danfce = database::diretorio_dados() / "impressora_danfce.bin";
    auto s = database::nova_sessao();
    s.iniciar_escrita();
    auto e = s.primeiro<Empresa>("ORDER BY id");
    teste::preencher_emitente(*e, pfx, csc);
    e->impressora_nfce = danfce.string();
    s.commit();
    return {{"certificado", pfx.string()},
            {"impressora_danfce", danfce.string()},
            {"senha_certificado", teste::nfe::SENHA},
            {"id_token", teste::ID_TOKEN_DE_TESTE},
            {"csc", csc},
            {"falhas_sefaz", falhas.string()},
            {"pasta_fiscal", (database::diretorio_dados() / "fiscal" / CNPJ).string()}};
}

// The slip side of the shop (mode "cobranca"); answers the account's id.
Json cobranca(const Json& loja) {
    const int64_t cliente = loja["cliente"]["id"];
    auto endereco = std::make_shared<PessoaEndereco>();
    endereco->pessoa_id = cliente;
    endereco->logradouro = "Rua das Flores";
    endereco->numero = "100";
    endereco->bairro = "Centro";
    endereco->cep = "01310100";
    endereco->cidade = "São Paulo";
    endereco->uf = "SP";
    gravar(endereco);
    auto email = std::make_shared<PessoaEmail>();
    email->pessoa_id = cliente;
    email->endereco = "maria@cliente.com.br";
    gravar(email);

    auto conta = std::make_shared<ContaCobranca>();
    conta->nome = "Itaú da loja";
    conta->banco = "Itau";
    conta->agencia = "0057";
    conta->conta = "12345";
    conta->conta_dv = "7";
    conta->carteira = "109";
    conta->cedente_nome = RAZAO_SOCIAL;
    conta->cedente_cpf_cnpj = CNPJ;
    conta->proximo_nosso_numero = 12345678;
    gravar(conta);

    auto smtp = std::make_shared<ConfiguracaoEmail>();
    smtp->smtp_host = "127.0.0.1";
    const char* porta = std::getenv("PELMAR_SMTP_PORTA");
    smtp->smtp_porta = porta ? std::stoll(porta) : 2525;
    smtp->usar_ssl = false;
    smtp->remetente = "cobranca@mercadopelmar.com.br";
    smtp->nome_remetente = "Mercado Pelmar";
    gravar(smtp);

    auto s = database::nova_sessao();
    s.iniciar_escrita();
    auto grupo = s.primeiro<GrupoPermissao>("WHERE nome = ?", {std::string("Supervisores")});
    grupo->permissoes_gestao = "Boletos,Remessas,ConfiguracoesSistema";
    s.commit();
    return {{"conta_id", conta->id}, {"email_cliente", email->endereco}};
}

// The service-invoice side of the shop (mode "nfse", after the fiscal company): answers the ids
// the tests drive and check.
Json prestador_de_servicos(const Json& loja) {
    auto s = database::nova_sessao();
    s.iniciar_escrita();
    auto e = s.primeiro<Empresa>("ORDER BY id");
    e->nfse_ativa = true;
    e->nfse_ambiente = 2;
    e->inscricao_municipal = "1234567";
    e->serie_rps = "1";
    e->proximo_numero_rps = 1;

    auto servico = std::make_shared<Servico>();
    servico->codigo = "1401";
    servico->descricao = "Manutenção de computadores";
    servico->item_lista_servico = "14.01";
    servico->codigo_tributacao_municipio = "140101";
    servico->aliquota_iss = Decimal::de_texto("2");
    s.adicionar(servico);
    s.flush();

    auto ordem = std::make_shared<OrdemServico>();
    ordem->numero = 1;
    ordem->situacao = "Concluida";
    ordem->cliente_id = loja["cliente"]["id"].get<int64_t>();
    ordem->servico_fiscal_id = servico->id;
    ordem->equipamento = "Notebook";
    ordem->sub_total = ordem->total = Decimal::de_texto("180.00");
    s.adicionar(ordem);
    s.flush();
    struct Linha {
        const char *tipo, *descricao, *total;
    };
    int64_t sequencia = 0;
    for (const auto& l : {Linha{"Servico", "Formatação e instalação do sistema", "100.00"},
                          Linha{"Servico", "Limpeza interna", "50.00"}, Linha{"Peca", "Memória 8 GB", "30.00"}}) {
        auto item = std::make_shared<ItemOrdemServico>();
        item->ordem_servico_id = ordem->id;
        item->tipo = l.tipo;
        item->sequencia = ++sequencia;
        item->descricao = l.descricao;
        item->preco_unitario = item->total = Decimal::de_texto(l.total);
        s.adicionar(item);
    }
    s.flush();
    auto da_ordem = fiscal_service::gerar_nfse_de_os(s, *ordem);

    auto recusada = std::make_shared<NfseDocumento>();
    recusada->numero = da_ordem->numero + 1;
    recusada->data_emissao = recusada->data_competencia = da_ordem->data_emissao;
    recusada->tomador_nome = "Pedro Digito Errado";
    recusada->tomador_cpf_cnpj = "52998224726";
    recusada->servico_id = servico->id;
    recusada->discriminacao = "Instalação de rede";
    recusada->valor_servicos = Decimal::de_texto("80.00");
    recusada->aliquota_iss = Decimal::de_texto("2");
    fiscal_service::calcular_valores_nfse(*recusada);
    s.adicionar(recusada);

    auto tomada = std::make_shared<NfseDocumento>();
    tomada->operacao = "Tomado";
    tomada->status = "Registrada";
    tomada->numero = 5521;
    tomada->data_emissao = tomada->data_competencia = da_ordem->data_emissao;
    tomada->prestador_nome = "Contabilidade Exata Ltda";
    tomada->prestador_cpf_cnpj = "11222333000181";
    tomada->discriminacao = "Honorários contábeis do mês";
    tomada->valor_servicos = Decimal::de_texto("350.00");
    fiscal_service::calcular_valores_nfse(*tomada);
    s.adicionar(tomada);

    auto grupo = s.primeiro<GrupoPermissao>("WHERE nome = ?", {std::string("Supervisores")});
    grupo->permissoes_gestao = "NfsePrestados,NfseTomados";
    s.commit();
    return {{"servico_id", servico->id}, {"ordem_id", ordem->id},
            {"da_ordem", {{"id", da_ordem->id}, {"numero", da_ordem->numero}}},
            {"recusada", {{"id", recusada->id}, {"numero", recusada->numero}}},
            {"tomada", {{"id", tomada->id}, {"numero", tomada->numero}}}};
}

// A title of `tipo` with one installment per amount, the k-th due `dias[k]` days from today (UTC).
Json titulo(Sessao& s, const std::string& tipo, const std::string& descricao, std::optional<int64_t> pessoa,
            const std::vector<std::pair<const char*, int>>& parcelas) {
    auto t = std::make_shared<TituloFinanceiro>();
    t->tipo = tipo;
    t->descricao = descricao;
    t->pessoa_id = pessoa;
    t->data_emissao = agora_utc();
    for (const auto& [valor, dias] : parcelas) t->valor_total += Decimal::de_texto(valor);
    s.adicionar(t);
    s.flush();
    Json ids = Json::array();
    for (size_t k = 0; k < parcelas.size(); ++k) {
        auto p = std::make_shared<ParcelaFinanceira>();
        p->titulo_id = t->id;
        p->numero = int64_t(k + 1);
        p->valor = Decimal::de_texto(parcelas[k].first);
        p->data_vencimento = inicio_do_dia(agora_utc()) + std::chrono::days(parcelas[k].second);
        s.adicionar(p);
        s.flush();
        ids.push_back(p->id);
    }
    return {{"id", t->id}, {"parcelas", std::move(ids)}};
}

// The money side of the shop (mode "financeiro").
Json financeiro(const Json& loja) {
    auto s = database::nova_sessao();
    s.iniciar_escrita();
    auto conta = std::make_shared<ContaCaixa>();
    conta->nome = "Caixa da loja";
    conta->saldo_inicial = Decimal::de_texto("1000.00");
    s.adicionar(conta);
    s.flush();
    Json r = {{"conta_caixa_id", conta->id},
              {"receber", titulo(s, "Receber", "Venda 501", loja["cliente"]["id"].get<int64_t>(),
                                 {{"100.00", 0}, {"100.00", 10}, {"100.00", 20}})},
              {"pagar", titulo(s, "Pagar", "Aluguel", std::nullopt, {{"250.00", 5}})}};
    std::string todas;
    for (const auto& c : chaves_do_escopo(ESCOPO_GESTAO)) todas += (todas.empty() ? "" : ",") + c;
    s.primeiro<GrupoPermissao>("WHERE nome = ?", {std::string("Supervisores")})->permissoes_gestao = todas;
    s.commit();
    return r;
}

int montar(bool fiscal, bool com_cobranca, bool com_nfse, bool com_financeiro) {
    const char* base = std::getenv("LOCALAPPDATA");
    if (!base || !*base) {
        std::fprintf(stderr, "Defina LOCALAPPDATA com a pasta onde a loja de teste será montada.\n");
        return 2;
    }
    database::inicializar_instalacao();
    if (!database::listar_empresas().empty()) {
        std::fprintf(stderr, "A pasta %s já tem uma instalação do Pelmar PDV; use uma pasta nova.\n", base);
        return 2;
    }
    empresa_com_fechamento_cego();
    auto terminal = estacao();
    Json loja = {
        {"pasta_dados", database::diretorio_dados().string()},
        {"empresa", {{"id", database::listar_empresas().front()->id}, {"cnpj", CNPJ}, {"razao_social", RAZAO_SOCIAL},
                     {"fechamento_cego", true}}},
        {"terminal", {{"id", terminal->id}, {"identificador", terminal->identificador}, {"nome", terminal->nome},
                      {"exigir_supervisor_desconto", true}, {"modo_estoque", terminal->modo_estoque}}},
        {"formas_pagamento", formas_de_pagamento(terminal->id)},
        {"impressora", {{"porta", impressora_em_arquivo()}}},
        {"caixa", conta_no_grupo({"Carla Caixa", "caixa", "caixa123"}, "Operadores de caixa",
                                 chaves(RESERVADAS_AO_SUPERVISOR))},
        {"supervisor", conta_no_grupo({"Sergio Supervisor", "supervisor", "super123"}, "Supervisores", chaves({}))},
        {"caixa_restrito",
         conta_no_grupo({"Rita Restrita", "restrita", "rita123"}, "Caixas em treinamento",
                        chaves({"Descontos", "CancelarCupom", "Sangria", "ConsultarProdutos", "DefinirQuantidade",
                                "Historico"}))},
        {"produtos", produtos(fiscal)},
        {"cliente", cliente()},
        {"condicao_crediario", condicao_de_crediario()},
    };
    if (fiscal) loja["fiscal"] = empresa_emitente();
    if (com_cobranca) loja["cobranca"] = cobranca(loja);
    if (com_nfse) loja["nfse"] = prestador_de_servicos(loja);
    if (com_financeiro) loja["financeiro"] = financeiro(loja);
    std::printf("%s\n", loja.dump(2).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string modo = argc > 1 ? argv[1] : "";
    const bool com_nfse = modo == "nfse";
    const bool fiscal = modo == "fiscal" || com_nfse;
    const bool com_cobranca = modo == "cobranca";
    const bool com_financeiro = modo == "financeiro";
    if (argc > 2 || (argc == 2 && !fiscal && !com_cobranca && !com_financeiro)) {
        std::fprintf(stderr, "Uso: LOCALAPPDATA=<pasta> loja_fixture [fiscal|cobranca|nfse|financeiro]\n");
        return 2;
    }
    try {
        return montar(fiscal, com_cobranca, com_nfse, com_financeiro);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Não foi possível montar a loja de teste: %s\n", e.what());
        return 1;
    }
}
