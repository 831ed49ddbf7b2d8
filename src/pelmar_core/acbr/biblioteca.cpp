/*
 * Finds the shared library of a module, loads it, and calls its C functions by name, turning their
 * return codes into exceptions and their answers into clean UTF-8 text. abrir comes first: it
 * resolves the path, loads the file and obtains the handle that later calls pass along. funcao
 * then looks up each function by prefix and method, and verificar turns a negative result into an
 * AcbrLibError carrying the text from ultimo_retorno. fechar ends the handle but leaves the
 * library loaded, so the object can be opened again. The free functions tell where the libraries
 * are expected and which are present, without loading any.
 */
#include "pelmar_core/acbr/biblioteca.h"

#include <dlfcn.h>
#include <fmt/format.h>

#include <cstdlib>
#include <system_error>

#include "pelmar_core/base/texto.h"

namespace fs = std::filesystem;

namespace pelmar::core::acbr {

namespace {

// A process can load only libraries of its own word size, so this picks between the two file names
// of each module.
constexpr bool PROCESSO_64 = sizeof(void*) == 8;

// Bytes as UTF-8, each invalid sequence (its longest valid-looking start) replaced by one U+FFFD,
// the way Python and browsers decode, so a library answering in another code page still gives
// readable text instead of an error.
std::string _utf8_substituido(std::string_view s) {
    constexpr std::string_view SUBSTITUTO = "\xEF\xBF\xBD";
    std::string r;
    r.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            r += static_cast<char>(c);
            ++i;
            continue;
        }
        int comprimento = 0;
        unsigned char menor = 0x80, maior = 0xBF;  // bounds of the second byte
        if (c >= 0xC2 && c <= 0xDF) comprimento = 2;
        else if (c >= 0xE0 && c <= 0xEF) {
            comprimento = 3;
            if (c == 0xE0) menor = 0xA0;  // no overlong forms
            if (c == 0xED) maior = 0x9F;  // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            comprimento = 4;
            if (c == 0xF0) menor = 0x90;
            if (c == 0xF4) maior = 0x8F;  // nothing past U+10FFFF
        }
        if (comprimento == 0) {
            r += SUBSTITUTO;
            ++i;
            continue;
        }
        size_t j = i + 1;
        int lidos = 1;
        // Stops at the first byte that cannot continue the sequence. In E2 82 41 the first two
        // bytes are read and 41 is not, giving one U+FFFD and then "A"; a Latin-1 E9 at the end of
        // the text gives one U+FFFD.
        while (lidos < comprimento && j < s.size()) {
            auto d = static_cast<unsigned char>(s[j]);
            bool valido = lidos == 1 ? (d >= menor && d <= maior) : (d >= 0x80 && d <= 0xBF);
            if (!valido) break;
            ++j, ++lidos;
        }
        if (lidos == comprimento) r.append(s.substr(i, j - i));
        else r += SUBSTITUTO;
        // Resumes at the byte that broke the sequence, so a valid character right after a bad one
        // is not lost.
        i = j;
    }
    return r;
}

// If the link cannot be read, the current folder stands in, and an empty path if that fails too.
fs::path _pasta_do_executavel() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fs::current_path(ec);
    return exe.parent_path();
}

// The library loads its own dependencies (libxml2 and kin) from its folder and keeps them for
// the life of the process, so the entry goes in once and is never taken out again.
void _garantir_no_path(const fs::path& pasta) {
    const std::string nova = pasta.string();
    const std::string nova_comparavel = texto::minusculas(texto::aparar(nova));
    const char* atual_c = std::getenv("PATH");
    const std::string atual = atual_c ? atual_c : "";
    size_t inicio = 0;
    // For "/usr/bin:/bin" the start goes 0, 9, 14 and stops past the length of 13; a trailing
    // colon still yields its last, empty entry.
    while (inicio <= atual.size() && !atual.empty()) {
        size_t fim = atual.find(':', inicio);
        if (fim == std::string::npos) fim = atual.size();
        std::string_view entrada(atual.data() + inicio, fim - inicio);
        if (texto::minusculas(texto::aparar(entrada)) == nova_comparavel) return;
        inicio = fim + 1;
    }
    // An empty PATH stays without a trailing separator: an empty entry would mean the current folder.
    std::string valor = atual.empty() ? nova : nova + ":" + atual;
    setenv("PATH", valor.c_str(), 1);
}

