// The structure check the test authority applies to every document before its rules, as a real
// one applies the official schema: an XML Schema of our own, written from the NF-e 4.00
// layout's tables for every group this library writes (identification, issuer, buyer, items
// with their ICMS, PIS and COFINS groups, totals, transport, payments, additional data, the
// NFC-e's QR Code and the signature's place), validated with libxml2. Each group lists its
// required children in the layout's order, the choices between groups (one ICMS group per item,
// selected by its code; one PIS and one COFINS group by their CST), and the formats and sizes of
// the fields. A document it refuses is refused with 225, naming the first fault.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace acbr_emulador {

// The first fault of the signed <NFe> element against the schema ("item 1: Element 'ICMS20':
// Missing child element(s). Expected is ( pRedBC )."), or none when it conforms. Safe from any
// thread: the schema is compiled once.
std::optional<std::string> falha_de_esquema(std::string_view xml_nfe);

}  // namespace acbr_emulador
