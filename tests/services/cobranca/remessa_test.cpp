// Remittance runs: what a file carries, the preview, the test file, and what is recorded; CNAB 240
// positions read from the file as the bank reads them (1-based in the comments).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "pelmar_core/boleto/remessa.h"
#include "services/cobranca/apoio_cobranca.h"

using namespace pelmar;
using namespace pelmar::core;
namespace bs = pelmar::core::boleto_service;

namespace {

// Fixture for the remittance tests: each one starts with one saved collection account and one
// payer. The helpers emitido and gerar open their own sessions and pass results on through the
// database, so a test can mix them with a session of its own. The usual path is to issue slips,
// look at the preview or the test file, generate, and then read the rows back with reler.
class Remessa : public teste::Cobranca {
protected:
    void SetUp() override {
        Cobranca::SetUp();
        conta = gravar(conta_itau());
        cli = pagador();
    }
    void TearDown() override {
        // The replacement check is set through a namespace-level function, so it would outlive the
        // test that installed it. Clearing it here keeps one test's forced failure from reaching
        // the next.
        bs::_definir_conferencia_do_arquivo(nullptr);
        Cobranca::TearDown();
    }
    // Returns the id of a slip that is already issued and so pending for the next remittance.
    // Nothing is committed here: the callers rely on bs::emitir leaving its result visible to
    // sessions opened later.
    int64_t emitido(const char* valor, Instante vencimento = instante_utc(2025, 4, 10)) {
        const int64_t b = boleto(conta, cli, valor, vencimento);
        auto s = sessao();
        bs::emitir(s, b);
        return b;
    }
    // Splits on CRLF and drops the separators. The CRLF after the last record adds no empty entry:
    // for "A\r\nB\r\n" i goes 0, 3, 6 and the loop ends at the size, giving A and B.
    static std::vector<std::string> linhas(const std::string& arquivo) {
        std::vector<std::string> r;
        for (std::size_t i = 0; i < arquivo.size();) {
            const auto fim = arquivo.find("\r\n", i);
            r.push_back(arquivo.substr(i, fim - i));
            i = fim + 2;
        }
        return r;
    }
    // The segment P lines (position 14 is the segment letter).
    static std::vector<std::string> segmentos_p(const std::string& arquivo) {
        std::vector<std::string> r;
        // The length test comes first so that the two index reads stay within the line. A record
        // of another length is skipped without a message, which is why callers check how many
        // segments came back before indexing them.
        for (const auto& l : linhas(arquivo))
            if (l.size() == 240 && l[7] == '3' && l[13] == 'P') r.push_back(l);
        return r;
    }
    Json gerar() {
        auto s = sessao();
        return bs::gerar_remessa(s, conta);
    }

