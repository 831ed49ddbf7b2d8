/*
 * Opens the issuer's A1 PFX with OpenSSL, describes its holder, and signs an NF-e with the key
 * inside it through xmlsec. Both opening functions go through abrir_do_arquivo, but only
 * abrir_certificado keeps the result in a process-wide map and refuses an expired certificate.
 * assinar_nfe takes the resulting Certificado and loads the key again from its stored bytes and
 * password, keeping that key under the same identidade. One mutex guards both maps and is also
 * held while a signature is made. Failures to open or sign are thrown as Falha.
 */
#include "certificado.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/x509v3.h>
#include <xmlsec/crypto.h>
#include <xmlsec/templates.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "util.h"

namespace acbr_emulador {

namespace {

// The search from -1 finds the first common name; a name without one, or one that cannot be
// converted, gives an empty string. OpenSSL allocates the UTF-8 buffer, so it is copied by its
// returned length and then freed here.
std::string nome_comum(const X509_NAME* nome) {
    int i = X509_NAME_get_index_by_NID(nome, NID_commonName, -1);
    if (i < 0) return {};
    ASN1_STRING* s = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(nome, i));
    unsigned char* utf8 = nullptr;
    int n = ASN1_STRING_to_UTF8(&utf8, s);
    if (n < 0) return {};
    std::string r(reinterpret_cast<char*>(utf8), size_t(n));
    OPENSSL_free(utf8);
    return r;
}

// The ICP-Brasil e-CNPJ carries the company's CNPJ as otherName 2.16.76.1.3.3.
std::string cnpj_do_oid(X509* cert) {
    // X509_get_ext_d2i decodes a new list that belongs to the caller, and returns null when the
    // certificate has no such extension.
    std::unique_ptr<GENERAL_NAMES, void (*)(GENERAL_NAMES*)> nomes(
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr)), GENERAL_NAMES_free);
    if (!nomes) return {};
    for (int i = 0; i < sk_GENERAL_NAME_num(nomes.get()); ++i) {
        GENERAL_NAME* g = sk_GENERAL_NAME_value(nomes.get(), i);
        if (g->type != GEN_OTHERNAME) continue;
        char oid[64];
        // The last argument forces the dotted numeric form, so the comparison does not depend on
        // OpenSSL having a name for this OID.
        OBJ_obj2txt(oid, sizeof oid, g->d.otherName->type_id, 1);
        if (std::string_view(oid) != "2.16.76.1.3.3") continue;
        ASN1_TYPE* v = g->d.otherName->value;
        // These types do not keep an ASN1_STRING in the value's union, so asn1_string must not be
        // read for them.
        if (!v || v->type == V_ASN1_BOOLEAN || v->type == V_ASN1_NULL || v->type == V_ASN1_OBJECT) continue;
        ASN1_STRING* s = v->value.asn1_string;
        std::string d = so_digitos(std::string_view(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                                                    size_t(ASN1_STRING_length(s))));
        // Anything after the 14th digit is dropped; with fewer digits the search goes on to the
        // next name.
        if (d.size() >= 14) return d.substr(0, 14);
    }
    return {};
}

// Gives notAfter both as text and as Unix time. The fields are in UTC, hence timegm; months count
// from 0 and years from 1900, so 0 and 130 become 01 and 2030. On failure the text is empty and
// *instante keeps its value.
std::string data_de(const ASN1_TIME* t, std::time_t* instante) {
    std::tm tm{};
    if (!ASN1_TIME_to_tm(t, &tm)) return {};
    *instante = timegm(&tm);
    char b[64];
    std::snprintf(b, sizeof b, "%02d/%02d/%04d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900);
    return b;
}

// The outcome is remembered: if the first attempt fails, call_once does not repeat it and each
// later call throws too.
void iniciar_xmlsec() {
    static std::once_flag uma_vez;
    static bool pronto = false;
    std::call_once(uma_vez, [] {
        xmlInitParser();
        pronto = xmlSecInit() >= 0 && xmlSecCryptoAppInit(nullptr) >= 0 && xmlSecCryptoInit() >= 0;
    });
    if (!pronto) throw Falha("A biblioteca de assinatura XML (xmlsec) não pôde ser iniciada.");
}

// Certificates opened in this process, and their keys as xmlsec uses them, by identidade.
std::mutex mutex_cache;
// Never destroyed: they live as long as the process that loaded the library.
auto& certificados = *new std::map<std::string, Certificado>;
// Filled at the first signature with a certificate, not when it is opened. The map owns these raw
// pointers, so nobody else may destroy them.
auto& chaves = *new std::map<std::string, xmlSecKeyPtr>;

// Builds the cache key. The password digest keeps a wrong password from matching an entry opened
// with the right one, and a rewritten file gets a new key through its time or size. If the size
// cannot be read the result is empty, which callers take as "do not cache".
std::string identidade_de(const std::string& arquivo, const std::string& senha) {
    std::error_code ec;
    auto tempo = std::filesystem::last_write_time(arquivo, ec).time_since_epoch().count();
    auto tamanho = std::filesystem::file_size(arquivo, ec);
    if (ec) return {};
    return arquivo + "|" + std::to_string(tempo) + "|" + std::to_string(tamanho) + "|" + sha1_hex(senha);
}

Certificado abrir_do_arquivo(const std::string& arquivo, const std::string& senha, bool exigir_validade = true);

}  // namespace

