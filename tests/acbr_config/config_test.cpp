// The fiscal library's configuration: the validation rules in order, both models' INI files
// against files written by hand, the NFS-e file, the summaries, and two companies written by two
// processes at once, each reading back its own whole file.
#include "pelmar_core/acbr/config.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "apoio/pasta_temporaria.h"
#include "apoio/processos.h"
#include "pelmar_core/database.h"
#include "pelmar_core/dados/segredos.h"

using namespace pelmar;
using namespace pelmar::core;
using namespace pelmar::core::acbr::config;
namespace fs = std::filesystem;

namespace {

// Binary mode hands the bytes over unchanged, which the byte-for-byte comparisons rely on. A file
// that cannot be opened gives an empty string, so a missing file shows up as a mismatch and not as
// an exception.
std::string ler(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream o;
    o << f.rdbuf();
    return o.str();
}

// Each test runs on its own temporary data folder, with its own key file, certificate file and
// company database. The member `dados` is built before SetUp and destroyed after TearDown, so
// LOCALAPPDATA already points at the folder when the database opens, and the database state is
// reset before the folder is removed.
class config_fiscal : public ::testing::Test {
protected:
    void SetUp() override {
        // Reset both here and in TearDown, so that nothing opened by one test carries over to the
        // next.
        database::_reiniciar_estado();
        segredos::definir_arquivo_chave(dados.pelmar() / "segredos.chave");
        fs::create_directories(dados.pelmar());
        certificado = (dados.pelmar() / "empresa.pfx").string();
        // These three bytes are no usable certificate: the INI tests need just a file that exists
        // at this path. The temporary stream closes at the end of the statement, so the content is
        // on disk before anyone looks.
        std::ofstream(certificado) << "pfx";
        database::inicializar(dados.pelmar() / "empresa.db");
    }
    void TearDown() override { database::_reiniciar_estado(); }

    // A company that may issue both models; each test spoils what it checks.
    void gravar_empresa(const std::function<void(Empresa&)>& ajuste = {}) {
        // Works on the first company by id and creates it just when there is none, so repeated
        // calls in one test rewrite the same row. Every field below is put back to a valid value
        // each time, which lets a loop spoil one field per round without dragging along the damage
        // of the round before.
        auto s = database::nova_sessao();
        s.iniciar_escrita();
        auto e = s.primeiro<Empresa>("ORDER BY id");
        if (!e) {
            e = std::make_shared<Empresa>();
            s.adicionar(e);
        }
        // Several values differ on purpose from what the file must hold: the CNPJ
        // 12.345.678/0001-95 comes out as 12345678000195 and the CEP 01310-100 as 01310100, while
        // the state registration and the telephone keep their punctuation and the "%" passes
        // through untouched.
        e->razao_social = "Mercado 100% Bom Ltda";
        e->nome_fantasia = "Mercadinho";
        e->cnpj = "12.345.678/0001-95";
        e->inscricao_estadual = "110.042.490.114";
        e->inscricao_municipal = "998877";
        e->telefone = "(11) 3333-4444";
        e->email = "fiscal@mercado.com.br";
        e->cep = "01310-100";
        e->logradouro = "Av. Paulista";
        e->numero = "1000";
        e->complemento = "Loja 2";
        e->bairro = "Bela Vista";
        e->cidade = "São Paulo";
        e->uf = "SP";
        e->codigo_ibge_municipio = "3550308";
        e->caminho_certificado = certificado;
        e->senha_certificado = "segredo-do-pfx";
        e->ambiente_nfe = 2;
        e->csc = "CSC-DE-TESTE-0123456789";
        e->id_token = "000001";
        e->impressora_nfe = "HP LaserJet";
        e->impressora_nfce = "/dev/usb/lp0";
        e->nfce_65 = true;
        e->nfse_ativa = true;
        e->nfse_ambiente = 2;
        // Runs after the valid values and before the commit, so whatever the test sets here wins.
        // An empty function is skipped.
        if (ajuste) ajuste(*e);
        s.commit();
    }
    // Gives the message of the first rule that fails. When the file is generated after all, the
    // "(gerado)" text makes the comparison fail visibly; an exception of another type is not
    // caught here and fails the test.
    std::string erro_de(std::string_view modelo) {
        try {
            auto s = database::nova_sessao();
            gerar_ini(s, modelo);
        } catch (const ConfiguracaoFiscalError& e) {
            return e.what();
        }
        return "(gerado)";
    }
    // The folder carries the CNPJ reduced to its 14 digits, so it matches just while a test keeps
    // the CNPJ written by gravar_empresa.
    fs::path pasta() const { return dados.pelmar() / "fiscal" / "12345678000195"; }

