// The pure pieces of the offline NFC-e: the contingency key and its mod-11 digit, the offline QR
// Code text, how a failed send is read, dhCont and the transmission window, each against values
// worked by hand (or by the shell's sha1sum).
#include <gtest/gtest.h>

#include <cstdio>

#include "pelmar_core/base/texto.h"
#include "pelmar_core/services/fiscal/nfce_contingencia.h"

using namespace pelmar;
using namespace pelmar::core::nfce_contingencia;

namespace {

// Checks the contingency rules as plain functions, with no database or library: key, QR Code, ini
// rewriting, failure reading and time limits go in as values and come back as values or as
// ContingenciaInvalidaError. The QR Code hash is compared with one worked out by the shell, so the
// code isn't checked against itself. The helper here runs that command, gathers its output and
// strips trailing newlines; it gives an empty string if the command can't start, so its caller
// asserts the length first.
std::string saida(const std::string& comando) {
    std::string r;
    if (FILE* f = popen(comando.c_str(), "r")) {
        char b[256];
        while (size_t n = fread(b, 1, sizeof b, f)) r.append(b, n);
        pclose(f);
    }
    while (!r.empty() && r.back() == '\n') r.pop_back();
    return r;
}

}  // namespace

TEST(contingencia_chave, chave_de_contingencia_com_digito_modulo_11_trabalhado_a_mao) {
    // 35 2612 12345678000195 65 001 000000042 t 4821365c, weights 2..9 from the right, tpEmis
    // weighing 2 at position 35, the cNF's last digit weighing 2 as well:
    //   tpEmis 9, cNF ...9: 708 = 11 x 64 + 4  -> digit 11 - 4 = 7
    //   tpEmis 9, cNF ...4: 698 = 11 x 63 + 5  -> digit 6
    //   tpEmis 9, cNF ...7: 704 = 11 x 64 + 0  -> remainder 0 gives digit 0
    // (the normal keys' own digits, 1, 0 and 5, are not looked at: the digit is worked again).
    struct Caso {
        const char* normal;
        const char* contingencia;
    };
    // Going from tpEmis 1 to 9 adds 8 x 2 = 16 to the weighted sum. The first normal key sums 692
    // = 11 x 62 + 10, digit 1; with 16 more it is 708, digit 7.
    const Caso casos[] = {
        {"35261212345678000195650010000000421482136591", "35261212345678000195650010000000429482136597"},
        {"35261212345678000195650010000000421482136540", "35261212345678000195650010000000429482136546"},
        {"35261212345678000195650010000000421482136575", "35261212345678000195650010000000429482136570"},
    };
    for (auto& c : casos) EXPECT_EQ(chave_em_contingencia(c.normal), c.contingencia) << c.normal;
    // A short key and a 44-character key ending in a letter are both refused, even though that
    // last position would be replaced by the new digit.
    EXPECT_THROW(chave_em_contingencia("3526"), ContingenciaInvalidaError);
    EXPECT_THROW(chave_em_contingencia("3526121234567800019565001000000042148213659X"), ContingenciaInvalidaError);
}

TEST(contingencia_qrcode, digest_em_hexadecimal_dois_digitos_por_caractere) {
    EXPECT_EQ(digest_em_hexadecimal("A"), "41");
    // The characters of the base64 text are converted, not the bytes it encodes: z is 7a, + is 2b,
    // / is 2f and = is 3d. A SHA-1 digest takes 28 base64 characters, hence 56 hexadecimal digits.
    EXPECT_EQ(digest_em_hexadecimal("z+/="), "7a2b2f3d");
    EXPECT_EQ(digest_em_hexadecimal("09"), "3039");
    EXPECT_EQ(digest_em_hexadecimal(std::string(28, 'Q')).size(), 56u);
}

