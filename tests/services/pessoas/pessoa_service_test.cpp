// Persons: document normalization, the duplicate check and its message, the listing's search,
// saving as a full replacement with its lists, the small edit the NF-e recipient needs,
// activation and deletion, each on a fresh company file.
#include "pelmar_core/services/pessoas/pessoa_service.h"

#include <gtest/gtest.h>

#include "apoio/pasta_temporaria.h"
#include "apoio/processos.h"
#include "pelmar_core/database.h"

using namespace pelmar;
using namespace pelmar::core;
using namespace pelmar::core::pessoa_service;

namespace {

// Each test starts on a new installation. Helpers that write or read open a session of their own,
// so a check made through them sees what reached the file and not objects still held by the
// session that wrote them.
class Pessoas : public ::testing::Test {
protected:
    void SetUp() override {
        // State left in this process by an earlier test is dropped first, so the installation is
        // set up in this test's own folder; dados, a member, already exists by now.
        database::_reiniciar_estado();
        database::inicializar_instalacao();
    }
    // Runs before dados is destroyed, so the database is let go before its folder.
    void TearDown() override { database::_reiniciar_estado(); }

    // Stored directly, so a fixture never depends on the code under test.
    int64_t inserir(const std::string& nome, std::optional<std::string> doc = std::nullopt, bool cliente = true,
                    bool ativo = true, std::optional<std::string> apelido = std::nullopt) {
        auto s = database::nova_sessao();
        auto p = std::make_shared<Pessoa>();
        p->nome_razao_social = nome;
        p->cpf_cnpj = std::move(doc);
        p->e_cliente = cliente;
        p->ativo = ativo;
        p->apelido_nome_fantasia = std::move(apelido);
        s.adicionar(p);
        s.commit();
        // The row has been written by now, so the id is known.
        return p->id;
    }

    // There is no commit here: salvar has to commit by itself, and the tests that read the person
    // back through ler depend on it.
    static FichaPessoa gravar(const Json& dados) {
        auto s = database::nova_sessao();
        return salvar(s, dados);
    }

    // Input that is accepted gives "(aceito)", which then differs from the expected message. An
    // exception of another type is not caught and fails the test.
    static std::string erro_ao_gravar(const Json& dados) {
        try {
            gravar(dados);
        } catch (const PessoaInvalidaError& e) {
            return e.what();
        }
        return "(aceito)";
    }

    static FichaPessoa ler(int64_t id) {
        auto s = database::nova_sessao();
        return obter(s, id);
    }

    // Keeps the order of the records, so comparing the names also checks the sorting.
    static std::vector<std::string> nomes(const std::vector<FichaPessoa>& fichas) {
        std::vector<std::string> r;
        for (auto& f : fichas) r.push_back(f.pessoa->nome_razao_social);
        return r;
    }

    // Includes inactive persons and sets no limit unless told otherwise. A papel of nullopt means
    // whatever role.
    static std::vector<std::string> buscar(std::optional<std::string_view> papel, std::string_view filtro,
                                           bool inativos = true, std::optional<size_t> limite = std::nullopt) {
        auto s = database::nova_sessao();
        return nomes(listar(s, papel, filtro, inativos, limite));
    }

    static int64_t contar(const std::string& tabela) {
        auto s = database::nova_sessao();
        // The table name is joined to the text because SQL cannot bind an identifier as a
        // parameter. A count returns one row even for an empty table, so the result can be
        // dereferenced.
        return std::get<int64_t>(*s.escalar("SELECT count(*) FROM " + tabela));
    }

    // Everything stored about a person and its lists, as one comparable text.
    static std::string retrato(int64_t id) {
        // SELECT * takes in every column, so a write that changes any stored value, even a
        // bookkeeping one, changes the text. Ordering by id keeps two pictures of the same data
        // equal.
        auto s = database::nova_sessao();
        std::string r;
        for (auto& [tabela, chave] : {std::pair{"pessoas", "id"}, {"pessoa_enderecos", "pessoa_id"},
                                      {"pessoa_telefones", "pessoa_id"}, {"pessoa_emails", "pessoa_id"}})
            for (auto& linha : s.linhas(std::string("SELECT * FROM ") + tabela + " WHERE " + chave + " = ? ORDER BY id",
                                        {id})) {
                for (auto& v : linha) r += detalhe::texto_de(v) + "|";
                r += "\n";
            }
        return r;
    }

    // Declared here so that it is built before SetUp and destroyed after TearDown.
    teste::DadosTemporarios dados;
};

Json completa() {
    // The blanks around the name and the first phone are there to be trimmed. The first phone, the
    // e-mail and the address come without a type, and the address without a country, so that
    // saving has to fill in the defaults.
    return {{"nome_razao_social", "  Maria da Silva  "},
            {"apelido_nome_fantasia", "Mercadinho"},
            {"cpf_cnpj", "123.456.789-09"},
            {"e_cliente", true},
            {"e_fornecedor", true},
            {"observacoes", "Cliente antiga"},
            {"limite_credito", "300"},
            {"aniversario", "1990-12-31"},
            {"telefones", {{{"numero", " (11) 98765-4321 "}}, {{"numero", "3333-0000"}, {"tipo", "Fixo"}}}},
            {"emails", {{{"endereco", "maria@exemplo.com.br"}}}},
            {"enderecos", {{{"logradouro", "Rua A"}, {"numero", "10"}, {"cidade", "São Paulo"}, {"uf", "SP"}}}}};
}

// ---- documents ---------------------------------------------------------------------------------

TEST_F(Pessoas, documento_fica_so_com_os_digitos) {
    struct Caso {
        const char* digitado;
        std::optional<std::string> guardado;
    };
    const Caso casos[] = {
        {"123.456.789-09", "12345678909"},
        {"11.222.333/0001-81", "11222333000181"},
        {"   ", std::nullopt},
        {"sem documento", std::nullopt},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.digitado);
        // The returned record and the stored one are both checked. The last two cases store no
        // document at all, and the second of them is not taken for a duplicate of the first.
        auto f = gravar({{"nome_razao_social", std::string("Pessoa ") + c.digitado}, {"cpf_cnpj", c.digitado}});
        EXPECT_EQ(f.pessoa->cpf_cnpj, c.guardado);
        EXPECT_EQ(ler(f.pessoa->id).pessoa->cpf_cnpj, c.guardado);
    }
}