    int64_t conta = 0, cli = 0;
};

TEST_F(Remessa, tres_boletos_e_uma_instrucao) {
    const int64_t antigo = emitido("99.00");
    gerar();  // registers the first slip: remittance 1
    {
        // The block closes this session before the later ones start working on the same rows.
        auto s = sessao();
        bs::registrar_instrucao(s, antigo, "Baixa", "pago na loja");
    }
    const int64_t a = emitido("10.00"), b = emitido("20.00"), c = emitido("30.50");
    auto s = sessao();
    auto previa = bs::previa_remessa(s, conta);
    EXPECT_EQ(previa["quantidade"], 4);
    EXPECT_EQ(previa["registros"], 3);
    EXPECT_EQ(previa["instrucoes"], 1);
    // 10.00 + 20.00 + 30.50. The write-off counts in quantidade, but the 99.00 of its slip stays
    // out of the total.
    EXPECT_EQ(previa["valor_total"], 60.5);
    EXPECT_EQ(previa["impedimentos"], Json::array());
    EXPECT_EQ(previa["layout_suportado"], true);
    ASSERT_EQ(previa["boletos"].size(), 4u);
    EXPECT_EQ(previa["boletos"][0]["rotulo"], "Registrar");
    // New slips come first and instructions after them, so the write-off is at index 3 here and
    // again among the P segments of the file.
    EXPECT_EQ(previa["boletos"][3]["id"], antigo);
    EXPECT_EQ(previa["boletos"][3]["movimento"], "Baixa");
    EXPECT_EQ(previa["boletos"][3]["rotulo"], "Baixa");

    auto r = bs::gerar_remessa(s, conta);
    EXPECT_EQ(r["quantidade"], 4);
    EXPECT_EQ(r["registros"], 3);
    EXPECT_EQ(r["instrucoes"], 1);
    EXPECT_EQ(r["valor_total"], 60.5);
    EXPECT_EQ(r["layout"], "Cnab240");
    const std::string arquivo = r["conteudo"];
    EXPECT_TRUE(boleto::remessa::validar_arquivo(arquivo).ok);
    // Two headers, P and Q for each of the four titles, two trailers.
    EXPECT_EQ(linhas(arquivo).size(), 12u);
    const auto p = segmentos_p(arquivo);
    ASSERT_EQ(p.size(), 4u);
    // substr counts from 0, so a bank position p is read at p - 1: positions 16-17 are substr(15,
    // 2).
    EXPECT_EQ(p[0].substr(15, 2), "01");  // 16-17: movement, entry
    EXPECT_EQ(p[3].substr(15, 2), "02");  // write-off
    // Only the first 8 characters of the 20-character field are compared.
    EXPECT_EQ(p[3].substr(37, 8), "12345678");  // 38-57: the first slip's our-number

    auto remessa = reler<RemessaBoleto>(r["remessa_id"].get<int64_t>());
    // The first gerar() used number 1 on this account, so this run takes 2, and the account's
    // counter must show the same number.
    EXPECT_EQ(remessa->numero_sequencial, 2);
    EXPECT_EQ(remessa->quantidade_boletos, 4);
    EXPECT_EQ(remessa->valor_total, d("60.50"));
    EXPECT_EQ(remessa->nome_arquivo, r["nome_arquivo"]);
    // Generating returns the content without saving it to disk; the path stays empty until
    // guardar_remessa records one.
    EXPECT_FALSE(remessa->caminho_arquivo);
    for (int64_t id : {a, b, c}) {
        EXPECT_EQ(reler<Boleto>(id)->status, "Remessa");
        EXPECT_EQ(reler<Boleto>(id)->remessa_boleto_id, remessa->id);
    }
    // This test registers a single instruction, so the first row is the write-off.
    auto instrucao = s.consultar<InstrucaoBoleto>()[0];
    EXPECT_EQ(instrucao->status, "Enviada");
    EXPECT_EQ(instrucao->remessa_boleto_id, remessa->id);
    EXPECT_EQ(reler<ContaCobranca>(conta)->numero_remessa_atual, 2);
    // Carried once: nothing is pending any more.
    EXPECT_EQ(recusa([&] { bs::gerar_remessa(s, conta); }),
              "Nenhum boleto emitido e nenhuma instrução pendente nesta conta.");
}

TEST_F(Remessa, teste_duas_vezes_da_o_mesmo_numero_que_a_geracao_usa) {
    emitido("15.00");
    auto s = sessao();
    // A simulation takes the account's stored number plus one without storing it. Both runs
    // therefore see 0 and use 1, and the real generation afterwards gets that same 1.
    auto t1 = bs::simular_remessa(s, conta);
    auto t2 = bs::simular_remessa(s, conta);
    EXPECT_EQ(t1["nome_arquivo"], t2["nome_arquivo"]);
    EXPECT_EQ(t1["conferencia_ok"], true);
    EXPECT_EQ(t1["problemas"], Json::array());
    EXPECT_EQ(t1["quantidade"], 1);
    const std::string nome = t1["nome_arquivo"];
    // The name ends in the two-digit number and the extension, so number 1 gives "01.REM".
    EXPECT_EQ(nome.substr(nome.size() - 6), "01.REM");
    // The next three checks show that simulating leaves no trace: the counter is unmoved, there is
    // no remittance row and the slip is still waiting to be sent.
    EXPECT_EQ(reler<ContaCobranca>(conta)->numero_remessa_atual, 0);
    EXPECT_TRUE(s.consultar<RemessaBoleto>().empty());
    EXPECT_EQ(reler<Boleto>(s.consultar<Boleto>()[0]->id)->status, "Emitido");
    auto g = bs::gerar_remessa(s, conta);
    EXPECT_EQ(g["nome_arquivo"], nome);
    EXPECT_EQ(reler<RemessaBoleto>(g["remessa_id"].get<int64_t>())->numero_sequencial, 1);
    // The file header's remittance number (158-163) is the same in both.
    EXPECT_EQ(linhas(g["conteudo"])[0].substr(157, 6), linhas(t1["conteudo"])[0].substr(157, 6));
}

TEST_F(Remessa, previa_mostra_200_linhas_e_conta_todas) {
    std::vector<int64_t> ids;
    // 203 is just past the 200-row cap, so a count or total taken from the capped list would show
    // 200 instead of 203.
    for (int i = 0; i < 203; ++i) ids.push_back(boleto(conta, cli, "1.00"));
    auto s = sessao();
    EXPECT_EQ(bs::emitir_em_lote(s, ids)["quantidade"], 203);
    auto p = bs::previa_remessa(s, conta);
    EXPECT_EQ(p["boletos"].size(), 200u);
    EXPECT_EQ(p["quantidade"], 203);
    EXPECT_EQ(p["valor_total"], 203.0);
}

TEST_F(Remessa, falha_na_conferencia_interna_nao_registra_nada) {
    emitido("15.00");
    // A snapshot of the billing data as text; comparing it before and after shows that a refused
    // run changed nothing.
    const std::string antes = retrato_da_cobranca();
    // Stands in for the check of the finished file, so a failure can be forced on a file that
    // would otherwise pass. The stub fills in problemas and leaves ok at its default, which the
    // assertions below expect to count as failed.
    bs::_definir_conferencia_do_arquivo([](std::string_view) {
        boleto::remessa::Validacao v;
        v.problemas = {"Registro 3 com 239 posições.", "Trailer do lote com quantidade errada."};
        return v;
    });
    // The refusal puts each problem on its own line after a "· " mark, in the order the check
    // reported them.
    EXPECT_EQ(recusa([&] { gerar(); }),
              "O arquivo gerado não passou na conferência interna:\n· Registro 3 com 239 posições.\n· Trailer do lote "
              "com quantidade errada.");
    EXPECT_EQ(retrato_da_cobranca(), antes);
    // The test file is returned with the problems instead.
    auto s = sessao();
    // The stub is still installed. The simulation hands the problems back as data instead of
    // throwing, so the operator can still get the file and see what is wrong with it.
    auto t = bs::simular_remessa(s, conta);
    EXPECT_EQ(t["conferencia_ok"], false);
    EXPECT_EQ(t["problemas"].size(), 2u);
    EXPECT_EQ(retrato_da_cobranca(), antes);
}

TEST_F(Remessa, nada_pendente) {
    auto s = sessao();
    // With nothing pending the preview answers with empty lists and zero, while generating and
    // simulating refuse, each with its own message. An unknown account is an error even for the
    // preview.
    auto p = bs::previa_remessa(s, conta);
    EXPECT_EQ(p["boletos"], Json::array());
    EXPECT_EQ(p["quantidade"], 0);
    EXPECT_EQ(p["impedimentos"], Json::array());
    EXPECT_EQ(recusa([&] { bs::gerar_remessa(s, conta); }),
              "Nenhum boleto emitido e nenhuma instrução pendente nesta conta.");
    EXPECT_EQ(recusa([&] { bs::simular_remessa(s, conta); }), "Nada pendente nesta conta para montar um arquivo de teste.");
    EXPECT_EQ(recusa([&] { bs::previa_remessa(s, 999); }), "Conta de cobrança não encontrada.");
    EXPECT_EQ(recusa([&] { bs::gerar_remessa(s, 999); }), "Conta de cobrança não encontrada.");
    // A slip not issued is not pending a remittance either.
    boleto(conta, cli, "10");
    EXPECT_EQ(bs::previa_remessa(s, conta)["quantidade"], 0);
}

// A change of due date travels with the date the barcode now holds; the rest comes from the slip.
TEST_F(Remessa, alteracao_de_vencimento_leva_a_data_nova) {
    const int64_t b = emitido("45.00", dia(2025, 4, 10));
    // The slip has to be registered first; only then does a new due date travel as an instruction
    // instead of going out inside the entry itself.
    gerar();
    auto s = sessao();
    bs::alterar_vencimento(s, b, Json("2025-05-02"));
    bs::alterar_vencimento(s, b, Json("2025-05-09"));  // the pending instruction stays as it was
    EXPECT_EQ(bs::previa_remessa(s, conta)["boletos"][0]["vencimento"], "09/05/2025");
    const auto p = segmentos_p(bs::gerar_remessa(s, conta)["conteudo"]);
    // Two changes were made but one segment is expected: the second reuses the pending
    // instruction, and the date is taken from the slip when the file is built.
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].substr(15, 2), "06");             // due-date change
    EXPECT_EQ(p[0].substr(77, 8), "09052025");       // 78-85: the new date
    // The amount is written in cents, zero-padded to 15 digits with no decimal mark: 45.00 becomes
    // 4500.
    EXPECT_EQ(p[0].substr(85, 15), "000000000004500");  // 86-100: the slip's amount
}

