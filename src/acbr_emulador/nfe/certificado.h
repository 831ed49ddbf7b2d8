// The A1 certificate (PFX) of the issuer, opened with its password through OpenSSL, and the
// enveloped XML signature of infNFe (canonical XML, RSA-SHA1) made through libxml2 and xmlsec1.
// Every refusal about the certificate says "certificado", and only those do.
#pragma once

#include <ctime>
#include <string>

namespace acbr_emulador {

struct Certificado {
    std::string pfx;    // the file's bytes
    std::string senha;
    std::string serie;  // serial number, hexadecimal
    std::string titular;
    std::string cnpj;   // from the ICP-Brasil otherName 2.16.76.1.3.3, else after ":" in the CN
    std::string validade;  // dd/mm/aaaa of notAfter
    std::string emissor;
    std::time_t vence_em = 0;
    std::string identidade;  // file, its time and size, and a digest of the password
};

// Reads and opens the PFX: unreadable, wrong password or expired is a Falha. A file opened once
// with its password is kept opened for the process (until the file changes), since every
// operation opens a new handle and the PFX's key derivation is most of a signature's cost.
Certificado abrir_certificado(const std::string& arquivo, const std::string& senha);

// The same for listing: an expired certificate is still described (never cached, never signs).
Certificado ler_certificado(const std::string& arquivo, const std::string& senha);

// "serial|titular|CNPJ|dd/mm/aaaa|emissor"
std::string linha_certificado(const Certificado& c);

// The NFe element with its <Signature> over infNFe (Reference "#NFe{chave}").
std::string assinar_nfe(const std::string& xml_nfe, const Certificado& c);

}  // namespace acbr_emulador
