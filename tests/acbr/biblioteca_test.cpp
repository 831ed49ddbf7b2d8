// The native-library binding against a small library built for these tests alone
// (biblioteca_teste.c): its sizes, codes and texts are set by each test, and it reports what
// reached it. The binding never knows which library it loads.
#include "pelmar_core/acbr/biblioteca.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "acbr/apoio_acbr.h"
#include "apoio/pasta_temporaria.h"

using namespace pelmar::core::acbr;
namespace fs = std::filesystem;
using pelmar::teste::Ambiente;
using pelmar::teste::mensagem_de;

namespace {

// The test library's control functions, reached through the same loaded copy the binding uses.
struct Controle {
    // Opening a file that is already loaded yields the same copy with the same globals, so what is
    // set here is what the binding meets. This handle stays open, which keeps the counters alive
    // between the sessions of a test.
    void* h = dlopen((std::string(ACBR_PASTA_TESTE) + "/libacbrnfe64.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    // The symbol is looked up on each call and a missing one throws. The cast checks nothing, so F
    // must match the C signature exactly.
    template <class F> F f(const char* nome) {
        void* p = h ? dlsym(h, nome) : nullptr;
        if (!p) throw std::runtime_error(std::string("biblioteca de teste sem ") + nome);
        return reinterpret_cast<F>(p);
    }
    void reiniciar() { f<void (*)()>("teste_reiniciar")(); }
    void inicializar_responde(int c) { f<void (*)(int)>("teste_definir_inicializar")(c); }
    // Sets the size of the answer in bytes and the codes returned by the first call and by the
    // repeated one. The answer runs from '<' to '>', so 4 bytes give "<..>".
    void resposta(long tamanho, int primeira = 0, int segunda = 0) {
        f<void (*)(long, int, int)>("teste_definir_resposta")(tamanho, primeira, segunda);
    }
    void texto_resposta(const char* t) { f<void (*)(const char*)>("teste_definir_texto_resposta")(t); }
    void ultimo(const char* t) { f<void (*)(const char*)>("teste_definir_ultimo")(t); }
    int chamadas_resposta() { return f<int (*)()>("teste_chamadas_resposta")(); }
    // The index counts calls from zero: 0 is the first attempt, 1 the repetition with a larger
    // buffer.
    int tamanho_recebido(int i) { return f<int (*)(int)>("teste_tamanho_recebido")(i); }
    int inicializacoes() { return f<int (*)()>("teste_inicializacoes")(); }
    int finalizacoes() { return f<int (*)()>("teste_finalizacoes")(); }
    std::string config() { return f<const char* (*)()>("teste_config")(); }
    std::string crypt() { return f<const char* (*)()>("teste_crypt")(); }
    std::string gravado() { return f<const char* (*)()>("teste_gravado")(); }
    std::string config_lida() { return f<const char* (*)()>("teste_config_lida")(); }
};

// Points the binding at the test folder for the duration of each test and starts it from a reset
// library. The reset matters because the library's settings and counters are global to the process
// and would otherwise carry over from the previous test.
class Binding : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so a library that did not
        // load is reported once, with the loader's own message.
        ASSERT_NE(controle.h, nullptr) << dlerror();
        controle.reiniciar();
    }
    Ambiente pasta{"PELMAR_ACBR_DIR", std::string(ACBR_PASTA_TESTE)};
    Controle controle;
};

// Counts the entries equal to the folder, byte for byte. For "/a:/b" the start goes 0, 3, 6 and
// stops past the size of 5; the <= lets an empty entry after a final colon be visited too.
size_t ocorrencias_no_path(const std::string& pasta) {
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    size_t n = 0, inicio = 0;
    while (inicio <= path.size()) {
        size_t fim = path.find(':', inicio);
        if (fim == std::string::npos) fim = path.size();
        if (path.substr(inicio, fim - inicio) == pasta) ++n;
        inicio = fim + 1;
    }
    return n;
}

}  // namespace

// ---- module table, folder, presence, diagnostic ----

