// Print jobs through our printer library to a file port (or a listener on 127.0.0.1): the bytes
// that reach the printer, checked against ESC/POS sequences written out here, and every failure
// with the message the operator reads.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "pelmar_core/models/empresa.h"
#include "pelmar_core/services/perifericos/impressao_service.h"
#include "services/perifericos/impressao/apoio_impressao.h"
#include "services/perifericos/impressao/decodificador.h"

using namespace pelmar;
using namespace pelmar::core;
using namespace pelmar::core::impressao_service;
using namespace std::string_literals;
using pelmar::teste::Ambiente;
using pelmar::teste::mensagem_de;
namespace fs = std::filesystem;

namespace {

// Held as std::string so the expected sequences below can be joined with +, which two plain
// literals would not allow.
const std::string ESC = "\x1b", GS = "\x1d";
const std::string INICIO = ESC + "@" + ESC + "t" + "\x10";  // reset, code table 16 (Windows-1252)

// A file that does not exist gives an empty string instead of an exception, so a job that wrote
// nothing shows up as a mismatch in the comparison. Binary mode keeps the bytes as they are.
std::string ler(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Each test stores a printer row with configurar, sends a job with imprimir or falha, and then
// reads what arrived with ler(porta). Row and job use separate sessions, so the job works from
// what was committed.
class Saida : public pelmar::teste::BancoDeImpressao {
protected:
    // The single printer row, with the port a file in this test's folder unless told otherwise.
    std::shared_ptr<ConfiguracaoImpressora> configurar(const std::function<void(ConfiguracaoImpressora&)>& ajuste = {}) {
        // Deleting the old row and adding the new one share one commit, so a test may call this
        // several times and still leave a single row.
        auto s = database::nova_sessao();
        s.iniciar_escrita();
        s.executar("DELETE FROM configuracoes_impressora");
        auto c = std::make_shared<ConfiguracaoImpressora>();
        c->ativo = true;
        c->porta = porta.string();
        // Runs after the defaults, so a test can change or clear the port. An empty std::function
        // has to be skipped because calling it throws.
        if (ajuste) ajuste(*c);
        s.adicionar(c);
        s.commit();
        return c;
    }
    // Without copias the number of copies is left to the stored row; a value given here takes its
    // place.
    Json imprimir(std::string_view texto, std::optional<int> copias = std::nullopt) {
        auto s = database::nova_sessao();
        return imprimir_texto(s, texto, copias);
    }
    // For jobs expected to be refused: runs one and hands back the message through mensagem_de.
    // The text rarely matters to these tests, hence the default of one letter.
    std::string falha(std::string_view texto = "x") {
        return mensagem_de([&] { imprimir(texto); });
    }

    Ambiente biblioteca{"PELMAR_ACBR_DIR", std::string(IMPRESSAO_PASTA_NOSSA)};
    // Built from dados of the base fixture, which exists before this member's initializer runs.
    // The file itself is not created here, so tests can check that a refused job left none behind.
    fs::path porta = dados.base() / "impressora.bin";
};

// The short receipt of these tests: centred bold name, accented line, rule, centred QR code.
const std::string CURTO = "</ce><n>LOJA</n></ce>\r\nCafé º…\r\n</linha_simples>\r\n</ce><qrcode>123</qrcode></ce>";

// Each command carries the count of the bytes after it, low byte first: "1A2" plus a zero byte is
// 4, "1P0" plus "123" is 6. The s suffix is needed on the pieces with a zero byte, since a plain
// literal would be cut there.
std::string qr_123() {
    return GS + "(k" + "\x04\x00"s + "1A2" + "\x00"s +  // model 2
           GS + "(k" + "\x03\x00"s + "1C" + "\x04" +    // module of 4 dots
           GS + "(k" + "\x03\x00"s + "1E1" +            // error correction M
           GS + "(k" + "\x06\x00"s + "1P0" + "123" +    // store the 3 data bytes
           GS + "(k" + "\x03\x00"s + "1Q0";             // print it
}

// The bytes of one copy of CURTO. The rule is fixed at ten dashes, so a test that compares with
// this must set colunas to 10. The argument goes out as a raw byte: '\x02' means two lines fed
// before the cut.
std::string curto_em_escpos(char linhas_no_fim) {
    // The closing </ce> of a line takes effect after its line break: the printer reads a
    // justification only at the start of a line.
    return INICIO +                                                                  //
           ESC + "a" + "\x01" + ESC + "E" + "\x01" + "LOJA" + ESC + "E" + "\x00"s + //
           "\n" + ESC + "a" + "\x00"s +                                              //
           "Caf\xE9 \xBA\x85" + "\n" +                                               //
           "----------" + "\n" +                                                     //
           ESC + "a" + "\x01" + qr_123() + "\n" + ESC + "a" + "\x00"s +             //
           ESC + "d" + std::string(1, linhas_no_fim) + GS + "V" + "\x01";
}

// A file the system refuses to open for writing, even to root (immutable), and undoes it after.
class ArquivoSemPermissao {
public:
    // An ordinary user is stopped by mode 0, but root passes over mode bits, so for root the file
    // gets the immutable attribute instead. A file system without that attribute leaves ok()
    // false, and the test then skips.
    explicit ArquivoSemPermissao(const fs::path& p) : p_(p) {
        // The temporary stream closes at the end of this statement, so the file is written before
        // access to it is taken away.
        std::ofstream(p_) << "ocupado";
        if (geteuid() != 0) {
            ok_ = chmod(p_.c_str(), 0) == 0;
            return;
        }
        int fd = open(p_.c_str(), O_RDONLY);
        int flags = 0;
        // The chain stops at the first failure. The new bit is added to the flags just read, so
        // the file's other attributes are kept when they are written back.
        ok_ = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
              (flags |= FS_IMMUTABLE_FL, ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
        // Noted apart from ok_, which is also true after the plain chmod, so the destructor knows
        // whether there is an attribute to clear.
        imutavel_ = ok_;
        if (fd >= 0) close(fd);
    }
    // Undoes the block before the test's folder is removed: an immutable file cannot be deleted,
    // even by root. It also runs when the test skips halfway.
    ~ArquivoSemPermissao() {
        if (imutavel_) {
            int fd = open(p_.c_str(), O_RDONLY);
            int flags = 0;
            if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
                flags &= ~FS_IMMUTABLE_FL;
                ioctl(fd, FS_IOC_SETFLAGS, &flags);
            }
            if (fd >= 0) close(fd);
        }
        // Comes after the attribute is cleared, because chmod is refused on an immutable file.
        chmod(p_.c_str(), 0644);
    }
    bool ok() const { return ok_; }

private:
    fs::path p_;
    bool ok_ = false, imutavel_ = false;
};

// A TCP socket bound to a free port of 127.0.0.1.
int socket_local(int& porta) {
    // The caller owns the returned descriptor and has to close it.
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still zero from a{}, which asks the system to choose a free one; getsockname
    // then tells which it was, in network byte order.
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    porta = ntohs(a.sin_port);
    return s;
}

// One connection on 127.0.0.1, read to its end.
class Ouvinte {
public:
    // The socket is listening before the constructor returns, so a client that connects at once
    // waits in the queue even if the thread has not reached accept yet.
    Ouvinte() {
        s_ = socket_local(porta_);
        listen(s_, 1);
        // Started in the body and not in an initializer, because recebido_ is declared after t_
        // and must exist before the thread appends to it.
        t_ = std::thread([this] {
            // Ten seconds for accept and for each read. Without the limit, a job that does not
            // connect would leave join waiting forever.
            timeval limite{10, 0};
            setsockopt(s_, SOL_SOCKET, SO_RCVTIMEO, &limite, sizeof limite);
            int c = accept(s_, nullptr, nullptr);
            if (c < 0) return;
            setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &limite, sizeof limite);
            char buf[4096];
            // Reads until the sender closes the connection, an error occurs or the time runs out,
            // so a job longer than the buffer is joined from several pieces.
            for (ssize_t k; (k = read(c, buf, sizeof buf)) > 0;) recebido_.append(buf, static_cast<size_t>(k));
            close(c);
        });
    }
    // The thread uses s_, so it is joined before the socket closes. The joinable test covers the
    // case where recebido() has already joined it.
    ~Ouvinte() {
        if (t_.joinable()) t_.join();
        close(s_);
    }
    int porta() const { return porta_; }
    // Waiting for the thread makes the text complete and lets this thread read it without a lock.
    // Call it once: a second join throws.
    std::string recebido() {
        t_.join();
        return recebido_;
    }

private:
    int s_ = -1, porta_ = 0;
    std::thread t_;
    std::string recebido_;
};

// Takes a port the system has just handed out and gives it back, so a connection to it is refused.
int porta_fechada() {
    int porta = 0;
    close(socket_local(porta));  // nobody listens there now
    return porta;
}

}  // namespace

