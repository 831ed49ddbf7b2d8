// The desktop shell in this process, on a private Xvfb display: a page in the real WebKit view
// calls the bridge through the script message handler and gets answers, refusals and rejected
// promises exactly as the page's call module expects them.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "apoio/pasta_temporaria.h"
#include "pelmar_core/dados/segredos.h"
#include "pelmar_core/database.h"
#include "pelmar_pdv/api.h"
#include "pelmar_pdv/gestao.h"
#include "pelmar_pdv/janela.h"
#include "pdv/catalogo_de_teste.h"

using pelmar::Json;
using pelmar::pdv::Catalogo;
using pelmar::pdv::JanelaDesktop;
using pelmar::pdv::Operacao;
using pelmar::pdv::PdvApi;
using pelmar::pdv::Tipo;
using pelmar::pdv::teste::catalogo_de_teste;
using pelmar::pdv::teste::portoes;
using pelmar::teste::PastaTemporaria;

// GTK, WebKit and the font and accessibility libraries under them keep process-wide caches they
// never free; those are not leaks of the shell. Full stacks, so that each is seen to come from them.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libatk-bridge-2.0.so\nleak:libatspi.so\nleak:libdbus-1.so\n"
           "leak:libpango-1.0.so\nleak:libpangocairo-1.0.so\nleak:libpangoft2-1.0.so\nleak:libharfbuzz.so\n"
           "leak:libjavascriptcoregtk-4.1.so\nleak:libwebkit2gtk-4.1.so\nleak:libgtk-3.so\nleak:libgdk-3.so\n"
           "leak:libexpat.so\nleak:libcairo.so\n";
}