TEST(Modulos, quatro_modulos_na_ordem_com_prefixos_e_arquivos_linux) {
    // Fatal on purpose: the loop below indexes MODULOS by the expected rows. The order is part of
    // the contract, since the diagnostic's list is also read by position further down.
    ASSERT_EQ(MODULOS.size(), 4u);
    const std::vector<std::array<std::string, 5>> esperado = {
        {"nfe", "NFE", "libacbrnfe64.so", "libacbrnfe32.so", "NF-e e NFC-e (modelos 55 e 65)"},
        {"nfse", "NFSE", "libacbrnfse64.so", "libacbrnfse32.so", "NFS-e (nota de serviço)"},
        {"boleto", "Boleto", "libacbrboleto64.so", "libacbrboleto32.so", "Boletos e remessa CNAB"},
        {"posprinter", "POS", "libacbrposprinter64.so", "libacbrposprinter32.so", "Impressora térmica ESC/POS"},
    };
    for (size_t i = 0; i < esperado.size(); ++i) {
        const auto& m = MODULOS[i];
        EXPECT_EQ((std::array<std::string, 5>{std::string(m.chave), std::string(m.prefixo), std::string(m.dll_64),
                                              std::string(m.dll_32), std::string(m.descricao)}),
                  esperado[i]);
    }
    EXPECT_EQ(TAMANHO_BUFFER, 8192);
    // 32 * 1024 * 1024 bytes. The limit itself is already refused; the largest answer accepted is
    // one byte less.
    EXPECT_EQ(TAMANHO_MAXIMO, 33554432);
}

TEST(Diretorio, variavel_definida_vence_e_vazia_ou_ausente_da_a_pasta_do_programa) {
    const fs::path padrao = ACBR_PASTA_PADRAO;
    {
        Ambiente a("PELMAR_ACBR_DIR", std::string("/opt/acbr"));
        EXPECT_EQ(diretorio_acbr(), fs::path("/opt/acbr"));
        EXPECT_EQ(caminho_dll("posprinter"), fs::path("/opt/acbr/libacbrposprinter64.so"));
        EXPECT_EQ(caminho_dll("nfse"), fs::path("/opt/acbr/libacbrnfse64.so"));
    }
    {
        Ambiente a("PELMAR_ACBR_DIR", std::string(""));
        // Both sides are made canonical because the same folder may be spelled in different ways,
        // and the weak form also works on a path that does not exist.
        EXPECT_EQ(fs::weakly_canonical(diretorio_acbr()), fs::weakly_canonical(padrao));
    }
    {
        Ambiente a("PELMAR_ACBR_DIR", std::nullopt);
        EXPECT_EQ(fs::weakly_canonical(diretorio_acbr()), fs::weakly_canonical(padrao));
        EXPECT_EQ(fs::weakly_canonical(caminho_dll("nfe")), fs::weakly_canonical(padrao / "libacbrnfe64.so"));
    }
}

TEST(Diretorio, chave_desconhecida_e_recusada_em_toda_parte) {
    EXPECT_EQ(mensagem_de([] { caminho_dll("sat"); }), "Módulo desconhecido: sat");
    // "NFE" is the prefix of a module, not its key: the lookup distinguishes case.
    EXPECT_EQ(mensagem_de([] { disponivel("NFE"); }), "Módulo desconhecido: NFE");
    // The lambda does no more than construct the object, so the refusal comes from the
    // constructor, before any abrir.
    EXPECT_EQ(mensagem_de([] { BibliotecaAcbr b("mdfe"); }), "Módulo desconhecido: mdfe");
    EXPECT_THROW(BibliotecaAcbr b(""), AcbrIndisponivelError);
}

TEST(Diretorio, disponivel_so_com_arquivo_regular) {
    pelmar::teste::PastaTemporaria pasta;
    Ambiente a("PELMAR_ACBR_DIR", pasta.caminho().string());
    EXPECT_FALSE(disponivel("nfe"));
    fs::create_directories(pasta / "libacbrnfe64.so");  // a folder of that name is no library
    EXPECT_FALSE(disponivel("nfe"));
    // One byte of text is enough: presence is about the file existing, not about whether it would
    // load.
    std::ofstream(pasta / "libacbrposprinter64.so") << "x";
    EXPECT_TRUE(disponivel("posprinter"));
}

