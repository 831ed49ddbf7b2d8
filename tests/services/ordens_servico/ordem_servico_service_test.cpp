// Service-order types: the built-in catalogue counted from its data, seeding into a company file
// (once, under the lock, never undoing what the company chose), and the calendar entry that
// mirrors a scheduled order.
#include "pelmar_core/services/ordens_servico/ordem_servico_service.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "apoio/banco_de_teste.h"
#include "apoio/processos.h"
#include "pelmar_core/base/texto.h"
#include "pelmar_core/models/pessoa.h"

using namespace pelmar;
using namespace pelmar::core;
using namespace pelmar::core::ordem_servico_service;

namespace {

// Throws on an unknown key, so a misspelt key stops the test with its name instead of comparing
// against some default. The reference points into the catalogue, nothing is copied.
const TipoCatalogo& do_catalogo(std::string_view chave) {
    for (auto& t : CATALOGO_TIPOS_OS())
        if (t.chave == chave) return t;
    throw std::out_of_range(std::string(chave));
}

// Splits with the program's own list function and copies the pieces, so the set does not depend on
// the lifetime of the text it came from.
std::set<std::string> partes(std::string_view lista) {
    std::set<std::string> r;
    for (auto p : texto::itens_da_lista(lista)) r.emplace(p);
    return r;
}

}  // namespace

// The totals are pinned on purpose: 15 + 9 + 4 + 6 + 4 + 7 + 5 = 50. Adding or moving a type means
// changing these numbers too.
TEST(CatalogoTiposOs, cinquenta_tipos_por_categoria_com_chaves_unicas) {
    std::map<std::string, int> por_categoria;
    std::set<std::string> chaves;
    for (auto& t : CATALOGO_TIPOS_OS()) {
        ++por_categoria[std::string(t.categoria)];
        // insert reports false for a key already seen, and the message names the duplicate.
        EXPECT_TRUE(chaves.insert(std::string(t.chave)).second) << t.chave;
        // Counted in bytes, not characters, so an accented letter would use two of the 40.
        EXPECT_LE(t.chave.size(), 40u);
        EXPECT_FALSE(t.descricao.empty()) << t.chave;
        EXPECT_FALSE(t.cnae.empty()) << t.chave;
    }
    EXPECT_EQ(CATALOGO_TIPOS_OS().size(), 50u);
    std::map<std::string, int> esperado{{"Manutenção e reparo de bens", 15}, {"Automotivo", 9},
                                        {"Tecnologia", 4},
                                        {"Beleza, estética e bem-estar", 6},
                                        {"Gráfica, foto e reprografia", 4},
                                        {"Manutenção predial e reparos", 7},
                                        {"Administrativo e profissional", 5}};
    EXPECT_EQ(por_categoria, esperado);
}

// The expected counts add up to 196 (104 + 43 + 29 + 15 + 5), the number of field rows that
// seeding must write.
TEST(CatalogoTiposOs, cento_e_noventa_e_seis_campos_por_tipo_de_campo_e_dois_condicionais) {
    std::map<std::string, int> por_tipo;
    std::vector<std::string> condicionais;
    for (auto& t : CATALOGO_TIPOS_OS()) {
        // Built anew for each type, because a field name has to be unique within its own form
        // while different types may reuse it.
        std::map<std::string_view, const CampoCatalogo*> por_nome;
        for (auto& c : t.campos) {
            ++por_tipo[std::string(c.tipo_campo)];
            EXPECT_TRUE(por_nome.emplace(c.nome, &c).second) << t.chave << "." << c.nome;
            // Comparing the two booleans checks both directions: a choice field without options
            // fails, and so do options on another kind of field.
            EXPECT_EQ(c.tipo_campo == "selecao", c.opcoes.has_value()) << t.chave << "." << c.nome;
            EXPECT_LE(c.nome.size(), 40u);
        }
        // A second pass is needed because the first one has to collect all the names before a
        // condition can be looked up.
        for (auto& c : t.campos) {
            if (!c.campo_condicional) continue;
            condicionais.push_back(std::string(t.chave) + "." + std::string(c.nome));
            // The condition names an earlier choice of the same form, and a value it offers.
            auto alvo = por_nome.find(*c.campo_condicional);
            // An assertion that stops the test, since the iterator is dereferenced next.
            ASSERT_NE(alvo, por_nome.end()) << t.chave << "." << c.nome;
            ASSERT_TRUE(alvo->second->opcoes);
            // A value that is not among the options could never be chosen, and the dependent field
            // would never appear.
            EXPECT_TRUE(partes(*alvo->second->opcoes).count(std::string(*c.valor_condicional)));
        }
    }
    std::map<std::string, int> esperado{{"texto", 104}, {"selecao", 43}, {"numero", 29}, {"sim_nao", 15}, {"data", 5}};
    EXPECT_EQ(por_tipo, esperado);
    EXPECT_EQ(condicionais, (std::vector<std::string>{"sapateiro.cor_desejada", "funilaria_pintura.seguradora_acionada"}));
}

