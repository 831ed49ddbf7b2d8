// Promotions and loyalty points: which promotions are in force, what they take off the lines of
// a cart and how many points a sale earns, the value of a redeemed point, the customer's point
// balance, the save rules of a promotion and the editing of its product links.
// Pricing (`aplicar`, `taxa_resgate`) reads only and never writes; `creditar_pontos` changes
// the person and leaves the commit to the sale; `definir_produtos` and `excluir` commit.
// Money is Decimal throughout; every rounding is to cents, half-up.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pelmar_core/base/decimal.h"
#include "pelmar_core/base/erros.h"
#include "pelmar_core/base/json.h"
#include "pelmar_core/base/tempo.h"
#include "pelmar_core/dados/sessao.h"
#include "pelmar_core/models/produto.h"

namespace pelmar::core::promocao_service {

// A promotion that breaks a save rule, an unknown promotion or product. The message is shown as
// it stands.
PELMAR_ERRO_VALOR(PromocaoInvalidaError);

// Kinds (`tipo`) and audiences (`publico`), stored as these texts.
inline constexpr std::string_view LEVE_PAGUE_MENOS = "LevePagueMenos";
inline constexpr std::string_view DESCONTO_PRODUTO = "DescontoProduto";
inline constexpr std::string_view DESCONTO_CRUZADO = "DescontoCruzado";
inline constexpr std::string_view FIDELIDADE = "Fidelidade";
inline constexpr std::string_view PUBLICO_TODOS = "Todos";
inline constexpr std::string_view SOMENTE_CADASTRADOS = "SomenteCadastrados";

struct Opcao {
    std::string_view valor;
    std::string_view rotulo;
};
// The four kinds with their form labels, and the two audiences, in the order the form lists them.
const std::vector<Opcao>& TIPOS();
const std::vector<Opcao>& PUBLICOS();

// A line of the cart as the sale service builds it from the catalogue; `aplicar` fills in the
// three discount fields.
struct ItemCarrinho {
    int64_t produto_id = 0;
    Decimal quantidade;      // sale units, greater than zero
    Decimal preco_unitario;  // the product's price, 2 places
    std::string descricao;
    Decimal desconto = Decimal(0);  // promotional discount in R$
    std::optional<int64_t> promocao_id;
    std::optional<std::string> promocao_descricao;

    Decimal bruto() const;  // quantidade x preco_unitario, rounded to cents
    Decimal total() const;  // bruto - desconto
};

// One promotion that took effect. `desconto` is a floating-point number of R$ because the entry
// goes to the front end as it stands; 0.0 for a loyalty entry, which has no product.
struct PromocaoAplicada {
    int64_t promocao_id = 0;
    std::string promocao;  // the promotion's name
    std::string tipo;
    std::optional<int64_t> produto_id;
    std::string descricao;
    double desconto = 0.0;
};
// {"promocao_id", "promocao", "tipo", "produto_id" (null for loyalty), "descricao", "desconto"}.
Json para_json(const PromocaoAplicada& aplicada);

struct ResultadoPromocoes {
    std::vector<ItemCarrinho> itens;           // the lines, one per product once any promotion applied
    int64_t pontos = 0;                        // loyalty points earned by the sale
    std::vector<PromocaoAplicada> aplicadas;   // in the order the promotions took effect
    Decimal desconto_total() const;            // sum of the line discounts
};

// A promotion with the products it is linked to (in link order).
struct PromocaoComProdutos {
    std::shared_ptr<Promocao> promocao;
    std::vector<int64_t> produtos;
};

// Active and inicio_em <= momento <= fim_em (both ends inclusive; stored times are UTC).
bool vigente_agora(const Promocao& promocao, std::optional<Instante> momento = std::nullopt);

// Whether the promotion's audience admits the sale: not SomenteCadastrados, or a customer given.
bool aberta_a_venda(const Promocao& promocao, std::optional<int64_t> cliente_id);

// Every active promotion in force at `momento` (default now), ascending id, each with its links.
// Two queries whatever the number of promotions.
std::vector<PromocaoComProdutos> vigentes(Sessao& sessao, std::optional<Instante> momento = std::nullopt);

// The promotions in force and open to the sale applied to the cart, in ascending id:
//  - with no line, or no such promotion, the lines come back as given;
//  - otherwise lines of one product are first merged into the first of them (quantities added);
//  - take X pay Y, product discount and cross discount compete per line: the line keeps the single
//    largest discount (rounded, capped at its gross; on a tie the lower id stays), and the list of
//    applied promotions keeps only the winning discount entry of each product;
//  - loyalty (with a customer only) counts points on the line totals as they stand at its turn.
// Reads only the promotions that can change this cart, with one query that starts from its
// products whatever the number in force (and a second, to tell whether any is open to the sale,
// when none can); writes nothing.
ResultadoPromocoes aplicar(Sessao& sessao, std::vector<ItemCarrinho> itens, std::optional<int64_t> cliente_id,
                           std::optional<Instante> momento = std::nullopt);

// R$ per redeemed point: `valor_resgate_ponto` of the first loyalty promotion in force (ascending
// id) that has a non-zero one and is open to the sale; 0 without a customer or without one.
Decimal taxa_resgate(Sessao& sessao, std::optional<int64_t> cliente_id, std::optional<Instante> momento = std::nullopt);

// Adds `pontos` (negative debits) to the customer's balance, never below 0, and returns the new
// balance. No customer, zero points or an unknown id: 0 and nothing changes. Takes the write lock
// when it changes the person (a no-op under the sale's own) and leaves the commit to the caller.
int64_t creditar_pontos(Sessao& sessao, std::optional<int64_t> cliente_id, int64_t pontos);

// The save rules of a promotion, on its values after the form's field conversion, in order; the
// first that fails raises PromocaoInvalidaError with its message:
//  1. fim_em before inicio_em;  2. LevePagueMenos without both quantities (0 is missing), or with
//  the paid quantity not below the taken one;  3. DescontoProduto without percentage or value;
//  4. DescontoCruzado without both products;  5. Fidelidade without R$ per point or fixed points.
void validar(const Promocao& promocao);

// The products linked to a promotion, in link order ("Registro não encontrado." when it does not exist).
std::vector<int64_t> produtos(Sessao& sessao, int64_t promocao_id);

// Replaces the promotion's product links by `produto_ids` (a repeated id counts once): links of
// products still listed stay as they are, the others are deleted, the new ones are added after
// them. An unknown promotion or product raises PromocaoInvalidaError and changes nothing.
// Commits and returns the linked products in link order.
std::vector<int64_t> definir_produtos(Sessao& sessao, int64_t promocao_id, const std::vector<int64_t>& produto_ids);

// Deletes the promotion and its product links in one commit ("Registro não encontrado." when it
// does not exist). The links have to go by hand: the database does not cascade here.
void excluir(Sessao& sessao, int64_t promocao_id);

}  // namespace pelmar::core::promocao_service
