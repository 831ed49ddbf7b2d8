// A 10-line cash sale finalized with its NFC-e issued through our NF-e library (printing off),
// as the counter does: the note numbered under the sale's write lock, its lines and key in the
// sale's own commit, then the library's conversation and the result recorded on the note, the
// counter and the sale in a second commit. Beside it its raw floor (the same rows in two raw
// transactions around the library's raw floor), the same sale with its note issued after it in
// commits of their own, the same sale alone and the sale's raw floor
// (one raw SQLite transaction writing the sale's rows).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "pasta_de_bench.h"
#include "piso_nfce.h"
#include "piso_venda.h"
#include "vezes.h"
#include "pelmar_core/database.h"
#include "pelmar_core/models/empresa.h"
#include "pelmar_core/models/produto.h"
#include "pelmar_core/services/caixa/caixa_service.h"
#include "pelmar_core/services/fiscal/nfce_contingencia_service.h"
#include "pelmar_core/services/fiscal/nfce_service.h"
#include "pelmar_core/services/venda/venda_service.h"

using namespace pelmar;
using namespace pelmar::core;
namespace fs = std::filesystem;

namespace {

constexpr int PRODUTOS = 50;
constexpr int64_t OPERADOR = 1;
const std::string CNPJ = "12345678000195";
const std::string SENHA = "senha-do-a1";

// A shop that issues NFC-e in homologation: its A1 certificate made by the openssl tool, 50
// products with their fiscal data, an open cash session.
struct Loja {
    bench::Pasta pasta;
    std::vector<int64_t> produtos;

    Loja() {
        unsetenv("PELMAR_EMULADOR_NFE");
        fs::path pfx = pasta.caminho / "a1.pfx";
        std::string cmd = fmt::format(
            "cd '{}' && openssl req -x509 -newkey rsa:2048 -nodes -keyout k.pem -out c.pem -days 30 "
            "-subj '/CN=MERCADO BOM LTDA:{}' >/dev/null 2>&1 && openssl pkcs12 -export -inkey k.pem "
            "-in c.pem -out a1.pfx -passout pass:{} >/dev/null 2>&1",
            pasta.caminho.string(), CNPJ, SENHA);
        if (std::system(cmd.c_str()) != 0) std::abort();
        auto s = database::nova_sessao();
        s.iniciar_escrita();
        auto e = s.primeiro<Empresa>("ORDER BY id");
        if (!e) {
            e = std::make_shared<Empresa>();
            s.adicionar(e);
        }
        e->razao_social = "MERCADO BOM LTDA";
        e->cnpj = CNPJ;
        e->inscricao_estadual = "110042490114";
        e->logradouro = "Av. Paulista";
        e->numero = "1000";
        e->bairro = "Bela Vista";
        e->cidade = "São Paulo";
        e->uf = "SP";
        e->cep = "01310100";
        e->codigo_ibge_municipio = "3550308";
        e->caminho_certificado = pfx.string();
        e->senha_certificado = SENHA;
        e->ambiente_nfe = 2;
        e->nfce_65 = true;
        e->csc = "CSC-HOMOLOGACAO-123";
        e->id_token = "000001";
        e->csosn_padrao = "102";
        std::vector<std::shared_ptr<Produto>> novos;
        for (int i = 0; i < PRODUTOS; ++i) {
            auto p = std::make_shared<Produto>();
            p->codigo = fmt::format("B{}", i);
            p->codigo_barras = std::to_string(7891000100000LL + i);
            p->descricao = fmt::format("Produto de bancada {}", i);
            p->preco = Decimal(100 + i) / Decimal(100) + Decimal(3);
            p->estoque = Decimal(100000000);
            p->ncm = "04012010";
            s.adicionar(p);
            novos.push_back(p);
        }
        s.commit();
        for (auto& p : novos) produtos.push_back(p->id);
        caixa_service::abrir(s, "100", "Operador", std::nullopt, OPERADOR);
    }

    // The open cash session and the company file, for the raw floors.
    int64_t caixa_id() const {
        auto s = database::nova_sessao();
        return caixa_service::sessao_aberta(s, OPERADOR)->id;
    }
    fs::path arquivo() const { return database::nova_sessao().motor()->arquivo(); }

