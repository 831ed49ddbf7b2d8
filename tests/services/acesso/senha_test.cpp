// Password hashes: format, verification, malformed stored values, and agreement with an
// independent implementation (Python's hashlib) in both directions.
#include "pelmar_core/services/acesso/senha.h"

#include <gtest/gtest.h>

#include "apoio_acesso.h"

using namespace pelmar::core;
using pelmar::teste::hash_rapido;
using pelmar::teste::hex_de_texto;
using pelmar::teste::saida_de;

namespace {

constexpr const char* PYTHON = "/usr/bin/python3";

// A hash made by Python for a password given as hex (so no shell or locale touches its bytes).
std::string hash_do_python(std::string_view senha, int iteracoes) {
    // The script sits in single quotes on the command line, so its own strings use double quotes
    // and the $ separators reach Python untouched. Callers compare lengths exactly, so the newline
    // from print must not survive in the result.
    return saida_de(std::string(PYTHON) + R"( -c 'import hashlib, os, sys
s = bytes.fromhex(sys.argv[1]); n = int(sys.argv[2]); sal = os.urandom(16)
print("pbkdf2_sha256$%d$%s$%s" % (n, sal.hex(), hashlib.pbkdf2_hmac("sha256", s, sal, n).hex()))' )" +
                    hex_de_texto(senha) + " " + std::to_string(iteracoes));
}

// "True" when Python recomputes the stored key from the password.
std::string python_confere(std::string_view senha, const std::string& hash) {
    // The hash needs its own single quotes, or a shell would read each $ as the start of a
    // variable. The key is compared as text against hex(), which gives lowercase digits.
    return saida_de(std::string(PYTHON) + R"( -c 'import hashlib, hmac, sys
s = bytes.fromhex(sys.argv[1]); alg, n, sal, chave = sys.argv[2].split("$")
print(alg == "pbkdf2_sha256" and hmac.compare_digest(hashlib.pbkdf2_hmac("sha256", s, bytes.fromhex(sal), int(n)).hex(), chave))' )" +
                    hex_de_texto(senha) + " '" + hash + "'");
}

// Also true for an empty string, so the length has to be checked separately.
bool hex_minusculo(std::string_view s) { return s.find_first_not_of("0123456789abcdef") == std::string_view::npos; }

}  // namespace

TEST(Senha, dois_hashes_da_mesma_senha_diferem_e_cada_um_confere_so_com_ela) {
    std::string a = gerar_hash_senha("segredo1"), b = gerar_hash_senha("segredo1");
    EXPECT_NE(a, b);
    for (const auto& h : {a, b}) {
        // 14 characters for "pbkdf2_sha256$", 7 for "200000$", 32 salt digits, a $ and 64 key
        // digits make 118, with the last separator at index 53. The assertion stops the test
        // before substr(54) could throw on a shorter string.
        ASSERT_EQ(h.size(), 118u) << h;
        EXPECT_EQ(h.substr(0, 21), "pbkdf2_sha256$200000$");
        EXPECT_EQ(h[53], '$');
        EXPECT_TRUE(hex_minusculo(h.substr(21, 32))) << h;
        EXPECT_TRUE(hex_minusculo(h.substr(54))) << h;
        EXPECT_TRUE(conferir_senha("segredo1", h));
        EXPECT_FALSE(conferir_senha("segredo2", h));
    }
    EXPECT_NE(a.substr(21, 32), b.substr(21, 32)) << "cada hash tem seu sal";
}

// The salt field is the hex of "salt", just 4 bytes, and the count is 1, so verification has to
// take both from the stored value instead of assuming 16 bytes and 200000 rounds.
TEST(Senha, vetor_publicado_do_pbkdf2_hmac_sha256_confere) {
    // RFC 7914, section 11: P = "passwd", S = "salt", c = 1; the first 32 bytes of the key.
    const std::string h = "pbkdf2_sha256$1$73616c74$55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc";
    EXPECT_TRUE(conferir_senha("passwd", h));
    EXPECT_FALSE(conferir_senha("passwd ", h));
    EXPECT_FALSE(conferir_senha("Passwd", h));
}

