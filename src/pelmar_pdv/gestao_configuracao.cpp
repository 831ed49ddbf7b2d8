// The back office's configuration records (the company page and the system settings) and the
// first-run checklist of its home page. Installed companies are never registered from here: that
// opens an empty company file and strands what the default one holds; the company's CNPJ saved in
// the default file moves it to the company's own at the next start, with everything.
#include <cctype>

#include <fmt/format.h>

#include "pelmar_core/database.h"
#include "pelmar_core/base/texto.h"
#include "pelmar_core/models/acesso.h"
#include "pelmar_core/models/administracao.h"
#include "pelmar_core/models/empresa.h"
#include "pelmar_core/models/impressora.h"
#include "pelmar_core/models/produto.h"
#include "pelmar_core/models/retaguarda.h"
#include "pelmar_core/services/acesso/usuario_service.h"
#include "pelmar_core/services/sistema/sistema_service.h"
#include "pelmar_pdv/gestao.h"

namespace pelmar::pdv {

using namespace core;
namespace us = core::usuario_service;

namespace {

// Whether the text holds the 14 digits of a CNPJ, however it is punctuated.
bool tem_cnpj(const std::optional<std::string>& texto) {
    if (!texto) return false;
    size_t digitos = 0;
    for (unsigned char c : *texto) digitos += std::isdigit(c) != 0;
    return digitos == 14;
}

// The record's "gestao" key; a record without a back-office shortcut is not edited here.
std::string permissao_da_configuracao(const std::string& chave) {
    const auto& cfg = sistema_service::obter_configuracao(chave);  // unknown: its own message
    auto permissao = us::chave_da_acao("configuracao:" + cfg.chave);
    if (!permissao) throw sistema_service::SistemaInvalidoError(fmt::format("A configuração '{}' não é editada na retaguarda.", chave));
    return *permissao;
}

}  // namespace

Json GestaoApi::descrever_configuracao(const std::string& chave) {
    const std::string permissao = permissao_da_configuracao(chave);
    return _guardado(permissao, [&](Sessao&, Sessao&) -> Json {
        const auto& cfg = sistema_service::obter_configuracao(chave);
        Json campos = Json::array();
        for (const auto& c : cfg.campos) campos.push_back(PdvApi::_campo_json(c, cfg.aba, cfg.grupo));
        return PdvApi::_sucesso({{"chave", cfg.chave}, {"titulo", cfg.titulo}, {"aba", cfg.aba}, {"grupo", cfg.grupo},
                                 {"campos", std::move(campos)}});
    });
}

Json GestaoApi::ler_configuracao(const std::string& chave) {
    const std::string permissao = permissao_da_configuracao(chave);
    return _guardado(permissao, [&](Sessao& empresa, Sessao&) -> Json {
        return PdvApi::_sucesso({{"valores", sistema_service::ler_configuracao(empresa, chave)}});
    });
}

Json GestaoApi::salvar_configuracao(const std::string& chave, const Json& dados) {
    const std::string permissao = permissao_da_configuracao(chave);
    return _guardado(permissao, [&](Sessao& empresa, Sessao&) -> Json {
        sistema_service::salvar_configuracao(empresa, chave, dados);
        Json resposta = PdvApi::_sucesso({{"valores", sistema_service::ler_configuracao(empresa, chave)}});
        if (chave == "empresa" && !database::empresa_ativa_cnpj()) {
            const auto cnpj = resposta["valores"].value("cnpj", Json(nullptr));
            if (cnpj.is_string() && tem_cnpj(cnpj.get<std::string>()))
                resposta["aviso"] =
                    "CNPJ gravado. Na próxima vez que o programa for aberto, os dados desta loja passam para o "
                    "arquivo próprio da empresa, com tudo o que já foi cadastrado.";
        }
        return resposta;
    });
}

Json GestaoApi::checklist() {
    return _guardado({}, [&](Sessao& empresa, Sessao& instalacao) -> Json {
        auto existe = [&](const char* sql) { return empresa.escalar(sql).has_value(); };
        auto e = empresa.primeiro<Empresa>("ORDER BY id");
        const bool dados_empresa = e && !texto::aparar(e->razao_social).empty() && tem_cnpj(e->cnpj);
        const bool dados_fiscais = e && e->caminho_certificado && !e->caminho_certificado->empty();
        const bool operadores = instalacao.escalar("SELECT 1 FROM usuarios WHERE ativo = 1 LIMIT 1 OFFSET 1").has_value();
        const bool grupos = existe("SELECT 1 FROM grupos_permissao LIMIT 1");
        auto item = [](const char* chave, const char* titulo, bool feito, const char* tipo, const char* abre) {
            return Json{{"chave", chave}, {"titulo", titulo}, {"feito", feito},
                        {"abre", {{"tipo", tipo}, {"chave", abre}}}};
        };
        // This line needs two things: the owner is told which one is missing, and the line opens
        // the registry that lacks it.
        Json linha_operadores = item("operadores", "Operadores e grupos", operadores && grupos, "cadastro",
                                     grupos || !operadores ? "usuarios" : "grupos_permissao");
        linha_operadores["detalhe"] =
            operadores && grupos ? "Há um grupo de permissão e um operador ativo além do administrador."
            : grupos             ? "Falta um operador ativo além do administrador."
            : operadores         ? "Falta um grupo de permissão para os operadores."
                                 : "Falta um grupo de permissão e um operador ativo além do administrador.";
        Json itens = Json::array({
            item("empresa", "Dados da empresa", dados_empresa, "configuracao", "empresa"),
            item("fiscal", "Dados fiscais e certificado", dados_fiscais, "configuracao", "parametros"),
            item("terminal", "Terminal (PDV)", existe("SELECT 1 FROM terminais WHERE tipo = 'PDV' AND ativo = 1 LIMIT 1"),
                 "cadastro", "terminais"),
            item("formas_pagamento", "Formas de pagamento", existe("SELECT 1 FROM meios_pagamento WHERE ativo = 1 LIMIT 1"),
                 "cadastro", "formas_pagamento"),
            item("impressora", "Impressora", existe("SELECT 1 FROM configuracoes_impressora WHERE porta IS NOT NULL AND porta <> '' LIMIT 1"),
                 "configuracao", "impressora"),
            linha_operadores,
            // The starter catalogue has products already: done when one carries its NCM for the notes.
            item("produtos", "Produtos", existe("SELECT 1 FROM produtos WHERE ativo = 1 AND ncm IS NOT NULL AND ncm <> '' LIMIT 1"),
                 "cadastro", "produtos"),
        });
        int pendentes = 0;
        for (const auto& i : itens) pendentes += !i["feito"].get<bool>();
        return PdvApi::_sucesso({{"itens", std::move(itens)}, {"pendentes", pendentes}});
    });
}

}  // namespace pelmar::pdv