namespace {

// One Xvfb for the whole binary; it picks a free display, so tests run side by side. The
// process runs under pt_BR, as at a Brazilian counter, from a locale built into a private folder.
class TelaVirtual : public ::testing::Environment {
public:
    void SetUp() override {
        const std::string localedef = "localedef -i pt_BR -f UTF-8 '" + (locais_ / "pt_BR.UTF-8").string() + "'";
        ASSERT_EQ(std::system(localedef.c_str()), 0) << "localedef (pacote locales) não gerou o pt_BR";
        setenv("LOCPATH", locais_.caminho().c_str(), 1);
        setenv("LC_ALL", "pt_BR.UTF-8", 1);
        int canal[2];
        ASSERT_EQ(pipe(canal), 0);
        pid_ = fork();
        if (pid_ == 0) {
            // A crashed test binary must not leave its display behind, holding the run's output open.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            close(canal[0]);
            const std::string fd = std::to_string(canal[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(canal[1]);
        std::string numero;
        char c;
        while (read(canal[0], &c, 1) == 1 && c != '\n') numero += c;
        close(canal[0]);
        ASSERT_FALSE(numero.empty()) << "o Xvfb não abriu uma tela";
        setenv("DISPLAY", (":" + numero).c_str(), 1);
        setenv("NO_AT_BRIDGE", "1", 1);  // no accessibility bus to look for on a test display
        ASSERT_TRUE(pelmar::pdv::abrir_tela());
    }
    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

private:
    PastaTemporaria locais_;
    pid_t pid_ = -1;
};

const auto* const tela = ::testing::AddGlobalTestEnvironment(new TelaVirtual);

// Turns the main loop until `pronto` holds; a generous limit only keeps a broken shell from
// hanging the run.
template <typename F>
bool girar_ate(F pronto, std::chrono::seconds limite = std::chrono::seconds(60)) {
    const auto fim = std::chrono::steady_clock::now() + limite;
    while (!pronto()) {
        if (std::chrono::steady_clock::now() > fim) return false;
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class JanelaReal : public ::testing::Test {
protected:
    void SetUp() override {
        portoes().reiniciar();
        std::filesystem::create_directory(pasta_ / "ui");
        std::ofstream(pasta_ / "ui" / "index.html") << "<!doctype html><title>Pelmar PDV</title><p>ok</p>";
        std::ofstream(pasta_ / "outra.html") << "<!doctype html><title>Outra</title>";
    }

    void abrir(const Catalogo& catalogo) { abrir(catalogo, pasta_ / "ui" / "index.html"); }

    void abrir(const Catalogo& catalogo, const std::filesystem::path& pagina) {
        janela_ = std::make_unique<JanelaDesktop>(api_, catalogo, longas_, pagina, [this] { ++fechamentos_; });
        api_.definir_janela(janela_.get());
        g_signal_connect(janela_->visao(), "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer d) {
                             if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(d) = true;
                         }),
                         &carregada_);
        ASSERT_TRUE(girar_ate([&] { return carregada_; })) << "a página não carregou";
    }

    void TearDown() override {
        api_.definir_janela(nullptr);
        janela_.reset();
    }

    // Runs `corpo` as an async function in the page and answers its result as JSON text.
    std::string na_pagina(const std::string& corpo) { return na_pagina(janela_->visao(), corpo); }
    static std::string na_pagina(WebKitWebView* visao, const std::string& corpo) {
        struct Espera {
            bool pronto = false;
            std::string resultado;
        } espera;
        webkit_web_view_call_async_javascript_function(
            visao, corpo.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
            +[](GObject* visao, GAsyncResult* r, gpointer d) {
                auto* e = static_cast<Espera*>(d);
                GError* erro = nullptr;
                JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(visao), r, &erro);
                if (v) {
                    gchar* texto = jsc_value_to_string(v);
                    e->resultado = texto ? texto : "";
                    g_free(texto);
                    g_object_unref(v);
                } else {
                    e->resultado = std::string("ERRO JS: ") + (erro ? erro->message : "?");
                    g_clear_error(&erro);
                }
                e->pronto = true;
            },
            &espera);
        EXPECT_TRUE(girar_ate([&] { return espera.pronto; })) << corpo;
        return espera.resultado;
    }

    // What the page gets from one postMessage, read as the call module reads it:
    // {"valor": ...} or {"rejeitada": ...}. Key order included.
    Json postar(const std::string& mensagem_js) { return postar(janela_->visao(), mensagem_js); }
    static Json postar(WebKitWebView* visao, const std::string& mensagem_js) {
        return Json::parse(na_pagina(visao, "return window.webkit.messageHandlers.pelmar.postMessage(" + mensagem_js +
                                     ").then(v => JSON.stringify({valor: typeof v === 'string' ? JSON.parse(v) : 'não é texto'}),"
                                     " e => JSON.stringify({rejeitada: String(e && e.message || e)}));"));
    }

    PastaTemporaria pasta_;
    PdvApi api_;
    pelmar::pdv::ChamadasLongas longas_;
    std::unique_ptr<JanelaDesktop> janela_;
    bool carregada_ = false;
    int fechamentos_ = 0;
};

}  // namespace

TEST_F(JanelaReal, janela_abre_com_titulo_tamanho_sem_moldura_e_fundo_da_marca) {
    abrir(catalogo_de_teste());
    GtkWindow* w = janela_->janela();
    EXPECT_STREQ(gtk_window_get_title(w), "Pelmar PDV");
    ASSERT_TRUE(girar_ate([&] { return gtk_widget_get_mapped(GTK_WIDGET(w)); }));
    int largura = 0, altura = 0;
    gtk_window_get_size(w, &largura, &altura);
    EXPECT_EQ(largura, 1024);
    EXPECT_EQ(altura, 768);
    EXPECT_FALSE(gtk_window_get_decorated(w));
    GdkRGBA fundo;
    webkit_web_view_get_background_color(janela_->visao(), &fundo);
    gchar* cor = gdk_rgba_to_string(&fundo);
    EXPECT_STREQ(cor, "rgb(30,58,95)");
    g_free(cor);
}

TEST_F(JanelaReal, pagina_chama_a_operacao_e_recebe_o_json_com_os_padroes) {
    abrir(catalogo_de_teste());
    EXPECT_EQ(postar(R"({operacao: 'sangria', argumentos: ['10,00']})"),
              Json::parse(R"({"valor": ["10,00", "", null]})"));
}

TEST_F(JanelaReal, nome_desconhecido_privado_ou_argumentos_errados_respondem_ok_falso) {
    abrir(catalogo_de_teste());
    EXPECT_EQ(postar(R"({operacao: '_json', argumentos: [1]})"),
              Json::parse(R"({"valor": {"ok": false, "erro": "Operação desconhecida: _json."}})"));
    EXPECT_EQ(postar(R"({operacao: 'definir_janela', argumentos: [null]})"),
              Json::parse(R"({"valor": {"ok": false, "erro": "Operação desconhecida: definir_janela."}})"));
    EXPECT_EQ(postar(R"({operacao: 'sangria', argumentos: [10]})"),
              Json::parse(R"({"valor": {"ok": false, "erro": "O argumento 'valor' de sangria deve ser um texto."}})"));
    EXPECT_EQ(postar(R"({operacao: 'sangria', argumentos: 'x'})"),
              Json::parse(R"({"valor": {"ok": false, "erro": "Os argumentos de sangria devem vir numa lista."}})"));
    EXPECT_EQ(postar(R"('sangria')"),
              Json::parse(R"({"valor": {"ok": false, "erro": "Chamada mal formada: falta o nome da operação."}})"));
    // And the bridge still answers afterwards.
    EXPECT_EQ(postar(R"({operacao: 'sangria', argumentos: ['1']})"), Json::parse(R"({"valor": ["1", "", null]})"));
}

TEST_F(JanelaReal, valor_decimal_chega_a_pagina_com_os_centavos_numa_maquina_em_portugues) {
    // The premise: GTK took the operator's locale, whose decimal separator is the comma.
    ASSERT_STREQ(std::setlocale(LC_MESSAGES, nullptr), "pt_BR.UTF-8");
    EXPECT_EQ(PdvApi::_json(pelmar::Decimal::de_texto("1234.56")).get<double>(), 1234.56);
    abrir(catalogo_de_teste());
    EXPECT_EQ(postar(R"({operacao: 'total', argumentos: []})"), Json::parse(R"({"valor": {"ok": true, "total": 12.34}})"));
}

TEST_F(JanelaReal, argumentos_aninhados_fundo_demais_respondem_ok_falso) {
    abrir(catalogo_de_teste());
    const std::string profundo =
        R"('{"operacao": "calcular_venda", "argumentos": [' + '['.repeat(100000) + ']'.repeat(100000) + ']}')";
    EXPECT_EQ(postar(profundo), Json::parse(R"({"valor": {"ok": false,
              "erro": "A chamada passa de 32 níveis de listas e dicionários."}})"));
    EXPECT_EQ(postar(R"({operacao: 'sangria', argumentos: ['1']})"), Json::parse(R"({"valor": ["1", "", null]})"));
}

// An error no operation foresaw reaches the page as the envelope of a failure, not as the raw
// text of the exception; the detail stays in the program's log.
TEST_F(JanelaReal, erro_nao_tratado_chega_a_pagina_como_envelope_com_mensagem_generica) {
    abrir(catalogo_de_teste());
    testing::internal::CaptureStderr();
    const Json resposta = postar(R"({operacao: 'quebrar', argumentos: []})");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(resposta, Json({{"valor",
                               {{"ok", false},
                                {"erro", "Erro inesperado em quebrar. O detalhe ficou registrado no log do programa; "
                                         "tente de novo e, se repetir, chame o suporte."}}}}));
    EXPECT_NE(log.find("erro inesperado em quebrar: disco cheio"), std::string::npos) << log;
    EXPECT_EQ(postar(R"({operacao: 'sangria', argumentos: ['2']})"), Json::parse(R"({"valor": ["2", "", null]})"));
}

TEST_F(JanelaReal, descricao_do_catalogo_chega_a_pagina_antes_dos_scripts) {
    abrir(catalogo_de_teste());
    EXPECT_EQ(Json::parse(na_pagina("return JSON.stringify(window.__pelmar_catalogo);")),
              catalogo_de_teste().descrever());
}

TEST_F(JanelaReal, operacoes_de_janela_pela_pagina_chegam_a_janela_real) {
    abrir(pelmar::pdv::catalogo_pdv());
    EXPECT_EQ(postar(R"({operacao: 'minimizar', argumentos: []})"), Json::parse(R"({"valor": null})"));
    EXPECT_EQ(postar(R"({operacao: 'alternar_tela_cheia', argumentos: []})"), Json::parse(R"({"valor": null})"));
    EXPECT_NE(janela_->janela(), nullptr);
    // The close asked for inside the call waits for its answer, then destroys the window.
    na_pagina("window.webkit.messageHandlers.pelmar.postMessage({operacao: 'fechar', argumentos: []}); return 'ok';");
    ASSERT_TRUE(girar_ate([&] { return fechamentos_ == 1; })) << "fechar não destruiu a janela";
    EXPECT_EQ(janela_->janela(), nullptr);
    // With the window gone the window operations do nothing.
    EXPECT_NO_THROW(api_.alternar_tela_cheia());
    EXPECT_NO_THROW(api_.minimizar());
    EXPECT_NO_THROW(api_.fechar());
    EXPECT_EQ(fechamentos_, 1);
}

TEST_F(JanelaReal, fechar_fora_de_uma_chamada_destroi_a_janela_na_hora) {
    abrir(pelmar::pdv::catalogo_pdv());
    api_.fechar();
    EXPECT_EQ(fechamentos_, 1);
    EXPECT_EQ(janela_->janela(), nullptr);
}

// The front end as shipped, from the source tree.
std::filesystem::path pagina_do_pdv() {
    const char* fontes = std::getenv("PELMAR_FONTES");
    const std::filesystem::path raiz =
        fontes ? std::filesystem::path(fontes) : std::filesystem::path(__FILE__).parent_path() / "../../..";
    return raiz / "src/pelmar_pdv/ui/index.html";
}

TEST_F(JanelaReal, modulo_da_pagina_repete_a_chamada_recusada_com_a_credencial_na_janela) {
    abrir(catalogo_de_teste(), pagina_do_pdv());
    const auto resposta = Json::parse(na_pagina(R"(
        const ponte = await import(new URL('ponte.js', location.href));
        if (ponte.modo !== 'janela') return JSON.stringify({modo: ponte.modo});
        const chamada = ponte.chamar('sangria_guardada', '10');
        const dialogo = document.getElementById('dialogo-supervisor');
        await new Promise((pronto) => { const ver = () => dialogo.open ? pronto() : setTimeout(ver, 10); ver(); });
        const chave = document.getElementById('supervisor-chave').textContent;
        document.getElementById('supervisor-login').value = 'gerente';
        document.getElementById('supervisor-senha').value = 's3nha';
        document.getElementById('form-supervisor').requestSubmit();
        const final = await chamada;
        const falha = await ponte.chamar('quebrar').then((r) => r, (e) => 'rejeitada: ' + e.message);
        return JSON.stringify({chave, final, falha});
    )"));
    EXPECT_EQ(resposta, Json::parse(R"({
        "chave": "Sangria",
        "final": {"ok": true, "recebidos": ["10", "", {"login": "gerente", "senha": "s3nha"}]},
        "falha": {"ok": false, "erro": "Erro inesperado em quebrar. O detalhe ficou registrado no log do programa; tente de novo e, se repetir, chame o suporte."}})"));
}

TEST_F(JanelaReal, pagina_nao_sai_da_pasta_da_interface) {
    abrir(catalogo_de_teste());
    const std::string antes = webkit_web_view_get_uri(janela_->visao());
    const std::string outra = "file://" + (pasta_ / "outra.html").string();
    na_pagina("location.href = '" + outra + "'; return 'ok';");
    webkit_web_view_load_uri(janela_->visao(), "https://example.com/");
    // Refused navigations leave no event to wait for; give them time to have happened.
    girar_ate([] { return false; }, std::chrono::seconds(2));
    EXPECT_EQ(webkit_web_view_get_uri(janela_->visao()), antes);
    EXPECT_EQ(na_pagina("return document.title;"), "Pelmar PDV");
}

TEST_F(JanelaReal, chamada_longa_nao_segura_as_outras_e_cada_resposta_chega_a_sua_chamada) {
    abrir(catalogo_de_teste());
    // The page opens the gates itself, through a quick call, so the order is the page's own.
    const auto resposta = Json::parse(na_pagina(R"(
        const h = window.webkit.messageHandlers.pelmar;
        const postar = (m) => h.postMessage(JSON.stringify(m)).then((t) => JSON.parse(t));
        const ordem = [];
        const a = postar({id: 1, operacao: 'esperar', argumentos: ['a']}).then((r) => { ordem.push('a'); return r; });
        const b = postar({id: 2, operacao: 'esperar', argumentos: ['b']}).then((r) => { ordem.push('b'); return r; });
        const rapida = await postar({id: 3, operacao: 'sangria', argumentos: ['1']});
        ordem.push('rapida');
        await postar({operacao: 'abrir_portao', argumentos: ['b']});
        const rb = await b;
        await postar({operacao: 'abrir_portao', argumentos: ['a']});
        const ra = await a;
        return JSON.stringify({ordem, rapida, ra, rb});
    )"));
    EXPECT_EQ(resposta, Json::parse(R"({
        "ordem": ["rapida", "b", "a"],
        "rapida": {"id": 3, "resposta": ["1", "", null]},
        "ra": {"id": 1, "resposta": {"ok": true, "rotulo": "a"}},
        "rb": {"id": 2, "resposta": {"ok": true, "rotulo": "b"}}})"));
    EXPECT_EQ(longas_.pendentes(), 0u);
}

TEST_F(JanelaReal, erro_de_uma_chamada_longa_chega_como_envelope_e_recusa_imediata_responde) {
    abrir(catalogo_de_teste());
    testing::internal::CaptureStderr();
    const Json quebrada = postar(R"({operacao: 'longa_quebrada', argumentos: []})");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(quebrada, Json({{"valor",
                               {{"ok", false},
                                {"erro", "Erro inesperado em longa_quebrada. O detalhe ficou registrado no log do "
                                         "programa; tente de novo e, se repetir, chame o suporte."}}}}));
    EXPECT_NE(log.find("erro inesperado em longa_quebrada: servidor caiu"), std::string::npos) << log;
    EXPECT_EQ(postar(R"({operacao: 'longa_recusada', argumentos: []})"),
              Json::parse(R"({"valor": {"ok": false, "erro": "Faça login para continuar.", "requer_login": true}})"));
}

TEST_F(JanelaReal, modulo_da_pagina_casa_cada_resposta_com_a_sua_chamada) {
    abrir(catalogo_de_teste(), pagina_do_pdv());
    const auto resposta = Json::parse(na_pagina(R"(
        const ponte = await import(new URL('ponte.js', location.href));
        const longa = ponte.chamar('esperar', 'a');
        const rapida = await ponte.chamar('sangria', '1');
        await ponte.chamar('abrir_portao', 'a');
        const final = await longa;
        // An answer that names another call is refused, never taken for this call's.
        const h = window.webkit.messageHandlers.pelmar;
        const original = h.postMessage.bind(h);
        h.postMessage = (texto) => original(texto).then((t) => JSON.stringify({...JSON.parse(t), id: 999}));
        const trocada = await ponte.chamar('sangria', '2').then(() => 'aceita', (e) => e.message);
        return JSON.stringify({rapida, final, trocada});
    )"));
    EXPECT_EQ(resposta["rapida"], Json::parse(R"(["1", "", null])"));
    EXPECT_EQ(resposta["final"], Json::parse(R"({"ok": true, "rotulo": "a"})"));
    EXPECT_EQ(resposta["trocada"], "O Pelmar PDV respondeu a outra chamada no lugar desta. Tente de novo.");
}

TEST_F(JanelaReal, janela_fechada_no_meio_de_uma_chamada_longa_nao_quebra_e_o_trabalho_termina) {
    abrir(catalogo_de_teste());
    na_pagina("window.webkit.messageHandlers.pelmar.postMessage(JSON.stringify({id: 1, operacao: 'esperar', "
              "argumentos: ['x']})); return 'ok';");
    portoes().aguardar_esperando("x", 1);
    api_.fechar();
    ASSERT_EQ(fechamentos_, 1);
    // The work goes on after the window is gone, and its outcome finds nobody waiting.
    portoes().abrir("x");
    ASSERT_TRUE(girar_ate([&] { return longas_.pendentes() == 0; }));
    EXPECT_EQ(portoes().concluidas("x"), 1);
    janela_.reset();
    girar_ate([] { return false; }, std::chrono::seconds(1));
}

// ---- the back office's second window ------------------------------------------------------------

namespace {

// The counter's window on the real counter catalogue, with the back office opened from it as the
// program opens it; both pages in one interface folder, on a fresh installation.
class RetaguardaReal : public JanelaReal {
protected:
    void SetUp() override {
        JanelaReal::SetUp();
        pelmar::core::database::_reiniciar_estado();
        pelmar::core::segredos::definir_arquivo_chave(dados_.pelmar() / "segredos.chave");
        pelmar::core::database::inicializar_instalacao();
        std::filesystem::create_directory(pasta_ / "ui" / "gestao");
        std::ofstream(pasta_ / "ui" / "gestao" / "index.html")
            << "<!doctype html><title>Retaguarda</title><p>gestao</p>";
        retaguarda_ = std::make_unique<pelmar::pdv::RetaguardaDesktop>(gestao_, longas_, pasta_ / "ui");
        api_.definir_retaguarda([this] { return retaguarda_->abrir(); });
        abrir(pelmar::pdv::catalogo_pdv());
    }
    void TearDown() override {
        api_.definir_retaguarda(nullptr);
        retaguarda_.reset();
        JanelaReal::TearDown();
        pelmar::core::database::_reiniciar_estado();
    }

    // The counter page asks for the back office; answers its view once its page has loaded.
    WebKitWebView* abrir_pelo_balcao() {
        EXPECT_EQ(postar(R"({operacao: 'abrir_retaguarda', argumentos: []})"),
                  Json::parse(R"({"valor": {"ok": true, "janela": true}})"));
        auto* janela = retaguarda_->janela();
        if (!janela) return nullptr;
        auto* visao = janela->visao();
        EXPECT_TRUE(girar_ate([&] {
            const char* uri = webkit_web_view_get_uri(visao);
            return !webkit_web_view_is_loading(visao) && uri && std::string_view(uri).ends_with("/ui/gestao/index.html");
        })) << "a página da retaguarda não carregou";
        return visao;
    }

    // Toplevel windows of this process with that title (destroyed ones are no longer listed).
    static int janelas_com_titulo(const std::string& titulo) {
        int n = 0;
        GList* todas = gtk_window_list_toplevels();
        for (GList* i = todas; i; i = i->next)
            if (const char* t = gtk_window_get_title(GTK_WINDOW(i->data)); t && titulo == t) ++n;
        g_list_free(todas);
        return n;
    }

    // Turns the loop until a source of the lowest priority runs: every idle callback left for the
    // next turns (a window's release among them) has run before it.
    static void girar_um_pouco() {
        bool rodou = false;
        g_idle_add_full(
            G_PRIORITY_LOW, +[](gpointer d) -> gboolean { return *static_cast<bool*>(d) = true, G_SOURCE_REMOVE; },
            &rodou, nullptr);
        EXPECT_TRUE(girar_ate([&] { return rodou; }));
    }

    static constexpr const char* TITULO = "Pelmar PDV — Retaguarda";
    pelmar::teste::DadosTemporarios dados_;
    pelmar::pdv::GestaoApi gestao_;
    std::unique_ptr<pelmar::pdv::RetaguardaDesktop> retaguarda_;
};

}  // namespace

TEST_F(RetaguardaReal, balcao_abre_a_segunda_janela_com_a_ponte_da_gestao) {
    WebKitWebView* visao = abrir_pelo_balcao();
    ASSERT_NE(visao, nullptr);
    EXPECT_EQ(janelas_com_titulo(TITULO), 1);
    EXPECT_EQ(janelas_com_titulo("Pelmar PDV"), 1);
    EXPECT_NE(retaguarda_->janela()->janela(), janela_->janela());
    // Its calls reach the back office: its menu asks for its own sign-in, which the counter's
    // catalogue does not know, and the counter's own operations are unknown there.
    const Json menu = postar(visao, R"({operacao: 'cadastros', argumentos: []})");
    EXPECT_EQ(menu["valor"]["ok"], false) << menu;
    EXPECT_EQ(menu["valor"]["requer_login"], true) << menu;
    EXPECT_EQ(postar(visao, R"({operacao: 'abrir_retaguarda', argumentos: []})")["valor"]["ok"], false);
    EXPECT_EQ(postar(R"({operacao: 'cadastros', argumentos: []})")["valor"]["ok"], false);
    // Signing in there answers the back office's scope and leaves the counter without an operator.
    const Json entrada = postar(visao, R"({operacao: 'entrar', argumentos: ['admin', 'admin']})");
    EXPECT_EQ(entrada["valor"]["ok"], true) << entrada;
    EXPECT_EQ(postar(visao, R"({operacao: 'trocar_senha', argumentos: ['admin', 'bancada-1234']})")["valor"]["ok"],
              true);
    const Json aberto = postar(visao, R"({operacao: 'cadastros', argumentos: []})");
    EXPECT_EQ(aberto["valor"]["ok"], true) << aberto;
    EXPECT_EQ(postar(R"({operacao: 'sessao_atual', argumentos: []})")["valor"]["autenticado"], false);
    // The page learns the back office's catalogue before its scripts run.
    const Json catalogo = Json::parse(na_pagina(visao, "return JSON.stringify(window.__pelmar_catalogo);"));
    EXPECT_EQ(catalogo, pelmar::pdv::catalogo_gestao().descrever());
}

TEST_F(RetaguardaReal, segundo_pedido_traz_a_mesma_janela_para_a_frente) {
    ASSERT_NE(abrir_pelo_balcao(), nullptr);
    auto* primeira = retaguarda_->janela();
    GtkWindow* janela = primeira->janela();
    EXPECT_EQ(postar(R"({operacao: 'abrir_retaguarda', argumentos: []})"),
              Json::parse(R"({"valor": {"ok": true, "janela": true}})"));
    girar_um_pouco();
    EXPECT_EQ(retaguarda_->janela(), primeira);
    EXPECT_EQ(retaguarda_->janela()->janela(), janela);
    EXPECT_EQ(janelas_com_titulo(TITULO), 1);
}

TEST_F(RetaguardaReal, fechar_a_retaguarda_deixa_o_balcao_funcionando) {
    WebKitWebView* visao = abrir_pelo_balcao();
    ASSERT_NE(visao, nullptr);
    // Closed by its own page: only the back office's window goes.
    na_pagina(visao, "window.webkit.messageHandlers.pelmar.postMessage({operacao: 'fechar', argumentos: []}); "
                     "return 'ok';");
    ASSERT_TRUE(girar_ate([&] { return retaguarda_->janela() == nullptr; })) << "fechar não fechou a retaguarda";
    girar_um_pouco();
    EXPECT_EQ(janelas_com_titulo(TITULO), 0);
    EXPECT_EQ(fechamentos_, 0);
    ASSERT_NE(janela_->janela(), nullptr);
    EXPECT_EQ(postar(R"({operacao: 'sessao_atual', argumentos: []})")["valor"]["ok"], true);
    EXPECT_NO_THROW(gestao_.fechar());  // no window to close any more
    // Asked for again, a new one opens and answers.
    visao = abrir_pelo_balcao();
    ASSERT_NE(visao, nullptr);
    EXPECT_EQ(postar(visao, R"({operacao: 'cadastros', argumentos: []})")["valor"]["requer_login"], true);
}

TEST_F(RetaguardaReal, reaberta_no_mesmo_giro_em_que_fechou_a_nova_janela_fica) {
    ASSERT_NE(abrir_pelo_balcao(), nullptr);
    // Closed by the system, and asked for again before the loop turns: the release of the old
    // window must not take the new one with it.
    gtk_widget_destroy(GTK_WIDGET(retaguarda_->janela()->janela()));
    EXPECT_EQ(retaguarda_->janela(), nullptr);
    retaguarda_->abrir();
    girar_um_pouco();
    ASSERT_NE(retaguarda_->janela(), nullptr);
    EXPECT_EQ(janelas_com_titulo(TITULO), 1);
    EXPECT_NO_THROW(gestao_.minimizar());
}

TEST_F(RetaguardaReal, fechar_o_balcao_com_a_retaguarda_aberta_termina_limpo) {
    ASSERT_NE(abrir_pelo_balcao(), nullptr);
    api_.fechar();
    EXPECT_EQ(fechamentos_, 1);
    EXPECT_EQ(janela_->janela(), nullptr);
    // The program then lets the back office go, window and all, as its loop has ended.
    api_.definir_retaguarda(nullptr);
    retaguarda_.reset();
    EXPECT_EQ(janelas_com_titulo(TITULO), 0);
    EXPECT_NO_THROW(gestao_.fechar());
    girar_um_pouco();
}

TEST_F(RetaguardaReal, retaguarda_fechada_e_solta_antes_do_giro_seguinte_nao_deixa_nada_pendente) {
    ASSERT_NE(abrir_pelo_balcao(), nullptr);
    gtk_widget_destroy(GTK_WIDGET(retaguarda_->janela()->janela()));
    retaguarda_.reset();  // its release was still waiting for the loop
    girar_um_pouco();
    EXPECT_EQ(janelas_com_titulo(TITULO), 0);
}
