// Each bank's remittance file read as the bank would read it: the file is generated here, written
// with the titles it came from, and conferir.mjs cuts every record with the community's CNAB
// layouts (npm @banco-br/nodejs-cnab and @banco-br/cnab_yaml, installed by ./testar) and checks
// each field against those titles. Node's report is printed; any divergence fails the test.
#include "../remessa_apoio.h"

#include "apoio/pasta_temporaria.h"
#include "pelmar_core/base/json.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <sys/wait.h>

using namespace remessa_teste;

namespace {

// Day, month and year as eight digits without separators: 5 March 2025 gives 05032025. The fill
// character stays set on the stream, but setw applies only to the next value, so it is repeated
// before each part.
std::string data_texto(const Data& d) {
    std::ostringstream s;
    s << std::setfill('0') << std::setw(2) << static_cast<unsigned>(d.day()) << std::setw(2)
      << static_cast<unsigned>(d.month()) << std::setw(4) << static_cast<int>(d.year());
    return s.str();
}

// An absent amount becomes an empty Json value, which keeps "not given" distinct from a given
// zero. A present one travels as text, so no binary floating-point rounding gets in before the
// comparison.
pelmar::Json decimal(const std::optional<pelmar::Decimal>& v) { return v ? pelmar::Json(v->texto()) : pelmar::Json(); }

// The expected values come from the same titles and beneficiary that gerar receives, not from the
// generated file, so an error of the generator cannot leak into them. The key names are the
// contract with conferir.mjs: renaming one here means renaming it there.
pelmar::Json entrada(std::string_view layout, const CedenteRemessa& c, const std::vector<TituloRemessa>& titulos) {
    pelmar::Json titulos_json = pelmar::Json::array();
    for (const auto& t : titulos)
        titulos_json.push_back({{"nosso_numero", t.nosso_numero},
                                {"numero_documento", t.numero_documento},
                                {"vencimento", data_texto(t.vencimento)},
                                {"valor", t.valor.texto()},
                                {"emissao", data_texto(t.emissao)},
                                {"sacado_nome", t.sacado_nome},
                                {"sacado_documento", t.sacado_documento},
                                {"sacado_endereco", t.sacado_endereco},
                                {"sacado_bairro", t.sacado_bairro},
                                {"sacado_cep", t.sacado_cep},
                                {"sacado_cidade", t.sacado_cidade},
                                {"sacado_uf", t.sacado_uf},
                                {"especie", t.especie},
                                {"aceite", t.aceite},
                                {"juros_mensal", decimal(t.juros_mensal)},
                                {"multa_percentual", decimal(t.multa_percentual)},
                                {"desconto", decimal(t.desconto)},
                                {"dias_protesto", t.dias_protesto},
                                {"movimento", t.movimento}});
    return {{"layout", std::string(layout)},
            {"momento", {{"data", "05032025"}, {"hora", "140709"}}},  // remessa_teste::momento()
            {"cedente",
             {{"banco_codigo", c.banco_codigo},
              {"banco_nome", c.banco_nome},
              {"nome", c.nome},
              {"documento", c.documento},
              {"agencia", c.agencia},
              {"agencia_dv", c.agencia_dv},
              {"conta", c.conta},
              {"conta_dv", c.conta_dv},
              {"carteira", c.carteira},
              {"variacao_carteira", c.variacao_carteira},
              {"convenio", c.convenio},
              {"codigo_cedente", c.codigo_cedente},
              {"numero_remessa", c.numero_remessa},
              {"mensagens", c.mensagens}}},
            {"titulos", titulos_json}};
}

// codigo stays -1 unless Node ends by itself, so a run that never started or was killed cannot
// pass for exit code 0.
struct Resultado {
    int codigo = -1;
    std::string saida;
};

Resultado rodar_node(const std::filesystem::path& json, const std::filesystem::path& rem) {
    // Found beside this source file through the path the compiler recorded, so the source tree
    // must still be there when the test runs.
    const auto script = std::filesystem::path(__FILE__).parent_path() / "conferir.mjs";
    // The quotes keep paths with spaces whole. popen captures only standard output, so 2>&1 is
    // what brings Node's error messages into the failure text.
    const std::string comando = "node '" + script.string() + "' '" + json.string() + "' '" + rem.string() + "' 2>&1";
    Resultado r;
    FILE* p = popen(comando.c_str(), "r");
    // Null means the pipe or the process could not be created. A missing node command does not end
    // here: the shell starts and exits with 127.
    if (!p) return r;
    std::array<char, 4096> buf{};
    while (std::fgets(buf.data(), static_cast<int>(buf.size()), p)) r.saida += buf.data();
    // Called only after the output was read to its end. It waits for the process and returns a
    // wait status, not the exit code: exit 1 usually arrives as 256, and WEXITSTATUS turns it back
    // into 1.
    const int estado = pclose(p);
    r.codigo = WIFEXITED(estado) ? WEXITSTATUS(estado) : -1;
    return r;
}

// Generates the file, hands it to the community layouts and fails on any divergence.
void conferir_com_leiaute(const std::string& nome, std::string_view layout, const CedenteRemessa& c,
                          std::vector<TituloRemessa> titulos) {
    // Has to outlive rodar_node, which opens both files by path.
    pelmar::teste::PastaTemporaria pasta;
    const std::string arquivo = gerar(layout, c, titulos, momento());
    const auto rem = pasta / (nome + ".rem");
    const auto json = pasta / (nome + ".json");
    // The unnamed stream closes at the end of the statement, so the file is complete on disk
    // before Node reads it. Binary mode keeps the record bytes and line ends exactly as generated.
    std::ofstream(rem, std::ios::binary) << arquivo;
    std::ofstream(json) << entrada(layout, c, titulos).dump(2);
    const Resultado r = rodar_node(json, rem);
    std::cout << r.saida;
    // EXPECT rather than ASSERT: the test goes on, so a caller that checks two layouts reports
    // both.
    EXPECT_EQ(r.codigo, 0) << r.saida;
}

// Without the account digit of the fixture: each bank case gives its own.
CedenteRemessa cedente(const char* codigo, const char* nome) {
    CedenteRemessa c = cedente_do_banco(codigo, nome);
    c.conta_dv = "";
    return c;
}

// The three titles of the fixtures (fine and interest; discount; protest instruction) with the
// bank's own our-numbers.
std::vector<TituloRemessa> titulos(std::initializer_list<const char*> nossos_numeros) {
    auto ts = tres_titulos();
    std::size_t i = 0;
    // Numbers are assigned by position, so the list may not be longer than what tres_titulos
    // returns. A shorter one leaves the fixture's numbers in the remaining titles.
    for (const char* nn : nossos_numeros) ts[i++].nosso_numero = nn;
    return ts;
}

}  // namespace