TEST(Diagnostico, sem_a_pasta_nada_presente) {
    pelmar::teste::PastaTemporaria pasta;
    const fs::path ausente = pasta / "nao-existe";
    Ambiente a("PELMAR_ACBR_DIR", ausente.string());
    const auto d = diagnostico();
    EXPECT_EQ(d["diretorio"], ausente.string());
    EXPECT_EQ(d["diretorio_existe"], false);
    // The expected text is fixed, so this test assumes a 64-bit build.
    EXPECT_EQ(d["arquitetura"], "64 bits");
    ASSERT_EQ(d["modulos"].size(), 4u);
    for (const auto& m : d["modulos"]) {
        EXPECT_EQ(m["presente"], false) << m.dump();
        EXPECT_EQ(m["tamanho_mb"], 0) << m.dump();
    }
    EXPECT_EQ(d["completo"], false);
    EXPECT_EQ(d["algum_presente"], false);
    EXPECT_FALSE(fs::exists(ausente));  // looking creates nothing
}

TEST(Diagnostico, tamanhos_em_mb_com_uma_casa_e_empate_para_o_par) {
    pelmar::teste::PastaTemporaria pasta;
    Ambiente a("PELMAR_ACBR_DIR", pasta.caminho().string());
    auto criar = [&](const char* nome, std::uintmax_t bytes) {
        // resize_file needs an existing file. The temporary stream creates it empty and closes it
        // at the end of the statement, and the resize then sets the length without writing the
        // content.
        std::ofstream(pasta / nome).flush();
        fs::resize_file(pasta / nome, bytes);
    };
    criar("libacbrnfe64.so", 1572864);         // 1.5 MiB
    // 1310720 / 1048576 is exactly 1.25, which binary floating point holds without error, so this
    // is a true tie; rounding half up would give 1.3.
    criar("libacbrnfse64.so", 1310720);        // 1.25: ties to even, 1.2
    criar("libacbrposprinter64.so", 1376256);  // 1.3125: 1.3
    const auto d = diagnostico();
    EXPECT_EQ(d["diretorio_existe"], true);
    const auto& m = d["modulos"];
    ASSERT_EQ(m.size(), 4u);
    // Comparing the dumped text pins the order of the keys as well as their values.
    const std::string primeiro =
        R"j({"chave":"nfe","descricao":"NF-e e NFC-e (modelos 55 e 65)","arquivo":"libacbrnfe64.so","presente":true,"tamanho_mb":1.5})j";
    EXPECT_EQ(m[0].dump(), primeiro);
    EXPECT_EQ(m[1]["tamanho_mb"], 1.2);
    EXPECT_EQ(m[2]["chave"], "boleto");
    EXPECT_EQ(m[2]["arquivo"], "libacbrboleto64.so");
    EXPECT_EQ(m[2]["presente"], false);
    EXPECT_EQ(m[2]["tamanho_mb"], 0);
    EXPECT_EQ(m[3]["tamanho_mb"], 1.3);
    EXPECT_EQ(d["completo"], false);
    EXPECT_EQ(d["algum_presente"], true);
    // A file of zero bytes completes the set, so a size of 0 does not by itself mean the module is
    // absent.
    criar("libacbrboleto64.so", 0);
    EXPECT_EQ(diagnostico()["completo"], true);
}

// ---- opening and closing ----

TEST(Abrir, arquivo_ausente_diz_qual_e_onde) {
    pelmar::teste::PastaTemporaria pasta;
    Ambiente a("PELMAR_ACBR_DIR", pasta.caminho().string());
    // Constructing succeeds with no file in the folder; the absence surfaces in abrir.
    BibliotecaAcbr b("posprinter");
    EXPECT_EQ(mensagem_de([&] { b.abrir(); }),
              "libacbrposprinter64.so não encontrada em " + pasta.caminho().string() +
                  ". Baixe o ACBrLib do Projeto ACBr e copie as DLLs para essa pasta.");
    EXPECT_FALSE(b.aberta());
}