// 30 + 19 + 1 = 50 covers every type. The 18 without stages leave 32 with them, and seven of those
// include the scheduled stage that feeds the calendar.
TEST(CatalogoTiposOs, documentos_e_etapas_como_cada_negocio_trabalha) {
    std::map<std::string, int> documentos;
    int sem_etapas = 0;
    std::set<std::string> agendados;
    for (auto& t : CATALOGO_TIPOS_OS()) {
        ++documentos[std::string(t.documentos)];
        if (!t.etapas) ++sem_etapas;
        if (tem_etapa_agendada(t.etapas)) agendados.insert(std::string(t.chave));
    }
    EXPECT_EQ(documentos, (std::map<std::string, int>{{"NFSe,NFe,NFCe", 30}, {"NFSe", 19}, {"NFSe,NFe", 1}}));
    EXPECT_EQ(do_catalogo("design_grafico").documentos, "NFSe,NFe");
    EXPECT_EQ(sem_etapas, 18);
    EXPECT_EQ(agendados, (std::set<std::string>{"eletricista", "encanador", "pintura_predial", "jardinagem_paisagismo",
                                                "pequenos_reparos_residenciais", "dedetizacao",
                                                "limpeza_residencial_comercial"}));
}

TEST(CatalogoTiposOs, entradas_conhecidas_por_inteiro) {
    auto& e = do_catalogo("eletrodomesticos");
    EXPECT_EQ(e.cnae, "9521-5/00");
    EXPECT_EQ(e.etapas, "Recebido,Diagnóstico,Aguardando aprovação,Em execução,Pronto para retirada");
    ASSERT_EQ(e.campos.size(), 6u);
    EXPECT_EQ(e.campos[0].nome, "aparelho");
    EXPECT_TRUE(e.campos[0].obrigatorio);
    // The options are optional, and an empty optional is unequal to any text, so this also proves
    // that they are present.
    EXPECT_EQ(e.campos[4].opcoes, "110V,220V,Bivolt");
    EXPECT_EQ(e.campos[5].tipo_campo, "sim_nao");

    auto& f = do_catalogo("funilaria_pintura");
    EXPECT_EQ(f.etapas, "Recebido,Orçamento,Aguardando peça,Em pintura,Finalizado");
    ASSERT_EQ(f.campos.size(), 6u);
    EXPECT_EQ(f.campos[5].nome, "seguradora_acionada");
    EXPECT_EQ(f.campos[5].opcoes, "Sim,Não");
    EXPECT_FALSE(f.campos[5].obrigatorio);
    EXPECT_EQ(f.campos[5].campo_condicional, "tipo_dano");
    EXPECT_EQ(f.campos[5].valor_condicional, "Colisão");

    auto& c = do_catalogo("chaveiro");
    // No stages at all, unlike the other entries checked here; the calendar tests rely on this
    // type as one that is not scheduled.
    EXPECT_FALSE(c.etapas);
    ASSERT_EQ(c.campos.size(), 3u);
    EXPECT_EQ(c.campos[2].tipo_campo, "numero");
    EXPECT_EQ(do_catalogo("eletricista").etapas, "Agendado,Em execução,Concluído");
}

// The stage has to match a whole item once the surrounding blanks are removed. "Agendamento" is
// not accepted for its common beginning, and the lower-case "agendado" is not accepted either.
TEST(CatalogoTiposOs, etapa_agendada_com_e_sem_brancos) {
    struct Caso {
        std::optional<std::string_view> etapas;
        bool agendada;
    } casos[] = {
        {"Agendado,Em execução", true},  {"Orçamento, Agendado ,Concluído", true}, {"Orçamento,Agendado", true},
        {"Agendado", true},              {"Agendamento,Concluído", false},         {"agendado", false},
        {"", false},                     {std::nullopt, false},
    };
    // The message replaces a missing list with "(nulo)" because an empty optional must not be
    // dereferenced.
    for (auto& c : casos) EXPECT_EQ(tem_etapa_agendada(c.etapas), c.agendada) << (c.etapas ? *c.etapas : "(nulo)");
}

