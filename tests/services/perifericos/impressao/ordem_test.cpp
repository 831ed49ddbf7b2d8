// The order of calls of one print job and how each failure is reported, against a stand-in
// library (posprinter_falso.c) that records the calls and fails where the test says.
#include <dlfcn.h>

#include "pelmar_core/services/perifericos/impressao_service.h"
#include "services/perifericos/impressao/apoio_impressao.h"

using namespace pelmar;
using namespace pelmar::core;
using namespace pelmar::core::impressao_service;
using pelmar::teste::Ambiente;
using pelmar::teste::mensagem_de;

namespace {

struct Falso {
    // Opens the library from the same folder the service is pointed to, so both work on one loaded
    // copy and the test sees the calls the service made. The handle is never closed, which keeps
    // the recorded state alive after the service lets the library go.
    void* h = dlopen(IMPRESSAO_PASTA_FALSA "/libacbrposprinter64.so", RTLD_NOW | RTLD_LOCAL);
    // The function type comes from the caller and nothing checks it against the library, so each F
    // below must match the C function's signature.
    template <class F> F f(const char* nome) { return reinterpret_cast<F>(dlsym(h, nome)); }
    void reiniciar() { f<void (*)()>("teste_reiniciar")(); }
    void falhar(const char* metodo, int codigo, const char* mensagem) {
        f<void (*)(const char*, int, const char*)>("teste_falhar")(metodo, codigo, mensagem);
    }
    void portas(const char* p) { f<void (*)(const char*)>("teste_definir_portas")(p); }
    std::string chamadas() { return f<const char* (*)()>("teste_chamadas")(); }
    std::string impresso() { return f<const char* (*)()>("teste_impresso")(); }
    std::string config_lida() { return f<const char* (*)()>("teste_config_lida")(); }
    std::string caminho_config() { return f<const char* (*)()>("teste_caminho_config")(); }
};

const char* const PORTA = "/dev/usb/lp0";

class Ordem : public pelmar::teste::BancoDeImpressao {
protected:
    void SetUp() override {
        BancoDeImpressao::SetUp();
        ASSERT_NE(falso.h, nullptr) << dlerror();
        // The recorded calls and the failures set live in the library, not in the fixture, so
        // without this they would carry over from one test to the next in the same process.
        falso.reiniciar();
    }
    void configurar(bool gaveta = false, int64_t copias = 1) {
        auto s = database::nova_sessao();
        s.iniciar_escrita();
        auto c = std::make_shared<ConfiguracaoImpressora>();
        c->ativo = true;
        c->porta = PORTA;
        c->abrir_gaveta = gaveta;
        c->copias = copias;
        s.adicionar(c);
        s.commit();
    }
    std::string falha() {
        // A new session for each job reads the record as last committed; the table of failures
        // changes abrir_gaveta between jobs.
        auto s = database::nova_sessao();
        return mensagem_de([&] { imprimir_texto(s, "texto"); });
    }

    Ambiente biblioteca{"PELMAR_ACBR_DIR", std::string(IMPRESSAO_PASTA_FALSA)};
    Falso falso;
};

}  // namespace

TEST_F(Ordem, trabalho_bem_sucedido_chama_na_ordem_e_fecha) {
    configurar(true, 3);
    auto s = database::nova_sessao();
    const Json r = imprimir_texto(s, "</ce>Olá</ce>");
    EXPECT_EQ(r.dump(), R"({"porta":"/dev/usb/lp0","copias":3})");
    // Three copies are one Imprimir call with the count passed to it, and the drawer opens only
    // after the printing.
    EXPECT_EQ(falso.chamadas(), "Inicializar,Ativar,Imprimir,AbrirGaveta,Desativar,Finalizar");
    EXPECT_EQ(falso.impresso(), "[111 x3]</ce>Olá</ce>");  // three flags true, then the copies
    EXPECT_EQ(falso.caminho_config(), (dados.pelmar() / "impressao" / "acbrlib_posprinter.ini").string());
    EXPECT_NE(falso.config_lida().find("[PosPrinter]\nModelo = 1\nPorta = /dev/usb/lp0\n"), std::string::npos);
}