TEST(Abrir, arquivo_que_nao_carrega_pede_conferir_bits_e_dependencias) {
    pelmar::teste::PastaTemporaria pasta;
    Ambiente a("PELMAR_ACBR_DIR", pasta.caminho().string());
    std::ofstream(pasta / "libacbrnfse64.so") << "isto não é uma biblioteca";
    BibliotecaAcbr b("nfse");
    try {
        b.abrir();
        FAIL() << "deveria recusar";
    } catch (const AcbrIndisponivelError& e) {
        const std::string m = e.what();
        // rfind with position 0 is a "starts with" test. The middle of the message is the loader's
        // own text, which varies between systems, so the fixed opening and two words of the advice
        // are checked instead of the whole.
        EXPECT_EQ(m.rfind("Falha ao carregar libacbrnfse64.so: ", 0), 0u) << m;
        EXPECT_NE(m.find("64 bits"), std::string::npos) << m;
        EXPECT_NE(m.find("depende"), std::string::npos) << m;
    }
    EXPECT_FALSE(b.aberta());
}

TEST_F(Binding, inicializar_recebe_config_e_chave_e_fechar_finaliza) {
    {
        // The space and the accented letters show that the path reaches the library unaltered.
        BibliotecaAcbr b("nfe", "/tmp/conf ção.ini", "chave");
        b.abrir();
        EXPECT_TRUE(b.aberta());
        EXPECT_EQ(controle.config(), "/tmp/conf ção.ini");
        EXPECT_EQ(controle.crypt(), "chave");
        EXPECT_EQ(b.nome(), "Biblioteca de teste");
        EXPECT_EQ(b.versao(), "0.1.2");
        EXPECT_EQ(b.ler_valor("Principal", "LogNivel"), "Principal/LogNivel");  // answer trimmed
        b.gravar_valor("NFe", "Ambiente", "1");
        b.ler_config("/x.ini");
        EXPECT_EQ(controle.config_lida(), "/x.ini");
        b.gravar_config();
        // The library notes reading and writing of the configuration in the same text, so this
        // replaces the "/x.ini" seen above.
        EXPECT_EQ(controle.config_lida(), "gravar:");
        // The record holds this entry alone: opening without a certificate password wrote nothing
        // of its own.
        EXPECT_EQ(controle.gravado(), "[NFe]Ambiente=1;");
        b.fechar();
        EXPECT_FALSE(b.aberta());
        EXPECT_EQ(controle.finalizacoes(), 1);
        b.fechar();  // closed: nothing happens
        EXPECT_EQ(controle.finalizacoes(), 1);
    }
    // With configuration and key left out, the library must receive empty strings.
    BibliotecaAcbr padrao("nfe");
    padrao.abrir();
    EXPECT_EQ(controle.config(), "");
    EXPECT_EQ(controle.crypt(), "");
    EXPECT_EQ(controle.inicializacoes(), 2);  // a fresh handle each session, from the same loaded file
}

TEST_F(Binding, inicializar_com_resultado_positivo_e_falha_e_deixa_fechada) {
    // For Inicializar a positive code is a failure, unlike the other calls, where 7 or 2 counts as
    // success.
    controle.inicializar_responde(1);
    BibliotecaAcbr b("nfe");
    try {
        b.abrir();
        FAIL() << "deveria recusar";
    } catch (const AcbrLibError& e) {
        EXPECT_STREQ(e.what(), "Inicializar falhou (código 1): não foi possível inicializar a biblioteca");
        EXPECT_EQ(e.metodo(), "Inicializar");
        EXPECT_EQ(e.codigo(), 1);
    }
    EXPECT_FALSE(b.aberta());
    EXPECT_EQ(mensagem_de([&] { b.chamar("Codigo", 0); }), "Biblioteca não inicializada.");
    b.fechar();
    // An initialisation that failed leaves nothing to finalise, so fechar must not reach the
    // library.
    EXPECT_EQ(controle.finalizacoes(), 0);
}

TEST_F(Binding, senha_do_certificado_vai_so_para_o_handle_aberto) {
    BibliotecaAcbr sem("nfe", "/c.ini");
    sem.abrir();
    // The record is still empty after a whole session without a password, so the text checked at
    // the end comes from the second session alone.
    EXPECT_EQ(controle.gravado(), "");
    sem.fechar();
    // The third argument is the configuration key, left empty here; the fourth is the password,
    // written under [DFe] once the handle is open.
    BibliotecaAcbr com("nfe", "/c.ini", "", "s3nh@ é");
    com.abrir();
    EXPECT_EQ(controle.gravado(), "[DFe]Senha=s3nh@ é;");
}