    teste::DadosTemporarios dados;
    std::string certificado;
};

}  // namespace

// The whole text is compared, so section order, key order and the blank line closing each section
// count too. Model 65 shows in TipoDANFE = 4 and in the printer taken from impressora_nfce;
// ambiente_nfe = 2 is written as Ambiente = 1.
TEST_F(config_fiscal, nfce_65_byte_a_byte) {
    gravar_empresa();
    auto s = database::nova_sessao();
    auto arquivo = gerar_ini(s, "65");
    const std::string F = pasta().string();
    EXPECT_EQ(arquivo, pasta() / "acbrlib_nfe_65.ini");
    EXPECT_EQ(ler(arquivo),
              "[Principal]\nTipoResposta = 2\nCodificacaoResposta = 0\nLogNivel = 2\nLogPath = " + F + "/logs\n\n"
              "[DFe]\nUF = SP\nSSLCryptLib = 1\nSSLHttpLib = 2\nSSLXmlSignLib = 4\nArquivoPFX = " + certificado +
              "\nSalvarWS = 1\nPathSalvar = " + F + "/xml\n\n"
              "[NFe]\nAmbiente = 1\nIdCSC = 000001\nCSC = CSC-DE-TESTE-0123456789\nPathSchemas = " + F +
              "/schemas\nSalvarGer = 1\nPathSalvar = " + F + "/xml\nSalvarArq = 1\nSepararPorMes = 1\n"
              "SepararPorCNPJ = 0\nAtualizarXMLCancelado = 1\nExibirErroSchema = 1\nRetirarAcentos = 1\n"
              "Versao = 4.00\nIdentificarNFeSchema = 1\n\n"
              "[DANFE]\nPathPDF = " + F + "/pdf\nMostrarPreview = 0\nMostrarStatus = 0\nTipoDANFE = 4\n"
              "Impressora = /dev/usb/lp0\n\n"
              "[Emitente]\nCNPJ = 12345678000195\nIE = 110.042.490.114\nRazaoSocial = Mercado 100% Bom Ltda\n"
              "Fantasia = Mercadinho\nFone = (11) 3333-4444\nCEP = 01310100\nLogradouro = Av. Paulista\n"
              "Numero = 1000\nComplemento = Loja 2\nBairro = Bela Vista\nCidadeCod = 3550308\nCidade = São Paulo\n"
              "UF = SP\n\n");
    // Generating the file also creates the four folders that its path keys name.
    for (const char* sub : {"schemas", "xml", "pdf", "logs"}) EXPECT_TRUE(fs::is_directory(pasta() / sub)) << sub;
}

