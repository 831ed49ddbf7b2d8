#include "pelmar_core/services/fiscal/nfce_contingencia_service.h"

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
#include "pelmar_core/services/fiscal/reserva.h"
#include "pelmar_core/services/sistema/sistema_service.h"

namespace fs = std::filesystem;

namespace pelmar::core::nfce_contingencia {

namespace {

// One run per process at a time: the timer and an operator's "transmit now" share the queue.
std::mutex _fila_do_processo;

constexpr std::string_view _JUSTIFICATIVA_SUBSTITUICAO = "Venda emitida de novo em contingência off-line";
constexpr std::string_view _JUSTIFICATIVA_INUTILIZACAO = "Tentativa sem resposta da SEFAZ, substituída em contingência";

std::string _reserva_minha(Instante agora) { return reserva_de_envio::minha(agora); }

// A claim still held by a live program of this machine, younger than the validity. A claim of
// this very process is never alive here: the process runs one queue at a time.
bool _reserva_viva(const std::string& reserva, Instante agora, std::chrono::seconds validade) {
    return reserva_de_envio::viva(reserva, agora, validade);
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
    // The authority answered something (any status but 108/109): the station is online again.
    bool alcancou = false;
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
        n->transmissao_reservada = reserva_de_envio::abandonada(agora_utc());
        sessao.commit();
        return Desfecho::SemComunicacao;
    }