// ---- the bytes at the port ----

TEST_F(Saida, cupom_curto_sai_em_escpos_com_centro_negrito_qr_corte_e_gaveta) {
    configurar([](ConfiguracaoImpressora& c) {
        c.colunas = 10;
        c.linhas_pular_no_fim = 2;
        c.abrir_gaveta = true;
    });
    const Json r = imprimir(CURTO);
    EXPECT_EQ(r.dump(), Json({{"porta", porta.string()}, {"copias", 1}}).dump());
    // The drawer pulse follows the cut, as ESC p with the bytes 0, 25 and 100. The s suffix
    // matters because the first of them is zero and a plain literal would add nothing.
    EXPECT_EQ(ler(porta), curto_em_escpos('\x02') + ESC + "p" + "\x00\x19\x64"s);
}

TEST_F(Saida, duas_copias_pedidas_saem_mesmo_com_uma_na_configuracao) {
    configurar([](ConfiguracaoImpressora& c) {
        c.colunas = 10;
        c.copias = 1;
    });
    EXPECT_EQ(imprimir(CURTO, 2)["copias"], 2);
    // Each copy is complete, with its own reset and its own cut. The test leaves
    // linhas_pular_no_fim alone, so three lines is the default.
    EXPECT_EQ(ler(porta), curto_em_escpos('\x03') + curto_em_escpos('\x03'));
    configurar([](ConfiguracaoImpressora& c) {
        c.colunas = 10;
        c.copias = 2;
    });
    EXPECT_EQ(imprimir(CURTO)["copias"], 2);  // none asked: the record's
    // Two copies and not four: the second job replaces what the first left in the file.
    EXPECT_EQ(ler(porta), curto_em_escpos('\x03') + curto_em_escpos('\x03'));
}

