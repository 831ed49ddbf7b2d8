// Remittance runs: what is pending for one account, its preview, the generated and recorded CNAB
// file, the test file that changes nothing, and storing a file owner-only.
#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <unordered_map>

#include "pelmar_core/base/texto.h"
#include "pelmar_core/boleto/remessa.h"
#include "pelmar_core/dados/pasta.h"
#include "pelmar_core/models/empresa.h"
#include "pelmar_core/services/cobranca/boleto_interno.h"
#include "pelmar_core/services/comum/escrita.h"

namespace pelmar::core::boleto_service {

using namespace detalhe;
namespace rm = core::boleto::remessa;

namespace {

// The check is called through this pointer so that _definir_conferencia_do_arquivo can swap it. It
// is one variable for the whole process, used by both gerar_remessa and simular_remessa.
core::boleto::remessa::Validacao (*conferir_arquivo)(std::string_view) = rm::validar_arquivo;

// Limits only the rows shown; the preview's counts and total still cover everything pending.
constexpr std::size_t LINHAS_DA_PREVIA = 200;

std::shared_ptr<ContaCobranca> _conta(Sessao& sessao, int64_t conta_id) {
    auto c = sessao.obter<ContaCobranca>(conta_id);
    if (!c) falhar("Conta de cobrança não encontrada.");
    return c;
}

// A blank layout on the account means the bank's first one. If the bank offers none either, the
// result is empty and _oferecido then finds no match.
std::string _layout(const ContaCobranca& conta, const bancos::Banco& banco) {
    const std::string l(texto::aparar(conta.layout));
    return l.empty() && !banco.layouts_remessa.empty() ? banco.layouts_remessa.front() : l;
}

bool _oferecido(const bancos::Banco& banco, std::string_view layout) {
    for (const auto& l : banco.layouts_remessa)
        if (texto::iguais_dobrados(l, layout)) return true;
    return false;
}

// Joins the bank's layouts for an error message, as in "X ou Y".
std::string _layouts(const bancos::Banco& banco) {
    std::string r;
    for (const auto& l : banco.layouts_remessa) r += (r.empty() ? "" : " ou ") + l;
    return r;
}

// What one account has to send, read together so the preview, the file and the record agree.
struct Pendencias {
    std::shared_ptr<ContaCobranca> conta;
    // Points at the entry banco() returns by reference; it is not owned here.
    const bancos::Banco* banco = nullptr;
    std::string layout;
    std::vector<std::shared_ptr<Boleto>> boletos;
    std::vector<std::shared_ptr<InstrucaoBoleto>> instrucoes;
    // Holds only slips that have a pending instruction. Those awaiting registration are in
    // boletos.
    std::unordered_map<int64_t, std::shared_ptr<Boleto>> boleto_de;  // the slip of each instruction
    // A pointer because Pagadores has no default constructor and can be built only after all the
    // slips are read.
    std::unique_ptr<Pagadores> pagadores;