TEST_F(Ordem, cada_falha_mantem_desativar_e_finalizar_onde_cabem) {
    struct Caso {
        std::vector<std::tuple<const char*, int, const char*>> falhas;
        bool gaveta;
        std::string chamadas, mensagem;
    };
    const std::string p = PORTA;
    // A closing call is made only for an opening that worked: Desativar after a good Ativar,
    // Finalizar after a good Inicializar. A failure of the drawer or of Desativar comes after the
    // printing, yet still fails the job. The code of Inicializar is positive and still a failure,
    // and a fixed text takes the place of its empty message.
    const std::vector<Caso> casos = {
        {{{"Imprimir", -8, "sem papel"}}, true, "Inicializar,Ativar,Imprimir,Desativar,Finalizar",
         "Falha ao imprimir em " + p + ": Imprimir falhou (código -8): sem papel"},
        {{{"AbrirGaveta", -2, "gaveta travada"}}, true, "Inicializar,Ativar,Imprimir,AbrirGaveta,Desativar,Finalizar",
         "Falha ao imprimir em " + p + ": AbrirGaveta falhou (código -2): gaveta travada"},
        {{{"Ativar", -6, "Não foi possível abrir a porta /dev/usb/lp0: No such device"}}, false,
         "Inicializar,Ativar,Finalizar",  // no Desativar after a failed Ativar
         "Não foi possível abrir a porta " + p + ". Confira se a impressora está ligada e se a porta está correta."},
        {{{"Imprimir", -8, "sem papel"}, {"Desativar", -3, "Access denied"}}, false,
         "Inicializar,Ativar,Imprimir,Desativar,Finalizar",  // the failure of Desativar is the one told
         "Acesso negado à porta " + p + ". Outro programa pode estar usando-a."},
        {{{"Desativar", -3, "porta caiu"}}, false, "Inicializar,Ativar,Imprimir,Desativar,Finalizar",
         "Falha ao imprimir em " + p + ": Desativar falhou (código -3): porta caiu"},
        {{{"Inicializar", 1, ""}}, false, "Inicializar",
         "Falha ao imprimir em " + p + ": Inicializar falhou (código 1): não foi possível inicializar a biblioteca"},
    };
    configurar();
    for (const auto& c : casos) {
        // The reset has to come before falhar: it clears the calls and failures of the previous
        // case.
        falso.reiniciar();
        for (const auto& [metodo, codigo, mensagem] : c.falhas) falso.falhar(metodo, codigo, mensagem);
        auto s = database::nova_sessao();
        s.iniciar_escrita();
        s.executar("UPDATE configuracoes_impressora SET abrir_gaveta = ?", {c.gaveta});
        s.commit();
        EXPECT_EQ(falha(), c.mensagem) << c.chamadas;
        EXPECT_EQ(falso.chamadas(), c.chamadas);
    }
}

TEST_F(Ordem, desativar_que_falha_depois_de_imprimir_e_trabalho_falho_para_o_balcao) {
    configurar();
    auto s = database::nova_sessao();
    s.iniciar_escrita();
    auto v = std::make_shared<Venda>();
    v->numero = 31;
    v->data = instante_utc(2026, 3, 5, 20, 42);
    s.adicionar(v);
    s.commit();
    falso.falhar("Desativar", -3, "porta caiu");
    // Here the failure is not thrown but returned, with ok false and the sale's number, so the
    // caller can tell which sale it was.
    const Json r = imprimir_venda(s, v->id);
    EXPECT_EQ(r.dump(), Json({{"ok", false},
                              {"erro", "Falha ao imprimir em /dev/usb/lp0: Desativar falhou (código -3): porta caiu"},
                              {"numero", 31}})
                            .dump());
    // The text had already reached the printer when Desativar failed.
    EXPECT_NE(falso.impresso().find("Venda 31"), std::string::npos);
}

TEST_F(Ordem, venda_e_pedido_impressos_respondem_numero_porta_e_copias) {
    configurar();
    auto s = database::nova_sessao();
    s.iniciar_escrita();
    auto p = std::make_shared<Pedido>();
    p->numero = 12;
    p->data_emissao = instante_utc(2026, 3, 5, 20, 42);
    p->observacao = "Gerado no PDV — operador Bia";
    s.adicionar(p);
    // The flush sends the order to the database within the transaction, so p->id exists for the
    // item before the commit.
    s.flush();
    auto i = std::make_shared<ItemPedido>();
    i->pedido_id = p->id;
    i->descricao = "CAFE 500G";
    i->quantidade = Decimal(2);
    i->preco_unitario = Decimal::de_texto("15.50");
    i->total = Decimal::de_texto("31.00");
    s.adicionar(i);
    s.commit();
    EXPECT_EQ(imprimir_pedido(s, p->id, 2).dump(), R"({"ok":true,"numero":12,"porta":"/dev/usb/lp0","copias":2})");
    const std::string texto = falso.impresso();
    // Searching backwards from position 0 can match only at the beginning: the text must start
    // with the flags and the count.
    EXPECT_EQ(texto.rfind("[111 x2]", 0), 0u);
    // The lines reach the printer separated by \r\n, and the seller is taken from the order's
    // note.
    EXPECT_NE(texto.find("\r\nVendedor: Bia\r\n"), std::string::npos);
    EXPECT_NE(texto.find("\r\n001 CAFE 500G\r\n    2 x 15,50"), std::string::npos);
}