TEST_F(Binding, uso_em_escopo_fecha_tambem_quando_sai_por_erro) {
    BibliotecaAcbr b("nfe");
    try {
        // The guard opens in its constructor and closes in its destructor. Unwinding destroys it
        // before the handler runs, so the session is already closed when the checks below are
        // made.
        UsoAcbr uso(b);
        EXPECT_TRUE(b.aberta());
        b.chamar("Inexistente");
        FAIL() << "deveria recusar";
    } catch (const AcbrIndisponivelError& e) {
        // The symbol name is the module's prefix, an underscore and the method. A missing function
        // raises AcbrIndisponivelError, not the error used for failing codes.
        EXPECT_STREQ(e.what(), "A função NFE_Inexistente não existe nesta versão da biblioteca.");
    }
    EXPECT_FALSE(b.aberta());
    EXPECT_EQ(controle.finalizacoes(), 1);
    {
        BibliotecaAcbr c("nfe");
        c.abrir();
    }  // the destructor closes an open session too
    EXPECT_EQ(controle.finalizacoes(), 2);
}

TEST_F(Binding, pasta_entra_no_path_uma_vez_em_cem_aberturas) {
    const std::string pasta = ACBR_PASTA_TESTE;
    // A fixed PATH makes the exact comparison below possible, and the destructor puts the real one
    // back.
    Ambiente path("PATH", std::string("/usr/bin:/bin"));
    for (int i = 0; i < 100; ++i) {
        BibliotecaAcbr b("nfe");
        UsoAcbr uso(b);
    }
    // The folder goes in front and stays there after the session closes, so the next 99 openings
    // must recognise it instead of adding it again.
    EXPECT_EQ(std::string(std::getenv("PATH")), pasta + ":/usr/bin:/bin");
    EXPECT_EQ(ocorrencias_no_path(pasta), 1u);
    EXPECT_EQ(controle.inicializacoes(), 100);
    EXPECT_EQ(controle.finalizacoes(), 100);
}

TEST_F(Binding, entrada_do_path_que_difere_so_em_caixa_ou_brancos_ja_conta) {
    std::string maiusculas = ACBR_PASTA_TESTE;
    // toupper is undefined for a negative char, which accented bytes in the path could be, hence
    // the cast to unsigned char.
    for (auto& c : maiusculas) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The first entry differs in case and in blanks, the second in blanks alone. Either must count
    // as the folder, leaving PATH exactly as it was.
    for (const std::string& entrada : {"  " + maiusculas + " ", std::string(" ") + ACBR_PASTA_TESTE + "\t"}) {
        const std::string antes = "/usr/bin:" + entrada + ":/bin";
        Ambiente path("PATH", antes);
        BibliotecaAcbr b("nfe");
        b.abrir();
        EXPECT_EQ(std::string(std::getenv("PATH")), antes);
    }
    Ambiente vazio("PATH", std::string(""));
    BibliotecaAcbr b("nfe");
    b.abrir();
    EXPECT_EQ(std::string(std::getenv("PATH")), ACBR_PASTA_TESTE);  // no empty entry (the current folder)
}

// ---- calls and the response buffer ----

TEST_F(Binding, resposta_que_cabe_no_primeiro_buffer_custa_uma_chamada) {
    BibliotecaAcbr b("nfe");
    UsoAcbr uso(b);
    // Exactly the size of the first buffer: an answer that fills it completely is whole and needs
    // no second call. One byte more does, as the next test shows.
    controle.resposta(8192);
    const std::string r = b.chamar_com_resposta("Responder");
    EXPECT_EQ(r.size(), 8192u);
    EXPECT_EQ(r.front(), '<');
    EXPECT_EQ(r.back(), '>');
    EXPECT_EQ(controle.chamadas_resposta(), 1);
    EXPECT_EQ(controle.tamanho_recebido(0), 8192);
}