    // Counts records to send, not distinct slips: one slip with two pending instructions adds 2.
    std::size_t quantidade() const { return boletos.size() + instrucoes.size(); }
    // Adds up only the slips being registered. Instructions refer to slips by id and bring no
    // amount into the total.
    Decimal valor_total() const {
        Decimal t;
        for (const auto& b : boletos) t += b->valor;
        return t;
    }
};

// Reads everything one run needs, in dependency order: the account gives the bank, the bank gives
// the default layout, and the payers come last because they need both groups of slips.
Pendencias _pendencias(Sessao& sessao, int64_t conta_id) {
    Pendencias p;
    p.conta = _conta(sessao, conta_id);
    p.banco = &banco(*p.conta);
    p.layout = _layout(*p.conta, *p.banco);
    p.boletos = pendentes_de_remessa(sessao, conta_id);
    p.instrucoes = instrucoes_pendentes(sessao, conta_id);
    std::vector<int64_t> ids;
    for (const auto& i : p.instrucoes) ids.push_back(i->boleto_id);
    std::vector<std::shared_ptr<Boleto>> todos = p.boletos;
    // An instruction refers to its slip by id only, so the slips are read here in blocks: 1200 ids
    // make three queries of 500, 500 and 200. An id repeated across blocks just sets the same map
    // entry again.
    em_blocos(ids, [&](const std::string& marcas, std::vector<Parametro> params) {
        for (auto& b : sessao.consultar<Boleto>("WHERE id IN (" + marcas + ")", std::move(params))) {
            p.boleto_de[b->id] = b;
            todos.push_back(b);
        }
    });
    p.pagadores = std::make_unique<Pagadores>(sessao, todos);
    return p;
}

// Takes the remittance number as an argument because the next number is not yet on the account
// when the file is built.
rm::CedenteRemessa _cedente_remessa(const ContaCobranca& conta, const bancos::Banco& banco, int64_t numero) {
    rm::CedenteRemessa c;
    c.banco_codigo = banco.codigo;
    c.banco_nome = banco.nome;
    c.nome = conta.cedente_nome.empty() ? conta.nome : conta.cedente_nome;
    c.documento = conta.cedente_cpf_cnpj;
    c.agencia = conta.agencia;
    c.agencia_dv = conta.agencia_dv.value_or("");
    c.conta = conta.conta;
    c.conta_dv = conta.conta_dv.value_or("");
    c.carteira = conta.carteira;
    // Banco do Brasil reads the agreement's portfolio variation in its headers; the account has it.
    c.variacao_carteira = conta.variacao_carteira.value_or("");
    c.convenio = conta.convenio.value_or("");
    c.codigo_cedente = conta.codigo_cedente.value_or("");
    c.numero_remessa = numero;
    // Blank instructions are skipped, so the file receives zero, one or two messages and no empty
    // one.
    for (const auto& m : {conta.instrucao1, conta.instrucao2})
        if (m && !texto::aparar(*m).empty()) c.mensagens.push_back(*m);
    return c;
}

// Turns a zero or negative charge into no value, so the record says there is no charge instead of
// carrying a charge of zero.
std::optional<Decimal> _se_positivo(const Decimal& d) {
    return d > Decimal(0) ? std::optional<Decimal>(d) : std::nullopt;
}

// A due-date change carries the slip's current date, the one its barcode holds: when a second
// change came while the first was still pending, the pending instruction keeps the earlier
// date, and the bank must register the latest.
Instante _vencimento_da_linha(const Boleto& b, const InstrucaoBoleto* i) {
    // For other movements a new date on the instruction wins. With a slip due on the 10th and an
    // instruction dated the 20th, "AlterarVencimento" yields the 10th and another movement yields
    // the 20th.
    if (i && i->movimento != "AlterarVencimento" && i->novo_vencimento) return *i->novo_vencimento;
    return b.data_vencimento;
}

// Builds one record of the file. A null instruction means the slip's first registration,
// "Entrada"; otherwise the record carries the instruction's movement with the slip's present data.
rm::TituloRemessa _titulo_de(const Boleto& b, const Pendencias& p, const InstrucaoBoleto* i) {
    rm::TituloRemessa t;
    t.nosso_numero = b.nosso_numero.value_or("");
    t.numero_documento = documento(b);
    t.vencimento = dia(_vencimento_da_linha(b, i));
    t.valor = b.valor;
    t.emissao = dia(b.data_emissao);
    t.sacado_nome = p.pagadores->nome(b);
    t.sacado_documento = p.pagadores->documento(b);
    // A payer without an address leaves these fields at their defaults; this step raises no error
    // about it.
    if (const auto* e = p.pagadores->endereco(b)) {
        t.sacado_endereco = e->logradouro;
        t.sacado_bairro = e->bairro;
        t.sacado_cep = e->cep;
        t.sacado_cidade = e->cidade;
        t.sacado_uf = e->uf;
    }
    t.especie = "02";
    const auto e = encargos(b, p.conta.get());
    t.juros_mensal = _se_positivo(e.juros);
    t.multa_percentual = _se_positivo(e.multa);
    t.desconto = b.desconto;
    t.dias_protesto = static_cast<int>(p.conta->dias_protesto);
    t.movimento = i ? i->movimento : "Entrada";
    return t;
}

// Registrations come first and instructions after, each in id order from their queries. The lookup
// with at() relies on instrucoes_pendentes choosing only instructions whose slip exists, and on
// _pendencias having read those slips.
std::vector<rm::TituloRemessa> _titulos(const Pendencias& p) {
    std::vector<rm::TituloRemessa> r;
    r.reserve(p.quantidade());
    for (const auto& b : p.boletos) r.push_back(_titulo_de(*b, p, nullptr));
    for (const auto& i : p.instrucoes) r.push_back(_titulo_de(*p.boleto_de.at(i->boleto_id), p, i.get()));
    return r;
}

// The file's bytes as text: the bytes are Latin-1 (plain ASCII by construction, each byte a
// character), so each byte above 127 becomes its two-byte UTF-8 form.
std::string _latin1_para_utf8(std::string_view bytes) {
    std::string r;
    r.reserve(bytes.size());
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            r += static_cast<char>(c);
        } else {
            // The top two bits go into the first byte and the low six into the second: 0xE7
            // becomes 0xC3 0xA7.
            r += static_cast<char>(0xC0 | (c >> 6));
            r += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return r;
}

// Reverses _latin1_para_utf8, so that text that travelled as JSON becomes the file's original
// bytes again.
std::string _utf8_para_latin1(std::string_view texto) {
    std::string r;
    r.reserve(texto.size());
    for (std::size_t i = 0; i < texto.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(texto[i]);
        // Only 0xC2 and 0xC3 start the pairs that stand for 0x80 to 0xFF: 0xC3 0xA7 gives back
        // 0xE7. The inner ++i consumes the second byte. Anything else, including a lone lead byte
        // at the end, is copied unchanged.
        if ((c == 0xC2 || c == 0xC3) && i + 1 < texto.size()) {
            r += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(texto[++i]) & 0x3F));
        } else {
            r += static_cast<char>(c);
        }
    }
    return r;
}

