/*
 * Shared ground of the slip services: finds the bank movement of an action and the label of a
 * movement, loads slips and billing accounts or raises BoletoServiceError, and turns a stored slip
 * into the data its PDF is drawn from. That last path runs through dados_do_pdf, which picks the
 * account, asks its bank for the number as displayed, then adds payer and instructions. The payer
 * comes from a Pagadores the caller built beforehand for that slip; its constructor does the
 * reading, and its lookups touch only its own maps. Nothing here commits or takes the write lock,
 * so callers that change a slip bring their own write.
 */
#include <fmt/format.h>

#include "pelmar_core/base/texto.h"
#include "pelmar_core/models/empresa.h"
#include "pelmar_core/services/cobranca/boleto_interno.h"

namespace pelmar::core::boleto_service {

// An action missing from the table gives nullopt, but executar_acao dereferences the result
// unchecked: an action added to ACOES_DO_BOLETO needs its entry in MOVIMENTO_DA_ACAO too.
std::optional<std::string_view> movimento_da_acao(std::string_view acao) {
    for (const auto& p : MOVIMENTO_DA_ACAO)
        if (p.chave == acao) return p.valor;
    return std::nullopt;
}

std::optional<std::string_view> rotulo_movimento(std::string_view movimento) {
    for (const auto& p : ROTULO_MOVIMENTO)
        if (p.chave == movimento) return p.valor;
    return std::nullopt;
}

// Registration is judged by the link to a remittance, not by the status text; incluir_instrucao
// queues no order for the bank without it.
bool foi_registrado(const Boleto& b) { return b.remessa_boleto_id.has_value(); }

}  // namespace pelmar::core::boleto_service

namespace pelmar::core::boleto_service::detalhe {

// Always throws, so callers carry on after it without a return, as `boleto` does when it hands
// back a pointer that can't be null.
void falhar(std::string mensagem) { throw BoletoServiceError(std::move(mensagem)); }

std::shared_ptr<Boleto> boleto(Sessao& sessao, int64_t boleto_id) {
    auto b = sessao.obter<Boleto>(boleto_id);
    if (!b) falhar(fmt::format("Boleto {} não encontrado.", boleto_id));
    return b;
}

std::shared_ptr<ContaCobranca> primeira_conta_ativa(Sessao& sessao) {
    return sessao.primeiro<ContaCobranca>("WHERE ativo = 1 ORDER BY id");
}

// The slip's own account comes first; the first active one steps in when the slip names none or
// the named row is not found. `mensagem` is used only when both fail.
std::shared_ptr<ContaCobranca> conta_do_boleto(Sessao& sessao, const Boleto& b, std::string_view mensagem) {
    std::shared_ptr<ContaCobranca> c;
    if (b.conta_cobranca_id) c = sessao.obter<ContaCobranca>(*b.conta_cobranca_id);
    if (!c) c = primeira_conta_ativa(sessao);
    if (!c) falhar(std::string(mensagem));
    return c;
}

// The lambda returns a pointer because its deduced return type would otherwise copy the Banco, and
// the reference returned would dangle.
const bancos::Banco& banco(const ContaCobranca& conta) {
    return *com_mensagens_do_boleto([&] { return &bancos::obter(conta.banco); });
}

bancos::Cedente cedente(const ContaCobranca& conta) {
    bancos::Cedente c;
    c.banco = conta.banco;
    c.agencia = conta.agencia;
    c.conta = conta.conta;
    c.carteira = conta.carteira;
    c.convenio = conta.convenio.value_or("");
    c.codigo_cedente = conta.codigo_cedente.value_or("");
    return c;
}

// For display only: number "123" with check digit "4" reads "123-4", and a bank that gives no
// digit leaves it as it is. The bank rules are fed the stored number, without this suffix.
std::string nosso_numero_exibido(const bancos::Banco& banco, const bancos::Cedente& cedente,
                                 std::string_view nosso_numero) {
    if (nosso_numero.empty()) return {};
    auto dv = com_mensagens_do_boleto([&] { return banco.dv_nosso_numero(cedente, nosso_numero); });
    return dv ? std::string(nosso_numero) + "-" + *dv : std::string(nosso_numero);
}

// Floors to the day with no time zone conversion, so 23:59 still belongs to its own date.
// `meia_noite` is the way back.
std::chrono::year_month_day dia(Instante t) { return std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(t)}; }