TEST_F(Pessoas, documento_com_contagem_errada_de_digitos_e_recusado) {
    // 10, 12, 13 and 15 digits: one below and one above each accepted length.
    for (const char* doc : {"123.456.789-0", "123456789012", "1234567890123", "123456789012345"}) {
        SCOPED_TRACE(doc);
        EXPECT_EQ(erro_ao_gravar({{"nome_razao_social", "X"}, {"cpf_cnpj", doc}}), "CPF/CNPJ deve ter 11 ou 14 dígitos.");
    }
    // A refused record leaves no row behind.
    EXPECT_EQ(contar("pessoas"), 0);
}

TEST_F(Pessoas, documento_repetido_nomeia_os_papeis_de_quem_ja_tem) {
    int64_t loja = inserir("Loja X", "12345678909");
    {
        auto s = database::nova_sessao();
        // The session tracks the object it loaded, so changing the field is enough for the commit
        // to write it.
        s.obter<Pessoa>(loja)->e_fornecedor = true;
        s.commit();
    }
    // The document is typed with punctuation and stored without it; the check compares the digits
    // and names both roles.
    EXPECT_EQ(erro_ao_gravar({{"nome_razao_social", "Outra"}, {"cpf_cnpj", "123.456.789-09"}}),
              "CPF/CNPJ já cadastrado como Cliente, Fornecedor (“Loja X”).");

    // A holder without roles is described by the word "cadastro".
    inserir("Sem Papel", "98765432100", /*cliente=*/false);
    EXPECT_EQ(erro_ao_gravar({{"nome_razao_social", "Outra"}, {"cpf_cnpj", "98765432100"}}),
              "CPF/CNPJ já cadastrado como cadastro (“Sem Papel”).");

    // The holder itself keeps its document on an edit.
    auto f = gravar({{"id", loja}, {"nome_razao_social", "Loja X"}, {"cpf_cnpj", "12345678909"}});
    // The duplicate check has to leave out the person being saved, or no one with a document could
    // be edited.
    EXPECT_EQ(f.pessoa->cpf_cnpj, "12345678909");
}

TEST_F(Pessoas, dois_donos_do_mesmo_documento_respondem_pelo_de_menor_id) {
    // As synchronization can leave them: two rows with one document.
    int64_t primeiro = inserir("Primeiro", "12345678909");
    // inserir writes straight to the table and so goes around the duplicate check; saving through
    // the service would refuse this second row.
    inserir("Segundo", "12345678909");
    EXPECT_EQ(erro_ao_gravar({{"nome_razao_social", "Terceiro"}, {"cpf_cnpj", "12345678909"}}),
              "CPF/CNPJ já cadastrado como Cliente (“Primeiro”).");
    auto s = database::nova_sessao();
    auto achada = por_documento(s, "123.456.789-09");
    ASSERT_TRUE(achada);
    EXPECT_EQ(achada->pessoa->id, primeiro);
}

TEST_F(Pessoas, busca_por_documento_acha_qualquer_papel_ou_estado) {
    // Neither a customer nor active, so a lookup that filtered by role or state would miss it.
    int64_t inativo = inserir("Fornecedor Inativo", "11222333000181", /*cliente=*/false, /*ativo=*/false);
    auto s = database::nova_sessao();
    auto achada = por_documento(s, "11.222.333/0001-81");
    ASSERT_TRUE(achada);
    EXPECT_EQ(achada->pessoa->id, inativo);
    // One digit away from the stored document.
    EXPECT_FALSE(por_documento(s, "11222333000182"));
    // Text without digits finds nobody.
    EXPECT_FALSE(por_documento(s, "sem dígitos"));
}

// ---- listing ---------------------------------------------------------------------------------

TEST_F(Pessoas, filtro_com_digitos_so_acha_documento_inteiro) {
    // 1234 begins Maria's document and is also part of the other name, so the last search below
    // tells the two rules apart: documents match whole, names by containment.
    inserir("Maria", "12345678909");
    inserir("Loja 1234 Ltda");  // the name still matches by containment
    EXPECT_EQ(buscar("cliente", "12345678909"), (std::vector<std::string>{"Maria"}));
    // A document typed with its punctuation is compared by its digits.
    EXPECT_EQ(buscar("cliente", " 123.456.789-09 "), (std::vector<std::string>{"Maria"}));
    // A partial document finds nobody by document; the name still matches.
    EXPECT_EQ(buscar("cliente", "1234"), (std::vector<std::string>{"Loja 1234 Ltda"}));
}

