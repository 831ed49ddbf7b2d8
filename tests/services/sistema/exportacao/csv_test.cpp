/*
 * Checks the CSV writer against one shared table, first byte for byte and then through Python's
 * csv module, which has to give back the same fields. Two small tables add the edge cases of a
 * lone empty field and a listing without rows. A missing cell and an empty string both read back
 * as an empty field.
 */
#include "pelmar_core/services/sistema/exportacao_service.h"

#include "apoio/pasta_temporaria.h"
#include "services/sistema/exportacao/consumidores.h"

#include <gtest/gtest.h>

using namespace pelmar;
using namespace pelmar::core::exportacao_service;

namespace {

const std::vector<Coluna> COLUNAS = {{"Descrição", "texto"}, {"Valor", "moeda"}};

// The third row is shorter than the columns and the fourth longer; the expected output keeps each
// row's own length, neither padded nor cut.
const std::vector<Linha> LINHAS = {
    {"Ana; Maria", "R$ 1,00"},
    {std::nullopt, "diz \"oi\""},
    {"linha\nquebra"},
    {"a", "b", "além da última coluna"},
};

}  // namespace

TEST(Csv, bytes_com_bom_ponto_e_virgula_crlf_e_aspas_so_quando_preciso) {
    const std::string esperado =
        "\xEF\xBB\xBF"
        "Descrição;Valor\r\n"
        "\"Ana; Maria\";R$ 1,00\r\n"
        ";\"diz \"\"oi\"\"\"\r\n"
        "\"linha\nquebra\"\r\n"
        "a;b;além da última coluna\r\n";
    EXPECT_EQ(para_csv("Contas", COLUNAS, LINHAS), esperado);
}

// Without the quotes such a record would be a blank line, which CSV readers commonly take as no
// record or one without fields.
TEST(Csv, registro_de_um_unico_campo_vazio_sai_como_duas_aspas) {
    const std::vector<Coluna> uma = {{"Obs", "texto"}};
    EXPECT_EQ(para_csv("t", uma, {{""}, {std::nullopt}, {"x"}}), "\xEF\xBB\xBF" "Obs\r\n\"\"\r\n\"\"\r\nx\r\n");
}

TEST(Csv, python_le_de_volta_os_mesmos_campos) {
    teste::PastaTemporaria pasta;
    teste::gravar(pasta / "lista.csv", para_csv("Contas", COLUNAS, LINHAS));
    const Json lido = teste::python_json(
        "import csv, json, sys\n"
        "with open(sys.argv[1], encoding='utf-8-sig', newline='') as f:\n"
        "    print(json.dumps(list(csv.reader(f, delimiter=';'))))\n",
        {(pasta / "lista.csv").string()});
    const Json esperado = Json::parse(R"([
        ["Descrição", "Valor"],
        ["Ana; Maria", "R$ 1,00"],
        ["", "diz \"oi\""],
        ["linha\nquebra"],
        ["a", "b", "além da última coluna"]
    ])");
    EXPECT_EQ(lido, esperado);
}

TEST(Csv, listagem_vazia_tem_so_os_rotulos) {
    EXPECT_EQ(para_csv("t", COLUNAS, {}), "\xEF\xBB\xBF" "Descrição;Valor\r\n");
}