// Absent optional fields still get their key, with nothing after the equals sign. Missing CSC and
// token do not stop model 55, which is also what gerar_ini uses when no model is given: TipoDANFE
// is 1 and the printer is the one from impressora_nfe.
TEST_F(config_fiscal, nfe_55_em_producao_sem_csc_nem_complemento) {
    gravar_empresa([](Empresa& e) {
        e.ambiente_nfe = 1;
        e.csc.reset();
        e.id_token.reset();
        e.complemento.reset();
        e.nome_fantasia.reset();
    });
    auto s = database::nova_sessao();
    auto texto = ler(gerar_ini(s));
    const std::string F = pasta().string();
    EXPECT_EQ(texto,
              "[Principal]\nTipoResposta = 2\nCodificacaoResposta = 0\nLogNivel = 2\nLogPath = " + F + "/logs\n\n"
              "[DFe]\nUF = SP\nSSLCryptLib = 1\nSSLHttpLib = 2\nSSLXmlSignLib = 4\nArquivoPFX = " + certificado +
              "\nSalvarWS = 1\nPathSalvar = " + F + "/xml\n\n"
              "[NFe]\nAmbiente = 0\nIdCSC = \nCSC = \nPathSchemas = " + F +
              "/schemas\nSalvarGer = 1\nPathSalvar = " + F + "/xml\nSalvarArq = 1\nSepararPorMes = 1\n"
              "SepararPorCNPJ = 0\nAtualizarXMLCancelado = 1\nExibirErroSchema = 1\nRetirarAcentos = 1\n"
              "Versao = 4.00\nIdentificarNFeSchema = 1\n\n"
              "[DANFE]\nPathPDF = " + F + "/pdf\nMostrarPreview = 0\nMostrarStatus = 0\nTipoDANFE = 1\n"
              "Impressora = HP LaserJet\n\n"
              "[Emitente]\nCNPJ = 12345678000195\nIE = 110.042.490.114\nRazaoSocial = Mercado 100% Bom Ltda\n"
              "Fantasia = \nFone = (11) 3333-4444\nCEP = 01310100\nLogradouro = Av. Paulista\n"
              "Numero = 1000\nComplemento = \nBairro = Bela Vista\nCidadeCod = 3550308\nCidade = São Paulo\n"
              "UF = SP\n\n");
    EXPECT_EQ(texto.find("segredo-do-pfx"), std::string::npos) << "a senha do certificado nunca vai ao arquivo";
}

// The stored value and the value in the file use different numbering: 1 becomes 0 (production) and
// 2 becomes 1. Unknown values such as 0 and 7 must fall to homologation in the file and in the
// summary alike, so that the operator is never told one environment while the library uses the
// other.
TEST_F(config_fiscal, ambiente_gravado_e_o_que_o_resumo_diz) {
    struct Caso {
        int64_t ambiente;
        const char* acbr;
        const char* resumo;
    } casos[] = {{1, "Ambiente = 0\n", "Produção"},
                 {2, "Ambiente = 1\n", "Homologação"},
                 {0, "Ambiente = 1\n", "Homologação"},
                 {7, "Ambiente = 1\n", "Homologação"}};
    for (auto& c : casos) {
        gravar_empresa([&](Empresa& e) { e.ambiente_nfe = c.ambiente; });
        auto s = database::nova_sessao();
        EXPECT_NE(ler(gerar_ini(s, "55")).find(c.acbr), std::string::npos) << c.ambiente;
        EXPECT_EQ(resumo_configuracao(s)["ambiente"], c.resumo) << c.ambiente;
    }
}

// Some cases break two fields at once to pin the order: a short CNPJ with no UF must complain of
// the CNPJ, a blank UF with no IBGE code of the UF, and a missing CSC with no token of the CSC.
// Text made of spaces counts as not filled in. The CNPJ ending in "0001-9" leaves 13 digits, one
// short. The last case keeps the company valid, so the model is the sole cause of the refusal.
TEST_F(config_fiscal, regras_na_ordem_e_nada_escrito_quando_falha) {
    struct Caso {
        std::function<void(Empresa&)> estragar;
        const char* modelo;
        std::string mensagem;
    } casos[] = {
        {[](Empresa& e) { e.razao_social = "   "; }, "55",
         "Razão social não está preenchido em Sistema ▸ Configurações/Parâmetros."},
        {[](Empresa& e) { e.cnpj = "12.345.678/0001-9"; e.uf.reset(); }, "55", "CNPJ da empresa inválido (14 dígitos)."},
        {[](Empresa& e) { e.cnpj.reset(); }, "55", "CNPJ da empresa inválido (14 dígitos)."},
        {[](Empresa& e) { e.uf = " "; e.codigo_ibge_municipio.reset(); }, "55",
         "UF não está preenchido em Sistema ▸ Configurações/Parâmetros."},
        {[](Empresa& e) { e.codigo_ibge_municipio.reset(); }, "65",
         "Código IBGE do município não está preenchido em Sistema ▸ Configurações/Parâmetros."},
        {[](Empresa& e) { e.caminho_certificado = "  "; }, "55", "Informe o certificado A1 em Sistema ▸ Parâmetros ▸ Fiscal."},
        {[](Empresa& e) { e.caminho_certificado = "/nao/existe.pfx"; }, "55", "Certificado não encontrado: /nao/existe.pfx"},
        {[](Empresa& e) { e.csc.reset(); e.id_token.reset(); }, "65",
         "CSC (NFC-e) não está preenchido em Sistema ▸ Configurações/Parâmetros."},
        {[](Empresa& e) { e.id_token = ""; }, "65",
         "ID do token (NFC-e) não está preenchido em Sistema ▸ Configurações/Parâmetros."},
        {[](Empresa&) {}, "../55", "Modelo de documento fiscal inválido: ../55 (use 55 ou 65)."},
    };
    for (auto& c : casos) {
        gravar_empresa(c.estragar);
        EXPECT_EQ(erro_de(c.modelo), c.mensagem);
    }
    // Checked once after all the cases, since a file written by any of them would still be there.
    // The last path is the common folder, which the summary reports when the CNPJ is invalid.
    EXPECT_FALSE(fs::exists(pasta() / "acbrlib_nfe_55.ini"));
    EXPECT_FALSE(fs::exists(pasta() / "acbrlib_nfe_65.ini"));
    EXPECT_FALSE(fs::exists(dados.pelmar() / "fiscal" / "acbrlib_nfe_55.ini"));
}