TEST_F(Pessoas, filtro_ignora_maiusculas_e_acentos_no_nome_e_no_apelido) {
    inserir("João Pereira");
    inserir("ANA CLARA", std::nullopt, true, true, "Clarinha");
    inserir("Zé 50% Off");
    inserir("Bar ¹²³");  // superscript digits fold to 123
    inserir("Pedro");
    inserir("Loja A\\B 100%");
    EXPECT_EQ(buscar(std::nullopt, "joao"), (std::vector<std::string>{"João Pereira"}));
    EXPECT_EQ(buscar(std::nullopt, "PEREIRA"), (std::vector<std::string>{"João Pereira"}));
    // The filter is folded in the same way as the name: its accent is dropped and its case
    // ignored.
    EXPECT_EQ(buscar(std::nullopt, "ana clára"), (std::vector<std::string>{"ANA CLARA"}));
    EXPECT_EQ(buscar(std::nullopt, "CLARINHA"), (std::vector<std::string>{"ANA CLARA"}));
    // LIKE's wildcards in the filter are plain characters.
    EXPECT_EQ(buscar(std::nullopt, "50%"), (std::vector<std::string>{"Zé 50% Off"}));
    // As a LIKE wildcard the underscore would match every name here; as a plain character it is in
    // none of them.
    EXPECT_EQ(buscar(std::nullopt, "_"), std::vector<std::string>{});
    // A filter made of digits still searches the names, after folding.
    EXPECT_EQ(buscar(std::nullopt, "123"), (std::vector<std::string>{"Bar ¹²³"}));
    // The backslash, often used to escape wildcards, has to match itself too.
    EXPECT_EQ(buscar(std::nullopt, "a\\b 100%"), (std::vector<std::string>{"Loja A\\B 100%"}));
}

TEST_F(Pessoas, listagem_em_ordem_de_nome_por_papel_e_atividade) {
    inserir("Carlos");
    inserir("Ana");
    inserir("Bruno", std::nullopt, /*cliente=*/false);
    inserir("Beatriz", std::nullopt, true, /*ativo=*/false);
    EXPECT_EQ(buscar(std::nullopt, ""), (std::vector<std::string>{"Ana", "Beatriz", "Bruno", "Carlos"}));
    EXPECT_EQ(buscar("cliente", ""), (std::vector<std::string>{"Ana", "Beatriz", "Carlos"}));
    EXPECT_EQ(buscar("cliente", "", /*inativos=*/false), (std::vector<std::string>{"Ana", "Carlos"}));
    // An empty role means the same as none. The limit applies after sorting: Ana and Beatriz are
    // first by name, although Carlos was inserted before them.
    EXPECT_EQ(buscar("", "", true, 2), (std::vector<std::string>{"Ana", "Beatriz"}));
    EXPECT_EQ(buscar("fornecedor", ""), std::vector<std::string>{});
}

TEST_F(Pessoas, papel_desconhecido_e_recusado) {
    auto s = database::nova_sessao();
    try {
        listar(s, "chefe");
        // Reached only if the role is accepted; it records the failure without throwing, so the
        // catch below does not see it.
        ADD_FAILURE() << "aceitou";
    } catch (const PessoaInvalidaError& e) {
        EXPECT_STREQ(e.what(), "Papel desconhecido: chefe");
    }
}

TEST_F(Pessoas, limite_pega_os_primeiros_em_ordem_mesmo_alem_de_uma_pagina) {
    // 300 names with accents (so none is settled by the database alone), one in 60 matching.
    {
        auto s = database::nova_sessao();
        // All 300 inserts go into one transaction.
        s.iniciar_escrita();
        for (int i = 0; i < 300; ++i) {
            auto p = std::make_shared<Pessoa>();
            char nome[64];
            // The remainder is 59 for 59, 119, 179, 239 and 299, which makes five matches. Three
            // digits with leading zeros keep the text order equal to the number order.
            std::snprintf(nome, sizeof nome, "Conceição %03d%s", i, i % 60 == 59 ? " Alvo" : "");
            p->nome_razao_social = nome;
            p->e_cliente = true;
            s.adicionar(p);
        }
        s.commit();
    }
    // The limit counts matches, not rows read: the fourth is at position 239, and the one at 299
    // is left out.
    EXPECT_EQ(buscar("cliente", "alvo", false, 4),
              (std::vector<std::string>{"Conceição 059 Alvo", "Conceição 119 Alvo", "Conceição 179 Alvo",
                                        "Conceição 239 Alvo"}));
    EXPECT_EQ(buscar("cliente", "alvo").size(), 5u);
}

TEST_F(Pessoas, listagem_traz_as_listas_de_cada_pessoa) {
    auto maria = gravar(completa());
    gravar({{"nome_razao_social", "Zeca"}, {"telefones", {{{"numero", "1111"}}}}});
    auto s = database::nova_sessao();
    // Zeca has a phone too, so the sizes below also check that the lists of two persons are not
    // mixed.
    auto lista = listar(s, "cliente", "maria");
    ASSERT_EQ(lista.size(), 1u);
    EXPECT_EQ(lista[0].pessoa->id, maria.pessoa->id);
    ASSERT_EQ(lista[0].telefones.size(), 2u);
    EXPECT_EQ(lista[0].telefones[0]->numero, "(11) 98765-4321");
    EXPECT_EQ(lista[0].emails.size(), 1u);
    EXPECT_EQ(lista[0].enderecos.size(), 1u);
}

// ---- saving ----------------------------------------------------------------------------------

