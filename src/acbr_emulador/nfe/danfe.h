// The printed forms of an authorized document: the DANFCe (80 mm roll: items, totals, payment,
// key, protocol, QR Code, homologation notice) as PDF and as ESC/POS bytes for a thermal
// printer, and the A4 DANFE as PDF with the key as a CODE-128 bar code. Courier throughout, so
// columns line up on paper as on the roll.
#pragma once

#include <string>
#include <vector>

#include "documento.h"

namespace acbr_emulador {

std::string pdf_danfce(const Documento& d);
std::string escpos_danfce(const Documento& d);
std::string pdf_danfe(const Documento& d);

// Widths of bars and spaces, alternating and starting with a bar, of CODE-128 set C for an even
// number of digits (start, data, check symbol, stop).
std::vector<int> code128c(const std::string& digitos);

}  // namespace acbr_emulador
