// Our thermal-printer library: the C interface of the PosPrinter module (POS_ functions), each
// call on its own handle from POS_Inicializar. Return codes: 0 success, negative failure with the
// reason kept for POS_UltimoRetorno. Texts in and out are UTF-8; a text answer goes through the
// caller's buffer: the whole answer when it fits, and in any case its full length left in the size
// variable, so a caller with a small buffer knows how much to ask for. No exception leaves it.
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <unordered_map>

#include "ini.h"
#include "porta.h"
#include "traducao.h"

// C linkage keeps the names unmangled so a caller can find them with dlsym, and default visibility
// exports them even in a build that hides its other symbols.
#define EXPORTA extern "C" __attribute__((visibility("default")))

namespace pelmar::emulador {

namespace {

constexpr std::string_view NOME = "Pelmar PosPrinter";
constexpr std::string_view VERSAO = "1.0.0";
constexpr std::uintmax_t LOG_MAXIMO = 1024 * 1024;  // bytes before the log is turned over once

// The state behind one handle. executar and POS_Finalizar hold m while they touch it, so calls on
// one handle take turns while different handles run side by side.
struct Instancia {
    std::mutex m;
    std::string arquivo;      // configuration path given to Inicializar
    Ini ini;
    // Stays set until a ConfigLer succeeds; setting single values does not clear it.
    std::string erro_config;  // a file that could not be read: reported when the port is activated
    std::string ultimo;       // text of the last failure
    std::unique_ptr<Porta> porta;
    Formato formato;          // as taken when the port was activated
};

// Guards the map alone and is released before an instance's own mutex is taken, so a slow print on
// one handle does not hold up lookups for the others.
std::mutex registro_mutex;
std::unordered_map<void*, std::shared_ptr<Instancia>>& registro() {
    static std::unordered_map<void*, std::shared_ptr<Instancia>> r;
    return r;
}

// Returns a shared owner rather than a raw pointer: if another thread finalizes the handle
// meanwhile, the instance lives until this caller lets go. The handle serves only as a key, so a
// null or stale one is not found instead of being dereferenced.
std::shared_ptr<Instancia> achar(void* h) {
    std::lock_guard l(registro_mutex);
    auto it = registro().find(h);
    return it == registro().end() ? nullptr : it->second;
}

// The folder test comes first because Linux can open a folder for reading, and it would then pass
// for an empty file. A file that really is empty succeeds with empty content.
bool ler_arquivo(const std::string& caminho, std::string& conteudo, std::string& erro) {
    std::error_code ec;
    if (std::filesystem::is_directory(caminho, ec)) {
        erro = "Não foi possível ler a configuração " + caminho + ": é uma pasta";
        return false;
    }
    std::ifstream f(caminho, std::ios::binary);
    if (!f) {
        // errno can still be 0 after a failed open; EIO then keeps the message from reporting
        // success.
        erro = "Não foi possível ler a configuração " + caminho + ": " + std::strerror(errno ? errno : EIO);
        return false;
    }
    std::ostringstream s;
    s << f.rdbuf();
    conteudo = s.str();
    return true;
}

std::string valor(const Ini& ini, std::string_view secao, std::string_view chave, std::string_view padrao) {
    auto v = ini.valor(secao, chave);
    return v ? *v : std::string(padrao);
}

// A missing or empty value takes the default. Anything else must be a whole number within the
// limits, so "48mm" or a lone "-" is refused instead of being half read.
int inteiro(const Ini& ini, std::string_view chave, int padrao, int minimo, int maximo) {
    auto v = ini.valor("PosPrinter", chave);
    if (!v || v->empty()) return padrao;
    const std::string& t = *v;
    size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
    // Nine digits at most: 999999999 still fits an int, so stoi below cannot overflow.
    bool ok = i < t.size() && t.size() - i <= 9;
    for (size_t k = i; ok && k < t.size(); ++k) ok = t[k] >= '0' && t[k] <= '9';
    int n = ok ? std::stoi(t) : 0;
    if (!ok || n < minimo || n > maximo)
        throw Falha(ERRO_CONFIGURACAO, "Valor inválido em [PosPrinter] " + std::string(chave) + ": '" + t +
                                           "' (de " + std::to_string(minimo) + " a " + std::to_string(maximo) + ")");
    return n;
}

bool logico(const Ini& ini, std::string_view chave, bool padrao) {
    auto v = ini.valor("PosPrinter", chave);
    if (!v || v->empty()) return padrao;
    if (*v == "1" || iguais_sem_caixa(*v, "true")) return true;
    if (*v == "0" || iguais_sem_caixa(*v, "false")) return false;
    throw Falha(ERRO_CONFIGURACAO, "Valor inválido em [PosPrinter] " + std::string(chave) + ": '" + *v + "' (0 ou 1)");
}

Formato formato_de(const Ini& ini) {
    Formato f;
    f.modelo = inteiro(ini, "Modelo", 1, 0, 99);
    f.colunas = inteiro(ini, "Colunas", 48, 1, 255);
    f.espaco_entre_linhas = inteiro(ini, "EspacoEntreLinhas", 0, 0, 255);
    f.linhas_entre_cupons = inteiro(ini, "LinhasEntreCupons", 3, 0, 255);
    f.cortar_papel = logico(ini, "CortarPapel", true);
    const bool traduzir = logico(ini, "TraduzirTags", true);
    const bool ignorar = logico(ini, "IgnorarTags", false);
    // IgnorarTags wins whatever TraduzirTags says; with both off the tags are Literal and print as
    // ordinary text.
    f.tags = ignorar ? Tags::Ignorar : traduzir ? Tags::Traduzir : Tags::Literal;
    return f;
}

// Failures go to the log the configuration asks for (level 1 and up: failures only).
void registrar(const Instancia& inst, std::string_view metodo, const std::string& mensagem) {
    const std::string nivel = valor(inst.ini, "Principal", "LogNivel", "0");
    const std::string pasta = valor(inst.ini, "Principal", "LogPath", "");
    // Only the first character of the level counts, and without a LogPath nothing is written.
    if (pasta.empty() || nivel.empty() || nivel[0] < '1' || nivel[0] > '9') return;
    std::error_code ec;
    const std::filesystem::path arquivo = std::filesystem::path(pasta) / "posprinter.log";
    // On an error file_size returns the largest uintmax_t, which passes the size test; the !ec
    // read after it keeps a log that does not exist yet from being renamed.
    if (std::filesystem::file_size(arquivo, ec) > LOG_MAXIMO && !ec)
        std::filesystem::rename(arquivo, std::filesystem::path(pasta) / "posprinter.log.1", ec);
    std::time_t agora = std::time(nullptr);
    std::tm local{};
    localtime_r(&agora, &local);
    char quando[32];
    std::strftime(quando, sizeof quando, "%Y-%m-%d %H:%M:%S", &local);
    std::ofstream(arquivo, std::ios::app | std::ios::binary) << quando << " " << metodo << ": " << mensagem << "\n";
}

// Common path of the calls on an existing handle: find the instance, lock it, run f, and turn what
// f throws into a return code with its text in ultimo. A success leaves ultimo alone, so the text
// of an older failure survives it. With an unknown handle there is no instance to hold a text, and
// the code is the only answer.
template <class F> int executar(void* handle, std::string_view metodo, F&& f) {
    auto inst = achar(handle);
    if (!inst) return ERRO_HANDLE;
    std::lock_guard l(inst->m);
    try {
        return f(*inst);
    } catch (const Falha& e) {
        inst->ultimo = e.what();
        registrar(*inst, metodo, inst->ultimo);
        return e.codigo();
    } catch (const std::exception& e) {
        inst->ultimo = std::string("Erro interno: ") + e.what();
        registrar(*inst, metodo, inst->ultimo);
        return ERRO_GERAL;
    } catch (...) {
        inst->ultimo = "Erro interno desconhecido";
        return ERRO_GERAL;
    }
}

// With a buffer of 10, a text of 4 bytes is copied and ended with a NUL; one of 10 fills it with
// no NUL; one of 25 leaves its first 10 bytes and sets the size to 25. Callers must therefore go
// by the size and not by a terminator. A null buffer or a size of 0 only asks for the length.
int responder(std::string_view texto, char* buffer, int* tamanho) {
    if (!tamanho) throw Falha(ERRO_PARAMETRO, "Chamada sem a variável de tamanho do buffer");
    const size_t cabe = *tamanho > 0 && buffer ? static_cast<size_t>(*tamanho) : 0;
    if (cabe > 0) {
        std::memcpy(buffer, texto.data(), std::min(cabe, texto.size()));
        if (texto.size() < cabe) buffer[texto.size()] = '\0';
    }
    *tamanho = static_cast<int>(texto.size());
    return 0;
}

std::string texto_de(const char* t) { return t ? std::string(t) : std::string(); }

void exigir_ativa(const Instancia& inst) {
    if (!inst.porta) throw Falha(ERRO_INATIVA, "A impressora não está ativada: chame Ativar antes");
}

}  // namespace

}  // namespace pelmar::emulador

