// The exported C interface of libacbrnfe64.so: the functions the binding calls, each with the
// handle first, returning 0 or a positive number on success and a negative one on failure (the
// message then waits in UltimoRetorno). Text answers follow the buffer protocol: an answer of L
// bytes is copied when it fits, the size is set to L, and a repeated call that brings a buffer
// of that size is served from the answer the handle kept, so Enviar and Cancelar never act twice.
// Nothing escapes as an exception and a bad handle is refused, never dereferenced.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "certificado.h"
#include "danfe.h"
#include "documento.h"
#include "falhas.h"
#include "ini.h"
#include "protocolo.h"
#include "sefaz.h"
#include "util.h"

// C linkage keeps the plain names the binding looks up, and default visibility keeps these
// functions exported even in a build that hides its other symbols.
#define EXPORTA extern "C" __attribute__((visibility("default")))

namespace acbr_emulador {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

const char* const PRODUCAO_RECUSADA = "Ambiente de produção recusado: esta biblioteca atende apenas Homologação.";

// A document of the session in one of two states. CarregarINI stores just the INI, and doc stays
// empty until assinar_todos builds it; CarregarXML stores a ready doc and leaves the INI empty.
// Whenever assinado is true doc has a value, and Enviar relies on that when it dereferences doc
// without a test.
struct Carregado {
    // Kept as loaded, because signing and validating read it together with the configuration in
    // force at that moment.
    Ini ini;
    std::optional<Documento> doc;
    bool assinado = false;
};

using protocolo::Guardada;

// State behind one handle. Calls on an open handle reach it through protocolo.h, which holds the
// mutex until the call ends, so the functions below use the other members without locking.
struct Sessao {
    std::mutex mutex;
    // The path given to Inicializar; ConfigLer and ConfigGravar fall back to it when called
    // without one.
    std::string arquivo_config;
    Ini config;
    std::vector<Carregado> documentos;
    std::vector<Ini> eventos;  // one per CarregarEventoINI, sent by EnviarEvento
    // An answer too long for the caller's buffer, waiting for the same function with the same
    // arguments; a different call through com_resposta or sem_resposta discards it.
    std::optional<Guardada> guardada;
    // Text for UltimoRetorno: the last answer, the last error message, or OK after a call without
    // an answer.
    std::string ultimo;
    // Kept open between signatures. Code that changes [DFe] has to reset it, since certificado()
    // compares only the password and would miss a new PFX path.
    std::optional<Certificado> certificado;
};

// A handle's session while it is alive (its lock held).
using Acesso = protocolo::Acesso<Sessao>;

// Turns a null C string into an empty one, since building a std::string from a null pointer is
// undefined.
std::string txt(const char* p) { return p ? p : ""; }

// The shared protocol over this library's session (protocolo.h). A function with a text answer, under the buffer protocol.
int com_resposta(void* h, const char* funcao, const std::string& argumentos, char* buf, int* tamanho,
                 const std::function<std::string(Sessao&)>& produzir) {
    return protocolo::com_resposta<Sessao>(h, funcao, argumentos, buf, tamanho, produzir);
}

// Drops the kept answer before the body runs, so loading or clearing documents between two equal
// Enviar calls makes the second one act anew.
int sem_resposta(void* h, const std::function<void(Sessao&)>& corpo) { return protocolo::sem_resposta<Sessao>(h, corpo); }

// ---- configuration ----

void ler_config(Sessao& s, const std::string& caminho) {
    // An empty path leaves the configuration as it is, which is how Inicializar without a file
    // starts on the defaults.
    if (caminho.empty()) return;
    std::error_code ec;
    if (!fs::exists(caminho, ec)) return;  // a new file: everything at its default
    auto t = ler_arquivo(caminho);
    if (!t) throw Falha("O arquivo de configuração " + caminho + " não pôde ser lido.");
    // Read out before the whole configuration is replaced, or there would be nothing left to put
    // back.
    std::optional<std::string> senha = s.config.valor("DFe", "Senha");
    s.config = Ini::ler(*t);
    // The password lives only in the open handle: a file read again does not erase it.
    if (senha && !s.config.valor("DFe", "Senha")) s.config.definir("DFe", "Senha", *senha);
    // The new [DFe] may name another PFX file, so the certificate must be opened again at the next
    // use.
    s.certificado.reset();
}

// Reads a setting with a fallback, treating a key that is present but empty like a missing one:
// with TipoResposta left blank, formatar still gets its default 2.
std::string cfg(const Sessao& s, std::string_view secao, std::string_view chave, std::string_view padrao = {}) {
    auto v = s.config.valor(secao, chave);
    return v && !v->empty() ? *v : std::string(padrao);
}

// For settings without a default; para ends the message, telling the user what the value was
// needed for.
std::string exigir_cfg(const Sessao& s, std::string_view secao, std::string_view chave, std::string_view para) {
    std::string v = cfg(s, secao, chave);
    if (v.empty())
        throw Falha("[" + std::string(secao) + "] " + std::string(chave) + ": configuração ausente, necessária para " +
                    std::string(para) + ".");
    return v;
}

// Gathers what the authority's functions need from the configuration. It is built anew in each
// call, so a ConfigGravarValor counts from the next one, and callers build it before registering
// anything, so a missing setting fails early.
Servico servico(const Sessao& s) {
    Servico r;
    // [NFe] wins over [DFe]; the inner cfg supplies the fallback.
    std::string pasta = cfg(s, "NFe", "PathSalvar", cfg(s, "DFe", "PathSalvar"));
    if (pasta.empty()) throw Falha("[NFe] PathSalvar: configuração ausente, necessária para guardar os XML.");
    r.pasta_xml = pasta;
    // Anything but a literal 0 keeps the monthly folders, a missing key included.
    r.separar_por_mes = cfg(s, "NFe", "SepararPorMes", "1") != "0";
    r.uf = exigir_cfg(s, "DFe", "UF", "falar com a SEFAZ");
    return r;
}

// Every call that would reach the authority: homologation only.
void exigir_homologacao(const Sessao& s) {
    // A missing key falls back to 0, so a configuration that never chose an environment is refused
    // too; only the exact text 1 goes on.
    if (cfg(s, "NFe", "Ambiente", "0") != "1") throw Falha(PRODUCAO_RECUSADA);
}

// Gives the certificate for signing, opening the PFX on first use and again when the password has
// changed. The reference points into the session and ends with the next reset, so callers use it
// at once or copy what they need, as Enviar does with the CNPJ.
const Certificado& certificado(Sessao& s) {
    std::string arquivo = exigir_cfg(s, "DFe", "ArquivoPFX", "usar o certificado A1");
    std::string senha = cfg(s, "DFe", "Senha");
    if (!s.certificado || s.certificado->senha != senha) s.certificado = abrir_certificado(arquivo, senha);
    // Tested on each use and not just on opening, so a certificate that expires while the handle
    // is open stops signing.
    if (s.certificado->vence_em < std::time(nullptr)) {
        // Copied out before the reset destroys its owner, because the message still needs it.
        std::string validade = s.certificado->validade;
        s.certificado.reset();
        throw Falha("O certificado venceu em " + validade + ".");
    }
    return *s.certificado;
}

// Refuses an empty list up front. Enviar depends on it further on too, as the lot's answer takes
// its top fields from a first document.
void exigir_documentos(const Sessao& s, const char* funcao) {
    if (s.documentos.empty())
        throw Falha(std::string(funcao) + ": nenhuma NF-e carregada (use CarregarINI ou CarregarXML antes).");
}

// Signs what is still unsigned and leaves the rest alone. If one document fails, those before it
// stay signed and a second call resumes at the failing one.
void assinar_todos(Sessao& s) {
    exigir_documentos(s, "Assinar");
    for (auto& c : s.documentos) {
        // Signing again would replace XML that may already have been sent, and a document from
        // CarregarXML has no INI to build from.
        if (c.assinado) continue;
        // Built in a local value, so a throw in any step leaves no half-made doc in the list.
        Documento d = ler_documento_ini(c.ini, s.config);
        d.xml_assinado = assinar_nfe(xml_nfe(d), certificado(s));
        // Has to follow the signature, because the offline QR code depends on the digest of the
        // signed XML.
        if (d.mod == "65") completar_qrcode_offline(d, cfg(s, "NFe", "IdCSC"), cfg(s, "NFe", "CSC"));
        c.doc = std::move(d);
        c.assinado = true;
    }
}

// ---- answers ----

std::string formatar(const Sessao& s, const std::string& secao, const Json& campos) {
    // Type 2, also the default, gives one JSON object with the section as its single key; any
    // other value gives an INI section.
    if (cfg(s, "Principal", "TipoResposta", "2") == "2") return Json{{secao, campos}}.dump();
    std::string t = "[" + secao + "]\n";
    // Strings are written bare, as dump would wrap them in quotes. Numbers and arrays go through
    // dump, giving cStat=100 and a Demais list as JSON on one line.
    for (auto& [k, v] : campos.items()) t += k + "=" + (v.is_string() ? v.get<std::string>() : v.dump()) + "\n";
    return t;
}

// The fields come out in this order because Json is the ordered variant. State and environment
// become numbers, while the key stays text, as 44 digits fit no integer type.
Json campos(const Retorno& r) {
    Json j{{"cStat", r.cStat}, {"xMotivo", r.xMotivo}, {"chNFe", r.chNFe}, {"nProt", r.nProt}, {"dhRecbto", r.dhRecbto},
           {"tpAmb", std::atoi(r.tpAmb.c_str())}, {"verAplic", "PELMAR-HOM-4.00"}, {"cUF", std::atoi(r.cUF.c_str())}};
    // Only autorizar fills nRec, so the other answers have no such field.
    if (!r.nRec.empty()) j["nRec"] = r.nRec;
    if (!r.arquivo.empty()) j["Arquivo"] = r.arquivo;
    return j;
}

// Sleeps before the request is looked at and with the session's lock held, so other calls on this
// handle wait as well. A negative or unreadable argument counts as 0.
void simular_atraso(const std::optional<FalhaSimulada>& f) {
    if (f && f->tipo == "atraso_ms")
        std::this_thread::sleep_for(std::chrono::milliseconds(std::max(0, std::atoi(f->argumento.c_str()))));
}

// The authority judged and registered the lot, and its answer is slow to come back.
void simular_atraso_da_resposta(const std::optional<FalhaSimulada>& f) {
    if (f && f->tipo == "atraso_resposta_ms")
        std::this_thread::sleep_for(std::chrono::milliseconds(std::max(0, std::atoi(f->argumento.c_str()))));
}

// Called before anything is registered, so -10 means the request never took effect, unlike the -11
// of moldar.
void simular_conexao(const std::optional<FalhaSimulada>& f) {
    if (f && f->tipo == "sem_conexao") throw Falha("Não foi possível conectar à SEFAZ.", -10);
}

// The answer as the fault shapes it: lost after registering, empty, plain text or oversized.
std::string moldar(const std::optional<FalhaSimulada>& f, const std::string& resposta) {
    // Runs after the register was written: what a fault spoils here is the answer, not the
    // outcome.
    if (!f) return resposta;
    // The throw also drops any kept answer, so a retry runs for real: a note that had been
    // authorized comes back as 204 with its protocol.
    if (f->tipo == "timeout") throw Falha("A SEFAZ não respondeu a tempo (timeout); o pedido pode ter sido processado.", -11);
    if (f->tipo == "vazia") return "";
    if (f->tipo == "texto") return "Lote recebido pela SEFAZ de homologação; consulte o recibo.";
    if (f->tipo == "grande") {
        // Parsed without exceptions: an answer in INI form gives a discarded value, which is no
        // object, and gets the padding below instead.
        Json j = Json::parse(resposta, nullptr, false);
        if (j.is_object() && !j.empty()) {
            // The object has a single section, so begin() is that section and the filler lands
            // among its fields. With more than 9000 bytes, a caller with a smaller buffer is led
            // through the kept answer.
            j.begin().value()["Observacao"] = std::string(9000, 'x');
            return j.dump();
        }
        return resposta + std::string(9000, ' ');
    }
    return resposta;
}

// A lot taken in for processing whose result never comes back: nothing is judged, registered
// or saved, so neither the answer nor the XML folder holds a status.
std::optional<std::string> sem_retorno(const std::optional<FalhaSimulada>& f) {
    if (f && f->tipo == "sem_retorno") return std::string("Lote recebido pela SEFAZ de homologação; aguarde o processamento.");
    return std::nullopt;
}

// The status a fault imposes in place of the judgement. An argument that is not a positive number
// gives nothing, and the request is judged as usual.
std::optional<int> forcado(const std::optional<FalhaSimulada>& f) {
    if (!f) return std::nullopt;
    if (f->tipo == "rejeitar" || f->tipo == "denegar") {
        int c = std::atoi(f->argumento.c_str());
        if (c > 0) return c;
    }
    return std::nullopt;
}

// The answer of a lot: the first document's (or event's) fields at the top, the others in
// "Demais", then the lot's own status.
class Lote {
public:
    void juntar(Json j) {
        // A null primeiro_ means that nothing was added yet.
        if (primeiro_.is_null()) primeiro_ = std::move(j);
        else demais_.push_back(std::move(j));
    }
    // Empties the object, so it must be the last call on it. With three documents the first one's
    // fields are at the top and Demais holds two; with a single one there is no Demais.
    Json fechar(int lote, int cstat_lote) {
        primeiro_["idLote"] = lote;
        primeiro_["cStatLote"] = cstat_lote;
        primeiro_["xMotivoLote"] = motivo(cstat_lote);
        if (!demais_.empty()) primeiro_["Demais"] = std::move(demais_);
        return std::move(primeiro_);
    }

private:
    Json primeiro_;
    Json demais_ = Json::array();
};

// A path to an INI file is accepted as well as the text itself.
Ini ini_do_texto_ou_arquivo(const char* texto, const char* recusa) {
    std::string t = txt(texto);
    // A line break or an opening bracket marks INI text; anything else is taken as a path, so
    // nota.ini is opened while [a] is parsed.
    if (t.find('\n') == std::string::npos && t.find('[') == std::string::npos) {
        auto arquivo = ler_arquivo(t);
        if (!arquivo) throw Falha(recusa);
        t = *arquivo;
    }
    return Ini::ler(t);
}

// ---- printing ----

bool e_danfce(const Sessao& s, const Documento& d) {
    // TipoDANFE overrides the document's model; without it model 65 gets 4, a DANFCe, and the
    // others get 1.
    std::string tipo = cfg(s, "DANFE", "TipoDANFE", d.mod == "65" ? "4" : "1");
    return tipo == "4" || tipo == "5";
}

fs::path imprimir_pdf(const Sessao& s, const Documento& d) {
    std::string pasta = cfg(s, "DANFE", "PathPDF");
    if (pasta.empty()) throw Falha("[DANFE] PathPDF: configuração ausente, necessária para gravar o PDF.");
    // Named by the key, so printing a document again goes to the same file.
    fs::path arquivo = fs::path(pasta) / (d.chave + "-nfe.pdf");
    gravar_arquivo(arquivo, e_danfce(s, d) ? pdf_danfce(d) : pdf_danfe(d));
    return arquivo;
}

// A DANFCe also goes to the printer when DANFE.Impressora names a port (a device or file path).
void imprimir_na_porta(const Sessao& s, const Documento& d) {
    std::string porta = cfg(s, "DANFE", "Impressora");
    // A name without a slash is not taken as a path, so such a setting sends nothing and is no
    // error. The same goes for a document printed in the DANFE format.
    if (porta.find('/') == std::string::npos || !e_danfce(s, d)) return;
    std::string bytes = escpos_danfce(d);
    // The append and create flags serve a plain file used as the port: it need not exist, and each
    // copy is added after the last.
    int fd = ::open(porta.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) throw Falha("A porta da impressora " + porta + " não pôde ser aberta: " + std::strerror(errno));
    size_t feito = 0;
    while (feito < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + feito, bytes.size() - feito);
        // A signal can interrupt the write before any byte goes out, so trying again repeats
        // nothing.
        if (n < 0 && errno == EINTR) continue;
        // Leaves the loop instead of throwing, so the descriptor is closed before the byte count
        // reports the failure.
        if (n <= 0) break;
        // A device may take only part of the bytes; the next write starts where this one stopped.
        feito += size_t(n);
    }
    ::close(fd);
    if (feito != bytes.size()) throw Falha("A impressão na porta " + porta + " ficou incompleta.");
}

}  // namespace
}  // namespace acbr_emulador

