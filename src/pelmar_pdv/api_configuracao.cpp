// The settings screen of the counter and the provider's messages: the settings answer block by
// block, their saving record by record (each committed on its own, as the screen's sections
// are independent), the logo kept by path, the descriptors the screen builds its forms from,
// the A1 certificate and the portal key taken in, and the portal's messages.
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <fmt/format.h>

#include "pelmar_core/acbr/biblioteca.h"
#include "pelmar_core/base/base64.h"
#include "pelmar_core/base/texto.h"
#include "pelmar_core/database.h"
#include "pelmar_core/models/empresa.h"
#include "pelmar_core/models/impressora.h"
#include "pelmar_core/services/comum/campo.h"
#include "pelmar_core/services/comum/escrita.h"
#include "pelmar_core/services/comunicacao/mensagem_service.h"
#include "pelmar_core/services/fiscal/certificado_service.h"
#include "pelmar_core/services/fiscal/fiscal_service.h"
#include "pelmar_core/services/perifericos/impressao_service.h"
#include "pelmar_core/services/sistema/sistema_service.h"
#include "pelmar_pdv/api.h"

namespace pelmar::pdv {

using namespace core;

namespace {

// The one permission this screen asks for, in the calls that change settings and in the
// certificate test. Reading the settings and the field descriptors asks only for a login.
constexpr std::string_view PERMISSAO = "Configuracoes";
// Answered where a file dialog is needed and there is no application window to show it.
constexpr std::string_view SO_NO_APLICATIVO = "Disponível apenas no aplicativo.";
constexpr std::string_view SEM_EMPRESA = "Cadastre os dados da empresa antes.";
// The 5 in this text goes with the minimum in the station's fields and with the check in
// converter_terminal: change the three together.
constexpr std::string_view OCIOSA_CURTA = "O tempo da tela ociosa deve ser de pelo menos 5 segundos.";

// The station's four counter settings, with the labels of the station registry.
const std::vector<Campo>& campos_do_terminal() {
    // Built on the first call and shared from then on, so callers get a reference that stays
    // valid. The positions matter: converter_terminal picks the fields by index, and reordering
    // them here would convert a value by the wrong rule.
    static const std::vector<Campo> c = [] {
        std::vector<Campo> v(4);
        v[0].nome = "modo_estoque";
        v[0].rotulo = "Estoque insuficiente";
        v[0].tipo = "select";
        // The first text of each pair is the value stored in the station, the second is what the
        // operator reads.
        v[0].opcoes = {{"Ignorar", "Ignorar (vende sem saldo)"},
                       {"Alertar", "Alertar e deixar continuar"},
                       {"Bloquear", "Bloquear a venda"}};
        v[0].padrao = "Bloquear";
        v[0].largura = 2;
        v[1].nome = "exigir_supervisor_desconto";
        v[1].rotulo = "Desconto exige senha de supervisor";
        v[1].tipo = "booleano";
        v[1].largura = 2;
        v[2].nome = "timeout_inatividade";
        v[2].rotulo = "Bloquear tela após (min)";
        v[2].tipo = "inteiro";
        // In minutes, up to ten hours. The field has no default, and an empty value means the
        // screen is not locked.
        v[2].minimo = Decimal(0);
        v[2].maximo = Decimal(600);
        v[3].nome = "tempo_tela_ociosa";
        v[3].rotulo = "Tela ociosa após (segundos)";
        v[3].tipo = "inteiro";
        v[3].padrao = 30;
        // These limits reach the form through the descriptor. On saving, converter_terminal
        // removes them and checks the same range itself, to answer with its own messages.
        v[3].minimo = Decimal(5);
        v[3].maximo = Decimal(3600);
        // The four fields share section, tab and group, so the fallbacks passed to _campo_json are
        // never needed for them.
        for (auto& campo : v) {
            campo.secao = "Operação";
            campo.aba = "Terminal";
            campo.grupo = "Sistema";
        }
        return v;
    }();
    return c;
}

// True for null and for text made only of spaces. A number or a false is a real value and is not
// blank.
bool vazio_ou_branco(const Json& v) { return v.is_null() || (v.is_string() && texto::aparar(v.get<std::string>()).empty()); }

// The station's new values, all converted before any is written.
struct MudancaDoTerminal {
    // An empty optional means "leave the station as it is" for three of these; for
    // timeout_inatividade it means "no lock" and is written as such.
    std::optional<std::string> modo_estoque;
    std::optional<bool> exigir_supervisor_desconto;
    std::optional<int64_t> timeout_inatividade;
    std::optional<int64_t> tempo_tela_ociosa;
};

// Touches no session and throws at the first value it refuses, so the caller can run it before
// starting the station's write. Given a null instead of an object, each lookup finds nothing and
// the result is empty.
MudancaDoTerminal converter_terminal(const Json& dados) {
    const auto& campos = campos_do_terminal();
    MudancaDoTerminal m;
    // A blank choice is treated as not sent, so the station keeps its current mode instead of
    // failing on an option that does not exist.
    if (auto it = dados.find("modo_estoque"); it != dados.end() && !vazio_ou_branco(*it))
        m.modo_estoque = std::get<std::string>(converter_como<sistema_service::SistemaInvalidoError>(campos[0], *it));
    if (auto it = dados.find("exigir_supervisor_desconto"); it != dados.end())
        m.exigir_supervisor_desconto = std::get<bool>(converter_como<sistema_service::SistemaInvalidoError>(campos[1], *it));
    // Absent, null or empty: no lock after inactivity.
    if (auto it = dados.find("timeout_inatividade"); it != dados.end()) {
        // The emptiness is checked on the converted value, because std::get would throw on a
        // result that holds no integer.
        auto v = converter_como<sistema_service::SistemaInvalidoError>(campos[2], *it);
        if (!vazio(v)) m.timeout_inatividade = std::get<int64_t>(v);
    }
    if (auto it = dados.find("tempo_tela_ociosa"); it != dados.end()) {
        // A copy, since the field list is shared by the whole program. Without its limits the
        // conversion cannot refuse a number for its range, and the two checks below choose the
        // message.
        Campo sem_limites = campos[3];
        sem_limites.minimo.reset();
        sem_limites.maximo.reset();
        int64_t segundos = 0;  // empty or not a number counts as 0, which the rule below refuses
        try {
            auto v = _converter(sem_limites, *it);
            if (!vazio(v)) segundos = std::get<int64_t>(v);
        } catch (const ConversaoError&) {
        }
        // For example 4, an empty value and "abc" all end here, the last two as 0, while 5 passes.
        // 3601 goes on to the next check and 3600 is still accepted.
        if (segundos < 5) throw sistema_service::SistemaInvalidoError(std::string(OCIOSA_CURTA));
        if (segundos > 3600)
            throw sistema_service::SistemaInvalidoError("Tela ociosa após (segundos) não pode ser maior que 3600.");
        m.tempo_tela_ociosa = segundos;
    }
    return m;
}

// Starts as an array, so with no messages the page gets an empty list and not null.
Json mensagens_json(const std::vector<std::shared_ptr<MensagemRecebida>>& mensagens) {
    Json r = Json::array();
    for (auto& m : mensagens) r.push_back(mensagem_service::como_json(*m));
    return r;
}

}  // namespace

// Gathers the whole screen in one answer: printer, station, look, the two fiscal models, and the
// ports and printer models to choose from. A missing record does not fail the call; its block is
// filled with default values.
Json PdvApi::obter_configuracoes() {
    if (!_operador()) return _sem_login();
    auto sessao = database::nova_sessao();
    // First, since creating the missing row commits: the reads below then share one snapshot.
    const std::string cor = sistema_service::ler_configuracao(sessao, "personalizacao").value("cor_primaria", "");
    auto impressora = impressao_service::configuracao(sessao);
    auto terminal = _terminal_atual(sessao);
    auto empresa = sessao.primeiro<Empresa>("ORDER BY id");
    // Default records stand in for missing rows, so the answer has the same shape on a new
    // installation. The references below point either to the loaded row or to these locals, which
    // must therefore live until the answer is built.
    const ConfiguracaoImpressora padrao_impressora;
    const ConfiguracaoImpressora& i = impressora ? *impressora : padrao_impressora;
    const Terminal padrao_terminal;
    const Terminal& t = terminal ? *terminal : padrao_terminal;
    const Empresa padrao_empresa;
    const Empresa& e = empresa ? *empresa : padrao_empresa;

    // Ports go out as plain entries, while the models carry a value to store and a label to show.
    Json portas = Json::array();
    for (auto& p : impressao_service::portas_disponiveis()) portas.push_back(p);
    Json modelos = Json::array();
    for (auto& m : impressao_service::MODELOS) modelos.push_back({{"valor", m.valor}, {"rotulo", m.rotulo}});
    // Missing texts go out as empty strings, but a missing inactivity time goes out as null, so
    // that "no lock" is not confused with a number. The logo is read from the company row itself
    // and not from the default record.
    return _sucesso({
        {"impressora",
         {{"ativo", i.ativo},
          {"imprimir_ao_finalizar", i.imprimir_ao_finalizar},
          {"modelo", i.modelo},
          {"porta", i.porta.value_or("")},
          {"colunas", i.colunas},
          {"copias", i.copias},
          {"cortar_papel", i.cortar_papel},
          {"abrir_gaveta", i.abrir_gaveta},
          {"cabecalho", i.cabecalho.value_or("")},
          {"rodape", i.rodape.value_or("")}}},
        {"terminal",
         {{"modo_estoque", t.modo_estoque},
          {"exigir_supervisor_desconto", t.exigir_supervisor_desconto},
          {"timeout_inatividade", t.timeout_inatividade ? Json(*t.timeout_inatividade) : Json(nullptr)},
          {"tempo_tela_ociosa", t.tempo_tela_ociosa}}},
        {"geral",
         {{"logotipo_base64", _logotipo_base64(empresa ? empresa->logotipo_caminho : std::nullopt)},
          {"cor_primaria", cor.empty() ? std::string("#1E3A5F") : cor}}},
        {"nfce",
         {{"nfce_65", e.nfce_65},
          {"serie_nfce", e.serie_nfce},
          {"proximo_numero_nfce", e.proximo_numero_nfce},
          {"csc", ""},  // never leaves the machine's storage; a new one replaces it when typed
          {"id_token", e.id_token.value_or("")},
          {"impressora_nfce", e.impressora_nfce.value_or("")}}},
        {"nfe",
         {{"nfe_55", e.nfe_55},
          {"ambiente_nfe", std::to_string(e.ambiente_nfe)},
          {"serie_nfe", e.serie_nfe},
          {"proximo_numero_nfe", e.proximo_numero_nfe},
          {"impressora_nfe", e.impressora_nfe.value_or("")}}},
        {"portas", std::move(portas)},
        {"modelos", std::move(modelos)},
    });
}

// Saves in a fixed order: printer, fiscal parameters, look, station. The permission is checked
// once, before the first of them, and covers the whole call.
Json PdvApi::salvar_configuracoes(const Json& impressora, const Json& terminal, const Json& nfce, const Json& nfe,
                                  const Json& personalizacao, const Json& autorizacao) {
    auto sessao = database::nova_sessao();
    return _guardado<sistema_service::SistemaInvalidoError>([&]() -> Json {
        _permitir(sessao, PERMISSAO, autorizacao);
        // Each record is committed on its own: a refusal further on keeps what came before.
        sistema_service::salvar_configuracao(sessao, "impressora", impressora);
        // Both fiscal blocks are saved as the single "parametros" record. They are merged into a
        // copy, where a key present in both takes the value from nfe; a block that is not an
        // object counts as empty.
        Json parametros = nfce.is_object() ? nfce : Json::object();
        if (nfe.is_object())
            for (auto& [chave, valor] : nfe.items()) parametros[chave] = valor;
        // obter_configuracoes always sends the csc empty, so an untouched form sends it back
        // blank. Dropping the key keeps the stored code; without this, saving any other setting
        // would send a blank over it.
        if (auto csc = parametros.find("csc"); csc != parametros.end() && vazio_ou_branco(*csc)) parametros.erase(csc);
        // Checked after the blank csc was dropped: a form that held nothing else leaves nothing to
        // save.
        if (!parametros.empty()) sistema_service::salvar_configuracao(sessao, "parametros", parametros);
        if (personalizacao.is_object() && !personalizacao.empty())
            sistema_service::salvar_configuracao(sessao, "personalizacao", personalizacao);

        // Converted before the station's write begins, so a refused value changes none of its four
        // settings. The printer, fiscal and look records above have been saved by then.
        const MudancaDoTerminal m = converter_terminal(terminal);
        escrever_do_arquivo(sessao, [&] {
            // The station is read inside the write, so the new values go onto the row as it is at
            // that moment.
            auto t = _terminal_atual(sessao);
            if (!t) return;
            if (m.modo_estoque) t->modo_estoque = *m.modo_estoque;
            if (m.exigir_supervisor_desconto) t->exigir_supervisor_desconto = *m.exigir_supervisor_desconto;
            // Assigned without a test, unlike its neighbours: an empty time has to clear the
            // stored one, or the lock could never be turned off. A caller that leaves the key out
            // also clears it.
            t->timeout_inatividade = m.timeout_inatividade;
            if (m.tempo_tela_ociosa) t->tempo_tela_ociosa = *m.tempo_tela_ociosa;
        });
        return _sucesso();
    });
}

// Only the chosen path is stored in the company row; the answer carries the picture itself so the
// page can show it at once.
Json PdvApi::selecionar_logotipo(const Json& autorizacao) {
    if (!_window) return _falha(SO_NO_APLICATIVO);
    // The dialog comes first: the supervisor is asked only once a file was chosen.
    auto escolhido = _window->escolher_arquivo(
        "Escolher o logotipo",
        {{"Imagens (*.png;*.jpg;*.jpeg;*.gif;*.bmp)", {"*.png", "*.jpg", "*.jpeg", "*.gif", "*.bmp"}},
         {"Todos os arquivos (*.*)", {"*"}}});
    // Closing the dialog is not an error: the page gets "cancelado" and no message to show.
    if (!escolhido || escolhido->empty()) return {{"ok", false}, {"cancelado", true}};
    auto sessao = database::nova_sessao();
    // The write lock is taken only after the dialog closed, so other writers do not wait while the
    // operator browses for a file.
    sessao.iniciar_escrita();
    return _guardado<>([&]() -> Json {
        _permitir(sessao, PERMISSAO, autorizacao);
        auto empresa = sessao.primeiro<Empresa>("ORDER BY id");
        if (!empresa) return _falha(SEM_EMPRESA);
        empresa->logotipo_caminho = *escolhido;
        sessao.commit();
        return _sucesso({{"logotipo_base64", _logotipo_base64(*escolhido)}});
    });
}

Json PdvApi::limpar_logotipo(const Json& autorizacao) {
    auto sessao = database::nova_sessao();
    sessao.iniciar_escrita();
    return _guardado<>([&]() -> Json {
        _permitir(sessao, PERMISSAO, autorizacao);
        // With no company registered there is no logo to clear, and the call still succeeds.
        if (auto empresa = sessao.primeiro<Empresa>("ORDER BY id")) empresa->logotipo_caminho = std::nullopt;
        sessao.commit();
        return _sucesso();
    });
}

// Turns a field description into what the page needs to draw the input. The tab and group passed
// in are fallbacks: those of the field itself win when they are not empty.
Json PdvApi::_campo_json(const Campo& c, const std::string& aba, const std::string& grupo) {
    Json opcoes = Json::array();
    for (auto& o : c.opcoes) opcoes.push_back({{"valor", o.valor}, {"rotulo", o.rotulo}});
    // A limit that was not set goes out as null, so the page can tell "no limit" from a limit of
    // zero.
    auto numero = [](const std::optional<Decimal>& d) -> Json { return d ? Json(d->to_double()) : Json(nullptr); };
    Json j = {{"nome", c.nome},       {"rotulo", c.rotulo},   {"tipo", c.tipo},
            {"obrigatorio", c.obrigatorio}, {"opcoes", std::move(opcoes)}, {"secao", c.secao},
            {"aba", c.aba.empty() ? aba : c.aba}, {"grupo", c.grupo.empty() ? grupo : c.grupo},     {"largura", c.largura},
            {"padrao", c.padrao},   {"minimo", numero(c.minimo)}, {"maximo", numero(c.maximo)},
            {"somente_leitura", c.somente_leitura}};
    // Only a field that picks from another registry names it.
    if (c.referencia) j["referencia"] = *c.referencia;
    return j;
}

Json PdvApi::descrever_configuracao(const std::string& chave) {
    if (!_operador()) return _sem_login();
    Json campos = Json::array();
    // The station's fields are kept in this file, so this key is answered here and the service is
    // asked for the others. Both branches return the same keys, so the page treats them alike.
    if (chave == "terminal") {
        for (auto& c : campos_do_terminal()) campos.push_back(_campo_json(c, "Terminal", "Sistema"));
        return _sucesso({{"chave", "terminal"},
                         {"titulo", "Terminal"},
                         {"aba", "Terminal"},
                         {"grupo", "Sistema"},
                         {"campos", std::move(campos)},
                         {"configuracoes", Json::array({"terminal"})}});
    }
    try {
        const auto& cfg = sistema_service::obter_configuracao(chave);
        for (auto& c : cfg.campos) campos.push_back(_campo_json(c, cfg.aba, cfg.grupo));
        return _sucesso({{"chave", cfg.chave},
                         {"titulo", cfg.titulo},
                         {"aba", cfg.aba},
                         {"grupo", cfg.grupo},
                         {"campos", std::move(campos)},
                         {"configuracoes", sistema_service::grupo_da_configuracao(chave)}});
    } catch (const sistema_service::SistemaInvalidoError& e) {
        // A key the service refuses comes back as its message instead of an exception.
        return _falha(e);
    }
}

// Takes in a certificate sent by the page as base64. Errors of the installation reach the page
// through the exception type given to _guardado.
Json PdvApi::enviar_certificado(const std::string& nome, const std::string& conteudo_base64, const std::string& senha,
                                const Json& autorizacao) {
    auto sessao = database::nova_sessao();
    return _guardado<certificado_service::CertificadoInvalidoError>([&]() -> Json {
        _permitir(sessao, PERMISSAO, autorizacao);
        // Text that does not decode gives no content at all, and the operator is asked to send the
        // file again before the service is called.
        auto conteudo = de_base64(conteudo_base64);
        if (!conteudo) return _falha("O arquivo do certificado não chegou inteiro: envie-o de novo.");
        auto caminho = certificado_service::instalar(sessao, nome, *conteudo, senha);
        return _sucesso({{"caminho_certificado", caminho.string()}});
    });
}

// The same installation as enviar_certificado, but with the file read from this machine's disk
// through the application's dialog.
Json PdvApi::selecionar_certificado(const std::string& senha, const Json& autorizacao) {
    if (!_window) return _falha(SO_NO_APLICATIVO);
    auto escolhido = _window->escolher_arquivo(
        "Escolher o certificado A1",
        {{"Certificado A1 (*.pfx;*.p12)", {"*.pfx", "*.p12", "*.PFX", "*.P12"}}, {"Todos os arquivos (*.*)", {"*"}}});
    if (!escolhido || escolhido->empty()) return {{"ok", false}, {"cancelado", true}};
    auto sessao = database::nova_sessao();
    return _guardado<certificado_service::CertificadoInvalidoError>([&]() -> Json {
        _permitir(sessao, PERMISSAO, autorizacao);
        // Read with one byte over the limit, so a file too big is told apart from one that fits.
        std::ifstream f(*escolhido, std::ios::binary);
        if (!f) return _falha(fmt::format("Não foi possível ler o arquivo {}.", *escolhido));
        std::string conteudo(certificado_service::TAMANHO_MAXIMO + 1, '\0');
        f.read(conteudo.data(), static_cast<std::streamsize>(conteudo.size()));
        // A shorter file ends the read early and leaves zeros in the rest of the buffer. Cutting
        // to the bytes really read keeps them out of the certificate; a file over the limit fills
        // the buffer and arrives one byte longer than allowed.
        conteudo.resize(static_cast<size_t>(f.gcount()));
        // Only the file name is passed on, without the folder it was chosen from.
        const std::string nome = std::filesystem::path(*escolhido).filename().string();
        auto caminho = certificado_service::instalar(sessao, nome, conteudo, senha);
        return _sucesso({{"caminho_certificado", caminho.string()}});
    });
}

Json PdvApi::testar_certificado(const std::string& senha, const Json& autorizacao) {
    auto sessao = database::nova_sessao();
    return _guardado<fiscal_service::FiscalError, fiscal_service::FiscalIndisponivelError, core::acbr::AcbrIndisponivelError>(
        [&]() -> Json {
            // The permission is checked through the session, which starts a read; the rollback
            // that follows ends it before the test.
            _permitir(sessao, PERMISSAO, autorizacao);
            // The library conversation holds no lock or snapshot of the file.
            sessao.rollback();
            return _sucesso(fiscal_service::testar_certificado(sessao, senha));
        });
}

// Answers at once when there is no login or the model is invalid; otherwise it returns a job, and
// the query to the fiscal service happens when that job runs.
Longa PdvApi::status_servico_nfe(const std::string& modelo) {
    if (!_operador()) return _sem_login();
    std::string escolhido = modelo;
    if (escolhido.empty()) {
        auto sessao = database::nova_sessao();
        auto empresa = sessao.primeiro<Empresa>("ORDER BY id");
        // With no model asked for, 65 is used when the company issues NFC-e, and 55 in the other
        // cases, including when no company is registered.
        escolhido = empresa && empresa->nfce_65 ? "65" : "55";
    }
    if (escolhido != "55" && escolhido != "65") return _falha("Modelo inválido: use 55 (NF-e) ou 65 (NFC-e).");
    // The database is fixed here, before the job starts. The lambda holds its own shared pointer,
    // so the job keeps working on this one even if another becomes active.
    auto motor = database::motor_ativo();
    // The model is part of the run's name, so a query for 55 and one for 65 are separate runs.
    return Trabalho{_corrida_do_arquivo("status_servico_nfe:" + escolhido, *motor),
                    [motor, escolhido](std::stop_token) { return _status_servico_agora(motor, escolhido); }};
}

Json PdvApi::_status_servico_agora(const std::shared_ptr<Motor>& motor, const std::string& modelo) {
    // The session is opened on the database received and not through nova_sessao, which would not
    // be tied to the one captured when the job was created.
    Sessao sessao(motor);
    try {
        Json r = fiscal_service::status_servico(sessao, modelo);
        // The model goes back with the status because the caller may have left the choice to
        // status_servico_nfe.
        r["modelo"] = modelo;
        return _sucesso(std::move(r));
    } catch (const fiscal_service::FiscalError& e) {
        return _falha(e);
    } catch (const fiscal_service::FiscalIndisponivelError& e) {
        return _falha(e);
    } catch (const core::acbr::AcbrIndisponivelError& e) {
        return _falha(e);
    }
}

Json PdvApi::salvar_chave_portal(const std::string& chave, const Json& autorizacao) {
    auto sessao = database::nova_sessao();
    return _guardado<mensagem_service::MensagemPortalError>([&]() -> Json {
        _permitir(sessao, PERMISSAO, autorizacao);
        // The session was needed only for the permission; the key is saved without it, so it is
        // closed first.
        sessao.fechar();
        mensagem_service::salvar_chave(chave);
        // Says only whether a key is configured; the key itself is not sent back.
        return _sucesso({{"configurada", mensagem_service::chave_configurada()}});
    });
}

Longa PdvApi::buscar_mensagens() {
    // Taken on the loop: a company switch meanwhile leaves the fetch on this file.
    auto motor = database::motor_ativo();
    // Unlike the status query, the name has no variable part: all fetches for the same file share
    // it.
    return Trabalho{_corrida_do_arquivo("buscar_mensagens", *motor),
                    [motor](std::stop_token) { return _buscar_mensagens_agora(motor); }};
}

Json PdvApi::_buscar_mensagens_agora(const std::shared_ptr<Motor>& motor) {
    try {
        // Receives the database and not a session, so this job holds none of its own during the
        // fetch.
        auto novas = mensagem_service::buscar_e_gravar(motor);
        return _sucesso({{"novas", novas.size()}, {"mensagens", mensagens_json(novas)}});
    } catch (const mensagem_service::MensagemPortalError& e) {
        return _falha(e);
    }
}

// Lists the unread messages already stored, in the same form buscar_mensagens gives the new ones,
// so the page can show both alike.
Json PdvApi::listar_avisos() {
    auto sessao = database::nova_sessao();
    return _sucesso({{"mensagens", mensagens_json(mensagem_service::listar_nao_lidas(sessao))}});
}

Json PdvApi::marcar_mensagem_lida(const Json& mensagem_id) {
    // An id that is not a positive integer gets the "not found" answer before a session is opened.
    auto id = _inteiro_positivo(mensagem_id);
    if (!id) return _falha("Mensagem não encontrada.");
    auto sessao = database::nova_sessao();
    try {
        mensagem_service::marcar_lida(sessao, *id);
    } catch (const mensagem_service::MensagemPortalError& e) {
        return _falha(e);
    }
    return _sucesso();
}

}  // namespace pelmar::pdv