    Json carrinho(int deslocamento) const {
        Json itens = Json::array();
        for (int i = 0; i < 10; ++i)
            itens.push_back({{"produto_id", produtos[(i * 7 + deslocamento) % PRODUTOS]}, {"quantidade", "1.250"}});
        return itens;
    }
};

void BM_finalizar_venda_10_linhas_com_nfce(benchmark::State& st) {
    Loja loja;
    int i = 0;
    for (auto _ : st) {
        // As the counter does: the note's number and key in the sale's own commit, then the send.
        nfce_contingencia::EmissaoNaVenda nfce("TransmitirNfce");
        auto s = database::nova_sessao();
        const int64_t venda_id =
            venda_service::finalizar_venda(
                s, {.itens = loja.carrinho(i++), .operador_id = OPERADOR, .no_mesmo_commit = nfce.passo()})
                ->id;
        Json r = nfce.emitir(s, venda_id, "", false);
        if (!r.is_object() || !r["ok"].get<bool>()) {
            st.SkipWithError(r.dump().c_str());
            break;
        }
    }
}
BENCHMARK(BM_finalizar_venda_10_linhas_com_nfce)->Unit(benchmark::kMillisecond)->Apply(bench::vezes_do_ambiente);

// The same sale with its NFC-e issued afterwards, as a recorded sale's note is issued again from
// the counter: the sale's commit, then the note's number and key in a commit of their own before
// the send, then the result's.
void BM_finalizar_venda_10_linhas_e_nfce_depois(benchmark::State& st) {
    Loja loja;
    int i = 0;
    for (auto _ : st) {
        auto s = database::nova_sessao();
        const int64_t venda_id = venda_service::finalizar_venda(s, {.itens = loja.carrinho(i++), .operador_id = OPERADOR})->id;
        Json r = nfce_service::emitir_da_venda(s, venda_id, "", false);
        if (!r["ok"].get<bool>()) {
            st.SkipWithError(r.dump().c_str());
            break;
        }
    }
}
BENCHMARK(BM_finalizar_venda_10_linhas_e_nfce_depois)->Unit(benchmark::kMillisecond)->Apply(bench::vezes_do_ambiente);

void BM_finalizar_venda_10_linhas_sem_nota(benchmark::State& st) {
    Loja loja;
    int i = 0;
    for (auto _ : st) {
        auto s = database::nova_sessao();
        auto v = venda_service::finalizar_venda(s, {.itens = loja.carrinho(i++), .operador_id = OPERADOR});
        benchmark::DoNotOptimize(v->id);
    }
}
BENCHMARK(BM_finalizar_venda_10_linhas_sem_nota)->Unit(benchmark::kMillisecond)->Apply(bench::vezes_do_ambiente);

// ---- the raw floor ---------------------------------------------------------------------------

void BM_transacao_crua_da_venda(benchmark::State& st) {
    Loja loja;
    const int64_t caixa_id = loja.caixa_id();
    const fs::path arquivo = loja.arquivo();
    bench::PisoVenda piso(arquivo);
    int rodada = 0;
    for (auto _ : st) piso.vender(bench::PisoVenda::carrinho(loja.produtos, rodada++), "1.250", caixa_id);
}
BENCHMARK(BM_transacao_crua_da_venda)->Unit(benchmark::kMillisecond)->Apply(bench::vezes_do_ambiente);

// The raw floor of the sale with its NFC-e: the sale's rows and the note's (the note with its
// number, the last one read, its ten lines and its payment) in one raw transaction, the library's
// raw floor (the signature and its four files, bench/piso_nfce.h), then one raw transaction
// recording the authorization on the note, the company's counter and the sale.
class PisoVendaComNfce : public bench::PisoVenda {
public:
    PisoVendaComNfce(const fs::path& arquivo, const fs::path& pasta)
        : PisoVenda(arquivo), biblioteca_(pasta / "k.pem", pasta / "bruto") {
        const std::string BASE = "uuid, criado_em, alterado_em, pendente_sincronizacao, row_version, dispositivo_origem";
        ultima_ = preparar("SELECT numero FROM notas_saida WHERE modelo = '65' ORDER BY id DESC LIMIT 1");
        nota_ = preparar(("INSERT INTO notas_saida (" + BASE +
                          ", numero, serie, chave, modelo, natureza, finalidade, forma_pagamento, ind_presenca, status,"
                          " data_emissao, valor_produtos, valor_desconto, valor_total, observacao, ativo,"
                          " transmissao_reservada, venda_id) VALUES (?, ?, ?, 1, 1, NULL, ?, '1', ?, '65',"
                          " 'VENDA AO CONSUMIDOR', 'Normal', 'Dinheiro', 1, 'Rascunho', ?, ?, '0.00', ?, ?, 1, ?, ?)")
                             .c_str());
        item_nota_ = preparar(("INSERT INTO itens_nota_saida (" + BASE +
                               ", nota_saida_id, produto_id, sequencia, descricao, cfop, quantidade, valor_unitario,"
                               " desconto, valor_total, ncm, cst_icms, origem) VALUES (?, ?, ?, 1, 1, NULL, ?, ?, ?, ?,"
                               " '5102', ?, ?, '0.00', ?, '04012010', '102', 0)")
                                  .c_str());
        parte_nota_ = preparar(("INSERT INTO nota_saida_pagamentos (" + BASE +
                                ", nota_saida_id, sequencia, forma, tipo, valor, troco) VALUES (?, ?, ?, 1, 1, NULL, ?,"
                                " 1, 'Dinheiro', 'Dinheiro', ?, '0.00')")
                                   .c_str());
        autorizada_ = preparar(
            "UPDATE notas_saida SET status = 'Autorizada', protocolo = ?, data_autorizacao = ?, motivo_rejeicao = NULL,"
            " transmissao_reservada = NULL, alterado_em = ?, pendente_sincronizacao = 1, row_version = row_version + 1"
            " WHERE id = ?");
        contador_ = preparar(
            "UPDATE empresas SET proximo_numero_nfce = ?, alterado_em = ?, pendente_sincronizacao = 1,"
            " row_version = row_version + 1 WHERE id = (SELECT MIN(id) FROM empresas)");
        venda_nota_ = preparar(
            "UPDATE vendas SET nota_saida_id = ?, chave_nfce = ?, alterado_em = ?, pendente_sincronizacao = 1,"
            " row_version = row_version + 1 WHERE id = ?");
    }