using namespace acbr_emulador;

EXPORTA int NFE_Inicializar(void** handle, const char* arquivo_config, const char* /*chave_crypt*/) {
    // The configuration is read before the caller has a handle, so an error there has no
    // UltimoRetorno to wait in and shows only as -1.
    return protocolo::abrir<Sessao>(handle, arquivo_config, ler_config);
}

EXPORTA int NFE_Finalizar(void* handle) { return protocolo::fechar<Sessao>(handle); }

EXPORTA int NFE_UltimoRetorno(void* handle, char* buf, int* tamanho) {
    // Does not pass through com_resposta, which would overwrite ultimo and drop the kept answer.
    // Reading the message changes nothing in the session and can be repeated with a larger buffer.
    Acesso s(handle);
    if (!s || !tamanho) return -2;
    return protocolo::copiar(s->ultimo, buf, tamanho);
}

EXPORTA int NFE_Nome(void* handle, char* buf, int* tamanho) {
    // Even this call replaces the last message and drops an answer kept for another function.
    return com_resposta(handle, "Nome", "", buf, tamanho, [](Sessao&) { return std::string("ACBrLibNFe"); });
}

EXPORTA int NFE_Versao(void* handle, char* buf, int* tamanho) {
    return com_resposta(handle, "Versao", "", buf, tamanho,
                        [](Sessao&) { return std::string("1.0.0 (emulador Pelmar, homologação)"); });
}

