/*
 * Encrypts and decrypts secret strings with AES-256-GCM under a key read from a file, or created
 * there, and then cached in memory. proteger and abrir both hold mutex_chave while they load and
 * use the key, and they share one layout of nonce, ciphertext and tag. The cache counts only for
 * the path it was read from. A value that cannot be opened gives an empty result, but a key file
 * that is too short throws from both.
 */
#include "pelmar_core/dados/segredos.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "pelmar_core/base/base64.h"
#include "pelmar_core/base/erros.h"
#include "pelmar_core/dados/pasta.h"

namespace pelmar::core::segredos {

namespace {

constexpr size_t TAM_CHAVE = 32, TAM_NONCE = 12, TAM_TAG = 16;

// Held by the callers of carregar_chave, which does not lock. arquivo_chave does not lock either,
// since it runs under this mutex there and a std::mutex cannot be taken twice by one thread.
std::mutex mutex_chave;
std::optional<std::filesystem::path> arquivo_definido;
// Empty until a key is loaded, and then the path that `chave` came from.
std::optional<std::filesystem::path> chave_carregada_de;
std::array<unsigned char, TAM_CHAVE> chave{};

std::optional<std::vector<unsigned char>> de_base64(std::string_view s) {
    if (s.empty() || s.size() % 4) return std::nullopt;
    std::vector<unsigned char> out(s.size() / 4 * 3);
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(s.data()), int(s.size()));
    if (n < 0) return std::nullopt;
    // EVP_DecodeBlock counts padding as decoded zero bytes: "QUI=" returns 3, and taking off one
    // '=' leaves the 2 real bytes.
    size_t pad = (s.back() == '=') + (s.size() > 1 && s[s.size() - 2] == '=');
    out.resize(size_t(n) - pad);
    return out;
}

// Loads the key, creating it when absent. `criar` false: a missing key means nothing can be opened.
bool carregar_chave(bool criar) {
    auto arquivo = arquivo_chave();
    if (chave_carregada_de == arquivo) return true;
    std::ifstream in(arquivo, std::ios::binary);
    if (in) {
        in.read(reinterpret_cast<char*>(chave.data()), TAM_CHAVE);
        if (in.gcount() != TAM_CHAVE) throw ErroRecurso("A chave de proteção de senhas está danificada: " + arquivo.string());
        chave_carregada_de = arquivo;
        return true;
    }
    if (!criar) return false;
    std::array<unsigned char, TAM_CHAVE> nova{};
    if (RAND_bytes(nova.data(), int(nova.size())) != 1) throw ErroRecurso("Gerador aleatório indisponível.");
    std::filesystem::create_directories(arquivo.parent_path());
    // O_EXCL: if another process created the key meanwhile, use theirs.
    int fd = ::open(arquivo.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
        // Passing false makes the second call only read the other process's key, never try to
        // create one again.
        if (errno == EEXIST) return carregar_chave(false);
        throw ErroRecurso("Não foi possível criar a chave de proteção de senhas em " + arquivo.string());
    }
    bool ok = ::write(fd, nova.data(), nova.size()) == ssize_t(nova.size());
    ok = (::fsync(fd) == 0) && ok;
    ::close(fd);
    if (!ok) throw ErroRecurso("Não foi possível gravar a chave de proteção de senhas.");
    // The new key is cached only after it was written and synced, so nothing is encrypted under a
    // key the file does not hold.
    chave = nova;
    chave_carregada_de = arquivo;
    return true;
}

}  // namespace

void definir_arquivo_chave(const std::filesystem::path& arquivo) {
    std::lock_guard g(mutex_chave);
    arquivo_definido = arquivo;
    chave_carregada_de.reset();
}

std::filesystem::path arquivo_chave() {
    if (arquivo_definido) return *arquivo_definido;
    return pasta_de_dados() / "segredos.chave";
}

bool protegido(std::string_view texto) { return texto.substr(0, PREFIXO.size()) == PREFIXO; }

std::string proteger(std::string_view claro) {
    std::lock_guard g(mutex_chave);
    carregar_chave(true);
    // GCM ciphertext is as long as its input: a 5-byte secret takes 12 + 5 + 16 = 33 bytes, which
    // is 44 base64 characters, or 58 with the prefix.
    std::vector<unsigned char> buf(TAM_NONCE + claro.size() + TAM_TAG);
    // Each call needs a fresh nonce, as repeating one under the same key breaks GCM. Equal secrets
    // therefore give different texts.
    if (RAND_bytes(buf.data(), TAM_NONCE) != 1) throw ErroRecurso("Gerador aleatório indisponível.");
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0, fim = 0;
    bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, chave.data(), buf.data()) == 1 &&
              EVP_EncryptUpdate(ctx, buf.data() + TAM_NONCE, &n, reinterpret_cast<const unsigned char*>(claro.data()),
                                int(claro.size())) == 1 &&
              EVP_EncryptFinal_ex(ctx, buf.data() + TAM_NONCE + n, &fim) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, TAM_TAG, buf.data() + TAM_NONCE + claro.size()) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) throw ErroRecurso("Falha ao proteger um valor secreto.");
    return std::string(PREFIXO) + base64(std::string_view(reinterpret_cast<const char*>(buf.data()), buf.size()));
}

std::optional<std::string> abrir(std::string_view texto) {
    if (!protegido(texto)) return std::string(texto);
    auto dados = de_base64(texto.substr(PREFIXO.size()));
    // Exactly 28 bytes is a protected empty string; anything shorter would make the subtraction
    // for `tam` wrap around.
    if (!dados || dados->size() < TAM_NONCE + TAM_TAG) return std::nullopt;
    std::lock_guard g(mutex_chave);
    if (!carregar_chave(false)) return std::nullopt;
    size_t tam = dados->size() - TAM_NONCE - TAM_TAG;
    std::string claro(tam, '\0');
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0, fim = 0;
    // The tag has to be set before EVP_DecryptFinal_ex, which checks it. Until that call succeeds
    // `claro` holds unverified bytes, so a failure discards them.
    bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, chave.data(), dados->data()) == 1 &&
              EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(claro.data()), &n, dados->data() + TAM_NONCE,
                                int(tam)) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, TAM_TAG, dados->data() + TAM_NONCE + tam) == 1 &&
              EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(claro.data()) + n, &fim) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return std::nullopt;
    return claro;
}

}  // namespace pelmar::core::segredos
