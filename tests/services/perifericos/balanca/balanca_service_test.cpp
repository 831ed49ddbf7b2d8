// The counter scale read through a pseudo-terminal with a simulated scale on the other side:
// the weight of each protocol family, the line settings, the unsteady plate, every failure the
// counter must show, and the station's own record choosing the port.
#include "pelmar_core/services/perifericos/balanca_service.h"

#include <gtest/gtest.h>
#include <termios.h>

#include <fstream>

#include "apoio/banco_de_teste.h"
#include "apoio/pasta_temporaria.h"
#include "pelmar_core/models/empresa.h"
#include "services/perifericos/balanca/simulador.h"

using namespace pelmar;
using namespace pelmar::core;
using namespace pelmar::core::balanca_service;
using namespace std::chrono_literals;
using pelmar::teste::BalancaSimulada;
using pelmar::teste::quadro;

namespace {

Decimal d(const char* t) { return Decimal::de_texto(t); }

// A std::string so it compares directly with recebido(), the log of every byte the simulator got.
// The simulator counts a request only for this byte.
const std::string ENQ(1, '\x05');

std::string repetido(const std::string& t, size_t n) {
    std::string r;
    for (size_t i = 0; i < n; ++i) r += t;
    return r;
}

}  // namespace

// ---- the weight ----

TEST(Balanca, cada_protocolo_le_o_peso_estavel_em_quilos_com_tres_casas) {
    // Both names get the same frame and must give the same reading. The simulator is built anew on
    // each pass, so the second protocol starts with an empty log.
    for (const char* protocolo : {"Toledo", "Filizola"}) {
        SCOPED_TRACE(protocolo);
        BalancaSimulada balanca({quadro("00375")});
        const Leitura l = ler_peso(balanca.porta(), 9600, protocolo);
        ASSERT_TRUE(l.ok) << l.erro;
        // The weight is optional and is dereferenced just below, so a missing one has to stop the
        // test here.
        ASSERT_TRUE(l.peso);
        // Comparing text also pins the scale: the five digits are thousandths of a kilo, so 00375
        // is 375 / 1000, written with exactly three places.
        EXPECT_EQ(l.peso->texto(), "0.375");
        // Bread at 16.90 the kilo: 0.375 x 16.90 = 6.3375, to the cent half-up 6.34.
        EXPECT_EQ((*l.peso * d("16.90")).quantizar(2), d("6.34"));
        EXPECT_TRUE(l.erro.empty());
        // One request, the ENQ byte alone.
        EXPECT_EQ(balanca.recebido(), ENQ);
    }
}

// Feeds bytes straight to the parser, with no port or timing involved, so each framing rule can be
// tried alone.
TEST(Balanca, quadros_da_balanca_lidos_byte_a_byte) {
    // Built apart from the digits because a hex escape in a literal takes every hex digit after
    // it: "\x02" written directly before 00375 would be read as one oversized escape.
    const std::string STX(1, '\x02'), ETX(1, '\x03');
    struct Caso {
        std::string bytes;
        std::optional<Estado> estado;  // none: no frame (yet)
        const char* peso;
    };
    // A weight needs STX, exactly five digits and ETX. Bytes that do not fit are skipped rather
    // than ending the search: noise, a doubled STX or the bad 0A375 may come first and the later
    // good frame is still found. The unsteady, negative and overload marks need the same letter
    // five times, so IIINN is no frame.
    const std::vector<Caso> casos = {
        {quadro("00375"), Estado::Peso, "0.375"},
        {quadro("00000"), Estado::Peso, "0.000"},
        {quadro("12345"), Estado::Peso, "12.345"},
        {quadro("99999"), Estado::Peso, "99.999"},
        {quadro("IIIII"), Estado::Instavel, nullptr},
        {quadro("NNNNN"), Estado::Negativo, nullptr},
        {quadro("SSSSS"), Estado::Sobrecarga, nullptr},
        {"\xff\x13#" + quadro("01250"), Estado::Peso, "1.250"},   // line noise before STX
        {STX + quadro("00375"), Estado::Peso, "0.375"},           // a stray STX first
        {quadro("0A375") + quadro("00400"), Estado::Peso, "0.400"},  // a bad frame, then a good one
        {quadro("00375").substr(0, 4), std::nullopt, nullptr},    // cut short
        {STX + "00375" + "\r", std::nullopt, nullptr},            // no ETX
        {quadro("0037"), std::nullopt, nullptr},                  // four characters
        {quadro("0.375"), std::nullopt, nullptr},                 // a decimal point is not this frame
        {quadro("-0375"), std::nullopt, nullptr},
        {quadro("IIINN"), std::nullopt, nullptr},
        {"00375" + ETX, std::nullopt, nullptr},                   // no STX
        {"", std::nullopt, nullptr},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        const auto q = _interpretar(c.bytes);
        // Both sides must agree on whether there is a frame. A mismatch ends the test, which keeps
        // the dereferences of q and c.estado below valid.
        ASSERT_EQ(q.has_value(), c.estado.has_value());
        if (!q) continue;
        EXPECT_EQ(q->estado, *c.estado);
        // Only the weight cases carry a text. For the other states the content of peso is left
        // unchecked.
        if (c.peso) {
            EXPECT_EQ(q->peso.texto(), c.peso);
        }
    }
}