EXPORTA int NFE_ConfigLer(void* handle, const char* arquivo) {
    return sem_resposta(handle, [&](Sessao& s) {
        std::string caminho = txt(arquivo).empty() ? s.arquivo_config : txt(arquivo);
        std::error_code ec;
        // ler_config accepts a missing file silently, which suits Inicializar; a reading asked for
        // by the caller has to report it.
        if (!caminho.empty() && !fs::exists(caminho, ec))
            throw Falha("ConfigLer: o arquivo de configuração " + caminho + " não existe.");
        ler_config(s, caminho);
    });
}

EXPORTA int NFE_ConfigGravar(void* handle, const char* arquivo) {
    return sem_resposta(handle, [&](Sessao& s) {
        std::string caminho = txt(arquivo).empty() ? s.arquivo_config : txt(arquivo);
        if (caminho.empty()) throw Falha("ConfigGravar: nenhum arquivo de configuração informado.");
        // The password is removed from a copy, as the open session still needs it to sign.
        Ini sem_senha = s.config;
        sem_senha.remover("DFe", "Senha");
        gravar_arquivo(caminho, sem_senha.texto());
    });
}

EXPORTA int NFE_ConfigLerValor(void* handle, const char* secao, const char* chave, char* buf, int* tamanho) {
    // The line break keeps the pair unambiguous when a repeat is recognized: a with bc and ab with
    // c join differently. An absent key answers with empty text, not an error.
    return com_resposta(handle, "ConfigLerValor", txt(secao) + "\n" + txt(chave), buf, tamanho, [&](Sessao& s) {
        if (txt(secao).empty() || txt(chave).empty()) throw Falha("ConfigLerValor: informe a seção e a chave.");
        return s.config.valor(txt(secao), txt(chave)).value_or("");
    });
}

