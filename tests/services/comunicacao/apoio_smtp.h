// Real SMTP servers on loopback for the e-mail tests: servidor_smtp.py (Debian's python3-aiosmtpd)
// in one of its three modes, with certificates this file makes with OpenSSL (a test CA and a
// server certificate for 127.0.0.1, and a second CA the client does not trust), the test CA given
// to the program through SSL_CERT_FILE as any OpenSSL program reads it. Each message the server
// accepts comes back as the JSON its MIME parser wrote.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "apoio/pasta_temporaria.h"
#include "apoio/servidor_local.h"
#include "pelmar_core/base/json.h"
#include "services/sistema/exportacao/consumidores.h"

extern char** environ;

namespace pelmar::teste {

// A CA, a server certificate it signed for 127.0.0.1 and localhost, and the same pair from a
// second CA that nobody trusts. Made once per test program.
class Certificados {
public:
    static const Certificados& obter() {
        static const Certificados c;
        return c;
    }
    std::filesystem::path ca, servidor, chave, outro_servidor, outra_chave;

private:
    Certificados() {
        const auto& d = pasta_.caminho();
        ca = d / "ca.crt";
        servidor = d / "servidor.crt";
        chave = d / "servidor.key";
        outro_servidor = d / "outro.crt";
        outra_chave = d / "outro.key";
        fazer("ca", "Pelmar CA de teste", servidor, chave);
        fazer("outra_ca", "Outra CA", outro_servidor, outra_chave);
    }
    void openssl(const std::vector<std::string>& args) {
        std::vector<std::string> argv{"openssl"};
        argv.insert(argv.end(), args.begin(), args.end());
        auto s = executar(argv);
        if (s.codigo != 0) throw std::runtime_error("openssl falhou: " + s.erros);
    }
    void fazer(const std::string& nome, const std::string& cn, const std::filesystem::path& cert,
               const std::filesystem::path& chave_servidor) {
        const auto& d = pasta_.caminho();
        const std::string ca_crt = (d / (nome + ".crt")).string(), ca_key = (d / (nome + ".key")).string();
        openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                 ca_key, "-out", ca_crt, "-days", "2", "-subj", "/CN=" + cn, "-addext",
                 "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
        const std::string csr = (d / (nome + "_servidor.csr")).string();
        openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                 chave_servidor.string(), "-out", csr, "-subj", "/CN=127.0.0.1"});
        const auto ext = d / (nome + "_ext.cnf");
        std::ofstream(ext) << "subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n";
        openssl({"x509", "-req", "-in", csr, "-CA", ca_crt, "-CAkey", ca_key, "-CAcreateserial", "-out", cert.string(),
                 "-days", "2", "-extfile", ext.string()});
    }
    PastaTemporaria pasta_;
};

// While it lives, OpenSSL's trust of this process is the test CA alone.
class ConfiancaDeTeste {
public:
    ConfiancaDeTeste() {
        if (const char* v = std::getenv("SSL_CERT_FILE")) anterior_ = v, havia_ = true;
        setenv("SSL_CERT_FILE", Certificados::obter().ca.c_str(), 1);
    }
    ~ConfiancaDeTeste() {
        if (havia_)
            setenv("SSL_CERT_FILE", anterior_.c_str(), 1);
        else
            unsetenv("SSL_CERT_FILE");
    }

private:
    std::string anterior_;
    bool havia_ = false;
};

class ServidorSmtp {
public:
    enum class Modo { Plano, StartTls, Tls };

    struct Opcoes {
        bool certificado_alheio = false;  // the certificate of the CA nobody trusts
        bool sem_auth = false;            // its EHLO offers no AUTH
        bool segurar_dados = false;       // DATA is answered only after liberar_dados()
    };
    explicit ServidorSmtp(Modo modo) : ServidorSmtp(modo, Opcoes{}) {}
    ServidorSmtp(Modo modo, Opcoes opcoes) {
        const bool certificado_alheio = opcoes.certificado_alheio;
        const auto& c = Certificados::obter();
        const char* nome = modo == Modo::Plano ? "plano" : modo == Modo::StartTls ? "starttls" : "tls";
        std::vector<std::string> argv{SMTP_PYTHON, SMTP_SERVIDOR, "--modo", nome, "--pasta", pasta_.caminho().string(),
                                      "--cert", (certificado_alheio ? c.outro_servidor : c.servidor).string(),
                                      "--chave", (certificado_alheio ? c.outra_chave : c.chave).string()};
        if (opcoes.sem_auth) argv.push_back("--sem-auth");
        if (opcoes.segurar_dados) {
            argv.push_back("--segurar-dados");
            argv.push_back((pasta_.caminho() / "liberar").string());
        }
        processo_ = std::make_unique<ProcessoServidor>(argv, "servidor SMTP de teste");
    }
    ServidorSmtp(const ServidorSmtp&) = delete;
    ServidorSmtp& operator=(const ServidorSmtp&) = delete;

    int porta() const { return processo_->porta(); }

    // A server made with segurar_dados answers the messages it holds, and every later one.
    void liberar_dados() const { std::ofstream(pasta_.caminho() / "liberar") << "1"; }

    // Every message received, in order, as the server's MIME parser read it.
    std::vector<Json> mensagens() const {
        std::vector<Json> r;
        for (int n = 1;; ++n) {
            std::ifstream f(pasta_.caminho() / ("mensagem-" + std::to_string(n) + ".json"));
            if (!f) break;
            r.push_back(Json::parse(f));
        }
        return r;
    }

    // The command verbs received, in order, over every connection.
    std::vector<std::string> comandos() const {
        std::vector<std::string> r;
        std::ifstream f(pasta_.caminho() / "comandos.txt");
        for (std::string l; std::getline(f, l);) r.push_back(l);
        return r;
    }

    static std::string ler(const std::filesystem::path& arquivo) {
        std::ifstream f(arquivo, std::ios::binary);
        std::ostringstream s;
        s << f.rdbuf();
        return s.str();
    }

private:
    PastaTemporaria pasta_;
    std::unique_ptr<ProcessoServidor> processo_;  // after the folder: it stops before the folder goes
};

}  // namespace pelmar::teste