TEST_F(Pessoas, salvar_cria_com_os_valores_aparados_e_os_padroes) {
    auto f = gravar(completa());
    const Pessoa& p = *f.pessoa;
    EXPECT_EQ(p.nome_razao_social, "Maria da Silva");
    EXPECT_EQ(p.apelido_nome_fantasia, "Mercadinho");
    EXPECT_TRUE(p.e_cliente && p.e_fornecedor && !p.e_vendedor);
    // From here on the values come partly from defaults: completa says nothing of the kind of
    // person, the active state, the tax regime or the date the customer began.
    EXPECT_TRUE(p.pessoa_fisica);
    EXPECT_TRUE(p.ativo);
    EXPECT_EQ(p.regime_tributario, 1);
    EXPECT_EQ(p.limite_credito, Decimal(300));
    // A date without a time is kept as midnight.
    EXPECT_EQ(p.aniversario, instante_utc(1990, 12, 31));
    EXPECT_NE(p.cliente_desde, Instante{});
    EXPECT_EQ(descrever_papeis(p), "Cliente, Fornecedor");
    ASSERT_EQ(f.telefones.size(), 2u);
    EXPECT_EQ(f.telefones[0]->tipo, "Celular");
    EXPECT_EQ(f.telefones[1]->tipo, "Fixo");
    ASSERT_EQ(f.emails.size(), 1u);
    EXPECT_EQ(f.emails[0]->tipo, "Comercial");
    ASSERT_EQ(f.enderecos.size(), 1u);
    EXPECT_EQ(f.enderecos[0]->tipo, "Padrao");
    EXPECT_EQ(f.enderecos[0]->pais, "Brasil");
    EXPECT_EQ(f.enderecos[0]->cidade, "São Paulo");
    // A field that was not sent stays without a value; it does not become empty text.
    EXPECT_FALSE(f.enderecos[0]->complemento);
}

TEST_F(Pessoas, nome_em_branco_e_obrigatorio) {
    EXPECT_EQ(erro_ao_gravar({{"nome_razao_social", "   "}}), "O campo Nome / Razão Social é obrigatório.");
    // An absent name is treated like a blank one.
    EXPECT_EQ(erro_ao_gravar({{"cpf_cnpj", "12345678909"}}), "O campo Nome / Razão Social é obrigatório.");
}

TEST_F(Pessoas, limite_de_credito_tem_leitura_propria) {
    struct Caso {
        Json digitado;
        std::optional<const char*> guardado;  // none: refused with `erro`
        const char* erro;
    };
    // A comma or a point may mark the decimals, but not both, so "1.500,50" is refused rather than
    // guessed at. Empty and null mean zero. A third decimal place is refused, not rounded.
    const Caso casos[] = {
        {"1500,50", "1500.50", ""},
        {"1500.50", "1500.50", ""},
        {1500.5, "1500.50", ""},
        {"", "0", ""},
        {nullptr, "0", ""},
        {"1.500,50", std::nullopt, "Limite de crédito inválido."},
        {"mil", std::nullopt, "Limite de crédito inválido."},
        {"-1", std::nullopt, "Limite de crédito não pode ser negativo."},
        {"10,555", std::nullopt, "Limite de crédito aceita no máximo 2 casas decimais."},
        {"12345678901234", std::nullopt, "Limite de crédito muito alto."},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.digitado.dump());
        // The typed value goes into the name only to tell the records apart.
        Json dados = {{"nome_razao_social", "Cliente " + c.digitado.dump()}, {"limite_credito", c.digitado}};
        if (c.guardado) {
            auto f = gravar(dados);
            // Read back from the file, so the stored amount is what is compared.
            EXPECT_EQ(ler(f.pessoa->id).pessoa->limite_credito, Decimal::de_texto(*c.guardado));
        } else {
            EXPECT_EQ(erro_ao_gravar(dados), c.erro);
        }
    }
}

TEST_F(Pessoas, aniversario_aceita_data_iso_e_guarda_sem_fuso) {
    auto f = gravar({{"nome_razao_social", "A"}, {"aniversario", "1990-12-31T23:30:00-03:00"}});
    // The time is kept as written and the offset dropped: 23:30 stays on 31 December. Converting
    // to UTC would give 02:30 on 1 January 1991.
    EXPECT_EQ(ler(f.pessoa->id).pessoa->aniversario, instante_utc(1990, 12, 31, 23, 30));
    // An empty text clears the birthday and is not an error.
    f = gravar({{"nome_razao_social", "B"}, {"aniversario", ""}});
    EXPECT_FALSE(f.pessoa->aniversario);
    // The wrong order of parts, a day that does not exist, and a word.
    for (const char* ruim : {"31/12/1990", "1990-02-30", "ontem"})
        EXPECT_EQ(erro_ao_gravar({{"nome_razao_social", "C"}, {"aniversario", ruim}}), "Data inválida (use AAAA-MM-DD).");
}