TEST(contingencia_qrcode, parametro_offline_com_dia_valor_digest_idcsc_e_hash) {
    QrCodeOffline q;
    q.chave = "35261212345678000195650010000000429482136597";
    q.tp_amb = 2;
    q.dia_emissao = 7;
    q.valor_total = Decimal::de_texto("20");
    q.digest_value = "z+/=";
    q.id_csc = "000001";
    q.csc = "CSC-HOMOLOGACAO-123";
    // dd with two digits, vNF with two places and a dot, IdCSC without its zeros.
    const std::string base = "35261212345678000195650010000000429482136597|2|2|07|20.00|7a2b2f3d|1";
    // The CSC is joined to the end of the hashed text but never appears in the QR Code itself.
    // printf adds no newline, which would change the hash; cut drops the file name column of
    // sha1sum and tr turns the digits to capitals.
    const std::string hash =
        saida("printf '%s' '" + base + "CSC-HOMOLOGACAO-123' | sha1sum | cut -c1-40 | tr a-f A-F");
    ASSERT_EQ(hash.size(), 40u);
    EXPECT_EQ(parametro_qrcode_offline(q), base + "|" + hash);
    EXPECT_EQ(texto_qrcode_offline("http://homologacao.sefaz.mg.gov.br/nfce/qrcode", q),
              "http://homologacao.sefaz.mg.gov.br/nfce/qrcode?p=" + base + "|" + hash);

    q.valor_total = Decimal::de_texto("1234.5");
    q.dia_emissao = 21;
    // Position 44 is just past the key, and 19 characters reach the first three of the digest, so
    // this slice holds the day and the value padded to two places.
    EXPECT_EQ(parametro_qrcode_offline(q).substr(44, 19), "|2|2|21|1234.50|7a2") << "vNF 1234.50, dia 21";
    q.digest_value.clear();
    EXPECT_THROW(parametro_qrcode_offline(q), ContingenciaInvalidaError) << "sem assinatura não há QR Code offline";
}

TEST(contingencia_documento, ini_ganha_tpemis_9_dhcont_e_xjust_na_identificacao) {
    // tpEmis also appears in pag001, so a replacement across the whole text would be caught here.
    // dhCont and xJust go right after the changed line.
    const std::string ini = "[infNFe]\nversao = 4.00\n\n[Identificacao]\ncNF = 48213659\ntpEmis = 1\ntpAmb = 2\n\n"
                            "[pag001]\ntpEmis = 1\n";
    EXPECT_EQ(ini_em_contingencia(ini, "21/12/2026 09:40:00", JUSTIFICATIVA_SEM_COMUNICACAO),
              "[infNFe]\nversao = 4.00\n\n[Identificacao]\ncNF = 48213659\ntpEmis = 9\ndhCont = 21/12/2026 09:40:00\n"
              "xJust = Sem comunicação com a SEFAZ\ntpAmb = 2\n\n[pag001]\ntpEmis = 1\n")
        << "só a seção Identificacao muda";
    // With no tpEmis line in Identificacao there is nothing to switch, and the text is refused
    // rather than returned as a normal note.
    EXPECT_THROW(ini_em_contingencia("[Identificacao]\ncNF = 1\n", "x", "y"), ContingenciaInvalidaError);
}

TEST(contingencia_justificativa, textos_cabem_na_regra_de_15_a_256_caracteres) {
    for (auto j : {JUSTIFICATIVA_SEM_COMUNICACAO, JUSTIFICATIVA_MODO_CONTINGENCIA}) {
        // Counted in characters and not bytes, since accented letters take two bytes each in
        // UTF-8.
        size_t n = texto::caracteres(j);
        EXPECT_GE(n, 15u) << j;
        EXPECT_LE(n, 256u) << j;
    }
    EXPECT_EQ(SITUACAO_CONTINGENCIA.size(), 12u) << "cabe na coluna status";
}