    void vender_com_nfce(const std::vector<int64_t>& ids, int64_t caixa_id) {
        int64_t venda_id = 0, nota_id = 0, numero = 0;
        std::string chave;
        vender(ids, "1.250", caixa_id, 1,
               [&](int64_t venda, int64_t numero_venda, const Decimal& total, const std::vector<Linha>& linhas) {
                   venda_id = venda;
                   const std::string agora = texto_armazenado(agora_utc());
                   numero = 1;
                   if (sqlite3_step(ultima_) == SQLITE_ROW) numero = std::atoll(coluna(ultima_, 0).c_str()) + 1;
                   sqlite3_reset(ultima_);
                   chave = fmt::format("3526011234567800019565001{:09}1{:08}", numero, numero % 100000000);
                   chave += char('0' + numero % 10);
                   ligar(nota_, {novo_uuid(), agora, agora, std::to_string(numero), chave, agora, total.texto(),
                                 total.texto(), fmt::format("NFC-e da venda {} do PDV", numero_venda),
                                 "pid 1 desde " + agora},
                         1);
                   sqlite3_bind_int64(nota_, 11, venda);
                   executar(nota_);
                   nota_id = sqlite3_last_insert_rowid(db());
                   int64_t sequencia = 0;
                   for (const auto& l : linhas) {
                       ligar(item_nota_, {novo_uuid(), agora, agora}, 1);
                       sqlite3_bind_int64(item_nota_, 4, nota_id);
                       sqlite3_bind_int64(item_nota_, 5, l.id);
                       sqlite3_bind_int64(item_nota_, 6, ++sequencia);
                       ligar(item_nota_, {l.descricao, "1.250", l.preco.texto(), l.total.texto()}, 7);
                       executar(item_nota_);
                   }
                   ligar(parte_nota_, {novo_uuid(), agora, agora}, 1);
                   sqlite3_bind_int64(parte_nota_, 4, nota_id);
                   ligar(parte_nota_, {total.texto()}, 5);
                   executar(parte_nota_);
               });
        biblioteca_.emitir(documento_, xml_);
        exec("BEGIN IMMEDIATE");
        const std::string agora = texto_armazenado(agora_utc());
        ligar(autorizada_, {"135260000000001", agora, agora}, 1);
        sqlite3_bind_int64(autorizada_, 4, nota_id);
        executar(autorizada_);
        sqlite3_bind_int64(contador_, 1, numero + 1);
        ligar(contador_, {agora}, 2);
        executar(contador_);
        sqlite3_bind_int64(venda_nota_, 1, nota_id);
        ligar(venda_nota_, {chave, agora}, 2);
        sqlite3_bind_int64(venda_nota_, 4, venda_id);
        executar(venda_nota_);
        exec("COMMIT");
    }

private:
    bench::PisoNfce biblioteca_;
    // About the size of the 10-line document our library signs, and of its signed XML.
    const std::string documento_ = std::string(4500, 'd'), xml_ = std::string(9000, 'x');
    sqlite3_stmt *ultima_, *nota_, *item_nota_, *parte_nota_, *autorizada_, *contador_, *venda_nota_;
};

void BM_piso_bruto_venda_com_nfce(benchmark::State& st) {
    Loja loja;
    const int64_t caixa_id = loja.caixa_id();
    const fs::path arquivo = loja.arquivo();
    PisoVendaComNfce piso(arquivo, loja.pasta.caminho);
    int rodada = 0;
    for (auto _ : st) piso.vender_com_nfce(bench::PisoVenda::carrinho(loja.produtos, rodada++), caixa_id);
}
BENCHMARK(BM_piso_bruto_venda_com_nfce)->Unit(benchmark::kMillisecond)->Apply(bench::vezes_do_ambiente);

}  // namespace
