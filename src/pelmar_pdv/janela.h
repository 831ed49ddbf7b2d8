// The desktop shell: one frameless GTK 3 window holding a WebKitGTK view of ui/index.html. The
// page reaches the bridge only through the script message handler "pelmar", and through it only
// the catalogue's operations: the answer resolves the page's promise as JSON text, an unknown name or
// bad arguments answer `ok` false, and an error the operation lets escape rejects the promise.
// Several calls may be in flight: a long one's promise resolves when its work ends, and the page's
// other calls are answered meanwhile. A call that carries an `id` is answered {"id", "resposta"}.
// The view never leaves the ui/ folder, so no other page ever gets the bridge. The back office
// opens a second window of the same kind, its own view bound to its own catalogue.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "pelmar_pdv/api.h"

namespace pelmar::pdv {

inline constexpr const char* TITULO_JANELA = "Pelmar PDV";
inline constexpr int LARGURA_JANELA = 1024;
inline constexpr int ALTURA_JANELA = 768;
inline constexpr int LARGURA_MINIMA = 940;
inline constexpr int ALTURA_MINIMA = 620;
inline constexpr const char* COR_FUNDO = "#1E3A5F";

// True when GTK could open a display (it is then initialised for the rest of the process). The
// locale follows the environment except for numbers, which stay in the C form.
bool abrir_tela();

struct OpcoesJanela {
    std::string titulo = TITULO_JANELA;
    // The folder the view may navigate in; empty: the page's own folder.
    std::filesystem::path pasta;
};

class JanelaDesktop : public Janela {
public:
    // Creates and shows the window (GTK must be initialised). `ao_fechar` runs once when the
    // window is gone, closed by the page or by the system. Long calls run through `longas`, which
    // must outlive the window; closing it mid-call drops only the answer.
    JanelaDesktop(PdvApi& api, const Catalogo& catalogo, ChamadasLongas& longas, const std::filesystem::path& pagina,
                  std::function<void()> ao_fechar);
    // The same for any catalogue bound to its object (the back office's window).
    JanelaDesktop(Ponte ponte, ChamadasLongas& longas, const std::filesystem::path& pagina,
                  std::function<void()> ao_fechar, OpcoesJanela opcoes = {});

    // Brings the window to the front (the back office's window, asked for again).
    void apresentar();
    ~JanelaDesktop() override;
    JanelaDesktop(const JanelaDesktop&) = delete;
    JanelaDesktop& operator=(const JanelaDesktop&) = delete;

    void alternar_tela_cheia() override;
    void minimizar() override;
    void fechar() override;
    // A GTK file chooser over the window, run in a nested loop: calls of the page go on being
    // answered meanwhile, and closing the window waits until every call under way has answered.
    std::optional<std::string> escolher_arquivo(const std::string& titulo,
                                                const std::vector<FiltroArquivo>& filtros) override;

    // Null once the window is gone.
    GtkWindow* janela() const { return janela_; }
    WebKitWebView* visao() const { return visao_; }

private:
    static gboolean ao_receber(WebKitUserContentManager*, JSCValue* mensagem, WebKitScriptMessageReply* resposta,
                               gpointer dados);
    static gboolean ao_decidir(WebKitWebView*, WebKitPolicyDecision* decisao, WebKitPolicyDecisionType tipo,
                               gpointer dados);
    static gboolean ao_mudar_estado(GtkWidget*, GdkEventWindowState* evento, gpointer dados);
    // The window manager's close (Alt+F4) waits like fechar() while a call is under way.
    static gboolean ao_pedir_fechar(GtkWidget*, GdkEvent*, gpointer dados);
    static void ao_destruir(GtkWidget*, gpointer dados);
    // A long call waiting for its outcome: what its answer needs. Both references are ours.
    struct Pendente {
        JSCContext* contexto;
        std::string nome;
        Json numero;
    };
    void atender(JSCValue* mensagem, WebKitScriptMessageReply* resposta);
    void retomar(WebKitScriptMessageReply* resposta, const Desfecho& d);
    static void soltar(WebKitScriptMessageReply* resposta, Pendente& p);
    void soltar_pendentes();
    bool permitido(const char* uri) const;

    Ponte ponte_;
    ChamadasLongas& longas_;
    std::unordered_map<WebKitScriptMessageReply*, Pendente> pendentes_;
    // Outcomes that arrive after the window object is gone find it expired.
    std::shared_ptr<int> viva_ = std::make_shared<int>(0);
    std::string pasta_ui_;  // file:// URI prefix of the page's folder
    std::function<void()> ao_fechar_;
    WebKitUserContentManager* conteudo_ = nullptr;
    GtkWindow* janela_ = nullptr;
    WebKitWebView* visao_ = nullptr;
    bool tela_cheia_ = false;
    // A close asked for during a call waits for the answer, so the view is not destroyed under
    // the signal that carries it.
    int em_chamada_ = 0;  // calls under way: a dialog's nested loop may answer others inside one
    bool fechar_pendente_ = false;
};

class GestaoApi;

// The back office's window beside the counter's: opened on demand (what abrir_retaguarda calls),
// its own view on ui/gestao/index.html bound to the back office's catalogue and window
// operations. One at a time: asked for again while open, it is raised. Once closed, its object
// is let go on the loop's next turn, never inside the signal that tells it is gone; closing it
// leaves the counter's window alone. An open one goes with this object.
class RetaguardaDesktop {
public:
    // `ui` is the interface folder (the view may move in all of it); `longas` must outlive this.
    RetaguardaDesktop(GestaoApi& gestao, ChamadasLongas& longas, std::filesystem::path ui);
    ~RetaguardaDesktop();
    RetaguardaDesktop(const RetaguardaDesktop&) = delete;
    RetaguardaDesktop& operator=(const RetaguardaDesktop&) = delete;

    // Opens the window, or raises the open one: {"janela": true}.
    Json abrir();
    // The open window; null when there is none.
    JanelaDesktop* janela() const { return janela_ && janela_->janela() ? janela_.get() : nullptr; }

private:
    static gboolean ao_soltar(gpointer dados);
    void soltar();

    GestaoApi& gestao_;
    ChamadasLongas& longas_;
    std::filesystem::path ui_;
    std::unique_ptr<JanelaDesktop> janela_;
    guint soltar_ = 0;  // the pending release of a closed window
};

}  // namespace pelmar::pdv
