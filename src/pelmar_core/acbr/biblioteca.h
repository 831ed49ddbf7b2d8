// The one way the system talks to the native fiscal and printer libraries (ACBrLib): where their
// files are looked for, which file serves which module, whether a module is present, a diagnostic
// of the installation, and the session BibliotecaAcbr that opens one module with a configuration
// file, calls its C functions with the exact C types and the response-buffer protocol, turns a
// negative return code into AcbrLibError with the library's own message, and closes it again.
// Nothing here knows any particular library: any file with this C interface in the folder works.
// No lock is taken; a session belongs to the one operation that opened it.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "pelmar_core/base/decimal.h"
#include "pelmar_core/base/erros.h"
#include "pelmar_core/base/json.h"

namespace pelmar::core::acbr {

// One library module. `prefixo` + "_" + method is the exported name (NFE_StatusServico).
struct Modulo {
    std::string_view chave;
    std::string_view prefixo;
    std::string_view dll_64;
    std::string_view dll_32;
    std::string_view descricao;
};

// In the order the diagnostic lists them. `boleto` is only reported: nothing opens it.
inline constexpr std::array<Modulo, 4> MODULOS{{
    {"nfe", "NFE", "libacbrnfe64.so", "libacbrnfe32.so", "NF-e e NFC-e (modelos 55 e 65)"},
    {"nfse", "NFSE", "libacbrnfse64.so", "libacbrnfse32.so", "NFS-e (nota de serviço)"},
    {"boleto", "Boleto", "libacbrboleto64.so", "libacbrboleto32.so", "Boletos e remessa CNAB"},
    {"posprinter", "POS", "libacbrposprinter64.so", "libacbrposprinter32.so", "Impressora térmica ESC/POS"},
}};

// The library functions the system calls, named as the libraries export them (prefix, "_",
// `nome`), with the arguments after the handle; "resposta" is the text of the buffer protocol.
struct FuncaoAcbr {
    std::string_view modulo;
    std::string_view nome;
    std::string_view argumentos;
    std::string_view uso;
};

inline constexpr std::array<FuncaoAcbr, 31> FUNCOES{{
    {"*", "Inicializar", "endereço do handle, arquivo de configuração, chave crypt", "abrir a sessão"},
    {"*", "Finalizar", "", "fechar a sessão"},
    {"*", "UltimoRetorno", "resposta", "texto do último erro"},
    {"*", "Nome", "resposta", "nome da biblioteca"},
    {"*", "Versao", "resposta", "versão da biblioteca"},
    {"*", "ConfigLer", "arquivo", "ler a configuração"},
    {"*", "ConfigGravar", "arquivo", "gravar a configuração"},
    {"*", "ConfigLerValor", "seção, chave, resposta", "um valor da configuração"},
    {"*", "ConfigGravarValor", "seção, chave, valor", "um valor no handle (a senha do certificado)"},
    {"nfe", "StatusServico", "resposta", "situação do serviço da SEFAZ"},
    {"nfe", "LimparLista", "", "esvaziar a lista de documentos"},
    {"nfe", "CarregarINI", "documento INI", "carregar um documento"},
    {"nfe", "Assinar", "", "assinar os documentos carregados"},
    {"nfe", "Validar", "", "validar os documentos carregados"},
    {"nfe", "Enviar", "lote (int), imprimir (bool), síncrono (bool), zipado (bool), resposta",
     "transmitir os documentos carregados, também um XML assinado ainda não autorizado"},
    {"nfe", "Consultar", "chave, extrair (bool), resposta", "situação de uma chave"},
    {"nfe", "Cancelar", "chave, justificativa, CNPJ, lote (int), resposta", "evento de cancelamento (110111)"},
    {"nfe", "CarregarXML", "chave, caminho ou texto do XML", "carregar um documento assinado ou autorizado"},
    {"nfe", "ObterXml", "índice (int), resposta", "o XML assinado do documento carregado"},
    {"nfe", "ImprimirPDF", "", "DANFE/DANFCe em PDF"},
    {"nfe", "Imprimir", "impressora, cópias (int), protocolo, preview, marca d'água, via do consumidor, simplificado",
     "DANFCe na impressora (e em PDF)"},
    {"nfe", "ObterCertificados", "resposta", "o certificado A1 em uso"},
    {"nfe", "LimparListaEventos", "", "esvaziar a lista de eventos"},
    {"nfe", "CarregarEventoINI", "evento INI", "carregar um evento (cancelamento por substituição, 110112)"},
    {"nfe", "EnviarEvento", "lote (int), resposta", "transmitir os eventos carregados"},
    {"nfe", "Inutilizar", "CNPJ, justificativa, ano, modelo, série, número inicial, número final (int), resposta",
     "inutilizar uma faixa de números"},
    {"posprinter", "AcharPortas", "resposta", "portas de impressora presentes"},
    {"posprinter", "Ativar", "", "abrir a porta"},
    {"posprinter", "Imprimir", "texto com marcas, três opções (bool), cópias (int)", "imprimir o texto"},
    {"posprinter", "AbrirGaveta", "", "abrir a gaveta"},
    {"posprinter", "Desativar", "", "fechar a porta"},
}};

inline constexpr int TAMANHO_BUFFER = 8192;      // bytes of the first response buffer of every call
inline constexpr int TAMANHO_MAXIMO = 33554432;  // 32 MiB: a reported size from here up is refused

// The library file is missing or cannot be loaded, the module key is unknown, the session is not
// open, or a function is missing. The message is complete for the operator.
PELMAR_ERRO_RECURSO(AcbrIndisponivelError);

// A library function answered a negative code (or Inicializar anything but 0).
// Message: "{metodo} falhou (código {codigo})" and ": {mensagem}" when there is one.
class AcbrLibError : public ErroRecurso {
public:
    AcbrLibError(std::string metodo, int codigo, std::string mensagem);
    const std::string& metodo() const noexcept { return metodo_; }
    int codigo() const noexcept { return codigo_; }
    const std::string& mensagem() const noexcept { return mensagem_; }

private:
    std::string metodo_;
    int codigo_;
    std::string mensagem_;
};

// The module of that key; AcbrIndisponivelError "Módulo desconhecido: {chave}" otherwise.
const Modulo& modulo(std::string_view chave);

// PELMAR_ACBR_DIR when set and not empty, else lib/acbr beside the running executable.
std::filesystem::path diretorio_acbr();

// The folder above joined with the module's file for this process's bitness (64 or 32).
std::filesystem::path caminho_dll(std::string_view chave);

// Whether that file exists as a regular file. Loads nothing.
bool disponivel(std::string_view chave);

// The installation's state for the settings screens: diretorio, diretorio_existe, arquitetura,
// modulos (chave, descricao, arquivo, presente, tamanho_mb) in table order, completo,
// algum_presente. Never loads a library.
Json diagnostico();

namespace detalhe {

// How one argument of the caller reaches the library: bool stays a one-byte C bool (tested
// before the integers), an integer becomes a 32-bit int, everything else its UTF-8 text,
// NUL-terminated, with a null value as "".
template <class T> struct Argumento {
    using Tipo = const char*;
};
template <> struct Argumento<bool> {
    using Tipo = bool;
};
template <std::integral T>
    requires(!std::same_as<T, bool>)
struct Argumento<T> {
    using Tipo = int;
};

template <class T> using TipoC = typename Argumento<std::remove_cvref_t<T>>::Tipo;

// The converted value, kept alive for the duration of the call.
struct Texto {
    std::string valor;
};
Texto texto_de(std::string_view v);
Texto texto_de(const Decimal& v);
Texto texto_de(double v);  // shortest text that reads back as the same number
Texto texto_de(std::nullptr_t);
Texto texto_de(std::nullopt_t);
Texto texto_de(const std::filesystem::path& v);
inline Texto texto_de(const char* v) { return v ? texto_de(std::string_view(v)) : Texto{}; }
inline Texto texto_de(const std::string& v) { return texto_de(std::string_view(v)); }
template <class T> Texto texto_de(const std::optional<T>& v) { return v ? texto_de(*v) : Texto{}; }

// An integer that a C int cannot hold is refused (AcbrLibError for that method, code -1): it
// would reach the library as another number.
int inteiro_c(long long v, std::string_view metodo);
int inteiro_c_sem_sinal(unsigned long long v, std::string_view metodo);

template <class T> auto guardar(const T& v, std::string_view metodo) {
    using U = std::remove_cvref_t<T>;
    if constexpr (std::same_as<U, bool>) return v;
    else if constexpr (std::integral<U> && std::is_unsigned_v<U>) return inteiro_c_sem_sinal(v, metodo);
    else if constexpr (std::integral<U>) return inteiro_c(v, metodo);
    else return texto_de(v);
}

inline bool para_c(bool v) { return v; }
inline int para_c(int v) { return v; }
inline const char* para_c(const Texto& t) { return t.valor.c_str(); }

}  // namespace detalhe

// One opened module for one operation. Closed after construction; open after abrir(); every
// call on a closed session fails with "Biblioteca não inicializada.". The destructor closes an
// open session, so a scope left by an error still calls Finalizar.
class BibliotecaAcbr {
public:
    // AcbrIndisponivelError "Módulo desconhecido: {chave}" for a key not in MODULOS.
    explicit BibliotecaAcbr(std::string_view chave, std::string arquivo_config = {}, std::string chave_crypt = {},
                            std::string senha_certificado = {});
    ~BibliotecaAcbr();
    BibliotecaAcbr(const BibliotecaAcbr&) = delete;
    BibliotecaAcbr& operator=(const BibliotecaAcbr&) = delete;

