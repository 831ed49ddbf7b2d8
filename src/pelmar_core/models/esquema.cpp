/*
 * Joins the table lists of all areas into one and sorts it so that parents precede the tables that
 * reference them. The sort runs on the first call of esquema(), which keeps the result for later
 * calls and for tabela_por_nome. Declaration mistakes such as a repeated name, an unknown parent
 * or a cycle therefore surface there as std::logic_error.
 */
#include "pelmar_core/models/esquema.h"

#include <functional>
#include <map>
#include <stdexcept>
#include <string>

#include "pelmar_core/models/acesso.h"
#include "pelmar_core/models/administracao.h"
#include "pelmar_core/models/caixa.h"
#include "pelmar_core/models/cobranca.h"
#include "pelmar_core/models/email.h"
#include "pelmar_core/models/empresa.h"
#include "pelmar_core/models/financas.h"
#include "pelmar_core/models/financeiro.h"
#include "pelmar_core/models/fiscal.h"
#include "pelmar_core/models/impressora.h"
#include "pelmar_core/models/pessoa.h"
#include "pelmar_core/models/produto.h"
#include "pelmar_core/models/retaguarda.h"
#include "pelmar_core/models/servicos_os.h"
#include "pelmar_core/models/sincronizacao.h"
#include "pelmar_core/models/venda.h"

namespace pelmar::core {

namespace {

// Each owning area lists its tables; the areas come in the order the business reads them.
std::vector<const Tabela*> declaradas() {
    // This order only decides between tables that do not depend on each other. titulos_financeiros
    // is listed before planos_conta, which it references, and `ordenar` moves the parent ahead.
    std::vector<std::vector<const Tabela*>> areas = {
        tabelas_empresa(),
        tabelas_acesso(),
        tabelas_catalogo(),
        tabelas_venda(),
        tabelas_financeiro(),
        tabelas_pessoa(),
        tabelas_caixa(),
        tabelas_impressora(),
        tabelas_fiscal(),
        tabelas_sincronizacao(),
        tabelas_administracao(),
        tabelas_retaguarda(),
        tabelas_financas(),
        tabelas_ordens_servico(),
        tabelas_cobranca(),
        tabelas_email(),
    };
    std::vector<const Tabela*> todas;
    for (auto& a : areas) todas.insert(todas.end(), a.begin(), a.end());
    return todas;
}

// Stable topological order: a table keeps its declared place unless a table it references is
// declared later, in which case the parent is placed first. A cycle is a declaration error.
std::vector<const Tabela*> ordenar(const std::vector<const Tabela*>& tabelas) {
    // All names are indexed before the first visit, since a reference may point to a table
    // declared further on.
    std::map<std::string, const Tabela*, std::less<>> por_nome;
    for (auto* t : tabelas)
        if (!por_nome.emplace(t->nome, t).second) throw std::logic_error("tabela declarada duas vezes: " + t->nome);
    std::vector<const Tabela*> ordem;
    std::map<std::string, int, std::less<>> estado;  // 1 visiting, 2 placed
    std::function<void(const Tabela*)> visitar = [&](const Tabela* t) {
        // A name seen for the first time gets 0, meaning not visited.
        int& e = estado[t->nome];
        if (e == 2) return;
        // Meeting a table still marked 1 means the chain of parents has led back to it.
        if (e == 1) throw std::logic_error("ciclo de chaves estrangeiras em " + t->nome);
        e = 1;
        for (auto& c : t->colunas) {
            // A table's reference to itself, such as plano_conta_pai_id, and a back reference,
            // such as notas_saida.venda_id, would otherwise be reported as cycles.
            if (c.referencia.empty() || c.referencia == t->nome || c.referencia_de_volta) continue;
            auto it = por_nome.find(c.referencia);
            if (it == por_nome.end())
                throw std::logic_error("chave estrangeira para tabela desconhecida: " + t->nome + "." + c.nome);
            visitar(it->second);
        }
        estado[t->nome] = 2;
        // Added only after the loop has placed every parent, which is what puts parents first.
        ordem.push_back(t);
    };
    for (auto* t : tabelas) visitar(t);
    return ordem;
}

}  // namespace

const std::vector<const Tabela*>& esquema() {
    // If the sort throws, the static stays uninitialized and the next call runs it again.
    static const std::vector<const Tabela*> e = ordenar(declaradas());
    return e;
}

const Tabela* tabela_por_nome(std::string_view nome) {
    for (auto* t : esquema())
        if (t->nome == nome) return t;
    return nullptr;
}

}  // namespace pelmar::core