    if (r.cstat != 0 && alcance_do_cstat(r.cstat) != Alcance::Ninguem) a.alcancou = true;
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

std::string _cnpj(const Conversa& c) {
    std::string cnpj;
    for (char ch : c.empresa->cnpj.value_or("")) if (ch >= '0' && ch <= '9') cnpj += ch;
    return cnpj;
}

// Voids the number of a key the authority never received (102, or 256 when voided already).
bool _inutilizar(Conversa& c, const std::string& cnpj, const std::string& chave, std::string_view justificativa) {
    int ano = std::atoi(chave.substr(2, 2).c_str());
    int serie = std::atoi(chave.substr(22, 3).c_str());
    int numero = std::atoi(chave.substr(25, 9).c_str());
    Resposta r = _resposta(c.biblioteca->chamar_com_resposta("Inutilizar", cnpj, std::string(justificativa), ano, 65, serie,
                                                             numero, numero),
                           "Inutilizacao");
    return r.cstat == 102 || r.cstat == 256;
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
        // An attempt another thread got authorized after its offline twin was drawn is a second
        // document of the sale all the same: cancelled by substitution like an open one.
        if (t && (t->status == "Rascunho" || t->status == "Autorizada") && t->chave && t->chave->size() == 44 && n->chave)
            pendentes.push_back({t->id, *t->chave, *n->chave});
    }
    leitura.fechar();
    const std::string cnpj = _cnpj(c);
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
            if (_inutilizar(c, cnpj, p.chave_tentativa, _JUSTIFICATIVA_INUTILIZACAO)) situacao = "Inutilizada";
        } else if (consulta.cstat == 101 || consulta.cstat == 135) {
            situacao = "Cancelada";
        }
        if (situacao.empty()) continue;
        Sessao sessao(motor);
        sessao.iniciar_escrita();
        auto t = sessao.obter<NotaSaida>(p.tentativa_id);
        if (t && (t->status == "Rascunho" || (t->status == "Autorizada" && situacao == "Cancelada"))) {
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

constexpr std::string_view _JUSTIFICATIVA_INTERROMPIDA = "Tentativa interrompida; a venda tem outro documento fiscal";
constexpr std::string_view _JUSTIFICATIVA_DUPLICIDADE = "NFC-e emitida em duplicidade para a mesma venda";

// A draft of a counter sale whose send was cut off, settled against the register while the
// sale holds another note (authorized online): its number voided when the authority never got
// it, the second document of the sale cancelled when it did.
void _resolver_rascunho_sobrando(const std::shared_ptr<Motor>& motor, Conversa& c, int64_t id, const std::string& chave,
                                 const NotaSaida& da_venda, Andamento& a) {
    Resposta consulta = _resposta(c.biblioteca->chamar_com_resposta("Consultar", chave, false), "Consulta");
    ++a.transmitidas;
    if (consulta.cstat) a.alcancou = true;
    const std::string cnpj = _cnpj(c);
    std::string situacao, motivo;
    std::optional<std::string> protocolo;
    if (consulta.cstat == 217) {
        if (_inutilizar(c, cnpj, chave, _JUSTIFICATIVA_INTERROMPIDA))
            situacao = "Inutilizada", motivo = fmt::format("Número inutilizado; a venda tem a NFC-e {}", da_venda.chave.value_or("?"));
    } else if (_autorizada(consulta.cstat)) {
        Resposta r = _resposta(c.biblioteca->chamar_com_resposta("Cancelar", chave, std::string(_JUSTIFICATIVA_DUPLICIDADE),
                                                                 cnpj, 1),
                               "Cancelamento");
        if (r.cstat == 135 || r.cstat == 218)
            situacao = "Cancelada", protocolo = consulta.protocolo,
            motivo = fmt::format("Cancelada: segunda NFC-e da venda, que tem a {}", da_venda.chave.value_or("?"));
    } else if (consulta.cstat == 101 || consulta.cstat == 135) {
        situacao = "Cancelada", motivo = fmt::format("Cancelada; a venda tem a NFC-e {}", da_venda.chave.value_or("?"));
    }
    if (situacao.empty()) return;
    Sessao sessao(motor);
    sessao.iniciar_escrita();
    if (auto t = sessao.obter<NotaSaida>(id); t && t->status == "Rascunho") {
        t->status = situacao;
        t->motivo_rejeicao = motivo;
        t->transmissao_reservada.reset();
        if (protocolo && !protocolo->empty()) t->protocolo = protocolo;
        if (situacao == "Cancelada") a.alertas.emplace_back(t, motivo);
    }
    sessao.commit();
}

// The drafts of counter sales whose send was cut off (a program killed between the draft's
// commit and the answer): the authority's register decides before anything is sent again. A
// sale without a document gets its draft (recorded when the authority has it, sent again with
// the same number and key when it never got it); a sale whose offline note came meanwhile gets
// the draft as the attempt that note replaces; a sale with another authorized note keeps it.
// Drafts a live program (this one's counter included) is sending are left alone. Stops at the
// first failure to reach the authority, with `a.erro`.
void _resolver_rascunhos(const std::shared_ptr<Motor>& motor, Conversa& c, const OpcoesFila& o, Andamento& a) {
    std::vector<int64_t> ids;
    {
        Sessao leitura(motor);
        std::set<int64_t> substituidas;
        for (auto& n : leitura.consultar<NotaSaida>("WHERE tentativa_aberta_id IS NOT NULL"))
            substituidas.insert(*n->tentativa_aberta_id);
        const Instante agora = agora_utc();
        for (auto& n : leitura.consultar<NotaSaida>("WHERE modelo = '65' AND status = 'Rascunho' AND chave IS NOT NULL AND "
                                                    "venda_id IS NOT NULL AND ativo = 1 ORDER BY id")) {
            if (substituidas.count(n->id)) continue;
            if (n->transmissao_reservada &&
                reserva_de_envio::viva(*n->transmissao_reservada, agora, o.validade_reserva, true))
                continue;
            ids.push_back(n->id);
        }
    }
    for (int64_t id : ids) try {
        Sessao s(motor);
        auto d = s.obter<NotaSaida>(id);
        auto v = d && d->venda_id ? s.obter<Venda>(*d->venda_id) : nullptr;
        if (!d || !v || d->status != "Rascunho" || !d->chave) continue;
        std::shared_ptr<NotaSaida> outra =
            v->nota_saida_id && *v->nota_saida_id != id ? s.obter<NotaSaida>(*v->nota_saida_id) : nullptr;
        const std::string chave = *d->chave;
        const bool emite = v->status != "Cancelada" && v->tipo == "Venda";
        s.rollback();
        if (outra && outra->xml_contingencia) {
            Sessao w(motor);
            w.iniciar_escrita();
            if (auto n = w.obter<NotaSaida>(outra->id); n && !n->tentativa_aberta_id) n->tentativa_aberta_id = id;
            w.commit();
            continue;
        }
        if (outra && outra->status == "Autorizada") {
            _resolver_rascunho_sobrando(motor, c, id, chave, *outra, a);
            continue;
        }
        if (outra) continue;  // the sale names another open note: its next issue settles both
        Sessao f(motor);
        // Consulted first; sent again (same number and key) only when the authority never got it.
        Json r = emite ? fiscal_service::transmitir(f, id, "", false) : fiscal_service::consultar(f, id, "");
        ++a.transmitidas;
        if (r["codigo"].is_number_integer() && alcance_do_cstat(r["codigo"].get<int>()) != Alcance::Ninguem) a.alcancou = true;
        const std::string situacao = r.value("situacao", std::string());
        if (situacao == "Autorizada") ++a.autorizadas;
        else if (situacao == "Rejeitada" && emite) ++a.rejeitadas;
        if (!emite && r["codigo"].is_number_integer() && r["codigo"].get<int>() == 217) {
            if (_inutilizar(c, _cnpj(c), chave, _JUSTIFICATIVA_INUTILIZACAO)) {
                Sessao w(motor);
                w.iniciar_escrita();
                if (auto t = w.obter<NotaSaida>(id); t && t->status == "Rascunho") {
                    t->status = "Inutilizada";
                    t->motivo_rejeicao = "Número inutilizado: a venda foi cancelada antes da nota";
                    t->transmissao_reservada.reset();
                }
                w.commit();
            }
        }
    } catch (const fiscal_service::EnvioIncertoError& e) {
        a.erro = fmt::format("Sem comunicação com a SEFAZ: {}", e.what());
        return;
    } catch (const acbr::AcbrLibError& e) {
        if (alcance_da_falha(e.what()) == Alcance::Outra) continue;
        a.erro = fmt::format("Sem comunicação com a SEFAZ: {}", e.mensagem().empty() ? e.what() : e.mensagem());
        return;
    } catch (const fiscal_service::FiscalError& e) {
        // This draft cannot be settled now (a consult refused, a note changed meanwhile): the
        // next run tries again.
        if (alcance_da_falha(e.what()) != Alcance::Outra) {
            a.erro = fmt::format("Sem comunicação com a SEFAZ: {}", e.what());
            return;
        }
    } catch (const fiscal_service::FiscalIndisponivelError& e) {
        a.erro = e.what();
        return;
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
        auto venda = sessao.obter<Venda>(venda_id);
        // Converted only while it is still the sale's open attempt and the sale has no document.
        if (!n || n->status == "Autorizada" || n->status == "Cancelada" || (venda && venda->chave_nfce && !venda->chave_nfce->empty())) {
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

// The answer for a sale that holds its NFC-e already, or none.
std::optional<Json> _ja_emitida(Sessao& sessao, const std::shared_ptr<Venda>& venda) {
    if (!venda || !venda->chave_nfce || venda->chave_nfce->empty()) return std::nullopt;
    auto n = venda->nota_saida_id ? sessao.obter<NotaSaida>(*venda->nota_saida_id) : nullptr;
    return Json{{"ok", true},
                {"ja_emitida", true},
                {"chave", *venda->chave_nfce},
                {"nota_id", n ? Json(n->id) : Json(nullptr)},
                {"situacao", n ? n->status : std::string("Autorizada")}};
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
        // Read under the write lock: another program may have given the sale its note meanwhile.
        if (auto ja = _ja_emitida(sessao, venda)) {
            sessao.rollback();
            return *ja;
        }
        auto itens = sessao.consultar<VendaItem>("WHERE venda_id = ? ORDER BY id", {venda_id});
        // Every failure below rolls the transaction back whole: its flushes need no savepoint.
        sessao.escrita_inteira();
        auto m = nota_da_venda::montar_nota(sessao, *venda, itens, nota_da_venda::NFCE, venda->cliente_id);
        auto faltando = nota_da_venda::_faltando_para_emitir(m);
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

namespace {
Json _depois_do_envio(Sessao& sessao, int64_t venda_id, Json r, bool imprimir, std::optional<int> vias);
}  // namespace

Json emitir_da_venda(Sessao& sessao, int64_t venda_id, std::string_view modo_nfce, std::string_view senha, bool imprimir,
                     std::optional<int> vias) {
    // A sale that holds its NFC-e (authorized, or waiting in contingency) already has its
    // document: no path, offline ones included, draws a second.
    {
        auto ja = _ja_emitida(sessao, sessao.obter<Venda>(venda_id));
        sessao.rollback();
        if (ja) return *ja;
    }
    const bool modo = modo_nfce == "ModoContingencia";
    if (modo || offline_desde()) {
        // Offline at once: no wait for a send that cannot go. The sale's open attempt (it may
        // have reached the authority) is the one the offline note replaces.
        std::optional<int64_t> aberta;
        if (auto venda = sessao.obter<Venda>(venda_id))
            if (auto n = nota_da_venda::tentativa_aberta(sessao, *venda, nota_da_venda::NFCE.codigo)) {
                // Being sent right now (another program, the queue's thread): its answer may
                // be the sale's document, so no offline twin is drawn beside it.
                if (n->transmissao_reservada &&
                    reserva_de_envio::viva(*n->transmissao_reservada, agora_utc(), reserva_de_envio::VALIDADE, true)) {
                    sessao.rollback();
                    return Json{{"ok", false},
                                {"erro", fmt::format("A nota nº {} desta venda está sendo transmitida; tente de novo em "
                                                     "instantes.",
                                                     n->numero.value_or("?"))},
                                {"nota_id", n->id},
                                {"em_transmissao", true}};
                }
                aberta = n->id;
            }
        sessao.rollback();
        return _nova_nota(sessao, venda_id, aberta, modo ? JUSTIFICATIVA_MODO_CONTINGENCIA : JUSTIFICATIVA_SEM_COMUNICACAO,
                          imprimir, vias, nullptr);
    }
    return _depois_do_envio(sessao, venda_id, nfce_service::emitir_da_venda(sessao, venda_id, senha, imprimir), imprimir,
                            vias);
}

EmissaoNaVenda::EmissaoNaVenda(std::string modo_nfce) : modo_(std::move(modo_nfce)) {}

std::function<void(Sessao&, const Venda&, const std::vector<std::shared_ptr<VendaItem>>&,
                   const std::vector<std::shared_ptr<VendaPagamento>>&)>
EmissaoNaVenda::passo() {
    return [this](Sessao& s, const Venda& venda, const std::vector<std::shared_ptr<VendaItem>>& itens,
                  const std::vector<std::shared_ptr<VendaPagamento>>& partes) {
        avaliada_ = false;
        rascunho_.reset();
        try {
            emite_ = nfce_service::habilitada(s);
            avaliada_ = true;
        } catch (const std::exception&) {
            // Read again after the commit, where a failure is the to answer.
            return;
        }
        if (!emite_ || modo_ == "ModoContingencia" || offline_desde()) return;
        rascunho_ = nota_da_venda::rascunho_na_venda(s, venda, itens, partes, nota_da_venda::NFCE);
    };
}

Json EmissaoNaVenda::emitir(Sessao& sessao, int64_t venda_id, std::string_view senha, bool imprimir) {
    sessao.rollback();
    if (!avaliada_) {
        emite_ = nfce_service::habilitada(sessao);
        avaliada_ = true;
        sessao.rollback();
    }
    if (!emite_) return nullptr;
    if (!rascunho_ || rascunho_->montada.nota->venda_id != venda_id) return emitir_da_venda(sessao, venda_id, modo_, senha, imprimir);
    auto rascunho = std::move(rascunho_);
    return _depois_do_envio(sessao, venda_id, nota_da_venda::emitir_rascunho(sessao, *rascunho, nota_da_venda::NFCE, senha, imprimir),
                            imprimir, std::nullopt);
}

namespace {

// After the ordinary send: a note whose send reached nobody becomes the contingency note, one
// that may have reached the authority is kept as the attempt a new contingency note replaces;
// any other answer is the issue's.
Json _depois_do_envio(Sessao& sessao, int64_t venda_id, Json r, bool imprimir, std::optional<int> vias) {
    if (r.value("ok", false) || r.value("em_transmissao", false) || !r.contains("nota_id") ||
        !r["nota_id"].is_number_integer())
        return r;
    const int64_t nota_id = r["nota_id"].get<int64_t>();
    auto n = sessao.obter<NotaSaida>(nota_id);
    sessao.rollback();
    if (!n || n->modelo != "65") return r;
    // How far the send went decides: the issue says so when it failed on the way, an answer
    // without any status may have been received, and 108/109 reached nobody. Anything else (a
    // refusal, the library refusing the document, a certificate) is no reason to go offline.
    Alcance alcance = Alcance::Outra;
    if (r.contains("alcance"))
        alcance = r["alcance"] == "ninguem" ? Alcance::Ninguem : Alcance::Talvez;
    else if (r.value("situacao", std::string()) == "Desconhecido")
        alcance = Alcance::Talvez;
    else if (n->status == "Rejeitada" && r.contains("codigo") && r["codigo"].is_number_integer())
        alcance = alcance_do_cstat(r["codigo"].get<int>());
    if (alcance == Alcance::Outra || (n->status != "Rascunho" && n->status != "Rejeitada") || !n->chave) return r;
    marcar_offline(n->data_emissao);
    if (alcance == Alcance::Ninguem)
        return _converter(sessao, venda_id, nota_id, JUSTIFICATIVA_SEM_COMUNICACAO, imprimir, vias, r);
    return _nova_nota(sessao, venda_id, nota_id, JUSTIFICATIVA_SEM_COMUNICACAO, imprimir, vias, r);
}

}  // namespace

Ajustes ajustes(Sessao& sessao) {
    auto e = sessao.primeiro<Empresa>("ORDER BY id");
    const Empresa padrao;
    const Empresa& f = e ? *e : padrao;
    return {static_cast<int>(f.contingencia_intervalo_minutos), static_cast<int>(f.contingencia_prazo_horas),
            f.contingencia_via_loja};
}

int64_t a_resolver(Sessao& sessao) {
    auto v = sessao.escalar(
        "SELECT (SELECT COUNT(*) FROM notas_saida WHERE modelo = '65' AND status = 'Rascunho' AND chave IS NOT NULL AND "
        "venda_id IS NOT NULL AND ativo = 1) + (SELECT COUNT(*) FROM notas_saida n JOIN notas_saida t ON t.id = "
        "n.tentativa_aberta_id WHERE n.modelo = '65' AND n.status = 'Autorizada' AND n.xml_contingencia IS NOT NULL AND "
        "t.status IN ('Rascunho', 'Autorizada'))");
    return v ? std::get<int64_t>(*v) : 0;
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
                    if (consultar_antes) nota->transmissao_reservada = reserva_de_envio::abandonada(agora_utc());
                    else nota->transmissao_reservada.reset();
                    de_volta.commit();
                    throw;
                }
            }
            if (_transmitir_uma(motor, *conversa, *n, consultar_antes, a) == Desfecho::SemComunicacao) break;
        }
        Sessao contagem(motor);
        const bool resolver = !a.erro && a_resolver(contagem) > 0;
        contagem.fechar();
        if (resolver) {
            if (!conversa) {
                Sessao configuracao(motor);
                conversa = _abrir(configuracao);
            }
            _resolver_rascunhos(motor, *conversa, opcoes, a);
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
    // Whatever the authority answered, it is reachable: the next sale is sent as usual instead
    // of going offline until the probe.
    if (a.alcancou) marcar_online();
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