TEST_F(Binding, tamanho_informado_maior_repete_com_buffer_exato) {
    // The two edges of the repeated call: one byte more than the first buffer holds, and one byte
    // less than the refused maximum.
    for (long tamanho : {8193L, 33554431L}) {
        // The call counter and the recorded sizes add up across rounds, so each round has to start
        // from zero.
        controle.reiniciar();
        controle.resposta(tamanho);
        BibliotecaAcbr b("nfe");
        UsoAcbr uso(b);
        const std::string r = b.chamar_com_resposta("Responder");
        EXPECT_EQ(r.size(), static_cast<size_t>(tamanho));
        EXPECT_EQ(r.back(), '>');
        EXPECT_EQ(controle.chamadas_resposta(), 2);
        EXPECT_EQ(controle.tamanho_recebido(0), 8192);
        EXPECT_EQ(controle.tamanho_recebido(1), tamanho);
    }
}

TEST_F(Binding, tamanho_de_32_mib_e_recusado_sem_nova_chamada) {
    controle.resposta(33554432);
    BibliotecaAcbr b("nfe");
    UsoAcbr uso(b);
    try {
        b.chamar_com_resposta("Responder");
        FAIL() << "deveria recusar";
    } catch (const AcbrLibError& e) {
        // The announced size alone decides the refusal. Code -1 is the binding's own, since the
        // library's call returned 0 here.
        EXPECT_STREQ(e.what(), "Responder falhou (código -1): resposta absurdamente grande (33554432 bytes)");
        EXPECT_EQ(e.codigo(), -1);
    }
    EXPECT_EQ(controle.chamadas_resposta(), 1);
}

TEST_F(Binding, falha_na_primeira_ou_na_chamada_repetida_traz_o_ultimo_retorno) {
    struct Caso {
        long tamanho;
        int primeira, segunda;
        std::string esperado;
        int chamadas;
    };
    const std::vector<Caso> casos = {
        {20, -4, 0, "Responder falhou (código -4): Certificado não encontrado", 1},
        {9000, 0, -7, "Responder falhou (código -7): Certificado não encontrado", 2},
        {9000, 3, -9, "Responder falhou (código -9): Certificado não encontrado", 2},
    };
    for (const auto& c : casos) {
        controle.reiniciar();
        controle.resposta(c.tamanho, c.primeira, c.segunda);
        // The blanks and the line break around the text must be gone from the message.
        controle.ultimo("  Certificado não encontrado\r\n");
        BibliotecaAcbr b("nfe");
        UsoAcbr uso(b);
        EXPECT_EQ(mensagem_de([&] { b.chamar_com_resposta("Responder"); }), c.esperado);
        // Fetching the library's last message is not counted as one more Responder call.
        EXPECT_EQ(controle.chamadas_resposta(), c.chamadas);
    }
}

TEST_F(Binding, resultado_positivo_e_sucesso_e_negativo_e_falha) {
    BibliotecaAcbr b("nfe");
    UsoAcbr uso(b);
    EXPECT_NO_THROW(b.chamar("Codigo", 0));
    EXPECT_NO_THROW(b.chamar("Codigo", 7));
    // Code 2 on the first call with a 4-byte answer: a positive code must not cost the caller the
    // text.
    controle.resposta(4, 2, 0);
    EXPECT_EQ(b.chamar_com_resposta("Responder"), "<..>");
    EXPECT_EQ(mensagem_de([&] { b.chamar("Codigo", -5); }), "Codigo falhou (código -5)");  // no message: no colon
    controle.ultimo("Porta fechada");
    try {
        b.chamar("Codigo", -10);
        FAIL();
    } catch (const AcbrLibError& e) {
        EXPECT_STREQ(e.what(), "Codigo falhou (código -10): Porta fechada");
        EXPECT_EQ(e.metodo(), "Codigo");
        EXPECT_EQ(e.mensagem(), "Porta fechada");
    }
}

