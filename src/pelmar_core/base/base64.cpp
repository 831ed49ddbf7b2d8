#include "pelmar_core/base/base64.h"

#include <openssl/evp.h>

#include <algorithm>

namespace pelmar {

std::string base64(std::string_view bytes) {
    // Whole groups of three bytes per call, so any size fits the library's int and no padding
    // lands in the middle.
    constexpr std::size_t BLOCO = 3 * 16384;
    std::string r(4 * ((bytes.size() + 2) / 3), '\0');
    std::size_t escrito = 0;
    for (std::size_t i = 0; i < bytes.size(); i += BLOCO) {
        const std::size_t n = std::min(BLOCO, bytes.size() - i);
        escrito += static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(r.data() + escrito),
                                                            reinterpret_cast<const unsigned char*>(bytes.data() + i),
                                                            static_cast<int>(n)));
    }
    r.resize(escrito);
    return r;
}

}  // namespace pelmar