TEST_F(Saida, texto_puro_sai_sem_nenhum_byte_de_controle) {
    configurar([](ConfiguracaoImpressora& c) {
        c.modelo = 0;
        c.colunas = 10;
        c.linhas_pular_no_fim = 2;
        c.abrir_gaveta = true;  // a plain-text printer has no drawer command: nothing is sent
    });
    // Adds a tab and a raw ESC p, the drawer command, inside the text to be printed.
    imprimir(CURTO + "\r\n<n>tab\taqui</n>\x1b" "p");
    const std::string bytes = ler(porta);
    // Tags disappear and the QR code leaves its content, 123. The tab becomes a space and the ESC
    // a question mark. The last line's own break plus the two lines to skip make the three breaks
    // at the end.
    EXPECT_EQ(bytes, "LOJA\r\nCaf\xE9 \xBA\x85\r\n----------\r\n123\r\ntab aqui?p\r\n\r\n\r\n");
    // Read as unsigned, or an accented byte such as 0xE9 would be negative where char is signed
    // and fail the comparison.
    for (unsigned char c : bytes) EXPECT_TRUE(c >= 0x20 || c == '\r' || c == '\n') << int(c);
}

TEST_F(Saida, acentos_sairam_na_pagina_windows_1252_um_byte_por_caractere) {
    configurar([](ConfiguracaoImpressora& c) {
        c.linhas_pular_no_fim = 0;
        c.cortar_papel = false;
        c.espaco_entre_linhas = 30;
    });
    imprimir("Ação ÇÃO é Nº … € ✓ 日");
    // With no lines to skip and no cut, nothing follows the last break. The spacing of 30 goes out
    // as 0x1e. The euro sign has a byte in the code page, 0x80; the last two characters have none
    // and give one question mark each, although each takes three bytes in UTF-8.
    EXPECT_EQ(ler(porta), INICIO + ESC + "3" + "\x1e" + "A\xE7\xE3o \xC7\xC3O \xE9 N\xBA \x85 \x80 ? ?" + "\n");
}

