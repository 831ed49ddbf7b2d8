// The smallest shop a slip test needs: collection accounts, payers with an address and e-mails,
// slips and receivable installments written straight through the data layer (not through the
// service under test), and a way to make a write step fail.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apoio/mensagem.h"
#include "apoio/pasta_temporaria.h"
#include "pelmar_core/base/json.h"
#include "pelmar_core/boleto/brcode.h"
#include "pelmar_core/dados/segredos.h"
#include "pelmar_core/database.h"
#include "pelmar_core/models/cobranca.h"
#include "pelmar_core/models/empresa.h"
#include "pelmar_core/models/financeiro.h"
#include "pelmar_core/models/pessoa.h"
#include "pelmar_core/services/cobranca/boleto_service.h"
#include "services/venda/loja_de_teste.h"

namespace pelmar::teste {

namespace bs = core::boleto_service;

// The slip records on a shop fixture `Loja` (the counter tests' shop, or the bridge's: a fresh
// company file per test, with sessao, reler and gravar).
template <class Loja> class CobrancaSobre : public Loja {
protected:
    using Loja::gravar;
    using Loja::reler;
    using Loja::sessao;

    static Decimal d(const char* t) { return Decimal::de_texto(t); }
    static Instante dia(int a, unsigned m, unsigned d) { return instante_utc(a, m, d); }

    // Itaú, branch 0057, account 12345-7, portfolio 109: the bank manual's example account.
    static std::shared_ptr<core::ContaCobranca> conta_itau(int64_t proximo = 12345678) {
        auto c = std::make_shared<core::ContaCobranca>();
        c->nome = "Itaú da loja";
        c->banco = "Itau";
        c->agencia = "0057";
        c->conta = "12345";
        c->conta_dv = "7";
        c->carteira = "109";
        c->cedente_nome = "Padaria Pão Quente Ltda";
        c->cedente_cpf_cnpj = "11222333000181";
        c->proximo_nosso_numero = proximo;
        return c;
    }

    // Banco do Brasil with a 6-digit agreement: the our-number has a check digit.
    static std::shared_ptr<core::ContaCobranca> conta_bb(const std::string& convenio = "123456") {
        auto c = std::make_shared<core::ContaCobranca>();
        c->nome = "BB da loja";
        c->banco = "BancoDoBrasil";
        c->agencia = "1234";
        c->agencia_dv = "3";
        c->conta = "00012345";
        c->conta_dv = "6";
        c->carteira = "17";
        c->variacao_carteira = "019";
        c->convenio = convenio;
        c->cedente_nome = "Padaria Pão Quente Ltda";
        c->cedente_cpf_cnpj = "11222333000181";
        c->layout = "Cnab240";
        return c;
    }

    // A customer with one address and the given e-mails.
    static int64_t pagador(const std::string& nome = "Maria da Silva", std::vector<std::string> emails = {}) {
        auto s = sessao();
        auto p = std::make_shared<core::Pessoa>();
        p->nome_razao_social = nome;
        p->cpf_cnpj = "12345678909";
        p->e_cliente = true;
        s.adicionar(p);
        s.flush();
        auto e = std::make_shared<core::PessoaEndereco>();
        e->pessoa_id = p->id;
        e->logradouro = "Rua das Flores";
        e->numero = "100";
        e->bairro = "Centro";
        e->cep = "01310100";
        e->cidade = "São Paulo";
        e->uf = "SP";
        s.adicionar(e);
        for (const auto& m : emails) {
            auto x = std::make_shared<core::PessoaEmail>();
            x->pessoa_id = p->id;
            x->endereco = m;
            s.adicionar(x);
        }
        s.commit();
        return p->id;
    }

    // A slip not issued yet.
    static int64_t boleto(int64_t conta_id, std::optional<int64_t> cliente_id, const char* valor,
                          Instante vencimento = instante_utc(2025, 2, 22)) {
        auto b = std::make_shared<core::Boleto>();
        b->conta_cobranca_id = conta_id;
        b->cliente_id = cliente_id;
        b->valor = Decimal::de_texto(valor);
        b->data_vencimento = vencimento;
        b->numero_documento = "NF 100";
        return gravar(b);
    }

    // A receivable title of the customer with one installment of `valor`, `pagos` of it settled.
    static int64_t parcela(std::optional<int64_t> cliente_id, const char* valor, const char* pagos = "0",
                           const std::string& status = "Aberta", const std::string& tipo = "Receber") {
        auto s = sessao();
        auto t = std::make_shared<core::TituloFinanceiro>();
        t->tipo = tipo;
        t->descricao = "Venda a prazo 42";
        t->documento = "V42";
        t->pessoa_id = cliente_id;
        t->valor_total = Decimal::de_texto(valor);
        s.adicionar(t);
        s.flush();
        auto p = std::make_shared<core::ParcelaFinanceira>();
        p->titulo_id = t->id;
        p->numero = 2;
        p->data_vencimento = instante_utc(2025, 3, 10);
        p->valor = Decimal::de_texto(valor);
        p->status = status;
        s.adicionar(p);
        s.flush();
        if (Decimal::de_texto(pagos) > Decimal(0)) {
            auto l = std::make_shared<core::LiquidacaoParcela>();
            l->parcela_id = p->id;
            l->valor_principal = Decimal::de_texto(pagos);
            s.adicionar(l);
        }
        s.commit();
        return p->id;
    }

    // A dynamic PIX code as a bank returns it, with its CRC.
    static std::string payload_pix(const std::string& valor, const std::string& txid = "BOLETO123") {
        auto campo = [](const std::string& id, const std::string& v) {
            return id + (v.size() < 10 ? "0" : "") + std::to_string(v.size()) + v;
        };
        const std::string conta = campo("00", "br.gov.bcb.pix") + campo("25", "pix.banco.com.br/qr/v2/cobv/abc123");
        std::string p = campo("00", "01") + campo("01", "12") + campo("26", conta) + campo("52", "0000") +
                        campo("53", "986") + campo("54", valor) + campo("58", "BR") + campo("59", "PADARIA PAO QUENTE") +
                        campo("60", "SAO PAULO") + campo("62", campo("05", txid)) + "6304";
        return p + core::boleto::brcode::crc16(p);
    }

    // Makes every `quando` (INSERT or UPDATE) on `tabela` fail until removed.
    static void falhar_em(const std::string& quando, const std::string& tabela) {
        auto s = sessao();
        s.executar("CREATE TRIGGER falha_" + tabela + " BEFORE " + quando + " ON " + tabela +
                   " BEGIN SELECT RAISE(ABORT, 'falha de gravação simulada'); END");
        s.commit();
    }
    static void sem_falha(const std::string& tabela) {
        auto s = sessao();
        s.executar("DROP TRIGGER falha_" + tabela);
        s.commit();
    }

    // Every row of the slip tables and of the installments, as text: equal before and after means
    // nothing was written.
    static std::string retrato_da_cobranca() {
        auto s = sessao();
        std::string r;
        for (const char* t : {"contas_cobranca", "boletos", "instrucoes_boleto", "remessas_boleto",
                              "parcelas_financeiras"}) {
            r += std::string("== ") + t + "\n";
            for (const auto& linha : s.linhas(std::string("SELECT * FROM ") + t + " ORDER BY id")) {
                for (const auto& v : linha)
                    r += (std::holds_alternative<std::monostate>(v) ? std::string("NULL") : core::detalhe::texto_de(v)) + "|";
                r += "\n";
            }
        }
        return r;
    }

    template <class F> static std::string recusa(F&& f) { return mensagem_de<bs::BoletoServiceError>(f); }
};

class Cobranca : public CobrancaSobre<LojaDeTeste> {
protected:
    void SetUp() override {
        // Each test's own key: the e-mail settings hold a protected password.
        core::segredos::definir_arquivo_chave(dados.pelmar() / "segredos.chave");
        LojaDeTeste::SetUp();
    }
};

}  // namespace pelmar::teste
