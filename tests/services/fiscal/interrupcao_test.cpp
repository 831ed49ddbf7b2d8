// A program killed while a sale's NFC-e is on its way (child processes killed for real at each
// point between the draft's commit and the sale learning of its note), and a note another
// program is sending right now: the sale ends with one authorized document, the one the
// authority holds, under the number the draft took, whether the counter issues it again or the
// queue settles it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "apoio_fiscal.h"
#include "pelmar_core/services/fiscal/nfce_contingencia_service.h"
#include "pelmar_core/services/fiscal/nfce_service.h"
#include "pelmar_core/services/venda/venda_service.h"

using namespace pelmar;
using namespace pelmar::core;
using namespace pelmar::teste::fiscal;
namespace nc = pelmar::core::nfce_contingencia;

namespace {

class interrupcao : public ServicoFiscal {
protected:

    // `trabalho` in a program of its own on the same data folder.
    pid_t em_outro_programa(const std::function<void()>& trabalho) {
        pid_t f = fork();
        if (f == 0) {
            int rc = 0;
            try {
                database::_reiniciar_estado();
                database::inicializar(dados.pelmar() / "pelmar_pdv.db");
                trabalho();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "outro programa falhou: %s\n", e.what());
                rc = 1;
            }
            _exit(rc);
        }
        return f;
    }
    // The counter's issue of the sale, in a program of its own.
    pid_t emitir_em_outro_programa(int64_t venda_id) {
        return em_outro_programa([venda_id] {
            auto s = database::nova_sessao();
            Json r = nc::emitir_da_venda(s, venda_id, "TransmitirNfce", "", false);
            if (!r.value("ok", false)) std::fprintf(stderr, "emissão no outro programa: %s\n", r.dump().c_str());
        });
    }
    // Waits (up to 20 s) until `pronto` holds; false when it never did.
    static bool esperar(const std::function<bool()>& pronto) {
        for (int i = 0; i < 1000; ++i) {
            if (pronto()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    std::shared_ptr<NotaSaida> rascunho() {
        auto n = notas();
        return !n.empty() && n.front()->chave ? n.front() : nullptr;
    }
    // No note, the counter at 1 and an authority that never saw anything.
    void recomecar() {
        auto s = database::nova_sessao();
        s.iniciar_escrita();
        for (const char* t : {"notas_saida", "itens_nota_saida", "nota_saida_pagamentos"})
            s.executar(std::string("DELETE FROM ") + t);
        s.executar("UPDATE vendas SET nota_saida_id = NULL, chave_nfce = NULL");
        s.commit();
        gravar_empresa();
        std::error_code ec;
        fs::remove_all(pasta_xml(), ec);
    }
    static void matar(pid_t f) {
        kill(f, SIGKILL);
        int status = 0;
        waitpid(f, &status, 0);
    }
};

}  // namespace

TEST_F(interrupcao, programa_morto_entre_o_rascunho_e_a_venda_deixa_um_documento_do_mesmo_numero) {
    struct Caso {
        const char* ponto;
        const char* falha;   // holds the child at that point
        bool chegou;         // the authority had it when the child died
        bool pela_fila;      // settled by the queue instead of the counter issuing again
    };
    const Caso casos[] = {
        {"antes do envio, reemitida no balcão", "atraso_ms:8000", false, false},
        {"antes do envio, resolvida pela fila", "atraso_ms:8000", false, true},
        {"autorizada sem a resposta, reemitida no balcão", "atraso_resposta_ms:8000", true, false},
        {"autorizada sem a resposta, resolvida pela fila", "atraso_resposta_ms:8000", true, true},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.ponto);
        recomecar();
        int64_t v = venda_simples();
        const std::string antes = retrato_da_venda(v);
        falhas(std::string("[Falhas]\nEnviar = ") + c.falha + "\n");
        pid_t filho = emitir_em_outro_programa(v);
        ASSERT_TRUE(esperar([&] { return rascunho() != nullptr; })) << "o rascunho nunca foi gravado";
        const std::string chave = *rascunho()->chave;
        if (c.chegou)  // the authority (running in that program) has judged and registered it
            ASSERT_TRUE(esperar([&] { return chaves_autorizadas() == std::vector<std::string>{chave}; }));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(500));  // inside the library, before the authority
        matar(filho);
        ASSERT_EQ(envios(chave), c.chegou ? 1 : 0);
        sem_falhas();

        Json r;
        {
            auto s = database::nova_sessao();
            r = c.pela_fila ? nc::transmitir_contingencia(s) : nc::emitir_da_venda(s, v, "TransmitirNfce", "", false);
        }
        EXPECT_EQ(r["ok"], true) << r.dump();
        auto todas = notas();
        ASSERT_EQ(todas.size(), 1u) << "nenhum número novo: o rascunho é a nota da venda";
        auto nota = todas.front();
        EXPECT_EQ(nota->status, "Autorizada");
        EXPECT_EQ(nota->numero, "1");
        EXPECT_EQ(nota->chave, chave);
        auto venda = ler_venda(v);
        EXPECT_EQ(venda->nota_saida_id, nota->id);
        EXPECT_EQ(venda->chave_nfce, chave);
        EXPECT_EQ(chaves_autorizadas(), std::vector<std::string>{chave});
        EXPECT_EQ(envios(chave), 1) << "consultada antes de qualquer reenvio";
        EXPECT_EQ(ler_empresa()->proximo_numero_nfce, 2);
        EXPECT_EQ(retrato_da_venda(v), antes);
    }
}