// With no company row the generators throw, while the summaries answer normally with just the two
// keys, leaving out environment and numbering.
TEST_F(config_fiscal, sem_empresa_cadastrada) {
    auto s = database::nova_sessao();
    EXPECT_EQ(erro_de("55"), "Cadastre os dados da empresa antes de emitir.");
    EXPECT_EQ(resumo_configuracao(s).dump(), R"({"pronta":false,"pendencias":["Dados da empresa não cadastrados."]})");
    EXPECT_EQ(resumo_configuracao_nfse(s).dump(), R"({"pronta":false,"pendencias":["Dados da empresa não cadastrados."]})");
    EXPECT_THROW(gerar_ini_nfse(s), ConfiguracaoFiscalError);
}

// The summary gathers every pending item at once, where gerar_ini stops at the first. The dumped
// text is compared, so the order of keys and items is part of what is checked.
TEST_F(config_fiscal, resumo_pronto_e_com_todas_as_pendencias) {
    gravar_empresa();
    auto s = database::nova_sessao();
    auto r = resumo_configuracao(s);
    EXPECT_EQ(r.dump(), R"({"pronta":true,"pendencias":[],"ambiente":"Homologação","serie":1,"proximo_numero":1,)"
                        R"("serie_nfce":1,"proximo_numero_nfce":1,"emite_nfe":true,"emite_nfce":true,"diretorio_fiscal":")" +
                            pasta().string() + "\"}");
    // The first session ends before the row is rewritten, and s2 opens after the commit to see the
    // new values.
    s.fechar();
    gravar_empresa([](Empresa& e) {
        e.razao_social = "";
        e.cnpj = "123";
        e.uf.reset();
        e.codigo_ibge_municipio = " ";
        e.caminho_certificado.reset();
        e.csc.reset();
        e.id_token = " ";
    });
    auto s2 = database::nova_sessao();
    auto p = resumo_configuracao(s2);
    EXPECT_EQ(p["pendencias"].dump(),
              R"(["Razão social não preenchida.","CNPJ inválido ou ausente.","UF não preenchida.",)"
              R"("Código IBGE do município não preenchido.","Certificado A1 não informado.",)"
              R"("NFC-e habilitada, mas sem CSC.","NFC-e habilitada, mas sem ID do token."])");
    EXPECT_EQ(p["pronta"], false);
    EXPECT_EQ(p["diretorio_fiscal"], (dados.pelmar() / "fiscal").string()) << "CNPJ inválido: a pasta comum";
}

