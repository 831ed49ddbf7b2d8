#include "pelmar_pdv/janela.h"

#include <clocale>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "pelmar_core/base/json.h"
#include "pelmar_pdv/gestao.h"

namespace pelmar::pdv {

namespace {

std::string uri_de(const std::filesystem::path& caminho) {
    gchar* uri = g_filename_to_uri(caminho.c_str(), nullptr, nullptr);
    std::string resultado = uri ? uri : "";
    g_free(uri);
    return resultado;
}

std::string serializar(const Json& valor) {
    return valor.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void pintar_fundo(GtkWidget* janela) {
    GtkCssProvider* css = gtk_css_provider_new();
    const std::string regra = fmt::format("window {{ background-color: {}; }}", COR_FUNDO);
    gtk_css_provider_load_from_data(css, regra.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(janela), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
}

}  // namespace

bool abrir_tela() {
    const bool aberta = gtk_init_check(nullptr, nullptr);
    // GTK takes the whole locale from the environment, even when no display opens. Its texts may
    // be Portuguese, but numbers keep the dot: under pt_BR the C library would read "12.34" as 12
    // and every amount leaving the bridge would lose its cents.
    std::setlocale(LC_NUMERIC, "C");
    return aberta;
}

JanelaDesktop::JanelaDesktop(PdvApi& api, const Catalogo& catalogo, ChamadasLongas& longas,
                             const std::filesystem::path& pagina, std::function<void()> ao_fechar)
    : JanelaDesktop(Ponte(api, catalogo), longas, pagina, std::move(ao_fechar)) {}

JanelaDesktop::JanelaDesktop(Ponte ponte, ChamadasLongas& longas, const std::filesystem::path& pagina,
                             std::function<void()> ao_fechar, OpcoesJanela opcoes)
    : ponte_(std::move(ponte)), longas_(longas), ao_fechar_(std::move(ao_fechar)) {
    // Canonical, so the folder prefix matches the normalised URIs WebKit asks about.
    const auto absoluta = std::filesystem::weakly_canonical(std::filesystem::absolute(pagina));
    const auto pasta = opcoes.pasta.empty() ? absoluta.parent_path()
                                            : std::filesystem::weakly_canonical(std::filesystem::absolute(opcoes.pasta));
    pasta_ui_ = uri_de(pasta) + "/";

    GtkWidget* janela = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    janela_ = GTK_WINDOW(janela);
    gtk_window_set_title(janela_, opcoes.titulo.c_str());
    gtk_window_set_default_size(janela_, LARGURA_JANELA, ALTURA_JANELA);
    GdkGeometry minimo{};
    minimo.min_width = LARGURA_MINIMA;
    minimo.min_height = ALTURA_MINIMA;
    gtk_window_set_geometry_hints(janela_, nullptr, &minimo, GDK_HINT_MIN_SIZE);
    gtk_window_set_decorated(janela_, FALSE);
    pintar_fundo(janela);

    conteudo_ = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(conteudo_, "pelmar", nullptr);
    g_signal_connect(conteudo_, "script-message-with-reply-received::pelmar", G_CALLBACK(ao_receber), this);
    // The page repeats a refused call with the supervisor's credential in the operation's own
    // position; it learns the positions and defaults from here, before any of its scripts runs.
    const std::string catalogo_js =
        "window.__pelmar_catalogo = Object.freeze(" + serializar(ponte_.descrever()) + ");";
    WebKitUserScript* script = webkit_user_script_new(
        catalogo_js.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        nullptr, nullptr);
    webkit_user_content_manager_add_script(conteudo_, script);
    webkit_user_script_unref(script);

    visao_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(conteudo_));
    GdkRGBA fundo;
    gdk_rgba_parse(&fundo, COR_FUNDO);
    webkit_web_view_set_background_color(visao_, &fundo);
    // The page is JavaScript modules under file://; WebKit refuses them between file URLs
    // unless allowed. Navigation is held to ui/ below, so only our own files get this.
    WebKitSettings* ajustes = webkit_web_view_get_settings(visao_);
    webkit_settings_set_allow_file_access_from_file_urls(ajustes, TRUE);
    g_signal_connect(visao_, "decide-policy", G_CALLBACK(ao_decidir), this);

    gtk_container_add(GTK_CONTAINER(janela), GTK_WIDGET(visao_));
    g_signal_connect(janela, "delete-event", G_CALLBACK(ao_pedir_fechar), this);
    g_signal_connect(janela, "destroy", G_CALLBACK(ao_destruir), this);
    g_signal_connect(janela, "window-state-event", G_CALLBACK(ao_mudar_estado), this);

    webkit_web_view_load_uri(visao_, uri_de(absoluta).c_str());
    gtk_widget_show_all(janela);
}

JanelaDesktop::~JanelaDesktop() {
    ao_fechar_ = nullptr;
    if (janela_) gtk_widget_destroy(GTK_WIDGET(janela_));
    soltar_pendentes();
    if (conteudo_) {
        g_signal_handlers_disconnect_by_data(conteudo_, this);
        g_object_unref(conteudo_);
    }
}

void JanelaDesktop::alternar_tela_cheia() {
    if (!janela_) return;
    // Without a window manager no state event comes back, so the wish is kept here as well.
    tela_cheia_ = !tela_cheia_;
    if (tela_cheia_)
        gtk_window_fullscreen(janela_);
    else
        gtk_window_unfullscreen(janela_);
}

void JanelaDesktop::apresentar() {
    if (janela_) gtk_window_present(janela_);
}

void JanelaDesktop::minimizar() {
    if (janela_) gtk_window_iconify(janela_);
}

void JanelaDesktop::fechar() {
    if (!janela_) return;
    if (em_chamada_ > 0) {
        fechar_pendente_ = true;
        return;
    }
    gtk_widget_destroy(GTK_WIDGET(janela_));
}

std::optional<std::string> JanelaDesktop::escolher_arquivo(const std::string& titulo,
                                                          const std::vector<FiltroArquivo>& filtros) {
    if (!janela_) return std::nullopt;
    GtkWidget* dialogo = gtk_file_chooser_dialog_new(titulo.c_str(), janela_, GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancelar",
                                                     GTK_RESPONSE_CANCEL, "_Abrir", GTK_RESPONSE_ACCEPT, nullptr);
    for (const auto& f : filtros) {
        GtkFileFilter* filtro = gtk_file_filter_new();
        gtk_file_filter_set_name(filtro, f.nome.c_str());
        for (const auto& padrao : f.padroes) gtk_file_filter_add_pattern(filtro, padrao.c_str());
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialogo), filtro);  // the chooser owns it
    }
    std::optional<std::string> escolhido;
    if (gtk_dialog_run(GTK_DIALOG(dialogo)) == GTK_RESPONSE_ACCEPT) {
        if (gchar* nome = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialogo))) {
            escolhido = nome;
            g_free(nome);
        }
    }
    gtk_widget_destroy(dialogo);
    return escolhido;
}