TEST(Balanca, porta_fica_crua_8n1_na_velocidade_do_terminal_sem_controle_de_fluxo) {
    BalancaSimulada balanca({quadro("00375")});
    ASSERT_TRUE(ler_peso(balanca.porta(), 4800, "Toledo").ok);
    // Line settings belong to the device, not to one descriptor, so the simulator's own descriptor
    // shows what ler_peso set. The simulator leaves the line cooked, so the cleared flags below
    // are the service's doing.
    termios t{};
    ASSERT_EQ(tcgetattr(balanca.dispositivo(), &t), 0);
    EXPECT_EQ(cfgetispeed(&t), B4800);
    EXPECT_EQ(cfgetospeed(&t), B4800);
    // CSIZE is a mask of several bits, so the masked value is compared with CS8 as a whole instead
    // of being tested for non-zero.
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    // Left on, these would change or swallow bytes on the way in: CR and LF translated, the eighth
    // bit stripped, XON and XOFF taken as flow control.
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | ISTRIP), 0u);
    // ICANON would hold a frame back until a line break, and ISIG would treat the ETX as the
    // interrupt character.
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
}

TEST(Balanca, quadro_antigo_na_linha_e_descartado_antes_do_pedido) {
    BalancaSimulada balanca({quadro("00375")});
    // A weight sent before anyone asked (the previous customer's) sits in the line's input.
    balanca.crua();
    // The stale frame would read as 9.999, so it cannot be confused with the 0.375 that answers
    // the request.
    balanca.injetar(quadro("09999"));
    // Gives the stale frame time to reach the device's input. If it landed after the service's
    // discard, the test would no longer exercise that step.
    std::this_thread::sleep_for(50ms);
    const Leitura l = ler_peso(balanca.porta(), 9600, "Toledo");
    ASSERT_TRUE(l.ok) << l.erro;
    EXPECT_EQ(l.peso->texto(), "0.375");
}

// ---- the unsteady plate ----

TEST(Balanca, peso_instavel_pede_de_novo_a_cada_200_ms_ate_estabilizar) {
    // Each ENQ moves the script one answer on, so the third request is the first to get a weight.
    BalancaSimulada balanca({quadro("IIIII"), quadro("IIIII"), quadro("00375")});
    const Leitura l = ler_peso(balanca.porta(), 9600, "Filizola");
    ASSERT_TRUE(l.ok) << l.erro;
    EXPECT_EQ(l.peso->texto(), "0.375");
    const auto pedidos = balanca.pedidos();
    ASSERT_EQ(pedidos.size(), 3u);
    // The times are taken as the simulator reads each ENQ. Three requests give two gaps, hence the
    // start at 1.
    for (size_t i = 1; i < pedidos.size(); ++i) EXPECT_GE(pedidos[i] - pedidos[i - 1], 200ms);
    EXPECT_EQ(balanca.recebido(), repetido(ENQ, 3));
}

TEST(Balanca, peso_que_nunca_estabiliza_desiste_em_cerca_de_2_segundos) {
    // The last answer of a script repeats, so this single entry keeps the plate unsteady for as
    // long as the service asks.
    BalancaSimulada balanca({quadro("IIIII")});
    const auto inicio = std::chrono::steady_clock::now();
    const Leitura l = ler_peso(balanca.porta(), 9600, "Toledo");
    const auto duracao = std::chrono::steady_clock::now() - inicio;
    EXPECT_FALSE(l.ok);
    EXPECT_FALSE(l.peso);
    EXPECT_EQ(l.erro, "Peso instável — aguarde a balança estabilizar.");
    // Requests at least 200 ms apart and none started once 1.8 s had passed: at most 10. A few
    // at the very least, however slow the machine.
    const auto pedidos = balanca.pedidos();
    EXPECT_GE(pedidos.size(), 4u);
    // At the tightest spacing requests start at 0, 200, 400 and so on up to 1800 ms, which makes
    // 10.
    EXPECT_LE(pedidos.size(), 10u);
    EXPECT_GE(duracao, 1800ms);
    EXPECT_LT(duracao, 10s);  // bounded: the counter gets its answer
}

// ---- what the counter is told ----