TEST(contingencia_falha, o_que_a_falha_diz_sobre_ter_chegado_a_sefaz) {
    struct Caso {
        const char* mensagem;
        Alcance alcance;
    };
    // What the queue may do next depends on this reading: Ninguem means the note surely didn't
    // arrive, Talvez that it may have and must be queried first. A timeout outweighs words about
    // connection, as in "Timeout de conexão com o servidor", because taking it for Ninguem could
    // send a note twice.
    const Caso casos[] = {
        {"Enviar falhou (código -10): Não foi possível conectar à SEFAZ.", Alcance::Ninguem},
        {"Socket Error # 10061 Connection refused", Alcance::Ninguem},
        {"Erro de conexão: host não encontrado", Alcance::Ninguem},
        {"A SEFAZ não respondeu a tempo (timeout); o pedido pode ter sido processado.", Alcance::Talvez},
        {"Timeout de conexão com o servidor", Alcance::Talvez},
        {"Connection timed out", Alcance::Talvez},
        {"O certificado venceu em 01/01/2026.", Alcance::Outra},
        {"[Produto001] NCM: '123' deve ter 8 dígitos.", Alcance::Outra},
    };
    for (auto& c : casos) EXPECT_EQ(alcance_da_falha(c.mensagem), c.alcance) << c.mensagem;
    // 108 and 109 are answers, yet they count as not reached because the service was stopped; 100
    // and 704 are verdicts on the note itself.
    EXPECT_EQ(alcance_do_cstat(108), Alcance::Ninguem);
    EXPECT_EQ(alcance_do_cstat(109), Alcance::Ninguem);
    EXPECT_EQ(alcance_do_cstat(100), Alcance::Outra);
    EXPECT_EQ(alcance_do_cstat(704), Alcance::Outra);
}

TEST(contingencia_prazo, janela_de_24_horas_a_partir_da_emissao) {
    const Instante emissao = instante_utc(2026, 12, 21, 10, 0, 0);
    using std::chrono::hours;
    using std::chrono::seconds;
    struct Caso {
        Instante agora;
        Prazo prazo;
    };
    // Both edges are tested: the last quarter opens at exactly 18 hours, and the 24th hour itself
    // is still inside, with one second more making it expired.
    const Caso casos[] = {
        {emissao + hours(1), Prazo::Dentro},
        {emissao + hours(17) + std::chrono::minutes(59), Prazo::Dentro},
        {emissao + hours(18), Prazo::PertoDoFim},  // the last quarter: 6 of 24 hours left
        {emissao + hours(24), Prazo::PertoDoFim},
        {emissao + hours(24) + seconds(1), Prazo::Vencido},
    };
    for (auto& c : casos) EXPECT_EQ(situacao_do_prazo(emissao, c.agora, 24), c.prazo) << iso8601(c.agora);
    EXPECT_EQ(situacao_do_prazo(emissao, emissao + hours(37), 48), Prazo::PertoDoFim) << "a quarta parte de 48 h";
    // Replacing an earlier note has its own limit of 168 hours, 7 days, also inclusive and
    // independent of the configured window.
    EXPECT_TRUE(substituicao_no_prazo(emissao, emissao + hours(168)));
    EXPECT_FALSE(substituicao_no_prazo(emissao, emissao + hours(168) + seconds(1)));
}

TEST(contingencia_prazo, dhcont_nunca_depois_da_emissao) {
    const Instante emissao = instante_utc(2026, 12, 21, 10, 0, 0);
    const Instante antes = instante_utc(2026, 12, 21, 9, 40, 0);
    // The result is the earlier of the two instants: 09:40 stands against an emission at 10:00, a
    // start at 10:01 is pulled back to 10:00, and with no recorded start the emission is used.
    EXPECT_EQ(inicio_da_contingencia(antes, emissao), antes);
    EXPECT_EQ(inicio_da_contingencia(emissao + std::chrono::minutes(1), emissao), emissao);
    EXPECT_EQ(inicio_da_contingencia(std::nullopt, emissao), emissao);
}

TEST(contingencia_qrcode, dia_da_emissao_na_hora_local) {
    // 02:00 UTC of the 21st is 23:00 of the 20th in São Paulo (UTC-3): dd is 20.
    const char* antes = std::getenv("TZ");
    // Copied because setenv may invalidate the pointer getenv returned. Whether TZ was set at all
    // is remembered too, so the end can restore or remove it and later tests keep their zone.
    std::string guardado = antes ? antes : "";
    setenv("TZ", "America/Sao_Paulo", 1);
    // Makes the C library read the new TZ; the variable alone may not affect conversions already
    // set up.
    tzset();
    EXPECT_EQ(dia_local(instante_utc(2026, 12, 21, 2, 0, 0)), 20);
    // 03:00 UTC is local midnight, the first instant of the new day, so the pair of checks sits on
    // both sides of the change.
    EXPECT_EQ(dia_local(instante_utc(2026, 12, 21, 3, 0, 0)), 21);
    if (antes) setenv("TZ", guardado.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}
