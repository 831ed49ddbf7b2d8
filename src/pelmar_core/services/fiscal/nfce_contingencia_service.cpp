#include "pelmar_core/services/fiscal/nfce_contingencia_service.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "pelmar_core/acbr/biblioteca.h"
#include "pelmar_core/acbr/config.h"
#include "pelmar_core/base/texto.h"
#include "pelmar_core/models/empresa.h"
#include "pelmar_core/models/fiscal.h"
#include "pelmar_core/models/sincronizacao.h"
#include "pelmar_core/models/venda.h"
#include "pelmar_core/services/fiscal/nfce_contingencia.h"
#include "pelmar_core/services/fiscal/fiscal_service.h"
#include "pelmar_core/services/fiscal/nfce_service.h"
#include "pelmar_core/services/fiscal/nota_da_venda.h"
#include "pelmar_core/services/sistema/sistema_service.h"

namespace fs = std::filesystem;

namespace pelmar::core::nfce_contingencia {

namespace {

// One run per process at a time: the timer and an operator's "transmit now" share the queue.
std::mutex _fila_do_processo;

constexpr std::string_view _JUSTIFICATIVA_SUBSTITUICAO = "Venda emitida de novo em contingência off-line";
constexpr std::string_view _JUSTIFICATIVA_INUTILIZACAO = "Tentativa sem resposta da SEFAZ, substituída em contingência";

std::string _maquina() {
    char b[256] = {0};
    if (gethostname(b, sizeof b - 1) != 0) return "?";
    return b;
}

std::string _reserva_minha(Instante agora) { return fmt::format("{}|{}|{}", _maquina(), getpid(), iso8601(agora)); }

// A claim still held by a live program of this machine, younger than the validity. A claim of
// this very process is never alive here: the process runs one queue at a time.
bool _reserva_viva(const std::string& reserva, Instante agora, std::chrono::seconds validade) {
    size_t a = reserva.find('|'), b = a == std::string::npos ? a : reserva.find('|', a + 1);
    if (b == std::string::npos) return false;
    auto quando = ler_iso8601(std::string_view(reserva).substr(b + 1));
    if (!quando || agora - *quando > validade) return false;
    if (reserva.substr(0, a) != _maquina()) return true;  // another machine's: only its age tells
    long pid = std::atol(reserva.substr(a + 1, b - a - 1).c_str());
    if (pid <= 0 || pid == long(getpid())) return false;
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

// The fields of the library's answer that the queue needs, from its JSON or INI form.
struct Resposta {
    int cstat = 0;
    std::string motivo, protocolo, arquivo;
};

Resposta _resposta(const std::string& texto, std::string_view secao) {
    Resposta r;
    auto inteiro = [](const Json& v) {
        if (v.is_number_integer()) return v.get<int>();
        if (v.is_string()) return std::atoi(v.get<std::string>().c_str());
        return 0;
    };
    auto textual = [](const Json& v) { return v.is_string() ? v.get<std::string>() : v.is_null() ? "" : v.dump(); };
    Json j = Json::parse(texto, nullptr, false);
    if (j.is_object() && j.contains(secao) && j[secao].is_object()) {
        const Json& c = j[secao];
        for (auto& [k, v] : c.items()) {
            std::string chave = texto::minusculas(k);
            if (chave == "cstat") r.cstat = inteiro(v);
            else if (chave == "xmotivo") r.motivo = textual(v);
            else if (chave == "nprot") r.protocolo = textual(v);
            else if (chave == "arquivo") r.arquivo = textual(v);
        }
        return r;
    }
    std::istringstream linhas(texto);
    for (std::string l; std::getline(linhas, l);) {
        size_t igual = l.find('=');
        if (igual == std::string::npos) continue;
        std::string chave = texto::minusculas(texto::aparar(std::string_view(l).substr(0, igual)));
        std::string valor(texto::aparar(std::string_view(l).substr(igual + 1)));
        if (chave == "cstat" && r.cstat == 0) r.cstat = std::atoi(valor.c_str());
        else if (chave == "xmotivo" && r.motivo.empty()) r.motivo = valor;
        else if (chave == "nprot" && r.protocolo.empty()) r.protocolo = valor;
        else if (chave == "arquivo" && r.arquivo.empty()) r.arquivo = valor;
    }
    return r;
}

bool _autorizada(int cstat) { return cstat == 100 || cstat == 150; }

std::optional<std::string> _ler_arquivo(const std::string& caminho) {
    if (caminho.empty()) return std::nullopt;
    std::ifstream f(caminho, std::ios::binary);
    if (!f) return std::nullopt;
    std::ostringstream o;
    o << f.rdbuf();
    return o.str();
}

// The library session of the NFC-e model, configured afresh from the company.
struct Conversa {
    std::shared_ptr<Empresa> empresa;
    std::unique_ptr<acbr::BibliotecaAcbr> biblioteca;
};

Conversa _abrir(Sessao& sessao) {
    Conversa c;
    c.empresa = acbr::config::validar_para_emissao(sessao);
    fs::path ini = acbr::config::gerar_ini(sessao, "65");
    c.biblioteca = std::make_unique<acbr::BibliotecaAcbr>("nfe", ini.string(), "", c.empresa->senha_certificado.value_or(""));
    c.biblioteca->abrir();
    return c;
}

// Sent, refused, or the authority unreachable (the run stops).
enum class Desfecho { Autorizada, Rejeitada, Pendente, SemComunicacao };

struct Andamento {
    int transmitidas = 0, autorizadas = 0, rejeitadas = 0;
    Json recusas = Json::array();
    std::optional<std::string> erro;
    std::vector<std::pair<std::shared_ptr<NotaSaida>, std::string>> alertas;  // note and reason
};

void _gravar_autorizacao(NotaSaida& n, const Resposta& r, Instante agora) {
    n.status = "Autorizada";
    if (!r.protocolo.empty()) n.protocolo = r.protocolo;
    n.data_autorizacao = agora;
    n.motivo_rejeicao.reset();
    n.transmissao_reservada.reset();
    if (auto xml = _ler_arquivo(r.arquivo); xml && xml->find("<protNFe") != std::string::npos) n.xml_autorizado = *xml;
}

// Raises the company's NFC-e counter past this number, as every authorization does.
void _subir_contador(Sessao& sessao, const NotaSaida& n) {
    auto e = sessao.primeiro<Empresa>("ORDER BY id");
    if (!e || !n.numero) return;
    int64_t numero = std::atoll(n.numero->c_str());
    if (e->proximo_numero_nfce <= numero) e->proximo_numero_nfce = numero + 1;
}

std::string _motivo(const Resposta& r) {
    return fmt::format("{} — {}", r.cstat ? std::to_string(r.cstat) : "?", r.motivo.empty() ? "sem detalhe" : r.motivo);
}

// The claim: the oldest waiting note nobody alive is sending, marked as ours and committed.
std::shared_ptr<NotaSaida> _reservar(const std::shared_ptr<Motor>& motor, const std::set<int64_t>& vistas,
                                     const OpcoesFila& o, bool& consultar_antes) {
    Sessao sessao(motor);
    sessao.iniciar_escrita();
    Instante agora = agora_utc();
    // Only this station's notes: one received from another terminal is that terminal's to send.
    for (auto& n : sessao.consultar<NotaSaida>("WHERE modelo = '65' AND status = ? AND ativo = 1 AND xml_contingencia "
                                               "IS NOT NULL AND " + std::string(SO_NOTAS_DESTA_ESTACAO) +
                                                   " ORDER BY data_emissao, id",
                                               {std::string(SITUACAO_CONTINGENCIA)})) {
        if (vistas.count(n->id)) continue;
        if (n->transmissao_reservada && _reserva_viva(*n->transmissao_reservada, agora, o.validade_reserva)) continue;
        consultar_antes = n->transmissao_reservada.has_value();
        n->transmissao_reservada = _reserva_minha(agora);
        sessao.commit();
        return n;
    }
    sessao.commit();
    return nullptr;
}

Desfecho _transmitir_uma(const std::shared_ptr<Motor>& motor, Conversa& c, const NotaSaida& reservada,
                         bool consultar_antes, Andamento& a) {
    const int64_t nota_id = reservada.id;
    const std::string chave = reservada.chave.value_or(""), xml = reservada.xml_contingencia.value_or("");
    Resposta r;
    try {
        if (consultar_antes) {
            // It may have arrived: the authority's register decides, and 217 means "never came".
            r = _resposta(c.biblioteca->chamar_com_resposta("Consultar", chave, false), "Consulta");
            ++a.transmitidas;
        }
        if (!consultar_antes || r.cstat == 217) {
            c.biblioteca->chamar("LimparLista");
            c.biblioteca->chamar("CarregarXML", xml);
            r = _resposta(c.biblioteca->chamar_com_resposta("Enviar", 1, false, true, false), "Envio");
            if (!consultar_antes) ++a.transmitidas;
            if (r.cstat == 204)  // this very key is there already: take its registered answer
                r = _resposta(c.biblioteca->chamar_com_resposta("Consultar", chave, false), "Consulta");
        }
    } catch (const acbr::AcbrLibError& e) {
        if (alcance_da_falha(e.what()) == Alcance::Outra) {
            a.erro = fmt::format("Falha na transmissão da NFC-e em contingência: {}", e.what());
        } else {
            a.erro = fmt::format("Sem comunicação com a SEFAZ: {}", e.mensagem().empty() ? e.what() : e.mensagem());
        }
        // The claim stays, dead (pid 0): whoever sends it next consults first.
        Sessao sessao(motor);
        sessao.iniciar_escrita();
        auto n = sessao.obter<NotaSaida>(nota_id);
        n->transmissao_reservada = fmt::format("{}|0|{}", _maquina(), iso8601(agora_utc()));
        sessao.commit();
        return Desfecho::SemComunicacao;
    }

    Sessao sessao(motor);
    sessao.iniciar_escrita();
    auto n = sessao.obter<NotaSaida>(nota_id);
    Desfecho d;
    if (_autorizada(r.cstat)) {
        _gravar_autorizacao(*n, r, agora_utc());
        _subir_contador(sessao, *n);
        if (r.cstat == 150) a.alertas.emplace_back(n, "autorizada fora do prazo (150)");
        ++a.autorizadas;
        d = Desfecho::Autorizada;
    } else if (alcance_do_cstat(r.cstat) == Alcance::Ninguem) {
        // 108/109: nothing was taken; the note waits for the next run.
        n->transmissao_reservada.reset();
        a.erro = fmt::format("Sem comunicação com a SEFAZ: {}", _motivo(r));
        d = Desfecho::SemComunicacao;
    } else {
        n->status = "Rejeitada";
        n->motivo_rejeicao = _motivo(r);
        n->transmissao_reservada.reset();
        a.recusas.push_back(Json{{"id", n->id},
                                 {"numero", n->numero.value_or("")},
                                 {"serie", n->serie.value_or("")},
                                 {"chave", n->chave.value_or("")},
                                 {"motivo", *n->motivo_rejeicao}});
        a.alertas.emplace_back(n, *n->motivo_rejeicao);
        ++a.rejeitadas;
        d = Desfecho::Rejeitada;
    }
    sessao.commit();
    return d;
}

// The earlier attempts whose contingency note is authorized: cancelled by substitution when the
// authority has them, their number voided when it has not. Another run doing the same finds them
// cancelled (218) or voided (256) and records the same.
void _resolver_tentativas(const std::shared_ptr<Motor>& motor, Conversa& c) {
    struct Pendente {
        int64_t tentativa_id;
        std::string chave_tentativa, chave_nova;
    };
    std::vector<Pendente> pendentes;
    Sessao leitura(motor);
    for (auto& n : leitura.consultar<NotaSaida>("WHERE modelo = '65' AND status = 'Autorizada' AND tentativa_aberta_id IS "
                                               "NOT NULL AND xml_contingencia IS NOT NULL")) {
        auto t = leitura.obter<NotaSaida>(*n->tentativa_aberta_id);
        if (t && t->status == "Rascunho" && t->chave && t->chave->size() == 44 && n->chave)
            pendentes.push_back({t->id, *t->chave, *n->chave});
    }
    leitura.fechar();
    std::string cnpj;
    for (char ch : c.empresa->cnpj.value_or("")) if (ch >= '0' && ch <= '9') cnpj += ch;
    for (auto& p : pendentes) try {
        std::string situacao;
        std::optional<std::string> protocolo;
        Resposta consulta = _resposta(c.biblioteca->chamar_com_resposta("Consultar", p.chave_tentativa, false), "Consulta");
        if (_autorizada(consulta.cstat)) {
            std::string evento = fmt::format(
                "[EVENTO]\nidLote=1\n\n[EVENTO001]\ncOrgao={}\nCNPJ={}\nchNFe={}\ndhEvento={}\ntpEvento=110112\n"
                "nSeqEvento=1\nversaoEvento=1.00\ncOrgaoAutor={}\ntpAutor=1\nverAplic=PelmarPDV\nnProt={}\nchNFeRef={}\n"
                "xJust={}\n",
                p.chave_tentativa.substr(0, 2), cnpj, p.chave_tentativa, iso8601(agora_utc()), p.chave_tentativa.substr(0, 2),
                consulta.protocolo, p.chave_nova, _JUSTIFICATIVA_SUBSTITUICAO);
            c.biblioteca->chamar("LimparListaEventos");
            c.biblioteca->chamar("CarregarEventoINI", evento);
            Resposta r = _resposta(c.biblioteca->chamar_com_resposta("EnviarEvento", 1), "Evento");
            if (r.cstat == 135 || r.cstat == 218) situacao = "Cancelada", protocolo = consulta.protocolo;
        } else if (consulta.cstat == 217) {
            int ano = std::atoi(p.chave_tentativa.substr(2, 2).c_str());
            int serie = std::atoi(p.chave_tentativa.substr(22, 3).c_str());
            int numero = std::atoi(p.chave_tentativa.substr(25, 9).c_str());
            Resposta r = _resposta(c.biblioteca->chamar_com_resposta("Inutilizar", cnpj, _JUSTIFICATIVA_INUTILIZACAO, ano, 65,
                                                                     serie, numero, numero),
                                   "Inutilizacao");
            if (r.cstat == 102 || r.cstat == 256) situacao = "Inutilizada";
        } else if (consulta.cstat == 101 || consulta.cstat == 135) {
            situacao = "Cancelada";
        }
        if (situacao.empty()) continue;
        Sessao sessao(motor);
        sessao.iniciar_escrita();
        auto t = sessao.obter<NotaSaida>(p.tentativa_id);
        if (t && t->status == "Rascunho") {
            t->status = situacao;
            if (protocolo && !protocolo->empty()) t->protocolo = protocolo;
            t->motivo_rejeicao = situacao == "Cancelada"
                                     ? fmt::format("Cancelada por substituição pela NFC-e {}", p.chave_nova)
                                     : fmt::format("Número inutilizado; a venda tem a NFC-e {}", p.chave_nova);
        }
        sessao.commit();
    } catch (const acbr::AcbrLibError&) {
        return;  // the authority went away again: the next run takes it up
    }
}

std::string _descricao(const NotaSaida& n) {
    return fmt::format("NFC-e nº {} série {} (chave {})", n.numero.value_or("?"), n.serie.value_or("?"), n.chave.value_or("?"));
}


// ---- issuing offline ----

std::mutex _estado_da_estacao;
std::optional<Instante> _offline_desde;

std::string _hora_local(Instante t) {
    std::time_t s = std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(t));
    std::tm tm{};
    localtime_r(&s, &tm);
    return fmt::format("{:02}/{:02}/{:04} {:02}:{:02}:{:02}", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900, tm.tm_hour,
                       tm.tm_min, tm.tm_sec);
}

Json _resposta_contingencia(const NotaSaida& n) {
    return Json{{"ok", true},
                {"contingencia", true},
                {"situacao", std::string(SITUACAO_CONTINGENCIA)},
                {"chave", n.chave.value_or("")},
                {"nota_id", n.id},
                {"numero", n.numero.value_or("")},
                {"serie", n.serie.value_or("")}};
}

// Signs the note's document in its offline form (and prints it): the XML as the library gave it.
// The session is inside the caller's write transaction; nothing is committed here.
std::string _assinar_offline(Sessao& sessao, NotaSaida& nota, std::string_view justificativa, bool imprimir,
                             std::optional<int> vias) {
    acbr::nfe::DadosDocumento dados = fiscal_service::carregar_nota(sessao, nota.id);
    Instante dh_cont = inicio_da_contingencia(offline_desde(), nota.data_emissao);
    std::string ini = ini_em_contingencia(acbr::nfe::montar_ini_documento(dados), _hora_local(dh_cont), justificativa);
    std::string chave = chave_em_contingencia(acbr::nfe::chave_documento(dados));
    Conversa c = _abrir(sessao);
    c.biblioteca->chamar("LimparLista");
    c.biblioteca->chamar("CarregarINI", ini);
    c.biblioteca->chamar("Assinar");
    c.biblioteca->chamar("Validar");
    std::string xml = c.biblioteca->chamar_com_resposta("ObterXml", 0);
    if (xml.find("Id=\"NFe" + chave + "\"") == std::string::npos)
        throw ContingenciaInvalidaError("A biblioteca assinou a NFC-e em contingência com outra chave de acesso.");
    if (imprimir) {
        // A print failure never undoes the note: the kept XML prints it again.
        try {
            const int copias = vias ? std::max(1, *vias) : (c.empresa->contingencia_via_loja ? 2 : 1);
            c.biblioteca->chamar("Imprimir", "", copias, "", "False", "", "True", "False");
        } catch (const acbr::AcbrLibError&) {
        }
    }
    nota.chave = chave;
    nota.status = std::string(SITUACAO_CONTINGENCIA);
    nota.xml_contingencia = xml;
    nota.motivo_rejeicao.reset();
    nota.transmissao_reservada.reset();
    return xml;
}

// The sale records its contingency note at once: the consumer holds that key.
void _gravar_na_venda(Sessao& sessao, int64_t venda_id, const NotaSaida& nota) {
    if (auto v = sessao.obter<Venda>(venda_id)) {
        v->nota_saida_id = nota.id;
        v->chave_nfce = nota.chave;
    }
}

// The attempt that reached nobody becomes the contingency note: same number and cNF, new key.
Json _converter(Sessao& sessao, int64_t venda_id, int64_t nota_id, std::string_view justificativa, bool imprimir,
                std::optional<int> vias, const Json& sem_contingencia) {
    try {
        sessao.iniciar_escrita();
        auto n = sessao.obter<NotaSaida>(nota_id);
        if (!n) {
            sessao.rollback();
            return sem_contingencia;
        }
        _assinar_offline(sessao, *n, justificativa, imprimir, vias);
        _gravar_na_venda(sessao, venda_id, *n);
        sessao.commit();
        return _resposta_contingencia(*n);
    } catch (const std::runtime_error&) {
        sessao.rollback();
        return sem_contingencia;
    }
}

// A new contingency note with the next number; `tentativa` the open attempt it replaces.
Json _nova_nota(Sessao& sessao, int64_t venda_id, std::optional<int64_t> tentativa, std::string_view justificativa,
                bool imprimir, std::optional<int> vias, const Json& sem_contingencia) {
    try {
        sessao.iniciar_escrita();
        auto venda = sessao.obter<Venda>(venda_id);
        if (!venda) {
            sessao.rollback();
            return Json{{"ok", false}, {"erro", fmt::format("Venda {} não encontrada.", venda_id)}};
        }
        auto itens = sessao.consultar<VendaItem>("WHERE venda_id = ? ORDER BY id", {venda_id});
        auto m = nota_da_venda::montar_nota(sessao, *venda, itens, nota_da_venda::NFCE, venda->cliente_id);
        auto faltando = nota_da_venda::_faltando_para_emitir(m.itens);
        if (!faltando.empty()) {
            sessao.rollback();
            std::string lista;
            for (const auto& f : faltando) lista += (lista.empty() ? "" : "; ") + f;
            return Json{{"ok", false}, {"erro", "Cadastro fiscal incompleto: " + lista + "."}, {"pendencias", faltando}};
        }
        m.nota->tentativa_aberta_id = tentativa;
        _assinar_offline(sessao, *m.nota, justificativa, imprimir, vias);
        _gravar_na_venda(sessao, venda_id, *m.nota);
        sessao.commit();
        return _resposta_contingencia(*m.nota);
    } catch (const nota_da_venda::NotaDaVendaError& e) {
        sessao.rollback();
        return Json{{"ok", false}, {"erro", e.what()}};
    } catch (const std::runtime_error& e) {
        // Not signed (certificate missing or expired, library absent): no note, no number used.
        sessao.rollback();
        if (!sem_contingencia.is_null()) return sem_contingencia;
        return Json{{"ok", false}, {"erro", nfce_service::traduzir_erro(e)}};
    }
}

}  // namespace

void marcar_offline(Instante desde) {
    std::lock_guard<std::mutex> g(_estado_da_estacao);
    if (!_offline_desde || desde < *_offline_desde) _offline_desde = desde;
}

void marcar_online() {
    std::lock_guard<std::mutex> g(_estado_da_estacao);
    _offline_desde.reset();
}

std::optional<Instante> offline_desde() {
    std::lock_guard<std::mutex> g(_estado_da_estacao);
    return _offline_desde;
}

bool sondar_servico(Sessao& sessao) {
    try {
        Conversa c = _abrir(sessao);
        Resposta r = _resposta(c.biblioteca->chamar_com_resposta("StatusServico"), "Status");
        if (r.cstat == 107) {
            marcar_online();
            return true;
        }
    } catch (const std::runtime_error&) {
    }
    return false;
}

Json emitir_da_venda(Sessao& sessao, int64_t venda_id, std::string_view modo_nfce, std::string_view senha, bool imprimir,
                     std::optional<int> vias) {
    // A sale whose note waits in contingency already has its document.
    {
        auto venda = sessao.obter<Venda>(venda_id);
        std::shared_ptr<NotaSaida> n =
            venda && venda->nota_saida_id ? sessao.obter<NotaSaida>(*venda->nota_saida_id) : nullptr;
        sessao.rollback();
        if (n && venda->chave_nfce && n->status != "Autorizada")
            return Json{{"ok", true}, {"ja_emitida", true}, {"chave", *venda->chave_nfce}, {"nota_id", n->id},
                        {"situacao", n->status}};
    }
    if (modo_nfce == "ModoContingencia")
        return _nova_nota(sessao, venda_id, std::nullopt, JUSTIFICATIVA_MODO_CONTINGENCIA, imprimir, vias, nullptr);
    if (offline_desde()) {
        // Offline already: no wait for a send that cannot go. An open attempt is replaced.
        auto venda = sessao.obter<Venda>(venda_id);
        std::optional<int64_t> aberta;
        if (venda && venda->nota_saida_id)
            if (auto n = sessao.obter<NotaSaida>(*venda->nota_saida_id); n && n->status == "Rascunho" && n->chave)
                aberta = n->id;
        sessao.rollback();
        return _nova_nota(sessao, venda_id, aberta, JUSTIFICATIVA_SEM_COMUNICACAO, imprimir, vias, nullptr);
    }
    Json r = nfce_service::emitir_da_venda(sessao, venda_id, senha, imprimir);
    if (r.value("ok", false) || !r.contains("nota_id") || !r["nota_id"].is_number_integer()) return r;
    const int64_t nota_id = r["nota_id"].get<int64_t>();
    auto n = sessao.obter<NotaSaida>(nota_id);
    sessao.rollback();
    if (!n || n->modelo != "65") return r;
    Alcance alcance = Alcance::Outra;
    // Left open with its key: the outcome is unknown (a timeout, a lot without result) unless the
    // failure says plainly that nothing was reached.
    if (n->status == "Rascunho" && n->chave)
        alcance = alcance_da_falha(n->motivo_rejeicao.value_or("")) == Alcance::Ninguem ? Alcance::Ninguem : Alcance::Talvez;
    else if (n->status == "Rejeitada" && r.contains("codigo") && r["codigo"].is_number_integer())
        alcance = alcance_do_cstat(r["codigo"].get<int>());
    if (alcance == Alcance::Outra) return r;
    marcar_offline(n->data_emissao);
    if (alcance == Alcance::Ninguem)
        return _converter(sessao, venda_id, nota_id, JUSTIFICATIVA_SEM_COMUNICACAO, imprimir, vias, r);
    return _nova_nota(sessao, venda_id, nota_id, JUSTIFICATIVA_SEM_COMUNICACAO, imprimir, vias, r);
}

Ajustes ajustes(Sessao& sessao) {
    auto e = sessao.primeiro<Empresa>("ORDER BY id");
    const Empresa padrao;
    const Empresa& f = e ? *e : padrao;
    return {static_cast<int>(f.contingencia_intervalo_minutos), static_cast<int>(f.contingencia_prazo_horas),
            f.contingencia_via_loja};
}

int64_t nfce_pendentes(Sessao& sessao) {
    auto v = sessao.escalar("SELECT COUNT(*) FROM notas_saida WHERE modelo = '65' AND status = ? AND ativo = 1 AND " +
                                std::string(SO_NOTAS_DESTA_ESTACAO),
                            {std::string(SITUACAO_CONTINGENCIA)});
    return v ? std::get<int64_t>(*v) : 0;
}

std::optional<Instante> nfce_ultima_transmissao(Sessao& sessao) {
    auto v = sessao.escalar("SELECT MAX(data_autorizacao) FROM notas_saida WHERE modelo = '65' AND xml_contingencia IS NOT "
                            "NULL AND data_autorizacao IS NOT NULL");
    if (!v || !std::holds_alternative<std::string>(*v)) return std::nullopt;
    return ler_iso8601(std::get<std::string>(*v));
}

void alertar_prazo(Sessao& sessao, Instante agora, int prazo_horas) {
    auto notas = sessao.consultar<NotaSaida>("WHERE modelo = '65' AND status = ? AND ativo = 1 AND " +
                                                 std::string(SO_NOTAS_DESTA_ESTACAO) + " ORDER BY data_emissao, id",
                                             {std::string(SITUACAO_CONTINGENCIA)});
    if (notas.empty()) return;
    int perto = 0, vencidas = 0;
    for (auto& n : notas) {
        Prazo p = situacao_do_prazo(n->data_emissao, agora, prazo_horas);
        perto += p == Prazo::PertoDoFim;
        vencidas += p == Prazo::Vencido;
    }
    std::string mensagem = fmt::format("{} NFC-e emitida(s) em contingência aguardam transmissão à SEFAZ (prazo de {} horas "
                                       "da emissão); a mais antiga é a {}.",
                                       notas.size(), prazo_horas, _descricao(*notas.front()));
    if (vencidas) mensagem += fmt::format(" {} já passaram do prazo: transmita assim que possível.", vencidas);
    else if (perto) mensagem += fmt::format(" {} perto do fim do prazo.", perto);
    bool forte = perto || vencidas;
    sistema_service::registrar_alerta(sessao, "nfce_contingencia_prazo",
                                      forte ? "NFC-e em contingência perto do fim do prazo" : "NFC-e em contingência pendentes",
                                      mensagem, "Fiscal", forte ? "Critico" : "Aviso");
}

Json transmitir_contingencia(Sessao& sessao, const OpcoesFila& opcoes) {
    std::lock_guard<std::mutex> um_por_vez(_fila_do_processo);
    // Every step has a session of its own on the same file: what another program committed in
    // between is read afresh, never served from what an earlier step loaded.
    const std::shared_ptr<Motor> motor = sessao.motor();
    Andamento a;
    std::optional<Conversa> conversa;
    std::set<int64_t> vistas;
    try {
        for (;;) {
            bool consultar_antes = false;
            auto n = _reservar(motor, vistas, opcoes, consultar_antes);
            if (!n) break;
            vistas.insert(n->id);
            if (!conversa) {
                try {
                    Sessao configuracao(motor);
                    conversa = _abrir(configuracao);
                } catch (...) {
                    // Nothing was sent: the claim goes back as it was found (kept dead when it was).
                    Sessao de_volta(motor);
                    de_volta.iniciar_escrita();
                    auto nota = de_volta.obter<NotaSaida>(n->id);
                    if (consultar_antes) nota->transmissao_reservada = fmt::format("{}|0|{}", _maquina(), iso8601(agora_utc()));
                    else nota->transmissao_reservada.reset();
                    de_volta.commit();
                    throw;
                }
            }
            if (_transmitir_uma(motor, *conversa, *n, consultar_antes, a) == Desfecho::SemComunicacao) break;
        }
        if (conversa && !a.erro) _resolver_tentativas(motor, *conversa);
    } catch (const acbr::config::ConfiguracaoFiscalError& e) {
        a.erro = e.what();
    } catch (const acbr::AcbrIndisponivelError& e) {
        a.erro = e.what();
    } catch (const acbr::AcbrLibError& e) {
        a.erro = fmt::format("Sem comunicação com a SEFAZ: {}", e.mensagem().empty() ? e.what() : e.mensagem());
    }
    conversa.reset();
    for (auto& [n, motivo] : a.alertas) {
        const bool tarde = motivo.rfind("autorizada", 0) == 0;
        Sessao s(motor);
        sistema_service::registrar_alerta(s, fmt::format("nfce_contingencia_{}", n->id),
                                          tarde ? "NFC-e em contingência autorizada fora do prazo"
                                                : "NFC-e em contingência rejeitada",
                                          fmt::format("{}: {}.", _descricao(*n), motivo), "Fiscal", tarde ? "Aviso" : "Critico");
    }
    Sessao fim(motor);
    const int prazo = opcoes.prazo_horas ? *opcoes.prazo_horas : ajustes(fim).prazo_horas;
    fim.rollback();
    alertar_prazo(fim, agora_utc(), prazo);
    Json r{{"ok", !a.erro},
           {"transmitidas", a.transmitidas},
           {"autorizadas", a.autorizadas},
           {"rejeitadas", a.rejeitadas},
           {"pendentes", nfce_pendentes(fim)},
           {"recusas", a.recusas}};
    if (a.erro) r["erro"] = *a.erro;
    return r;
}

}  // namespace pelmar::core::nfce_contingencia