std::string data_br(Instante t) { return core::boleto::nucleo::data_br(dia(t)); }

Instante meia_noite(std::chrono::year_month_day d) { return Instante(std::chrono::sys_days(d)); }

std::string documento(const Boleto& b) {
    if (b.numero_documento && !texto::aparar(*b.numero_documento).empty()) return *b.numero_documento;
    return std::to_string(b.id);
}

Pagadores::Pagadores(Sessao& sessao, const std::vector<std::shared_ptr<Boleto>>& boletos) {
    std::vector<int64_t> ids;
    for (const auto& b : boletos)
        if (b->cliente_id && !pessoas_.count(*b->cliente_id)) {
            // The null entry marks the client as already collected, so ten slips of one client ask
            // for one id. It stays null if no person is found, which is why `nome` and `documento`
            // test the pointer as well.
            pessoas_[*b->cliente_id] = nullptr;
            ids.push_back(*b->cliente_id);
        }
    em_blocos(ids, [&](const std::string& marcas, std::vector<Parametro> params) {
        for (auto& p : sessao.consultar<Pessoa>("WHERE id IN (" + marcas + ")", params)) pessoas_[p->id] = p;
        // The first address (lowest id) of each: the one fiscal documents use too.
        for (auto& e : sessao.consultar<PessoaEndereco>("WHERE pessoa_id IN (" + marcas + ") ORDER BY id", params)) {
            if (enderecos_.count(e->pessoa_id)) continue;
            EnderecoPagador a;
            std::string rua(texto::aparar(e->logradouro.value_or("")));
            const std::string numero(texto::aparar(e->numero.value_or("")));
            // Street "Rua A" and number "10" give "Rua A, 10"; either one alone stands without the
            // comma.
            if (!numero.empty()) rua += (rua.empty() ? "" : ", ") + numero;
            a.logradouro = rua;
            a.bairro = e->bairro.value_or("");
            a.cep = e->cep.value_or("");
            a.cidade = e->cidade.value_or("");
            a.uf = e->uf.value_or("");
            enderecos_.emplace(e->pessoa_id, std::move(a));
        }
    });
}

// The name written on the slip wins over the registered one, and a blank one doesn't count.
// `padrao` serves only when no person was loaded.
std::string Pagadores::nome(const Boleto& b, std::string_view padrao) const {
    if (b.sacado && !texto::aparar(*b.sacado).empty()) return *b.sacado;
    if (b.cliente_id)
        if (auto it = pessoas_.find(*b.cliente_id); it != pessoas_.end() && it->second) return it->second->nome_razao_social;
    return std::string(padrao);
}

std::string Pagadores::documento(const Boleto& b) const {
    if (b.sacado_cpf_cnpj && !texto::aparar(*b.sacado_cpf_cnpj).empty()) return *b.sacado_cpf_cnpj;
    if (b.cliente_id)
        if (auto it = pessoas_.find(*b.cliente_id); it != pessoas_.end() && it->second)
            return it->second->cpf_cnpj.value_or("");
    return {};
}

// Points into this object's map, so it must not outlive the Pagadores. Null without a client or
// without an address.
const EnderecoPagador* Pagadores::endereco(const Boleto& b) const {
    if (!b.cliente_id) return nullptr;
    auto it = enderecos_.find(*b.cliente_id);
    return it == enderecos_.end() ? nullptr : &it->second;
}

