/*
 * Checks how instants turn into text and back, and how random (v4) and name-based (v5) UUIDs are
 * made. One instant and its ISO spellings feed both directions of the ISO 8601 test, which ends
 * with a round trip. The UUID tests look at shape, repetition within one process, and repetition
 * across a fork, where the child sends its value to the parent through a pipe.
 */
#include "pelmar_core/base/tempo.h"
#include "pelmar_core/base/uuid.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <set>

using namespace pelmar;

TEST(Tempo, texto_armazenado_tem_largura_fixa_e_ordena_como_o_tempo) {
    auto a = instante_utc(2026, 1, 2, 3, 4, 5, 6);
    auto b = instante_utc(2026, 1, 2, 3, 4, 5, 7);
    EXPECT_EQ(texto_armazenado(a), "2026-01-02 03:04:05.000006");
    EXPECT_LT(texto_armazenado(a), texto_armazenado(b));
    // Year 999 needs its leading zero: as plain text "999" would sort after "2026", while "0999"
    // sorts before it.
    EXPECT_LT(texto_armazenado(instante_utc(999, 12, 31)), texto_armazenado(instante_utc(2026, 1, 1)));
    struct Caso {
        Instante t;
        const char* texto;
    } casos[] = {
        {instante_utc(999, 12, 31), "0999-12-31 00:00:00.000000"},
        {instante_utc(2026, 10, 29, 23, 59, 58, 120450), "2026-10-29 23:59:58.120450"},
        {instante_utc(9999, 12, 31, 23, 59, 59, 999999), "9999-12-31 23:59:59.999999"},
        {instante_utc(10000, 1, 1), "10000-01-01 00:00:00.000000"},
    };
    for (const auto& c : casos) EXPECT_EQ(texto_armazenado(c.t), c.texto);
}

TEST(Tempo, iso8601_le_e_escreve) {
    auto t = instante_utc(2026, 12, 20, 21, 5, 3);
    EXPECT_EQ(iso8601(t), "2026-12-20T21:05:03+00:00");
    // The fraction appears only when it is not zero, and then with six digits: 120 microseconds
    // gives .000120.
    EXPECT_EQ(iso8601(t + std::chrono::microseconds(120)), "2026-12-20T21:05:03.000120+00:00");
    struct Caso {
        const char* texto;
        Instante esperado;
    } casos[] = {
        {"2026-12-20T21:05:03", t},
        {"2026-12-20 21:05:03", t},
        {"2026-12-20T21:05:03Z", t},
        {"2026-12-20T18:05:03-03:00", t},
        {"2026-12-21T00:05:03+0300", t},
        {"2026-12-20T21:05:03.5", t + std::chrono::milliseconds(500)},
        {"2026-12-20", instante_utc(2026, 12, 20)},
        {"2026-12-20T21:05", instante_utc(2026, 12, 20, 21, 5)},
    };
    // An offset is taken off to reach UTC: 18:05:03-03:00 becomes 21:05:03, and 00:05:03+0300 on
    // the 21st falls back to 21:05:03 on the 20th.
    for (auto& c : casos) {
        auto lido = ler_iso8601(c.texto);
        ASSERT_TRUE(lido) << c.texto;
        EXPECT_EQ(*lido, c.esperado) << c.texto;
    }
    for (const char* ruim : {"", "2026-13-01", "2026-02-30", "20261220", "2026-12-20T25:00", "2026-12-20X",
                             "2026-12-20T21:05:03+", "12/03/2026"})
        EXPECT_FALSE(ler_iso8601(ruim)) << ruim;
    EXPECT_EQ(ler_iso8601(iso8601(t)), t);
}

TEST(Uuid, v4_minusculo_com_hifens_e_unico) {
    // xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx: lower-case hex, version 4, variant 8, 9, a or b.
    auto na_forma = [](const std::string& u) {
        // The length test comes first so that the reads at 14 and 19 stay inside the string.
        if (u.size() != 36 || u[14] != '4' || std::string("89ab").find(u[19]) == std::string::npos) return false;
        for (size_t i = 0; i < u.size(); ++i) {
            bool hifen = i == 8 || i == 13 || i == 18 || i == 23;
            if (hifen ? u[i] != '-' : std::string("0123456789abcdef").find(u[i]) == std::string::npos) return false;
        }
        return true;
    };
    std::set<std::string> vistos;
    for (int i = 0; i < 200; ++i) {
        auto u = novo_uuid();
        EXPECT_TRUE(na_forma(u)) << u;
        vistos.insert(u);
    }
    EXPECT_EQ(vistos.size(), 200u);
}

TEST(Uuid, v4_do_processo_filho_nao_repete_os_do_pai) {
    novo_uuid();  // the parent holds random bytes drawn before the fork
    int canal[2];
    ASSERT_EQ(pipe(canal), 0);
    pid_t filho = fork();
    ASSERT_GE(filho, 0);
    // The child leaves through _exit, so it never returns into the test runner to carry on with
    // the parent's tests.
    if (filho == 0) {
        std::string u = novo_uuid();
        _exit(write(canal[1], u.data(), u.size()) == ssize_t(u.size()) ? 0 : 1);
    }
    // With the parent's write end still open, read would never see end of file and would block if
    // the child died without writing.
    close(canal[1]);
    std::string pai = novo_uuid();
    std::string do_filho(36, '\0');
    size_t lidos = 0;
    // A pipe read may deliver fewer bytes than asked for, so the loop continues until 36 arrive or
    // read reports the end or an error.
    while (lidos < do_filho.size()) {
        ssize_t n = read(canal[0], do_filho.data() + lidos, do_filho.size() - lidos);
        if (n <= 0) break;
        lidos += size_t(n);
    }
    close(canal[0]);
    int estado = 0;
    // The child is reaped before the assertion below, which returns from the test on failure.
    waitpid(filho, &estado, 0);
    ASSERT_EQ(lidos, 36u);
    EXPECT_NE(do_filho, pai);
}

TEST(Uuid, v5_do_padrao) {
    // RFC 4122 / Python's uuid.uuid5(uuid.NAMESPACE_DNS, "python.org").
    EXPECT_EQ(uuid_v5(UUID_ESPACO_DNS, "python.org"), "886313e1-3b8a-5372-9b90-0c9aee199e5d");
    EXPECT_THROW(uuid_v5("nao-e-uuid", "x"), std::invalid_argument);
}
