// The issuer of the counter's fiscal tests and of the shop fixture's fiscal mode: a Simples
// Nacional shop of São Paulo that issues NFC-e and NF-e in the test environment with an A1
// certificate made by OpenSSL, and the faults file of our NF-e library's test authority, which
// registers the shop's NFC-e security code (every QR Code is checked against it).
#pragma once

#include <filesystem>
#include <string>

#include "acbr_emulador/nfe/apoio_nfe.h"
#include "pelmar_core/models/empresa.h"

namespace pelmar::teste {

inline const std::string ID_TOKEN_DE_TESTE = "000001";

// Writes every fiscal datum the issue needs into `e` (the caller commits); the certificate is
// made at `pfx` for the CNPJ of the NF-e tests, with their password.
inline void preencher_emitente(core::Empresa& e, const std::filesystem::path& pfx, const std::string& csc) {
    nfe::gerar_pfx(pfx);
    e.cnpj = nfe::CNPJ;
    e.inscricao_estadual = "110042490114";
    e.crt = 1;
    e.telefone = "1133334444";
    e.logradouro = "Av. Paulista";
    e.numero = "1000";
    e.bairro = "Bela Vista";
    e.cidade = "São Paulo";
    e.uf = "SP";
    e.cep = "01310100";
    e.codigo_ibge_municipio = "3550308";
    e.ambiente_nfe = 2;
    e.caminho_certificado = pfx.string();
    e.senha_certificado = nfe::SENHA;
    e.nfe_55 = true;
    e.nfce_65 = true;
    e.id_token = ID_TOKEN_DE_TESTE;
    e.csc = csc;
    e.csosn_padrao = "102";
    e.cfop_venda_padrao = "5102";
}

// The faults file: `falhas` as the [Falhas] lines ("Enviar = rejeitar:225"), and the shop's code.
inline void gravar_falhas_sefaz(const std::filesystem::path& arquivo, const std::string& csc,
                                const std::string& falhas = "") {
    nfe::gravar(arquivo, "[Falhas]\n" + falhas + "\n\n[CSC]\n" + nfe::CNPJ + " = " + ID_TOKEN_DE_TESTE + ":" + csc + "\n");
}

}  // namespace pelmar::teste