TEST(Senha, valores_armazenados_malformados_nao_conferem_e_nada_e_lancado) {
    const std::string bom = hash_rapido("abcd");  // pbkdf2_sha256$1000$<sal>$<chave>
    // If the good hash did not verify, the refusals below would prove nothing.
    ASSERT_TRUE(conferir_senha("abcd", bom));
    // Must be the salt hash_rapido uses, so that a case built with com differs from the good hash
    // just in the field it is named after.
    const std::string sal = hex_de_texto("sal-de-teste-16b");
    const std::string chave = bom.substr(bom.rfind('$') + 1);
    auto com = [&](std::string alg, std::string n, std::string s, std::string k) {
        return alg + "$" + n + "$" + s + "$" + k;
    };
    std::string maiusculas = chave;
    for (char& c : maiusculas) c = char(std::toupper((unsigned char)c));
    // 99999999999 exceeds a 32-bit int (2147483647), while "+1000" and " 1000" would get through a
    // lenient parser such as strtol. The last case is well formed and fails because 1001 rounds
    // derive another key.
    const std::vector<std::pair<std::string, std::string>> casos = {
        {"vazio", ""},
        {"um campo", "pbkdf2_sha256"},
        {"tres campos", "pbkdf2_sha256$1000$" + sal},
        {"cinco campos", bom + "$extra"},
        {"outro algoritmo", com("pbkdf2_sha1", "1000", sal, chave)},
        {"algoritmo em maiusculas", com("PBKDF2_SHA256", "1000", sal, chave)},
        {"sal nao hexadecimal", com("pbkdf2_sha256", "1000", "zz" + sal.substr(2), chave)},
        {"sal de tamanho impar", com("pbkdf2_sha256", "1000", sal.substr(1), chave)},
        {"sal vazio", com("pbkdf2_sha256", "1000", "", chave)},
        {"contagem nao numerica", com("pbkdf2_sha256", "mil", sal, chave)},
        {"contagem vazia", com("pbkdf2_sha256", "", sal, chave)},
        {"contagem zero", com("pbkdf2_sha256", "0", sal, chave)},
        {"contagem negativa", com("pbkdf2_sha256", "-1000", sal, chave)},
        {"contagem com sinal", com("pbkdf2_sha256", "+1000", sal, chave)},
        {"contagem com espaco", com("pbkdf2_sha256", " 1000", sal, chave)},
        {"contagem alem do inteiro", com("pbkdf2_sha256", "99999999999", sal, chave)},
        {"chave curta", com("pbkdf2_sha256", "1000", sal, chave.substr(0, 63))},
        {"chave vazia", com("pbkdf2_sha256", "1000", sal, "")},
        {"chave em maiusculas", com("pbkdf2_sha256", "1000", sal, maiusculas)},
        {"outra contagem que a usada", com("pbkdf2_sha256", "1001", sal, chave)},
    };
    for (const auto& [nome, valor] : casos) {
        // Starts as true so that a call that throws also fails the check after it.
        bool r = true;
        EXPECT_NO_THROW(r = conferir_senha("abcd", valor)) << nome;
        EXPECT_FALSE(r) << nome << ": " << valor;
    }
}

TEST(Senha, sal_em_hexadecimal_maiusculo_ainda_e_o_mesmo_sal) {
    std::string h = hash_rapido("abcd");
    std::string sal = hex_de_texto("sal-de-teste-16b"), sal_maiusculo = sal;
    for (char& c : sal_maiusculo) c = char(std::toupper((unsigned char)c));
    // Both spellings decode to the same 16 bytes, so the derived key does not change. The key
    // field has no such freedom: in uppercase it is refused above.
    h.replace(h.find(sal), sal.size(), sal_maiusculo);
    EXPECT_TRUE(conferir_senha("abcd", h));
}

TEST(Senha, senha_vazia_nunca_confere_com_hash_vazio) { EXPECT_FALSE(conferir_senha("", "")); }

// In the Latin-1 literal below, the string is split after the last escape because c and a are hex
// digits and would be read as part of it.
TEST(Senha, hash_do_python_com_acentos_e_200000_iteracoes_confere_aqui) {
    const std::string senha = "Pão de Açúcar";
    std::string h = hash_do_python(senha, 200000);
    ASSERT_EQ(h.size(), 118u) << h;
    EXPECT_TRUE(conferir_senha(senha, h));
    // The same letters in Latin-1 are other bytes: the key covers the UTF-8 form only.
    EXPECT_FALSE(conferir_senha("P\xE3o de A\xE7\xFA" "car", h));
}

TEST(Senha, contagem_diferente_de_200000_e_honrada) {
    std::string h = hash_do_python("caixa-01", 1000);
    ASSERT_EQ(h.substr(0, 19), "pbkdf2_sha256$1000$") << h;
    EXPECT_TRUE(conferir_senha("caixa-01", h));
    EXPECT_FALSE(conferir_senha("caixa-02", h));
}

TEST(Senha, hash_gerado_aqui_confere_no_python) {
    const std::string senha = "José Ávila 2024";
    std::string h = gerar_hash_senha(senha);
    EXPECT_EQ(python_confere(senha, h), "True");
    // Expecting the word False proves that the script ran as far as its comparison.
    EXPECT_EQ(python_confere("Jose Avila 2024", h), "False");
}