TEST(LeiautesDaComunidade, itau_cnab_240) {
    CedenteRemessa c = cedente("341", "Itaú Unibanco");
    // The value the next test expects to be calculated. For 0057 12345, doubling every other digit
    // from the right and adding the digits of each product gives 1+4+6+2+2+7+1 = 23, and 30 − 23 =
    // 7.
    c.conta_dv = "7";
    conferir_com_leiaute("itau_240", "240", c, titulos({"12345678", "12345679", "12345680"}));
}

TEST(LeiautesDaComunidade, itau_cnab_400_com_registro_de_multa_e_dac_da_conta_calculado) {
    // No account digit given: the file carries the bank's own, modulo 10 of 0057 12345 = 7.
    conferir_com_leiaute("itau_400", "400", cedente("341", "Itaú Unibanco"),
                         titulos({"12345678", "12345679", "12345680"}));
}

TEST(LeiautesDaComunidade, banco_do_brasil_convenio_de_6_digitos_nosso_numero_com_dv) {
    CedenteRemessa c = cedente("001", "Banco do Brasil");
    c.agencia = "1234";
    c.agencia_dv = "5";
    c.conta = "12345678";
    c.conta_dv = "X";
    c.carteira = "18";
    c.variacao_carteira = "019";
    // A 6-digit agreement opens an 11-digit our-number: 722417 + 00001. With weights 9 down to 2
    // from the right, repeating, the three sums are 131, 140 and 179, with remainders 10, 8 and 3,
    // so only the first needs the letter.
    c.convenio = "722417";
    // 72241700001 has check digit X (remainder 10).
    conferir_com_leiaute("bb_240_convenio6", "240", c, titulos({"72241700001", "72241700002", "72241700061"}));
}

TEST(LeiautesDaComunidade, banco_do_brasil_convenio_de_7_digitos_carteira_17) {
    CedenteRemessa c = cedente("001", "Banco do Brasil");
    c.agencia = "1234";
    c.conta = "12345678";
    c.conta_dv = "9";
    c.carteira = "17";
    // Here the our-number has 17 digits: the 7 of the agreement and a sequence of 10.
    c.convenio = "1234567";
    conferir_com_leiaute("bb_240_convenio7", "240", c,
                         titulos({"12345670000000001", "12345670000000002", "12345670000000003"}));
}

TEST(LeiautesDaComunidade, bradesco_cnab_240_e_400) {
    CedenteRemessa c = cedente("237", "Bradesco");
    c.agencia = "1234";
    c.conta = "0012345";
    c.conta_dv = "6";
    // The portfolio enters the check digit: its 9 meets weight 7 and adds 63. The sums for
    // our-numbers 2, 1 and 3 are 67, 65 and 69, with remainders 1, 10 and 3, hence P, 1 and 8.
    c.carteira = "09";
    c.codigo_cedente = "4628596";
    // Our-number 2 with portfolio 09 has check digit P.
    const auto ts = titulos({"00000000002", "00000000001", "00000000003"});
    conferir_com_leiaute("bradesco_240", "240", c, ts);
    conferir_com_leiaute("bradesco_400", "400", c, ts);
}

TEST(LeiautesDaComunidade, caixa_sigcb) {
    CedenteRemessa c = cedente("104", "Caixa Econômica Federal");
    c.agencia = "0012";
    c.conta = "000575";
    // No account digit is set in this case, so conta_dv reaches the generator empty, as cedente()
    // left it.
    c.codigo_cedente = "123456";
    c.carteira = "RG";
    conferir_com_leiaute("caixa_240", "240", c,
                         titulos({"14000000000000001", "14000000000000002", "14000000000000003"}));
}

TEST(LeiautesDaComunidade, sicoob) {
    CedenteRemessa c = cedente("756", "Sicoob");
    c.agencia = "4321";
    c.conta = "123456";
    c.conta_dv = "7";
    c.codigo_cedente = "1234567";
    c.carteira = "1";
    // The numbers differ only in their last digit, so a field cut one column short or titles in
    // the wrong order would show as a divergence.
    conferir_com_leiaute("sicoob_240", "240", c, titulos({"0000001", "0000002", "0000003"}));
}
