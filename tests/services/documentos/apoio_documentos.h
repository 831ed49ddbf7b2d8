// A company file with what the document tests need: people, two products (one that does not
// control its stock), and short ways to save documents, run actions and read the file back.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "apoio/banco_de_teste.h"
#include "apoio/falha_gravacao.h"
#include "apoio/mensagem.h"
#include "pelmar_core/database.h"
#include "pelmar_core/models/pessoa.h"
#include "pelmar_core/models/produto.h"
#include "pelmar_core/services/documentos/documento_service.h"

namespace pelmar::teste {

// Prepares a company database for document tests and gives them short calls to change it and read
// it back. SetUp stores the people and products whose ids the tests use, then salvar and acao
// drive the document service as a program would. Each helper opens a session of its own, so what
// it reads has been committed and no state is carried between calls except through the file.
// executar_sql goes round the service, to put a document straight into a status a test needs.
class Documentos : public BancoDeTeste {
protected:
    void SetUp() override {
        // The base must run first, because the inserts below need its open database.
        BancoDeTeste::SetUp();
        fornecedor = pessoa("Distribuidora Sul");
        cliente = pessoa("Maria Souza");
        controlado = produto("Caderno", "5", true);
        livre = produto("Embalagem", "0", false);
    }

    template <class T> static int64_t gravar(std::shared_ptr<T> r) {
        auto s = core::database::nova_sessao();
        s.iniciar_escrita();
        s.adicionar(r);
        s.commit();
        // The id is read after the commit, from the same object that was added, since the insert
        // fills it in.
        return r->id;
    }
    static int64_t pessoa(const std::string& nome) {
        auto p = std::make_shared<core::Pessoa>();
        p->nome_razao_social = nome;
        return gravar(p);
    }
    int64_t produto(const std::string& descricao, const char* estoque, bool controla) {
        auto p = std::make_shared<core::Produto>();
        // The counter keeps the barcodes distinct: the first product gets 7891001 and the second
        // 7891002.
        p->codigo_barras = "789100" + std::to_string(++sequencia_);
        p->descricao = descricao;
        p->preco = Decimal(10);
        p->estoque = Decimal::de_texto(estoque);
        p->controla_estoque = controla;
        return gravar(p);
    }
    static Decimal estoque(int64_t produto_id) {
        auto s = core::database::nova_sessao();
        return s.obter<core::Produto>(produto_id)->estoque;
    }
    // sql must yield an integer in its first column, as COUNT(*) does; std::get throws on another
    // type.
    static int64_t contar(const std::string& sql, std::vector<core::Parametro> params = {}) {
        auto s = core::database::nova_sessao();
        return std::get<int64_t>(*s.escalar(sql, std::move(params)));
    }
    static void executar_sql(const std::string& sql, std::vector<core::Parametro> params = {}) {
        auto s = core::database::nova_sessao();
        s.iniciar_escrita();
        s.executar(sql, std::move(params));
        s.commit();
    }

    // Without an "id" in dados a new document is created; with one, that document is changed and
    // its items are replaced.
    static Json salvar(std::string_view chave, const Json& dados) {
        auto s = core::database::nova_sessao();
        return core::documento_service::salvar(s, chave, dados);
    }
    static Json acao(std::string_view chave, int64_t id, std::string_view a) {
        auto s = core::database::nova_sessao();
        return core::documento_service::executar_acao(s, chave, id, a);
    }
    template <class F> static std::string recusa(F&& f) {
        return mensagem_de<core::documento_service::DocumentoInvalidoError>(f);
    }

    // An incoming invoice in draft with 10 units of each product.
    int64_t nota_entrada(const char* numero = "123") {
        // Saving alone moves no stock. Once the note is posted, the controlled product goes from 5
        // to 15.
        auto j = salvar("notas_entrada", {{"numero", numero},
                                          {"fornecedor_id", fornecedor},
                                          {"itens",
                                           {{{"produto_id", controlado}, {"descricao", "Caderno"},
                                             {"quantidade", "10"}, {"valor_unitario", "2.50"}},
                                            {{"produto_id", livre}, {"descricao", "Embalagem"},
                                             {"quantidade", "10"}, {"valor_unitario", "0.10"}}}}});
        return j["id"].get<int64_t>();
    }

    // Tests compare this text before and after an operation to show that nothing was left written.
    static std::string retrato() {
        auto s = core::database::nova_sessao();
        return retrato_do_arquivo(s);
    }

    int64_t fornecedor = 0, cliente = 0, controlado = 0, livre = 0;
    int sequencia_ = 0;
};

}  // namespace pelmar::teste