    const Modulo& modulo() const { return *modulo_; }
    const std::string& arquivo_config() const { return arquivo_config_; }
    bool aberta() const { return handle_ != nullptr; }

    // Loads the file (putting its folder once at the front of PATH) and calls Inicializar with the
    // configuration path and the crypt key; then, with a certificate password, sets DFe/Senha on
    // the open handle (never in the file). A failure leaves the session closed.
    void abrir();
    // Calls Finalizar (result ignored) and forgets the handle. Never fails; closed: does nothing.
    // The library file stays loaded in the process: a later session reuses it.
    void fechar() noexcept;

    // A function that answers no text: only a negative result is a failure.
    template <class... A> void chamar(std::string_view metodo, const A&... args) {
        auto guardados = std::make_tuple(detalhe::guardar(args, metodo)...);
        using F = int (*)(void*, detalhe::TipoC<A>...);
        auto f = reinterpret_cast<F>(funcao(metodo));
        int r = std::apply([&](const auto&... g) { return f(handle_, detalhe::para_c(g)...); }, guardados);
        verificar(metodo, r);
    }

    // A function that answers text through the buffer protocol: a first buffer of TAMANHO_BUFFER
    // bytes; when the library reports a larger size, one more call with exactly that many bytes
    // (a size of TAMANHO_MAXIMO or more is refused). The text up to the first NUL, invalid UTF-8
    // replaced by U+FFFD, without surrounding white space.
    template <class... A> std::string chamar_com_resposta(std::string_view metodo, const A&... args) {
        auto guardados = std::make_tuple(detalhe::guardar(args, metodo)...);
        using F = int (*)(void*, detalhe::TipoC<A>..., char*, int*);
        auto f = reinterpret_cast<F>(funcao(metodo));
        return com_resposta(metodo, [&](char* buffer, int* tamanho) {
            return std::apply([&](const auto&... g) { return f(handle_, detalhe::para_c(g)..., buffer, tamanho); },
                              guardados);
        });
    }

