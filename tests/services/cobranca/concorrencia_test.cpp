// Two programs on one company file at once: our-numbers and remittances each given once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <set>

#include "apoio/processos.h"
#include "services/cobranca/apoio_cobranca.h"

using namespace pelmar;
using namespace pelmar::core;
namespace bs = pelmar::core::boleto_service;

namespace {

// The parent process commits the account, payer and slips first, then two child processes work on
// that same company file, each through its own Motor. Children share no memory with the parent, so
// results are judged afterwards from the database, or from small text files the children leave
// behind.
class Concorrencia : public teste::Cobranca {};

TEST_F(Concorrencia, dois_processos_com_100_emissoes_cada_tem_numeros_consecutivos_uma_vez_cada) {
    const int64_t conta = gravar(conta_itau(500));
    const int64_t cli = pagador();
    std::vector<int64_t> ids;
    for (int i = 0; i < 200; ++i) ids.push_back(boleto(conta, cli, "10"));
    const auto arquivo_empresa = arquivo;
    // Each program on its own engine issues its half, slip by slip, with one session for all.
    EXPECT_TRUE(teste::em_processos(2, [&](int filho) {
        Sessao s(Motor::abrir(arquivo_empresa));
        // Child 0 takes ids 0 to 99 and child 1 takes 100 to 199, so no slip is contended, only
        // the account's number counter.
        for (int i = 0; i < 100; ++i) bs::emitir(s, ids[static_cast<std::size_t>(filho * 100 + i)]);
    })) << "um processo falhou";
    auto s = sessao();
    std::set<std::string> numeros;
    for (auto& b : s.consultar<Boleto>()) {
        ASSERT_TRUE(b->nosso_numero);
        numeros.insert(*b->nosso_numero);
    }
    // The set drops duplicates, so 200 entries from 200 slips means no number was given twice.
    ASSERT_EQ(numeros.size(), 200u);
    // Zero padding makes text order match numeric order. 200 distinct numbers from 500 to 699
    // leave no gap, and the counter rests on the next one, 700.
    EXPECT_EQ(*numeros.begin(), "00000500");
    EXPECT_EQ(*numeros.rbegin(), "00000699");
    EXPECT_EQ(s.obter<ContaCobranca>(conta)->proximo_nosso_numero, 700);
}

TEST_F(Concorrencia, duas_remessas_ao_mesmo_tempo_levam_cada_boleto_uma_vez) {
    const int64_t conta = gravar(conta_itau());
    const int64_t cli = pagador();
    {
        // The block ends this session before the children start.
        auto s = sessao();
        std::vector<int64_t> ids;
        for (int i = 0; i < 50; ++i) ids.push_back(boleto(conta, cli, "10"));
        bs::emitir_em_lote(s, ids);
    }
    const auto arquivo_empresa = arquivo;
    const auto pasta = dados.base();
    // Each program writes what it got: the file's name, or the refusal.
    EXPECT_TRUE(teste::em_processos(2, [&](int filho) {
        Sessao s(Motor::abrir(arquivo_empresa));
        std::string resultado;
        try {
            resultado = "gerou " + bs::gerar_remessa(s, conta)["nome_arquivo"].get<std::string>();
        } catch (const bs::BoletoServiceError& e) {
            resultado = e.what();
        }
        // The temporary stream closes at the end of this statement, so the text is written out
        // before the child finishes.
        std::ofstream(pasta / ("resultado-" + std::to_string(filho))) << resultado;
    })) << "um processo falhou";
    std::multiset<std::string> resultados;
    for (int filho : {0, 1}) {
        std::ifstream f(pasta / ("resultado-" + std::to_string(filho)));
        resultados.insert(std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>()));
    }
    // Either process may win, so the refusal is counted rather than tied to a child.
    EXPECT_EQ(resultados.count("Nenhum boleto emitido e nenhuma instrução pendente nesta conta."), 1u);
    auto s = sessao();
    auto remessas = s.consultar<RemessaBoleto>();
    ASSERT_EQ(remessas.size(), 1u);
    EXPECT_EQ(remessas[0]->numero_sequencial, 1);
    EXPECT_EQ(remessas[0]->quantidade_boletos, 50);
    for (auto& b : s.consultar<Boleto>()) {
        EXPECT_EQ(b->remessa_boleto_id, remessas[0]->id);
        EXPECT_EQ(b->status, "Remessa");
    }
    EXPECT_EQ(s.obter<ContaCobranca>(conta)->numero_remessa_atual, 1);
}

}  // namespace