TEST(Balanca, cada_falha_da_balanca_tem_a_sua_mensagem_sem_insistir) {
    struct Caso {
        const char* nome;
        std::string resposta;
        const char* erro;
    };
    // Must outlive casos, whose entries hold only the pointer from c_str().
    const std::string invalida(RESPOSTA_INVALIDA);
    const std::vector<Caso> casos = {
        {"negativo", quadro("NNNNN"), "Peso negativo — zere a balança."},
        {"sobrecarga", quadro("SSSSS"), "Peso acima da capacidade da balança."},
        {"silencio", "", "Balança não respondeu — confira o cabo e o produto no prato."},
        {"lixo", "\x15\xfe#@!\r\n", invalida.c_str()},
        {"quadro pela metade", quadro("00375").substr(0, 4), invalida.c_str()},
        {"letra no peso", quadro("0A375"), invalida.c_str()},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        BalancaSimulada balanca({c.resposta});
        const auto inicio = std::chrono::steady_clock::now();
        const Leitura l = ler_peso(balanca.porta(), 9600, "Toledo");
        EXPECT_LT(std::chrono::steady_clock::now() - inicio, 10s);
        EXPECT_FALSE(l.ok);
        EXPECT_FALSE(l.peso);
        EXPECT_EQ(l.erro, c.erro);
        // A repeated request would get the same answer and end in the same message, so only this
        // count reveals a retry.
        EXPECT_EQ(balanca.pedidos().size(), 1u);  // only an unsteady plate is asked again
    }
    // The cases above compare with the constant itself and would pass whatever it said. This fixes
    // its wording.
    EXPECT_EQ(invalida, "Resposta inválida da balança — confira a velocidade (baud) e o protocolo da porta.");
}

TEST(Balanca, silencio_depois_de_instavel_diz_que_nao_respondeu) {
    // The product was taken off while the plate settled: some scales then say nothing.
    BalancaSimulada balanca({quadro("IIIII"), ""});
    const Leitura l = ler_peso(balanca.porta(), 9600, "Toledo");
    EXPECT_FALSE(l.ok);
    EXPECT_EQ(l.erro, "Balança não respondeu — confira o cabo e o produto no prato.");
    EXPECT_EQ(balanca.pedidos().size(), 2u);
}

TEST(Balanca, porta_que_nao_abre_diz_qual_e_por_que) {
    teste::PastaTemporaria pasta;
    const std::string ausente = (pasta / "ttyUSB9").string();
    const std::string arquivo = (pasta / "arquivo").string();
    // The temporary stream closes at the end of this statement, so the file is complete before any
    // case tries to open it.
    std::ofstream(arquivo) << "x";
    struct Caso {
        std::string porta;
        int64_t baud;
        std::string erro;
    };
    // COM200 maps to number 199, and the message gives both the typed name and the device. The
    // 9601 case uses the missing path on purpose: being told of the speed, not of the port, shows
    // that the speed is checked first.
    const std::vector<Caso> casos = {
        {ausente, 9600, "Não foi possível abrir a porta da balança " + ausente + ": porta inexistente."},
        {"COM200", 9600, "Não foi possível abrir a porta da balança COM200 (/dev/ttyS199): porta inexistente."},
        {arquivo, 9600, "Não foi possível abrir a porta da balança " + arquivo + ": não é uma porta serial."},
        {pasta.caminho().string(), 9600,
         "Não foi possível abrir a porta da balança " + pasta.caminho().string() + ": é uma pasta, não uma porta."},
        {"ttyS0", 9600,
         "Não foi possível abrir a porta da balança ttyS0: nome de porta inválido (use COMn ou o caminho do "
         "dispositivo, como /dev/ttyUSB0)."},
        {"", 9600,
         "Não foi possível abrir a porta da balança (não informada): nome de porta inválido (use COMn ou o caminho do "
         "dispositivo, como /dev/ttyUSB0)."},
        {ausente, 9601, "Não foi possível abrir a porta da balança " + ausente + ": velocidade 9601 não suportada."},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.porta);
        const Leitura l = ler_peso(c.porta, c.baud, "Toledo");
        EXPECT_FALSE(l.ok);
        EXPECT_EQ(l.erro, c.erro);
    }
}

TEST(Balanca, protocolo_desconhecido_e_recusado_antes_de_abrir_a_porta) {
    BalancaSimulada balanca({quadro("00375")});
    const Leitura l = ler_peso(balanca.porta(), 9600, "Urano");
    EXPECT_FALSE(l.ok);
    EXPECT_EQ(l.erro, "Protocolo de balança não suportado: Urano.");
    // The port and speed are good, so the protocol alone causes the refusal, and the empty log
    // shows no request was sent.
    EXPECT_EQ(balanca.recebido(), "");
}

