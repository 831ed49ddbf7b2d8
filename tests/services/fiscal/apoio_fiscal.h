// The fixture of the fiscal services' tests: a company file with a company that may issue both
// models (its A1 certificate made here with OpenSSL), two products, sales written as the counter
// writes them, our NF-e library from the build tree and its fault file.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "apoio/banco_de_teste.h"
#include "acbr_emulador/nfe/apoio_nfe.h"
#include "pelmar_core/base/tempo.h"
#include "pelmar_core/database.h"
#include "pelmar_core/models/empresa.h"
#include "pelmar_core/models/fiscal.h"
#include "pelmar_core/models/pessoa.h"
#include "pelmar_core/models/produto.h"
#include "pelmar_core/models/venda.h"
#include "pelmar_core/services/fiscal/nfce_contingencia_service.h"

namespace pelmar::teste::fiscal {

using namespace pelmar::core;
using nfe::Variavel;
namespace fs = std::filesystem;

// Prepares a company ready to issue and gives the fiscal tests helpers to write sales, choose the
// faults of the test authority and read back what was stored. Setup follows a fixed order: the
// database, then the certificate, then the company row that points to it, then the products. Every
// helper that touches the database opens its own session, so a test sees stored data and not
// objects left in memory. Tests change the scene midway by rewriting the fault file or by saving
// the company again.
class ServicoFiscal : public BancoDeTeste {
protected:
    void SetUp() override {
        BancoDeTeste::SetUp();
        // The station's view of the authority is the process's: each test starts online.
        nfce_contingencia::marcar_online();
        // Must come before gravar_empresa(), which stores this path in the company row.
        pfx = nfe::gerar_pfx(pasta / "a1.pfx");
        gravar_empresa();
        leite = produto("Leite integral 1L", "7891000315507", "5.49");
        queijo = produto("Queijo minas kg", "2000000000019", "16.90");
    }

    void TearDown() override {
        // Repeated on the way out so that a test that left the station offline does not pass that
        // state on to a later test in the same process.
        nfce_contingencia::marcar_online();
        BancoDeTeste::TearDown();
    }

    // The text passed is the full set of rules, not an addition to the earlier ones. Until the
    // first call the fixture has not written this file.
    void falhas(const std::string& texto) { nfe::gravar(pasta / "falhas.ini", texto); }
    void sem_falhas() { falhas(""); }

    // Creates the company or overwrites the one already there, setting each field below again. A
    // call without `ajuste` therefore undoes an earlier adjustment: after a test sets ambiente_nfe
    // to 1, a bare call puts it back to 2.
    void gravar_empresa(const std::function<void(Empresa&)>& ajuste = {}) {
        auto s = database::nova_sessao();
        s.iniciar_escrita();
        // The lowest id, the same choice ler_empresa() makes, so both work on one row.
        auto e = s.primeiro<Empresa>("ORDER BY id");
        if (!e) {
            e = std::make_shared<Empresa>();
            s.adicionar(e);
        }
        e->razao_social = "MERCADO BOM LTDA";
        e->nome_fantasia = "Mercadinho";
        e->cnpj = nfe::CNPJ;
        e->inscricao_estadual = "110042490114";
        e->crt = 1;
        e->logradouro = "Av. Paulista";
        e->numero = "1000";
        e->bairro = "Bela Vista";
        e->cidade = "São Paulo";
        e->uf = "SP";
        e->cep = "01310-100";
        e->telefone = "(11) 3333-4444";
        e->codigo_ibge_municipio = "3550308";
        // Taken from the member at the time of the call. To change certificates, a test assigns
        // `pfx` and then calls this method again.
        e->caminho_certificado = pfx.string();
        e->senha_certificado = nfe::SENHA;
        // In the NF-e standard, 2 is the homologation environment and 1 is production.
        e->ambiente_nfe = 2;
        e->nfe_55 = true;
        e->nfce_65 = true;
        e->csc = "CSC-HOMOLOGACAO-123";
        e->id_token = "000001";
        e->csosn_padrao = "102";
        e->serie_nfce = 1;
        e->serie_nfe = 1;
        // Saving the company again also sends both counters back to 1, even when notes have
        // already been issued in the test.
        e->proximo_numero_nfce = 1;
        e->proximo_numero_nfe = 1;
        // Runs after the defaults and before the commit, so it can replace any of them. An empty
        // function counts as false and is skipped.
        if (ajuste) ajuste(*e);
        s.commit();
    }

    // Finds the product by barcode or creates it, then overwrites description, price and tax
    // fields either way. A reused row keeps its own `codigo`. Pass std::nullopt as `ncm` for a
    // product without one.
    int64_t produto(const std::string& descricao, const std::string& barras, const char* preco,
                    std::optional<std::string> ncm = "04012010") {
        auto s = database::nova_sessao();
        s.iniciar_escrita();
        // The starter catalogue already holds some of these barcodes: those rows are reused.
        auto p = s.primeiro<Produto>("WHERE codigo_barras = ?", {barras});
        if (!p) {
            p = std::make_shared<Produto>();
            p->codigo = "P" + std::to_string(++produtos_criados);
            p->codigo_barras = barras;
        }
        p->descricao = descricao;
        p->preco = Decimal::de_texto(preco);
        p->ncm = std::move(ncm);
        p->csosn = "102";
        // An id of 0 means the object is new. A row that was loaded already belongs to the
        // session, and the commit saves its changes.
        if (p->id == 0) s.adicionar(p);
        s.commit();
        return p->id;
    }