TEST_F(Saida, impressora_de_rede_recebe_o_cupom_por_tcp) {
    Ouvinte ouvinte;
    const std::string endereco = "TCP:127.0.0.1:" + std::to_string(ouvinte.porta());
    configurar([&](ConfiguracaoImpressora& c) {
        c.porta = endereco;
        c.colunas = 10;
        c.linhas_pular_no_fim = 2;
    });
    EXPECT_EQ(imprimir(CURTO)["porta"], endereco);
    // recebido() returns once the connection has ended, so this also checks that the printing side
    // closes it.
    EXPECT_EQ(ouvinte.recebido(), curto_em_escpos('\x02'));
}

TEST_F(Saida, arquivo_de_configuracao_escrito_por_inteiro_na_pasta_impressao) {
    configurar([](ConfiguracaoImpressora& c) {
        c.modelo = 0;
        c.linhas_pular_no_fim = 0;
        c.cortar_papel = false;
        c.espaco_entre_linhas = 4;
        c.colunas = 0;
        // ajuste runs with the port already set, so this only puts blanks around it; the expected
        // file has the port trimmed.
        c.porta = "  " + c.porta.value() + " ";
    });
    imprimir("x");
    const fs::path pasta = dados.pelmar() / "impressao";
    const std::string esperado = "[Principal]\nTipoResposta = 2\nCodificacaoResposta = 0\nLogNivel = 1\nLogPath = " +
                                 pasta.string() + "\n\n[PosPrinter]\nModelo = 0\nPorta = " + porta.string() +
                                 "\nColunas = 48\nEspacoEntreLinhas = 4\nLinhasBuffer = 0\nLinhasEntreCupons = 0\n"
                                 "CortarPapel = 0\nControlePorta = 1\nTraduzirTags = 1\nIgnorarTags = 0\n\n";
    // The whole text is compared, so a key added, dropped or moved fails here. The zero columns
    // set above are expected as 48.
    EXPECT_EQ(ler(pasta / "acbrlib_posprinter.ini"), esperado);
    std::vector<std::string> arquivos;
    for (const auto& e : fs::directory_iterator(pasta)) arquivos.push_back(e.path().filename().string());
    EXPECT_EQ(arquivos, std::vector<std::string>{"acbrlib_posprinter.ini"});  // no temporary file left
}

// ---- failures, each with its message ----

TEST_F(Saida, sem_o_arquivo_da_biblioteca_nada_e_lido_e_nao_ha_portas) {
    // An empty folder takes the place of the library's folder for this test.
    pelmar::teste::PastaTemporaria vazia;
    Ambiente sem("PELMAR_ACBR_DIR", vazia.caminho().string());
    const std::string mensagem = "ACBrPosPrinter não instalado. Copie a DLL para lib/acbr (ver lib/acbr/LEIA-ME.md).";
    EXPECT_EQ(falha(), mensagem);  // no printer row yet: the library is checked first
    configurar();
    EXPECT_EQ(falha(), mensagem);
    EXPECT_TRUE(portas_disponiveis().empty());
    auto s = database::nova_sessao();
    // The operation reports the failure in its result, where imprimir throws the same message.
    EXPECT_EQ(imprimir_teste(s).dump(), Json({{"ok", false}, {"erro", mensagem}}).dump());
    // The configuration folder is not even created when there is no library to read it.
    EXPECT_FALSE(fs::exists(dados.pelmar() / "impressao"));
}