EXPORTA int NFE_ConfigGravarValor(void* handle, const char* secao, const char* chave, const char* valor) {
    return sem_resposta(handle, [&](Sessao& s) {
        if (txt(secao).empty() || txt(chave).empty()) throw Falha("ConfigGravarValor: informe a seção e a chave.");
        s.config.definir(txt(secao), txt(chave), txt(valor));
        // A change in [DFe] may concern the PFX or its password, however the caller spells the
        // section, so the certificate is reopened at the next use.
        if (iguais_sem_caixa(txt(secao), "DFe")) s.certificado.reset();
    });
}

EXPORTA int NFE_StatusServico(void* handle, char* buf, int* tamanho) {
    return com_resposta(handle, "StatusServico", "", buf, tamanho, [](Sessao& s) {
        // The order shared by the functions that talk to the authority: delay, environment check,
        // lost connection, the request itself, then moldar on the answer. Keep it, as the meaning
        // of -10 and -11 depends on it.
        auto f = falha_de("StatusServico");
        simular_atraso(f);
        exigir_homologacao(s);
        simular_conexao(f);
        Retorno r = status_servico(servico(s));
        if (f && f->tipo == "paralisado") r.cStat = 108, r.xMotivo = motivo(108);
        if (auto c = forcado(f)) r.cStat = *c, r.xMotivo = motivo(*c);
        Json j = campos(r);
        j["tMed"] = 1;
        return moldar(f, formatar(s, "Status", j));
    });
}

