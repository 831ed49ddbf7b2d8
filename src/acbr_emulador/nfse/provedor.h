// The built-in test provider of the NFS-e library: the document (RPS) as its INI carries it, the
// public rules a municipal provider applies before converting an RPS into an NFS-e, and its
// register of RPS and notes under NFSe.PathSalvar. The register is held under a file lock for the
// whole judgement, so two programs (or two handles) never give one RPS two notes nor two notes
// one number.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "ini.h"

namespace acbr_emulador::nfse {

using Json = nlohmann::ordered_json;

// The INI value form of the document: "\n" is a line break and "\\" a backslash.
std::string valor_lido(std::string_view valor);

// A loaded RPS; CarregarINI refuses a text without the sections every RPS has.
struct Rps {
    Ini ini;
    std::string valor(std::string_view secao, std::string_view chave) const;  // unescaped, "" when absent
};
Rps carregar_rps(std::string_view texto);

// The refusal of a public rule: code and text, answered with Sucesso false.
struct Recusa {
    std::string codigo, descricao;
};
// The first public rule the RPS breaks, or nothing.
std::optional<Recusa> conferir_rps(const Rps& rps);

class Registro {
public:
    explicit Registro(const std::filesystem::path& pasta_salvar);  // takes the lock
    ~Registro();
    Registro(const Registro&) = delete;
    Registro& operator=(const Registro&) = delete;

    // The note that converted this RPS of that provider, or nothing.
    std::optional<Json> por_rps(const std::string& cnpj, const std::string& serie, const std::string& numero) const;
    std::optional<Json> por_numero(const std::string& cnpj, const std::string& numero) const;
    std::optional<Json> por_protocolo(const std::string& protocolo) const;
    // A new note for the RPS: its number, verification code, protocol and time; written at once.
    Json converter(const Rps& rps, const std::string& lote, const std::string& situacao);
    // The note of that number marked cancelled with the reason; written at once.
    Json cancelar(const std::string& cnpj, const std::string& numero, const std::string& motivo);
    const std::filesystem::path& pasta() const { return pasta_; }

private:
    void gravar();
    std::filesystem::path pasta_;
    int fd_ = -1;
    Json dados_;
};

}  // namespace acbr_emulador::nfse
