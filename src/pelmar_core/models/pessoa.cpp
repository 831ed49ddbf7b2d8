/*
 * Describes to the storage layer how people and their addresses, phones and e-mails map to SQLite
 * tables. Each descritor() pairs column names with struct members, builds its table description on
 * the first call and returns that same object afterwards. The person table also carries extra SQL
 * for name-ordered listings and for the mark that tells the customer search its memory is out of
 * date. tabelas_pessoa() gathers the descriptions, with the owner ahead of the lists that refer to
 * it.
 */
#include "pelmar_core/models/pessoa.h"

#include "pelmar_core/models/marca_indice.h"

namespace pelmar::core {

// cpf_cnpj is indexed for lookups but not declared unique, so this description alone does not stop
// two people from sharing a document.
const Tabela& Pessoa::descritor() {
    using P = Pessoa;
    // The lambda lets the table receive its extra SQL before it becomes const. A function-local
    // static is initialised once, even if several threads make the first call together.
    static const Tabela t = [] {
        Tabela t = definir_tabela<P>("pessoas", {
            coluna("nome_razao_social", &P::nome_razao_social).texto(150),
            coluna("apelido_nome_fantasia", &P::apelido_nome_fantasia).texto(150),
            coluna("cpf_cnpj", &P::cpf_cnpj).texto(14).indice(),
            coluna("pessoa_fisica", &P::pessoa_fisica).com_padrao(),
            coluna("ie_rg", &P::ie_rg).texto(30),
            coluna("tipo_contribuinte", &P::tipo_contribuinte).com_padrao(),
            coluna("regime_tributario", &P::regime_tributario).com_padrao(),
            coluna("e_cliente", &P::e_cliente).com_padrao(),
            coluna("e_fornecedor", &P::e_fornecedor).com_padrao(),
            coluna("e_vendedor", &P::e_vendedor).com_padrao(),
            coluna("e_transportadora", &P::e_transportadora).com_padrao(),
            coluna("e_operador", &P::e_operador).com_padrao(),
            coluna("e_funcionario", &P::e_funcionario).com_padrao(),
            coluna("e_tecnico", &P::e_tecnico).com_padrao(),
            coluna("e_administrador", &P::e_administrador).com_padrao(),
            coluna("cliente_desde", &P::cliente_desde).padrao_gerado(),
            coluna("aniversario", &P::aniversario),
            coluna("estrangeiro", &P::estrangeiro).com_padrao(),
            coluna("inscricao_municipal", &P::inscricao_municipal).texto(30),
            coluna("suframa", &P::suframa).texto(20),
            coluna("cnae", &P::cnae).texto(10),
            coluna("natureza_juridica", &P::natureza_juridica).texto(10),
            coluna("rntrc", &P::rntrc).texto(20),
            coluna("website", &P::website).texto(150),
            coluna("observacoes", &P::observacoes).texto(2000),
            coluna("limite_credito", &P::limite_credito).decimal(18, 2).com_padrao(),
            coluna("pontos", &P::pontos).com_padrao().de_saldo(),
            coluna("ativo", &P::ativo).com_padrao(),
        });
        // Listings in name order walk this index instead of sorting the file. Files made before it
        // get it, and the mark of the customer search, at their next start.
        t.sql_adicional = {
            "CREATE INDEX IF NOT EXISTS \"ix_pessoas_nome_razao_social\" ON \"pessoas\" (\"nome_razao_social\")"};
        // Points move with every sale: only what the search reads renews the mark.
        for (auto& sql : sql_marca_indice(TABELA_MARCA_BUSCA_PESSOAS, "pessoas",
                                          {"nome_razao_social", "apelido_nome_fantasia", "cpf_cnpj", "e_cliente",
                                           "e_fornecedor", "e_vendedor", "e_transportadora", "e_operador",
                                           "e_funcionario", "e_tecnico", "e_administrador", "ativo"}))
            t.sql_adicional.push_back(sql);
        // Six statements are attached by now: the name index, then the mark's table, its single
        // row and its three triggers. The update trigger compares with IS NOT, so a nickname going
        // from NULL to a value renews the mark. The triggers are created with IF NOT EXISTS: a
        // column added to the list above does not alter a trigger that a file already has under
        // the same name.
        return t;
    }();
    return t;
}

// The index on pessoa_id serves the reading of one person's addresses and also the cascade, which
// would otherwise scan this whole table for each person deleted.
const Tabela& PessoaEndereco::descritor() {
    using E = PessoaEndereco;
    static const Tabela t = definir_tabela<E>("pessoa_enderecos", {
        coluna("pessoa_id", &E::pessoa_id).indice().fk("pessoas", "CASCADE"),
        coluna("tipo", &E::tipo).texto(12).com_padrao(),
        coluna("descricao", &E::descricao).texto(80),
        coluna("cep", &E::cep).texto(9),
        coluna("logradouro", &E::logradouro).texto(150),
        coluna("numero", &E::numero).texto(20),
        coluna("complemento", &E::complemento).texto(80),
        coluna("ponto_ref", &E::ponto_ref).texto(120),
        coluna("bairro", &E::bairro).texto(80),
        coluna("cidade", &E::cidade).texto(80),
        coluna("cod_municipal", &E::cod_municipal).texto(7),
        coluna("uf", &E::uf).texto(2),
        coluna("pais", &E::pais).texto(60).com_padrao(),
    });
    return t;
}

// numero is text, so leading zeros and a plus sign survive.
const Tabela& PessoaTelefone::descritor() {
    using T = PessoaTelefone;
    static const Tabela t = definir_tabela<T>("pessoa_telefones", {
        coluna("pessoa_id", &T::pessoa_id).indice().fk("pessoas", "CASCADE"),
        coluna("numero", &T::numero).texto(20),
        coluna("tipo", &T::tipo).texto(12).com_padrao(),
        coluna("descricao", &T::descricao).texto(80),
    });
    return t;
}

const Tabela& PessoaEmail::descritor() {
    using E = PessoaEmail;
    static const Tabela t = definir_tabela<E>("pessoa_emails", {
        coluna("pessoa_id", &E::pessoa_id).indice().fk("pessoas", "CASCADE"),
        coluna("endereco", &E::endereco).texto(150),
        coluna("tipo", &E::tipo).texto(12).com_padrao(),
        coluna("descricao", &E::descricao).texto(80),
    });
    return t;
}

std::vector<const Tabela*> tabelas_pessoa() {
    // pessoas comes first because the other three hold a foreign key to it. The pointers lead to
    // static objects, so the caller must not delete them.
    return {&Pessoa::descritor(), &PessoaEndereco::descritor(), &PessoaTelefone::descritor(),
            &PessoaEmail::descritor()};
}

}  // namespace pelmar::core
