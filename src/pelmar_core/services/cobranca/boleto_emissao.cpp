// Issuing a slip, its charges and printed form, the instructions to the bank, the PIX code and
// the due-date change.
#include <fmt/format.h>

#include "pelmar_core/base/texto.h"
#include "pelmar_core/boleto/brcode.h"
#include "pelmar_core/services/cobranca/boleto_interno.h"
#include "pelmar_core/services/comum/escrita.h"

namespace pelmar::core::boleto_service {

using namespace detalhe;

namespace {

bool _pago_ou_cancelado(const Boleto& b) { return b.status == "Pago" || b.status == "Cancelado"; }

// Text made only of spaces counts as absent, so a blank digitable line doesn't make a slip count
// as issued.
bool _tem(const std::optional<std::string>& t) { return t && !texto::aparar(*t).empty(); }

// The widest sequential the bank's our-number keeps whole: its digits are cut to a fixed width,
// and a sequential past it would give the number of an earlier slip again (one title to the bank
// for two slips). Found by asking the bank's own rule where a power of ten stops showing.
std::optional<int64_t> _limite_do_sequencial(const bancos::Banco& bk, const bancos::Cedente& ced) {
    // Zero's number is the yardstick. Under a rule that keeps 8 digits, 10000000 still shows its
    // 1, but 100000000 comes out equal to zero's number, so the limit is 100000000 and 99999999 is
    // the last sequential that fits.
    const std::string zero = bk.nosso_numero(ced, 0);
    int64_t p = 1;
    // Stops at 18 because ten to the 18th is the largest power of ten an int64_t holds; one more
    // step would overflow.
    for (int d = 1; d <= 18; ++d) {
        p *= 10;
        if (bk.nosso_numero(ced, p) == zero) return p;
    }
    // No power tried was cut, so there is no limit to report and `_emitir` skips the range check.
    return std::nullopt;
}

// Must run inside a write, as `emitir` does. The checks on status, earlier issue and value come
// before the account's sequential is touched; then number, free field, barcode and digitable line
// are derived in that order, each from the one before.
Json _emitir(Sessao& sessao, int64_t boleto_id) {
    auto b = boleto(sessao, boleto_id);
    if (_pago_ou_cancelado(*b))
        falhar("Boleto já está " + texto::minusculas(b->status) + " e não pode ser reemitido.");
    // The digitable line, not the status, tells that a slip was issued. Without this check a
    // second issue would replace the our-number the slip already carries.
    if (_tem(b->linha_digitavel))
        falhar("Este boleto já foi emitido. Para alterar valor ou vencimento, cancele e emita outro.");
    if (b->valor <= Decimal(0)) falhar("Informe o valor do boleto antes de emitir.");
    auto conta = conta_do_boleto(sessao, *b, SEM_CONTA_EMISSAO);
    const auto& bk = banco(*conta);
    const auto ced = cedente(*conta);

    // Reserved first, under the write lock, and flushed with the slip: a rolled-back issue gives
    // the number back, and no other program can be handed the same one meanwhile.
    const int64_t sequencial = conta->proximo_nosso_numero < 1 ? 1 : conta->proximo_nosso_numero;
    // A stored value below 1 counts as 1: with 0 stored, this slip takes 1 and the account moves
    // on to 2.
    conta->proximo_nosso_numero = sequencial + 1;
    sessao.flush();

    std::string nosso_numero, codigo_barras;
    com_mensagens_do_boleto([&] {
        if (auto limite = _limite_do_sequencial(bk, ced); limite && sequencial >= *limite)
            throw core::boleto::BoletoError(fmt::format(
                "A faixa de nosso número desta conta acabou: o sequencial {} não cabe no nosso número do {}. "
                "Combine uma nova faixa ou um novo convênio com o banco antes de emitir.",
                sequencial, bk.nome));
        nosso_numero = bk.nosso_numero(ced, sequencial);
        // The free field is built from the our-number and the barcode from the free field, so
        // these steps can't be swapped.
        const std::string campo = bk.campo_livre(ced, nosso_numero);
        codigo_barras = core::boleto::montar_codigo_barras(bk.codigo, dia(b->data_vencimento), b->valor, campo);
    });
    b->banco = conta->banco;
    b->carteira = conta->carteira;
    // Fixes the account on the slip, so later prints and due-date changes look up this one first
    // instead of whichever account is the first active then.
    b->conta_cobranca_id = conta->id;
    b->nosso_numero = nosso_numero;
    b->codigo_barras = codigo_barras;
    b->linha_digitavel = core::boleto::linha_digitavel(codigo_barras);
    // A slip already in "Remessa" keeps that status; any other that got past the checks becomes
    // "Emitido".
    if (b->status != "Remessa") b->status = "Emitido";
    // The our-number returned here carries the check digit for display; the slip stores it without
    // the suffix.
    return Json{{"id", b->id},
                {"banco", bk.nome},
                {"nosso_numero", nosso_numero_exibido(bk, ced, nosso_numero)},
                {"linha_digitavel", *b->linha_digitavel},
                {"codigo_barras", codigo_barras},
                {"conferido_com_boleto_real", bk.conferido_com_boleto_real}};
}

// "2", "2,5", "0,03": two decimals (ties to even), no trailing zeros or point, a comma for it.
std::string _percentual(const Decimal& p) {
    // 2.5 goes "2.50", "2.5", "2,5"; 2 goes "2.00", "2.", "2"; 0.025 is a tie and rounds to the
    // even "0.02".
    std::string t = p.quantizar(2, Arredondamento::MeioParaPar).texto();
    // Zeros are stripped only after a point; otherwise a plain "10" would shrink to "1". The point
    // also stops the loop.
    if (t.find('.') != std::string::npos) {
        while (t.back() == '0') t.pop_back();
        if (t.back() == '.') t.pop_back();
    }
    for (char& c : t)
        if (c == '.') c = ',';
    return t;
}

}  // namespace

Json emitir(Sessao& sessao, int64_t boleto_id) {
    return escrever_do_arquivo(sessao, [&] { return _emitir(sessao, boleto_id); });
}

// Fine and interest are settled separately, the slip's own value first. A zero on the slip still
// counts as a value: with 0 there and 2 on the account the fine is 0. `conta` may be null, which
// leaves just the slip's values.
Encargos encargos(const Boleto& b, const ContaCobranca* conta) {
    Encargos e;
    if (b.multa)
        e.multa = *b.multa;
    else if (conta && conta->multa_percentual)
        e.multa = *conta->multa_percentual;
    if (b.juros)
        e.juros = *b.juros;
    else if (conta && conta->juros_mora_mensal)
        e.juros = *conta->juros_mora_mensal;
    return e;
}

// A charge of zero prints no line, so a slip can waive the account's fine by storing 0.
std::vector<std::string> _texto_dos_encargos(const Encargos& e) {
    std::vector<std::string> r;
    if (e.multa > Decimal(0)) r.push_back("Após o vencimento, multa de " + _percentual(e.multa) + "%.");
    if (e.juros > Decimal(0)) r.push_back("Juros de mora de " + _percentual(e.juros) + "% ao mês (pro rata die).");
    return r;
}

// Reads without changing the slip. One that was not issued is refused inside dados_do_pdf, which
// needs the barcode.
std::string gerar_pdf(Sessao& sessao, int64_t boleto_id) {
    auto b = boleto(sessao, boleto_id);
    Pagadores pagadores(sessao, {b});
    auto dados = dados_do_pdf(sessao, *b, pagadores);
    return com_mensagens_do_boleto([&] { return core::boleto::pdf::gerar(dados); });
}

// ---- instructions ------------------------------------------------------------------------------

Json incluir_instrucao(Sessao& sessao, int64_t boleto_id, std::string_view movimento, std::string_view motivo,
                       std::optional<Instante> novo_vencimento) {
    // Whether one is already pending must be read by whoever holds the lock, or two programs
    // would each queue the same order to the bank.
    if (!sessao.em_escrita())
        throw std::logic_error("incluir_instrucao: a sessão precisa da trava de escrita (iniciar_escrita)");
    auto b = boleto(sessao, boleto_id);
    const auto rotulo = rotulo_movimento(movimento);
    // Checked before registration, so an unknown movement is refused even for a slip the bank has
    // not received.
    if (!rotulo) falhar(fmt::format("Movimento desconhecido: {}.", movimento));
    // An answer, not a refusal: callers such as executar_acao go on to change the slip, since
    // there is no title at the bank to instruct.
    if (!foi_registrado(*b))
        return Json{{"instrucao", false},
                    {"ja_pendente", false},
                    {"detalhe", "O título não chegou a ser registrado no banco; nada precisa ser instruído."}};
    sessao.flush();  // an instruction this unit of work added is pending too
    // At most one pending order per slip and movement: a repeat adds no row and reports
    // `ja_pendente`. Different movements can wait side by side.
    if (sessao.primeiro<InstrucaoBoleto>("WHERE boleto_id = ? AND movimento = ? AND status = 'Pendente' AND ativo = 1",
                                         {boleto_id, std::string(movimento)}))
        return Json{{"instrucao", true}, {"ja_pendente", true}, {"detalhe", std::string(*rotulo) + " já estava pendente de envio."}};
    auto i = std::make_shared<InstrucaoBoleto>();
    i->boleto_id = boleto_id;
    i->movimento = movimento;
    const std::string_view razao = texto::aparar(motivo);
    // A blank reason stays null rather than being stored as empty text; a longer one is cut to 200
    // characters.
    if (!razao.empty()) i->motivo = texto::prefixo(razao, 200);
    i->novo_vencimento = novo_vencimento;
    // Added without a commit: the caller's write saves the order together with the change that
    // caused it, or neither.
    sessao.adicionar(i);
    return Json{{"instrucao", true}, {"ja_pendente", false}, {"detalhe", std::string(*rotulo) + " será enviada na próxima remessa."}};
}

// The entry for callers with no write open; code already inside one calls incluir_instrucao
// directly, as alterar_vencimento does.
Json registrar_instrucao(Sessao& sessao, int64_t boleto_id, std::string_view movimento, std::string_view motivo,
                         std::optional<Instante> novo_vencimento) {
    return escrever_do_arquivo(sessao, [&] { return incluir_instrucao(sessao, boleto_id, movimento, motivo, novo_vencimento); });
}

// When several orders wait, the newest (highest id) is the one shown. With none pending the result
// is a null Json, not an empty object.
Json instrucao_pendente(Sessao& sessao, int64_t boleto_id) {
    auto i = sessao.primeiro<InstrucaoBoleto>(
        "WHERE boleto_id = ? AND status = 'Pendente' AND ativo = 1 ORDER BY id DESC", {boleto_id});
    if (!i) return Json();
    // A movement without a label shows its raw text, so an unknown one still gives a readable
    // answer.
    const std::string rotulo(rotulo_movimento(i->movimento).value_or(i->movimento));
    return Json{{"movimento", i->movimento},
                {"rotulo", rotulo},
                {"detalhe", rotulo + " pendente: será enviada na próxima remessa ao banco."}};
}

// ---- PIX -------------------------------------------------------------------------------------

Json registrar_pix(Sessao& sessao, int64_t boleto_id, std::string_view payload) {
    return escrever_do_arquivo(sessao, [&] {
        auto b = boleto(sessao, boleto_id);
        // The barcode stands for "issued" here; a slip without one can't take a Pix code.
        if (!_tem(b->codigo_barras))
            falhar("Emita o boleto antes de anexar o QR: o Pix acompanha o título, não o substitui.");
        // The code is compared with the slip's value before anything is stored. All problems found
        // go into one message, a line each, and `brcode` is read only past that refusal.
        const auto c = core::boleto::brcode::conferir_contra_boleto(payload, b->valor);
        if (!c.ok) {
            std::string m = "O código Pix não confere com este boleto:";
            for (const auto& p : c.problemas) m += "\n· " + p;
            falhar(m);
        }
        b->pix_payload = std::string(texto::aparar(payload));
        // An empty txid is stored as null, while the answer below returns it as the empty text.
        b->pix_txid = c.brcode->txid.empty() ? std::nullopt : std::optional<std::string>(c.brcode->txid);
        return Json{{"id", b->id},
                    {"txid", c.brcode->txid},
                    {"url", c.brcode->url},
                    {"valor", c.brcode->valor},
                    {"detalhe", "QR Pix anexado. O boleto passa a sair com o código impresso."}};
    });
}

// Clears code and txid together, with no check of status or issue; a slip that has no Pix code
// passes too and stays as it was.
Json remover_pix(Sessao& sessao, int64_t boleto_id) {
    return escrever_do_arquivo(sessao, [&] {
        auto b = boleto(sessao, boleto_id);
        b->pix_payload = std::nullopt;
        b->pix_txid = std::nullopt;
        return Json{{"id", b->id}, {"detalhe", "QR Pix removido."}};
    });
}

// ---- due date --------------------------------------------------------------------------------

namespace {

std::optional<std::chrono::year_month_day> _data_iso(std::string_view t) {
    // Only the first ten characters are read, so a full timestamp gives just its day; anything
    // shorter is not a date.
    if (t.size() < 10) return std::nullopt;
    auto inst = ler_iso8601(t.substr(0, 10));
    if (!inst) return std::nullopt;
    return dia(*inst);
}

std::chrono::year_month_day _novo_vencimento(const Json& valor) {
    if (valor.is_string()) {
        const std::string& t = valor.get_ref<const std::string&>();
        if (auto d = _data_iso(texto::aparar(t))) return *d;
        falhar(fmt::format("Data inválida: {}.", t));
    }
    // Whatever isn't text is refused: null shows as nothing in the message, a number such as 5
    // shows as "5". No return follows because `falhar` throws.
    falhar(fmt::format("Data inválida: {}.", valor.is_null() ? std::string() : valor.dump()));
}

}  // namespace

// All the slip's refusals and the new barcode come before the first field is assigned. The slip's
// changes and the order to the bank then share one write, so neither is saved alone.
Json alterar_vencimento(Sessao& sessao, int64_t boleto_id, const Json& novo_vencimento) {
    return escrever_do_arquivo(sessao, [&] {
        auto b = boleto(sessao, boleto_id);
        if (_pago_ou_cancelado(*b))
            falhar("Boleto já está " + texto::minusculas(b->status) + "; não há vencimento a alterar.");
        if (!_tem(b->codigo_barras)) falhar("Emita o boleto antes: sem código de barras não há o que prorrogar.");
        const auto nova = _novo_vencimento(novo_vencimento);
        const auto antiga = dia(b->data_vencimento);
        // Whole days are compared, so a time of day in the stored due date doesn't make the same
        // date look new.
        if (nova == antiga) falhar("O vencimento informado é o mesmo que já está no título.");
        auto conta = conta_do_boleto(sessao, *b, SEM_CONTA_EMISSAO);
        const auto& bk = banco(*conta);
        // The same our-number, so the bank goes on recognising the title; only the factor moves.
        const std::string codigo = com_mensagens_do_boleto([&] {
            const std::string campo = bk.campo_livre(cedente(*conta), b->nosso_numero.value_or(""));
            return core::boleto::montar_codigo_barras(bk.codigo, nova, b->valor, campo);
        });
        // Noted before the fields are cleared below, since the notice about the removed QR depends
        // on it.
        const bool tinha_pix = _tem(b->pix_payload);
        b->data_vencimento = meia_noite(nova);
        b->codigo_barras = codigo;
        // Derived again from the new barcode: the two must change together, or the typed line and
        // the scanned bars would carry different due dates.
        b->linha_digitavel = core::boleto::linha_digitavel(codigo);
        // The code belonged to the charge with the old due date, so it is dropped rather than
        // printed beside the new one; registrar_pix can attach another.
        b->pix_payload = std::nullopt;
        b->pix_txid = std::nullopt;
        // A slip not yet registered gets no order, only the text saying none is needed, and its
        // due date still changes.
        Json instrucao = incluir_instrucao(sessao, b->id, "AlterarVencimento", "Prorrogação de vencimento", meia_noite(nova));
        Json avisos = Json::array({"A segunda via com a data nova precisa chegar ao cliente: o boleto anterior tem o "
                                   "vencimento antigo no código de barras."});
        if (tinha_pix) avisos.push_back("O QR Pix foi removido — peça ao banco o código da cobrança com o vencimento novo.");
        // `instrucao` is the explanatory text here, whereas executar_acao returns the yes or no
        // under that key and the text under `detalhe`.
        return Json{{"id", b->id},
                    {"de", core::boleto::nucleo::data_br(antiga)},
                    {"para", core::boleto::nucleo::data_br(nova)},
                    {"linha_digitavel", *b->linha_digitavel},
                    {"instrucao", instrucao["detalhe"]},
                    {"avisos", avisos}};
    });
}

}  // namespace pelmar::core::boleto_service
