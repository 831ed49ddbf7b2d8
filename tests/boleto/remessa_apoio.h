// Fixtures of the remittance tests: a payee, three titles, and the position-by-position check
// of a record against expected fields written out by hand.
#pragma once

#include "pelmar_core/boleto/remessa.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace remessa_teste {

using namespace pelmar::core::boleto::remessa;
using namespace std::chrono;

struct Campo {
    int de, ate;  // positions counted from 1, both included
    std::string esperado;
};

inline std::string b(int n) { return std::string(static_cast<std::size_t>(n), ' '); }
inline std::string z(int n) { return std::string(static_cast<std::size_t>(n), '0'); }
// Text padded with blanks to n.
inline std::string t(std::string s, int n) {
    s.resize(static_cast<std::size_t>(n), ' ');
    return s;
}

// Checks every field, and that the fields cover the whole record without a gap.
inline void conferir_registro(std::string_view linha, int tamanho, const std::vector<Campo>& campos,
                              const std::string& nome) {
    ASSERT_EQ(static_cast<int>(linha.size()), tamanho) << nome;
    int proxima = 1;
    for (const auto& c : campos) {
        ASSERT_EQ(c.de, proxima) << nome << ": a tabela do teste pulou posições";
        ASSERT_EQ(static_cast<int>(c.esperado.size()), c.ate - c.de + 1) << nome << ": tabela, posição " << c.de;
        EXPECT_EQ(linha.substr(static_cast<std::size_t>(c.de - 1), c.esperado.size()), c.esperado)
            << nome << ", posições " << c.de << "-" << c.ate;
        proxima = c.ate + 1;
    }
    EXPECT_EQ(proxima, tamanho + 1) << nome << ": a tabela não chega ao fim do registro";
}

// Checks only the fields listed.
inline void conferir_campos(std::string_view linha, const std::vector<Campo>& campos, const std::string& nome) {
    for (const auto& c : campos) {
        ASSERT_GE(static_cast<int>(linha.size()), c.ate) << nome;
        EXPECT_EQ(linha.substr(static_cast<std::size_t>(c.de - 1), static_cast<std::size_t>(c.ate - c.de + 1)),
                  c.esperado)
            << nome << ", posições " << c.de << "-" << c.ate;
    }
}

// The lines of a file, checking that each one, the last included, ends with CR LF.
inline std::vector<std::string> linhas_de(const std::string& arquivo) {
    std::vector<std::string> r;
    std::size_t inicio = 0;
    while (inicio < arquivo.size()) {
        const auto fim = arquivo.find("\r\n", inicio);
        if (fim == std::string::npos) {
            ADD_FAILURE() << "linha sem CR LF no fim do arquivo";
            r.push_back(arquivo.substr(inicio));
            break;
        }
        r.push_back(arquivo.substr(inicio, fim - inicio));
        inicio = fim + 2;
    }
    return r;
}

// 5 March 2025, 14:07:09 local time.
inline Momento momento() { return local_days{year{2025} / March / day{5}} + hours{14} + minutes{7} + seconds{9}; }

inline Data data(int a, unsigned m, unsigned d) { return year{a} / month{m} / day{d}; }

inline pelmar::Decimal dec(const char* s) { return pelmar::Decimal::de_texto(s); }

inline CedenteRemessa cedente_itau() {
    CedenteRemessa c;
    c.banco_codigo = "341";
    c.banco_nome = "Itaú Unibanco";
    c.nome = "Padaria Pão Quente Ltda";
    c.documento = "12.345.678/0001-95";
    c.agencia = "0057";
    c.conta = "12345";
    c.conta_dv = "7";
    c.carteira = "109";
    c.numero_remessa = 7;
    c.mensagens = {"Não receber após 30 dias", "Juros após o vencimento", "terceira não vai"};
    return c;
}

// The same payee at another bank.
inline CedenteRemessa cedente_do_banco(const char* codigo, const char* nome) {
    CedenteRemessa c = cedente_itau();
    c.banco_codigo = codigo;
    c.banco_nome = nome;
    return c;
}

// With a fine and monthly interest.
inline TituloRemessa titulo_com_multa() {
    TituloRemessa x;
    x.nosso_numero = "12345678";
    x.numero_documento = "NF-1001";
    x.vencimento = data(2025, 4, 10);
    x.valor = dec("150.00");
    x.emissao = data(2025, 3, 5);
    x.sacado_nome = "João Conceição";
    x.sacado_documento = "123.456.789-09";
    x.sacado_endereco = "Rua das Flores, 100";
    x.sacado_bairro = "Centro";
    x.sacado_cep = "01310-100";
    x.sacado_cidade = "São Paulo";
    x.sacado_uf = "SP";
    x.juros_mensal = dec("1.00");
    x.multa_percentual = dec("2.00");
    return x;
}

// No fine, no interest, a discount; a company as payer.
inline TituloRemessa titulo_sem_multa() {
    TituloRemessa x;
    x.nosso_numero = "12345679";
    x.numero_documento = "NF-1002";
    x.vencimento = data(2025, 4, 15);
    x.valor = dec("1234.56");
    x.emissao = data(2025, 3, 5);
    x.sacado_nome = "Maria Souza";
    x.sacado_documento = "98.765.432/0001-10";
    x.sacado_endereco = "Av. Brasil 2000";
    x.sacado_bairro = "Jardim América";
    x.sacado_cep = "20040002";
    x.sacado_cidade = "Rio de Janeiro";
    x.sacado_uf = "RJ";
    x.desconto = dec("10.00");
    return x;
}

// An instruction (protest in 5 days), long texts with accents and typographic quotes.
inline TituloRemessa titulo_com_instrucao() {
    TituloRemessa x;
    x.nosso_numero = "12345680";
    x.numero_documento = "NF-1003";
    x.vencimento = data(2025, 5, 20);
    x.valor = dec("99.99");
    x.emissao = data(2025, 3, 1);
    x.sacado_nome = "José D’Ávila Müller de Albuquerque e Conceição Filho";
    x.sacado_documento = "111.444.777-35";
    x.sacado_endereco = "Travessa “Boa Vista”, nº 12";
    x.sacado_bairro = "Água Branca";
    x.sacado_cep = "05001-000";
    x.sacado_cidade = "São Bernardo do Campo";
    x.sacado_uf = "sp";
    x.aceite = "";
    x.dias_protesto = 5;
    x.movimento = "Protestar";
    return x;
}

inline std::vector<TituloRemessa> tres_titulos() {
    return {titulo_com_multa(), titulo_sem_multa(), titulo_com_instrucao()};
}

}  // namespace remessa_teste
