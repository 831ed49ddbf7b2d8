// Export of the back-office listings (a title, typed columns, rows of texts already formatted
// for people) as CSV, XLSX or PDF. Every writer is the system's own and returns the whole file as
// bytes; storing it is the caller's business. Writers never fail on the content of a cell: any
// text, however odd, comes out as a file that spreadsheets and PDF readers open.
#pragma once

#include "pelmar_core/base/erros.h"
#include "pelmar_core/pdf/escritor.h"

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmar::core::exportacao_service {

PELMAR_ERRO_VALOR(ExportacaoError);

// A column: its header label and its type. Only the numeric types are aligned right and, in the
// workbook, turned into numbers; any other type (or an empty one) is text.
struct Coluna {
    std::string rotulo;
    std::string tipo = "texto";
};

// A cell value as people read it ("R$ 1.234,56"); an empty optional is a missing value.
using Valor = std::optional<std::string>;
using Linha = std::vector<Valor>;

inline constexpr std::array<std::string_view, 4> TIPOS_NUMERICOS = {"moeda", "decimal", "inteiro", "percentual"};

// Wall-clock time of the machine, as the file name and the PDF caption show it.
using HoraLocal = std::chrono::local_seconds;
HoraLocal agora_local();

using Escritor = std::string (*)(std::string_view titulo, const std::vector<Coluna>& colunas,
                                 const std::vector<Linha>& linhas);
struct Formato {
    std::string_view nome;
    Escritor escrever;
};
// The formats by name: "csv", "xlsx" and "pdf" (the PDF with its defaults).
extern const std::array<Formato, 3> FORMATOS;

// The file in the named format (case does not matter). An unknown name fails with
// ExportacaoError "Formato de exportação desconhecido: <the name received>".
std::string exportar(std::string_view formato, std::string_view titulo, const std::vector<Coluna>& colunas,
                     const std::vector<Linha>& linhas);

// UTF-8 with a byte-order mark, ";" between fields, CR LF after each record, the labels first.
// Values are written as they come; values beyond the last column are written too.
std::string para_csv(std::string_view titulo, const std::vector<Coluna>& colunas,
                     const std::vector<Linha>& linhas);

// An Office Open XML workbook with one sheet: a styled header row, numeric columns as numbers
// with money and decimal formats, an auto filter over the table. Deflate-compressed ZIP.
std::string para_xlsx(std::string_view titulo, const std::vector<Coluna>& colunas,
                      const std::vector<Linha>& linhas);

// A PDF table, landscape A4 by default, 31 rows a page (47 in portrait), a caption with the row
// count and `emitido_em`, and a footer with `rodape` (or "Pelmar Gestao") and the page marker.
std::string para_pdf(std::string_view titulo, const std::vector<Coluna>& colunas, const std::vector<Linha>& linhas,
                     bool paisagem = true, std::string_view rodape = "", HoraLocal emitido_em = agora_local());

// "Contas a Pagar", "csv" at 05/08/2026 14:32 gives "contas-a-pagar-20260805-1432.csv"; a title
// with nothing usable gives "listagem-...".
std::string nome_de_arquivo(std::string_view titulo, std::string_view extensao, HoraLocal agora = agora_local());

// The number a formatted text stands for ("R$ 1.234,56" is 1234.56, "12,5 %" is 12.5), or none
// when the text is not one of the number shapes people are shown (a date, letters, "1.5").
std::optional<double> numero_de(std::string_view texto);

// Cell format of a column type in the workbook's style sheet: 2 money, 3 decimal and percentage,
// 0 otherwise. Column letters of a 0-based index: 0 A, 25 Z, 26 AA.
int _estilo_da_coluna(std::string_view tipo);
std::string _coluna_excel(std::size_t indice);

}  // namespace pelmar::core::exportacao_service