TEST_F(Remessa, layout_que_o_banco_nao_oferece) {
    auto caixa = conta_itau();
    caixa->banco = "Caixa";
    caixa->codigo_cedente = "123456";
    caixa->layout = "Cnab400";
    const int64_t conta_caixa = gravar(caixa);
    const int64_t b = boleto(conta_caixa, cli, "10");
    auto s = sessao();
    // Issuing succeeds even with an unsupported layout. The preview only flags it; building a
    // file, real or test, is what gets refused.
    bs::emitir(s, b);
    EXPECT_EQ(bs::previa_remessa(s, conta_caixa)["layout_suportado"], false);
    EXPECT_EQ(recusa([&] { bs::gerar_remessa(s, conta_caixa); }),
              "O layout Cnab400 não está implementado para o Caixa Econômica Federal. Use Cnab240 em Cadastros ▸ "
              "Contas de Cobrança.");
    EXPECT_EQ(recusa([&] { bs::simular_remessa(s, conta_caixa); }),
              "O layout Cnab400 não está implementado para o Caixa Econômica Federal. Use Cnab240.");
}

TEST_F(Remessa, impedimentos_na_previa_e_recusa_na_geracao) {
    auto sem_cnpj = conta_itau();
    sem_cnpj->cedente_cpf_cnpj = "";
    const int64_t c = gravar(sem_cnpj);
    const int64_t b = boleto(c, cli, "10");
    auto s = sessao();
    // A missing CNPJ does not stop a slip from being issued. The preview lists it as an
    // impediment, and generating turns that same list into a refusal before anything is recorded.
    bs::emitir(s, b);
    auto p = bs::previa_remessa(s, c);
    EXPECT_EQ(p["impedimentos"],
              Json::array({"CPF/CNPJ do cedente ausente ou inválido — preencha em Cadastros ▸ Contas de Cobrança."}));
    const std::string antes = retrato_da_cobranca();
    EXPECT_EQ(recusa([&] { bs::gerar_remessa(s, c); }),
              "A remessa não pode ser gerada:\n· CPF/CNPJ do cedente ausente ou inválido — preencha em Cadastros ▸ "
              "Contas de Cobrança.");
    EXPECT_EQ(retrato_da_cobranca(), antes);
}