TEST_F(Pessoas, editar_substitui_todos_os_campos_mas_nao_pontos_nem_cliente_desde) {
    auto f = gravar(completa());
    int64_t id = f.pessoa->id;
    // Copied before the edit, to be compared with the value after it.
    Instante desde = f.pessoa->cliente_desde;
    {
        auto s = database::nova_sessao();
        // Points are set directly on the record, because saving ignores them, as the edit below
        // shows.
        s.obter<Pessoa>(id)->pontos = 42;
        s.commit();
    }
    // The last two keys try to overwrite values that an edit must leave alone; the save is
    // accepted and they have no effect.
    auto e = gravar({{"id", id}, {"nome_razao_social", "Maria S."}, {"pontos", 0}, {"cliente_desde", "2000-01-01"}});
    const Pessoa& p = *e.pessoa;
    EXPECT_EQ(p.nome_razao_social, "Maria S.");
    EXPECT_EQ(descrever_papeis(p), "cadastro");  // no role key: every role cleared
    // A field whose key is absent is cleared, so a caller has to send the full record to keep its
    // values. Lists work the other way round: without their key they stay.
    EXPECT_FALSE(p.cpf_cnpj);
    EXPECT_FALSE(p.apelido_nome_fantasia);
    EXPECT_FALSE(p.observacoes);
    EXPECT_FALSE(p.aniversario);
    EXPECT_EQ(p.limite_credito, Decimal(0));
    EXPECT_EQ(p.pontos, 42);
    EXPECT_EQ(p.cliente_desde, desde);
    // No list key: the lists stay.
    EXPECT_EQ(e.telefones.size(), 2u);
    EXPECT_EQ(e.emails.size(), 1u);
    EXPECT_EQ(e.enderecos.size(), 1u);
}

TEST_F(Pessoas, lista_presente_substitui_e_apaga_as_linhas_deixadas_de_fora) {
    int64_t id = gravar(completa()).pessoa->id;
    // A second person with a phone, to show that replacing one person's list does not reach the
    // rows of another.
    int64_t outro = gravar({{"nome_razao_social", "Outro"}, {"telefones", {{{"numero", "9999"}}}}}).pessoa->id;
    Json edicao = completa();
    edicao["id"] = id;
    // The second number is only blanks, so one phone is left of the two.
    edicao["telefones"] = {{{"numero", "5555"}, {"descricao", "  recado "}}, {{"numero", "   "}}};
    // An empty list is not the same as an absent key: it removes every e-mail of this person.
    edicao["emails"] = Json::array();
    // The postal code is enough to keep the second address. Its blank street becomes no value and
    // its blank country takes the default.
    edicao["enderecos"] = {{{"complemento", "Apto 3"}},
                           {{"cep", "01310-100"}, {"logradouro", "  "}, {"pais", ""}}};
    auto f = gravar(edicao);
    ASSERT_EQ(f.telefones.size(), 1u);  // a phone without number is dropped
    EXPECT_EQ(f.telefones[0]->numero, "5555");
    EXPECT_EQ(f.telefones[0]->descricao, "recado");
    EXPECT_TRUE(f.emails.empty());
    ASSERT_EQ(f.enderecos.size(), 1u);  // an address with only a complement is dropped
    EXPECT_EQ(f.enderecos[0]->cep, "01310-100");
    EXPECT_FALSE(f.enderecos[0]->logradouro);
    EXPECT_EQ(f.enderecos[0]->pais, "Brasil");
    // The rows left out are gone from the file, the other person's stay.
    EXPECT_EQ(contar("pessoa_telefones"), 2);
    EXPECT_EQ(contar("pessoa_emails"), 0);
    EXPECT_EQ(contar("pessoa_enderecos"), 1);
    EXPECT_EQ(ler(outro).telefones.size(), 1u);
}

TEST_F(Pessoas, entrada_ruim_deixa_a_pessoa_e_as_listas_como_estavam) {
    int64_t id = gravar(completa()).pessoa->id;
    // Taken once, before the refused edits, and compared again after each of them.
    std::string antes = retrato(id);
    // Builds an otherwise valid edit of this person with one bad field. The field is set last, so
    // in the cases about phones it takes the place of the changed list.
    auto edicao = [&](const char* chave, Json valor) {
        Json d = completa();
        d["id"] = id;
        d["telefones"] = {{{"numero", "0000"}}};  // a change that must not reach the file
        d[chave] = std::move(valor);
        return d;
    };
    // Without the document, which the duplicate check answers for before the id is looked up.
    Json desconhecido = edicao("cpf_cnpj", nullptr);
    // An id that no row has.
    desconhecido["id"] = id + 99;
    struct Caso {
        const char* nome;
        Json dados;
        const char* erro;
    };
    // Covers wrong types, wrong formats and excess lengths, in the person and in the lists. The
    // name has 151 characters, one more than accepted.
    const Caso casos[] = {
        {"aniversario no formato brasileiro", edicao("aniversario", "31/12/1990"), "Data inválida (use AAAA-MM-DD)."},
        {"enderecos como texto", edicao("enderecos", "Rua A, 10"), "Lista de endereços inválida."},
        {"telefones como texto", edicao("telefones", "(11) 5555-0000"), "Lista de telefones inválida."},
        {"lista de telefones com um texto", edicao("telefones", {"(11) 5555-0000"}), "Lista de telefones inválida."},
        {"id desconhecido", desconhecido, "Registro não encontrado."},
        {"papel que nao e sim nem nao", edicao("e_cliente", "talvez"), "Valor inválido no campo Cliente."},
        {"regime que nao e numero", edicao("regime_tributario", "simples"),
         "O campo Regime Tributário deve ser um número inteiro."},
        {"nome longo demais", edicao("nome_razao_social", std::string(151, 'a')),
         "O campo Nome / Razão Social aceita até 150 caracteres."},
        {"uf longa demais", edicao("enderecos", {{{"cidade", "Santos"}, {"uf", "São Paulo"}}}),
         "O campo UF aceita até 2 caracteres."},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        EXPECT_EQ(erro_ao_gravar(c.dados), c.erro);
        // Checked inside the loop, so a partial write is blamed on the case that caused it.
        EXPECT_EQ(retrato(id), antes);
    }
    auto s = database::nova_sessao();
    EXPECT_THROW(listar(s, "gerente"), PessoaInvalidaError);
    // Committing after the refused listing has to write nothing, so the picture stays the same.
    s.commit();
    EXPECT_EQ(retrato(id), antes);
}