// A file built in memory, neither recorded nor stored. The assignor data stays with it because
// gerar_remessa takes the number it records from there.
struct Arquivo {
    rm::CedenteRemessa cedente;
    std::string nome;
    std::string conteudo;
};

// Builds the file with the number after the account's current one, 42 when the account holds 41,
// but leaves the account as it is. That is why simular_remessa can use it too.
Arquivo _montar(const Pendencias& p) {
    Arquivo a;
    a.cedente = _cedente_remessa(*p.conta, *p.banco, p.conta->numero_remessa_atual + 1);
    // One instant serves both the name and the contents, so the two cannot disagree when the clock
    // moves between the calls.
    const auto momento = rm::agora_local();
    a.nome = rm::nome_do_arquivo(a.cedente, momento);
    a.conteudo = com_mensagens_do_boleto([&] { return rm::gerar(p.layout, a.cedente, _titulos(p), momento); });
    return a;
}

// Gives the folder name for this company's files. Keeping only digits removes the "/" of a
// formatted CNPJ, which would otherwise split the path into another folder. With no company or no
// digits the folder is "empresa".
std::string _cnpj_da_empresa(Sessao& sessao) {
    auto e = sessao.primeiro<Empresa>("ORDER BY id");
    const std::string d = e && e->cnpj ? core::boleto::nucleo::apenas_digitos(*e->cnpj) : std::string();
    return d.empty() ? std::string("empresa") : d;
}

}  // namespace