TEST_F(Binding, argumentos_chegam_com_os_tipos_c_exatos) {
    // References and const are stripped first. Every integer type shown narrows to int, bool stays
    // a bool, and text, Decimal and nullptr travel as const char*. The call goes through a C
    // function pointer, so a wrong type here would not be caught by the compiler.
    static_assert(std::is_same_v<detalhe::TipoC<bool>, bool>);
    static_assert(std::is_same_v<detalhe::TipoC<const bool&>, bool>);
    static_assert(std::is_same_v<detalhe::TipoC<int64_t>, int>);
    static_assert(std::is_same_v<detalhe::TipoC<unsigned>, int>);
    static_assert(std::is_same_v<detalhe::TipoC<std::string>, const char*>);
    static_assert(std::is_same_v<detalhe::TipoC<pelmar::Decimal>, const char*>);
    static_assert(std::is_same_v<detalhe::TipoC<std::nullptr_t>, const char*>);
    static_assert(sizeof(bool) == 1);
    BibliotecaAcbr b("nfe");
    UsoAcbr uso(b);
    // The low byte of 256 is zero, so an int cut down to one byte would come back as 0.
    EXPECT_EQ(b.chamar_com_resposta("Tipos", true, 256, std::string("ação"), nullptr, false),
              "b=1(1) i=256 s=ação nulo=<vazio> f=0");
    // The smallest 32-bit integer still passes although it arrives as int64_t. The Decimal keeps
    // its final zero, and an empty optional is reported just as nullptr is.
    EXPECT_EQ(b.chamar_com_resposta("Tipos", false, int64_t{-2147483647 - 1}, pelmar::Decimal::de_texto("12.50"),
                                    std::optional<std::string>{}, true),
              "b=0(1) i=-2147483648 s=12.50 nulo=<vazio> f=1");
    EXPECT_EQ(b.chamar_com_resposta("Tipos", true, 0, 2.5, "", true), "b=1(1) i=0 s=2.5 nulo=<vazio> f=1");
    // An integer no C int holds would arrive as another number: refused before the call.
    EXPECT_EQ(mensagem_de([&] { b.chamar("Codigo", int64_t{2147483648}); }),
              "Codigo falhou (código -1): o número 2147483648 não cabe num inteiro de 32 bits");
}

TEST_F(Binding, resposta_em_utf8_invalido_vira_substituto_e_e_aparada) {
    BibliotecaAcbr b("nfe");
    UsoAcbr uso(b);
    // E9 is a lead byte with no continuation and becomes one U+FFFD, leaving the space after it
    // intact. E2 82 is the start of a three-byte sequence cut short and becomes a single U+FFFD,
    // not two. The valid two-byte and four-byte characters pass unchanged.
    controle.texto_resposta(" \t Jos\xE9 \xE2\x82 ok\xC3\xA7\xF0\x9F\x98\x80 \r\n");
    EXPECT_EQ(b.chamar_com_resposta("Responder"), "Jos\xEF\xBF\xBD \xEF\xBF\xBD okç\xF0\x9F\x98\x80");
    controle.texto_resposta("\xC0\xAF|\xED\xA0\x80");  // overlong and surrogate: one U+FFFD per byte
    EXPECT_EQ(b.chamar_com_resposta("Responder"),
              "\xEF\xBF\xBD\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST_F(Binding, ultimo_retorno_longo_e_lido_inteiro_e_fechada_responde_vazio) {
    BibliotecaAcbr b("nfe");
    // Asking for the last message before opening gives an empty text, not the exception other
    // calls throw, so code that reports an error can ask in any state.
    EXPECT_EQ(b.ultimo_retorno(), "");
    UsoAcbr uso(b);
    // 1 + 9998 + 1 = 10000 bytes, more than the first buffer's 8192. The distinct first and last
    // letters would expose a text cut at either end.
    const std::string longo = "E" + std::string(9998, 'x') + "F";
    controle.ultimo(longo.c_str());
    EXPECT_EQ(b.ultimo_retorno(), longo);
}

TEST_F(Binding, sessao_fechada_recusa_chamadas) {
    BibliotecaAcbr b("nfe");
    EXPECT_EQ(mensagem_de([&] { b.chamar("Codigo", 0); }), "Biblioteca não inicializada.");
    // A session that was never opened and one already closed are refused alike, and the named
    // queries follow the same rule as chamar.
    EXPECT_EQ(mensagem_de([&] { b.nome(); }), "Biblioteca não inicializada.");
    b.abrir();
    b.fechar();
    EXPECT_THROW(b.chamar_com_resposta("Responder"), AcbrIndisponivelError);
    // The refusal happens before the library is reached.
    EXPECT_EQ(controle.chamadas_resposta(), 0);
}