// ---- the NF-e recipient's edit -----------------------------------------------------------------

TEST_F(Pessoas, alterar_muda_so_os_campos_dados_e_o_primeiro_endereco) {
    Json d = completa();
    // A second address, which the edit must not touch.
    d["enderecos"].push_back({{"logradouro", "Rua B"}, {"cidade", "Santos"}});
    // The person starts as a supplier only, so the customer role seen later can only come from the
    // edit.
    d["e_cliente"] = false;
    auto f = gravar(d);
    int64_t id = f.pessoa->id;
    int64_t segundo_endereco = f.enderecos[1]->id;

    auto s = database::nova_sessao();
    // The first group of fields goes to the person, the second to the first stored address. Unlike
    // salvar, a field left out keeps its value, as the credit limit and the notes show.
    auto a = alterar(s, id,
                     {{"nome_razao_social", "Maria da Silva ME"}, {"cpf_cnpj", "11.222.333/0001-81"},
                      {"pessoa_fisica", false}, {"e_cliente", true}, {"ie_rg", "123"}},
                     {{"cep", "11000-000"}, {"logradouro", "Av. Nova"}, {"numero", "5"}, {"bairro", "Centro"},
                      {"cidade", "Campinas"}, {"uf", "SP"}});
    EXPECT_EQ(a.pessoa->nome_razao_social, "Maria da Silva ME");
    EXPECT_EQ(a.pessoa->cpf_cnpj, "11222333000181");
    EXPECT_FALSE(a.pessoa->pessoa_fisica);
    EXPECT_EQ(descrever_papeis(*a.pessoa), "Cliente, Fornecedor");  // the supplier role stays
    EXPECT_EQ(a.pessoa->ie_rg, "123");
    EXPECT_EQ(a.pessoa->limite_credito, Decimal(300));
    EXPECT_EQ(a.pessoa->observacoes, "Cliente antiga");
    EXPECT_EQ(a.telefones.size(), 2u);
    EXPECT_EQ(a.emails.size(), 1u);
    ASSERT_EQ(a.enderecos.size(), 2u);
    EXPECT_EQ(a.enderecos[0]->logradouro, "Av. Nova");
    EXPECT_EQ(a.enderecos[0]->cidade, "Campinas");
    EXPECT_EQ(a.enderecos[0]->numero, "5");
    // The same id shows that the row was kept, not deleted and written again.
    EXPECT_EQ(a.enderecos[1]->id, segundo_endereco);
    EXPECT_EQ(a.enderecos[1]->logradouro, "Rua B");
}

TEST_F(Pessoas, alterar_sem_endereco_guardado_cria_o_primeiro_e_segue_as_regras) {
    // Stored without an address, so the edit has none to change.
    int64_t id = inserir("Comprador");
    inserir("Dono", "12345678909");
    auto s = database::nova_sessao();
    // The document belongs to the other person: this edit goes through the same duplicate check as
    // a full save.
    EXPECT_THROW(alterar(s, id, {{"cpf_cnpj", "12345678909"}}), PessoaInvalidaError);
    // After each refusal the session goes back to what is stored, so the next call does not start
    // from values left by the refused one.
    s.rollback();
    EXPECT_THROW(alterar(s, id, {{"nome_razao_social", ""}}), PessoaInvalidaError);
    s.rollback();
    EXPECT_THROW(alterar(s, id + 99, {}), PessoaInvalidaError);
    s.rollback();
    auto a = alterar(s, id, {{"cpf_cnpj", "98765432100"}}, {{"logradouro", "Rua C"}, {"cidade", "Sorocaba"}});
    EXPECT_EQ(a.pessoa->cpf_cnpj, "98765432100");
    ASSERT_EQ(a.enderecos.size(), 1u);
    // The new address is tied to the person being edited, though the caller did not pass that id
    // among its fields.
    EXPECT_EQ(a.enderecos[0]->pessoa_id, id);
    EXPECT_EQ(a.enderecos[0]->cidade, "Sorocaba");
}

// ---- activation and deletion -------------------------------------------------------------------

TEST_F(Pessoas, definir_ativo_e_excluir) {
    int64_t id = gravar(completa()).pessoa->id;
    int64_t outro = gravar({{"nome_razao_social", "Outro"}, {"emails", {{{"endereco", "o@o.com"}}}}}).pessoa->id;
    auto s = database::nova_sessao();
    EXPECT_FALSE(definir_ativo(s, id, false)->ativo);
    // Read through another session, so the change has been committed and does not exist only in s.
    EXPECT_FALSE(ler(id).pessoa->ativo);

    // The person is inactive by now and still has rows in the three lists; neither fact prevents
    // the deletion.
    excluir(s, id);
    // No orphan address, phone or e-mail left; the other person's list stays.
    EXPECT_EQ(contar("pessoas"), 1);
    EXPECT_EQ(contar("pessoa_enderecos"), 0);
    EXPECT_EQ(contar("pessoa_telefones"), 0);
    EXPECT_EQ(contar("pessoa_emails"), 1);
    EXPECT_EQ(ler(outro).emails.size(), 1u);

    // The unary plus turns each lambda, which captures nothing, into a plain function pointer.
    // Without it the three would have different types and could not share one list.
    for (auto operacao : {+[](Sessao& s, int64_t i) { definir_ativo(s, i, true); },
                          +[](Sessao& s, int64_t i) { excluir(s, i); },
                          +[](Sessao& s, int64_t i) { obter(s, i); }}) {
        try {
            // Each operation gets its own session, so nothing loaded earlier in s can answer for
            // the deleted person.
            auto t = database::nova_sessao();
            operacao(t, id);
            ADD_FAILURE() << "achou a pessoa excluída";
        } catch (const PessoaInvalidaError& e) {
            EXPECT_STREQ(e.what(), "Registro não encontrado.");
        }
    }
}

}  // namespace