// Replaces the check run on generated files; null puts the standard one back.
void _definir_conferencia_do_arquivo(core::boleto::remessa::Validacao (*conferir)(std::string_view)) {
    conferir_arquivo = conferir ? conferir : rm::validar_arquivo;
}

// Slips ready for their first registration: issued, with a barcode, and in no remittance yet.
// gerar_remessa sets the link and changes the status, which takes them off this list.
std::vector<std::shared_ptr<Boleto>> pendentes_de_remessa(Sessao& sessao, int64_t conta_id) {
    return sessao.consultar<Boleto>(
        "WHERE conta_cobranca_id = ? AND ativo = 1 AND status = 'Emitido' AND codigo_barras IS NOT NULL "
        "AND codigo_barras <> '' AND remessa_boleto_id IS NULL ORDER BY id",
        {conta_id});
}

// Finds the account through the slip, since the instruction is filtered by its slip's account.
// gerar_remessa marks the instructions "Enviada", and they leave this list.
std::vector<std::shared_ptr<InstrucaoBoleto>> instrucoes_pendentes(Sessao& sessao, int64_t conta_id) {
    return sessao.consultar<InstrucaoBoleto>(
        "WHERE ativo = 1 AND status = 'Pendente' AND boleto_id IN (SELECT id FROM boletos WHERE conta_cobranca_id = ?) "
        "ORDER BY id",
        {conta_id});
}

// Shows what gerar_remessa would send without recording anything. An unsupported layout is not an
// error here: it is returned as a flag, together with the layouts the bank offers.
Json previa_remessa(Sessao& sessao, int64_t conta_id) {
    const Pendencias p = _pendencias(sessao, conta_id);
    Json avisos = Json::array(), impedimentos = Json::array();
    const bool suportado = _oferecido(*p.banco, p.layout);
    // With nothing pending there is nothing to check, and both message lists stay empty.
    if (p.quantidade() > 0) {
        bool alguma_multa = false;
        // One slip with a fine is enough, so the warning appears once however many have it.
        for (const auto& b : p.boletos) alguma_multa = alguma_multa || encargos(*b, p.conta.get()).multa > Decimal(0);
        if (alguma_multa && !rm::carrega_multa(p.banco->codigo, p.layout))
            avisos.push_back("O layout " + p.layout + " do " + p.banco->nome +
                             " não tem campo de multa. O boleto impresso anuncia a multa, mas o banco não vai aplicá-la "
                             "automaticamente — use o CNAB 240 se precisar dela.");
        // Uses the same next number and the same records as _montar, so the messages concern the
        // file that would be generated. Warnings and errors stay in separate lists for the caller.
        const auto c = rm::conferir(_cedente_remessa(*p.conta, *p.banco, p.conta->numero_remessa_atual + 1),
                                    _titulos(p), p.layout);
        for (const auto& a : c.avisos) avisos.push_back(a);
        for (const auto& e : c.erros) impedimentos.push_back(e);
    }
    Json linhas = Json::array();
    const auto ced = cedente(*p.conta);
    // Makes one row for a slip or an instruction. A movement without a label shows its own name,
    // and the due date comes from the same function the file uses, so the two match.
    auto linha = [&](const Boleto& b, const InstrucaoBoleto* i) {
        const std::string movimento = i ? i->movimento : "Entrada";
        linhas.push_back(Json{
            {"id", b.id},
            {"movimento", movimento},
            {"rotulo", i ? std::string(rotulo_movimento(movimento).value_or(movimento)) : std::string("Registrar")},
            {"nosso_numero", nosso_numero_exibido(*p.banco, ced, b.nosso_numero.value_or(""))},
            {"sacado", p.pagadores->nome(b)},
            {"vencimento", data_br(_vencimento_da_linha(b, i))},
            {"valor", b.valor.to_double()}});
    };
    // Both loops share one limit: 150 slips and 80 instructions show 150 and 50 rows.
    for (const auto& b : p.boletos) {
        if (linhas.size() >= LINHAS_DA_PREVIA) break;
        linha(*b, nullptr);
    }
    for (const auto& i : p.instrucoes) {
        if (linhas.size() >= LINHAS_DA_PREVIA) break;
        linha(*p.boleto_de.at(i->boleto_id), i.get());
    }
    return Json{{"conta", p.conta->nome},
                {"banco", p.banco->nome},
                {"layout", p.layout},
                {"avisos", avisos},
                {"impedimentos", impedimentos},
                {"layout_suportado", suportado},
                {"layouts_disponiveis", p.banco->layouts_remessa},
                {"quantidade", p.quantidade()},
                {"registros", p.boletos.size()},
                {"instrucoes", p.instrucoes.size()},
                {"valor_total", p.valor_total().to_double()},
                {"boletos", linhas}};
}