TEST_F(Ordem, traducao_do_erro_pela_primeira_regra_que_casa) {
    const std::string p = "COM3";
    const std::string abrir = "Não foi possível abrir a porta COM3. Confira se a impressora está ligada e se a porta está correta.";
    const std::string acesso = "Acesso negado à porta COM3. Outro programa pode estar usando-a.";
    const std::string longo(250, 'x');
    // Case is ignored, accented letters included, and the rules run in order: cannot open, access
    // denied, then the general message. The general one keeps 200 characters of the error: 199 x
    // and the ç, with the é dropped, where counting bytes would split the ç.
    const std::vector<std::pair<std::string, std::string>> casos = {
        {"Ativar falhou (código -1): CANNOT OPEN port", abrir},
        {"cannot open: access denied", abrir},  // both: the first rule wins
        {"NÃO FOI POSSÍVEL ABRIR a porta", abrir},
        {"Access is denied", acesso},
        {"acesso negado", acesso},
        {"Imprimir falhou (código -8)", "Falha ao imprimir em COM3: Imprimir falhou (código -8)"},
        {longo, "Falha ao imprimir em COM3: " + std::string(200, 'x')},
        {std::string(199, 'x') + "çé", "Falha ao imprimir em COM3: " + std::string(199, 'x') + "ç"},
    };
    for (const auto& [erro, mensagem] : casos) EXPECT_EQ(_traduzir(erro, p), mensagem) << erro;
}

TEST_F(Ordem, portas_da_biblioteca_sem_as_vazias_e_lista_vazia_quando_ela_recusa) {
    // The library returns the ports in one text separated by |. Empty and blank entries are
    // dropped, and the colons inside the TCP entry are left alone.
    falso.portas("/dev/usb/lp0|| |TCP:10.0.0.5:9100|/dev/usb/lp1");
    EXPECT_EQ(portas_disponiveis(), (std::vector<std::string>{"/dev/usb/lp0", "TCP:10.0.0.5:9100", "/dev/usb/lp1"}));
    // Listing ports opens none, so there is no Ativar or Desativar.
    EXPECT_EQ(falso.chamadas(), "Inicializar,AcharPortas,Finalizar");
    falso.reiniciar();
    falso.falhar("AcharPortas", -1, "falhou");
    // A refusal becomes an empty list, not an exception, and Finalizar is still called.
    EXPECT_TRUE(portas_disponiveis().empty());
    EXPECT_EQ(falso.chamadas(), "Inicializar,AcharPortas,Finalizar");
    EXPECT_EQ(falso.caminho_config(), "");  // opened with no configuration file
}

TEST_F(Ordem, copias_sem_valor_ou_nao_positivas_vem_do_registro_ou_sao_uma) {
    configurar(false, 4);
    auto s = database::nova_sessao();
    // A count of 0 means none was given, so the record's 4 is used, while an explicit 5 wins over
    // it.
    EXPECT_EQ(imprimir_texto(s, "a", 0)["copias"], 4);
    EXPECT_EQ(imprimir_texto(s, "a", 5)["copias"], 5);
    auto escrita = database::nova_sessao();
    escrita.iniciar_escrita();
    escrita.executar("UPDATE configuracoes_impressora SET copias = 0");
    escrita.commit();
    // A new session reads the record after the change. Its 0 does not count as a number of copies
    // either, and the last fallback is one.
    auto s2 = database::nova_sessao();
    EXPECT_EQ(imprimir_texto(s2, "a")["copias"], 1);
}

TEST_F(Ordem, gaveta_sem_venda_abre_sem_imprimir_e_cada_falha_vem_na_resposta) {
    // Nothing set up: the drawer is the printer's, and the printer's own message says why.
    {
        auto s = database::nova_sessao();
        EXPECT_EQ(abrir_gaveta(s), Json::parse(R"({"ok": false, "erro": "Impressora não configurada. Informe a porta )"
                                               R"(em Sistema → Configurações → Impressora."})"));
    }
    // The missing printer is noticed before the library is used: not even Inicializar was called.
    EXPECT_EQ(falso.chamadas(), "");

    // The record's "drawer after a receipt" is off: opening the drawer on its own still pulses it.
    configurar(false);
    auto s = database::nova_sessao();
    EXPECT_EQ(abrir_gaveta(s).dump(), R"({"ok":true,"porta":"/dev/usb/lp0"})");
    EXPECT_EQ(falso.chamadas(), "Inicializar,Ativar,AbrirGaveta,Desativar,Finalizar");
    EXPECT_EQ(falso.impresso(), "");

    falso.reiniciar();
    falso.falhar("AbrirGaveta", -2, "gaveta travada");
    // The error gets the same wording as in a print job, and here too the port is closed and the
    // library finalized after the failure.
    EXPECT_EQ(abrir_gaveta(s).dump(),
              Json({{"ok", false}, {"erro", "Falha ao imprimir em /dev/usb/lp0: AbrirGaveta falhou (código -2): gaveta travada"}})
                  .dump());
    EXPECT_EQ(falso.chamadas(), "Inicializar,Ativar,AbrirGaveta,Desativar,Finalizar");
}