// The counter that issues at once takes the note's number and key in the sale's own commit: a
// program killed the moment its sale is in the file leaves the draft with its number beside it
// (never a sale whose note has no number yet), the queue sends that draft, and the next sale's
// note takes the next number.
TEST_F(interrupcao, venda_e_numero_da_nota_no_mesmo_commit_sobrevivem_juntos_a_morte_do_programa) {
    auto vender = [&] {
        nc::EmissaoNaVenda nfce("TransmitirNfce");
        auto s = database::nova_sessao();
        auto v = venda_service::finalizar_venda(
            s, {.itens = Json::array({{{"produto_id", leite}, {"quantidade", "3"}}}), .no_mesmo_commit = nfce.passo()});
        return std::make_pair(v->id, nfce.emitir(s, v->id, "", false));
    };
    // Held inside the library, after both of the seller's commits could have happened.
    falhas("[Falhas]\nEnviar = atraso_ms:8000\n");
    pid_t filho = em_outro_programa(vender);
    // Each look is one snapshot: the sale and the notes of it as one commit left them.
    int64_t venda = 0, rascunhos = 0;
    std::optional<std::string> numero;
    for (int i = 0; i < 20000 && !venda; ++i) {
        auto s = database::nova_sessao();
        for (auto& l : s.linhas("SELECT v.id, (SELECT COUNT(*) FROM notas_saida n WHERE n.venda_id = v.id), (SELECT "
                                "MIN(n.numero) FROM notas_saida n WHERE n.venda_id = v.id) FROM vendas v")) {
            venda = std::get<int64_t>(l[0]);
            rascunhos = std::get<int64_t>(l[1]);
            if (std::holds_alternative<std::string>(l[2])) numero = std::get<std::string>(l[2]);
        }
        if (venda) break;
        s.fechar();
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    matar(filho);
    ASSERT_NE(venda, 0) << "a venda nunca foi gravada";
    EXPECT_EQ(rascunhos, 1) << "a venda apareceu sem o rascunho da sua nota";
    EXPECT_EQ(numero, "1");
    auto todas = notas();
    ASSERT_EQ(todas.size(), 1u);
    const std::string chave = todas.front()->chave.value_or("");
    EXPECT_EQ(chave.size(), 44u);
    EXPECT_EQ(todas.front()->status, "Rascunho");
    EXPECT_EQ(envios(chave), 0);
    sem_falhas();

    Json fila;
    {
        auto s = database::nova_sessao();
        fila = nc::transmitir_contingencia(s);
    }
    EXPECT_EQ(fila["ok"], true) << fila.dump();
    todas = notas();
    ASSERT_EQ(todas.size(), 1u) << "nenhum número novo: o rascunho é a nota da venda";
    EXPECT_EQ(todas.front()->status, "Autorizada");
    EXPECT_EQ(todas.front()->chave, chave);
    EXPECT_EQ(ler_venda(venda)->chave_nfce, chave);
    EXPECT_EQ(ler_venda(venda)->nota_saida_id, todas.front()->id);
    EXPECT_EQ(envios(chave), 1);

    // The next sale of this program: the next number, sent and recorded by its second commit.
    auto [outra, r] = vender();
    EXPECT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["numero"], "2");
    todas = notas();
    ASSERT_EQ(todas.size(), 2u);
    EXPECT_EQ(todas.back()->status, "Autorizada");
    EXPECT_EQ(ler_venda(outra)->chave_nfce, todas.back()->chave);
    EXPECT_EQ(ler_empresa()->proximo_numero_nfce, 3);
    EXPECT_EQ(chaves_autorizadas().size(), 2u);
}

