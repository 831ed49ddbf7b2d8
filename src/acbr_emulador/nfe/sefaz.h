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
// The structure check comes first: 225, its first fault in `detalhe`.
int julgar(const Documento& d, const Servico& s, const std::string& cnpj_certificado, std::time_t agora,
           std::string* detalhe = nullptr);

// Judges, registers and saves the files of one signed document. `forcar` replaces the judgement
// (a simulated rejection or denial: cStat 302 registers the key as denied).
Retorno autorizar(Documento& d, const Servico& s, const std::string& cnpj_certificado, std::optional<int> forcar = {});

Retorno consultar(const std::string& chave, const Servico& s);
Retorno cancelar(const std::string& chave, const std::string& justificativa, const std::string& cnpj, const Servico& s);
Retorno status_servico(const Servico& s);

// Cancellation by substitution (event 110112) of an NFC-e whose sale got an offline note: the
// substitute `chave_substituta` must be an authorized tpEmis 9 NFC-e of the same issuer, and the
// event must come within 168 hours of the cancelled note's authorization, whose protocol it names.
Retorno substituir(const std::string& chave, const std::string& protocolo, const std::string& chave_substituta,
                   const std::string& justificativa, const std::string& cnpj, const Servico& s);

// Voids (inutilização) the numbers inicial..final of that issuer, model and series: 102, or 241
// when one of them was used, 256 when one was voided already. Nothing is voided unless all are.
struct Inutilizacao {
    std::string cnpj, justificativa;
    int ano = 0, modelo = 0, serie = 0;
    long long inicial = 0, final = 0;
};
Retorno inutilizar(const Inutilizacao& pedido, const Servico& s);

// The saved authorized document of a key (searched in the XML folder and its sub-folders).
std::optional<std::filesystem::path> xml_autorizado(const std::string& chave, const Servico& s);

}  // namespace acbr_emulador