    struct Linha {
        int64_t produto_id;
        const char* quantidade;
        const char* preco;
        // Given by the test and not calculated, so the rounding is explicit: 0.375 x 16.90 is
        // 6.3375, written as "6.34". Nothing here checks it against quantity and price.
        const char* total;
        const char* desconto = "0";
    };
    // A finished sale as the counter writes it: `desconto` is the sale-level discount.
    int64_t venda(const std::vector<Linha>& linhas, const char* desconto = "0",
                  std::optional<std::string> cpf_consumidor = std::nullopt, std::optional<int64_t> cliente = std::nullopt) {
        auto s = database::nova_sessao();
        s.iniciar_escrita();
        auto v = std::make_shared<Venda>();
        // COALESCE turns the NULL of an empty table into 0, so the first sale gets number 1.
        auto maior = s.escalar("SELECT COALESCE(MAX(numero), 0) FROM vendas");
        v->numero = std::get<int64_t>(*maior) + 1;
        v->data = instante_utc(2026, 1, 2, 10, 0, 0);  // long before the note: it must not take this time
        Decimal sub(0);
        // Adds the line totals as given; a line's own discount is stored but not subtracted again.
        // Lines of 16.47 and 6.34 give 22.81, and only the sale-level discount is then taken off.
        for (const auto& l : linhas) sub += Decimal::de_texto(l.total);
        v->sub_total = sub;
        v->desconto = Decimal::de_texto(desconto);
        v->total = sub - v->desconto;
        v->forma_pagamento = "Dinheiro";
        v->cpf_cnpj_consumidor = std::move(cpf_consumidor);
        v->cliente_id = cliente;
        s.adicionar(v);
        // Inserts the sale now, because the items below need its id.
        s.flush();
        for (const auto& l : linhas) {
            auto i = std::make_shared<VendaItem>();
            i->venda_id = v->id;
            i->produto_id = l.produto_id;
            auto p = s.obter<Produto>(l.produto_id);
            // The item takes the product's description as it stands now, so the product must
            // already exist.
            i->descricao = p->descricao;
            i->quantidade = Decimal::de_texto(l.quantidade);
            i->preco_unitario = Decimal::de_texto(l.preco);
            i->desconto = Decimal::de_texto(l.desconto);
            i->total = Decimal::de_texto(l.total);
            s.adicionar(i);
        }
        s.commit();
        return v->id;
    }
    int64_t venda_simples() { return venda({{leite, "3", "5.49", "16.47"}}); }

    // The sale's own columns, to show that issuing never touches them.
    std::string retrato_da_venda(int64_t venda_id) {
        auto s = database::nova_sessao();
        auto v = s.obter<Venda>(venda_id);
        // nota_saida_id and chave_nfce are left out on purpose: issuing does fill those, and
        // including them would make the before and after texts differ.
        std::string r = std::to_string(v->numero) + "|" + v->sub_total.texto() + "|" + v->desconto.texto() + "|" +
                        v->total.texto() + "|" + v->forma_pagamento + "|" + v->status;
        // The fixed order makes two snapshots comparable as plain text.
        for (auto& i : s.consultar<VendaItem>("WHERE venda_id = ? ORDER BY id", {venda_id}))
            r += "|" + i->descricao + ":" + i->quantidade.texto() + ":" + i->total.texto();
        return r;
    }

    // The library's XML folder of the company, where the test authority keeps its register.
    fs::path pasta_xml() const { return dados.pelmar() / "fiscal" / nfe::CNPJ / "xml"; }
    int envios(const std::string& chave) const { return nfe::envios(pasta_xml(), chave); }
    // Every key the test authority holds as authorized (its register: one file per number).
    std::vector<std::string> chaves_autorizadas() const {
        std::vector<std::string> r;
        std::error_code ec;
        // With the error code, a folder that does not exist yet gives an empty result instead of
        // an exception, as happens before anything was authorized.
        for (auto& e : fs::directory_iterator(pasta_xml() / "sefaz_homologacao" / "numeros", ec)) {
            // With exceptions turned off, a file that is not valid JSON yields a discarded value,
            // which fails is_object() and is skipped.
            Json j = Json::parse(nfe::ler(e.path()), nullptr, false);
            if (j.is_object() && j.value("situacao", "") == "autorizada") r.push_back(j.value("chave", ""));
        }
        // Directory order is unspecified, so the keys are sorted to compare reliably.
        std::sort(r.begin(), r.end());
        return r;
    }

    // The session ends with the statement, while the returned object lives on as a snapshot. Call
    // the reader again after each step to see newer values.
    std::shared_ptr<Venda> ler_venda(int64_t id) { return database::nova_sessao().obter<Venda>(id); }
    std::shared_ptr<NotaSaida> ler_nota(int64_t id) { return database::nova_sessao().obter<NotaSaida>(id); }
    std::shared_ptr<Empresa> ler_empresa() { return database::nova_sessao().primeiro<Empresa>("ORDER BY id"); }
    std::vector<std::shared_ptr<NotaSaida>> notas() {
        return database::nova_sessao().consultar<NotaSaida>("ORDER BY id");
    }

    // Must stay declared above `arquivo_falhas`, whose initial value uses it: members are built in
    // declaration order and destroyed in reverse.
    PastaTemporaria pasta;
    fs::path pfx;
    int64_t leite = 0, queijo = 0;
    int produtos_criados = 0;
    Variavel dir_acbr{"PELMAR_ACBR_DIR", std::string(ACBR_PASTA_PADRAO)};
    Variavel arquivo_falhas{"PELMAR_EMULADOR_NFE", (pasta / "falhas.ini").string()};
};

}  // namespace pelmar::teste::fiscal