TEST_F(Saida, configuracao_ausente_sem_porta_ou_desligada) {
    const std::string nao_configurada =
        "Impressora não configurada. Informe a porta em Sistema → Configurações → Impressora.";
    EXPECT_EQ(falha(), nao_configurada);
    configurar([](ConfiguracaoImpressora& c) { c.porta.reset(); });
    EXPECT_EQ(falha(), nao_configurada);
    // A port of blanks counts as no port.
    configurar([](ConfiguracaoImpressora& c) { c.porta = " \t "; });
    EXPECT_EQ(falha(), nao_configurada);
    // The port is filled in here, so the message can only come from the switch.
    configurar([](ConfiguracaoImpressora& c) { c.ativo = false; });
    EXPECT_EQ(falha(), "A impressão está desativada nas configurações.");
    // The port is written into a line of the configuration file, where this line break would add a
    // second Modelo key.
    configurar([](ConfiguracaoImpressora& c) { c.porta = "/tmp/a\nModelo = 2"; });
    EXPECT_EQ(falha(), "A porta configurada contém caracteres de controle. Corrija-a em Sistema → Configurações → Impressora.");
    EXPECT_FALSE(fs::exists(porta));
}

TEST_F(Saida, porta_que_nao_abre_e_nomeada_na_mensagem) {
    const std::vector<std::string> portas = {
        (dados.base() / "nao-existe" / "impressora").string(),
        "/dev/usb/lp97",  // an unplugged printer: never created as a file
        "TCP:127.0.0.1:" + std::to_string(porta_fechada()),
        "TCP:sem-porta",
    };
    // The four ports differ in why they cannot be opened: an absent folder, an absent device, a
    // refused connection and an address without a port number. The operator gets the same message
    // for each, with the port as configured.
    for (const auto& p : portas) {
        configurar([&](ConfiguracaoImpressora& c) { c.porta = p; });
        EXPECT_EQ(falha(), "Não foi possível abrir a porta " + p +
                               ". Confira se a impressora está ligada e se a porta está correta.");
    }
    EXPECT_FALSE(fs::exists("/dev/usb/lp97"));
}

TEST_F(Saida, porta_recusada_por_permissao_diz_acesso_negado) {
    ArquivoSemPermissao recusada(porta);
    // Happens, for example, to root on a file system without the immutable attribute.
    if (!recusada.ok()) GTEST_SKIP() << "este sistema de arquivos não deixa recusar a escrita a este usuário";
    configurar();
    EXPECT_EQ(falha(), "Acesso negado à porta " + porta.string() + ". Outro programa pode estar usando-a.");
}

TEST_F(Saida, modelo_que_a_biblioteca_nao_fala_e_recusado_sem_escrever_na_porta) {
    configurar([](ConfiguracaoImpressora& c) { c.modelo = 2; });
    // The service puts the port, the method that failed and its code before the library's own
    // message.
    EXPECT_EQ(falha(), "Falha ao imprimir em " + porta.string() +
                           ": Ativar falhou (código -5): Modelo de impressora 2 não suportado por esta biblioteca; "
                           "ela fala os modelos 0 (texto puro), 1, 6, 9, 10 e 12 (ESC/POS)");
    // The model is refused before the port is opened, since opening it would have created the
    // file.
    EXPECT_FALSE(fs::exists(porta));
    // The library logs its failure in the folder the configuration names.
    EXPECT_NE(ler(dados.pelmar() / "impressao" / "posprinter.log").find("Ativar: Modelo de impressora 2"), std::string::npos);
}

// ---- the counter's operations through our library ----