// With NFC-e switched off, the missing CSC and token raise nothing. A path to a file that is gone
// has its own wording, apart from the one for a certificate never informed.
TEST_F(config_fiscal, resumo_com_nfce_desligada_nao_cobra_csc_e_aponta_certificado_sumido) {
    gravar_empresa([](Empresa& e) {
        e.nfce_65 = false;
        e.csc.reset();
        e.id_token.reset();
        e.caminho_certificado = "/sumiu/a1.pfx";
    });
    auto s = database::nova_sessao();
    EXPECT_EQ(resumo_configuracao(s)["pendencias"].dump(), R"(["Certificado não encontrado em /sumiu/a1.pfx."])");
}

// A missing UF is accepted here and leaves both UF keys empty. The environment comes from
// nfse_ambiente: 1 is written as 0 although ambiente_nfe is still 2.
TEST_F(config_fiscal, nfse_sem_uf_byte_a_byte) {
    gravar_empresa([](Empresa& e) {
        e.uf.reset();
        e.nfse_ambiente = 1;
    });
    auto s = database::nova_sessao();
    auto arquivo = gerar_ini_nfse(s);
    const std::string F = pasta().string();
    EXPECT_EQ(arquivo, pasta() / "acbrlib_nfse.ini");
    EXPECT_EQ(ler(arquivo),
              "[Principal]\nTipoResposta = 2\nCodificacaoResposta = 0\nLogNivel = 2\nLogPath = " + F + "/logs\n\n"
              "[DFe]\nUF = \nSSLCryptLib = 1\nSSLHttpLib = 2\nSSLXmlSignLib = 4\nArquivoPFX = " + certificado + "\n\n"
              "[NFSe]\nAmbiente = 0\nCodigoMunicipio = 3550308\nSalvarWS = 1\nPathSalvar = " + F +
              "/xml\nPathSchemas = " + F + "/schemas\nSalvarArq = 1\nSepararPorMes = 1\nSepararPorCNPJ = 0\n"
              "ExibirErroSchema = 1\nRetirarAcentos = 1\nEmitente.CNPJ = 12345678000195\nEmitente.InscMun = 998877\n"
              "Emitente.RazSocial = Mercado 100% Bom Ltda\nEmitente.Dados.NomeFantasia = Mercadinho\n"
              "Emitente.Dados.Endereco = Av. Paulista\nEmitente.Dados.Numero = 1000\nEmitente.Dados.CEP = 01310100\n"
              "Emitente.Dados.Bairro = Bela Vista\nEmitente.Dados.Complemento = Loja 2\n"
              "Emitente.Dados.Municipio = São Paulo\nEmitente.Dados.UF = \nEmitente.Dados.CodigoMunicipio = 3550308\n"
              "Emitente.Dados.Telefone = (11) 3333-4444\nEmitente.Dados.Email = fiscal@mercado.com.br\n\n");
    // The same company is still refused for model 55, so the leniency about the UF belongs to
    // NFS-e alone.
    EXPECT_EQ(erro_de("55"), "UF não está preenchido em Sistema ▸ Configurações/Parâmetros.");
}

TEST_F(config_fiscal, nfse_regras_e_resumo) {
    // The block below ends its session before the company is written again.
    gravar_empresa([](Empresa& e) { e.nfse_ativa = false; });
    {
        auto s = database::nova_sessao();
        try {
            gerar_ini_nfse(s);
            ADD_FAILURE() << "gerou sem NFS-e habilitada";
        } catch (const ConfiguracaoFiscalError& e) {
            EXPECT_STREQ(e.what(), "Emissão de NFS-e não está habilitada em Sistema ▸ Parâmetros ▸ Fiscal ▸ NFS-e.");
        }
        EXPECT_FALSE(fs::exists(pasta() / "acbrlib_nfse.ini"));
    }
    // The UF is cleared as well, yet it must not appear among the pending items.
    gravar_empresa([](Empresa& e) {
        e.nfse_ativa = false;
        e.cnpj = "";
        e.caminho_certificado = "/sumiu.pfx";
        e.uf.reset();
    });
    auto s = database::nova_sessao();
    EXPECT_EQ(resumo_configuracao_nfse(s).dump(),
              R"({"pronta":false,"pendencias":["Emissão de NFS-e não habilitada.","CNPJ inválido ou ausente.",)"
              R"("Certificado não encontrado em /sumiu.pfx."],"ambiente":"Homologação","padrao":"Nacional",)"
              R"("serie_rps":"1","proximo_numero_rps":1})");
}