EXPORTA int NFE_LimparLista(void* handle) {
    // Signed and unsigned documents go alike; loaded events stay.
    return sem_resposta(handle, [](Sessao& s) { s.documentos.clear(); });
}

EXPORTA int NFE_CarregarINI(void* handle, const char* texto) {
    return sem_resposta(handle, [&](Sessao& s) {
        Ini ini = ini_do_texto_ou_arquivo(texto, "CarregarINI: o texto não é um documento INI nem um arquivo legível.");
        if (ini.vazio()) throw Falha("CarregarINI: o texto não tem nenhuma seção de documento.");
        // The fields are not interpreted yet; that happens in Validar or Assinar, with the
        // configuration of that time.
        s.documentos.push_back({std::move(ini), std::nullopt, false});
    });
}

EXPORTA int NFE_Assinar(void* handle) {
    return sem_resposta(handle, [](Sessao& s) { assinar_todos(s); });
}

// Builds each unsigned document and discards the result: an error thrown by the reader is the
// verdict. Signed ones are skipped, having passed that reading already or come as XML.
EXPORTA int NFE_Validar(void* handle) {
    return sem_resposta(handle, [](Sessao& s) {
        exigir_documentos(s, "Validar");
        for (auto& c : s.documentos)
            if (!c.assinado) ler_documento_ini(c.ini, s.config);
    });
}