TEST_F(Saida, venda_impressa_e_lida_de_volta_como_texto) {
    configurar([](ConfiguracaoImpressora& c) {
        c.rodape = "Volte sempre!";
        c.abrir_gaveta = true;
    });
    auto s = database::nova_sessao();
    s.iniciar_escrita();
    empresa_de_campinas(s, "MERCADO BOM PREÇO");
    auto v = std::make_shared<Venda>();
    v->numero = 152;
    // In UTC; the receipt is expected to show 17:42, three hours less.
    v->data = instante_utc(2026, 3, 5, 20, 42);
    // The items before their discounts: 25.90 + 9.90 + 3.00 = 38.80. Less the 3.00 of discount,
    // 35.80 is left.
    v->sub_total = Decimal::de_texto("38.80");
    v->desconto = Decimal::de_texto("3.00");
    v->total = Decimal::de_texto("35.80");
    v->pontos_gerados = 35;
    s.adicionar(v);
    // Gives the sale its id, which the items below need, without ending the transaction.
    s.flush();
    const std::vector<std::tuple<const char*, const char*, const char*, const char*, const char*, const char*>> itens = {
        {"ARROZ TIPO 1 5KG", "1", "25.90", "0", "25.90", nullptr},
        {"BANANA PRATA KG", "1.250", "7.92", "0", "9.90", nullptr},
        {"SABONETE ERVA-DOCE", "3", "1.00", "1.00", "2.00", "Leve 3 pague 2"},
    };
    for (const auto& [desc, q, p, d, t, promo] : itens) {
        auto i = std::make_shared<VendaItem>();
        i->venda_id = v->id;
        i->produto_id = 1;
        i->descricao = desc;
        i->quantidade = Decimal::de_texto(q);
        i->preco_unitario = Decimal::de_texto(p);
        i->desconto = Decimal::de_texto(d);
        i->total = Decimal::de_texto(t);
        // A null pointer means no promotion; building a std::string from it would be undefined.
        if (promo) i->promocao_descricao = promo;
        s.adicionar(i);
    }
    s.commit();

    auto leitura = database::nova_sessao();
    const Json r = imprimir_venda(leitura, v->id);
    EXPECT_EQ(r.dump(), Json({{"ok", true}, {"numero", 152}, {"porta", porta.string()}, {"copias", 1}}).dump());
    const std::string bytes = ler(porta);
    const std::string papel = pelmar::teste::decodificar_escpos(bytes, 48);
    // Both forms are saved before the checks on the lines, so they are there to look at when one
    // of those checks fails.
    fs::create_directories(IMPRESSAO_ARTEFATOS);
    std::ofstream(fs::path(IMPRESSAO_ARTEFATOS) / "cupom.escpos", std::ios::binary) << bytes;
    std::ofstream(fs::path(IMPRESSAO_ARTEFATOS) / "cupom.txt", std::ios::binary) << papel;

    std::vector<std::string> p;  // the paper's lines
    // f is set inside the substr call and the loop step moves just past it, so the final line
    // break does not produce an extra empty line.
    for (size_t i = 0, f; i < papel.size(); i = f + 1) p.push_back(papel.substr(i, (f = papel.find('\n', i)) - i));
    // Counted in characters, not bytes: Ç takes two bytes but one column, and (48 - 17) / 2 rounds
    // down to 15.
    EXPECT_EQ(p[0], std::string(15, ' ') + "MERCADO BOM PREÇO");  // 17 characters centred on 48
    EXPECT_EQ(p[4], std::string(48, '-'));
    EXPECT_EQ(p[5], std::string(16, ' ') + "CUPOM NAO FISCAL");
    // 9 characters, 23 blanks and 16 characters fill the 48 columns.
    EXPECT_EQ(p[6], "Venda 152" + std::string(23, ' ') + "05/03/2026 17:42");
    EXPECT_EQ(p[16], "    3 x 1,00" + std::string(32, ' ') + "2,00");
    EXPECT_EQ(p[21], "T O T A L " + std::string(28, ' ') + "3 5 , 8 0 ");  // 24 double-width characters: 48 columns
    EXPECT_EQ(p[22], "Pagamento" + std::string(31, ' ') + "Dinheiro");
    EXPECT_EQ(p[24], "* Leve 3 pague 2");
    EXPECT_EQ(p[27], std::string(17, ' ') + "Volte sempre!");
    EXPECT_EQ(p[28], std::string(11, ' ') + "Obrigado pela preferencia!");
    EXPECT_EQ(p[29], "");
    EXPECT_EQ(p[32], "- - - - - - corte - - - - - -");
    EXPECT_EQ(p[33], "[gaveta]");
    EXPECT_EQ(p.size(), 34u);
}

