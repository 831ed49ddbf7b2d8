// The raw floor of our NF-e library's work for one NFC-e: one RSA-SHA1 signature of the document
// and the four files the library saves (the request, the receipt, the authorized XML and the
// authority's register), each written and renamed into place, none flushed to disk (the library
// flushes none: what must survive a power cut is the database's commit around it).
#pragma once

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace pelmar::bench {

class PisoNfce {
public:
    // `chave_pem`: the certificate's private key; the files go to `pasta` (created).
    PisoNfce(const std::filesystem::path& chave_pem, std::filesystem::path pasta) : pasta_(std::move(pasta)) {
        FILE* f = std::fopen(chave_pem.c_str(), "r");
        if (!f) std::abort();
        chave_ = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
        std::fclose(f);
        if (!chave_) std::abort();
        std::filesystem::create_directories(pasta_);
    }
    ~PisoNfce() { EVP_PKEY_free(chave_); }
    PisoNfce(const PisoNfce&) = delete;
    PisoNfce& operator=(const PisoNfce&) = delete;

    // Signs `documento` and saves the four files, `xml` standing for the signed document.
    void emitir(const std::string& documento, const std::string& xml) {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestSignInit(ctx, nullptr, EVP_sha1(), nullptr, chave_);
        size_t n = 0;
        EVP_DigestSign(ctx, nullptr, &n, reinterpret_cast<const unsigned char*>(documento.data()), documento.size());
        std::string assinatura(n, '\0');
        EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(assinatura.data()), &n,
                       reinterpret_cast<const unsigned char*>(documento.data()), documento.size());
        EVP_MD_CTX_free(ctx);
        if (assinatura.empty()) std::abort();
        gravar(pasta_ / "ped-env.xml", xml);
        gravar(pasta_ / "pro-rec.xml", xml.substr(0, 900));
        gravar(pasta_ / "nfe.xml", xml);
        gravar(pasta_ / "registro.json", xml.substr(0, 300));
    }

private:
    static void gravar(const std::filesystem::path& destino, const std::string& conteudo) {
        std::filesystem::path tmp = destino;
        tmp += ".tmp";
        int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::write(fd, conteudo.data(), conteudo.size()) != ssize_t(conteudo.size())) std::abort();
        ::close(fd);
        ::rename(tmp.c_str(), destino.c_str());
    }

    std::filesystem::path pasta_;
    EVP_PKEY* chave_ = nullptr;
};

}  // namespace pelmar::bench