namespace {

// Starts from a company file that already holds the seeded catalogue: the first test below counts
// 50 types before it calls the seeding itself. The helpers read through new sessions and so see
// committed rows.
class TiposOs : public teste::BancoDeTeste {
protected:
    static int64_t contar(const std::string& sql) {
        auto s = database::nova_sessao();
        // std::get throws if the query returns something other than an integer, such as the null
        // that SUM gives for an empty table.
        return std::get<int64_t>(*s.escalar(sql));
    }
    static std::shared_ptr<TipoOrdemServico> tipo(std::string_view chave) {
        auto s = database::nova_sessao();
        return s.primeiro<TipoOrdemServico>("WHERE chave = ?", {chave});
    }
    // Adds up the row versions of both tables. Since updating a row raises its version, an
    // unchanged sum shows that seeding rewrote nothing, which row counts alone could not show.
    static int64_t versoes() {
        return contar("SELECT (SELECT SUM(row_version) FROM tipos_ordem_servico) + "
                      "(SELECT SUM(row_version) FROM campos_tipo_ordem_servico)");
    }
};

}  // namespace

// Types arrive inactive, so a company sees none in use until it switches them on. A second seeding
// has to be free of writes, otherwise each opening of the file would look like a change.
TEST_F(TiposOs, arquivo_novo_recebe_cinquenta_tipos_inativos_e_semear_de_novo_nao_grava_nada) {
    EXPECT_EQ(contar("SELECT COUNT(*) FROM tipos_ordem_servico"), 50);
    EXPECT_EQ(contar("SELECT COUNT(*) FROM tipos_ordem_servico WHERE ativo = 1"), 0);
    EXPECT_EQ(contar("SELECT COUNT(*) FROM campos_tipo_ordem_servico"), 196);
    // Taken before the second seeding, to be compared after it.
    auto antes = versoes();
    auto s = database::nova_sessao();
    EXPECT_EQ(semear_tipos_os(s), 0);
    EXPECT_EQ(versoes(), antes);
    EXPECT_EQ(contar("SELECT COUNT(*) FROM campos_tipo_ordem_servico"), 196);

    auto f = tipo("funilaria_pintura");
    EXPECT_EQ(f->cnae_sugerido, "4520-0/03");
    EXPECT_EQ(f->documentos_fiscais, "NFSe,NFe,NFCe");
    auto s2 = database::nova_sessao();
    auto campos = campos_do_tipo(s2, f->id);
    ASSERT_EQ(campos.size(), 6u);
    // Positions start at 0 and follow the catalogue without gaps.
    for (size_t i = 0; i < campos.size(); ++i) EXPECT_EQ(campos[i]->ordem, int64_t(i));
    EXPECT_EQ(campos[5]->campo_condicional, "tipo_dano");
    EXPECT_EQ(campos[5]->valor_condicional, "Colisão");
}

