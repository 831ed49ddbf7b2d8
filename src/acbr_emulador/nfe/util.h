// Small pieces every part of the library shares: its error, exact amounts, check digits,
// state codes, times, text conversion and whole-file writes.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace acbr_emulador {

__extension__ typedef __int128 Inteiro128;

// A refusal of the library: the exported function returns `codigo` (negative) and
// UltimoRetorno gives the message.
class Falha : public std::runtime_error {
public:
    explicit Falha(const std::string& mensagem, int codigo = -1) : std::runtime_error(mensagem), codigo_(codigo) {}
    int codigo() const { return codigo_; }

private:
    int codigo_;
};

// An exact amount: an integer count of 10^-10 units (enough for unit prices of ten places).
struct Valor {
    static constexpr int CASAS = 10;
    Inteiro128 v = 0;

    static std::optional<Valor> ler(std::string_view texto);  // "12.5", "-0.01", "3"; a comma counts as point
    Valor operator+(Valor o) const { return {v + o.v}; }
    Valor operator-(Valor o) const { return {v - o.v}; }
    Valor operator*(Valor o) const;  // rounded half-up to 10 places
    bool operator==(const Valor&) const = default;
    auto operator<=>(const Valor&) const = default;
    Valor abs() const { return {v < 0 ? -v : v}; }
    // Fixed places, half-up: "12.50".
    std::string texto(int casas = 2) const;
    double real() const;
};
Valor centavos(int64_t c);

std::string_view aparar(std::string_view s);  // without blanks at both ends
std::string so_digitos(std::string_view s);
bool todos_digitos(std::string_view s);

bool cnpj_valido(std::string_view cnpj);  // 14 digits with both check digits right
bool cpf_valido(std::string_view cpf);
bool gtin_valido(std::string_view gtin);  // GTIN-8/12/13/14 with its check digit
// Modulus 11 of the access key: weights 2 to 9 from the right; remainders 0 and 1 give 0.
int digito_chave(std::string_view quarenta_e_tres);
bool chave_valida(std::string_view chave);

// IBGE code of a state ("SP" -> 35); 0 when unknown.
int codigo_uf(std::string_view uf);

// "dd/mm/aaaa hh:mm:ss" (local time) or ISO 8601 with or without offset; seconds since the epoch
// and the offset of that instant in seconds.
struct Momento {
    std::time_t instante = 0;
    long deslocamento = 0;
};
std::optional<Momento> ler_momento(std::string_view texto);
Momento agora();
// "2026-12-20T21:05:03-03:00"
std::string iso(const Momento& m);
// "20/12/2026 21:05:03"
std::string brasileiro(const Momento& m);

std::string sha1_hex(std::string_view dados, bool maiusculas = true);

// Accents taken off Latin letters ("ação" -> "acao"); other non-ASCII characters become "?".
std::string sem_acentos(std::string_view utf8);
// Windows-1252 bytes for a PDF string (characters outside it become "?").
std::string para_cp1252(std::string_view utf8);
// Characters (code points), not bytes.
size_t caracteres(std::string_view utf8);

std::string escapar_xml(std::string_view s);

// The folder and its missing parents, each created owner-only (0700): the library's folders keep
// documents with the buyers' identities.
void criar_pastas(const std::filesystem::path& pasta);

// Written owner-only (0600) under a name of this process and renamed over the destination, creating its folder:
// a reader, or the program after a kill, sees the old file or the new one, never half of one. Not
// flushed to disk: what must survive a power cut is the system's own record, which a consult
// settles against the authority.
void gravar_arquivo(const std::filesystem::path& destino, std::string_view conteudo);
std::optional<std::string> ler_arquivo(const std::filesystem::path& caminho);

}  // namespace acbr_emulador