EXPORTA int NFE_Enviar(void* handle, int lote, bool imprimir, bool sincrono, bool zipado, char* buf, int* tamanho) {
    // Each argument is part of what makes a call a repeat, so another lot or print flag is a new
    // request. Lot 7, printed, synchronous and not zipped gives 7|1|1|0.
    std::string argumentos = std::to_string(lote) + "|" + std::to_string(imprimir) + "|" + std::to_string(sincrono) +
                             "|" + std::to_string(zipado);
    return com_resposta(handle, "Enviar", argumentos, buf, tamanho, [&](Sessao& s) {
        auto f = falha_de("Enviar");
        simular_atraso(f);
        exigir_homologacao(s);
        exigir_documentos(s, "Enviar");
        // Taken before signing, so a missing folder or state is reported while the documents are
        // still unchanged.
        Servico sv = servico(s);
        simular_conexao(f);
        // The whole list is signed before the first note is sent, so one with bad data stops the
        // call with nothing registered.
        assinar_todos(s);
        // Placed after signing and before autorizar: the documents stay signed, and a later Enviar
        // sends the same XML.
        if (auto texto = sem_retorno(f)) return *texto;
        // A paused service answers once for the whole lot, with no document judged or registered.
        if (f && f->tipo == "paralisado") {
            Retorno r = status_servico(sv);
            r.cStat = 108;
            r.xMotivo = motivo(108);
            return formatar(s, "Envio", campos(r));
        }
        // A list made up of signed XML skipped the certificate so far, but sending asks for it
        // here all the same.
        const std::string cnpj_cert = certificado(s).cnpj;
        Lote resposta;
        for (auto& c : s.documentos) {
            Retorno r = autorizar(*c.doc, sv, cnpj_cert, forcado(f));
            Json j = campos(r);
            // 100 and 150 are the authorized outcomes; a rejected, denied or repeated note is not
            // printed.
            if (imprimir && (r.cStat == 100 || r.cStat == 150)) {
                // A print failure never undoes the authorization: it is told inside the answer.
                try {
                    // The PDF comes first, so its path is in the answer even when the printer port
                    // then fails.
                    j["ArquivoPDF"] = imprimir_pdf(s, *c.doc).string();
                    imprimir_na_porta(s, *c.doc);
                } catch (const std::exception& e) {
                    j["ErroImpressao"] = e.what();
                }
            }
            resposta.juntar(std::move(j));
        }
        simular_atraso_da_resposta(f);
        // 104 is the status of the lot alone; each note keeps its own cStat, which may be a
        // rejection.
        return moldar(f, formatar(s, "Envio", resposta.fechar(lote, 104)));
    });
}

EXPORTA int NFE_Consultar(void* handle, const char* chave, bool extrair, char* buf, int* tamanho) {
    return com_resposta(handle, "Consultar", txt(chave) + "|" + std::to_string(extrair), buf, tamanho, [&](Sessao& s) {
        auto f = falha_de("Consultar");
        simular_atraso(f);
        exigir_homologacao(s);
        Servico sv = servico(s);
        simular_conexao(f);
        Retorno r = consultar(std::string(aparar(txt(chave))), sv);
        // Replaces code and text after a real lookup, so the protocol and date that were found
        // stay in the answer.
        if (auto c = forcado(f)) r.cStat = *c, r.xMotivo = motivo(*c);
        return moldar(f, formatar(s, "Consulta", campos(r)));
    });
}