// Seeding again treats the columns differently. A type keeps its active flag, name and stages, and
// blank values are filled from the catalogue; a field gets its label and required flag back.
// Missing fields return, and fields unknown to the catalogue stay.
TEST_F(TiposOs, semear_de_novo_devolve_o_catalogo_e_guarda_o_que_a_empresa_escolheu) {
    auto e = tipo("eletrodomesticos");
    {
        auto s = database::nova_sessao();
        s.iniciar_escrita();
        // These three are the company's own choices and must survive.
        s.executar("UPDATE tipos_ordem_servico SET ativo = 1, nome = 'Linha branca', etapas = 'Recebido,Pronto' "
                   "WHERE chave = 'eletrodomesticos'");
        // A null and an empty text both count as not filled in, so both should be restored.
        s.executar("UPDATE tipos_ordem_servico SET etapas = NULL, descricao = '' WHERE chave = 'eletricista'");
        s.executar("UPDATE campos_tipo_ordem_servico SET rotulo = 'Aparelho do cliente', obrigatorio = 0 "
                   "WHERE tipo_id = ? AND nome = 'aparelho'", {e->id});
        // A field the program's catalogue has and the file lacks: what a newer version brings.
        s.executar("DELETE FROM campos_tipo_ordem_servico WHERE tipo_id = ? AND nome = 'voltagem'", {e->id});
        auto antigo = std::make_shared<CampoTipoOrdemServico>();
        antigo->tipo_id = e->id;
        antigo->nome = "campo_antigo";
        antigo->rotulo = "Campo antigo";
        // Higher than any position in the catalogue for this type, so it decides where the
        // restored field goes.
        antigo->ordem = 9;
        s.adicionar(antigo);
        s.commit();
    }
    auto s = database::nova_sessao();
    // Returns 0 although a field is put back below, so the result does not count fields; no new
    // type was added.
    EXPECT_EQ(semear_tipos_os(s), 0);

    auto depois = tipo("eletrodomesticos");
    EXPECT_TRUE(depois->ativo);
    EXPECT_EQ(depois->nome, "Linha branca");
    // The shorter list is kept even though the catalogue has five stages, because a filled value
    // is taken as a choice.
    EXPECT_EQ(depois->etapas, "Recebido,Pronto");
    auto eletricista = tipo("eletricista");
    EXPECT_EQ(eletricista->etapas, "Agendado,Em execução,Concluído");
    EXPECT_EQ(eletricista->descricao, std::string(do_catalogo("eletricista").descricao));

    auto s2 = database::nova_sessao();
    std::map<std::string, std::shared_ptr<CampoTipoOrdemServico>> campos;
    for (auto& c : campos_do_tipo(s2, e->id)) campos[c->nome] = c;
    // Unlike the type's name, a field's label belongs to the program, so the edited text is
    // overwritten.
    EXPECT_EQ(campos["aparelho"]->rotulo, "Aparelho");
    EXPECT_TRUE(campos["aparelho"]->obrigatorio);
    ASSERT_TRUE(campos.count("voltagem"));
    EXPECT_EQ(campos["voltagem"]->ordem, 10);  // after the highest stored (9)
    EXPECT_EQ(campos["voltagem"]->opcoes, "110V,220V,Bivolt");
    EXPECT_TRUE(campos.count("campo_antigo"));  // dropped by the catalogue, kept in the file
    EXPECT_EQ(contar("SELECT COUNT(*) FROM tipos_ordem_servico"), 50);
}

// Both programs find a file without a catalogue. Checking and inserting must happen under one
// lock, or each could insert its own set and give 100 types and 392 fields.
TEST_F(TiposOs, dois_programas_abrindo_o_mesmo_arquivo_novo_semeiam_uma_vez) {
    auto arquivo = dados.pelmar() / "novo.db";
    // Drops the file opened by the fixture, so the child processes do not start with it as the
    // active one.
    database::_reiniciar_estado();
    bool ok = teste::em_processos(2, [&] { database::inicializar(arquivo); });
    ASSERT_TRUE(ok);
    // Opens the file directly, without initializing it again, so the check itself cannot seed
    // anything.
    Sessao s(Motor::abrir(arquivo));
    EXPECT_EQ(std::get<int64_t>(*s.escalar("SELECT COUNT(*) FROM tipos_ordem_servico")), 50);
    EXPECT_EQ(std::get<int64_t>(*s.escalar("SELECT COUNT(*) FROM campos_tipo_ordem_servico")), 196);
}

// Every terminal seeds the catalogue under the same uuids, so synchronization sees one row.
TEST_F(TiposOs, dois_arquivos_semeiam_os_mesmos_uuids) {
    // Sorted by key and name and not by id, since ids may differ between files. The join gives one
    // row for each field, so 196 rows are expected.
    auto uuids = [](const std::filesystem::path& arquivo) {
        Sessao s(Motor::abrir(arquivo));
        return s.linhas("SELECT t.chave, t.uuid, c.nome, c.uuid FROM tipos_ordem_servico t "
                        "JOIN campos_tipo_ordem_servico c ON c.tipo_id = t.id ORDER BY t.chave, c.nome");
    };
    // Read before the reset below, after which there is no active engine to ask for its path.
    auto primeiro = database::motor_ativo()->arquivo();
    auto segundo = dados.pelmar() / "outro.db";
    database::_reiniciar_estado();
    database::inicializar(segundo);
    auto a = uuids(primeiro), b = uuids(segundo);
    ASSERT_EQ(a.size(), 196u);
    EXPECT_EQ(a, b);
    std::set<std::string> distintos;
    // Column 3 is the field's uuid. Equal lists would also pass if every field had the same uuid,
    // so their uniqueness is checked separately.
    for (auto& l : a) distintos.insert(std::get<std::string>(l[3]));
    EXPECT_EQ(distintos.size(), 196u);
}

