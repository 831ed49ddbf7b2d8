/*
 * Sends HTTP requests over real sockets to the PDV's browser shell and compares the status, body
 * and headers that come back. Most tests start a NavegadorDeTeste over a test catalogue and a
 * temporary ui/ folder, then use requisitar when the test must choose the Host and token headers
 * itself, or api for a call that is already authorised. Long operations are held and released
 * through portoes(), which the test and the operations share, so it is reset before the server
 * starts. Timeouts and connection limits are tested by setting OpcoesNavegador by hand, and
 * descriptor exhaustion by a ServidorNavegador in a forked child. The closing tests read options
 * from environment variables and start no server.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <glib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "apoio/pasta_temporaria.h"
#include "pelmar_pdv/api.h"
#include "pelmar_pdv/navegador.h"
#include "pdv/catalogo_de_teste.h"
#include "pdv/navegador_de_teste.h"

using pelmar::Json;
using pelmar::pdv::Catalogo;
using pelmar::pdv::Operacao;
using pelmar::pdv::OpcoesNavegador;
using pelmar::pdv::PdvApi;
using pelmar::pdv::ServidorNavegador;
using pelmar::pdv::Tipo;
using namespace pelmar::pdv::teste;
using pelmar::teste::PastaTemporaria;

namespace {

// Lays out a folder with ui/ as the served root and a file beside it that must not be served.
// GoogleTest builds a new fixture object for each test, so links added to ui/ by one test are made
// in that test's own pasta_.
class Navegador : public ::testing::Test {
protected:
    void SetUp() override {
        // The directory has to exist first: ofstream does not create parent folders, and a failed
        // open would pass silently here and show up later as a 404.
        std::filesystem::create_directory(pasta_ / "ui");
        std::ofstream(pasta_ / "ui" / "index.html") << "<!doctype html><title>Pelmar PDV</title>";
        std::ofstream(pasta_ / "ui" / "app.js") << "export const x = 1;";
        // This lies one level above what ui() returns, so finding this word in a response proves
        // that the server read outside its root.
        std::ofstream(pasta_ / "segredo.txt") << "SEGREDO";
    }
    std::filesystem::path ui() const { return pasta_ / "ui"; }
    // Servers are locals of the test bodies, so they are destroyed before this member.
    PastaTemporaria pasta_;
};

}  // namespace

// A browser opening the address cannot add an X-Pelmar-Token header, so the page and its scripts
// must load without one. The Host header is still given.
TEST_F(Navegador, pagina_e_servida_sem_token_com_o_tipo_certo) {
    NavegadorDeTeste s(catalogo_de_teste(), ui());
    auto pagina = requisitar(s.porta(), "GET", "/", "", {s.host()});
    EXPECT_EQ(pagina.status, 200);
    EXPECT_EQ(pagina.corpo, "<!doctype html><title>Pelmar PDV</title>");
    // rfind with position 0 can only match at the start, so this is a prefix test: "text/html;
    // charset=utf-8" gives 0, while a type that merely contains the text gives npos.
    EXPECT_EQ(pagina.cabecalhos["content-type"].rfind("text/html", 0), 0u) << pagina.cabecalhos["content-type"];
    // Module scripts only run when served as JavaScript.
    auto script = requisitar(s.porta(), "GET", "/app.js", "", {s.host()});
    EXPECT_EQ(script.status, 200);
    EXPECT_EQ(script.cabecalhos["content-type"].rfind("text/javascript", 0), 0u) << script.cabecalhos["content-type"];
    EXPECT_EQ(requisitar(s.porta(), "GET", "/nao_existe.js", "", {s.host()}).status, 404);
}

TEST_F(Navegador, nenhum_caminho_sai_da_pasta_da_interface) {
    // Links inside ui/ that lead out of it: the path is inside, the file it names is not.
    std::filesystem::create_symlink("../segredo.txt", ui() / "atalho.txt");
    // A link target is resolved from the folder holding the link, so ".." names the parent of ui/,
    // and /acima/segredo.txt leads to the real file without any dots in the request.
    std::filesystem::create_directory_symlink("..", ui() / "acima");
    NavegadorDeTeste s(catalogo_de_teste(), ui());
    // The paths cover plain dots, percent-encoded dots, a double slash and both links. In
    // "/%2E%2E%2Fsegredo.txt" even the separator is encoded, so "../" appears only after decoding,
    // and a check made on the raw path would not see it.
    for (const char* caminho : {"/../segredo.txt", "/%2e%2e/segredo.txt", "/x/../../segredo.txt",
                                "/%2E%2E%2Fsegredo.txt", "//segredo.txt", "/atalho.txt", "/acima/segredo.txt",
                                "/acima/ui/../segredo.txt"}) {
        auto r = requisitar(s.porta(), "GET", caminho, "", {s.host()});
        // The test does not fix which refusal status is used. The body is searched as well, so an
        // error response carrying the file's content would also fail.
        EXPECT_NE(r.status, 200) << caminho;
        EXPECT_EQ(r.corpo.find("SEGREDO"), std::string::npos) << caminho;
    }
}

TEST_F(Navegador, chamada_sem_o_token_certo_e_recusada) {
    NavegadorDeTeste s(catalogo_de_teste(), ui());
    // Besides an absent and a different token, the list has the right one cut by one character and
    // the right one with one character added. With a token "abcd" these would be "abc" and
    // "abcdx", so a comparison that accepts a prefix in either direction fails here.
    const std::vector<std::vector<std::string>> tentativas = {
        {s.host()},
        {s.host(), "X-Pelmar-Token: errado"},
        {s.host(), "X-Pelmar-Token: " + TOKEN.substr(0, TOKEN.size() - 1)},
        {s.host(), "X-Pelmar-Token: " + TOKEN + "x"},
        {s.host(), "X-Pelmar-Token: "},
    };
    for (const auto& cabecalhos : tentativas) {
        auto r = requisitar(s.porta(), "POST", "/api/sangria", R"(["10"])", cabecalhos);
        // The last header names the case in the failure message; for the first attempt that is the
        // Host line, as no token was sent.
        EXPECT_EQ(r.status, 403) << cabecalhos.back();
        EXPECT_EQ(json_de(r)["ok"], false);
    }
    // The catalogue listing needs the token too, even though it is a GET like the page.
    EXPECT_EQ(requisitar(s.porta(), "GET", "/api/", "", {s.host()}).status, 403);
}

TEST_F(Navegador, host_que_nao_e_o_endereco_local_e_recusado) {
    NavegadorDeTeste s(catalogo_de_teste(), ui());
    const std::string token = "X-Pelmar-Token: " + TOKEN;
    const std::string porta = std::to_string(s.porta());
    // Each host differs from the accepted one in a single respect: a foreign name, a name that
    // merely begins with the local address, another loopback address, and the right address with a
    // wrong port. That port is 1, or 2 if the server itself is on 1, so it can never match by
    // chance.
    for (const std::string& host : {"Host: pelmar.example.com:" + porta, "Host: 127.0.0.1.example.com:" + porta,
                                   "Host: 127.0.0.2:" + porta, "Host: 127.0.0.1:" + std::to_string(s.porta() == 1 ? 2 : 1)}) {
        // The token is correct here, so a 403 can only come from the Host check.
        EXPECT_EQ(requisitar(s.porta(), "POST", "/api/sangria", R"(["10"])", {host, token}).status, 403) << host;
        // The page asks for no token, which leaves Host as the only thing that can refuse this
        // request.
        EXPECT_EQ(requisitar(s.porta(), "GET", "/", "", {host}).status, 403) << host;
    }
    // Two Host headers: the foreign one must not hide behind the local one.
    EXPECT_EQ(requisitar(s.porta(), "POST", "/api/sangria", R"(["10"])",
                         {"Host: pelmar.example.com:" + porta, s.host(), token})
                  .status,
              403);
    // The name localhost is accepted along with the numeric address when the port matches.
    EXPECT_EQ(requisitar(s.porta(), "POST", "/api/sangria", R"(["10"])", {"Host: localhost:" + porta, token}).status,
              200);
    // A Host without a port passes, unlike one that states a wrong port.
    EXPECT_EQ(requisitar(s.porta(), "GET", "/", "", {"Host: 127.0.0.1"}).status, 200);
}

TEST_F(Navegador, nome_desconhecido_ou_privado_da_404) {
    // This test uses the program's own catalogue, so it covers names that the real page could ask
    // for.
    NavegadorDeTeste s(pelmar::pdv::catalogo_pdv(), ui());
    // "%5f" is an encoded underscore, so "%5fjson" becomes "_json" once decoded and must be
    // refused just as the plain spelling is.
    for (const std::string nome : {"apagar_tudo", "_json", "_window", "_sem_login", "definir_janela", "%5fjson", ""}) {
        // The empty entry is replaced by a path with dot segments that ends in a private name;
        // folding the segments must not make that name callable.
        auto r = s.api(nome.empty() ? "x/../_json" : nome, "[]");
        EXPECT_EQ(r.status, 404) << nome;
        EXPECT_EQ(json_de(r)["ok"], false) << nome;
    }
    auto r = s.api("definir_janela", "[null]");
    EXPECT_EQ(json_de(r)["erro"], "Operação desconhecida: definir_janela.");
    // A public window operation answers nothing here: there is no window in this shell.
    auto janela = s.api("minimizar", "[]");
    EXPECT_EQ(janela.status, 200);
    // The body is the JSON value null, so the page can parse it like any other result.
    EXPECT_EQ(janela.corpo, "null");
}

TEST_F(Navegador, argumentos_errados_dao_ok_falso_com_mensagem_clara) {
    NavegadorDeTeste s(catalogo_de_teste(), ui());
    struct Caso {
        std::string corpo, erro;
    };
    // The first four bodies are refused as a whole, either because they do not parse or because,
    // like "\"10\"", they are valid JSON but not a list. The others are lists whose count or types
    // do not fit sangria, and the message then names the operation or the argument.
    const std::vector<Caso> casos = {
        {"{}", "O corpo da chamada deve ser uma lista JSON com os argumentos."},
        {"isto não é json", "O corpo da chamada deve ser uma lista JSON com os argumentos."},
        {"", "O corpo da chamada deve ser uma lista JSON com os argumentos."},
        {"\"10\"", "O corpo da chamada deve ser uma lista JSON com os argumentos."},
        {R"(["10","",null,"demais"])", "sangria aceita no máximo 3 argumentos, mas recebeu 4."},
        {R"([10])", "O argumento 'valor' de sangria deve ser um texto."},
        {R"([])", "Falta o argumento 'valor' de sangria."},
    };
    for (const auto& c : casos) {
        auto r = s.api("sangria", c.corpo);
        EXPECT_EQ(r.status, 400) << c.corpo;
        // The whole object is compared, so an extra key in the envelope would fail the test too.
        EXPECT_EQ(json_de(r), Json({{"ok", false}, {"erro", c.erro}})) << c.corpo;
    }
}

TEST_F(Navegador, chamada_boa_devolve_o_json_da_operacao_e_o_catalogo_vem_por_get) {
    NavegadorDeTeste s(catalogo_de_teste(), ui());
    auto r = s.api("sangria", R"(["10,50"])");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.cabecalhos["content-type"].rfind("application/json", 0), 0u);
    // The test catalogue's sangria returns the arguments it received. One was sent and three come
    // back, which shows that the defaults "" and null were filled in before the operation ran.
    EXPECT_EQ(json_de(r), Json::parse(R"(["10,50","",null])"));

    auto catalogo = requisitar(s.porta(), "GET", "/api/", "", {s.host(), "X-Pelmar-Token: " + TOKEN});
    EXPECT_EQ(catalogo.status, 200);
    EXPECT_EQ(json_de(catalogo), catalogo_de_teste().descrever());
    // The operation exists but is only called by POST, so the answer is 405 and not the 404 of an
    // unknown name.
    EXPECT_EQ(requisitar(s.porta(), "GET", "/api/sangria", "", {s.host(), "X-Pelmar-Token: " + TOKEN}).status, 405);
}

// An error no operation foresaw is still an answer of the envelope the page reads: never a 500
// with the raw text of the exception; the detail goes to the program's log.
TEST_F(Navegador, erro_nao_tratado_responde_o_envelope_com_mensagem_generica_e_o_detalhe_vai_para_o_log) {
    NavegadorDeTeste s(catalogo_de_teste(), ui());
    // The capture must cover both calls. GoogleTest redirects the process's stderr descriptor, so
    // what the server writes while this thread waits for the response is caught too. Reading the
    // log right after the answers also requires the detail to be written before the response is
    // sent.
    testing::internal::CaptureStderr();
    auto r = s.api("quebrar", "[]");
    auto sem_mensagem = s.api("quebrar_sem_mensagem", "[]");
    const std::string log = testing::internal::GetCapturedStderr();
    // The HTTP exchange itself succeeded, so the failure is told by "ok" in the body and not by
    // the status.
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(json_de(r), Json({{"ok", false},
                                {"erro", "Erro inesperado em quebrar. O detalhe ficou registrado no log do programa; "
                                         "tente de novo e, se repetir, chame o suporte."}}));
    // The exception's own text must be absent from what the page receives; it is looked for in the
    // log below.
    EXPECT_EQ(r.corpo.find("disco cheio"), std::string::npos);
    EXPECT_EQ(sem_mensagem.status, 200);
    EXPECT_EQ(json_de(sem_mensagem)["ok"], false);
    EXPECT_NE(log.find("erro inesperado em quebrar: disco cheio"), std::string::npos) << log;
    EXPECT_NE(log.find("erro inesperado em quebrar_sem_mensagem"), std::string::npos) << log;
}

TEST_F(Navegador, chamada_longa_nao_segura_as_outras_e_cada_resposta_chega_a_sua_chamada) {
    // Gate state outlives a single test, so counts and openings left by an earlier one would let
    // the waits below finish too soon.
    portoes().reiniciar();
    NavegadorDeTeste s(catalogo_de_teste(), ui());
    // Starts a call from its own thread, because api blocks until the response arrives. The label
    // selects the gate that holds the work, and the number travels in a header that should come
    // back unchanged.
    auto longa = [&](const std::string& rotulo, const std::string& numero) {
        // The label and number are copied because the thread outlives this lambda's arguments. The
        // server is held by reference, which works because the futures are declared after it and
        // their destructors wait for the threads.
        return std::async(std::launch::async, [&s, rotulo, numero] {
            return s.api("esperar", Json::array({rotulo}).dump(), {"X-Pelmar-Chamada: " + numero});
        });
    };
    auto a = longa("a", "11");
    auto b = longa("b", "12");
    // Without these two waits the quick call could be answered before the long ones had started,
    // and the test would prove nothing.
    portoes().aguardar_esperando("a", 1);
    portoes().aguardar_esperando("b", 1);
    // Both works are held at their gates, and the loop answers a quick call meanwhile.
    auto rapida = s.api("sangria", R"(["1"])", {"X-Pelmar-Chamada: 13"});
    EXPECT_EQ(json_de(rapida), Json::parse(R"(["1","",null])"));
    EXPECT_EQ(rapida.cabecalhos["x-pelmar-chamada"], "13");
    // A zero wait only asks whether the result is ready. The explicit launch::async matters: a
    // deferred task would report deferred and not timeout.
    EXPECT_EQ(a.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    EXPECT_EQ(b.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

    // The second call is released first, so the answers leave in the opposite order to the
    // requests and each has to find its own connection.
    portoes().abrir("b");
    auto rb = b.get();
    EXPECT_EQ(rb.status, 200);
    EXPECT_EQ(json_de(rb), Json({{"ok", true}, {"rotulo", "b"}}));
    EXPECT_EQ(rb.cabecalhos["x-pelmar-chamada"], "12");
    // Opening gate "b" must not release the work held at "a".
    EXPECT_EQ(a.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    portoes().abrir("a");
    auto ra = a.get();
    EXPECT_EQ(json_de(ra), Json({{"ok", true}, {"rotulo", "a"}}));
    EXPECT_EQ(ra.cabecalhos["x-pelmar-chamada"], "11");
}

TEST_F(Navegador, operacao_longa_recusada_quebrada_ou_com_argumentos_errados_responde_como_as_outras) {
    portoes().reiniciar();
    NavegadorDeTeste s(catalogo_de_teste(), ui());
    struct Caso {
        std::string operacao, corpo;
        int status;
        std::string resposta;
    };
    // The status separates the kinds of failure: arguments that do not fit give 400, while a
    // refusal or an error from the operation gives 200 with the envelope. A refusal may also carry
    // extra keys, here requer_login.
    const std::vector<Caso> casos = {
        {"longa_recusada", "[]", 200, R"({"ok":false,"erro":"Faça login para continuar.","requer_login":true})"},
        {"esperar", "[1]", 400, R"({"ok":false,"erro":"O argumento 'rotulo' de esperar deve ser um texto."})"},
        {"esperar", "[]", 400, R"({"ok":false,"erro":"Falta o argumento 'rotulo' de esperar."})"},
        // What escapes the work on its thread is answered as on the loop, its detail in the log.
        {"longa_quebrada", "[]", 200,
         R"({"ok":false,"erro":"Erro inesperado em longa_quebrada. O detalhe ficou registrado no log do programa; tente de novo e, se repetir, chame o suporte."})"},
    };
    testing::internal::CaptureStderr();
    for (const auto& c : casos) {
        auto r = s.api(c.operacao, c.corpo, {"X-Pelmar-Chamada: 7"});
        EXPECT_EQ(r.status, c.status) << c.operacao << c.corpo;
        // The call number has to come back with refusals as well, including those made before any
        // work starts.
        EXPECT_EQ(r.cabecalhos["x-pelmar-chamada"], "7") << c.operacao << c.corpo;
        EXPECT_EQ(json_de(r), Json::parse(c.resposta)) << c.operacao << c.corpo;
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("erro inesperado em longa_quebrada: servidor caiu"), std::string::npos) << log;
    // A number that could shape a header is not sent back.
    EXPECT_EQ(s.api("sangria", R"(["1"])", {"X-Pelmar-Chamada: 1;x=2"}).cabecalhos.count("x-pelmar-chamada"), 0u);
}

TEST_F(Navegador, programa_fechado_no_meio_de_uma_chamada_longa_espera_o_trabalho_e_nao_responde) {
    portoes().reiniciar();
    // Declared outside the block on purpose. Inside it, after the server, the future would be
    // destroyed first and its destructor would wait for a response while the gate is still closed.
    std::future<RespostaHttp> pendente;
    {
        NavegadorDeTeste s(catalogo_de_teste(), ui());
        pendente = std::async(std::launch::async, [&s] { return s.api("esperar", R"(["x"])"); });
        // The work must already be at its gate when the block ends, or there would be nothing to
        // interrupt. The test never opens gate "x", so only the stop request can let the work
        // finish.
        portoes().aguardar_esperando("x", 1);
    }
    // The shell and the facility are gone: the work was asked to stop and ran to its end first.
    EXPECT_EQ(portoes().interrompidas("x"), 1);
    // A status of 0 stands for a connection that closed before any response came.
    EXPECT_EQ(pendente.get().status, 0) << "a conexão deveria fechar sem resposta";
}

TEST_F(Navegador, nenhuma_recusa_derruba_o_servidor) {
    NavegadorDeTeste s(catalogo_de_teste(), ui());
    const std::string token = "X-Pelmar-Token: " + TOKEN;
    // The responses to these requests are ignored, since other tests check them; what counts is
    // that the server still answers the good call at the end.
    requisitar(s.porta(), "POST", "/api/sangria", "[]", {s.host()});
    requisitar(s.porta(), "POST", "/api/sangria", "[]", {"Host: mal.example", token});
    requisitar(s.porta(), "POST", "/api/sangria", "[]", {});
    s.api("_json", "[1]");
    s.api("quebrar", "[]");
    s.api("sangria", "{\"");
    // The bytes 0xff and 0xfe can never occur in valid UTF-8, so the body fails as text even
    // though its brackets and quotes match.
    s.api("sangria", std::string("[\"\xff\xfe\"]"));
    // These lists are never closed, and at 200000 bytes the body stays below the 1 MiB limit, so
    // the size check does not stop it before it is parsed.
    s.api("sangria", std::string(200000, '['));
    requisitar(s.porta(), "DELETE", "/", "", {s.host()});
    requisitar(s.porta(), "GARBAGE", "/api/sangria", "", {s.host(), token});
    auto depois = s.api("sangria", R"(["1"])");
    EXPECT_EQ(depois.status, 200);
    EXPECT_EQ(json_de(depois), Json::parse(R"(["1","",null])"));
}

TEST_F(Navegador, corpo_acima_de_um_mebibyte_ou_sem_tamanho_declarado_e_recusado) {
    NavegadorDeTeste s(catalogo_de_teste(), ui());
    // ["aaa...a"] of exactly 1 MiB is a call like any other; one byte more is refused.
    const std::string no_limite = "[\"" + std::string((1 << 20) - 4, 'a') + "\"]";
    auto aceito = s.api("sangria", no_limite);
    EXPECT_EQ(aceito.status, 200);
    // The four characters left out are the two brackets and two quotes: 1048576 - 4 letters plus 4
    // gives exactly 1048576 bytes.
    EXPECT_EQ(json_de(aceito)[0].get<std::string>().size(), (1u << 20) - 4);
    // With 1048576 - 3 letters and the same four characters the body is 1048577 bytes, the
    // smallest size that must be refused.
    auto grande = s.api("sangria", "[\"" + std::string((1 << 20) - 3, 'a') + "\"]");
    EXPECT_EQ(grande.status, 413);
    // This refusal is plain text and not the JSON envelope, so the body is compared directly.
    EXPECT_EQ(grande.corpo, "A chamada passa do tamanho máximo de 1048576 bytes.");
    // Without a declared length the body could grow without end.
    const std::string em_pedacos = "POST /api/sangria HTTP/1.1\r\n" + s.host() + "\r\nX-Pelmar-Token: " + TOKEN +
                                   "\r\nTransfer-Encoding: chunked\r\n\r\n7\r\n[\"10\"]\r\n0\r\n\r\n";
    // trocar is given the request text itself, because this one must go out without a
    // Content-Length. 411 is the HTTP status for a required length.
    EXPECT_EQ(trocar(s.porta(), em_pedacos).status, 411);
    EXPECT_EQ(json_de(s.api("sangria", R"(["1"])")), Json::parse(R"(["1","",null])"));
}

TEST_F(Navegador, argumentos_aninhados_fundo_demais_sao_recusados_sem_derrubar_o_programa) {
    NavegadorDeTeste s(catalogo_de_teste(), ui());
    // Builds lists nested inside each other: aninhado(3) gives "[[[]]]". The callers add one more
    // pair for the argument list.
    auto aninhado = [](int niveis) { return std::string(niveis, '[') + std::string(niveis, ']'); };
    // 32 levels in all (the argument list and 31 inside it) are accepted...
    auto no_limite = s.api("calcular_venda", "[" + aninhado(31) + "]");
    EXPECT_EQ(no_limite.status, 200);
    // calcular_venda also returns its arguments, so the nested value comes back whole, followed by
    // the default 0.
    EXPECT_EQ(json_de(no_limite), Json::parse("[" + aninhado(31) + ",0]"));
    // ...one more is not, nor a nesting that would exhaust the stack when the value is copied.
    for (int niveis : {32, 100000}) {
        // With 32 inner levels the total is 33, one too many. The 100000 case is only 200002 bytes
        // long, so the depth check has to refuse it and not the size limit.
        auto r = s.api("calcular_venda", "[" + aninhado(niveis) + "]");
        EXPECT_EQ(r.status, 400) << niveis;
        EXPECT_EQ(json_de(r), Json({{"ok", false}, {"erro", "A chamada passa de 32 níveis de listas e dicionários."}}))
            << niveis;
    }
    // For an unknown name the answer stays 404 even with a body nested too deeply.
    EXPECT_EQ(s.api("apagar_tudo", "[" + aninhado(100000) + "]").status, 404);
    EXPECT_EQ(json_de(s.api("sangria", R"(["1"])")), Json::parse(R"(["1","",null])"));
}

TEST_F(Navegador, escuta_apenas_no_endereco_de_loopback) {
    NavegadorDeTeste s(catalogo_de_teste(), ui());
    // conectar gives a negative value when it fails, so a descriptor is closed only if one was
    // opened.
    const int local = conectar(s.porta());
    EXPECT_GE(local, 0);
    if (local >= 0) close(local);
    // Every 127.x.x.x reaches this machine, but only a socket bound to all addresses answers on
    // 127.0.0.2: refused here means bound to 127.0.0.1 alone.
    const int outro = conectar(s.porta(), INADDR_LOOPBACK + 1);
    EXPECT_LT(outro, 0) << "o servidor atende em 127.0.0.2";
    if (outro >= 0) close(outro);
}

TEST_F(Navegador, endereco_mostrado_traz_a_porta_e_o_token) {
    NavegadorDeTeste s(catalogo_de_teste(), ui());
    EXPECT_NE(s.porta(), 0);
    // The token follows the "#", a part of the address that browsers do not send to the server.
    // The page's script has to read it there and put it in the header of its calls.
    EXPECT_EQ(s.endereco(), "http://127.0.0.1:" + std::to_string(s.porta()) + "/#token=" + TOKEN);
}

TEST_F(Navegador, porta_ocupada_da_mensagem_clara) {
    NavegadorDeTeste primeiro(catalogo_de_teste(), ui());
    try {
        // The first server is still alive and holds the port, so this constructor has to throw.
        // Any other exception type would escape the catch and fail the test.
        NavegadorDeTeste segundo(catalogo_de_teste(), ui(), primeiro.porta());
        FAIL() << "abriu a mesma porta duas vezes";
    } catch (const pelmar::pdv::NavegadorError& e) {
        // Only the start of the message is compared, which leaves room for further detail after
        // the address.
        EXPECT_EQ(std::string(e.what()).rfind("Não foi possível abrir a porta " + std::to_string(primeiro.porta()) +
                                                  " em 127.0.0.1",
                                              0),
                  0u)
            << e.what();
    }
}

namespace {

// Connections that any program on the machine may open: connected, and nothing sent. Once the
// shell's queue is full a connect waits; after a few that time out the burst ends there.
std::vector<int> abrir_ociosas(std::uint16_t porta, int quantas) {
    std::vector<int> abertas;
    // falhas counts failures in a row, since each success resets it. Five timeouts of 200 ms end
    // the burst after about a second, so the result may hold fewer than quantas sockets and
    // callers check its size. They also own the descriptors and close them.
    for (int i = 0, falhas = 0; i < quantas && falhas < 5; ++i) {
        const int s = conectar(porta, INADDR_LOOPBACK, {0, 200000});
        if (s < 0) {
            ++falhas;
            continue;
        }
        falhas = 0;
        abertas.push_back(s);
    }
    return abertas;
}

// Whether the shell closed the connection (end of stream) within `ms`, having sent nothing.
bool fechada_pelo_servidor(int s, int ms) {
    // Splits the wait into seconds and microseconds: 1500 ms becomes 1 s and 500000 µs. A total of
    // zero would switch the timeout off, so ms must be positive.
    timeval espera{ms / 1000, (ms % 1000) * 1000};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &espera, sizeof espera);
    char c;
    const ssize_t n = recv(s, &c, 1, 0);
    // recv returns 0 at the end of the stream, and a reset counts as closed too. A timeout gives
    // -1 with another errno, and a received byte gives 1; both make the result false.
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

// Counts the entries Linux lists in /proc/self/fd, one per open descriptor. The forked child uses
// it to set a limit relative to what it inherited.
int descritores_abertos() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n - 3;  // ".", ".." and the directory's own descriptor
}

}  // namespace

TEST_F(Navegador, conexao_que_nada_envia_e_fechada_depois_da_espera) {
    // Port 0 lets the system choose a free one, so the tests read the real number from porta().
    OpcoesNavegador opcoes{ui(), TOKEN, 0};
    opcoes.espera_primeiro_pedido = std::chrono::milliseconds(200);
    NavegadorDeTeste s(catalogo_de_teste(), opcoes);
    auto ociosas = abrir_ociosas(s.porta(), 1);
    ASSERT_EQ(ociosas.size(), 1u);
    // The server should close after 200 ms; waiting up to 5 s leaves a wide margin for a slow
    // machine.
    EXPECT_TRUE(fechada_pelo_servidor(ociosas[0], 5000));
    close(ociosas[0]);
    EXPECT_EQ(json_de(s.api("sangria", R"(["1"])")), Json::parse(R"(["1","",null])"));
}

TEST_F(Navegador, alem_do_limite_de_conexoes_as_mais_antigas_ociosas_dao_lugar) {
    OpcoesNavegador opcoes{ui(), TOKEN, 0};
    opcoes.limite_conexoes = 4;
    opcoes.espera_primeiro_pedido = std::chrono::seconds(60);  // only the limit closes them here
    NavegadorDeTeste s(catalogo_de_teste(), opcoes);
    auto ociosas = abrir_ociosas(s.porta(), 10);
    ASSERT_EQ(ociosas.size(), 10u);
    // While the burst stays open, the operator's page is still answered...
    EXPECT_EQ(json_de(s.api("sangria", R"(["1"])")), Json::parse(R"(["1","",null])"));
    // ...and the oldest idle connections were closed to make room: at most 4 stay open.
    int fechadas = 0;
    // A connection that is still open costs the full second here, while a closed one returns at
    // once.
    for (int o : ociosas) fechadas += fechada_pelo_servidor(o, 1000);
    // Eleven connections compete for 4 places. Once the page's call has taken one, at most 3 idle
    // ones can remain, so at least 7 of the 10 were closed.
    EXPECT_GE(fechadas, 7);  // 10 idle ones and the page's call, for 4 places
    for (int o : ociosas) close(o);
}

// The shell in a process of its own, with few descriptors left, as a terminal under a burst of
// connections from another program on the machine would be.
TEST_F(Navegador, rajada_de_conexoes_ociosas_com_poucos_descritores_nao_cala_o_servidor) {
    // The pipe carries the child's port number to the test, since only the child knows which one
    // the system gave it.
    int canal[2];
    ASSERT_EQ(pipe(canal), 0);
    const pid_t filho = fork();
    ASSERT_GE(filho, 0);
    if (filho == 0) {
        close(canal[0]);
        rlimit limite{};
        getrlimit(RLIMIT_NOFILE, &limite);
        // The limit is the descriptors already open plus 48. It is set before the context and the
        // server exist, so theirs come out of those 48 as well.
        limite.rlim_cur = rlim_t(descritores_abertos() + 48);
        setrlimit(RLIMIT_NOFILE, &limite);
        GMainContext* contexto = g_main_context_new();
        // GIO attaches asynchronous work to the thread's default context, so this one must be in
        // place before the server is built and must be the one the loop runs.
        g_main_context_push_thread_default(contexto);
        try {
            PdvApi api;
            pelmar::pdv::ChamadasLongas longas;
            ServidorNavegador servidor(api, catalogo_de_teste(), longas, {ui(), TOKEN, 0});
            std::uint16_t porta = servidor.porta();
            // Written only after the server was constructed, so receiving the port also tells the
            // parent that it is listening.
            if (write(canal[1], &porta, sizeof porta) != sizeof porta) _exit(2);
            GMainLoop* laco = g_main_loop_new(contexto, FALSE);
            g_main_loop_run(laco);  // until the test kills the process
        } catch (...) {
        }
        // The child is a copy of the test runner and must not return into it. _exit also skips the
        // exit handlers and buffers inherited from the parent.
        _exit(1);
    }
    // The parent has to drop its own write end before reading. Otherwise, if the child died
    // without writing, read would never see the end of the pipe and would block.
    close(canal[1]);
    std::uint16_t porta = 0;
    const bool leu = read(canal[0], &porta, sizeof porta) == sizeof porta;
    close(canal[0]);
    if (leu) {
        auto rajada = abrir_ociosas(porta, 300);
        // More connections than the child has spare descriptors must have opened, or the burst did
        // not reach the limit. The kernel can complete connections that the server has not yet
        // accepted.
        EXPECT_GT(rajada.size(), 48u);
        // Gives the child time to accept connections until its descriptors run out, before they
        // are all released.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        for (int s : rajada) close(s);
        // After the burst, the next call is answered.
        RespostaHttp r;
        // An exception must not skip the kill and waitpid below, which would leave the child
        // running after the test.
        try {
            r = requisitar(porta, "POST", "/api/sangria", R"(["1"])",
                           {"Host: 127.0.0.1:" + std::to_string(porta), "X-Pelmar-Token: " + TOKEN});
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(json_de(r), Json::parse(R"(["1","",null])"));
    } else {
        ADD_FAILURE() << "o servidor não chegou a abrir a porta";
    }
    // The child's loop never ends by itself, so it is killed, and waitpid then collects it so that
    // no zombie remains.
    kill(filho, SIGKILL);
    waitpid(filho, nullptr, 0);
}

namespace {

// Sets an environment variable for one test and puts the old value back.
class Ambiente {
public:
    // A null valor removes the variable for the duration of the test. Only the pointer to the name
    // is kept, so the name must outlive the object; the tests pass literals.
    Ambiente(const char* nome, const char* valor) : nome_(nome) {
        // The old value is copied, because the pointer from getenv may become invalid when the
        // variable is changed.
        if (const char* v = std::getenv(nome)) anterior_ = v;
        if (valor)
            setenv(nome, valor, 1);
        else
            unsetenv(nome);
    }
    ~Ambiente() {
        if (anterior_)
            setenv(nome_, anterior_->c_str(), 1);
        else
            unsetenv(nome_);
    }

private:
    const char* nome_;
    // Empty when the variable did not exist, which the destructor must tell apart from one that
    // was set to an empty text.
    std::optional<std::string> anterior_;
};

}  // namespace

TEST(AmbienteNavegador, porta_e_token_vem_do_ambiente_ou_do_padrao) {
    {
        // Both variables are cleared so that values from the developer's own shell cannot change
        // the defaults being tested.
        Ambiente porta("PELMAR_PORTA", nullptr), token("PELMAR_TOKEN", nullptr);
        auto a = pelmar::pdv::opcoes_do_ambiente("ui");
        auto b = pelmar::pdv::opcoes_do_ambiente("ui");
        EXPECT_EQ(a.porta, 8765);
        EXPECT_EQ(a.token.size(), 32u);
        EXPECT_TRUE(std::all_of(a.token.begin(), a.token.end(), [](char c) { return std::isxdigit(c); }));
        EXPECT_NE(a.token, b.token) << "cada início sorteia o seu";
    }
    {
        Ambiente porta("PELMAR_PORTA", "9100"), token("PELMAR_TOKEN", "abc-123");
        auto o = pelmar::pdv::opcoes_do_ambiente("ui");
        EXPECT_EQ(o.porta, 9100);
        EXPECT_EQ(o.token, "abc-123");
    }
    {
        Ambiente porta("PELMAR_PORTA", "0"), token("PELMAR_TOKEN", "");
        auto o = pelmar::pdv::opcoes_do_ambiente("ui");
        // An explicit 0 is kept as a valid port and not replaced by the default 8765.
        EXPECT_EQ(o.porta, 0);
        EXPECT_EQ(o.token.size(), 32u);
    }
}

TEST(AmbienteNavegador, porta_ou_token_mal_formados_sao_recusados_com_mensagem) {
    // "80 " and "8O80", with a letter O, begin with digits, so a conversion that stops at the
    // first bad character would accept them as 80 and 8. "70000" is a number but lies above 65535.
    for (const char* porta : {"abc", "70000", "-1", "80 ", "8O80"}) {
        Ambiente p("PELMAR_PORTA", porta), t("PELMAR_TOKEN", nullptr);
        try {
            pelmar::pdv::opcoes_do_ambiente("ui");
            ADD_FAILURE() << porta;
        } catch (const pelmar::pdv::NavegadorError& e) {
            EXPECT_EQ(std::string(e.what()).rfind("PELMAR_PORTA deve ser um número de porta entre 0 e 65535", 0), 0u);
        }
    }
    // The token has to fit in an address and in a header line; the last value contains a line
    // break, which would end the header and begin another.
    for (const char* token : {"com espaço", "a\"b", "linha\r\nX-Outro: 1"}) {
        Ambiente p("PELMAR_PORTA", nullptr), t("PELMAR_TOKEN", token);
        EXPECT_THROW(pelmar::pdv::opcoes_do_ambiente("ui"), pelmar::pdv::NavegadorError) << token;
    }
}