// Two companies in two processes at once, each rewriting its own file and reading it back: each
// always reads its own whole file, never the other company's nor a half-written one.
TEST_F(config_fiscal, duas_empresas_em_dois_processos_cada_uma_le_o_seu_arquivo_inteiro) {
    const char* cnpjs[] = {"11111111000111", "22222222000122"};
    // The companies are registered first so that they can be selected by CNPJ. Since
    // gravar_empresa takes the first row it finds, each company has to be selected before its data
    // is written.
    for (auto* c : cnpjs) {
        database::DadosEmpresa d;
        d.cnpj = c;
        d.razao_social = std::string("Empresa ") + c;
        database::registrar_empresas({d});
    }
    for (auto* c : cnpjs) {
        database::selecionar_empresa(c);
        gravar_empresa([&](Empresa& e) {
            e.cnpj = c;
            e.razao_social = std::string("Empresa ") + c;
            e.csc = std::string("CSC-") + c;
        });
    }
    // The parent lets go of its database state before the fork; each child then selects its
    // company and opens its own.
    database::_reiniciar_estado();
    auto trabalho = [&](int i) {
        const char* c = cnpjs[i];
        database::selecionar_empresa(c);
        // The first read sets the reference for the other 199, so it is itself held to the
        // ownership and size checks.
        std::string esperado;
        for (int n = 0; n < 200; ++n) {
            auto s = database::nova_sessao();
            std::string lido = ler(gerar_ini(s, "65"));
            if (n == 0) esperado = lido;
            // The line break at the end of each searched text makes a value cut short fail to
            // match.
            bool proprio = lido.find(std::string("CSC = CSC-") + c + "\n") != std::string::npos &&
                           lido.find(std::string("CNPJ = ") + c + "\n") != std::string::npos;
            // Failures are thrown because a failed expectation inside a child would not reach the
            // parent; em_processos turns the exception into a nonzero exit code. The 500-byte
            // floor catches a truncated first read, which would otherwise equal its own reference.
            if (lido != esperado || !proprio || lido.size() < 500)
                throw std::runtime_error("leu um arquivo que não é o inteiro da empresa " + std::string(c));
        }
    };
    EXPECT_TRUE(teste::em_processos(2, trabalho));
    for (auto* c : cnpjs) {
        auto pasta_empresa = dados.pelmar() / "fiscal" / c;
        EXPECT_TRUE(fs::exists(pasta_empresa / "acbrlib_nfe_65.ini"));
        // Subfolders are skipped, so the single regular file allowed is the INI itself.
        int arquivos = 0;
        for (auto& entrada : fs::directory_iterator(pasta_empresa))
            if (entrada.is_regular_file()) ++arquivos;
        EXPECT_EQ(arquivos, 1) << "nenhum temporário deixado para trás em " << c;
    }
}

// One company, two programs rewriting its file while a third reads: every read is one whole file.
TEST_F(config_fiscal, dois_processos_reescrevendo_o_mesmo_arquivo_o_leitor_sempre_ve_um_inteiro) {
    // The row does not change after this, so each rewrite must produce the same bytes and any
    // difference seen by the reader comes from the writing itself.
    gravar_empresa();
    std::string esperado;
    {
        auto s = database::nova_sessao();
        esperado = ler(gerar_ini(s, "55"));
    }
    auto arquivo = pasta() / "acbrlib_nfe_55.ini";
    auto banco = dados.pelmar() / "empresa.db";
    database::_reiniciar_estado();
    // Children 0 and 1 rewrite the file; child 2 reads it.
    auto trabalho = [&](int i) {
        // The reader needs just the file, so it opens no database.
        if (i < 2) database::inicializar(banco);
        for (int n = 0; n < 300; ++n) {
            if (i < 2) {
                auto s = database::nova_sessao();
                // A moment in which the file does not exist fails too, because ler then returns an
                // empty string.
                gerar_ini(s, "55");
            } else if (ler(arquivo) != esperado) {
                throw std::runtime_error("leitura de um arquivo pela metade");
            }
        }
    };
    EXPECT_TRUE(teste::em_processos(3, trabalho));
}
