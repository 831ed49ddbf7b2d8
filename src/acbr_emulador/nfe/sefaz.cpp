/*
 * Plays the homologation authority on the local disk: judges signed notes, cancels them, voids
 * number ranges and answers queries, leaving the XML files of each exchange. Each of these
 * operations opens a Registro, whose file lock spans the decision, so handles and processes
 * sharing one XML folder take turns. Business refusals come back as a cStat in Retorno, while
 * malformed arguments and disk failures are thrown as Falha. Operations that change the register
 * save their XML first and the entry last. The entries, one per document number, link the calls:
 * what autorizar writes is what consultar and the cancellations read.
 */
#include "sefaz.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <map>

#include <nlohmann/json.hpp>

#include "esquema.h"
#include "falhas.h"
#include "util.h"

namespace acbr_emulador {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// julgar compares this text and the next one exactly, so a difference in case or spacing rejects
// the note with 373 or 598.
constexpr std::string_view XPROD_HOMOLOGACAO = "NOTA FISCAL EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL";
constexpr std::string_view XNOME_HOMOLOGACAO = "NF-E EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL";
constexpr const char* VERSAO_APLICACAO = "PELMAR-HOM-4.00";
constexpr std::time_t PRAZO_CONTINGENCIA = 24 * 3600;    // after it an offline note is authorized with 150
constexpr std::time_t PRAZO_SUBSTITUICAO = 168 * 3600;  // cancellation by substitution, from authorization

// A document number as the register names it: issuer, model, series and number of the key.
std::string numero_da_chave(const std::string& chave) {
    // Cuts the 44-digit key by position: 2 digits of state, 4 of year and month, 14 of CNPJ, 2 of
    // model, 3 of series, 9 of number, then the rest. State, month and tail are left out, so two
    // keys of the same number meet in one file. Model 55, series 1, number 10 ends in
    // -55-001-000000010.
    return chave.substr(6, 14) + "-" + chave.substr(20, 2) + "-" + chave.substr(22, 3) + "-" + chave.substr(25, 9);
}

// The register of the authority, a folder in the XML folder: one small file per document number
// (issuer, model, series and number, all read from the key) holding the key that took it and its
// situation, the protocol sequence, and a lock held for the whole judgement. A lookup reads one
// file whatever the register's size; each file is replaced whole.
class Registro {
public:
    // Opening takes the exclusive lock and may wait for it. The lock belongs to the open
    // descriptor, so a second Registro on the same folder in the same thread would wait for the
    // first one forever: keep one alive at a time.
    explicit Registro(const fs::path& pasta_xml) : pasta_(pasta_xml / "sefaz_homologacao") {
        // The folders come first, as opening with O_CREAT makes the file but not its directory.
        criar_pastas(pasta_ / "numeros");
        // The sequence file is also the lock: it is never replaced, only rewritten in place.
        fs::path sequencia = pasta_ / "sequencia";
        fd_ = ::open(sequencia.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // No destructor runs after a constructor throws, so the descriptor is closed by hand.
        if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) {
            if (fd_ >= 0) ::close(fd_);
            throw Falha("O registro da SEFAZ de homologação em " + pasta_.string() + " não pôde ser aberto.");
        }
    }
    // Ends the turn: from here a waiting call can take the lock and sees what this one wrote.
    ~Registro() {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
    }
    // A copy would unlock and close the same descriptor a second time.
    Registro(const Registro&) = delete;
    Registro& operator=(const Registro&) = delete;