TEST_F(Saida, venda_ou_pedido_inexistente_nao_toca_a_biblioteca) {
    pelmar::teste::PastaTemporaria vazia;
    Ambiente sem("PELMAR_ACBR_DIR", vazia.caminho().string());
    auto s = database::nova_sessao();
    // The library's folder is empty here, yet the message is about the sale: the record is looked
    // up before the library.
    EXPECT_EQ(imprimir_venda(s, 77).dump(), Json({{"ok", false}, {"erro", "Venda 77 não encontrada."}}).dump());
    EXPECT_EQ(imprimir_pedido(s, 78).dump(), Json({{"ok", false}, {"erro", "Pedido 78 não encontrado."}}).dump());
}

TEST_F(Saida, falha_de_impressao_da_venda_vem_no_resultado_com_o_numero) {
    auto s = database::nova_sessao();
    s.iniciar_escrita();
    auto v = std::make_shared<Venda>();
    v->numero = 9;
    v->data = agora_utc();
    s.adicionar(v);
    auto p = std::make_shared<Pedido>();
    p->numero = 4;
    p->data_emissao = agora_utc();
    s.adicionar(p);
    s.commit();
    // No printer row was stored in this test. The sale and the order still return their numbers
    // beside the error, while the test page has none to return.
    const std::string msg = "Impressora não configurada. Informe a porta em Sistema → Configurações → Impressora.";
    EXPECT_EQ(imprimir_venda(s, v->id).dump(), Json({{"ok", false}, {"erro", msg}, {"numero", 9}}).dump());
    EXPECT_EQ(imprimir_pedido(s, p->id).dump(), Json({{"ok", false}, {"erro", msg}, {"numero", 4}}).dump());
    EXPECT_EQ(imprimir_teste(s).dump(), Json({{"ok", false}, {"erro", msg}}).dump());
}

TEST_F(Saida, pagina_de_teste_sai_sempre_em_uma_via) {
    configurar([](ConfiguracaoImpressora& c) {
        c.copias = 3;
        c.modelo = 0;
        c.linhas_pular_no_fim = 0;
        c.colunas = 20;
    });
    auto s = database::nova_sessao();
    EXPECT_EQ(imprimir_teste(s).dump(), Json({{"ok", true}, {"porta", porta.string()}, {"copias", 1}}).dump());
    const std::string papel = ler(porta);
    EXPECT_EQ(papel.find("TESTE DE IMPRESSAO"), 0u);
    // Searching from position 1 passes over the title found at 0, so a second copy would be seen,
    // although the row asks for three.
    EXPECT_EQ(papel.find("TESTE DE IMPRESSAO", 1), std::string::npos);
    // The ruler has as many digits as the row has columns, 20 here.
    EXPECT_NE(papel.find("\r\n12345678901234567890\r\n"), std::string::npos);
}

TEST_F(Saida, imprimir_ao_finalizar_exige_registro_ativo_automatico_e_com_porta) {
    auto s = database::nova_sessao();
    EXPECT_FALSE(deve_imprimir_ao_finalizar(s));
    struct Caso {
        bool ativo, automatico;
        std::optional<std::string> porta;
        bool esperado;
    };
    // The first case has everything needed; each of the others takes away one condition, with a
    // blank port and a null port tried separately.
    for (const Caso& c : std::vector<Caso>{{true, true, "/dev/usb/lp0", true},
                                           {false, true, "/dev/usb/lp0", false},
                                           {true, false, "/dev/usb/lp0", false},
                                           {true, true, "   ", false},
                                           {true, true, std::nullopt, false}}) {
        configurar([&](ConfiguracaoImpressora& r) {
            r.ativo = c.ativo;
            r.imprimir_ao_finalizar = c.automatico;
            r.porta = c.porta;
        });
        // A fresh session for each case, so that it reads the row configurar has just replaced.
        auto leitura = database::nova_sessao();
        EXPECT_EQ(deve_imprimir_ao_finalizar(leitura), c.esperado) << c.ativo << c.automatico << c.porta.value_or("null");
    }
}