Certificado ler_certificado(const std::string& arquivo, const std::string& senha) {
    if (arquivo.empty()) throw Falha("[DFe] ArquivoPFX: informe o arquivo do certificado A1.");
    return abrir_do_arquivo(arquivo, senha, false);
}

Certificado abrir_certificado(const std::string& arquivo, const std::string& senha) {
    if (arquivo.empty()) throw Falha("[DFe] ArquivoPFX: informe o arquivo do certificado A1.");
    // Taken before the file is read: if the file is replaced in between, the new contents are
    // filed under the old time and size, which later lookups no longer match.
    std::string id = identidade_de(arquivo, senha);
    {
        std::lock_guard<std::mutex> g(mutex_cache);
        auto it = id.empty() ? certificados.end() : certificados.find(id);
        if (it != certificados.end()) {
            // Checked at each hit, because a certificate can expire while the process keeps it.
            if (it->second.vence_em < std::time(nullptr)) throw Falha("O certificado venceu em " + it->second.validade + ".");
            return it->second;
        }
    }
    // Opened without the lock, so the slow key derivation does not hold up other threads. Two
    // threads may open the same file at once; the later one just overwrites an equal entry.
    Certificado c = abrir_do_arquivo(arquivo, senha);
    c.identidade = id;
    if (!id.empty()) {
        std::lock_guard<std::mutex> g(mutex_cache);
        certificados[id] = c;
    }
    return c;
}

namespace {

Certificado abrir_do_arquivo(const std::string& arquivo, const std::string& senha, bool exigir_validade) {
    auto bytes = ler_arquivo(arquivo);
    if (!bytes) throw Falha("Não foi possível ler o arquivo do certificado " + arquivo + ".");
    Certificado c;
    c.pfx = *bytes;
    c.senha = senha;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(c.pfx.data());
    // d2i_PKCS12 advances the pointer it receives, so it gets p and not the string's own.
    std::unique_ptr<PKCS12, void (*)(PKCS12*)> p12(d2i_PKCS12(nullptr, &p, long(c.pfx.size())), PKCS12_free);
    if (!p12) throw Falha("O arquivo " + arquivo + " não é um certificado A1 (PFX) legível.");
    // Tested before parsing so that a wrong password has its own message, apart from a PFX that
    // lacks the key or the certificate.
    if (!PKCS12_verify_mac(p12.get(), senha.c_str(), int(senha.size())))
        throw Falha("Senha do certificado incorreta.");
    EVP_PKEY* chave = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* cadeia = nullptr;
    // Parsing can succeed with the key or the certificate missing, so both pointers are tested as
    // well. The free functions below accept null.
    if (!PKCS12_parse(p12.get(), senha.c_str(), &chave, &cert, &cadeia) || !cert || !chave) {
        ERR_clear_error();
        EVP_PKEY_free(chave);
        X509_free(cert);
        sk_X509_pop_free(cadeia, X509_free);
        throw Falha("O certificado " + arquivo + " não traz a chave privada e o certificado do titular.");
    }
    std::unique_ptr<X509, void (*)(X509*)> dono(cert, X509_free);
    // The key was needed only to prove it is there; signing loads it again from c.pfx.
    EVP_PKEY_free(chave);
    sk_X509_pop_free(cadeia, X509_free);

    std::unique_ptr<BIGNUM, void (*)(BIGNUM*)> serie(ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr), BN_free);
    char* hex = serie ? BN_bn2hex(serie.get()) : nullptr;
    c.serie = hex ? hex : "";
    OPENSSL_free(hex);
    std::string cn = nome_comum(X509_get_subject_name(cert));
    // A common name such as "MERCADO BOM LTDA:12345678000195" is split at its first colon into
    // holder and CNPJ. The digits after the colon count only when the otherName gave none.
    size_t dois_pontos = cn.find(':');
    c.titular = dois_pontos == std::string::npos ? cn : cn.substr(0, dois_pontos);
    c.cnpj = cnpj_do_oid(cert);
    if (c.cnpj.empty() && dois_pontos != std::string::npos) c.cnpj = so_digitos(cn.substr(dois_pontos + 1));
    c.emissor = nome_comum(X509_get_issuer_name(cert));
    c.validade = data_de(X509_get0_notAfter(cert), &c.vence_em);
    if (exigir_validade && X509_cmp_current_time(X509_get0_notAfter(cert)) < 0)
        throw Falha("O certificado venceu em " + c.validade + ".");
    return c;
}