gboolean JanelaDesktop::ao_receber(WebKitUserContentManager*, JSCValue* mensagem, WebKitScriptMessageReply* resposta,
                                   gpointer dados) {
    static_cast<JanelaDesktop*>(dados)->atender(mensagem, resposta);
    return TRUE;
}

namespace {

// The answer travels as JSON text: a value handed over as an object would lose the order of its
// keys, which the browser shell keeps. A call the page numbered gets {"id", "resposta"}, so the
// page can check that the answer is its own.
void devolver(WebKitScriptMessageReply* resposta, JSCContext* contexto, const Json& numero, const Json& valor) {
    const Json texto = numero.is_null() ? valor : Json{{"id", numero}, {"resposta", valor}};
    JSCValue* v = jsc_value_new_string(contexto, serializar(texto).c_str());
    webkit_script_message_reply_return_value(resposta, v);
    g_object_unref(v);
}

void devolver_desfecho(WebKitScriptMessageReply* resposta, JSCContext* contexto, const Json& numero,
                       const std::string& nome, const Desfecho& d) {
    try {
        if (d.erro) std::rethrow_exception(d.erro);
        devolver(resposta, contexto, numero, d.resposta);
    } catch (const OperacaoDesconhecidaError& e) {
        devolver(resposta, contexto, numero, PdvApi::_falha(e));
    } catch (const ArgumentosInvalidosError& e) {
        devolver(resposta, contexto, numero, PdvApi::_falha(e));
    } catch (const std::exception& e) {
        webkit_script_message_reply_return_error_message(
            resposta, fmt::format("Erro interno em {}: {}", nome, e.what()).c_str());
    } catch (...) {
        webkit_script_message_reply_return_error_message(resposta, fmt::format("Erro interno em {}.", nome).c_str());
    }
}

}  // namespace

void JanelaDesktop::atender(JSCValue* mensagem, WebKitScriptMessageReply* resposta) {
    JSCContext* contexto = jsc_value_get_context(mensagem);
    // The call module sends JSON text, for the same reason; a plain object is read as well.
    gchar* texto = jsc_value_is_string(mensagem) ? jsc_value_to_string(mensagem) : jsc_value_to_json(mensagem, 0);
    Json pedido(Json::value_t::discarded);
    try {
        if (texto) pedido = ler_json_da_pagina(texto);
    } catch (const ArgumentosInvalidosError& e) {
        g_free(texto);
        devolver(resposta, contexto, nullptr, PdvApi::_falha(e));
        return;
    }
    g_free(texto);
    if (!pedido.is_object() || !pedido.contains("operacao") || !pedido["operacao"].is_string()) {
        devolver(resposta, contexto, nullptr, PdvApi::_falha("Chamada mal formada: falta o nome da operação."));
        return;
    }
    const std::string nome = pedido["operacao"].get<std::string>();
    const Json argumentos = pedido.contains("argumentos") ? pedido["argumentos"] : Json::array();
    Json numero = pedido.value("id", Json(nullptr));
    if (!numero.is_number_integer() && !numero.is_string()) numero = nullptr;

    // A quick call is answered before atender returns; a long one is answered from the loop when
    // its work ends, while the page goes on calling.
    auto adiada = std::make_shared<bool>(false);
    bool respondida = false;
    bool* respondida_agora = &respondida;  // read only while atender runs
    std::weak_ptr<int> ainda_viva = viva_;
    ++em_chamada_;
    ponte_.atender(nome, argumentos, longas_,
                      [this, resposta, contexto, numero, nome, adiada, respondida_agora, ainda_viva](Desfecho d) {
                          if (!*adiada) {
                              *respondida_agora = true;
                              devolver_desfecho(resposta, contexto, numero, nome, d);
                              return;
                          }
                          if (ainda_viva.expired()) return;
                          retomar(resposta, d);
                      });
    if (!respondida) {
        *adiada = true;
        webkit_script_message_reply_ref(resposta);
        g_object_ref(contexto);
        pendentes_.emplace(resposta, Pendente{contexto, nome, numero});
    }
    --em_chamada_;
    if (em_chamada_ == 0 && fechar_pendente_) {
        fechar_pendente_ = false;
        fechar();
    }
}