// dlerror may return null, which must not reach the formatter as a string.
std::string _falha_ao_carregar(const fs::path& caminho, const char* erro) {
    return fmt::format(
        "Falha ao carregar {}: {}. Confira se a biblioteca é de {} bits, como este programa, e se as bibliotecas "
        "de que ela depende estão instaladas (o comando ldd {} mostra as que faltam).",
        caminho.filename().string(), erro ? erro : "erro desconhecido", PROCESSO_64 ? 64 : 32, caminho.string());
}

}  // namespace

// The base is built before the members, so the message is formatted while the parameters still
// hold their text; the moves come after.
AcbrLibError::AcbrLibError(std::string metodo, int codigo, std::string mensagem)
    : ErroRecurso(fmt::format("{} falhou (código {}){}", metodo, codigo, mensagem.empty() ? "" : ": " + mensagem)),
      metodo_(std::move(metodo)),
      codigo_(codigo),
      mensagem_(std::move(mensagem)) {}

// Returns a reference to the table entry itself, which lets the class keep a pointer to it. An
// unknown key throws.
const Modulo& modulo(std::string_view chave) {
    for (const auto& m : MODULOS)
        if (m.chave == chave) return m;
    throw AcbrIndisponivelError(fmt::format("Módulo desconhecido: {}", chave));
}

// The variable is read on each call, and an empty value counts as not set.
fs::path diretorio_acbr() {
    const char* env = std::getenv("PELMAR_ACBR_DIR");
    if (env && *env) return fs::path(env);
    return _pasta_do_executavel() / "lib" / "acbr";
}

fs::path caminho_dll(std::string_view chave) {
    const Modulo& m = modulo(chave);
    return diretorio_acbr() / (PROCESSO_64 ? m.dll_64 : m.dll_32);
}

// Tells only that the file is there, not that it loads. A filesystem error counts as absent, while
// an unknown key still throws.
bool disponivel(std::string_view chave) {
    std::error_code ec;
    return fs::is_regular_file(caminho_dll(chave), ec);
}

// A missing module is listed with size 0 instead of stopping the report. completo needs every file
// and algum_presente just one, so one file out of several gives false and true.
Json diagnostico() {
    const fs::path pasta = diretorio_acbr();
    std::error_code ec;
    Json r;
    r["diretorio"] = pasta.string();
    r["diretorio_existe"] = fs::is_directory(pasta, ec);
    r["arquitetura"] = PROCESSO_64 ? "64 bits" : "32 bits";
    Json modulos = Json::array();
    bool completo = true, algum = false;
    for (const auto& m : MODULOS) {
        const fs::path arquivo = pasta / (PROCESSO_64 ? m.dll_64 : m.dll_32);
        const bool presente = fs::is_regular_file(arquivo, ec);
        double mb = 0;
        if (presente) {
            auto bytes = fs::file_size(arquivo, ec);
            // Exact division, then one place with ties to even, as the settings screen shows it.
            if (!ec) mb = (Decimal(static_cast<int64_t>(bytes)) / Decimal(1048576)).quantizar(1, Arredondamento::MeioParaPar).to_double();
        }
        modulos.push_back(Json{{"chave", std::string(m.chave)},
                               {"descricao", std::string(m.descricao)},
                               {"arquivo", arquivo.filename().string()},
                               {"presente", presente},
                               {"tamanho_mb", mb}});
        completo = completo && presente;
        algum = algum || presente;
    }
    r["modulos"] = std::move(modulos);
    r["completo"] = completo;
    r["algum_presente"] = algum;
    return r;
}

