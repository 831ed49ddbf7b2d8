/*
 * Maps the company, installed-company, terminal and appearance records to their SQL tables. Each
 * descritor() binds struct members to named columns and passes them to definir_tabela, which puts
 * the seven base columns in front and reads the defaults off a default-constructed record. The
 * result sits in a function-local static, built on the first call and shared by later ones.
 * tabelas_empresa() gathers the addresses of those statics for the schema list, so they must stay
 * in one place for the whole run.
 */
#include "pelmar_core/models/empresa.h"

namespace pelmar::core {

// Secret columns are declared long enough for their protected form (twice the clear limit plus
// 64, see segredos.h); the clear value keeps its own limit in validation.
const Tabela& Empresa::descritor() {
    using E = Empresa;
    // com_padrao() suits members whose initializer is a real value: nfse_padrao and serie_rps are
    // optional, yet start as "Nacional" and "1", so they get a default. An optional that starts
    // empty, such as regime_apuracao or anexo, would read as null, which montar_tabela does not
    // keep as a default. The secret widths work out as 2 x 200 + 64 = 464 for senha_certificado
    // and 2 x 64 + 64 = 192 for csc, so raising a clear limit means widening its column.
    // decimal(7, 4) leaves three digits before the point, decimal(18, 2) sixteen.
    static const Tabela t = definir_tabela<E>("empresas", {
        coluna("razao_social", &E::razao_social).texto(150),
        coluna("nome_fantasia", &E::nome_fantasia).texto(150),
        coluna("cnpj", &E::cnpj).texto(14),
        coluna("inscricao_estadual", &E::inscricao_estadual).texto(20),
        coluna("inscricao_municipal", &E::inscricao_municipal).texto(20),
        coluna("inscricao_estadual_st", &E::inscricao_estadual_st).texto(20),
        coluna("crt", &E::crt).com_padrao(),
        coluna("email", &E::email).texto(150),
        coluna("telefone", &E::telefone).texto(20),
        coluna("logradouro", &E::logradouro).texto(150),
        coluna("numero", &E::numero).texto(20),
        coluna("complemento", &E::complemento).texto(80),
        coluna("bairro", &E::bairro).texto(80),
        coluna("cidade", &E::cidade).texto(80),
        coluna("uf", &E::uf).texto(2),
        coluna("cep", &E::cep).texto(9),
        coluna("codigo_ibge_municipio", &E::codigo_ibge_municipio).texto(7),
        coluna("logotipo_caminho", &E::logotipo_caminho).texto(300),
        coluna("ambiente_nfe", &E::ambiente_nfe).com_padrao(),
        coluna("serie_nfe", &E::serie_nfe).com_padrao(),
        coluna("proximo_numero_nfe", &E::proximo_numero_nfe).com_padrao(),
        coluna("caminho_certificado", &E::caminho_certificado).texto(300),
        coluna("senha_certificado", &E::senha_certificado).texto(464).secreta(),  // 200 in clear
        coluna("nfe_55", &E::nfe_55).com_padrao(),
        coluna("impressora_nfe", &E::impressora_nfe).texto(150),
        coluna("nfce_65", &E::nfce_65).com_padrao(),
        coluna("serie_nfce", &E::serie_nfce).com_padrao(),
        coluna("proximo_numero_nfce", &E::proximo_numero_nfce).com_padrao(),
        coluna("csc", &E::csc).texto(192).secreta(),  // 64 in clear
        coluna("impressora_nfce", &E::impressora_nfce).texto(150),
        coluna("contingencia_intervalo_minutos", &E::contingencia_intervalo_minutos).com_padrao(),
        coluna("contingencia_prazo_horas", &E::contingencia_prazo_horas).com_padrao(),
        coluna("contingencia_via_loja", &E::contingencia_via_loja).com_padrao(),
        coluna("nfse_ativa", &E::nfse_ativa).com_padrao(),
        coluna("nfse_padrao", &E::nfse_padrao).texto(20).com_padrao(),
        coluna("nfse_ambiente", &E::nfse_ambiente).com_padrao(),
        coluna("serie_rps", &E::serie_rps).texto(5).com_padrao(),
        coluna("proximo_numero_rps", &E::proximo_numero_rps).com_padrao(),
        coluna("id_token", &E::id_token).texto(10),
        coluna("csosn_padrao", &E::csosn_padrao).texto(3),
        coluna("cst_padrao", &E::cst_padrao).texto(2),
        coluna("cst_pis_padrao", &E::cst_pis_padrao).texto(2),
        coluna("cst_cofins_padrao", &E::cst_cofins_padrao).texto(2),
        coluna("cfop_venda_padrao", &E::cfop_venda_padrao).texto(4),
        coluna("aliquota_credito_sn", &E::aliquota_credito_sn).decimal(7, 4),
        coluna("regime_apuracao", &E::regime_apuracao),
        coluna("juros_mora_mensal", &E::juros_mora_mensal).decimal(7, 4),
        coluna("multa_atraso", &E::multa_atraso).decimal(7, 4),
        coluna("anexo", &E::anexo),
        coluna("rbt12", &E::rbt12).decimal(18, 2),
        coluna("mei", &E::mei).com_padrao(),
        coluna("folha_salarios_12", &E::folha_salarios_12).decimal(18, 2),
        coluna("fechamento_cego", &E::fechamento_cego).com_padrao(),
        coluna("modo_adicao_valor", &E::modo_adicao_valor).com_padrao(),
        coluna("ativo", &E::ativo).com_padrao(),
    });
    return t;
}

const Tabela& EmpresaInstalada::descritor() {
    using E = EmpresaInstalada;
    // The cnpj is required, unique and indexed here, so two rows cannot hold the same one, whereas
    // Empresa leaves it optional and without a unique mark. cnpj, razao_social and arquivo_banco
    // carry no default in the descriptor, so the code that creates a row must fill them in.
    static const Tabela t = definir_tabela<E>("empresas_instaladas", {
        coluna("cnpj", &E::cnpj).texto(14).unica_indexada(),
        coluna("razao_social", &E::razao_social).texto(150),
        coluna("nome_fantasia", &E::nome_fantasia).texto(150),
        coluna("arquivo_banco", &E::arquivo_banco).texto(120),
        coluna("ativo", &E::ativo).com_padrao(),
    });
    return t;
}

const Tabela& Terminal::descritor() {
    using T = Terminal;
    // Text defaults come straight from the member initializers, and a new one has to fit the width
    // given to texto(): "TransmitirNfce" uses 14 of the 18 characters of modo_nfce, "Bloquear" 8
    // of the 10 of modo_estoque. timeout_inatividade, caixa_saldo and the two instants are
    // optional with no default, so null stays distinct from zero: a caixa_saldo of 0.00 is a
    // stored balance, null is none.
    static const Tabela t = definir_tabela<T>("terminais", {
        coluna("nome", &T::nome).texto(80),
        coluna("identificador", &T::identificador).texto(30).unica_indexada(),
        coluna("tipo", &T::tipo).texto(10).com_padrao(),
        coluna("modo_estoque", &T::modo_estoque).texto(10).com_padrao(),
        coluna("modo_impressao", &T::modo_impressao).texto(8).com_padrao(),
        coluna("nome_impressora", &T::nome_impressora).texto(80),
        coluna("protocolo_impressora", &T::protocolo_impressora).texto(12).com_padrao(),
        coluna("modo_nfce", &T::modo_nfce).texto(18).com_padrao(),
        coluna("exigir_supervisor_desconto", &T::exigir_supervisor_desconto).com_padrao(),
        coluna("timeout_inatividade", &T::timeout_inatividade),
        coluna("tempo_tela_ociosa", &T::tempo_tela_ociosa).com_padrao(),
        coluna("modo_tef", &T::modo_tef).texto(10).com_padrao(),
        coluna("balanca_ativa", &T::balanca_ativa).com_padrao(),
        // Room for a device path (/dev/ttyUSB0, /dev/serial/by-id/...), not only a COMn name.
        coluna("balanca_porta", &T::balanca_porta).texto(120).com_padrao(),
        coluna("balanca_baud", &T::balanca_baud).com_padrao(),
        coluna("balanca_protocolo", &T::balanca_protocolo).texto(10).com_padrao(),
        coluna("ultimo_contato", &T::ultimo_contato),
        coluna("caixa_aberto", &T::caixa_aberto).com_padrao(),
        coluna("caixa_saldo", &T::caixa_saldo).decimal(18, 2),
        coluna("ultima_venda_em", &T::ultima_venda_em),
        coluna("vendas_dia_qtd", &T::vendas_dia_qtd).com_padrao(),
        coluna("vendas_dia_total", &T::vendas_dia_total).decimal(18, 2).com_padrao(),
        coluna("app_versao", &T::app_versao).texto(20),
        coluna("ativo", &T::ativo).com_padrao(),
    });
    return t;
}

const Tabela& ConfiguracaoAparencia::descritor() {
    using C = ConfiguracaoAparencia;
    // Seven characters fit a colour written as # and six hex digits, like the default #1E3A5F; a
    // form with two alpha digits would need nine.
    static const Tabela t = definir_tabela<C>("configuracoes_aparencia", {
        coluna("cor_primaria", &C::cor_primaria).texto(7).com_padrao(),
    });
    return t;
}

std::vector<const Tabela*> tabelas_empresa() {
    // No table here has a foreign key and this is the first area in declaradas(), so ordenar()
    // keeps these four in this order at the head of esquema().
    return {&Empresa::descritor(), &Terminal::descritor(), &ConfiguracaoAparencia::descritor(),
            &EmpresaInstalada::descritor()};
}

}  // namespace pelmar::core
