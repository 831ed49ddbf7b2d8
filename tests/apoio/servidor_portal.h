// The provider's portal stood in for by servidor_portal.py (Debian's /usr/bin/python3) on a
// loopback port: the test scripts its answers and reads back every request as it arrived.
#pragma once

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "apoio/pasta_temporaria.h"
#include "apoio/servidor_local.h"
#include "pelmar_core/base/json.h"

namespace pelmar::teste {

class ServidorPortal {
public:
    ServidorPortal()
        : processo_({"/usr/bin/python3", PELMAR_DIR_FONTES "/tests/apoio/servidor_portal.py", "--pasta",
                     pasta_.caminho().string()},
                    "portal de teste") {}
    ServidorPortal(const ServidorPortal&) = delete;
    ServidorPortal& operator=(const ServidorPortal&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(processo_.porta()); }

    // The answers of the next requests, in order; the last repeats.
    struct Resposta {
        int status = 200;
        std::string corpo = R"({"mensagens": []})";
        double esperar = 0;  // seconds the server holds the answer
        std::string tipo = "application/json; charset=utf-8";
    };
    void roteiro(const std::vector<Resposta>& respostas) {
        Json lista = Json::array();
        for (auto& r : respostas)
            lista.push_back({{"status", r.status}, {"corpo", r.corpo}, {"esperar", r.esperar}, {"tipo", r.tipo}});
        {
            std::ofstream f(pasta_.caminho() / "roteiro.tmp");
            f << lista.dump();
        }
        std::filesystem::rename(pasta_.caminho() / "roteiro.tmp", pasta_.caminho() / "roteiro.json");
        std::filesystem::remove(pasta_.caminho() / "pedidos.jsonl");
    }
    // A body whose bytes are given in hexadecimal (to send what is not UTF-8).
    void roteiro_hex(const std::string& hex) {
        std::ofstream f(pasta_.caminho() / "roteiro.json");
        f << Json::array({{{"status", 200}, {"corpo_hex", hex}}}).dump();
    }

    // Every request received since the last script, in order: caminho, consulta_bruta,
    // consulta (name -> list of values), cabecalhos (lower-case names).
    std::vector<Json> pedidos() const {
        std::vector<Json> r;
        std::ifstream f(pasta_.caminho() / "pedidos.jsonl");
        for (std::string l; std::getline(f, l);)
            if (!l.empty()) r.push_back(Json::parse(l));
        return r;
    }
    // Waits (up to 10 s) until at least n requests have arrived.
    bool esperar_pedidos(size_t n) const {
        for (int i = 0; i < 1000; ++i) {
            if (pedidos().size() >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    PastaTemporaria pasta_;
    ProcessoServidor processo_;  // after the folder: it stops before the folder goes
};

}  // namespace pelmar::teste
