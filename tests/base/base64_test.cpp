#include "pelmar_core/base/base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

TEST(Base64, decodifica_o_que_codifica_e_recusa_o_que_nao_e) {
    struct Caso {
        std::string texto;
        std::optional<std::string> bytes;
    };
    // Worked by hand from RFC 4648's table.
    const std::vector<Caso> casos = {
        {"", std::string()},
        {"YQ==", std::string("a")},
        {"YWI=", std::string("ab")},
        {"YWJj", std::string("abc")},
        {"YWJjZA", std::string("abcd")},            // padding left out
        {"YWJj\r\nZA==", std::string("abcd")},      // line breaks as some encoders write them
        {"/9j/", std::string("\xff\xd8\xff")},
        {"data:application/x-pkcs12;base64,YWJj", std::string("abc")},
        {"data:text/plain,YWJj", std::nullopt},     // a data URI that is not Base64
        {"YWJ!", std::nullopt},
        {"Y", std::nullopt},                        // one symbol holds no byte
        {"YQ==YQ==", std::nullopt},                 // data after the padding
        {"YQ===", std::nullopt},
        {"YWJjZA=", std::nullopt},                  // padding that ends no group
    };
    for (const auto& c : casos) EXPECT_EQ(pelmar::de_base64(c.texto), c.bytes) << c.texto;
    std::string todos;
    for (int i = 0; i < 256 * 3; ++i) todos.push_back(static_cast<char>(i % 256));
    EXPECT_EQ(pelmar::de_base64(pelmar::base64(todos)), todos);
}