Json gerar_remessa(Sessao& sessao, int64_t conta_id) {
    return escrever_do_arquivo(sessao, [&] {
        // Under the lock: the remittance number and what is pending cannot be read by another
        // program until this one commits, so no slip goes in two files and no number repeats.
        Pendencias p = _pendencias(sessao, conta_id);
        // From here to the file check, every refusal comes before the first change to a record, so
        // a refused run leaves slips, instructions and number as they were.
        if (p.quantidade() == 0) falhar("Nenhum boleto emitido e nenhuma instrução pendente nesta conta.");
        if (!_oferecido(*p.banco, p.layout))
            falhar("O layout " + p.layout + " não está implementado para o " + p.banco->nome + ". Use " +
                   _layouts(*p.banco) + " em Cadastros ▸ Contas de Cobrança.");
        const Arquivo a = _montar(p);
        // The finished contents are checked before anything is recorded, because the records below
        // state that the slips were sent.
        const auto v = conferir_arquivo(a.conteudo);
        if (!v.ok) {
            std::string m = "O arquivo gerado não passou na conferência interna:";
            for (const auto& problema : v.problemas) m += "\n· " + problema;
            falhar(m);
        }
        auto remessa = std::make_shared<RemessaBoleto>();
        remessa->conta_cobranca_id = p.conta->id;
        remessa->numero_sequencial = a.cedente.numero_remessa;
        remessa->layout = p.layout;
        remessa->nome_arquivo = a.nome;
        // The count includes instructions while the total does not: three new slips and two
        // instructions record 5, with the amount of the three slips.
        remessa->quantidade_boletos = static_cast<int64_t>(p.quantidade());
        remessa->valor_total = p.valor_total();
        sessao.adicionar(remessa);
        // The flush gives the remittance its id, which the slips and instructions need for their
        // links.
        sessao.flush();
        for (const auto& b : p.boletos) {
            b->remessa_boleto_id = remessa->id;
            b->status = "Remessa";
        }
        // Only the instruction changes state; its slip keeps its own status and remittance link.
        for (const auto& i : p.instrucoes) {
            i->remessa_boleto_id = remessa->id;
            i->status = "Enviada";
        }
        // The number moves forward in the same write as the remittance record. A run that failed
        // earlier has not used it up, and the next attempt takes the same one.
        p.conta->numero_remessa_atual = a.cedente.numero_remessa;
        // The contents go back as UTF-8 because JSON text needs it. Nothing is written to disk
        // here; guardar_remessa does that when given this text.
        return Json{{"remessa_id", remessa->id},
                    {"nome_arquivo", a.nome},
                    {"layout", p.layout},
                    {"quantidade", p.quantidade()},
                    {"registros", p.boletos.size()},
                    {"instrucoes", p.instrucoes.size()},
                    {"valor_total", p.valor_total().to_double()},
                    {"conteudo", _latin1_para_utf8(a.conteudo)}};
    });
}

