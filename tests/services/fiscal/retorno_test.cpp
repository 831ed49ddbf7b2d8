// The library's responses reduced to the fixed result: parsing, the depth-first field search,
// the status sets, and the completion from the return files saved on disk during a call.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <fstream>

#include "apoio/pasta_temporaria.h"
#include "pelmar_core/acbr/nfe.h"

using namespace pelmar;
using namespace pelmar::core::acbr::nfe;
namespace fs = std::filesystem;

namespace {

// The two keys share a long beginning and differ in just two digits, so a comparison of prefixes
// would mix them up.
const std::string CHAVE = "35261212345678000195650010000000581123456784";
const std::string OUTRA = "35261212345678000195650010000000591123456781";

// Keeps the fraction of a second, which the tests need when they compare files written half a
// second apart.
double agora() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// A file with that text whose modification time is `idade` seconds ago.
fs::path arquivo(const fs::path& p, const std::string& texto, double idade = 0) {
    // Lets a test put a file in a subfolder, or in an xml folder that does not exist yet.
    fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of this statement. That must happen before the times
    // are set, because a later flush would move the modification time to now.
    std::ofstream(p, std::ios::binary) << texto;
    double t = agora() - idade;
    struct timespec tempos[2];
    tempos[0].tv_sec = tempos[1].tv_sec = static_cast<time_t>(t);
    // The fraction becomes nanoseconds: t = 1000.25 gives 1000 s and 250000000 ns. Without it a
    // file could look almost a second older than asked.
    tempos[0].tv_nsec = tempos[1].tv_nsec = static_cast<long>((t - static_cast<double>(static_cast<time_t>(t))) * 1e9);
    utimensat(AT_FDCWD, p.c_str(), tempos, 0);
    return p;
}

// The reason text is the same for every status, so tests with other codes should check the code
// and not the reason.
std::string protocolo(const std::string& chave, int cstat, const std::string& nprot) {
    return "<protNFe versao=\"4.00\"><infProt><tpAmb>2</tpAmb><chNFe>" + chave +
           "</chNFe><dhRecbto>2026-12-20T12:30:07-03:00</dhRecbto><nProt>" + nprot + "</nProt><cStat>" +
           std::to_string(cstat) + "</cStat><xMotivo>Autorizado o uso da NF-e</xMotivo></infProt></protNFe>";
}

// A lot answer: the lot's own status (104) comes before the note's protocol.
std::string retorno_lote(const std::string& chave, int cstat = 100, const std::string& nprot = "135260000000001") {
    return "<?xml version=\"1.0\"?><retEnviNFe><tpAmb>2</tpAmb><cStat>104</cStat><xMotivo>Lote processado</xMotivo>"
           "<nRec>351000000000123</nRec>" + protocolo(chave, cstat, nprot) + "</retEnviNFe>";
}

}  // namespace

// Blank text becomes an empty object, JSON is parsed as it is, lists included, and other text is
// trimmed and wrapped under "texto", so callers get JSON in each case.
TEST(retorno_nfe, texto_da_biblioteca_vira_dicionario) {
    EXPECT_EQ(_resposta("   "), Json::object());
    EXPECT_EQ(_resposta(" {\"cStat\": 100} "), (Json{{"cStat", 100}}));
    EXPECT_EQ(_resposta("[1, 2]"), Json::parse("[1, 2]"));
    EXPECT_EQ(_resposta(" Lote recebido; consulte o recibo. "), (Json{{"texto", "Lote recebido; consulte o recibo."}}));
}

// The search takes several field names and ignores case. It returns an empty optional when nothing
// is found.
TEST(retorno_nfe, busca_em_profundidade_fica_com_o_primeiro_na_ordem_do_passeio) {
    struct Caso {
        const char* nome;
        const char* json;
        std::optional<Json> esperado;
    };
    const Caso casos[] = {
        {"primeira entrada ganha, qualquer caixa", R"([{"CSTAT": 103}, {"cStat": 100}])", Json(103)},
        {"desce antes de seguir para a próxima entrada", R"({"Envio": {"Lote": {"cStat": 104}}, "cStat": 100})", Json(104)},
        {"lista percorrida em ordem", R"({"itens": [{"x": 1}, {"codigo": "217"}]})", Json("217")},
        {"nulo encerra só o próprio dicionário", R"({"a": {"cStat": null, "b": {"cStat": 1}}, "c": {"cStat": 2}})", Json(2)},
        {"nada encontrado", R"({"a": [1, "cStat", {"b": 2}]})", std::nullopt},
        {"valor que não é contêiner não guarda nada", R"("cStat")", std::nullopt},
    };
    // In the null case, cStat in "a" is null, so the rest of "a" is abandoned and the 1 inside "b"
    // is not seen; the search goes on to "c" and returns 2.
    for (const auto& c : casos) EXPECT_EQ(_achar(Json::parse(c.json), {"cStat", "codigo"}), c.esperado) << c.nome;
}