    // The library's detailed text about its last error; "" when closed or not exported.
    std::string ultimo_retorno();

    std::string nome();
    std::string versao();
    void ler_config(std::string_view arquivo = {});
    void gravar_config(std::string_view arquivo = {});
    std::string ler_valor(std::string_view secao, std::string_view chave);
    void gravar_valor(std::string_view secao, std::string_view chave, std::string_view valor);

private:
    // The exported function prefixo_metodo of the open library.
    void* funcao(std::string_view metodo);
    void verificar(std::string_view metodo, int resultado);

    // One call of the buffer protocol; `chamada` makes the library call with a buffer and size.
    template <class Chamada> std::string com_resposta(std::string_view metodo, Chamada&& chamada) {
        Resposta r;
        int resultado = chamada(r.buffer(TAMANHO_BUFFER), &r.tamanho);
        verificar(metodo, resultado);
        if (r.tamanho > TAMANHO_BUFFER) {
            recusar_tamanho(metodo, r.tamanho);
            resultado = chamada(r.buffer(r.tamanho), &r.tamanho);
            verificar(metodo, resultado);
        }
        return r.texto();
    }

    // The response buffer and its size variable.
    class Resposta {
    public:
        int tamanho = TAMANHO_BUFFER;
        char* buffer(int bytes);  // zero-filled, exactly `bytes` long
        std::string texto() const;

    private:
        std::string dados_;
    };
    static void recusar_tamanho(std::string_view metodo, int tamanho);

    const Modulo* modulo_;
    std::string arquivo_config_;
    std::string chave_crypt_;
    std::string senha_certificado_;
    void* biblioteca_ = nullptr;  // dlopen reference; never dlclose'd (see fechar)
    void* handle_ = nullptr;      // the library's own handle from Inicializar
};

// Scoped use of a session: abrir on entering, fechar on leaving, also when left by an error.
class UsoAcbr {
public:
    explicit UsoAcbr(BibliotecaAcbr& b) : b_(b) { b_.abrir(); }
    ~UsoAcbr() { b_.fechar(); }
    UsoAcbr(const UsoAcbr&) = delete;
    UsoAcbr& operator=(const UsoAcbr&) = delete;

private:
    BibliotecaAcbr& b_;
};

}  // namespace pelmar::core::acbr