using namespace pelmar::emulador;

// A file that does not exist is accepted and leaves the configuration empty. One that exists but
// cannot be read also returns 0 here, with the reason kept in erro_config.
EXPORTA int POS_Inicializar(void** handle, const char* config, const char* /*chave_crypt*/) {
    if (!handle) return ERRO_PARAMETRO;
    try {
        auto inst = std::make_shared<Instancia>();
        inst->arquivo = texto_de(config);
        std::error_code ec;
        if (!inst->arquivo.empty() && std::filesystem::exists(inst->arquivo, ec)) {
            std::string conteudo;
            if (ler_arquivo(inst->arquivo, conteudo, inst->erro_config)) inst->ini = Ini::ler(conteudo);
        }
        std::lock_guard l(registro_mutex);
        // The instance's own address is both key and handle, and the caller receives it only once
        // it is registered.
        registro().emplace(inst.get(), inst);
        *handle = inst.get();
        return 0;
    } catch (...) {
        return ERRO_GERAL;
    }
}

// Removing the entry first makes new calls fail with ERRO_HANDLE; taking the instance lock
// afterwards waits for a call still running, so the port is not closed in the middle of a print. A
// second call with the same handle gets ERRO_HANDLE.
EXPORTA int POS_Finalizar(void* handle) {
    std::shared_ptr<Instancia> inst;
    {
        std::lock_guard l(registro_mutex);
        auto it = registro().find(handle);
        if (it == registro().end()) return ERRO_HANDLE;
        inst = std::move(it->second);
        registro().erase(it);
    }
    // Declared after inst, so it is released before inst can free the mutex it holds.
    std::lock_guard l(inst->m);
    inst->porta.reset();  // a port left active is closed with the handle
    return 0;
}