    // What the register holds for that document number: chave, situacao, nProt, dhRecbto.
    std::optional<json> numero(const std::string& numero) const {
        // A number without a file is free.
        auto t = ler_arquivo(pasta_ / "numeros" / (numero + ".json"));
        if (!t) return std::nullopt;
        json j = json::parse(*t, nullptr, false);
        if (!j.is_object()) return std::nullopt;
        return j;
    }
    // The key's entry: the entry of its number, when that number was taken by this very key.
    std::optional<json> nota(const std::string& chave) const {
        auto n = numero(numero_da_chave(chave));
        // The number may be held by another key, or by a voided range, whose chave is empty; in
        // both cases this key has no entry.
        if (!n || (*n)["chave"] != chave) return std::nullopt;
        return n;
    }
    // The next protocol: "1", the state, the year and a sequence of ten digits never repeated.
    std::string protocolo(const std::string& cUF) {
        // The zeroed buffer is read one byte short, so atoll finds a terminator. A new, empty file
        // counts as 0 and the first sequence is 1.
        char lido[32] = {0};
        ssize_t n = ::pread(fd_, lido, sizeof lido - 1, 0);
        long long seq = (n > 0 ? std::atoll(lido) : 0) + 1;
        std::string texto = std::to_string(seq);
        // Saved before the protocol is handed out: if this fails the call throws, and no number is
        // used without being recorded. The truncation removes whatever a longer text left behind.
        if (::pwrite(fd_, texto.data(), texto.size(), 0) != ssize_t(texto.size()) ||
            ::ftruncate(fd_, off_t(texto.size())) != 0)
            throw Falha("O registro da SEFAZ de homologação em " + pasta_.string() + " não pôde ser gravado.");
        char b[64];
        std::time_t agora = std::time(nullptr);
        std::tm tm{};
        gmtime_r(&agora, &tm);
        // State 35, the year 2025 (taken in UTC) and sequence 42 give 135250000000042, fifteen
        // digits.
        std::snprintf(b, sizeof b, "1%02d%02d%010lld", std::atoi(cUF.c_str()), tm.tm_year % 100, seq);
        return b;
    }
    // The file name comes from the entry's own key, which must be complete; voided numbers have
    // none and go through gravar_numero.
    void gravar(const json& nota) {
        gravar_arquivo(pasta_ / "numeros" / (numero_da_chave(nota["chave"]) + ".json"), nota.dump());
    }
    void gravar_numero(const std::string& numero, const json& entrada) {
        gravar_arquivo(pasta_ / "numeros" / (numero + ".json"), entrada.dump());
    }
    // Every document that reached the authority, one line each ("{chave} {cStat}"), so a test can
    // tell how many times a key was sent whatever the answers were.
    void anotar_envio(const std::string& chave, int cStat) {
        std::string linha = chave + " " + std::to_string(cStat) + "\n";
        int fd = ::open((pasta_ / "envios.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        // One append under the register's lock, so lines do not mix; a line written in part counts
        // as a failure.
        bool ok = fd >= 0 && ::write(fd, linha.data(), linha.size()) == ssize_t(linha.size());
        if (fd >= 0) ::close(fd);
        if (!ok) throw Falha("O registro da SEFAZ de homologação em " + pasta_.string() + " não pôde ser gravado.");
    }

private:
    fs::path pasta_;
    int fd_ = -1;
};


fs::path pasta_do_mes(const Servico& s, const std::string& chave) {
    if (!s.separar_por_mes) return s.pasta_xml;
    // The month is the one in the key, not today's, so a later cancellation is saved beside its
    // note: 2503 at position 2 leads to the folder 202503.
    return s.pasta_xml / ("20" + chave.substr(2, 4));
}

// Eight digits all alike, or each one more (or one less) than the one before.
bool sequencia_trivial(const std::string& c) {
    bool iguais = true, sobe = true, desce = true;
    // Each flag lasts only while every step fits its pattern. 11111111, 12345678 and 87654321 are
    // trivial; 89012345 is not, because 0 does not follow 9 here.
    for (size_t i = 1; i < c.size(); ++i) {
        iguais = iguais && c[i] == c[0];
        sobe = sobe && c[i] == c[i - 1] + 1;
        desce = desce && c[i] == c[i - 1] - 1;
    }
    return iguais || sobe || desce;
}

std::string xml_protocolo(const Retorno& r) {
    std::string t = "<protNFe versao=\"4.00\"><infProt><tpAmb>" + r.tpAmb + "</tpAmb><verAplic>" + VERSAO_APLICACAO +
                    "</verAplic><chNFe>" + r.chNFe + "</chNFe><dhRecbto>" + r.dhRecbto + "</dhRecbto>";
    // Without a protocol the element is left out, not written empty.
    if (!r.nProt.empty()) t += "<nProt>" + r.nProt + "</nProt>";
    // The reason is escaped because some texts contain markup characters, such as the angle
    // brackets in 731.
    t += "<cStat>" + std::to_string(r.cStat) + "</cStat><xMotivo>" + escapar_xml(r.xMotivo) + "</xMotivo></infProt></protNFe>";
    return t;
}

const char* DECLARACAO = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

void exigir_justificativa(const std::string& justificativa, const char* de_que) {
    // Blanks at the ends do not count: 15 and 255 pass, 14 and 256 are refused. The refusal is
    // thrown, so it never appears as a cStat.
    size_t n = caracteres(aparar(justificativa));
    if (n < 15 || n > 255)
        throw Falha("Justificativa " + std::string(de_que) + " com " + std::to_string(n) + " caracteres: use de 15 a 255.");
}

}  // namespace

// Also serves the codes a fault imposes: one missing from the table, say 999, gives a generic
// rejection text with the number instead of failing.
std::string motivo(int c) {
    // Built once, on first use; the order of the rows does not matter, since the map sorts them by
    // code.
    static const std::map<int, const char*> M{
        {100, "Autorizado o uso da NF-e"},
        {101, "Cancelamento de NF-e homologado"},
        {104, "Lote processado"},
        {107, "Serviço em Operação"},
        {108, "Serviço Paralisado Momentaneamente (curto prazo)"},
        {102, "Inutilização de número homologado"},
        {110, "Uso Denegado"},
        {128, "Lote de Evento Processado"},
        {135, "Evento registrado e vinculado a NF-e"},
        {150, "Autorizado o uso da NF-e, autorização fora de prazo"},
        {204, "Rejeição: Duplicidade de NF-e"},
        {205, "Rejeição: NF-e está denegada na base de dados da SEFAZ"},
        {206, "Rejeição: NF-e já está inutilizada na Base de dados da SEFAZ"},
        {207, "Rejeição: CNPJ do emitente inválido"},
        {208, "Rejeição: CNPJ do destinatário inválido"},
        {213, "Rejeição: CNPJ-Base do Emitente difere do CNPJ-Base do e-CNPJ que assinou"},
        {217, "Rejeição: NF-e não consta na base de dados da SEFAZ"},
        {218, "Rejeição: NF-e já está cancelada na base de dados da SEFAZ"},
        {222, "Rejeição: Protocolo de Autorização de Uso difere do cadastrado"},
        {225, "Rejeição: Falha no Schema XML da NFe"},
        {226, "Rejeição: Código da UF do Emitente diverge da UF autorizadora"},
        {241, "Rejeição: Um número da faixa já foi utilizado"},
        {256, "Rejeição: Uma NF-e da faixa já está inutilizada na Base de dados da SEFAZ"},
        {237, "Rejeição: CPF do destinatário inválido"},
        {252, "Rejeição: Ambiente informado diverge do Ambiente de recebimento"},
        {266, "Rejeição: Série utilizada fora da faixa permitida no Web Service (0-889)"},
        {301, "Uso Denegado: Irregularidade fiscal do emitente"},
        {373, "Rejeição: Descrição do primeiro item diferente de NOTA FISCAL EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL"},
        {598, "Rejeição: NF-e emitida em ambiente de homologação com Razão Social do destinatário diferente de NF-E EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL"},
        {302, "Uso Denegado: Irregularidade fiscal do destinatário"},
        {391, "Rejeição: Não informados os dados do cartão de crédito / débito nas Formas de Pagamento da Nota Fiscal"},
        {392, "Rejeição: Não informados os dados da operação de pagamento por cartão de crédito / débito"},
        {441, "Rejeição: Descrição do pagamento obrigatória para meio de pagamento 99- outros"},
        {464, "Rejeição: Código de Hash no QR-Code difere do calculado"},
        {501, "Rejeição: Prazo de cancelamento superior ao previsto na Legislação"},
        {531, "Rejeição: Total da BC ICMS difere do somatório dos itens"},
        {532, "Rejeição: Total do ICMS difere do somatório dos itens"},
        {533, "Rejeição: Total da BC ICMS-ST difere do somatório dos itens"},
        {534, "Rejeição: Total do ICMS-ST difere do somatório dos itens"},
        {537, "Rejeição: Total do Desconto difere do somatório dos itens"},
        {539, "Rejeição: Duplicidade de NF-e, com diferença na Chave de Acesso"},
        {557, "Rejeição: A Justificativa de entrada em contingência deve ser informada"},
        {564, "Rejeição: Total do Produto / Serviço difere do somatório dos itens"},
        {574, "Rejeição: O autor do evento diverge do emissor da NF-e"},
        {590, "Rejeição: Informado CST para emissor do Simples Nacional (CRT=1)"},
        {591, "Rejeição: Informado CSOSN para emissor que não é do Simples Nacional (CRT diferente de 1)"},
        {610, "Rejeição: Total da NF difere do somatório dos Valores compõe o valor Total da NF."},
        {611, "Rejeição: cEAN inválido"},
        {629, "Rejeição: Valor do Produto difere do produto Valor Unitário de Comercialização e Quantidade Comercial"},
        {682, "Rejeição: NFC-e substituta não consta autorizada em contingência off-line"},
        {703, "Rejeição: Data-Hora de Emissão posterior ao horário de recebimento"},
        {704, "Rejeição: NFC-e com Data-Hora de emissão atrasada"},
        {711, "Rejeição: NF-e com contingência off-line"},
        {725, "Rejeição: NFC-e com CFOP inválido"},
        {731, "Rejeição: CFOP de operação com Exterior e idDest <> 3"},
        {732, "Rejeição: CFOP de operação interestadual e idDest <> 2"},
        {733, "Rejeição: CFOP de operação interna e idDest <> 1"},
        {865, "Rejeição: Total dos pagamentos menor que o total da nota"},
        {866, "Rejeição: Ausência de troco quando o valor dos pagamentos informados for maior que o total da nota"},
        {869, "Rejeição: Valor do troco incorreto"},
        {897, "Rejeição: Código numérico em formato inválido"},
    };
    auto it = M.find(c);
    return it != M.end() ? it->second : "Rejeição: " + std::to_string(c);
}

// Returns the first status whose rule the note breaks, or 100 when none is broken, so the order of
// the tests decides what a note with several faults is told. It changes nothing in the register
// and does not ask whether the number is taken; autorizar does that. detalhe is filled for 225
// alone.
int julgar(const Documento& d, const Servico& s, const std::string& cnpj_certificado, std::time_t agora,
           std::string* detalhe) {
    // What the layout's schema refuses is refused before any rule is looked at.
    if (auto falha = falha_de_esquema(d.xml_assinado)) {
        if (detalhe) *detalhe = *falha;
        return 225;
    }
    if (d.tpAmb != "2") return 252;
    // A test document says so where a reader of the document looks first.
    if (d.mod == "65" && !d.itens.empty() && d.itens.front().xProd != XPROD_HOMOLOGACAO) return 373;
    // Applies only when there is a recipient to name.
    if (d.mod == "55" && d.tem_destinatario && d.dest_nome != XNOME_HOMOLOGACAO) return 598;
    if (!iguais_sem_caixa(d.emit_end.UF, s.uf)) return 226;
    if (!cnpj_valido(d.emit_cnpj)) return 207;
    // An absent recipient CNPJ or CPF is no error here; just a present one is checked.
    if (!d.dest_cnpj.empty() && !cnpj_valido(d.dest_cnpj)) return 208;
    if (!d.dest_cpf.empty() && !cpf_valido(d.dest_cpf)) return 237;
    // The first eight digits identify the company, so a certificate of one establishment signs for
    // the others. A certificate without a 14-digit CNPJ skips the rule.
    if (cnpj_certificado.size() == 14 && cnpj_certificado.substr(0, 8) != d.emit_cnpj.substr(0, 8)) return 213;
    // Compared as numbers, so 00000123 equals 000000123. stoll throws on text without a leading
    // number, so both fields must be numeric by this point.
    if (std::stoll(d.cNF) == std::stoll(d.nNF) || sequencia_trivial(d.cNF)) return 897;
    if (std::stoi(d.serie) > 889) return 266;
    // Offline contingency is for the consumer's receipt only; it needs when and why it began.
    const bool offline = d.tpEmis == "9";
    if (offline && d.mod == "55") return 711;
    if (offline && (!d.tem_dhCont || caracteres(d.xJust) < 15 || caracteres(d.xJust) > 256)) return 557;
    // Five minutes of clock difference are accepted. The limit for late arrival on the next line
    // is for online receipts alone, as an offline one is sent after the fact.
    if (d.dhEmi.instante > agora + 300) return 703;
    if (d.mod == "65" && !offline && d.dhEmi.instante < agora - 300) return 704;
    Valor soma_prod, soma_desc;
    for (auto& it : d.itens) {
        // SEM GTIN is the literal for goods without a barcode; any other content has to pass the
        // check.
        for (const std::string* g : {&it.cEAN, &it.cEANTrib})
            if (*g != "SEM GTIN" && !gtin_valido(*g)) return 611;
        // One cent either way absorbs the rounding of quantity times price: against 10.00, a vProd
        // of 10.01 passes and 10.02 gives 629.
        if ((it.vProd - it.qCom * it.vUnCom).abs() > centavos(1)) return 629;
        // Only items flagged 1 enter the product total, while the discounts below are added for
        // all items.
        if (it.indTot == "1") soma_prod = soma_prod + it.vProd;
        soma_desc = soma_desc + it.vDesc;
    }
    // Totals must match exactly; the cent of tolerance belongs to the item rule above.
    if (soma_prod != d.vProd) return 564;
    if (soma_desc != d.vDesc) return 537;
    Valor soma_bc, soma_icms, soma_bc_st, soma_st;
    for (auto& it : d.itens) {
        soma_bc = soma_bc + it.vBC;
        soma_icms = soma_icms + it.vICMS;
        soma_bc_st = soma_bc_st + it.vBCST;
        soma_st = soma_st + it.vICMSST;
    }
    if (soma_bc != d.vBC) return 531;
    if (soma_icms != d.vICMS) return 532;
    if (soma_bc_st != d.vBCST) return 533;
    if (soma_st != d.vST) return 534;
    // The substitution charged in the document is part of what the buyer pays.
    if (d.vNF != d.vProd - d.vDesc + d.vST + d.vFrete + d.vSeg + d.vOutro) return 610;
    // For a note of 90.00, a payment of 80.00 gives 865 and one of 100.00 without change gives
    // 866. With change, 9.00 gives 869 and 10.00 passes. Change declared on an exact payment has
    // to be zero.
    Valor pago;
    for (auto& p : d.pagamentos) pago = pago + p.vPag;
    if (pago < d.vNF) return 865;
    if (pago > d.vNF && !d.tem_troco) return 866;
    if (d.tem_troco && d.vTroco != pago - d.vNF) return 869;
    for (auto& p : d.pagamentos) {
        if (p.tPag == "99" && p.xPag.empty()) return 441;
        // These three means of payment need the card group. Its CNPJ and authorization code become
        // mandatory only when tpIntegra is 1, as the next line tests.
        if ((p.tPag == "03" || p.tPag == "04" || p.tPag == "17") && !p.tem_card) return 391;
        if (p.tem_card && p.tpIntegra == "1" && (p.CNPJ.empty() || p.cAut.empty())) return 392;
    }
    for (auto& it : d.itens) {
        // Regime 1 may not bring a CST, nor regime 3 a CSOSN; other values of crt are not tested.
        if (d.crt == "1" && !it.CST.empty()) return 590;
        if (d.crt == "3" && !it.CSOSN.empty()) return 591;
    }
    for (auto& it : d.itens) {
        // The first digit tells where the goods go and must agree with idDest: 5 inside the state,
        // 6 to another state, 7 abroad. Other first digits are not tested.
        char f = it.CFOP[0];
        if (f == '5' && d.idDest != "1") return 733;
        if (f == '6' && d.idDest != "2") return 732;
        if (f == '7' && d.idDest != "3") return 731;
    }
    if (d.mod == "65") {
        static const char* const PERMITIDOS[] = {"5101", "5102", "5103", "5104", "5115", "5405", "5656", "5667", "5933"};
        for (auto& it : d.itens) {
            bool ok = false;
            for (auto* p : PERMITIDOS) ok = ok || it.CFOP == p;
            if (!ok) return 725;
        }
        // Without a CSC on record for the issuer there is nothing to rebuild the hash with, so the
        // QR code goes unchecked. Otherwise its text is rebuilt, with the signature's digest for
        // an offline note, and must match character for character.
        if (auto registrado = csc_registrado(d.emit_cnpj)) {
            std::string esperado = offline ? texto_qrcode_offline(d, digest_value(d.xml_assinado), registrado->first,
                                                                  registrado->second)
                                           : texto_qrcode(d, registrado->first, registrado->second);
            if (esperado != d.qr_code) return 464;
        }
    }
    return 100;
}

// Judges one note, checks its number against the register, saves the XML and registers an
// authorized or denied result. A rejection is a normal return with its cStat. forcar replaces
// julgar but not the number check: a forced 100 for a key already authorized still gives 204.
Retorno autorizar(Documento& d, const Servico& s, const std::string& cnpj_certificado, std::optional<int> forcar) {
    Retorno r;
    r.chNFe = d.chave;
    r.cUF = d.cUF;
    r.tpAmb = d.tpAmb;
    // One instant serves the whole call, so the receipt date, the deadline tests and nRec agree.
    Momento recebido = agora();
    r.dhRecbto = iso(recebido);
    fs::path pasta = pasta_do_mes(s, d.chave);
    std::string envio = std::string(DECLARACAO) + "<enviNFe versao=\"4.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\">"
                        "<idLote>1</idLote><indSinc>1</indSinc>" + d.xml_assinado + "</enviNFe>";
    {
        // Taken before judging and released by the end of this block, once the entry is written;
        // otherwise two sends of one number could both find it free.
        Registro reg(s.pasta_xml);
        std::string detalhe;
        int cStat = forcar ? *forcar : julgar(d, s, cnpj_certificado, recebido.instante, &detalhe);
        // An offline note still authorized, past a day since its emission, is authorized late.
        if (cStat == 100 && d.tpEmis == "9" && recebido.instante - d.dhEmi.instante > PRAZO_CONTINGENCIA) cStat = 150;
        // Only outcomes that would take the number are checked against the register; a rejected
        // note takes none and keeps its own reason.
        if (cStat == 100 || cStat == 150 || cStat == 302 || cStat == 301) {
            // A resend of an authorized key falls to the last branch, which returns the protocol
            // registered the first time. That is how a caller recovers an answer it lost.
            if (auto ja = reg.numero(numero_da_chave(d.chave))) {
                // Has to come before the comparison of keys: a voided number has an empty chave
                // and would otherwise be reported as taken by another key, 539.
                if ((*ja)["situacao"] == "inutilizada")
                    cStat = 206;
                else if ((*ja)["chave"] != d.chave)
                    cStat = 539;
                else if ((*ja)["situacao"] == "denegada")
                    cStat = 205;
                else
                    cStat = 204, r.nProt = (*ja)["nProt"].get<std::string>();
            }
        }
        r.cStat = cStat;
        // Only the schema check fills detalhe, so the addition appears with 225 alone.
        r.xMotivo = detalhe.empty() ? motivo(cStat) : motivo(cStat) + ": " + detalhe;
        // The state code followed by the seconds since the epoch: 35 and 1700000000 give
        // 351700000000.
        r.nRec = std::string(d.cUF) + std::to_string(recebido.instante);
        // Rejections are noted too. It comes before the protocol is drawn, so a failure here uses
        // up no sequence number.
        reg.anotar_envio(d.chave, cStat);
        bool autorizada = cStat == 100 || cStat == 150;
        bool registra = autorizada || cStat == 301 || cStat == 302;
        // Rejections draw no protocol; after a 204, nProt holds the earlier one and must stay.
        if (registra) r.nProt = reg.protocolo(d.cUF);
        // Each file is replaced whole (a kill never leaves half of one); none is flushed to disk,
        // as the authority's own store and the system's database are what keep the outcome.
        gravar_arquivo(pasta / (d.chave + "-ped-env.xml"), envio);
        std::string retorno = std::string(DECLARACAO) +
                              "<retEnviNFe versao=\"4.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\">" +
                              xml_protocolo(r) + "<tpAmb>" + r.tpAmb + "</tpAmb><verAplic>" + VERSAO_APLICACAO +
                              "</verAplic><cUF>" + r.cUF + "</cUF><nRec>" + r.nRec +
                              "</nRec><cStatLote>104</cStatLote><xMotivoLote>Lote processado</xMotivoLote></retEnviNFe>";
        gravar_arquivo(pasta / (d.chave + "-pro-rec.xml"), retorno);
        r.arquivo = (pasta / (d.chave + "-pro-rec.xml")).string();
        // The -nfe.xml name is kept for authorized notes, because xml_autorizado finds them by it.
        // A resend answered with 204 rewrites the two files above but not this one.
        if (autorizada) {
            std::string proc = std::string(DECLARACAO) + "<nfeProc versao=\"4.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\">" +
                               d.xml_assinado + xml_protocolo(r) + "</nfeProc>";
            gravar_arquivo(pasta / (d.chave + "-nfe.xml"), proc);
            r.arquivo = (pasta / (d.chave + "-nfe.xml")).string();
        }
        // Registered last, once its files are saved: a key in the register always has them.
        if (registra) {
            // consultar, the cancellations, inutilizar and the number check above compare these
            // situation words, so a new one has to be considered in each of them.
            reg.gravar(json{{"chave", d.chave},
                            {"situacao", autorizada ? "autorizada" : "denegada"},
                            {"nProt", r.nProt},
                            {"dhRecbto", r.dhRecbto}});
        }
    }
    // The document keeps its outcome, so the printing that follows in Enviar, or a later call of
    // the session, works from a note that carries its protocol.
    d.cStat = std::to_string(r.cStat);
    d.xMotivo = r.xMotivo;
    d.nProt = r.nProt;
    d.dhRecbto = r.dhRecbto;
    return r;
}

Retorno consultar(const std::string& chave, const Servico& s) {
    // A malformed key is thrown as an error, while a well-formed one that is not registered is a
    // regular answer, 217.
    if (!chave_valida(chave)) throw Falha("Chave de acesso inválida: '" + chave + "' (44 dígitos com o dígito verificador).");
    // A mere query takes the lock too, so it waits for a judgement under way and sees its result.
    Registro reg(s.pasta_xml);
    Retorno r;
    r.chNFe = chave;
    r.cUF = chave.substr(0, 2);
    r.dhRecbto = iso(agora());
    auto n = reg.nota(chave);
    if (!n) {
        r.cStat = 217;
    } else {
        std::string sit = (*n)["situacao"];
        // What is neither authorized nor cancelled is a denied note: voided numbers have an empty
        // chave and never get past nota.
        r.cStat = sit == "autorizada" ? 100 : sit == "cancelada" ? 101 : 110;
        // For a cancelled note this is still the protocol of the authorization, as that of the
        // cancellation is stored under another name.
        r.nProt = (*n)["nProt"];
        r.dhRecbto = (*n)["dhRecbto"];
    }
    r.xMotivo = motivo(r.cStat);
    return r;
}

namespace {

// The substitute named by an event 110112, with the protocol of the note it cancels.
struct Substituicao {
    std::string protocolo, chave;
};

// One cancellation event, plain (110111) or by substitution (110112): judged and registered
// under the register's lock, its procEventoNFe saved beside the note.
Retorno registrar_cancelamento(const std::string& chave, const std::string& justificativa, const std::string& cnpj,
                               const Servico& s, const Substituicao* sub) {
    exigir_justificativa(justificativa, "do cancelamento");
    // Without a substitute the loop checks chave twice, which spares a null test inside.
    for (const std::string* k : {&chave, sub ? &sub->chave : &chave})
        if (!chave_valida(*k)) throw Falha("Chave de acesso inválida: '" + *k + "' (44 dígitos com o dígito verificador).");
    Retorno r;
    r.chNFe = chave;
    r.cUF = chave.substr(0, 2);
    Momento m = agora();
    r.dhRecbto = iso(m);
    // Held until the return, so the situation that is tested is still the one being replaced when
    // the entry is written.
    Registro reg(s.pasta_xml);
    auto nota = reg.nota(chave);
    // The issuer inside the key must be the one asking, and a substitute must come from the same
    // issuer. This is tested first, so a wrong CNPJ gives 574 even for an unknown key.
    if (so_digitos(cnpj) != chave.substr(6, 14) || (sub && sub->chave.substr(6, 14) != chave.substr(6, 14)))
        r.cStat = 574;
    else if (!nota)
        r.cStat = 217;
    else if ((*nota)["situacao"] == "cancelada")
        r.cStat = 218;
    else if ((*nota)["situacao"] == "denegada")
        r.cStat = 205;
    else
        r.cStat = 135;
    // A substitution must also quote the note's protocol (222), involve two model 65 notes with
    // the substitute authorized and offline (682), and come within 168 hours, 604800 seconds, of
    // the authorization (501). Position 34 of the key is the emission type, 9 for offline.
    if (r.cStat == 135 && sub) {
        auto nova = reg.nota(sub->chave);
        auto autorizada = ler_momento((*nota).value("dhRecbto", ""));
        if ((*nota)["nProt"] != sub->protocolo)
            r.cStat = 222;
        else if (chave.substr(20, 2) != "65" || sub->chave.substr(20, 2) != "65" || sub->chave[34] != '9' || !nova ||
                 (*nova)["situacao"] != "autorizada")
            r.cStat = 682;
        else if (!autorizada || m.instante - autorizada->instante > PRAZO_SUBSTITUICAO)
            r.cStat = 501;
    }
    r.xMotivo = motivo(r.cStat);
    // A refusal ends here: no protocol is drawn, no file is saved and the entry stays as it was.
    if (r.cStat != 135) return r;
    // From here the entry changes in memory only and reaches the register in the last step, after
    // the event's file. A failure in between leaves the note authorized and costs just a sequence
    // number.
    r.nProt = reg.protocolo(r.cUF);
    (*nota)["situacao"] = "cancelada";
    (*nota)["protocolo_cancelamento"] = r.nProt;
    std::string evento = sub ? "<tpEvento>110112</tpEvento><xEvento>Cancelamento por substituicao</xEvento><chNFeRef>" +
                                   sub->chave + "</chNFeRef>"
                             : "<tpEvento>110111</tpEvento><xEvento>Cancelamento</xEvento>";
    if (sub) (*nota)["substituta"] = sub->chave;
    std::string xml = std::string(DECLARACAO) +
                      "<procEventoNFe versao=\"1.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\"><retEvento "
                      "versao=\"1.00\"><infEvento><tpAmb>2</tpAmb><verAplic>" + VERSAO_APLICACAO +
                      "</verAplic><cStat>135</cStat><xMotivo>" + r.xMotivo + "</xMotivo><chNFe>" + chave + "</chNFe>" +
                      evento + "<dhRegEvento>" + r.dhRecbto + "</dhRegEvento><nProt>" + r.nProt + "</nProt><xJust>" +
                      escapar_xml(aparar(justificativa)) + "</xJust></infEvento></retEvento></procEventoNFe>";
    fs::path arquivo = pasta_do_mes(s, chave) / (chave + "-procEventoNFe.xml");
    gravar_arquivo(arquivo, xml);
    r.arquivo = arquivo.string();
    reg.gravar(*nota);
    return r;
}

}  // namespace

Retorno cancelar(const std::string& chave, const std::string& justificativa, const std::string& cnpj, const Servico& s) {
    return registrar_cancelamento(chave, justificativa, cnpj, s, nullptr);
}

Retorno substituir(const std::string& chave, const std::string& protocolo, const std::string& substituta,
                   const std::string& justificativa, const std::string& cnpj, const Servico& s) {
    Substituicao sub{protocolo, substituta};
    return registrar_cancelamento(chave, justificativa, cnpj, s, &sub);
}

// Voids a range of numbers: the whole of it is checked before the first entry is written, so a
// conflict leaves every number as it was.
Retorno inutilizar(const Inutilizacao& p, const Servico& s) {
    exigir_justificativa(p.justificativa, "da inutilização");
    std::string cnpj = so_digitos(p.cnpj);
    if (p.modelo != 55 && p.modelo != 65) throw Falha("Inutilizar: modelo " + std::to_string(p.modelo) + " (use 55 ou 65).");
    // At most 10000 numbers per request: 1 to 10000 passes, 1 to 10001 is refused. The tests
    // before the subtraction leave both ends positive and in order, so it cannot overflow.
    if (p.inicial < 1 || p.final < p.inicial || p.final > 999999999 || p.final - p.inicial >= 10000)
        throw Falha("Inutilizar: faixa de números inválida (" + std::to_string(p.inicial) + " a " + std::to_string(p.final) + ").");
    // Three digits of series and two of year keep the fixed widths that the names and the id below
    // depend on.
    if (p.serie < 0 || p.serie > 999 || p.ano < 0 || p.ano > 99)
        throw Falha("Inutilizar: série ou ano fora do formato (série 0 a 999, ano com 2 dígitos).");
    Retorno r;
    r.cUF = std::to_string(codigo_uf(s.uf));
    r.dhRecbto = iso(agora());
    Registro reg(s.pasta_xml);
    char b[64];
    // Must give exactly the form of numero_da_chave, or autorizar would not find the voided
    // numbers. The buffer is shared with the id below, so each use copies its text out at once.
    auto numero = [&](long long n) {
        std::snprintf(b, sizeof b, "%s-%02d-%03d-%09lld", cnpj.c_str(), p.modelo, p.serie, n);
        return std::string(b);
    };
    r.cStat = cnpj_valido(cnpj) ? 102 : 207;
    // Stops at the first number in use, because the status is then no longer 102: 256 if that
    // number was voided before, 241 if a note took it.
    for (long long n = p.inicial; r.cStat == 102 && n <= p.final; ++n)
        if (auto ja = reg.numero(numero(n))) r.cStat = (*ja)["situacao"] == "inutilizada" ? 256 : 241;
    r.xMotivo = motivo(r.cStat);
    if (r.cStat != 102) return r;
    r.nProt = reg.protocolo(r.cUF);
    // The widths 2 + 2 + 14 + 2 + 3 + 9 + 9 make 41 digits and put the year at position 2, where
    // the XML below reads it back.
    std::snprintf(b, sizeof b, "%02d%02d%s%02d%03d%09lld%09lld", std::atoi(r.cUF.c_str()), p.ano, cnpj.c_str(), p.modelo,
                  p.serie, p.inicial, p.final);
    std::string id = b;
    std::string xml = std::string(DECLARACAO) +
                      "<procInutNFe versao=\"4.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\"><retInutNFe versao=\"4.00\">"
                      "<infInut><tpAmb>2</tpAmb><verAplic>" + VERSAO_APLICACAO + "</verAplic><cStat>102</cStat><xMotivo>" +
                      r.xMotivo + "</xMotivo><cUF>" + r.cUF + "</cUF><ano>" + id.substr(2, 2) + "</ano><CNPJ>" + cnpj +
                      "</CNPJ><mod>" + std::to_string(p.modelo) + "</mod><serie>" + std::to_string(p.serie) +
                      "</serie><nNFIni>" + std::to_string(p.inicial) + "</nNFIni><nNFFin>" + std::to_string(p.final) +
                      "</nNFFin><dhRecbto>" + r.dhRecbto + "</dhRecbto><nProt>" + r.nProt + "</nProt><xJust>" +
                      escapar_xml(aparar(p.justificativa)) + "</xJust></infInut></retInutNFe></procInutNFe>";
    // Saved at the top of the XML folder, as a range has no key to take a month from.
    fs::path arquivo = s.pasta_xml / (id + "-procInutNFe.xml");
    gravar_arquivo(arquivo, xml);
    r.arquivo = arquivo.string();
    // All entries share one protocol. The empty chave marks a number without a note: it makes
    // autorizar answer 206 and keeps nota from matching.
    for (long long n = p.inicial; n <= p.final; ++n)
        reg.gravar_numero(numero(n), json{{"chave", ""}, {"situacao", "inutilizada"}, {"nProt", r.nProt}, {"dhRecbto", r.dhRecbto}});
    return r;
}

// Reports a running service without opening the register; the callers lay a pause or a forced
// status over it.
Retorno status_servico(const Servico& s) {
    Retorno r;
    r.cStat = 107;
    r.xMotivo = motivo(107);
    r.cUF = std::to_string(codigo_uf(s.uf));
    r.dhRecbto = iso(agora());
    return r;
}

// Goes by the file name alone and does not ask the register, so the XML of a note cancelled since
// is still found.
std::optional<fs::path> xml_autorizado(const std::string& chave, const Servico& s) {
    std::error_code ec;
    std::string nome = chave + "-nfe.xml";
    // Where this library saves it; other layouts (a folder copied by hand) are searched.
    fs::path direto = pasta_do_mes(s, chave) / nome;
    // The error_code forms make a missing folder a plain false instead of an exception.
    if (fs::is_regular_file(direto, ec)) return direto;
    if (!fs::is_directory(s.pasta_xml, ec)) return std::nullopt;
    // An error ends the walk, and the result is then the same as when nothing is found.
    for (auto it = fs::recursive_directory_iterator(s.pasta_xml, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->path().filename() == nome) return it->path();
    return std::nullopt;
}

}  // namespace acbr_emulador