// While another program is sending the sale's note, issuing it here draws no number and sends
// nothing, and the queue leaves it alone; the other program's answer is the sale's document.
TEST_F(interrupcao, nota_em_envio_por_outro_programa_nao_ganha_outro_numero) {
    int64_t v = venda_simples();
    falhas("[Falhas]\nEnviar = atraso_ms:3000\n");
    pid_t filho = emitir_em_outro_programa(v);
    ASSERT_TRUE(esperar([&] { return rascunho() != nullptr; }));
    const int64_t id = rascunho()->id;
    {
        auto s = database::nova_sessao();
        Json r = nc::emitir_da_venda(s, v, "TransmitirNfce", "", false);
        EXPECT_EQ(r["ok"], false) << r.dump();
        EXPECT_EQ(r["em_transmissao"], true) << r.dump();
        EXPECT_EQ(r["nota_id"], id);
        Json q = nc::transmitir_contingencia(s);
        EXPECT_EQ(q["transmitidas"], 0) << q.dump();
    }
    EXPECT_EQ(notas().size(), 1u);
    int status = 0;
    waitpid(filho, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    auto venda = ler_venda(v);
    EXPECT_EQ(venda->nota_saida_id, id);
    EXPECT_EQ(ler_nota(id)->status, "Autorizada");
    EXPECT_EQ(venda->chave_nfce, ler_nota(id)->chave);
    EXPECT_FALSE(ler_nota(id)->transmissao_reservada) << "a reserva sai com a resposta";
}

// The queue's thread is sending the sale's draft when the counter, offline, is asked for the
// sale's NFC-e: no offline twin is drawn beside a note whose answer may still make it the sale's
// document; the answer does.
TEST_F(interrupcao, rascunho_em_envio_pela_outra_linha_nao_ganha_gemea_offline) {
    int64_t v = venda_simples();
    falhas("[Falhas]\nEnviar = atraso_ms:1500\n");
    std::thread outra_linha([&] {
        auto s = database::nova_sessao();
        nfce_service::emitir_da_venda(s, v, "", false);
    });
    ASSERT_TRUE(esperar([&] { return rascunho() != nullptr; }));
    const int64_t id = rascunho()->id;
    nc::marcar_offline(agora_utc());
    Json r;
    {
        auto s = database::nova_sessao();
        r = nc::emitir_da_venda(s, v, "TransmitirNfce", "", false);
    }
    outra_linha.join();
    EXPECT_EQ(r["em_transmissao"], true) << r.dump();
    EXPECT_FALSE(r.contains("contingencia")) << r.dump();
    ASSERT_EQ(notas().size(), 1u);
    EXPECT_EQ(ler_nota(id)->status, "Autorizada");
    EXPECT_EQ(ler_venda(v)->nota_saida_id, id);
}

// An attempt whose offline twin was drawn, and that another thread then recorded as
// authorized: once the twin is authorized the attempt is cancelled by substitution all the
// same, and the sale keeps one authorized document, the one the consumer holds.
TEST_F(interrupcao, tentativa_autorizada_depois_da_gemea_offline_e_cancelada_por_substituicao) {
    int64_t v = venda_simples();
    falhas("[Falhas]\nEnviar = timeout\n");
    Json r;
    {
        auto s = database::nova_sessao();
        r = nc::emitir_da_venda(s, v, "TransmitirNfce", "", false);
    }
    ASSERT_EQ(r["contingencia"], true) << r.dump();
    auto gemea = ler_nota(r["nota_id"].get<int64_t>());
    ASSERT_TRUE(gemea->tentativa_aberta_id);
    const int64_t tentativa = *gemea->tentativa_aberta_id;
    {
        // What the other thread's consult recorded meanwhile.
        auto s = database::nova_sessao();
        s.iniciar_escrita();
        s.obter<NotaSaida>(tentativa)->status = "Autorizada";
        s.commit();
    }
    sem_falhas();
    nc::marcar_online();
    {
        auto s = database::nova_sessao();
        Json q = nc::transmitir_contingencia(s);
        EXPECT_EQ(q["ok"], true) << q.dump();
    }
    EXPECT_EQ(ler_nota(gemea->id)->status, "Autorizada");
    EXPECT_EQ(ler_nota(tentativa)->status, "Cancelada");
    EXPECT_EQ(chaves_autorizadas(), std::vector<std::string>{*gemea->chave});
    EXPECT_EQ(ler_venda(v)->chave_nfce, gemea->chave);
}