// Reading does not clear the text, so a caller may ask for the length first and then for the
// whole. A null size is itself a failure and replaces the text.
EXPORTA int POS_UltimoRetorno(void* handle, char* buffer, int* tamanho) {
    return executar(handle, "UltimoRetorno", [&](Instancia& i) { return responder(i.ultimo, buffer, tamanho); });
}

EXPORTA int POS_Nome(void* handle, char* buffer, int* tamanho) {
    return executar(handle, "Nome", [&](Instancia&) { return responder(NOME, buffer, tamanho); });
}

EXPORTA int POS_Versao(void* handle, char* buffer, int* tamanho) {
    return executar(handle, "Versao", [&](Instancia&) { return responder(VERSAO, buffer, tamanho); });
}

// The file is read into locals first, so a failed read keeps the configuration in use. An active
// port keeps its format until it is activated again, while the log settings apply at once.
EXPORTA int POS_ConfigLer(void* handle, const char* arquivo) {
    return executar(handle, "ConfigLer", [&](Instancia& i) {
        const std::string caminho = texto_de(arquivo).empty() ? i.arquivo : texto_de(arquivo);
        if (caminho.empty()) return 0;
        std::string conteudo, erro;
        if (!ler_arquivo(caminho, conteudo, erro)) throw Falha(ERRO_CONFIGURACAO, erro);
        i.ini = Ini::ler(conteudo);
        i.erro_config.clear();
        return 0;
    });
}

EXPORTA int POS_ConfigGravar(void* handle, const char* arquivo) {
    return executar(handle, "ConfigGravar", [&](Instancia& i) {
        const std::string caminho = texto_de(arquivo).empty() ? i.arquivo : texto_de(arquivo);
        if (caminho.empty()) throw Falha(ERRO_CONFIGURACAO, "Nenhum arquivo de configuração informado");
        std::ofstream f(caminho, std::ios::binary | std::ios::trunc);
        f << i.ini.texto();
        // Closing flushes the buffer, so the one test below covers a failed open, a failed write
        // and a full disk found only at the flush.
        f.close();
        if (!f) throw Falha(ERRO_CONFIGURACAO, "Não foi possível gravar a configuração em " + caminho);
        return 0;
    });
}