// A code may be a number or numeric text, so "150" gives 150. What is not a whole number, such as
// "abc" or 100.5, gives a null code and "Desconhecido"; 225, a real code with no special meaning,
// counts as a rejection.
TEST(retorno_nfe, codigo_decide_a_situacao_pela_ordem_dos_conjuntos) {
    struct Caso {
        const char* json;
        // Held as Json so that a null code can be expected as well as a number.
        Json codigo;
        const char* situacao;
    };
    const Caso casos[] = {
        {R"({"cStat": 100})", 100, "Autorizada"},  {R"({"cStat": "150"})", 150, "Autorizada"},
        {R"({"cStat": 110})", 110, "Denegada"},    {R"({"cStat": 302})", 302, "Denegada"},
        {R"({"cStat": 108})", 108, "Servico"},     {R"({"cStat": 135})", 135, "Cancelada"},
        {R"({"cStat": 225})", 225, "Rejeitada"},   {R"({"cStat": "abc"})", nullptr, "Desconhecido"},
        {R"({"texto": "ok"})", nullptr, "Desconhecido"}, {R"({"cStat": 100.5})", nullptr, "Desconhecido"},
    };
    for (const auto& c : casos) {
        Json r = interpretar_retorno(Json::parse(c.json));
        EXPECT_EQ(r["codigo"], c.codigo) << c.json;
        EXPECT_EQ(r["situacao"], c.situacao) << c.json;
    }
}

TEST(retorno_nfe, campos_do_resultado_como_texto) {
    // The raw string is interrupted to insert the key. The receipt is a JSON number here on
    // purpose, since the result must hold it as text.
    Json bruto = Json::parse(R"({"Envio": {"cStat": 100, "xMotivo": "Autorizado o uso da NF-e", "nRec": 351000000000123,
        "chNFe": ")" + CHAVE + R"(", "nProt": "135260000000001", "dhRecbto": "2026-12-20T12:30:07-03:00"}})");
    Json r = interpretar_retorno(bruto);
    EXPECT_EQ(r["motivo"], "Autorizado o uso da NF-e");
    EXPECT_EQ(r["chave"], CHAVE);
    EXPECT_EQ(r["protocolo"], "135260000000001");
    EXPECT_EQ(r["recibo"], "351000000000123");
    EXPECT_EQ(r["data_autorizacao"], "2026-12-20T12:30:07-03:00");
    EXPECT_EQ(r["bruto"], bruto);
    // This field marks a result completed from disk, so it must be absent when the answer itself
    // had everything.
    EXPECT_FALSE(r.contains("lido_do_xml"));
    Json vazio = interpretar_retorno(Json::object());
    // Missing fields come back as empty text and not as absent keys, so callers can read them
    // without checking.
    for (const char* k : {"motivo", "chave", "protocolo", "recibo", "data_autorizacao"}) EXPECT_EQ(vazio[k], "") << k;
}

class disco_nfe : public ::testing::Test {
protected:
    teste::PastaTemporaria pasta;
    // Must stay declared after pasta, because members are initialized in that order and this one
    // is built from it.
    fs::path xml = pasta / "xml";
};

TEST_F(disco_nfe, resposta_vazia_completada_pelo_arquivo_de_retorno_da_chamada) {
    // The start lies one second back, so a file written now counts as made during the call even if
    // the file system rounds its times.
    double inicio = agora() - 1;
    auto f = arquivo(xml / "202612" / (CHAVE + "-pro-rec.xml"), retorno_lote(CHAVE));
    Json r = completar_pelo_disco(interpretar_retorno(Json::object()), xml, inicio, CHAVE);
    EXPECT_EQ(r["codigo"], 100);
    EXPECT_EQ(r["situacao"], "Autorizada");
    EXPECT_EQ(r["protocolo"], "135260000000001");
    EXPECT_EQ(r["chave"], CHAVE);
    EXPECT_EQ(r["recibo"], "351000000000123");
    // Records which file supplied the data.
    EXPECT_EQ(r["lido_do_xml"], f.string());
}