TEST_F(TiposOs, alternar_listar_e_campos_de_tipo_desconhecido) {
    auto s = database::nova_sessao();
    auto tipos = listar_tipos(s);
    ASSERT_EQ(tipos.size(), 50u);
    // By category then name, accents folded: "Administrativo" first, "Tecnologia" last.
    EXPECT_EQ(tipos.front()->nome, "Consultoria empresarial");
    EXPECT_EQ(tipos.back()->nome, "Suporte técnico de informática");
    // The administrative category has five types, at indexes 0 to 4, so index 5 is the first of
    // the next category.
    EXPECT_EQ(tipos[5]->categoria, "Automotivo");
    EXPECT_EQ(tipos[5]->nome, "Alinhamento e balanceamento");

    auto chaveiro = tipo("chaveiro");
    auto s2 = database::nova_sessao();
    // Gives back the changed type. No commit is made here, yet another session sees the change, so
    // the service commits it.
    auto t = alternar_ativo(s2, chaveiro->id, true);
    ASSERT_TRUE(t);
    EXPECT_TRUE(tipo("chaveiro")->ativo);
    auto s3 = database::nova_sessao();
    // An unknown id gives a null pointer and changes nothing, which the count of one active type
    // below confirms.
    EXPECT_FALSE(alternar_ativo(s3, 999999, true));
    EXPECT_EQ(contar("SELECT COUNT(*) FROM tipos_ordem_servico WHERE ativo = 1"), 1);
    auto s4 = database::nova_sessao();
    // A type that does not exist has no fields; this is an empty list and not an error.
    EXPECT_TRUE(campos_do_tipo(s4, 999999).empty());
}

namespace {

// Adds a customer and a fixed forecast date, then saves orders so that each test can watch what
// happens to the calendar.
class AgendaDaOs : public TiposOs {
protected:
    void SetUp() override {
        TiposOs::SetUp();
        auto s = database::nova_sessao();
        s.iniciar_escrita();
        auto p = std::make_shared<Pessoa>();
        p->nome_razao_social = "Maria Souza";
        s.adicionar(p);
        s.commit();
        // Kept as an id, so that each later session can refer to the customer without sharing the
        // object.
        cliente_id = p->id;
    }

    // Saves the order and its calendar entry in one commit, as the document flow does.
    std::shared_ptr<OrdemServico> salvar(std::string_view chave_tipo, std::optional<Instante> previsao,
                                         std::string situacao = "Aberta", int64_t numero = 12,
                                         std::shared_ptr<OrdemServico> existente = nullptr) {
        auto s = database::nova_sessao();
        s.iniciar_escrita();
        // An existing order is loaded again by its id, because the object passed in came from an
        // earlier session and its changes would not be tracked by this one.
        auto o = existente ? s.obter<OrdemServico>(existente->id) : std::make_shared<OrdemServico>();
        o->numero = numero;
        o->tipo_os_id = tipo(chave_tipo)->id;
        o->cliente_id = cliente_id;
        o->data_previsao = previsao;
        o->situacao = std::move(situacao);
        if (!existente) s.adicionar(o);
        // Gives a new order its id before the calendar entry is linked to it, still inside the
        // same transaction.
        s.flush();
        // Runs before the commit, so an order and its calendar entry are stored together or not at
        // all.
        sincronizar_compromisso_os(s, *o);
        s.commit();
        return o;
    }
    // Includes inactive entries, which lets the tests tell an entry that was switched off from one
    // that was deleted.
    static std::vector<std::shared_ptr<Compromisso>> entradas() {
        auto s = database::nova_sessao();
        return s.consultar<Compromisso>("ORDER BY id");
    }

    int64_t cliente_id = 0;
    // A fixed instant in UTC, so the stored date can be compared exactly whatever the machine's
    // time zone.
    Instante previsao = instante_utc(2027, 2, 10, 14);
};

}  // namespace