EXPORTA int POS_ConfigLerValor(void* handle, const char* secao, const char* chave, char* buffer, int* tamanho) {
    return executar(handle, "ConfigLerValor", [&](Instancia& i) {
        return responder(valor(i.ini, texto_de(secao), texto_de(chave), ""), buffer, tamanho);
    });
}

// Changes only the configuration in memory; ConfigGravar writes it out. A null value is stored as
// empty, which inteiro and logico read as the default.
EXPORTA int POS_ConfigGravarValor(void* handle, const char* secao, const char* chave, const char* v) {
    return executar(handle, "ConfigGravarValor", [&](Instancia& i) {
        if (texto_de(chave).empty()) throw Falha(ERRO_PARAMETRO, "Chave de configuração vazia");
        i.ini.definir(texto_de(secao), texto_de(chave), texto_de(v));
        return 0;
    });
}

// Names are joined by a bar, as in /dev/lp0|/dev/usb/lp0; with no port found the answer is empty
// and still a success.
EXPORTA int POS_AcharPortas(void* handle, char* buffer, int* tamanho) {
    return executar(handle, "AcharPortas", [&](Instancia&) {
        std::string lista;
        for (const auto& p : achar_portas()) lista += (lista.empty() ? "" : "|") + p;
        return responder(lista, buffer, tamanho);
    });
}

// Activating an active port does nothing, so a changed setting needs Desativar and then Ativar.
// The format and the model are checked before the port is opened, so a bad configuration never
// touches the printer.
EXPORTA int POS_Ativar(void* handle) {
    return executar(handle, "Ativar", [&](Instancia& i) {
        if (i.porta) return 0;
        if (!i.erro_config.empty()) throw Falha(ERRO_CONFIGURACAO, i.erro_config);
        Formato f = formato_de(i.ini);
        if (!modelo_suportado(f.modelo))
            throw Falha(ERRO_MODELO, "Modelo de impressora " + std::to_string(f.modelo) +
                                         " não suportado por esta biblioteca; ela fala os modelos " +
                                         std::string(MODELOS_SUPORTADOS));
        i.porta = Porta::abrir(valor(i.ini, "PosPrinter", "Porta", ""));
        i.formato = f;
        return 0;
    });
}

EXPORTA int POS_Desativar(void* handle) {
    return executar(handle, "Desativar", [&](Instancia& i) {
        if (!i.porta) return 0;
        // Moved out before closing: if fechar throws, the handle is already inactive and the port
        // is still destroyed on the way out.
        auto porta = std::move(i.porta);
        porta->fechar();
        return 0;
    });
}

EXPORTA int POS_Imprimir(void* handle, const char* texto, bool pula_linha, bool decodificar_tags,
                         bool codificar_pagina, int copias) {
    return executar(handle, "Imprimir", [&](Instancia& i) {
        exigir_ativa(i);
        if (copias < 1 || copias > 99)
            throw Falha(ERRO_PARAMETRO, "Número de cópias inválido: " + std::to_string(copias) + " (de 1 a 99)");
        Formato f = i.formato;
        // The argument can only turn translation off. A configuration that ignores tags keeps
        // ignoring them, and true does not override Literal.
        if (!decodificar_tags && f.tags == Tags::Traduzir) f.tags = Tags::Literal;
        std::string bytes;
        // The text is rendered once, before anything is written, so a refused text sends no bytes
        // at all. Each copy carries its own start, feed and cut, and all go out in one write: 3
        // copies of 400 bytes make 1200.
        try {
            const std::string uma = renderizar(texto_de(texto), f, pula_linha, codificar_pagina);
            bytes.reserve(uma.size() * static_cast<size_t>(copias));
            for (int c = 0; c < copias; ++c) bytes += uma;
        } catch (const TextoRecusado& e) {
            throw Falha(ERRO_PARAMETRO, e.what());
        }
        i.porta->escrever(bytes);
        return 0;
    });
}

// For the plain text model pulso_gaveta is empty, so the call succeeds without sending a pulse.
EXPORTA int POS_AbrirGaveta(void* handle) {
    return executar(handle, "AbrirGaveta", [&](Instancia& i) {
        exigir_ativa(i);
        i.porta->escrever(pulso_gaveta(i.formato.modelo));
        return 0;
    });
}