// Each case offers one file that looks plausible but must be ignored. Otherwise an old, outgoing
// or foreign file could authorize a note that has no answer.
TEST_F(disco_nfe, arquivos_que_nunca_sao_o_resultado) {
    struct Caso {
        const char* nome;
        std::function<void(const fs::path&)> preparar;
    };
    // In the first case the file is 2.5 s old while the call began 1 s ago, so it predates the
    // call by about 1.5 s.
    const Caso casos[] = {
        {"arquivo de dois segundos antes da chamada",
         [](const fs::path& x) { arquivo(x / (CHAVE + "-pro-rec.xml"), retorno_lote(CHAVE), 2.5); }},
        {"pedido (-ped-) mais novo",
         [](const fs::path& x) { arquivo(x / (CHAVE + "-ped-env.xml"), retorno_lote(CHAVE)); }},
        {"arquivo mais novo de outra nota",
         [](const fs::path& x) { arquivo(x / (OUTRA + "-pro-rec.xml"), retorno_lote(OUTRA)); }},
        {"arquivo que não é xml", [](const fs::path& x) { arquivo(x / (CHAVE + "-pro-rec.txt"), retorno_lote(CHAVE)); }},
        {"status sem texto", [](const fs::path& x) { arquivo(x / (CHAVE + "-pro-rec.xml"), "<infProt><chNFe>" + CHAVE + "</chNFe><cStat> </cStat></infProt>"); }},
    };
    for (const auto& c : casos) {
        // Empties the folder so that a file from the previous case cannot supply the answer.
        fs::remove_all(xml);
        fs::create_directories(xml);
        c.preparar(xml);
        Json sem = interpretar_retorno(Json::object());
        Json r = completar_pelo_disco(sem, xml, agora() - 1, CHAVE);
        // Compares the whole result, so even a stray key added to an otherwise unchanged result is
        // caught.
        EXPECT_EQ(r, sem) << c.nome;
    }
}

// The lot's 104 comes first in the file; the note's own protocol block is its result.
TEST_F(disco_nfe, status_do_lote_a_frente_nao_e_o_da_nota) {
    double inicio = agora() - 1;
    arquivo(xml / (CHAVE + "-pro-rec.xml"), retorno_lote(CHAVE, 302, ""));
    Json r = completar_pelo_disco(interpretar_retorno(Json::object()), xml, inicio, CHAVE);
    // The file holds 104 for the lot and 302 for the note. Searching by key picks the block whose
    // chNFe matches, hence 302; taking the first status would hide the denial.
    EXPECT_EQ(r["codigo"], 302);
    EXPECT_EQ(r["situacao"], "Denegada");
    // Without a key the first status of the file is what it says, as for a service status.
    Json s = resposta_do_disco(xml, inicio);
    // Raw data from the disk stays text; turning it into a number is left to the interpretation
    // step.
    EXPECT_EQ(s["cStat"], "104");
}

TEST_F(disco_nfe, mais_novo_primeiro_e_resultado_com_codigo_fica_como_esta) {
    double inicio = agora() - 1;
    // At half a second old it is still newer than the start, so both files qualify and only their
    // age decides between them. They sit in different subfolders, so the search has to descend.
    arquivo(xml / "a" / (CHAVE + "-pro-rec.xml"), retorno_lote(CHAVE, 100, "111"), 0.5);
    auto novo = arquivo(xml / "b" / (CHAVE + "-nfe.xml"), "<nfeProc>" + protocolo(CHAVE, 100, "222") + "</nfeProc>");
    Json lido = resposta_do_disco(xml, inicio, CHAVE);
    EXPECT_EQ(lido["nProt"], "222");
    EXPECT_EQ(lido["arquivo"], novo.string());
    Json com_codigo = interpretar_retorno(Json{{"cStat", 225}, {"xMotivo", "Falha no Schema"}});
    // A code already received wins: the 225 stays although the disk holds an authorization for the
    // same key.
    EXPECT_EQ(completar_pelo_disco(com_codigo, xml, inicio, CHAVE), com_codigo);
    // A folder that does not exist counts as having no files and raises no error.
    EXPECT_EQ(resposta_do_disco(pasta / "nao-existe", inicio), Json::object());
}

TEST_F(disco_nfe, arquivo_com_bytes_invalidos_ainda_e_lido) {
    double inicio = agora() - 1;
    arquivo(xml / (CHAVE + "-pro-rec.xml"),
            "<retEnviNFe><infProt><chNFe>" + CHAVE + "</chNFe><cStat>539</cStat><xMotivo>Duplicidade \xff\xfe</xMotivo></infProt></retEnviNFe>");
    Json r = completar_pelo_disco(interpretar_retorno(Json::object()), xml, inicio, CHAVE);
    EXPECT_EQ(r["codigo"], 539);
    // Each of the two invalid bytes is replaced by U+FFFD, three bytes in UTF-8, so the reason
    // stays valid text and the code is still read.
    EXPECT_EQ(r["motivo"], "Duplicidade \xEF\xBF\xBD\xEF\xBF\xBD");
}