EXPORTA int NFE_Cancelar(void* handle, const char* chave, const char* justificativa, const char* cnpj, int lote,
                         char* buf, int* tamanho) {
    std::string argumentos = txt(chave) + "|" + txt(justificativa) + "|" + txt(cnpj) + "|" + std::to_string(lote);
    return com_resposta(handle, "Cancelar", argumentos, buf, tamanho, [&](Sessao& s) {
        auto f = falha_de("Cancelar");
        simular_atraso(f);
        exigir_homologacao(s);
        Servico sv = servico(s);
        simular_conexao(f);
        Retorno r;
        // A forced status takes the place of the whole request: cancelar is not called and the
        // note keeps its situation in the register.
        if (auto c = forcado(f)) {
            r.chNFe = txt(chave);
            r.cStat = *c;
            r.xMotivo = motivo(*c);
        } else {
            r = cancelar(std::string(aparar(txt(chave))), txt(justificativa), txt(cnpj), sv);
        }
        Json j = campos(r);
        j["tpEvento"] = "110111";
        j["idLote"] = lote;
        return moldar(f, formatar(s, "Cancelamento", j));
    });
}

EXPORTA int NFE_CarregarXML(void* handle, const char* xml) {
    return sem_resposta(handle, [&](Sessao& s) {
        std::string arg(aparar(txt(xml)));
        std::string conteudo;
        // Exactly 44 digits are a key, text starting with an angle bracket is the XML itself, and
        // anything else is a path. The key is tested first, so a file whose name is 44 digits
        // needs its folder in front.
        if (arg.size() == 44 && todos_digitos(arg)) {
            Servico sv = servico(s);
            auto caminho = xml_autorizado(arg, sv);
            if (!caminho) throw Falha("CarregarXML: nenhum XML autorizado da chave " + arg + " na pasta " + sv.pasta_xml.string() + ".");
            conteudo = *ler_arquivo(*caminho);
        } else if (arg.rfind("<", 0) == 0) {
            conteudo = arg;
        } else {
            auto lido = ler_arquivo(arg);
            if (!lido) throw Falha("CarregarXML: o arquivo " + arg + " não existe ou não pôde ser lido.");
            conteudo = *lido;
        }
        // Filled apart from the list, so a throw while reading the XML leaves the list as it was.
        Carregado c;
        c.doc = ler_documento_xml(conteudo);
        // A signed document not yet authorized (an offline NFC-e) can be sent as it stands.
        c.doc->xml_assinado = elemento_nfe(conteudo);
        // Makes assinar_todos skip it, as there is no INI to build it from.
        c.assinado = true;
        s.documentos.push_back(std::move(c));
    });
}

EXPORTA int NFE_ImprimirPDF(void* handle) {
    return sem_resposta(handle, [](Sessao& s) {
        exigir_documentos(s, "ImprimirPDF");
        for (auto& c : s.documentos) {
            // A document from CarregarINI has no doc before signing. Those ahead of it in the list
            // have their PDFs by then.
            if (!c.doc) throw Falha("ImprimirPDF: assine ou carregue o XML do documento antes de imprimir.");
            imprimir_pdf(s, *c.doc);
        }
    });
}

// Opens the PFX anew and leaves the session's own certificate as it is.
EXPORTA int NFE_ObterCertificados(void* handle, char* buf, int* tamanho) {
    return com_resposta(handle, "ObterCertificados", "", buf, tamanho,
                        [](Sessao& s) {
                            // Listing describes an expired certificate too; only signing refuses it.
                            return linha_certificado(ler_certificado(exigir_cfg(s, "DFe", "ArquivoPFX", "usar o certificado A1"),
                                                                     cfg(s, "DFe", "Senha")));
                        });
}

EXPORTA int NFE_ObterXml(void* handle, int indice, char* buf, int* tamanho) {
    return com_resposta(handle, "ObterXml", std::to_string(indice), buf, tamanho, [&](Sessao& s) {
        exigir_documentos(s, "ObterXml");
        // Indexes start at 0 in loading order: with two documents, 0 and 1 are accepted.
        if (indice < 0 || size_t(indice) >= s.documentos.size())
            throw Falha("ObterXml: não há documento no índice " + std::to_string(indice) + ".");
        const Carregado& c = s.documentos[size_t(indice)];
        if (!c.doc || c.doc->xml_assinado.empty()) throw Falha("ObterXml: assine o documento antes de obter o XML.");
        return c.doc->xml_assinado;
    });
}

