// The counter of the browser-shell benchmarks: a fresh data folder with 60 products (the starter
// catalogue besides), the real program started on it in browser mode (the pelmar_pdv beside the
// benchmark, or PELMAR_PROGRAMA), the initial administrator signed in and a cash session open.
// A benchmark may add rows of its own to the company file before the program starts.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "apoio/programa_navegador.h"
#include "pelmar_core/database.h"
#include "pelmar_core/models/empresa.h"
#include "pelmar_core/models/produto.h"

namespace pelmar::bench {

inline std::filesystem::path programa_pdv() {
    if (const char* p = std::getenv("PELMAR_PROGRAMA")) return p;
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "pelmar_pdv";
}

struct BalcaoNavegador {
    static constexpr int PRODUTOS = 60;
    std::filesystem::path pasta;
    std::vector<int64_t> produtos;
    std::unique_ptr<teste::ProgramaNavegador> pdv;
    int64_t caixa_id = 0;
    int64_t terminal_id = 0;  // a registered station, as a shop's counter has: its snapshot rides each sale

    // `preparar` adds its rows in the transaction that writes the products.
    explicit BalcaoNavegador(const std::function<void(core::Sessao&)>& preparar = {}) {
        std::string modelo = (std::filesystem::temp_directory_path() / "pelmar-bench-XXXXXX").string();
        if (!mkdtemp(modelo.data())) throw std::runtime_error("mkdtemp");
        pasta = modelo;
        setenv("LOCALAPPDATA", pasta.c_str(), 1);
        core::database::_reiniciar_estado();
        core::database::inicializar_instalacao();
        {
            auto s = core::database::nova_sessao();
            s.iniciar_escrita();
            std::vector<std::shared_ptr<core::Produto>> novos;
            for (int i = 0; i < PRODUTOS; ++i) {
                auto p = std::make_shared<core::Produto>();
                p->codigo_barras = std::to_string(7892000000000LL + i);
                p->descricao = "Produto de bancada " + std::to_string(i);
                p->preco = Decimal(100 + i) / Decimal(100) + Decimal(3);
                p->estoque = Decimal(100000000);
                s.adicionar(p);
                novos.push_back(p);
            }
            auto t = std::make_shared<core::Terminal>();
            t->nome = "Caixa 1";
            t->identificador = "PDV-01";
            t->modo_estoque = "Ignorar";
            s.adicionar(t);
            if (preparar) preparar(s);
            s.commit();
            for (auto& p : novos) produtos.push_back(p->id);
            terminal_id = t->id;
        }
        core::database::_reiniciar_estado();  // the program owns the files from here on
        pdv = std::make_unique<teste::ProgramaNavegador>(programa_pdv(), pasta, "bench");
        exigir(pdv->chamar("entrar", {"admin", "admin"}));
        caixa_id = exigir(pdv->chamar("abrir_caixa", {"100"}))["id"].get<int64_t>();
    }
    ~BalcaoNavegador() {
        pdv.reset();
        std::filesystem::remove_all(pasta);
    }

    static const Json& exigir(const Json& r) {
        if (!r.is_object() || r.value("ok", false) != true) throw std::runtime_error("o programa recusou: " + r.dump());
        return r;
    }

    std::vector<int64_t> ids(int linhas, int deslocamento = 0) const {
        std::vector<int64_t> r;
        for (int i = 0; i < linhas; ++i) r.push_back(produtos[(i * 7 + deslocamento) % PRODUTOS]);
        return r;
    }

    Json carrinho(int linhas, int deslocamento = 0) const {
        Json itens = Json::array();
        for (int64_t id : ids(linhas, deslocamento)) itens.push_back({{"produto_id", id}, {"quantidade", "1.250"}});
        return itens;
    }

    std::filesystem::path banco() const { return pasta / "PelmarPDV" / "pelmar_pdv.db"; }
};

}  // namespace pelmar::bench