// Follows one entry through its life: created with the order, rewritten on every save, completed
// with the order, switched off when the date goes away, and deleted on request.
TEST_F(AgendaDaOs, ordem_agendada_vira_compromisso_que_acompanha_a_ordem) {
    auto o = salvar("eletricista", previsao);
    auto e = entradas();
    ASSERT_EQ(e.size(), 1u);
    // The title joins the order number, the type's name and the customer's name.
    EXPECT_EQ(e[0]->titulo, "OS #12 — Eletricista — Maria Souza");
    EXPECT_EQ(e[0]->categoria, "Serviço");
    EXPECT_EQ(e[0]->data_vencimento, previsao);
    EXPECT_EQ(e[0]->observacao, "Gerado automaticamente a partir da Ordem de Serviço.");
    EXPECT_EQ(e[0]->ordem_servico_id, o->id);
    EXPECT_TRUE(e[0]->ativo);
    EXPECT_FALSE(e[0]->concluido);

    // A hand edit lasts only until the next save of the order.
    {
        auto s = database::nova_sessao();
        s.iniciar_escrita();
        s.executar("UPDATE compromissos SET titulo = 'mexido', categoria = 'Geral'");
        s.commit();
    }
    // Passing the existing order updates its entry in place; the count of one shows that no second
    // entry was made.
    salvar("eletricista", previsao, "Finalizada", 12, o);
    e = entradas();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0]->titulo, "OS #12 — Eletricista — Maria Souza");
    EXPECT_EQ(e[0]->categoria, "Serviço");
    EXPECT_TRUE(e[0]->concluido);

    // Without a forecast date there is nothing to schedule, so the entry becomes inactive, but its
    // row stays and can be used again.
    salvar("eletricista", std::nullopt, "Finalizada", 12, o);
    e = entradas();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_FALSE(e[0]->ativo);

    auto s = database::nova_sessao();
    s.iniciar_escrita();
    // Removal deletes the row, and the caller provides the transaction and the commit.
    remover_compromisso_os(s, o->id);
    s.commit();
    EXPECT_TRUE(entradas().empty());
}

// A cancelled order also counts as concluded, since it needs no more attention in the calendar; a
// quote or an open order stays pending.
TEST_F(AgendaDaOs, situacao_da_ordem_decide_se_o_compromisso_esta_concluido) {
    struct Caso {
        const char* situacao;
        bool concluido;
    } casos[] = {{"Orcamento", false}, {"Aberta", false}, {"Finalizada", true}, {"Faturada", true}, {"Cancelada", true}};
    int64_t numero = 1;
    for (auto& c : casos) {
        auto o = salvar("encanador", previsao, c.situacao, numero++);
        auto s = database::nova_sessao();
        // Searched by order because the entries of the earlier cases are still in the file.
        auto e = s.primeiro<Compromisso>("WHERE ordem_servico_id = ?", {o->id});
        ASSERT_TRUE(e) << c.situacao;
        EXPECT_EQ(e->concluido, c.concluido) << c.situacao;
    }
}

// A type without the scheduled stage creates no entry, even with a forecast date and whatever the
// order's situation.
TEST_F(AgendaDaOs, tipo_sem_agendado_nunca_toca_na_agenda_e_etapa_com_branco_conta) {
    salvar("chaveiro", previsao);
    salvar("chaveiro", previsao, "Finalizada", 13);
    EXPECT_TRUE(entradas().empty());

    {
        auto s = database::nova_sessao();
        s.iniciar_escrita();
        // The stages stored in the company file decide, not the catalogue, which gives this type
        // none. The blank before "Agendado" must not prevent the match.
        s.executar("UPDATE tipos_ordem_servico SET etapas = 'Orçamento, Agendado, Concluído' WHERE chave = 'chaveiro'");
        s.commit();
    }
    salvar("chaveiro", previsao, "Aberta", 14);
    auto e = entradas();
    // One entry, for order 14: orders 12 and 13 were saved before the change and are not
    // revisited.
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0]->titulo, "OS #14 — Chaveiro — Maria Souza");
}

// Builds the order by hand because salvar always sets a customer.
TEST_F(AgendaDaOs, sem_cliente_o_titulo_tem_so_a_ordem_e_o_tipo) {
    auto s = database::nova_sessao();
    s.iniciar_escrita();
    auto o = std::make_shared<OrdemServico>();
    o->numero = 7;
    o->tipo_os_id = tipo("dedetizacao")->id;
    o->data_previsao = previsao;
    s.adicionar(o);
    // The order needs its id before the calendar entry can refer to it.
    s.flush();
    sincronizar_compromisso_os(s, *o);
    s.commit();
    auto e = entradas();
    ASSERT_EQ(e.size(), 1u);
    // The title ends after the type's name, with no dash left hanging where the customer would be.
    EXPECT_EQ(e[0]->titulo, "OS #7 — Dedetização e controle de pragas");
}