// The key xmlsec signs with, loaded from the PFX once per certificate and kept for the process
// (copying it per signature costs more than the signature). The caller holds mutex_cache while
// it signs with a kept key; a certificate without identidade gets a key of its own.
xmlSecKeyPtr chave_xmlsec(const Certificado& c) {
    auto it = c.identidade.empty() ? chaves.end() : chaves.find(c.identidade);
    if (it == chaves.end()) {
        xmlSecKeyPtr k = xmlSecCryptoAppPkcs12LoadMemory(reinterpret_cast<const xmlSecByte*>(c.pfx.data()),
                                                         static_cast<xmlSecSize>(c.pfx.size()), c.senha.c_str(), nullptr,
                                                         nullptr);
        // A failed load is not stored, so the next call tries again. A key without identidade is
        // not stored either and is left to the signing context to destroy.
        if (!k || c.identidade.empty()) return k;
        it = chaves.emplace(c.identidade, k).first;
    }
    return it->second;
}

}  // namespace

std::string linha_certificado(const Certificado& c) {
    return c.serie + "|" + c.titular + "|" + c.cnpj + "|" + c.validade + "|" + c.emissor;
}

std::string assinar_nfe(const std::string& xml, const Certificado& c) {
    iniciar_xmlsec();
    std::unique_ptr<xmlDoc, void (*)(xmlDoc*)> doc(
        xmlReadMemory(xml.data(), int(xml.size()), "nfe.xml", "UTF-8", XML_PARSE_NONET | XML_PARSE_NOERROR), xmlFreeDoc);
    if (!doc) throw Falha("O XML da NF-e gerado não pôde ser lido para assinar.");
    xmlNode* raiz = xmlDocGetRootElement(doc.get());
    xmlNode* inf = nullptr;
    for (xmlNode* n = raiz->children; n; n = n->next)
        if (n->type == XML_ELEMENT_NODE && std::string_view(reinterpret_cast<const char*>(n->name)) == "infNFe") inf = n;
    if (!inf) throw Falha("O XML da NF-e não tem infNFe para assinar.");
    xmlAttr* id = xmlHasProp(inf, BAD_CAST "Id");
    xmlChar* valor_id = xmlNodeListGetString(doc.get(), id->children, 1);
    std::string referencia = std::string("#") + reinterpret_cast<const char*>(valor_id);
    // Without a DTD libxml2 does not know that Id is an identifier, and the "#..." reference would
    // not be found when signing.
    xmlAddID(nullptr, doc.get(), valor_id, id);
    xmlFree(valor_id);

    // Only a template is built here; xmlSecDSigCtxSign later fills in the digest, the signature
    // value and the certificate. Once added to the root, the node belongs to the document and is
    // freed with it.
    xmlNode* assinatura = xmlSecTmplSignatureCreate(doc.get(), xmlSecTransformInclC14NId, xmlSecTransformRsaSha1Id, nullptr);
    xmlAddChild(raiz, assinatura);
    xmlNode* ref = xmlSecTmplSignatureAddReference(assinatura, xmlSecTransformSha1Id, nullptr,
                                                   BAD_CAST referencia.c_str(), nullptr);
    // Transforms run in the order they are added: the enveloped one works on nodes, then
    // canonicalization turns them into the bytes that are digested.
    xmlSecTmplReferenceAddTransform(ref, xmlSecTransformEnvelopedId);
    xmlSecTmplReferenceAddTransform(ref, xmlSecTransformInclC14NId);
    xmlNode* info = xmlSecTmplSignatureEnsureKeyInfo(assinatura, nullptr);
    xmlNode* x509 = xmlSecTmplKeyInfoAddX509Data(info);
    xmlSecTmplX509DataAddCertificate(x509);

    {
        std::lock_guard<std::mutex> g(mutex_cache);
        std::unique_ptr<xmlSecDSigCtx, void (*)(xmlSecDSigCtx*)> ctx(xmlSecDSigCtxCreate(nullptr), xmlSecDSigCtxDestroy);
        ctx->signKey = chave_xmlsec(c);
        if (!ctx->signKey) throw Falha("A chave do certificado não pôde ser usada para assinar.");
        // The result is tested only after the kept key is detached, because a throw destroys the
        // context too.
        int assinado = xmlSecDSigCtxSign(ctx.get(), assinatura);
        // A kept key outlives the context, which would destroy it.
        if (!c.identidade.empty()) ctx->signKey = nullptr;
        if (assinado < 0) throw Falha("A assinatura do XML falhou (xmlsec).");
    }

    // Dumping the root leaves out the XML declaration, and format 0 adds no indentation, which
    // inside infNFe would invalidate the digest.
    xmlBuffer* buf = xmlBufferCreate();
    xmlNodeDump(buf, doc.get(), raiz, 0, 0);
    std::string r(reinterpret_cast<const char*>(xmlBufferContent(buf)), size_t(xmlBufferLength(buf)));
    xmlBufferFree(buf);
    return r;
}

}  // namespace acbr_emulador