TEST(Balanca, nome_com_vira_dispositivo_serial_do_linux) {
    // COMn becomes /dev/ttyS(n-1) for n from 1 to 256, in either letter case and with blanks
    // around it. A leading zero or trailing letter is refused. The /dev/ paths pass unchanged,
    // while a bare or relative name gives none.
    const std::vector<std::pair<std::string, std::optional<std::string>>> casos = {
        {"COM1", "/dev/ttyS0"},
        {"COM2", "/dev/ttyS1"},
        {"com10", "/dev/ttyS9"},
        {" COM3 ", "/dev/ttyS2"},
        {"COM256", "/dev/ttyS255"},
        {"/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"/dev/serial/by-id/usb-Prolific-if00-port0", "/dev/serial/by-id/usb-Prolific-if00-port0"},
        {"COM0", std::nullopt},
        {"COM257", std::nullopt},
        {"COM01", std::nullopt},
        {"COM", std::nullopt},
        {"COMx", std::nullopt},
        {"COM1a", std::nullopt},
        {"ttyUSB0", std::nullopt},
        {"../dev/ttyS0", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [porta, esperado] : casos) {
        SCOPED_TRACE(porta);
        // Two empty optionals compare equal, so this one check covers refused names too.
        EXPECT_EQ(_dispositivo(porta), esperado);
    }
}

// ---- the station's record ----

namespace {

class BalancaDoTerminal : public teste::BancoDeTeste {
protected:
    // Registers a station and returns its id. The two flags are separate, the station's own and
    // its scale's, so a test can switch off either one alone.
    int64_t terminal(bool ativo, bool balanca_ativa, const std::string& porta, int64_t baud,
                     const std::string& protocolo) {
        auto t = std::make_shared<Terminal>();
        t->nome = "Caixa 1";
        // Incremented before use, giving CX1, CX2 and so on, so stations made in one test differ
        // in identificador though they share a name.
        t->identificador = "CX" + std::to_string(++criados_);
        t->ativo = ativo;
        t->balanca_ativa = balanca_ativa;
        t->balanca_porta = porta;
        t->balanca_baud = baud;
        t->balanca_protocolo = protocolo;
        auto s = database::nova_sessao();
        s.iniciar_escrita();
        s.adicionar(t);
        // The record has to be committed here because the tests read it through another session.
        s.commit();
        return t->id;
    }

    // GoogleTest builds a new fixture object for each test, so the count restarts at zero.
    int criados_ = 0;
};

}  // namespace

TEST_F(BalancaDoTerminal, terminal_le_a_balanca_pela_porta_velocidade_e_protocolo_do_cadastro) {
    BalancaSimulada balanca({quadro("00375")});
    const int64_t id = terminal(true, true, balanca.porta(), 2400, "Filizola");
    auto s = database::nova_sessao();
    const Leitura l = ler_balanca(s, id);
    ASSERT_TRUE(l.ok) << l.erro;
    EXPECT_EQ(l.peso->texto(), "0.375");
    termios t{};
    ASSERT_EQ(tcgetattr(balanca.dispositivo(), &t), 0);
    // The speed was given only in the record, so finding 2400 on the line shows it came from
    // there.
    EXPECT_EQ(cfgetospeed(&t), B2400);
}

TEST_F(BalancaDoTerminal, sem_balanca_ativa_no_terminal_nada_e_aberto) {
    BalancaSimulada balanca({quadro("00375")});
    // Both records point at the working simulator, so a read made by mistake would leave an ENQ in
    // its log.
    const int64_t desligada = terminal(true, false, balanca.porta(), 9600, "Toledo");
    const int64_t inativo = terminal(false, true, balanca.porta(), 9600, "Toledo");
    auto s = database::nova_sessao();
    // Four ways to have no scale: no station given, scale switched off, station inactive, and an
    // id that was never registered. All share one message.
    for (std::optional<int64_t> id : {std::optional<int64_t>(), std::optional<int64_t>(desligada),
                                      std::optional<int64_t>(inativo), std::optional<int64_t>(9999)}) {
        const Leitura l = ler_balanca(s, id);
        EXPECT_FALSE(l.ok);
        EXPECT_EQ(l.erro, "Nenhuma balança ativa neste terminal.");
    }
    EXPECT_EQ(balanca.recebido(), "");
}

TEST_F(BalancaDoTerminal, porta_do_cadastro_que_nao_existe_responde_sem_lancar) {
    teste::PastaTemporaria pasta;
    const std::string ausente = (pasta / "ttyUSB0").string();
    const int64_t id = terminal(true, true, ausente, 9600, "Toledo");
    auto s = database::nova_sessao();
    // An exception would fail the test here. The failure has to come back inside Leitura, worded
    // as in a direct ler_peso call and naming the port from the record.
    const Leitura l = ler_balanca(s, id);
    EXPECT_FALSE(l.ok);
    EXPECT_EQ(l.erro, "Não foi possível abrir a porta da balança " + ausente + ": porta inexistente.");
}
