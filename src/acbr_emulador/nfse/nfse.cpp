// The exported C interface of libacbrnfse64.so: the functions the binding calls, each with the
// handle first, returning 0 on success and a negative number on failure (the message then waits
// in UltimoRetorno). Text answers follow the buffer protocol: an answer of L bytes is copied when
// it fits, the size is set to L, and a repeated call that brings a buffer of that size is served
// from the answer the handle kept, so Emitir and Cancelar never act twice. Nothing escapes as an
// exception and a bad handle is refused, never dereferenced.
//
// Test hooks only (the program never sets it): PELMAR_EMULADOR_NFSE = processando (the note is
// registered but the answer only says "processando", without Sucesso), sem_conexao (every call
// that would reach the provider fails), resposta_vazia (those calls answer an empty text).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include "certificado.h"
#include "ini.h"
#include "protocolo.h"
#include "provedor.h"
#include "util.h"

// C linkage keeps the names unmangled, so the binding finds them by their plain text; the
// visibility attribute exports them even when the rest is built hidden.
#define EXPORTA extern "C" __attribute__((visibility("default")))

namespace acbr_emulador::nfse {

namespace fs = std::filesystem;

namespace {

// Refusal for an Ambiente other than "1", a missing or empty one included, since ao_provedor then
// assumes "0".
const char* const PRODUCAO_RECUSADA = "Ambiente de produção: produção não é atendida; use Homologação.";
const char* const SEM_CONEXAO = "Não foi possível conectar ao provedor de NFS-e do município (sem conexão).";

using protocolo::Guardada;

// What one open handle remembers between calls: the configuration, the RPS waiting to be issued
// and the note chosen for printing.
struct Sessao {
    std::mutex mutex;
    // The path ConfigLer and ConfigGravar fall back to when the caller names none.
    std::string arquivo_config;
    Ini config;
    // Grows by one with each CarregarINI. Emitir reads it and leaves it as it is, so LimparLista
    // has to come before an unrelated batch; otherwise the RPS already converted come back as E10.
    std::vector<Rps> lista;
    std::optional<Json> carregada;  // the note CarregarXML loaded, for ImprimirPDF
    std::optional<Guardada> guardada;
    // The text UltimoRetorno copies out.
    std::string ultimo;
};

// A handle's session while it is alive (its lock held).
using Acesso = protocolo::Acesso<Sessao>;

// A null pointer from the caller reads as an empty string, so the exported functions treat null
// and "" alike.
std::string txt(const char* p) { return p ? p : ""; }

// Read from the environment at each use, so a test can change the hook between two calls on the
// same handle. An unset variable gives "", which matches no hook.
std::string gancho() {
    const char* v = std::getenv("PELMAR_EMULADOR_NFSE");
    return v ? std::string(aparar(v)) : std::string();
}

// The shared protocol over this library's session (protocolo.h). A function with a text answer, under the buffer protocol.
int com_resposta(void* h, const char* funcao, const std::string& argumentos, char* buf, int* tamanho,
                 const std::function<std::string(Sessao&)>& produzir) {
    return protocolo::com_resposta<Sessao>(h, funcao, argumentos, buf, tamanho, produzir);
}

int sem_resposta(void* h, const std::function<void(Sessao&)>& corpo) { return protocolo::sem_resposta<Sessao>(h, corpo); }

// An empty path or an absent file leaves the configuration as it was, which lets a handle be
// opened before its file exists; a file that exists but cannot be read is an error.
void ler_config(Sessao& s, const std::string& caminho) {
    if (caminho.empty()) return;
    std::error_code ec;
    if (!fs::exists(caminho, ec)) return;
    auto t = ler_arquivo(caminho);
    if (!t) throw Falha("O arquivo de configuração " + caminho + " não pôde ser lido.");
    // Taken before the next statement, which replaces the whole configuration rather than merging
    // it: values set by ConfigGravarValor but absent from the file are dropped, and the password
    // alone is put back.
    std::optional<std::string> senha = s.config.valor("DFe", "Senha");
    s.config = Ini::ler(*t);
    // The password lives only in the open handle: a file read again does not erase it.
    if (senha && !s.config.valor("DFe", "Senha")) s.config.definir("DFe", "Senha", *senha);
}

// A key that is present but empty counts as absent and yields `padrao`.
std::string cfg(const Sessao& s, std::string_view secao, std::string_view chave, std::string_view padrao = {}) {
    auto v = s.config.valor(secao, chave);
    return v && !v->empty() ? *v : std::string(padrao);
}

// [NFSe] PathSalvar wins over the one in [DFe]. The register and the XML files both live under
// this folder, so changing it in the configuration points the handle at another register.
fs::path pasta_salvar(const Sessao& s) {
    std::string p = cfg(s, "NFSe", "PathSalvar", cfg(s, "DFe", "PathSalvar"));
    if (p.empty()) throw Falha("[NFSe] PathSalvar: configuração ausente, necessária para o registro das notas.");
    return p;
}

// Punctuation is dropped because the register stores `prestador` as bare digits and compares it as
// text.
std::string cnpj_emitente(const Sessao& s) { return so_digitos(cfg(s, "NFSe", "Emitente.CNPJ")); }

// Every call that would reach the provider: homologation only, and the connection hook.
void ao_provedor(const Sessao& s) {
    // The environment is tested before the hook, so a production setting is refused with its own
    // message even while sem_conexao is set.
    if (cfg(s, "NFSe", "Ambiente", "0") != "1") throw Falha(PRODUCAO_RECUSADA);
    if (gancho() == "sem_conexao") throw Falha(SEM_CONEXAO);
}

// The A1 certificate opened with the handle's password; it must belong to the provider's CNPJ root.
void conferir_certificado(const Sessao& s, const std::string& cnpj_prestador) {
    // Problems found here leave as Falha, not as a coded answer: the request stops before the
    // register is opened.
    std::string arquivo = cfg(s, "DFe", "ArquivoPFX");
    if (arquivo.empty()) throw Falha("[DFe] ArquivoPFX: informe o arquivo do certificado A1.");
    Certificado c = abrir_certificado(arquivo, cfg(s, "DFe", "Senha"));
    if (c.vence_em < std::time(nullptr)) throw Falha("O certificado venceu em " + c.validade + ".");
    // The root is the first 8 digits, shared by all branches of a company: 12345678000100 and
    // 12345678000200 both give 12345678. The lengths are tested first because substr(0, 8) accepts
    // shorter strings, and two empty ones would compare equal.
    std::string titular = so_digitos(c.cnpj);
    if (titular.size() < 8 || cnpj_prestador.size() < 8 || titular.substr(0, 8) != cnpj_prestador.substr(0, 8))
        throw Falha("O certificado é do CNPJ " + c.cnpj + ", de outra raiz que o prestador " + cnpj_prestador + ".");
}

// The provider's answer; resposta_vazia makes it empty (after the provider acted).
std::string responder(const std::string& secao, const Json& corpo) {
    // `corpo` was computed by the caller, so with this hook an issued note is already in the
    // register and a later consult finds it.
    if (gancho() == "resposta_vazia") return {};
    // The answer sits under the name of the operation, as in {"Emitir": {...}}.
    Json j;
    j[secao] = corpo;
    return j.dump();
}

// Turns a register record into the answer shared by Emitir, Cancelar and both consults, so they
// report a note in the same shape. Any situation other than "cancelada" is reported as "emitida",
// and DataCancelamento appears only for a cancelled note.
Json nota_autorizada(const Json& n) {
    bool cancelada = n.value("situacao", "") == "cancelada";
    Json r;
    r["Sucesso"] = true;
    r["Situacao"] = cancelada ? "cancelada" : "emitida";
    r["NumeroNfse"] = n["numero"];
    r["CodigoVerificacao"] = n["codigo_verificacao"];
    r["Protocolo"] = n["protocolo"];
    r["NumeroLote"] = n["lote"];
    r["DataEmissao"] = n["data_emissao"];
    r["NumeroRps"] = n["numero_rps"];
    r["SerieRps"] = n["serie_rps"];
    if (cancelada) r["DataCancelamento"] = n.value("data_cancelamento", "");
    return r;
}

// A refusal by the provider's rules travels as an ordinary text answer with Sucesso false; Falha
// is kept for calls that could not be carried out. The caller has to read Sucesso as well as the
// return code.
Json recusa(const std::string& codigo, const std::string& descricao) {
    return Json{{"Sucesso", false}, {"Situacao", "rejeitada"}, {"Codigo", codigo}, {"Descricao", descricao}};
}

// The note as an XML file beside the register, as the program may keep or load it again.
fs::path gravar_xml(const Sessao& s, const Json& n) {
    // Numbers are counted per provider, so the provider's document is part of the name to keep two
    // providers with a note 1 apart.
    fs::path p = pasta_salvar(s) / (n["prestador"].get<std::string>() + "-" + n["numero"].get<std::string>() + "-nfse.xml");
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<NFSe>";
    // Field names double as tag names. CarregarXML finds the note again through `prestador` and
    // `numero`, so those two tags must stay.
    for (const char* campo : {"prestador", "numero", "codigo_verificacao", "protocolo", "numero_rps", "serie_rps",
                              "data_emissao", "tomador", "valor_servicos", "discriminacao"})
        x += "<" + std::string(campo) + ">" + escapar_xml(n.value(campo, "")) + "</" + campo + ">";
    x += "</NFSe>\n";
    gravar_arquivo(p, x);
    return p;
}

// A plain text search, enough for the flat XML gravar_xml writes: it takes the first match, knows
// no attributes and leaves escapes undecoded. For "<numero>12</numero>", a moves from 0 to 8, b is
// 10 and the result is "12". The closing ">" in the search keeps "numero" from matching
// "numero_rps". A missing opening or closing tag gives an empty string.
std::string entre(const std::string& t, const std::string& tag) {
    size_t a = t.find("<" + tag + ">");
    if (a == std::string::npos) return {};
    a += tag.size() + 2;
    size_t b = t.find("</" + tag + ">", a);
    return b == std::string::npos ? std::string() : t.substr(a, b - a);
}

// One A4 page in Helvetica with the note's lines; text in Windows-1252, parentheses escaped.
std::string pdf_da_nota(const Json& n) {
    std::vector<std::string> linhas{"NFS-e " + n.value("numero", "") + " - HOMOLOGACAO, SEM VALOR FISCAL",
                                    "Prestador: " + n.value("prestador", ""),
                                    "Codigo de verificacao: " + n.value("codigo_verificacao", ""),
                                    "RPS " + n.value("numero_rps", "") + " serie " + n.value("serie_rps", ""),
                                    "Emissao: " + n.value("data_emissao", ""), "Tomador: " + n.value("tomador", ""),
                                    "Valor dos servicos: " + n.value("valor_servicos", "")};
    if (n.value("situacao", "") == "cancelada") linhas.push_back("CANCELADA");
    std::string d = n.value("discriminacao", "");
    // Splits the description at line breaks, since a PDF text string does not break lines by
    // itself. For "a\nb" the first pass takes "a" and sets i to 2, the second finds no break,
    // takes "b" and leaves. The `<=` lets an empty description, or one ending in a break, still
    // add its empty last line.
    for (size_t i = 0; i <= d.size();) {
        size_t f = d.find('\n', i);
        linhas.push_back(d.substr(i, f == std::string::npos ? std::string::npos : f - i));
        if (f == std::string::npos) break;
        i = f + 1;
    }
    // Starts 50 points from the left and 800 from the bottom of the 842-point page; TL sets a
    // 14-point step, which T* uses to go down after each line.
    std::string conteudo = "BT /F1 10 Tf 50 800 Td 14 TL\n";
    for (const auto& l : linhas) {
        std::string e;
        for (char c : para_cp1252(l)) {
            // Escaping follows the conversion to one byte per character, so it works on the bytes
            // that really enter the string. An unescaped parenthesis or backslash would end or
            // alter the PDF string.
            if (c == '(' || c == ')' || c == '\\') e += '\\';
            e += c;
        }
        conteudo += "(" + e + ") Tj T*\n";
    }
    conteudo += "ET";
    // The position in this list fixes the object number, index 0 being object 1, and the
    // references "2 0 R" to "5 0 R" are written by hand. Inserting or reordering an entry means
    // renumbering them.
    std::vector<std::string> objetos{
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
        "<< /Length " + std::to_string(conteudo.size()) + " >>\nstream\n" + conteudo + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"};
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> posicoes;
    for (size_t i = 0; i < objetos.size(); ++i) {
        // The offset is noted before the object is appended, because the cross-reference table
        // must give the byte where "N 0 obj" begins.
        posicoes.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objetos[i] + "\nendobj\n";
    }
    size_t xref = pdf.size();
    // One more than the objects listed, since entry 0 is the head of the free list: five objects
    // give "0 6".
    pdf += "xref\n0 " + std::to_string(objetos.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t p : posicoes) {
        char b[24];
        // A table entry must be exactly 20 bytes: 10 digits, a space, 5 digits, a space, "n", a
        // space and the line break. The trailing space is part of that count.
        std::snprintf(b, sizeof b, "%010zu 00000 n \n", p);
        pdf += b;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objetos.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// Issues one RPS, cheapest checks first: its fields, then the certificate, then the register. Rule
// violations and a repeated RPS come back as a refusal, while certificate and folder problems
// throw.
Json emitir_um(Sessao& s, const Rps& rps, const std::string& lote) {
    if (auto r = conferir_rps(rps)) return recusa(r->codigo, r->descricao);
    std::string prestador = so_digitos(rps.valor("Prestador", "CNPJCPF"));
    conferir_certificado(s, prestador);
    // The register stays locked from here to the return, so the search for the RPS and its
    // conversion act as one step: another process cannot convert the same RPS in between.
    Registro reg(pasta_salvar(s));
    std::string serie = rps.valor("IdentificacaoRps", "Serie"), numero = rps.valor("IdentificacaoRps", "Numero");
    if (auto ja = reg.por_rps(prestador, serie, numero))
        return recusa("E10", "RPS " + numero + " série " + serie + " já convertido na NFS-e " + (*ja)["numero"].get<std::string>() + ".");
    // converter assigns the number and saves the register; the XML needs that number, so it is
    // written afterwards from the returned record.
    Json n = reg.converter(rps, lote, "emitida");
    gravar_xml(s, n);
    // The note is registered by now; the answer gives the protocol, with which ConsultarSituacao
    // can find it.
    if (gancho() == "processando")
        return Json{{"Situacao", "processando"}, {"Protocolo", n["protocolo"]}, {"NumeroLote", lote}};
    return nota_autorizada(n);
}

}  // namespace

}  // namespace acbr_emulador::nfse

using namespace acbr_emulador;
using namespace acbr_emulador::nfse;

// Passes ler_config on as the reader of the configuration file; the encryption key argument is
// ignored.
EXPORTA int NFSE_Inicializar(void** handle, const char* arquivo_config, const char* /*chave_crypt*/) {
    return protocolo::abrir<nfse::Sessao>(handle, arquivo_config, ler_config);
}

EXPORTA int NFSE_Finalizar(void* handle) { return protocolo::fechar<nfse::Sessao>(handle); }

// Reads `ultimo` directly instead of going through com_resposta. A refused handle or a null size
// pointer gives -2.
EXPORTA int NFSE_UltimoRetorno(void* handle, char* buf, int* tamanho) {
    Acesso s(handle);
    if (!s || !tamanho) return -2;
    return protocolo::copiar(s->ultimo, buf, tamanho);
}

EXPORTA int NFSE_Nome(void* handle, char* buf, int* tamanho) {
    return com_resposta(handle, "Nome", "", buf, tamanho, [](nfse::Sessao&) { return std::string("ACBrLibNFSe"); });
}

EXPORTA int NFSE_Versao(void* handle, char* buf, int* tamanho) {
    return com_resposta(handle, "Versao", "", buf, tamanho,
                        [](nfse::Sessao&) { return std::string("1.0.0 (emulador Pelmar NFS-e, homologação)"); });
}

EXPORTA int NFSE_ConfigLer(void* handle, const char* arquivo) {
    return sem_resposta(handle, [&](nfse::Sessao& s) {
        // A missing file is an error here, while ler_config alone would pass over it in silence.
        // With no path given and none remembered, nothing is read and the call succeeds.
        std::string caminho = txt(arquivo).empty() ? s.arquivo_config : txt(arquivo);
        std::error_code ec;
        if (!caminho.empty() && !fs::exists(caminho, ec))
            throw Falha("ConfigLer: o arquivo de configuração " + caminho + " não existe.");
        ler_config(s, caminho);
    });
}

EXPORTA int NFSE_ConfigGravar(void* handle, const char* arquivo) {
    return sem_resposta(handle, [&](nfse::Sessao& s) {
        std::string caminho = txt(arquivo).empty() ? s.arquivo_config : txt(arquivo);
        if (caminho.empty()) throw Falha("ConfigGravar: nenhum arquivo de configuração informado.");
        // The password is removed from a copy, so the open handle can still open its certificate
        // after saving.
        Ini sem_senha = s.config;
        sem_senha.remover("DFe", "Senha");  // the password never reaches a file
        gravar_arquivo(caminho, sem_senha.texto());
    });
}

EXPORTA int NFSE_ConfigLerValor(void* handle, const char* secao, const char* chave, char* buf, int* tamanho) {
    // The newline keeps the two arguments apart in the text describing the call: "ab" with "c"
    // differs from "a" with "bc". A key that does not exist answers an empty text, not an error.
    return com_resposta(handle, "ConfigLerValor", txt(secao) + "\n" + txt(chave), buf, tamanho, [&](nfse::Sessao& s) {
        if (txt(secao).empty() || txt(chave).empty()) throw Falha("ConfigLerValor: informe a seção e a chave.");
        return s.config.valor(txt(secao), txt(chave)).value_or("");
    });
}

// Changes the configuration in memory; it reaches a file when ConfigGravar is called. A null value
// is stored as an empty one, which cfg then treats as absent.
EXPORTA int NFSE_ConfigGravarValor(void* handle, const char* secao, const char* chave, const char* valor) {
    return sem_resposta(handle, [&](nfse::Sessao& s) {
        if (txt(secao).empty() || txt(chave).empty()) throw Falha("ConfigGravarValor: informe a seção e a chave.");
        s.config.definir(txt(secao), txt(chave), txt(valor));
    });
}

// Also forgets the note chosen for printing, so ImprimirPDF needs a new CarregarXML after it.
EXPORTA int NFSE_LimparLista(void* handle) {
    return sem_resposta(handle, [](nfse::Sessao& s) {
        s.lista.clear();
        s.carregada.reset();
    });
}

EXPORTA int NFSE_CarregarINI(void* handle, const char* texto) {
    return sem_resposta(handle, [&](nfse::Sessao& s) {
        std::string t = txt(texto);
        if (aparar(t).empty()) throw Falha("CarregarINI: texto do RPS vazio.");
        // Appends, so several calls build a batch. carregar_rps throws before anything is added,
        // and a bad text leaves the list unchanged.
        s.lista.push_back(carregar_rps(t));
    });
}

// The shape of the answer depends on the list: a single RPS gives its result directly under
// "Emitir", two or more give NumeroLote and a Notas array in loading order. The sending mode and
// the print flag are ignored.
EXPORTA int NFSE_Emitir(void* handle, const char* lote, int /*modo_envio*/, bool /*imprimir*/, char* buf, int* tamanho) {
    return com_resposta(handle, "Emitir", txt(lote), buf, tamanho, [&](nfse::Sessao& s) {
        if (s.lista.empty()) throw Falha("Emitir: nenhum RPS carregado (use CarregarINI antes).");
        ao_provedor(s);
        std::string l = txt(lote).empty() ? "1" : txt(lote);
        if (s.lista.size() == 1) return responder("Emitir", emitir_um(s, s.lista.front(), l));
        Json notas = Json::array();
        // A refused RPS becomes one element of Notas and the others go on. Each turn opens and
        // releases its own Registro; one held across the loop would make the next wait forever,
        // since flock conflicts between separate opens even within a process.
        for (const auto& rps : s.lista) notas.push_back(emitir_um(s, rps, l));
        return responder("Emitir", Json{{"NumeroLote", l}, {"Notas", notas}});
    });
}

EXPORTA int NFSE_ConsultarNFSePorRps(void* handle, const char* numero, const char* serie, const char* tipo,
                                     const char* codigo_verificacao, char* buf, int* tamanho) {
    // The type and the verification code enter the text describing the call but do not narrow the
    // search.
    std::string args = txt(numero) + "\n" + txt(serie) + "\n" + txt(tipo) + "\n" + txt(codigo_verificacao);
    return com_resposta(handle, "ConsultarNFSePorRps", args, buf, tamanho, [&](nfse::Sessao& s) {
        ao_provedor(s);
        if (aparar(txt(numero)).empty()) throw Falha("ConsultarNFSePorRps: informe o número do RPS.");
        Registro reg(pasta_salvar(s));
        // aparar returns a view into the temporary string txt made; building a std::string in the
        // same expression copies it before that temporary is gone.
        std::string n(aparar(txt(numero))), se(aparar(txt(serie)));
        // An empty series is searched as "1". The provider comes from Emitente.CNPJ in the
        // configuration, not from the caller.
        auto nota = reg.por_rps(cnpj_emitente(s), se.empty() ? "1" : se, n);
        if (!nota) return responder("ConsultarNFSePorRps", recusa("E4", "RPS " + n + " série " + se + " não encontrado no provedor."));
        return responder("ConsultarNFSePorRps", nota_autorizada(*nota));
    });
}

EXPORTA int NFSE_ConsultarSituacao(void* handle, const char* protocolo, const char* lote, char* buf, int* tamanho) {
    return com_resposta(handle, "ConsultarSituacao", txt(protocolo) + "\n" + txt(lote), buf, tamanho, [&](nfse::Sessao& s) {
        ao_provedor(s);
        Registro reg(pasta_salvar(s));
        auto nota = reg.por_protocolo(std::string(aparar(txt(protocolo))));
        // The protocol finds the note and the batch number, when given, must agree with it.
        // `!nota` comes first because the second test reads through it.
        if (!nota || (!txt(lote).empty() && (*nota)["lote"] != txt(lote)))
            return responder("ConsultarSituacao", recusa("E4", "Lote não encontrado para o protocolo " + txt(protocolo) + "."));
        return responder("ConsultarSituacao", nota_autorizada(*nota));
    });
}

// Checks run from the text to the register: a missing section, the wrong environment or a bad
// certificate throws, while a bad reason, an unknown note or one already cancelled is answered as
// a refusal with its code.
EXPORTA int NFSE_Cancelar(void* handle, const char* texto, char* buf, int* tamanho) {
    return com_resposta(handle, "Cancelar", txt(texto), buf, tamanho, [&](nfse::Sessao& s) {
        Ini ini = Ini::ler(txt(texto));
        if (!ini.tem_secao("NFSeCancelamento")) throw Falha("Cancelar: o texto não tem a seção [NFSeCancelamento].");
        auto v = [&](std::string_view chave) { return valor_lido(ini.valor("NFSeCancelamento", chave).value_or("")); };
        ao_provedor(s);
        std::string cnpj = so_digitos(v("CNPJ")), numero(aparar(v("NumeroNFSe"))), motivo(aparar(v("MotivoCancelamento")));
        // Counted in characters after trimming, so an accented letter counts once despite its two
        // UTF-8 bytes and blanks at the ends do not help reach 15. Both 15 and 255 are accepted.
        size_t n = caracteres(motivo);
        if (n < 15 || n > 255)
            return responder("Cancelar", recusa("E19", "O motivo do cancelamento deve ter de 15 a 255 caracteres."));
        conferir_certificado(s, cnpj);
        Registro reg(pasta_salvar(s));
        auto nota = reg.por_numero(cnpj, numero);
        if (!nota) return responder("Cancelar", recusa("E78", "NFS-e " + numero + " não encontrada para o prestador."));
        if ((*nota)["situacao"] == "cancelada")
            return responder("Cancelar", recusa("E79", "A NFS-e " + numero + " já está cancelada."));
        // cancelar searches again because `nota` is a copy; the lock held by `reg` since the first
        // search guarantees that the note is still there.
        Json c = nota_autorizada(reg.cancelar(cnpj, numero, motivo));
        return responder("Cancelar", c);
    });
}

EXPORTA int NFSE_CarregarXML(void* handle, const char* xml) {
    return sem_resposta(handle, [&](nfse::Sessao& s) {
        // A note named by its number, or by the XML file this library wrote for it.
        std::string arg(aparar(txt(xml))), cnpj = cnpj_emitente(s), numero = arg;
        std::error_code ec;
        // The argument is taken as a file name first and as a number when no such file exists. The
        // file only identifies the note: its data come from the register, so a note cancelled
        // after the XML was written loads as cancelled.
        if (!arg.empty() && fs::is_regular_file(arg, ec)) {
            auto t = ler_arquivo(arg);
            if (!t) throw Falha("CarregarXML: o arquivo " + arg + " não pôde ser lido.");
            numero = entre(*t, "numero");
            cnpj = entre(*t, "prestador");
        }
        Registro reg(pasta_salvar(s));
        auto nota = reg.por_numero(cnpj, numero);
        if (!nota) throw Falha("CarregarXML: NFS-e " + numero + " não encontrada.");
        // A copy of the record at this moment; a cancellation made later shows in the PDF only
        // after loading the note again.
        s.carregada = nota;
    });
}

EXPORTA int NFSE_ImprimirPDF(void* handle) {
    return sem_resposta(handle, [&](nfse::Sessao& s) {
        if (!s.carregada) throw Falha("ImprimirPDF: nenhuma NFS-e carregada (use CarregarXML antes).");
        // The PDF folder of the configuration, else pdf/ beside the register's folder.
        std::string pasta = cfg(s, "DANFSE", "PathPDF");
        // With PathSalvar "/dados/notas" the PDF goes to "/dados/pdf". PathSalvar is needed only
        // when PathPDF is empty.
        fs::path destino = pasta.empty() ? pasta_salvar(s).parent_path() / "pdf" : fs::path(pasta);
        const Json& n = *s.carregada;
        gravar_arquivo(destino / (n["prestador"].get<std::string>() + "-" + n["numero"].get<std::string>() + "-nfse.pdf"),
                       pdf_da_nota(n));
    });
}