std::vector<std::string> instrucoes_impressas(const Boleto& b, const ContaCobranca& conta) {
    std::vector<std::string> r = _texto_dos_encargos(encargos(b, &conta));
    for (const auto& t : {conta.instrucao1, conta.instrucao2, b.instrucoes})
        if (t && !texto::aparar(*t).empty()) r.push_back(*t);
    if (conta.dias_protesto != 0)
        r.push_back(fmt::format("Protestar após {} dias do vencimento.", conta.dias_protesto));
    return r;
}

namespace {

std::string _juntar(const std::vector<std::string>& partes, std::string_view separador) {
    std::string r;
    for (const auto& p : partes)
        if (!p.empty()) r += (r.empty() ? "" : std::string(separador)) + p;
    return r;
}

std::string _endereco_impresso(const EnderecoPagador* e) {
    if (!e) return {};
    std::string cidade_uf = e->cidade + "/" + e->uf;
    // An absent part takes its slash along: "Campinas/" becomes "Campinas", "/SP" becomes "SP",
    // and "/" ends empty, hence the second emptiness test.
    if (!cidade_uf.empty() && cidade_uf.front() == '/') cidade_uf.erase(0, 1);
    if (!cidade_uf.empty() && cidade_uf.back() == '/') cidade_uf.pop_back();
    return _juntar({e->logradouro, e->bairro, cidade_uf}, " — ");
}

}  // namespace

core::boleto::pdf::DadosBoleto dados_do_pdf(Sessao& sessao, const Boleto& b, const Pagadores& pagadores) {
    if (!b.codigo_barras || b.codigo_barras->empty())
        falhar("Emita o boleto antes de imprimir: sem código de barras não há o que pagar.");
    auto conta = conta_do_boleto(sessao, b, SEM_CONTA_EMISSAO);
    const auto& bk = banco(*conta);
    core::boleto::pdf::DadosBoleto d;
    d.banco_codigo = bk.codigo;
    d.banco_nome = bk.nome;
    d.linha_digitavel = b.linha_digitavel.value_or("");
    d.codigo_barras = *b.codigo_barras;
    d.vencimento = dia(b.data_vencimento);
    d.valor = b.valor;
    d.nosso_numero = nosso_numero_exibido(bk, cedente(*conta), b.nosso_numero.value_or(""));
    d.agencia_codigo = conta->agencia + " / " + conta->conta;
    if (conta->conta_dv && !conta->conta_dv->empty()) d.agencia_codigo += "-" + *conta->conta_dv;
    d.carteira = conta->carteira;
    d.numero_documento = documento(b);
    d.data_documento = dia(b.data_emissao);
    // The day of printing, so a second copy differs here while the document date stays.
    d.data_processamento = dia(agora_utc());
    d.especie_documento = conta->especie_documento.empty() ? "DM" : conta->especie_documento;
    const std::string local(texto::aparar(conta->local_pagamento.value_or("")));
    d.local_pagamento = local.empty() ? "Pagável em qualquer banco." : local;
    std::shared_ptr<Empresa> empresa;
    // The company is read only when the account lacks a payee name or document, and it fills just
    // the field that is blank.
    if (conta->cedente_nome.empty() || conta->cedente_cpf_cnpj.empty()) empresa = sessao.primeiro<Empresa>("ORDER BY id");
    d.beneficiario = !conta->cedente_nome.empty() ? conta->cedente_nome : empresa ? empresa->razao_social : "";
    d.beneficiario_documento = !conta->cedente_cpf_cnpj.empty() ? conta->cedente_cpf_cnpj
                               : empresa                        ? empresa->cnpj.value_or("")
                                                                : "";
    d.pagador = pagadores.nome(b);
    d.pagador_documento = pagadores.documento(b);
    d.pagador_endereco = _endereco_impresso(pagadores.endereco(b));
    d.instrucoes = instrucoes_impressas(b, *conta);
    d.desconto = b.desconto;
    d.pix_payload = b.pix_payload.value_or("");
    return d;
}

}  // namespace pelmar::core::boleto_service::detalhe