namespace {

// Listings in name order walk the name index; a file made before the index gets it at start.
TEST_F(Pessoas, indice_de_nomes_chega_aos_arquivos_que_nao_o_tem) {
    // The query gives no row when the index does not exist, and the optional is then empty.
    auto tem_indice = [] {
        auto s = database::nova_sessao();
        return s.escalar("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = 'ix_pessoas_nome_razao_social'")
            .has_value();
    };
    EXPECT_TRUE(tem_indice());
    {
        // Puts the file in the state of one made before the index existed.
        auto s = database::nova_sessao();
        s.iniciar_escrita();
        s.executar("DROP INDEX ix_pessoas_nome_razao_social");
        s.commit();
    }
    // Stops the test if the index is still there, since the last check would then prove nothing.
    ASSERT_FALSE(tem_indice());
    // Together these two calls act as a restart of the program on the same file.
    database::_reiniciar_estado();
    database::inicializar_instalacao();
    EXPECT_TRUE(tem_indice());
}

}  // namespace

// ---- the search follows the file -----------------------------------------------------------------

namespace {

// What another program does to the file: a process of its own, its own engine, raw statements.
void outro_processo(const std::string& sql) {
    // The path is taken in this process, because the other one opens an engine of its own on it. A
    // failed assertion here ends this helper but not the test that called it.
    auto arquivo = database::motor_ativo()->arquivo();
    ASSERT_TRUE(teste::em_processos(1, [&] {
        Sessao s(Motor::abrir(arquivo));
        s.executar(sql);
        s.commit();
    }));
}

// The stored value that tells the search whether its index in memory still matches the file. Tests
// compare it only for equality, before and after a change.
std::string marca_da_busca() {
    auto s = database::nova_sessao();
    return detalhe::texto_de(*s.escalar("SELECT marca FROM pessoas_marca_busca"));
}

}  // namespace

TEST_F(Pessoas, busca_ve_o_que_outro_processo_muda_no_nome_documento_papel_e_atividade) {
    int64_t id = inserir("Maria Souza", "12345678909");
    const std::string onde = " WHERE id = " + std::to_string(id);
    struct Passo {
        // A null change means that the step only searches, after whatever the earlier steps did.
        const char* mudanca;
        const char* papel;
        const char* filtro;
        bool inativos;
        std::vector<std::string> esperado;
    };
    using V = std::vector<std::string>;
    // The steps build on each other, so their order matters. A change is followed by a search with
    // the old name, document, role or state, which must find nothing, and then by one with the
    // new, which must find the person.
    const Passo passos[] = {
        {nullptr, "cliente", "souza", false, V{"Maria Souza"}},  // the search has its index in memory
        {"UPDATE pessoas SET nome_razao_social = 'Maria Lima'", "cliente", "souza", false, V{}},
        {nullptr, "cliente", "lima", false, V{"Maria Lima"}},
        {"UPDATE pessoas SET apelido_nome_fantasia = 'Mariazinha'", "cliente", "ZINHA", false, V{"Maria Lima"}},
        {"UPDATE pessoas SET cpf_cnpj = '98765432100'", "cliente", "123.456.789-09", false, V{}},
        {nullptr, "cliente", "98765432100", false, V{"Maria Lima"}},
        {"UPDATE pessoas SET e_cliente = 0, e_fornecedor = 1", "cliente", "lima", false, V{}},
        {nullptr, "fornecedor", "lima", false, V{"Maria Lima"}},
        {"UPDATE pessoas SET ativo = 0", "fornecedor", "lima", false, V{}},
        {nullptr, "fornecedor", "lima", true, V{"Maria Lima"}},
    };
    for (const auto& p : passos) {
        // Steps without a change are named by their filter in a failure.
        SCOPED_TRACE(p.mudanca ? p.mudanca : p.filtro);
        if (p.mudanca) outro_processo(p.mudanca + onde);
        // The search runs in this process after the other one has committed, so an index kept from
        // the previous step would give the old answer.
        EXPECT_EQ(buscar(p.papel, p.filtro, p.inativos, 30), p.esperado);
    }
    outro_processo("INSERT INTO pessoas (uuid, criado_em, alterado_em, pendente_sincronizacao, row_version, "
                   "nome_razao_social, pessoa_fisica, tipo_contribuinte, regime_tributario, e_cliente, e_fornecedor, "
                   "e_vendedor, e_transportadora, e_operador, e_funcionario, e_tecnico, e_administrador, "
                   "cliente_desde, estrangeiro, limite_credito, pontos, ativo) VALUES ('u-1', "
                   "'2026-01-01 00:00:00.000000', '2026-01-01 00:00:00.000000', 1, 1, 'Ângela Lima', 1, 0, 1, 0, 1, "
                   "0, 0, 0, 0, 0, 0, '2026-01-01 00:00:00.000000', 0, 0, 0, 1)");
    // Ângela comes last because the order is that of the stored bytes, where the first byte of an
    // accented capital is above every plain letter. Maria is inactive since the earlier step, and
    // shows up because inactive persons are asked for.
    EXPECT_EQ(buscar("fornecedor", "lima", true), (V{"Maria Lima", "Ângela Lima"}));
    outro_processo("DELETE FROM pessoas" + onde);
    EXPECT_EQ(buscar("fornecedor", "lima", true), V{"Ângela Lima"});
}