// Builds and checks the file as gerar_remessa does, but records nothing, so the number and the
// pending items stay available. A failed check is returned with its problems instead of raised, so
// the file can still be examined.
Json simular_remessa(Sessao& sessao, int64_t conta_id) {
    const Pendencias p = _pendencias(sessao, conta_id);
    if (p.quantidade() == 0) falhar("Nada pendente nesta conta para montar um arquivo de teste.");
    if (!_oferecido(*p.banco, p.layout))
        falhar("O layout " + p.layout + " não está implementado para o " + p.banco->nome + ". Use " +
               _layouts(*p.banco) + ".");
    const Arquivo a = _montar(p);
    const auto v = conferir_arquivo(a.conteudo);
    return Json{{"nome_arquivo", a.nome},
                {"layout", p.layout},
                {"quantidade", p.quantidade()},
                {"conteudo", _latin1_para_utf8(a.conteudo)},
                {"conferencia_ok", v.ok},
                {"problemas", v.problemas}};
}

std::filesystem::path guardar_remessa(Sessao& sessao, int64_t remessa_id, std::string_view conteudo) {
    return escrever_do_arquivo(sessao, [&] {
        auto r = sessao.obter<RemessaBoleto>(remessa_id);
        if (!r) falhar(fmt::format("Remessa {} não encontrada.", remessa_id));
        // The parts keep companies and accounts apart, as in remessas/<digits>/conta-7/<name>. A
        // remittance without an account goes under conta-0.
        const std::filesystem::path relativo = std::filesystem::path("remessas") / _cnpj_da_empresa(sessao) /
                                               fmt::format("conta-{}", r->conta_cobranca_id.value_or(0)) /
                                               r->nome_arquivo;
        const std::filesystem::path base = pasta_de_dados();
        const std::filesystem::path caminho = base / relativo;
        const std::string bytes = _utf8_para_latin1(conteudo);
        // The same remittance saved again replaces its own file (or finds it already written by
        // a save whose record was lost); any other file is never touched.
        bool e_o_seu = r->caminho_arquivo && std::filesystem::path(*r->caminho_arquivo) == caminho;
        std::error_code ec;
        // A file at that path which this record does not claim is compared byte by byte. Equal
        // contents are accepted as the remittance's own; different contents stop the save before
        // anything is written.
        if (!e_o_seu && std::filesystem::exists(caminho, ec)) {
            std::ifstream f(caminho, std::ios::binary);
            const std::string existente((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            if (existente != bytes)
                falhar(fmt::format("Já existe o arquivo {} com outro conteúdo; nada foi substituído.", caminho.string()));
            e_o_seu = true;
        }
        try {
            // The last argument says whether an existing file may be replaced, which is true only
            // when the comparison or the recorded path showed it to be this remittance's.
            gravar_arquivo_privado(base, relativo, bytes, e_o_seu);
        } catch (const ErroRecurso& e) {
            falhar(e.what());
        }
        // The path is recorded only after the write succeeded, so a failed save does not leave the
        // record pointing at a file that was not written.
        r->caminho_arquivo = caminho.string();
        return caminho;
    });
}

namespace {

// Where this computer keeps the remittance files: a recorded path is read only inside it, since
// the row may have come from another terminal (or a copied database) and name any file at all.
std::filesystem::path _pasta_das_remessas() { return pasta_de_dados() / "remessas"; }

// Gives the recorded file's path if it can be read on this computer. No path, a path outside the
// folder, an error while resolving it, or a missing file all give no value, and the caller decides
// whether that matters.
std::optional<std::filesystem::path> _arquivo_guardado(const RemessaBoleto& r) {
    if (!r.caminho_arquivo || r.caminho_arquivo->empty()) return std::nullopt;
    std::error_code ec;
    // Both paths are resolved, links and ".." included, before they are compared, so the test
    // looks at where the path really leads. The weak form also accepts paths whose last parts do
    // not exist.
    const auto pasta = std::filesystem::weakly_canonical(_pasta_das_remessas(), ec);
    if (ec) return std::nullopt;
    const auto caminho = std::filesystem::weakly_canonical(std::filesystem::path(*r.caminho_arquivo), ec);
    if (ec) return std::nullopt;
    const auto relativo = caminho.lexically_relative(pasta);
    // With the folder /d/remessas, the file /d/remessas/x/a gives "x/a" and passes, while /d/y/a
    // gives "../y/a" and is refused. An empty result means that no relative path exists between
    // the two.
    if (relativo.empty() || *relativo.begin() == "..") return std::nullopt;
    if (!std::filesystem::is_regular_file(caminho, ec)) return std::nullopt;
    return caminho;
}

}  // namespace

Json remessas(Sessao& sessao, int64_t conta_id, int64_t limite) {
    // Called only for its error: an unknown account is reported instead of giving an empty list.
    _conta(sessao, conta_id);
    Json linhas = Json::array();
    // Newest number first. A negative limit is raised to 0 and returns no rows. Each row also
    // looks at the disk, so "guardado" describes this computer at this moment and not something
    // stored in the record.
    for (const auto& r : sessao.consultar<RemessaBoleto>(
             "WHERE conta_cobranca_id = ? AND ativo = 1 ORDER BY numero_sequencial DESC, id DESC LIMIT ?",
             {conta_id, std::max<int64_t>(limite, 0)}))
        linhas.push_back(Json{{"id", r->id},
                              {"numero", r->numero_sequencial},
                              {"nome_arquivo", r->nome_arquivo},
                              {"layout", r->layout},
                              {"data_geracao", data_br(r->data_geracao)},
                              {"quantidade", r->quantidade_boletos},
                              {"valor_total", r->valor_total.to_double()},
                              {"enviada", r->enviada},
                              {"guardado", _arquivo_guardado(*r).has_value()}});
    return linhas;
}

// Returns the stored file's raw bytes, not the UTF-8 text gerar_remessa gives. The name comes from
// the record, not from the path.
ArquivoRemessa arquivo_da_remessa(Sessao& sessao, int64_t remessa_id) {
    auto r = sessao.obter<RemessaBoleto>(remessa_id);
    if (!r) falhar(fmt::format("Remessa {} não encontrada.", remessa_id));
    const auto caminho = _arquivo_guardado(*r);
    if (!caminho)
        falhar(fmt::format("O arquivo da remessa {} não está guardado neste computador.", r->numero_sequencial));
    std::ifstream f(*caminho, std::ios::binary);
    std::string bytes;
    if (f.is_open()) bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    // Reaching the end of the file is normal, so only bad() counts as a read failure. An empty
    // file is returned as empty contents.
    if (!f.is_open() || f.bad()) falhar(fmt::format("Não foi possível ler o arquivo {}.", caminho->string()));
    return {r->nome_arquivo, std::move(bytes)};
}

// The PDF is generated before any path is built, so a slip that cannot be printed fails without
// touching the disk. The file is named after the our-number, or after the id when there is none.
std::filesystem::path guardar_pdf(Sessao& sessao, int64_t boleto_id) {
    const std::string pdf = gerar_pdf(sessao, boleto_id);
    auto b = boleto(sessao, boleto_id);
    const std::string nome = "boleto-" + (b->nosso_numero && !b->nosso_numero->empty() ? *b->nosso_numero : std::to_string(b->id)) + ".pdf";
    try {
        // Replacement is always allowed here, unlike in guardar_remessa: saving the same slip
        // again leaves its latest PDF under the same name.
        return gravar_arquivo_privado(pasta_de_dados(), std::filesystem::path("boletos") / _cnpj_da_empresa(sessao) / nome,
                                      pdf, true);
    } catch (const ErroRecurso& e) {
        falhar(e.what());
    }
}

}  // namespace pelmar::core::boleto_service