EXPORTA int NFE_Imprimir(void* handle, const char* /*impressora*/, int copias, const char* /*protocolo*/,
                         const char* /*preview*/, const char* /*marca_dagua*/, const char* /*via_consumidor*/,
                         const char* /*simplificado*/) {
    return sem_resposta(handle, [&](Sessao& s) {
        exigir_documentos(s, "Imprimir");
        for (auto& c : s.documentos) {
            if (!c.doc) throw Falha("Imprimir: assine ou carregue o XML do documento antes de imprimir.");
            imprimir_pdf(s, *c.doc);
            // At least one copy comes out, so 0 or a negative count prints once; the PDF is
            // written once whatever the count.
            for (int i = 0; i < std::max(1, copias); ++i) imprimir_na_porta(s, *c.doc);
        }
    });
}

EXPORTA int NFE_LimparListaEventos(void* handle) {
    return sem_resposta(handle, [](Sessao& s) { s.eventos.clear(); });
}

EXPORTA int NFE_CarregarEventoINI(void* handle, const char* texto) {
    return sem_resposta(handle, [&](Sessao& s) {
        Ini ini = ini_do_texto_ou_arquivo(texto, "CarregarEventoINI: o texto não é um evento INI nem um arquivo legível.");
        // EnviarEvento reads its fields from EVENTO001 alone, so each further event needs a call
        // of its own.
        if (!ini.tem_secao("EVENTO001")) throw Falha("CarregarEventoINI: seção [EVENTO001] ausente.");
        s.eventos.push_back(std::move(ini));
    });
}

// Sends every loaded event: cancellation (110111) and cancellation by substitution (110112).
EXPORTA int NFE_EnviarEvento(void* handle, int lote, char* buf, int* tamanho) {
    return com_resposta(handle, "EnviarEvento", std::to_string(lote), buf, tamanho, [&](Sessao& s) {
        auto f = falha_de("EnviarEvento");
        simular_atraso(f);
        exigir_homologacao(s);
        if (s.eventos.empty()) throw Falha("EnviarEvento: nenhum evento carregado (use CarregarEventoINI antes).");
        Servico sv = servico(s);
        simular_conexao(f);
        Lote resposta;
        for (const Ini& e : s.eventos) {
            auto campo = [&](std::string_view k) { return std::string(aparar(e.valor("EVENTO001", k).value_or(""))); };
            std::string tipo = campo("tpEvento");
            Retorno r;
            // Decided before the type is looked at, so a forced status also answers events of
            // other types and leaves the register alone.
            if (auto c = forcado(f)) {
                r.chNFe = campo("chNFe");
                r.cStat = *c;
                r.xMotivo = motivo(*c);
            } else if (tipo == "110111") {
                r = cancelar(campo("chNFe"), campo("xJust"), campo("CNPJ"), sv);
            } else if (tipo == "110112") {
                r = substituir(campo("chNFe"), campo("nProt"), campo("chNFeRef"), campo("xJust"), campo("CNPJ"), sv);
            } else {
                throw Falha("EnviarEvento: tpEvento '" + tipo + "' não é atendido (110111 ou 110112).");
            }
            Json j = campos(r);
            j["tpEvento"] = tipo;
            resposta.juntar(std::move(j));
        }
        // Cleared before moldar can throw: events already handled are not sent twice, and after a
        // simulated timeout the caller has to load them again. A short buffer does not need the
        // list, since the repeat gets the kept answer.
        s.eventos.clear();
        return moldar(f, formatar(s, "Evento", resposta.fechar(lote, 128)));
    });
}

EXPORTA int NFE_Inutilizar(void* handle, const char* cnpj, const char* justificativa, int ano, int modelo, int serie,
                           int inicial, int final, char* buf, int* tamanho) {
    std::string argumentos = txt(cnpj) + "|" + txt(justificativa) + "|" + std::to_string(ano) + "|" +
                             std::to_string(modelo) + "|" + std::to_string(serie) + "|" + std::to_string(inicial) + "|" +
                             std::to_string(final);
    return com_resposta(handle, "Inutilizar", argumentos, buf, tamanho, [&](Sessao& s) {
        auto f = falha_de("Inutilizar");
        simular_atraso(f);
        exigir_homologacao(s);
        Servico sv = servico(s);
        simular_conexao(f);
        Retorno r;
        if (auto c = forcado(f)) {
            r.cStat = *c;
            r.xMotivo = motivo(*c);
        } else {
            // The year may come with two or four digits: 25 and 2025 both give 25.
            r = inutilizar({txt(cnpj), txt(justificativa), ano % 100, modelo, serie, inicial, final}, sv);
        }
        return moldar(f, formatar(s, "Inutilizacao", campos(r)));
    });
}