TEST_F(Pessoas, so_o_que_a_busca_le_renova_a_marca) {
    int64_t id = inserir("Maria Souza", "12345678909");
    const std::string onde = " WHERE id = " + std::to_string(id);
    std::string marca = marca_da_busca();
    // Every sale of a customer moves its points: that must not throw the index away.
    outro_processo("UPDATE pessoas SET pontos = pontos + 10, limite_credito = 500, observacoes = 'x'" + onde);
    // Writing the same values again must not renew the mark either, so it has to depend on the
    // values and not on the columns named in the update.
    outro_processo("UPDATE pessoas SET nome_razao_social = nome_razao_social, e_cliente = e_cliente" + onde);
    EXPECT_EQ(marca_da_busca(), marca);
    // One change for each kind of data the search reads: name, nickname, document, role and active
    // state.
    for (const char* mudanca : {"nome_razao_social = 'Maria'", "apelido_nome_fantasia = 'M'", "cpf_cnpj = NULL",
                                "e_tecnico = 1", "ativo = 0"}) {
        SCOPED_TRACE(mudanca);
        outro_processo(std::string("UPDATE pessoas SET ") + mudanca + onde);
        EXPECT_NE(marca_da_busca(), marca);
        // Becomes the new reference, so each change has to renew the mark by itself.
        marca = marca_da_busca();
    }
}

TEST_F(Pessoas, busca_na_sessao_que_ainda_nao_confirmou_ve_o_que_ela_mesma_mudou) {
    int64_t id = inserir("Maria Souza");
    // Makes the search build its index from the committed name before the uncommitted change
    // below.
    ASSERT_EQ(buscar("cliente", "souza").size(), 1u);
    {
        auto s = database::nova_sessao();
        s.iniciar_escrita();
        s.obter<Pessoa>(id)->nome_razao_social = "Maria Lima";
        // The open session has to see its own pending name, although the file still has the old
        // one for everybody else.
        EXPECT_TRUE(listar(s, "cliente", "souza").empty());
        EXPECT_EQ(nomes(listar(s, "cliente", "lima")), std::vector<std::string>{"Maria Lima"});
        // Not committed: rolled back when the session ends.
    }
    // The uncommitted name must not stay behind in an index that later sessions use.
    EXPECT_EQ(buscar("cliente", "souza"), std::vector<std::string>{"Maria Souza"});
    EXPECT_TRUE(buscar("cliente", "lima").empty());
}

TEST_F(Pessoas, mesmo_nome_sai_em_ordem_de_id_e_a_busca_segue_a_ordem_guardada) {
    // Names in the byte order of what is stored (capitals, then small letters, then accented
    // initials), one name by id.
    int64_t segunda = inserir("Ana Lima");
    inserir("beto Lima");
    inserir("Álvaro Lima");
    int64_t primeira = inserir("Ana Lima", "12345678909");
    inserir("Zeca Lima");
    // The two equal names come first, then the capital Z, then the small b, and last the accented
    // Á, whose first byte is above those of plain letters.
    EXPECT_EQ(buscar("cliente", "lima"), (std::vector<std::string>{"Ana Lima", "Ana Lima", "Zeca Lima", "beto Lima",
                                                                  "Álvaro Lima"}));
    auto s = database::nova_sessao();
    // The limit of two takes exactly the pair with the same name. The one inserted first has the
    // lower id and comes first, whatever the variables are called.
    auto duas = listar(s, "cliente", "ana", true, 2);
    ASSERT_EQ(duas.size(), 2u);
    EXPECT_EQ(duas[0].pessoa->id, segunda);
    EXPECT_EQ(duas[1].pessoa->id, primeira);
}

TEST_F(Pessoas, arquivo_antigo_ganha_a_marca_da_busca_na_partida_seguinte) {
    inserir("Maria Souza");
    {
        auto s = database::nova_sessao();
        s.iniciar_escrita();
        // Taking away the three triggers and the table leaves the file like one made before the
        // mark existed.
        for (const char* gatilho : {"inclusao", "exclusao", "alteracao"})
            s.executar(std::string("DROP TRIGGER tg_pessoas_marca_") + gatilho);
        s.executar("DROP TABLE pessoas_marca_busca");
        s.commit();
    }
    // Without the mark the search still answers, from the file itself every time.
    EXPECT_EQ(buscar("cliente", "souza"), std::vector<std::string>{"Maria Souza"});
    // Inserted after a search and with no mark to announce it, so an answer kept from the previous
    // search would leave this person out.
    inserir("Mário Souza");
    EXPECT_EQ(buscar("cliente", "souza"), (std::vector<std::string>{"Maria Souza", "Mário Souza"}));
    // Starting again on the same file has to create the table and the triggers, and the search
    // must give the same answer as before.
    database::_reiniciar_estado();
    database::inicializar_instalacao();
    auto s = database::nova_sessao();
    EXPECT_TRUE(s.escalar("SELECT 1 FROM sqlite_master WHERE type = 'trigger' AND name = 'tg_pessoas_marca_alteracao'"));
    EXPECT_TRUE(s.escalar("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'pessoas_marca_busca'"));
    EXPECT_EQ(buscar("cliente", "souza"), (std::vector<std::string>{"Maria Souza", "Mário Souza"}));
}
