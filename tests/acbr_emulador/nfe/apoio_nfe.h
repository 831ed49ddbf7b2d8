// Helpers of the NF-e library tests: A1 certificates made here with OpenSSL (a test CA and
// issuers with or without the ICP-Brasil CNPJ field, valid or expired), the library's
// configuration written by hand in the fiscal configuration's layout, a small NFC-e/NF-e
// document INI that each test bends, environment guards and the command-line tools the tests
// drive (sha1sum, xmlsec1, pdftoppm, zbarimg).
#pragma once

#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "apoio/pasta_temporaria.h"
#include "pelmar_core/acbr/biblioteca.h"
#include "pelmar_core/base/json.h"

namespace pelmar::teste::nfe {

namespace fs = std::filesystem;

// The default issuer in the certificate, the configuration and the document alike, so the three
// agree until a test changes one of them to provoke a mismatch.
inline const std::string CNPJ = "12345678000195";        // check digits 9 and 5
inline const std::string OUTRO_CNPJ = "11222333000181";  // another valid root
inline const std::string CPF = "52998224725";
// The default password of gerar_pfx. configuracao names the PFX file but doesn't write this
// password into the INI.
inline const std::string SENHA = "senha-do-a1";
inline const std::string XPROD_HOMOLOGACAO = "NOTA FISCAL EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL";
inline const std::string XNOME_HOMOLOGACAO = "NF-E EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL";

// Reads in binary so that CR LF and the bytes of a PDF or a signed XML arrive unchanged. A file
// that can't be opened gives an empty string, not an error.
inline std::string ler(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream o;
    o << f.rdbuf();
    return o.str();
}

// The temporary stream is destroyed at the end of the statement, so the content is flushed and the
// file closed before the function returns. An existing file is replaced; the folder must already
// exist.
inline void gravar(const fs::path& p, const std::string& t) { std::ofstream(p, std::ios::binary) << t; }

// The text between the first `abre` and the next `fecha` after it; "" when `abre` is absent.
inline std::string entre(const std::string& t, const std::string& abre, const std::string& fecha) {
    // With "<a>1</a>", "<a>" and "</a>": found at 0, moved to 3, the closing text is at 4, so one
    // character, "1", is returned. When the closing text is absent the length becomes huge and
    // substr stops at the end, giving the rest of the text.
    size_t i = t.find(abre);
    if (i == std::string::npos) return {};
    i += abre.size();
    return t.substr(i, t.find(fecha, i) - i);
}

// How many times the test authority judged that key: lines of its register of sends under the
// library's XML folder `pasta_xml`.
inline int envios(const fs::path& pasta_xml, const std::string& chave) {
    // A register that doesn't exist yet simply reads as no lines, so the count is 0. The space
    // appended to the key makes it match as a whole first field, and an empty key counts nothing.
    std::ifstream f(pasta_xml / "sefaz_homologacao" / "envios.log");
    int n = 0;
    for (std::string linha; std::getline(f, linha);) n += !chave.empty() && linha.rfind(chave + " ", 0) == 0;
    return n;
}

// Standard output of a shell command whose arguments are ours (paths in a test folder).
inline std::string saida(const std::string& comando) {
    // Only standard output is collected: the exit status is dropped, and a command that could not
    // be started looks the same as one that printed nothing. Trailing line breaks are removed, as
    // the shell's own command substitution does, so a one-line result can be compared directly.
    std::string r;
    if (FILE* f = popen(comando.c_str(), "r")) {
        char b[4096];
        while (size_t n = fread(b, 1, sizeof b, f)) r.append(b, n);
        pclose(f);
    }
    while (!r.empty() && (r.back() == '\n' || r.back() == '\r')) r.pop_back();
    return r;
}

// Sets or unsets an environment variable for the life of the object. Guards on the same variable
// may be nested: they are destroyed in reverse order, so each puts back what it found.
class Variavel {
public:
    Variavel(const char* nome, std::optional<std::string> valor) : nome_(nome) {
        // Copies the old value into a string before changing anything, because the pointer from
        // getenv may stop being valid once setenv or unsetenv runs.
        if (const char* a = std::getenv(nome)) anterior_ = a;
        if (valor) setenv(nome, valor->c_str(), 1);
        else unsetenv(nome);
    }
    ~Variavel() {
        // A variable that was absent is removed again rather than left empty, since a program can
        // tell the two apart.
        if (anterior_) setenv(nome_, anterior_->c_str(), 1);
        else unsetenv(nome_);
    }

private:
    // Only the pointer is kept, so the name must outlive the guard; a string literal does.
    const char* nome_;
    std::optional<std::string> anterior_;
};

// ---- certificates ----

struct Emissao {
    // The CNPJ appears twice, after the colon in the common name and in cnpj_oid. A test can set
    // them apart, or set cnpj_oid to nullopt for a certificate without the field.
    std::string cn = "MERCADO BOM LTDA:" + CNPJ;
    std::optional<std::string> cnpj_oid = CNPJ;  // otherName 2.16.76.1.3.3
    // Days counted from the moment the certificate is made; negative values lie in the past.
    // Setting ate_dias to -1 gives a certificate that expired yesterday.
    long de_dias = -30, ate_dias = 365;
    long serie = 0x1A2B3C;
};

// Generated once per process, as making a 2048-bit key is slow, and shared by every certificate
// made here. The static owns it, so callers must not free it. Two PFX files from the same run
// therefore differ in name, serial or dates but not in key.
inline EVP_PKEY* chave_rsa() {
    static EVP_PKEY* k = EVP_RSA_gen(2048);
    return k;
}
// Kept apart from the issuers' key, so their certificates are truly signed by another party and
// not by themselves.
inline EVP_PKEY* chave_ac() {
    static EVP_PKEY* k = EVP_RSA_gen(2048);
    return k;
}

// The first -1 lets OpenSSL measure the text, the second appends the entry at the end, and the 0
// starts a new name component, so the order is always C and then CN.
inline void nome_cn(X509_NAME* n, const std::string& cn) {
    X509_NAME_add_entry_by_txt(n, "C", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("BR"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
}

// The self-signed test CA, made once and kept for the whole process; whoever uses it must not free
// it. Its validity starts 365 days ago, well before the 30 days of a default issuer.
inline X509* certificado_ac() {
    static X509* ac = [] {
        X509* c = X509_new();
        // The field counts from zero: 2 means X.509 version 3, the version that allows extensions.
        X509_set_version(c, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(c), 1);
        X509_gmtime_adj(X509_getm_notBefore(c), -86400L * 365);
        X509_gmtime_adj(X509_getm_notAfter(c), 86400L * 3650);
        nome_cn(X509_get_subject_name(c), "AC PELMAR TESTES");
        X509_set_issuer_name(c, X509_get_subject_name(c));
        X509_set_pubkey(c, chave_ac());
        // Signing comes last because the signature covers every field set above; a later change
        // would invalidate it.
        X509_sign(c, chave_ac(), EVP_sha256());
        return c;
    }();
    return ac;
}

// A PFX protected by `senha`, holding the issuer's key, certificate and the test CA.
inline fs::path gerar_pfx(const fs::path& arquivo, const Emissao& e = {}, const std::string& senha = SENHA) {
    X509* c = X509_new();
    X509_set_version(c, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c), e.serie);
    X509_gmtime_adj(X509_getm_notBefore(c), 86400L * e.de_dias);
    X509_gmtime_adj(X509_getm_notAfter(c), 86400L * e.ate_dias);
    nome_cn(X509_get_subject_name(c), e.cn);
    // Must equal the CA's subject name, since that is how a verifier links this certificate to the
    // CA inside the PFX.
    X509_set_issuer_name(c, X509_get_subject_name(certificado_ac()));
    X509_set_pubkey(c, chave_rsa());
    if (e.cnpj_oid) {
        X509V3_CTX ctx;
        // Gives the extension builder its issuer and subject certificates. The text below uses
        // OpenSSL's configuration syntax: an OID, a semicolon, then the type and value, here a
        // UTF-8 string.
        X509V3_set_ctx(&ctx, certificado_ac(), c, nullptr, nullptr, 0);
        std::string valor = "otherName:2.16.76.1.3.3;UTF8:" + *e.cnpj_oid;
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, valor.c_str());
        X509_add_ext(c, ext, -1);
        // X509_add_ext stored a copy, so this one is still ours to free.
        X509_EXTENSION_free(ext);
    }
    X509_sign(c, chave_ac(), EVP_sha256());
    STACK_OF(X509)* cadeia = sk_X509_new_null();
    // The stack only borrows the CA's pointer. That is why it is released below with sk_X509_free,
    // which frees the list alone and leaves the shared certificate alive.
    sk_X509_push(cadeia, certificado_ac());
    PKCS12* p12 = PKCS12_create(senha.c_str(), "a1", chave_rsa(), c, cadeia, 0, 0, 0, 0, 0);
    // Starting from null makes i2d_PKCS12 allocate the buffer itself, which is why it is released
    // with OPENSSL_free.
    unsigned char* der = nullptr;
    int n = i2d_PKCS12(p12, &der);
    gravar(arquivo, std::string(reinterpret_cast<char*>(der), size_t(n)));
    OPENSSL_free(der);
    PKCS12_free(p12);
    sk_X509_free(cadeia);
    X509_free(c);
    return arquivo;
}

// ---- configuration and document INI ----

// An INI in order: sections and keys as added; set() replaces in place, tirar() removes.
class Ini {
public:
    // Replacing in place keeps the key's position, so a test that bends one value changes nothing
    // else in the text. A new key goes to the end of its section, and a new section to the end of
    // the file.
    Ini& set(const std::string& secao, const std::string& chave, const std::string& valor) {
        auto& s = secao_(secao);
        for (auto& [k, v] : s)
            if (k == chave) {
                v = valor;
                return *this;
            }
        s.emplace_back(chave, valor);
        return *this;
    }
    // An absent key is no error. The section is looked up through secao_, so naming one that
    // doesn't exist adds it empty, and texto() will write its header.
    Ini& tirar(const std::string& secao, const std::string& chave) {
        auto& s = secao_(secao);
        for (auto it = s.begin(); it != s.end(); ++it)
            if (it->first == chave) {
                s.erase(it);
                break;
            }
        return *this;
    }
    // A section removed and then set again returns at the end of the file, not in its old place.
    Ini& tirar_secao(const std::string& secao) {
        for (auto it = secoes_.begin(); it != secoes_.end(); ++it)
            if (it->first == secao) {
                secoes_.erase(it);
                break;
            }
        return *this;
    }
    // The line ending and the separator are parameters, so the same content can be written in
    // other layouts, for instance with CR LF and a bare "=". Each section is followed by an empty
    // line.
    std::string texto(const std::string& fim = "\n", const std::string& igual = " = ") const {
        std::string t;
        for (auto& [nome, chaves] : secoes_) {
            t += "[" + nome + "]" + fim;
            for (auto& [k, v] : chaves) t += k + igual + v + fim;
            t += fim;
        }
        return t;
    }

private:
    // Finds the section or creates it at the end. The reference points into secoes_, so it holds
    // only until a section is added or removed; the callers use it at once.
    std::vector<std::pair<std::string, std::string>>& secao_(const std::string& nome) {
        for (auto& [n, s] : secoes_)
            if (n == nome) return s;
        secoes_.emplace_back(nome, std::vector<std::pair<std::string, std::string>>{});
        return secoes_.back().second;
    }
    // Vectors of pairs rather than a map, because a map would sort the names and lose the order in
    // which they were added.
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> secoes_;
};

// The configuration as the fiscal configuration writes it, for a folder F.
inline Ini configuracao(const fs::path& F, const fs::path& pfx, const std::string& modelo = "65") {
    Ini c;
    c.set("Principal", "TipoResposta", "2").set("Principal", "CodificacaoResposta", "0");
    c.set("Principal", "LogNivel", "2").set("Principal", "LogPath", (F / "logs").string());
    c.set("DFe", "UF", "SP").set("DFe", "SSLCryptLib", "1").set("DFe", "SSLHttpLib", "2");
    c.set("DFe", "SSLXmlSignLib", "4").set("DFe", "ArquivoPFX", pfx.string()).set("DFe", "SalvarWS", "1");
    c.set("DFe", "PathSalvar", (F / "xml").string());
    c.set("NFe", "Ambiente", "1").set("NFe", "IdCSC", "000001").set("NFe", "CSC", "CSC-HOMOLOGACAO-123");
    c.set("NFe", "PathSchemas", (F / "schemas").string()).set("NFe", "SalvarGer", "1");
    c.set("NFe", "PathSalvar", (F / "xml").string()).set("NFe", "SalvarArq", "1").set("NFe", "SepararPorMes", "1");
    c.set("NFe", "Versao", "4.00");
    c.set("DANFE", "PathPDF", (F / "pdf").string()).set("DANFE", "MostrarPreview", "0");
    c.set("DANFE", "TipoDANFE", modelo == "55" ? "1" : "4").set("DANFE", "Impressora", "");
    c.set("Emitente", "CNPJ", CNPJ).set("Emitente", "UF", "SP");
    return c;
}

// Pads to three digits for the numbered sections: 1 becomes "001", as in Produto001.
inline std::string tres(int i) {
    char b[16];
    std::snprintf(b, sizeof b, "%03d", i);
    return b;
}

// "dd/mm/aaaa hh:mm:ss" of now plus `segundos`, in local time.
inline std::string agora_local(long segundos = 0) {
    std::time_t t = std::time(nullptr) + segundos;
    std::tm tm{};
    localtime_r(&t, &tm);
    char b[32];
    std::strftime(b, sizeof b, "%d/%m/%Y %H:%M:%S", &tm);
    return b;
}

// An NFC-e of `linhas` lines, each 2 x 1.50 = 3.00 of CSOSN 102 and CFOP 5102, paid 50.00 in cash
// with the change given; a Simples Nacional issuer (CRT 1) of SP.
inline Ini nfce(int linhas = 1, const std::string& nNF = "1", const std::string& cNF = "48213659") {
    // The emission time is the current one, so two documents built at different seconds differ in
    // dhEmi even with the same arguments.
    Ini d;
    d.set("infNFe", "versao", "4.00");
    d.set("Identificacao", "cNF", cNF).set("Identificacao", "natOp", "VENDA DE MERCADORIA");
    d.set("Identificacao", "mod", "65").set("Identificacao", "serie", "1").set("Identificacao", "nNF", nNF);
    d.set("Identificacao", "dhEmi", agora_local()).set("Identificacao", "tpNF", "1").set("Identificacao", "idDest", "1");
    d.set("Identificacao", "cMunFG", "3550308").set("Identificacao", "tpImp", "4").set("Identificacao", "tpEmis", "1");
    d.set("Identificacao", "tpAmb", "2").set("Identificacao", "finNFe", "1").set("Identificacao", "indFinal", "1");
    d.set("Identificacao", "indPres", "1");
    d.set("Emitente", "CNPJCPF", CNPJ).set("Emitente", "xNome", "MERCADO BOM LTDA").set("Emitente", "xFant", "Mercadinho");
    d.set("Emitente", "IE", "110042490114").set("Emitente", "CRT", "1").set("Emitente", "xLgr", "Av. Paulista");
    d.set("Emitente", "nro", "1000").set("Emitente", "xCpl", "").set("Emitente", "xBairro", "Bela Vista");
    d.set("Emitente", "cMun", "3550308").set("Emitente", "xMun", "São Paulo").set("Emitente", "UF", "SP");
    d.set("Emitente", "CEP", "01310100").set("Emitente", "Fone", "1133334444").set("Emitente", "cMunFG", "3550308");
    d.set("Destinatario", "xNome", "CONSUMIDOR").set("Destinatario", "indIEDest", "9");
    for (int i = 1; i <= linhas; ++i) {
        std::string n = tres(i);
        d.set("Produto" + n, "cProd", "7891000315507").set("Produto" + n, "cEAN", "7891000315507");
        // A test-environment NFC-e names its first item as the authority demands (373).
        d.set("Produto" + n, "xProd", i == 1 ? XPROD_HOMOLOGACAO : "Leite integral 1L nº " + std::to_string(i));
        d.set("Produto" + n, "NCM", "04012010");
        d.set("Produto" + n, "CFOP", "5102").set("Produto" + n, "uCom", "UN").set("Produto" + n, "qCom", "2.0000");
        d.set("Produto" + n, "vUnCom", "1.5000").set("Produto" + n, "vProd", "3.00");
        d.set("Produto" + n, "cEANTrib", "7891000315507").set("Produto" + n, "uTrib", "UN");
        d.set("Produto" + n, "qTrib", "2.0000").set("Produto" + n, "vUnTrib", "1.5000").set("Produto" + n, "vDesc", "0.00");
        d.set("Produto" + n, "indTot", "1");
        d.set("ICMS" + n, "orig", "0").set("ICMS" + n, "CSOSN", "102");
        d.set("PIS" + n, "CST", "07").set("PIS" + n, "vPIS", "0.00");
        d.set("COFINS" + n, "CST", "07").set("COFINS" + n, "vCOFINS", "0.00");
    }
    char total[32];
    // Each line is worth 3.00, so the totals follow from the count: 2 lines give "6.00". Changing
    // the quantity or price in the loop means changing this 3 and the one in the change below.
    std::snprintf(total, sizeof total, "%d.00", 3 * linhas);
    d.set("Total", "vProd", total).set("Total", "vDesc", "0.00").set("Total", "vNF", total);
    char troco[32];
    // What is left of the 50.00 paid: 1 line gives "47.00" and 16 give "2.00". Above 16 lines the
    // sale exceeds the payment and the change would be negative.
    std::snprintf(troco, sizeof troco, "%d.00", 50 - 3 * linhas);
    d.set("pag001", "tPag", "01").set("pag001", "vPag", "50.00").set("pag001", "vTroco", troco);
    return d;
}

// The same sale as an NF-e (model 55) to a company buyer.
inline Ini nfe55(const std::string& nNF = "123", const std::string& dhEmi = "15/01/2026 10:00:00") {
    // Starts from the three-line NFC-e, worth 9.00, and replaces only what differs. The fixed
    // default emission date, unlike that of nfce(), keeps the document the same from one run to
    // the next.
    Ini d = nfce(3, nNF);
    d.set("Identificacao", "mod", "55").set("Identificacao", "dhEmi", dhEmi).set("Identificacao", "tpImp", "1");
    // Dropping the whole section leaves no key of the anonymous consumer behind, and makes the
    // buyer's section come after pag001 in the text.
    d.tirar_secao("Destinatario");
    // The buyer of a test-environment NF-e carries the authority's text as its name (598).
    d.set("Destinatario", "xNome", XNOME_HOMOLOGACAO).set("Destinatario", "indIEDest", "9");
    d.set("Destinatario", "CNPJ", OUTRO_CNPJ).set("Destinatario", "xLgr", "Rua das Flores");
    d.set("Destinatario", "nro", "12").set("Destinatario", "xBairro", "Centro").set("Destinatario", "cMun", "3304557");
    d.set("Destinatario", "xMun", "Rio de Janeiro").set("Destinatario", "UF", "RJ").set("Destinatario", "CEP", "20040002");
    // Paid exactly, 3 lines of 3.00, so vTroco is removed; otherwise the 41.00 of change worked
    // out for the 50.00 in cash would remain.
    d.set("pag001", "tPag", "15").set("pag001", "vPag", "9.00").tirar("pag001", "vTroco");
    return d;
}

}  // namespace pelmar::teste::nfe
