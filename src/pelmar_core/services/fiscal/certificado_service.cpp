/*
 * Proves that a certificate file opens with the password in effect before storing it and pointing
 * the company row at it. Size and extension are checked first, without touching the session.
 * Reading the company, the trial opening, the file write and the row change then run in one
 * escrever_do_arquivo call, so each refusal raised there comes before the file is written and
 * rolls the session back.
 */
#include "pelmar_core/services/fiscal/certificado_service.h"

#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <memory>

#include <fmt/format.h>

#include "pelmar_core/acbr/config.h"
#include "pelmar_core/base/texto.h"
#include "pelmar_core/dados/pasta.h"
#include "pelmar_core/models/empresa.h"
#include "pelmar_core/services/comum/escrita.h"
#include "pelmar_core/services/fiscal/fiscal_service.h"

namespace pelmar::core::certificado_service {

namespace {

using Erro = CertificadoInvalidoError;

bool abre_com(std::string_view conteudo, const std::string& senha) {
    // d2i_PKCS12 moves the pointer it is given past what it read, so it gets this local copy.
    const auto* p = reinterpret_cast<const unsigned char*>(conteudo.data());
    std::unique_ptr<PKCS12, decltype(&PKCS12_free)> p12(d2i_PKCS12(nullptr, &p, static_cast<long>(conteudo.size())),
                                                         PKCS12_free);
    bool ok = false;
    if (p12) {
        EVP_PKEY* chave = nullptr;
        X509* cert = nullptr;
        STACK_OF(X509)* outros = nullptr;
        // PKCS12_parse can report success for a file that lacks a key or a certificate and leave
        // that pointer null, hence the two extra tests.
        ok = PKCS12_parse(p12.get(), senha.c_str(), &chave, &cert, &outros) == 1 && chave && cert;
        // These frees accept null, so they also run when the parse failed or found only part of
        // the contents.
        EVP_PKEY_free(chave);
        X509_free(cert);
        sk_X509_pop_free(outros, X509_free);
    }
    ERR_clear_error();  // the reason stays out of the thread's queue: the message says it all
    return ok;
}

}  // namespace

std::filesystem::path instalar(Sessao& sessao, std::string_view nome, std::string_view conteudo, std::string_view senha) {
    if (conteudo.empty()) throw Erro("O arquivo do certificado está vazio.");
    if (conteudo.size() > TAMANHO_MAXIMO) throw Erro("O arquivo do certificado é grande demais para ser um certificado A1.");
    // The name serves only for its extension, lowercased so that "LOJA.PFX" passes.
    const std::string extensao = texto::minusculas(std::filesystem::path(std::string(nome)).extension().string());
    if (extensao != ".pfx" && extensao != ".p12") throw Erro("O certificado A1 deve ser um arquivo .pfx ou .p12.");
    return escrever_do_arquivo(sessao, [&] {
        auto empresa = sessao.primeiro<Empresa>("ORDER BY id");
        if (!empresa) throw Erro("Cadastre os dados da empresa antes.");
        // A password typed with the file wins: the shop sets both up on one screen.
        if (!abre_com(conteudo, fiscal_service::senha_do_certificado(sessao, senha)))
            throw Erro(fmt::format("Não foi possível abrir o certificado com a senha {}: confira o arquivo e a senha do "
                                   "certificado.",
                                   senha.empty() ? "cadastrada" : "informada"));
        // Relative to the data folder, so every folder on the way is made owner-only too.
        const auto base = pasta_de_dados();
        const auto pasta = acbr::config::diretorio_fiscal(empresa->cnpj.value_or("")).lexically_relative(base);
        const auto caminho = gravar_arquivo_privado(base, pasta / ARQUIVO, conteudo, true);
        // Changing the loaded record is enough: escrever commits once this lambda returns.
        empresa->caminho_certificado = caminho.string();
        if (!senha.empty()) empresa->senha_certificado = std::string(senha);
        return caminho;
    });
}

}  // namespace pelmar::core::certificado_service