// Banco do Brasil: the agreement's portfolio variation reaches both headers (33-52: agreement in
// 9 digits, 0014, portfolio, variation), and the our-number's check digit the slip prints is the
// one segment P carries.
TEST_F(Remessa, banco_do_brasil_variacao_e_digito_do_nosso_numero) {
    auto c = conta_bb();
    // Fixing the next number makes the our-number predictable: agreement 123456, then 00007, then
    // the check digit 6. The slip prints a hyphen before the digit and the file leaves it out.
    c->proximo_nosso_numero = 7;
    const int64_t bb = gravar(c);
    const int64_t b = boleto(bb, cli, "10");
    auto s = sessao();
    EXPECT_EQ(bs::emitir(s, b)["nosso_numero"], "12345600007-6");
    const std::string arquivo = bs::gerar_remessa(s, bb)["conteudo"];
    const auto l = linhas(arquivo);
    // The 20 characters are 000123456, 0014, 17, 019 and two spaces.
    EXPECT_EQ(l[0].substr(32, 20), "000123456001417019  ");
    // The batch header holds the same 20 characters one position later, at 34-53.
    EXPECT_EQ(l[1].substr(33, 20), "000123456001417019  ");
    EXPECT_EQ(segmentos_p(arquivo)[0].substr(37, 12), "123456000076");
}

TEST_F(Remessa, arquivo_guardado_so_para_o_dono_e_nunca_sobre_outro) {
    emitido("15.00");
    auto s = sessao();
    auto r = bs::gerar_remessa(s, conta);
    const int64_t id = r["remessa_id"];
    const auto caminho = bs::guardar_remessa(s, id, r["conteudo"].get<std::string>());
    EXPECT_EQ(caminho.filename(), r["nome_arquivo"].get<std::string>());
    EXPECT_EQ(reler<RemessaBoleto>(id)->caminho_arquivo, caminho.string());
    struct stat arquivo{}, pasta{};
    ASSERT_EQ(stat(caminho.c_str(), &arquivo), 0);
    ASSERT_EQ(stat(caminho.parent_path().c_str(), &pasta), 0);
    // The mask drops the file-type bits that st_mode also carries. 0600 lets the owner read and
    // write, and 0700 keeps the folder closed to other users.
    EXPECT_EQ(arquivo.st_mode & 0777, 0600u);
    EXPECT_EQ(pasta.st_mode & 0777, 0700u);
    std::ifstream f(caminho, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>()), r["conteudo"]);
    // Saved again, it replaces its own file.
    EXPECT_EQ(bs::guardar_remessa(s, id, r["conteudo"].get<std::string>()), caminho);
    // Another remittance of the same name never writes over it.
    auto outra = std::make_shared<RemessaBoleto>(*reler<RemessaBoleto>(id));
    // With the id zeroed and the uuid cleared, the copy is saved as a new row. It keeps
    // nome_arquivo, so both remittances aim at the same path on disk.
    outra->id = 0;
    outra->uuid.clear();
    outra->caminho_arquivo = std::nullopt;
    const int64_t outra_id = gravar(outra);
    EXPECT_EQ(recusa([&] { bs::guardar_remessa(s, outra_id, "outro conteúdo"); }),
              "Já existe o arquivo " + caminho.string() + " com outro conteúdo; nada foi substituído.");
    EXPECT_EQ(recusa([&] { bs::guardar_remessa(s, 999, "x"); }), "Remessa 999 não encontrada.");
}

