// The test authority (homologation only) the library answers as: the official rejection rules,
// a register of keys and numbers in the XML folder shared by every process through a file lock,
// and the exchanged XML files saved under the folder by month. A document is judged and
// registered under the lock, so two processes sending one number at once get one 100 and one
// refusal; every file of the register is replaced whole (temporary file and rename), and a key
// is registered only after its XML files are saved.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "documento.h"

namespace acbr_emulador {

struct Retorno {
    int cStat = 0;
    std::string xMotivo, chNFe, nProt, dhRecbto, tpAmb = "2", cUF, nRec;
    std::string arquivo;  // the saved XML that carries the result, when one was saved
};

std::string motivo(int cStat);

struct Servico {
    std::filesystem::path pasta_xml;  // NFe.PathSalvar (else DFe.PathSalvar)
    bool separar_por_mes = true;
    std::string uf;                   // DFe.UF: the authority the library speaks to
};

// The official rule the document breaks (its cStat), or 100. Duplicates are judged by autorizar.
int julgar(const Documento& d, const Servico& s, const std::string& cnpj_certificado, std::time_t agora);

// Judges, registers and saves the files of one signed document. `forcar` replaces the judgement
// (a simulated rejection or denial: cStat 302 registers the key as denied).
Retorno autorizar(Documento& d, const Servico& s, const std::string& cnpj_certificado, std::optional<int> forcar = {});

Retorno consultar(const std::string& chave, const Servico& s);
Retorno cancelar(const std::string& chave, const std::string& justificativa, const std::string& cnpj, const Servico& s);
Retorno status_servico(const Servico& s);

// The saved authorized document of a key (searched in the XML folder and its sub-folders).
std::optional<std::filesystem::path> xml_autorizado(const std::string& chave, const Servico& s);

}  // namespace acbr_emulador
