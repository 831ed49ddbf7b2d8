// The fixture of the NF-e library tests: a folder with a fresh certificate and configuration,
// and the conversations of the fiscal service through the binding, one session per operation.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "apoio_nfe.h"

namespace pelmar::teste::nfe {

using core::acbr::AcbrLibError;
using core::acbr::BibliotecaAcbr;
using core::acbr::UsoAcbr;

class EmuladorNfe : public ::testing::Test {
protected:
    void SetUp() override {
        F = pasta.caminho();
        pfx = gerar_pfx(F / "a1.pfx");
        cfg = configuracao(F, pfx);
        escrever_config();
    }
    void escrever_config() { gravar(arquivo_config, cfg.texto()); }
    void falhas(const std::string& texto) { gravar(F / "falhas.ini", texto); }

    // One conversation: open, the caller's calls, close.
    template <class Corpo> auto com_biblioteca(Corpo&& corpo, const std::string& senha = SENHA) {
        BibliotecaAcbr b("nfe", arquivo_config.string(), "", senha);
        UsoAcbr uso(b);
        return corpo(b);
    }
    Json enviar(const Ini& doc, bool imprimir = false) {
        return com_biblioteca([&](BibliotecaAcbr& b) {
            b.chamar("LimparLista");
            b.chamar("CarregarINI", doc.texto());
            b.chamar("Assinar");
            b.chamar("Validar");
            return Json::parse(b.chamar_com_resposta("Enviar", 1, imprimir, true, false));
        });
    }
    int cstat(const Ini& doc) { return enviar(doc)["Envio"]["cStat"].get<int>(); }
    Json consultar(const std::string& chave) {
        return com_biblioteca([&](BibliotecaAcbr& b) { return Json::parse(b.chamar_com_resposta("Consultar", chave, false)); });
    }
    Json cancelar(const std::string& chave, const std::string& just, const std::string& cnpj = CNPJ) {
        return com_biblioteca([&](BibliotecaAcbr& b) {
            return Json::parse(b.chamar_com_resposta("Cancelar", chave, just, cnpj, 1));
        });
    }
    // The library's refusal of a step, as the binding raises it.
    std::string recusa(const std::function<void(BibliotecaAcbr&)>& passos, const std::string& senha = SENHA) {
        try {
            com_biblioteca([&](BibliotecaAcbr& b) {
                passos(b);
                return 0;
            }, senha);
        } catch (const AcbrLibError& e) {
            return e.mensagem();
        }
        return "(aceito)";
    }
    // The keys the test authority has registered, and its last protocol sequence.
    std::vector<std::string> registradas() const {
        std::vector<std::string> r;
        std::error_code ec;
        for (auto& e : fs::directory_iterator(F / "xml" / "sefaz_homologacao" / "numeros", ec))
            if (e.path().extension() == ".json") r.push_back(Json::parse(ler(e.path()))["chave"]);
        return r;
    }
    std::string sequencia() const { return ler(F / "xml" / "sefaz_homologacao" / "sequencia"); }
    // The month folder of a key: AAMM of positions 3-6.
    fs::path pasta_mes(const std::string& chave) const { return F / "xml" / ("20" + chave.substr(2, 4)); }

    PastaTemporaria pasta;
    fs::path F;
    fs::path pfx;
    fs::path arquivo_config = pasta / "acbrlib_nfe_65.ini";
    Ini cfg;
    Variavel sem_falhas{"PELMAR_EMULADOR_NFE", (pasta / "falhas.ini").string()};
};

}  // namespace pelmar::teste::nfe