namespace detalhe {

Texto texto_de(std::string_view v) { return Texto{std::string(v)}; }
Texto texto_de(const Decimal& v) { return Texto{v.texto()}; }
Texto texto_de(double v) { return Texto{fmt::format("{}", v)}; }
Texto texto_de(std::nullptr_t) { return Texto{}; }
Texto texto_de(std::nullopt_t) { return Texto{}; }
Texto texto_de(const fs::path& v) { return Texto{v.string()}; }

// Refuses a number that does not fit instead of letting the cast wrap it: 4294967297 would
// otherwise reach the library as 1.
int inteiro_c(long long v, std::string_view metodo) {
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        throw AcbrLibError(std::string(metodo), -1, fmt::format("o número {} não cabe num inteiro de 32 bits", v));
    return static_cast<int>(v);
}

// Kept apart from the signed version because the largest unsigned value, converted to long long,
// would become -1 and pass that range check.
int inteiro_c_sem_sinal(unsigned long long v, std::string_view metodo) {
    if (v > static_cast<unsigned long long>(std::numeric_limits<int>::max()))
        throw AcbrLibError(std::string(metodo), -1, fmt::format("o número {} não cabe num inteiro de 32 bits", v));
    return static_cast<int>(v);
}

}  // namespace detalhe

// Only looks up the module, so an unknown key fails here; nothing is loaded until abrir.
BibliotecaAcbr::BibliotecaAcbr(std::string_view chave, std::string arquivo_config, std::string chave_crypt,
                               std::string senha_certificado)
    : modulo_(&acbr::modulo(chave)),
      arquivo_config_(std::move(arquivo_config)),
      chave_crypt_(std::move(chave_crypt)),
      senha_certificado_(std::move(senha_certificado)) {}

BibliotecaAcbr::~BibliotecaAcbr() { fechar(); }

void BibliotecaAcbr::abrir() {
    if (aberta()) return;
    const fs::path caminho = caminho_dll(modulo_->chave);
    std::error_code ec;
    if (!fs::is_regular_file(caminho, ec))
        throw AcbrIndisponivelError(fmt::format(
            "{} não encontrada em {}. Baixe o ACBrLib do Projeto ACBr e copie as DLLs para essa pasta.",
            caminho.filename().string(), caminho.parent_path().string()));
    _garantir_no_path(caminho.parent_path());

    // RTLD_NOW resolves the functions at load time, so a missing one fails here and not in the
    // middle of a later call. RTLD_LOCAL keeps this library's symbols from being used by libraries
    // loaded afterwards.
    void* biblioteca = dlopen(caminho.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!biblioteca) throw AcbrIndisponivelError(_falha_ao_carregar(caminho, dlerror()));

    const std::string nome = fmt::format("{}_Inicializar", modulo_->prefixo);
    using Inicializar = int (*)(void**, const char*, const char*);
    auto inicializar = reinterpret_cast<Inicializar>(dlsym(biblioteca, nome.c_str()));
    if (!inicializar)
        throw AcbrIndisponivelError(fmt::format("A função {} não existe nesta versão da biblioteca.", nome));
    void* handle = nullptr;
    int r = inicializar(&handle, arquivo_config_.c_str(), chave_crypt_.c_str());
    // Any result but 0 fails here, unlike in verificar, and the message is fixed because there is
    // no handle yet to ask for the reason.
    if (r != 0) throw AcbrLibError("Inicializar", r, "não foi possível inicializar a biblioteca");
    // Stored only after a successful start, so a failure above leaves the object closed, and
    // before the password is set, because that call needs an open library.
    biblioteca_ = biblioteca;
    handle_ = handle;

    if (!senha_certificado_.empty()) {
        // The password lives only in the open handle's configuration, never in the file on disk.
        try {
            chamar("ConfigGravarValor", "DFe", "Senha", senha_certificado_);
        } catch (...) {
            // Without the password the object must not stay open, so the handle is ended and the
            // original error goes on to the caller.
            fechar();
            throw;
        }
    }
}

