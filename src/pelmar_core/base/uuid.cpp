/*
 * Produces UUID text either from random bytes or from the first 16 bytes of a SHA-1 over a
 * namespace and a name, so equal inputs give equal identifiers.
 */
#include "pelmar_core/base/uuid.h"

#include <openssl/evp.h>
#include <uuid/uuid.h>

#include <stdexcept>

namespace pelmar {

std::string novo_uuid() {
    uuid_t u;
    uuid_generate_random(u);
    char texto[37];
    uuid_unparse_lower(u, texto);
    return texto;
}

std::string uuid_v5(std::string_view espaco, std::string_view nome) {
    std::string e(espaco);
    uuid_t ns;
    if (uuid_parse(e.c_str(), ns) != 0) throw std::invalid_argument("UUID de espaço inválido: " + e);
    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned int tamanho = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
    // The namespace enters as its 16 binary bytes, before the name; hashing its text or swapping
    // the two would change the resulting identifiers.
    EVP_DigestUpdate(ctx, ns, sizeof ns);
    EVP_DigestUpdate(ctx, nome.data(), nome.size());
    EVP_DigestFinal_ex(ctx, hash, &tamanho);
    EVP_MD_CTX_free(ctx);
    uuid_t u;
    // SHA-1 yields 20 bytes; the last four are dropped.
    for (int i = 0; i < 16; ++i) u[i] = hash[i];
    u[6] = static_cast<unsigned char>((u[6] & 0x0F) | 0x50);  // version 5
    u[8] = static_cast<unsigned char>((u[8] & 0x3F) | 0x80);  // RFC 4122 variant
    char texto[37];
    uuid_unparse_lower(u, texto);
    return texto;
}

}  // namespace pelmar
