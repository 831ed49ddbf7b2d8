// One NF-e/NFC-e as the library holds it: read from the document INI (checked by the built-in
// rules, with the access key computed) or from an authorized XML, and written as NF-e 4.00 XML.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ini.h"
#include "util.h"

namespace acbr_emulador {

// The fields of a tax group as the document gives them (name and the value as written).
using Campos = std::vector<std::pair<std::string, std::string>>;

struct Item {
    std::string cProd, cEAN, xProd, NCM, CFOP, uCom, cEANTrib, uTrib, indTot = "1";
    Valor qCom, vUnCom, vProd, qTrib, vUnTrib, vDesc;
    std::string orig = "0", CST, CSOSN;
    // The ICMS group's fields besides orig and the code; the library writes those of the code's
    // group, in the layout's order, and nothing it was not given.
    Campos icms;
    Valor vBC, vICMS, vBCST, vICMSST;
    std::string cstPIS = "07", cstCOFINS = "07";
    Campos pis, cofins;  // besides the CST
    Valor vPIS, vCOFINS;
};

// A payment entry; the card group (tpIntegra and what follows) is present when `tem_card`.
struct Pagamento {
    std::string tPag, xPag;
    Valor vPag;
    bool tem_card = false;
    std::string tpIntegra, CNPJ, tBand, cAut;
};

struct Endereco {
    std::string xLgr, nro, xCpl, xBairro, cMun, xMun, UF, CEP, fone;
};

struct Documento {
    // ide
    std::string cUF, cNF, natOp, mod, serie, nNF, tpNF = "1", idDest = "1", cMunFG, tpImp, tpEmis = "1", tpAmb,
        finNFe = "1", indFinal = "1", indPres = "1";
    Momento dhEmi;
    // Offline contingency (tpEmis 9): when the issuer went offline and why.
    bool tem_dhCont = false;
    Momento dhCont;
    std::string xJust;
    // emit
    std::string emit_cnpj, emit_nome, emit_fantasia, emit_ie, crt;
    Endereco emit_end;
    // dest (present when the INI has the section)
    bool tem_destinatario = false;
    std::string dest_nome, dest_cnpj, dest_cpf, dest_ie, ind_ie_dest = "9";
    Endereco dest_end;
    bool dest_tem_endereco = false;

    std::vector<Item> itens;
    Valor vProd, vDesc, vNF, vFrete, vSeg, vOutro;
    // ICMSTot's tax sums as the document declares them (zero when it gives none).
    Valor vBC, vICMS, vBCST, vST;
    std::vector<Pagamento> pagamentos;
    bool tem_troco = false;
    Valor vTroco;
    std::string infCpl;

    std::string chave;
    std::string qr_code, url_chave;  // NFC-e only

    // Filled as the document goes: the signed NFe element, then the authority's protocol.
    std::string xml_assinado;
    std::string cStat, xMotivo, nProt, dhRecbto;
};

// The document of an INI text, checked by the built-in rules (required keys, formats, 1 to 990
// items, 8-digit NCM, known CST/CSOSN/tPag, CSC for model 65). A broken rule is a Falha naming
// the section and the key. `config` is the library's configuration (DFe, NFe sections).
Documento ler_documento_ini(const Ini& doc, const Ini& config);

// <NFe> with <infNFe Id="NFe{chave}"> and, for an NFC-e, <infNFeSupl>; without the signature.
std::string xml_nfe(const Documento& d);

// The document of an authorized nfeProc (or a bare NFe) XML, for printing. Falha when it is not one.
Documento ler_documento_xml(std::string_view xml);

// The QR Code 2 text of an NFC-e and its consultation address. A document in offline
// contingency (tpEmis 9) carries the offline form, which needs the signature's DigestValue:
// p = chave|2|tpAmb|dd|vNF|digVal|IdCSC|hash, digVal that text in hexadecimal.
std::string url_qrcode(std::string_view uf, std::string_view tpAmb);
std::string url_consulta(std::string_view uf, std::string_view tpAmb);
std::string texto_qrcode(const Documento& d, std::string_view id_csc, std::string_view csc);
std::string texto_qrcode_offline(const Documento& d, std::string_view digest_value, std::string_view id_csc,
                                 std::string_view csc);

// The DigestValue text of a signed NFe element; "" when it has none.
std::string digest_value(std::string_view xml_assinado);

// After signing, an NFC-e in offline contingency gets its QR Code from the signature: outside
// infNFe, so the signature still holds. Documents of other kinds are left as they are.
void completar_qrcode_offline(Documento& d, std::string_view id_csc, std::string_view csc);

// The <NFe>...</NFe> element of an XML text (a bare NFe or an nfeProc), exactly as it stands.
std::string elemento_nfe(std::string_view xml);

}  // namespace acbr_emulador