void JanelaDesktop::retomar(WebKitScriptMessageReply* resposta, const Desfecho& d) {
    auto it = pendentes_.find(resposta);
    if (it == pendentes_.end()) return;  // the window is gone: nobody waits for it
    Pendente p = std::move(it->second);
    pendentes_.erase(it);
    devolver_desfecho(resposta, p.contexto, p.numero, p.nome, d);
    soltar(resposta, p);
}

void JanelaDesktop::soltar(WebKitScriptMessageReply* resposta, Pendente& p) {
    webkit_script_message_reply_unref(resposta);
    g_object_unref(p.contexto);
}

void JanelaDesktop::soltar_pendentes() {
    auto pendentes = std::move(pendentes_);
    pendentes_.clear();
    for (auto& [resposta, p] : pendentes) soltar(resposta, p);
}

bool JanelaDesktop::permitido(const char* uri) const {
    if (!uri) return false;
    const std::string_view u(uri);
    return u == "about:blank" || u.starts_with(pasta_ui_);
}

gboolean JanelaDesktop::ao_decidir(WebKitWebView*, WebKitPolicyDecision* decisao, WebKitPolicyDecisionType tipo,
                                   gpointer dados) {
    auto* self = static_cast<JanelaDesktop*>(dados);
    switch (tipo) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            WebKitNavigationAction* acao = webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(decisao));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(acao));
            if (self->permitido(uri))
                webkit_policy_decision_use(decisao);
            else
                webkit_policy_decision_ignore(decisao);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decisao);
            return TRUE;
        default:
            return FALSE;
    }
}

gboolean JanelaDesktop::ao_mudar_estado(GtkWidget*, GdkEventWindowState* evento, gpointer dados) {
    static_cast<JanelaDesktop*>(dados)->tela_cheia_ = (evento->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    return FALSE;
}

gboolean JanelaDesktop::ao_pedir_fechar(GtkWidget*, GdkEvent*, gpointer dados) {
    auto* self = static_cast<JanelaDesktop*>(dados);
    if (self->em_chamada_ == 0) return FALSE;
    self->fechar_pendente_ = true;
    return TRUE;
}

void JanelaDesktop::ao_destruir(GtkWidget*, gpointer dados) {
    auto* self = static_cast<JanelaDesktop*>(dados);
    self->janela_ = nullptr;
    self->visao_ = nullptr;
    // Long calls still running finish on their own; their page is gone.
    self->soltar_pendentes();
    if (auto avisar = std::move(self->ao_fechar_)) avisar();
}

RetaguardaDesktop::RetaguardaDesktop(GestaoApi& gestao, ChamadasLongas& longas, std::filesystem::path ui)
    : gestao_(gestao), longas_(longas), ui_(std::move(ui)) {}

RetaguardaDesktop::~RetaguardaDesktop() {
    gestao_.definir_janela(nullptr);
    soltar();
}

Json RetaguardaDesktop::abrir() {
    if (auto* aberta = janela()) {
        aberta->apresentar();
        return {{"janela", true}};
    }
    // A window closed on this very turn: its release has not come yet and would take the new one.
    soltar();
    janela_ = std::make_unique<JanelaDesktop>(
        Ponte(gestao_, catalogo_gestao()), longas_, ui_ / "gestao" / "index.html",
        [this] {
            gestao_.definir_janela(nullptr);
            if (!soltar_) soltar_ = g_idle_add(ao_soltar, this);
        },
        OpcoesJanela{std::string(TITULO_JANELA) + " — Retaguarda", ui_});
    gestao_.definir_janela(janela_.get());
    return {{"janela", true}};
}

gboolean RetaguardaDesktop::ao_soltar(gpointer dados) {
    auto* self = static_cast<RetaguardaDesktop*>(dados);
    self->soltar_ = 0;
    self->janela_.reset();
    return G_SOURCE_REMOVE;
}

void RetaguardaDesktop::soltar() {
    if (soltar_) g_source_remove(soltar_);
    soltar_ = 0;
    janela_.reset();
}

}  // namespace pelmar::pdv