TEST_F(Remessa, lista_da_conta_e_arquivo_guardado_lido_de_volta) {
    emitido("15.00");
    auto s = sessao();
    auto r1 = bs::gerar_remessa(s, conta);
    emitido("7.50");
    emitido("2.50");
    auto r2 = bs::gerar_remessa(s, conta);
    // Only the second remittance is saved to disk, so the list and the read-back can be checked
    // for both states.
    bs::guardar_remessa(s, r2["remessa_id"], r2["conteudo"].get<std::string>());
    auto lista = bs::remessas(s, conta);
    ASSERT_EQ(lista.size(), 2u);
    EXPECT_EQ(lista[0]["id"], r2["remessa_id"]);  // newest first
    EXPECT_EQ(lista[0]["numero"], 2);
    EXPECT_EQ(lista[0]["quantidade"], 2);
    // 7.50 + 2.50, the two slips of the second run.
    EXPECT_EQ(lista[0]["valor_total"], 10.0);
    EXPECT_EQ(lista[0]["guardado"], true);
    EXPECT_EQ(lista[1]["numero"], 1);
    EXPECT_EQ(lista[1]["guardado"], false);
    // The third argument limits how many remittances are listed.
    EXPECT_EQ(bs::remessas(s, conta, 1).size(), 1u);

    auto arquivo = bs::arquivo_da_remessa(s, r2["remessa_id"]);
    EXPECT_EQ(arquivo.nome, r2["nome_arquivo"]);
    EXPECT_EQ(arquivo.conteudo, r2["conteudo"]);  // plain ASCII: the same bytes either way
    EXPECT_EQ(recusa([&] { bs::arquivo_da_remessa(s, r1["remessa_id"]); }),
              "O arquivo da remessa 1 não está guardado neste computador.");
    EXPECT_EQ(recusa([&] { bs::arquivo_da_remessa(s, 999); }), "Remessa 999 não encontrada.");
    EXPECT_EQ(recusa([&] { bs::remessas(s, 999); }), "Conta de cobrança não encontrada.");
}

// A row synchronized from elsewhere (or a copied file) may name any path: only a file inside this
// computer's remittance folder is ever read back.
TEST_F(Remessa, caminho_fora_da_pasta_das_remessas_nao_e_lido) {
    emitido("15.00");
    auto s = sessao();
    const int64_t id = bs::gerar_remessa(s, conta)["remessa_id"];
    const auto fora = dados.base() / "segredo.txt";
    std::ofstream(fora) << "nao e uma remessa";
    // The second path begins with the remittance folder and leaves it through "..", so comparing
    // the start of the text alone would accept it. The others are plain absolute paths elsewhere.
    for (const std::string& caminho : {fora.string(), (dados.pelmar() / "remessas" / ".." / "segredo.txt").string(),
                                      std::string("/etc/passwd")}) {
        SCOPED_TRACE(caminho);
        {
            // The path is written straight to the row, as a synchronized record could bring it,
            // and committed before the other session reads it.
            auto w = sessao();
            w.executar("UPDATE remessas_boleto SET caminho_arquivo = ? WHERE id = ?", {caminho, id});
            w.commit();
        }
        EXPECT_EQ(recusa([&] { bs::arquivo_da_remessa(s, id); }),
                  "O arquivo da remessa 1 não está guardado neste computador.");
        // The list applies the same rule: a path outside the folder counts as not saved, just as
        // if there were no path.
        EXPECT_EQ(bs::remessas(s, conta)[0]["guardado"], false);
    }
}

}  // namespace