// Finalizar's result is ignored and a library without that function is accepted; both pointers are
// cleared either way, so a second call does nothing.
void BibliotecaAcbr::fechar() noexcept {
    if (!aberta()) return;
    const std::string nome = fmt::format("{}_Finalizar", modulo_->prefixo);
    using Finalizar = int (*)(void*);
    if (auto finalizar = reinterpret_cast<Finalizar>(dlsym(biblioteca_, nome.c_str()))) finalizar(handle_);
    biblioteca_ = nullptr;
    handle_ = nullptr;
}

// The prefix POS and the method Imprimir give POS_Imprimir. The pointer comes back untyped, and a
// cast to the wrong signature would go unnoticed.
void* BibliotecaAcbr::funcao(std::string_view metodo) {
    if (!aberta()) throw AcbrIndisponivelError("Biblioteca não inicializada.");
    const std::string nome = fmt::format("{}_{}", modulo_->prefixo, metodo);
    void* f = dlsym(biblioteca_, nome.c_str());
    if (!f) throw AcbrIndisponivelError(fmt::format("A função {} não existe nesta versão da biblioteca.", nome));
    return f;
}

// Zero and positive results pass. The text is fetched at once, since another failing call on the
// handle could replace it.
void BibliotecaAcbr::verificar(std::string_view metodo, int resultado) {
    if (resultado < 0) throw AcbrLibError(std::string(metodo), resultado, ultimo_retorno());
}

void BibliotecaAcbr::recusar_tamanho(std::string_view metodo, int tamanho) {
    if (tamanho >= TAMANHO_MAXIMO)
        throw AcbrLibError(std::string(metodo), -1, fmt::format("resposta absurdamente grande ({} bytes)", tamanho));
}

// Each call resizes and zeroes the storage, so a pointer from an earlier call must no longer be
// used.
char* BibliotecaAcbr::Resposta::buffer(int bytes) {
    dados_.assign(static_cast<size_t>(bytes), '\0');
    return dados_.data();
}

// The zero fill ends a short answer at its first NUL. An answer that fills the buffer has none;
// find then gives npos and the whole buffer is taken.
std::string BibliotecaAcbr::Resposta::texto() const {
    std::string_view v(dados_);
    v = v.substr(0, v.find('\0'));
    return std::string(texto::aparar(_utf8_substituido(v)));
}

// Calls the library directly instead of going through verificar, which would come back here on a
// failure. When closed, or when the function is absent, the text is empty, so the original error
// is still raised, only without a reason.
std::string BibliotecaAcbr::ultimo_retorno() {
    if (!aberta()) return {};
    const std::string nome = fmt::format("{}_UltimoRetorno", modulo_->prefixo);
    using UltimoRetorno = int (*)(void*, char*, int*);
    auto f = reinterpret_cast<UltimoRetorno>(dlsym(biblioteca_, nome.c_str()));
    if (!f) return {};
    Resposta r;
    f(handle_, r.buffer(TAMANHO_BUFFER), &r.tamanho);  // its result says nothing about the text
    // A longer text is asked for again with a buffer of its full length. At TAMANHO_MAXIMO or more
    // there is no second call, and the part already received is used.
    if (r.tamanho > TAMANHO_BUFFER && r.tamanho < TAMANHO_MAXIMO) f(handle_, r.buffer(r.tamanho), &r.tamanho);
    return r.texto();
}

std::string BibliotecaAcbr::nome() { return chamar_com_resposta("Nome"); }
std::string BibliotecaAcbr::versao() { return chamar_com_resposta("Versao"); }
void BibliotecaAcbr::ler_config(std::string_view arquivo) { chamar("ConfigLer", arquivo); }
void BibliotecaAcbr::gravar_config(std::string_view arquivo) { chamar("ConfigGravar", arquivo); }

std::string BibliotecaAcbr::ler_valor(std::string_view secao, std::string_view chave) {
    return chamar_com_resposta("ConfigLerValor", secao, chave);
}

void BibliotecaAcbr::gravar_valor(std::string_view secao, std::string_view chave, std::string_view valor) {
    chamar("ConfigGravarValor", secao, chave, valor);
}

}  // namespace pelmar::core::acbr
