// Sending a slip by e-mail: everything read and built first, the server talked to with no
// transaction open, and the sending recorded afterwards under the write lock.
#include <fmt/format.h>

#include "pelmar_core/base/texto.h"
#include "pelmar_core/services/cobranca/boleto_interno.h"
#include "pelmar_core/services/comum/escrita.h"

namespace pelmar::core::boleto_service {

using namespace detalhe;
namespace es = email_service;

namespace {

std::string _juntar(const std::vector<std::string>& v) {
    std::string r;
    for (const auto& x : v) r += (r.empty() ? "" : ", ") + x;
    return r;
}

// The Pix block carries its own blank line at the end, so without a code the closing sentence
// follows the digitable line with normal spacing.
std::string _corpo(const Boleto& b, const ContaCobranca& conta, const Pagadores& pagadores) {
    std::string pix;
    if (b.pix_payload && !texto::aparar(*b.pix_payload).empty())
        pix = "Para pagar por Pix, use o QR do boleto ou copie o código abaixo:\n" + *b.pix_payload + "\n\n";
    // Falls back to the account's own name; the company that dados_do_pdf may consult is not read
    // here.
    const std::string beneficiario = !conta.cedente_nome.empty() ? conta.cedente_nome : conta.nome;
    return fmt::format(
        "Olá, {}.\n"
        "\n"
        "Segue em anexo o boleto no valor de R$ {}, com vencimento em {}.\n"
        "\n"
        "Linha digitável:\n"
        "{}\n"
        "\n"
        "{}Qualquer dúvida, é só responder este e-mail.\n"
        "\n"
        "{}",
        pagadores.nome(b, "cliente"), core::boleto::pdf::valor_impresso(b.valor), data_br(b.data_vencimento),
        b.linha_digitavel.value_or(""), pix, beneficiario);
}

// What the sending needs, gathered while the session reads: nothing in it refers to the session.
struct Preparo {
    es::Servidor servidor;
    es::Mensagem mensagem;
    // Only the file name; the PDF bytes travel inside `mensagem`.
    std::string anexo;
};

// Every refusal about the slip, its recipients or the server settings is raised here, before the
// server is contacted. The result holds its own data, so the caller can commit before using it.
Preparo _preparar(Sessao& sessao, int64_t boleto_id, const Json& destinatarios) {
    auto b = boleto(sessao, boleto_id);
    if (!b->codigo_barras || b->codigo_barras->empty())
        falhar("Emita o boleto antes de enviar: sem código de barras não há o que pagar.");
    std::vector<std::string> para = es::separar_destinatarios(destinatarios);
    // Addresses given by the caller replace the client's registered ones; the two lists are not
    // merged.
    if (para.empty()) para = emails_do_cliente(sessao, *b);
    if (para.empty())
        falhar("O cliente não tem e-mail cadastrado. Informe um endereço ou cadastre-o na ficha do cliente.");
    const bool tem_documento = b->numero_documento && !texto::aparar(*b->numero_documento).empty();
    const bool tem_nosso_numero = b->nosso_numero && !b->nosso_numero->empty();
    // The subject shows the first of document number, our-number and id that is filled in, while
    // the attachment name below skips the document number.
    const std::string numero = tem_documento ? *b->numero_documento : tem_nosso_numero ? *b->nosso_numero : std::to_string(b->id);
    const std::string assunto = fmt::format("Boleto {} — vencimento {}", numero, data_br(b->data_vencimento));
    auto conta = conta_do_boleto(sessao, *b, SEM_CONTA_EMISSAO);
    Pagadores pagadores(sessao, {b});
    const std::string pdf = com_mensagens_do_boleto([&] { return core::boleto::pdf::gerar(dados_do_pdf(sessao, *b, pagadores)); });
    Preparo p;
    p.anexo = "boleto-" + (tem_nosso_numero ? *b->nosso_numero : std::to_string(b->id)) + ".pdf";
    com_mensagens_do_boleto([&] {
        // The server settings are checked before the message is built, because `montar` takes the
        // checked server.
        p.servidor = es::conferir(es::configuracao(sessao).get());
        const auto validos = es::destinatarios_validos(Json(para));
        p.mensagem = es::montar(p.servidor, validos, assunto, _corpo(*b, *conta, pagadores), {}, {{p.anexo, pdf}});
    });
    return p;
}

}  // namespace

// Addresses come in id order with blank ones dropped. A slip without a client gives an empty list,
// which `_preparar` turns into a refusal.
std::vector<std::string> emails_do_cliente(Sessao& sessao, const Boleto& b) {
    std::vector<std::string> r;
    if (!b.cliente_id) return r;
    for (auto& e : sessao.consultar<PessoaEmail>("WHERE pessoa_id = ? ORDER BY id", {*b.cliente_id})) {
        const std::string a(texto::aparar(e->endereco));
        if (!a.empty()) r.push_back(a);
    }
    return r;
}

// Three stages in a fixed order: prepare, transmit, record. A sending that raises never reaches
// the record, so the slip is not marked as sent.
Json enviar_por_email(Sessao& sessao, int64_t boleto_id, const Json& destinatarios) {
    const Preparo p = _preparar(sessao, boleto_id, destinatarios);
    // No transaction stays open while the server talks: a lock or a snapshot held for up to the
    // time-out would stop or age every other writer of the file.
    sessao.commit();
    Json enviado = com_mensagens_do_boleto([&] { return es::transmitir(p.servidor, p.mensagem); });
    // Taken from the finished message, not from the caller's list, so the record names the
    // recipients the message itself carries.
    const std::string para = _juntar(p.mensagem.para);
    escrever_do_arquivo(sessao, [&] {
        // Loaded again because the slip may have changed while the server was talking; only the
        // two sending fields are written, leaving other changes alone.
        auto b = boleto(sessao, boleto_id);
        b->email_enviado_em = agora_utc();
        // Cut to 200 characters for the slip; the answer returned below still lists the recipients
        // in full.
        b->email_enviado_para = texto::prefixo(para, 200);
    });
    return Json{{"id", boleto_id},
                {"para", para},
                {"assunto", enviado["assunto"]},
                {"anexo", p.anexo},
                {"detalhe", "Boleto enviado para " + para + "."},
                {"destinatarios", enviado["destinatarios"]}};
}

// For callers that hold no session: this one lives just for the call.
Json enviar_por_email(const std::shared_ptr<Motor>& motor, int64_t boleto_id, const Json& destinatarios) {
    Sessao sessao(motor);
    return enviar_por_email(sessao, boleto_id, destinatarios);
}

}  // namespace pelmar::core::boleto_service
