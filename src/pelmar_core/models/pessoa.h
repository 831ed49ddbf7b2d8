// People and companies in one table, with eight role flags that may be combined (a customer can
// also be a supplier), and the three lists a person owns: addresses, phones and e-mails. Removing
// a person removes its lists; the first address is the one fiscal documents use.
#pragma once

#include "pelmar_core/models/entidade.h"

namespace pelmar::core {

struct Pessoa : EntidadeBase {
    std::string nome_razao_social;
    std::optional<std::string> apelido_nome_fantasia;
    std::optional<std::string> cpf_cnpj;  // 11 or 14 digits, digits only
    bool pessoa_fisica = true;
    std::optional<std::string> ie_rg;
    int64_t tipo_contribuinte = 0;
    int64_t regime_tributario = 1;
    bool e_cliente = false;
    bool e_fornecedor = false;
    bool e_vendedor = false;
    bool e_transportadora = false;
    bool e_operador = false;
    bool e_funcionario = false;
    bool e_tecnico = false;
    bool e_administrador = false;
    Instante cliente_desde{};
    std::optional<Instante> aniversario;
    bool estrangeiro = false;
    std::optional<std::string> inscricao_municipal, suframa, cnae, natureza_juridica, rntrc, website,
        observacoes;
    Decimal limite_credito = Decimal(0);
    int64_t pontos = 0;  // loyalty balance, never below zero
    bool ativo = true;
    PELMAR_ENTIDADE(Pessoa)
};

struct PessoaEndereco : EntidadeBase {
    int64_t pessoa_id = 0;
    std::string tipo = "Padrao";
    std::optional<std::string> descricao, cep, logradouro, numero, complemento, ponto_ref, bairro, cidade;
    std::optional<std::string> cod_municipal;  // IBGE municipality code
    std::optional<std::string> uf;
    std::optional<std::string> pais = "Brasil";
    PELMAR_ENTIDADE(PessoaEndereco)
};

struct PessoaTelefone : EntidadeBase {
    int64_t pessoa_id = 0;
    std::string numero;
    std::string tipo = "Celular";
    std::optional<std::string> descricao;
    PELMAR_ENTIDADE(PessoaTelefone)
};

struct PessoaEmail : EntidadeBase {
    int64_t pessoa_id = 0;
    std::string endereco;
    std::string tipo = "Comercial";
    std::optional<std::string> descricao;
    PELMAR_ENTIDADE(PessoaEmail)
};

// One row kept by triggers on `pessoas` (models/marca_indice.h): renewed whenever a person is
// added or removed, or its name, nickname, document, a role or `ativo` changes, by whatever program
// writes the file. The customer search holds those fields in memory while this mark stays the same.
inline constexpr std::string_view TABELA_MARCA_BUSCA_PESSOAS = "pessoas_marca_busca";

// In dependency order.
std::vector<const Tabela*> tabelas_pessoa();

}  // namespace pelmar::core
