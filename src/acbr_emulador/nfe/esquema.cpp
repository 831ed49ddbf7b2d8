/*
 * Checks an NF-e/NFC-e XML text against an XSD kept in the source as three string pieces, and
 * tells the caller the first rule the document breaks. The pieces are joined and compiled once per
 * process, on the first check, and every later check borrows that compiled schema. Each check then
 * parses its own document, creates its own validation context and hands libxml2 a callback that
 * keeps one error message, shortened and labelled with the item it belongs to. A fault of the
 * document comes back as text, while a schema that cannot be compiled or used is thrown as a
 * Falha.
 */
#include "esquema.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlschemas.h>

#include <memory>
#include <mutex>

#include "util.h"

namespace acbr_emulador {

namespace {

// The schema, group by group as the layout's tables give them. Text fields take the layout's
// character rule (no blank at either end, Latin-1 only) with their sizes; amounts, rates and
// quantities their digits and places.
const char* const ESQUEMA_INICIO = R"XSD(<?xml version="1.0" encoding="UTF-8"?>
<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns="http://www.portalfiscal.inf.br/nfe"
           targetNamespace="http://www.portalfiscal.inf.br/nfe" elementFormDefault="qualified">

  <xs:simpleType name="TString"><xs:restriction base="xs:string">
    <xs:whiteSpace value="preserve"/><xs:pattern value="[!-ÿ]{1}[ -ÿ]{0,}[!-ÿ]{1}|[!-ÿ]{1}"/>
  </xs:restriction></xs:simpleType>
  <xs:simpleType name="TTexto1_60"><xs:restriction base="TString"><xs:minLength value="1"/><xs:maxLength value="60"/></xs:restriction></xs:simpleType>
  <xs:simpleType name="TTexto2_60"><xs:restriction base="TString"><xs:minLength value="2"/><xs:maxLength value="60"/></xs:restriction></xs:simpleType>
  <xs:simpleType name="TDec_1302"><xs:restriction base="xs:string"><xs:pattern value="0|0\.[0-9]{2}|[1-9]{1}[0-9]{0,12}(\.[0-9]{2})?"/></xs:restriction></xs:simpleType>
  <xs:simpleType name="TDec_1302Opc"><xs:restriction base="xs:string"><xs:pattern value="0\.[0-9]{1}[1-9]{1}|0\.[1-9]{1}[0-9]{1}|[1-9]{1}[0-9]{0,12}(\.[0-9]{2})?"/></xs:restriction></xs:simpleType>
  <xs:simpleType name="TDec_0302a04"><xs:restriction base="xs:string"><xs:pattern value="0|0\.[0-9]{2,4}|[1-9]{1}[0-9]{0,2}(\.[0-9]{2,4})?"/></xs:restriction></xs:simpleType>
  <xs:simpleType name="TDec_1104v"><xs:restriction base="xs:string"><xs:pattern value="0|0\.[0-9]{1,4}|[1-9]{1}[0-9]{0,10}|[1-9]{1}[0-9]{0,10}(\.[0-9]{1,4})?"/></xs:restriction></xs:simpleType>
  <xs:simpleType name="TDec_1110v"><xs:restriction base="xs:string"><xs:pattern value="0|0\.[0-9]{1,10}|[1-9]{1}[0-9]{0,10}|[1-9]{1}[0-9]{0,10}(\.[0-9]{1,10})?"/></xs:restriction></xs:simpleType>
  <xs:simpleType name="TDec_1204v"><xs:restriction base="xs:string"><xs:pattern value="0|0\.[0-9]{1,4}|[1-9]{1}[0-9]{0,11}|[1-9]{1}[0-9]{0,11}(\.[0-9]{1,4})?"/></xs:restriction></xs:simpleType>
  <xs:simpleType name="TCnpj"><xs:restriction base="xs:string"><xs:pattern value="[0-9]{14}"/></xs:restriction></xs:simpleType>
  <xs:simpleType name="TCpf"><xs:restriction base="xs:string"><xs:pattern value="[0-9]{11}"/></xs:restriction></xs:simpleType>
  <xs:simpleType name="TCodMunIBGE"><xs:restriction base="xs:string"><xs:pattern value="[0-9]{7}"/></xs:restriction></xs:simpleType>
  <xs:simpleType name="TUfEmi"><xs:restriction base="xs:string"><xs:pattern value="AC|AL|AM|AP|BA|CE|DF|ES|GO|MA|MG|MS|MT|PA|PB|PE|PI|PR|RJ|RN|RO|RR|RS|SC|SE|SP|TO"/></xs:restriction></xs:simpleType>
  <xs:simpleType name="TUf"><xs:restriction base="xs:string"><xs:pattern value="AC|AL|AM|AP|BA|CE|DF|ES|GO|MA|MG|MS|MT|PA|PB|PE|PI|PR|RJ|RN|RO|RR|RS|SC|SE|SP|TO|EX"/></xs:restriction></xs:simpleType>
  <xs:simpleType name="TDateTimeUTC"><xs:restriction base="xs:string"><xs:pattern value="20[0-9]{2}-(0[1-9]|1[0-2])-(0[1-9]|[12][0-9]|3[01])T([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9][\-\+]([01][0-9]):[0-5][0-9]"/></xs:restriction></xs:simpleType>
  <xs:simpleType name="TFone"><xs:restriction base="xs:string"><xs:pattern value="[0-9]{6,14}"/></xs:restriction></xs:simpleType>
  <xs:simpleType name="TCep"><xs:restriction base="xs:string"><xs:pattern value="[0-9]{8}"/></xs:restriction></xs:simpleType>
  <xs:simpleType name="TOrig"><xs:restriction base="xs:string"><xs:pattern value="[0-8]"/></xs:restriction></xs:simpleType>
  <xs:simpleType name="TModBC"><xs:restriction base="xs:string"><xs:pattern value="[0-3]"/></xs:restriction></xs:simpleType>
  <xs:simpleType name="TModBCST"><xs:restriction base="xs:string"><xs:pattern value="[0-6]"/></xs:restriction></xs:simpleType>

  <xs:complexType name="TEnderEmi"><xs:sequence>
    <xs:element name="xLgr" type="TTexto2_60"/>
    <xs:element name="nro" type="TTexto1_60"/>
    <xs:element name="xCpl" type="TTexto1_60" minOccurs="0"/>
    <xs:element name="xBairro" type="TTexto2_60"/>
    <xs:element name="cMun" type="TCodMunIBGE"/>
    <xs:element name="xMun" type="TTexto2_60"/>
    <xs:element name="UF" type="TUfEmi"/>
    <xs:element name="CEP" type="TCep"/>
    <xs:element name="cPais" minOccurs="0"><xs:simpleType><xs:restriction base="xs:string"><xs:pattern value="1058"/></xs:restriction></xs:simpleType></xs:element>
    <xs:element name="xPais" minOccurs="0"><xs:simpleType><xs:restriction base="xs:string"><xs:pattern value="Brasil|BRASIL"/></xs:restriction></xs:simpleType></xs:element>
    <xs:element name="fone" type="TFone" minOccurs="0"/>
  </xs:sequence></xs:complexType>

  <xs:complexType name="TEndereco"><xs:sequence>
    <xs:element name="xLgr" type="TTexto2_60"/>
    <xs:element name="nro" type="TTexto1_60"/>
    <xs:element name="xCpl" type="TTexto1_60" minOccurs="0"/>
    <xs:element name="xBairro" type="TTexto2_60"/>
    <xs:element name="cMun" type="TCodMunIBGE"/>
    <xs:element name="xMun" type="TTexto2_60"/>
    <xs:element name="UF" type="TUf"/>
    <xs:element name="CEP" type="TCep" minOccurs="0"/>
    <xs:element name="cPais" minOccurs="0"><xs:simpleType><xs:restriction base="xs:string"><xs:pattern value="[0-9]{1,4}"/></xs:restriction></xs:simpleType></xs:element>
    <xs:element name="xPais" type="TTexto2_60" minOccurs="0"/>
    <xs:element name="fone" type="TFone" minOccurs="0"/>
  </xs:sequence></xs:complexType>

  <!-- ICMS: the own operation, the substitution and the withheld substitution, as groups use them -->
  <xs:group name="Proprio"><xs:sequence>
    <xs:element name="modBC" type="TModBC"/>
    <xs:element name="vBC" type="TDec_1302"/>
    <xs:element name="pICMS" type="TDec_0302a04"/>
    <xs:element name="vICMS" type="TDec_1302"/>
  </xs:sequence></xs:group>
  <xs:group name="ProprioReduzido"><xs:sequence>
    <xs:element name="modBC" type="TModBC"/>
    <xs:element name="pRedBC" type="TDec_0302a04"/>
    <xs:element name="vBC" type="TDec_1302"/>
    <xs:element name="pICMS" type="TDec_0302a04"/>
    <xs:element name="vICMS" type="TDec_1302"/>
  </xs:sequence></xs:group>
  <xs:group name="ProprioOutros"><xs:sequence>
    <xs:element name="modBC" type="TModBC"/>
    <xs:element name="vBC" type="TDec_1302"/>
    <xs:element name="pRedBC" type="TDec_0302a04" minOccurs="0"/>
    <xs:element name="pICMS" type="TDec_0302a04"/>
    <xs:element name="vICMS" type="TDec_1302"/>
  </xs:sequence></xs:group>
  <xs:group name="ST"><xs:sequence>
    <xs:element name="modBCST" type="TModBCST"/>
    <xs:element name="pMVAST" type="TDec_0302a04" minOccurs="0"/>
    <xs:element name="pRedBCST" type="TDec_0302a04" minOccurs="0"/>
    <xs:element name="vBCST" type="TDec_1302"/>
    <xs:element name="pICMSST" type="TDec_0302a04"/>
    <xs:element name="vICMSST" type="TDec_1302"/>
  </xs:sequence></xs:group>
  <xs:group name="Retido"><xs:sequence>
    <xs:element name="vBCSTRet" type="TDec_1302"/>
    <xs:element name="pST" type="TDec_0302a04"/>
    <xs:element name="vICMSSubstituto" type="TDec_1302" minOccurs="0"/>
    <xs:element name="vICMSSTRet" type="TDec_1302"/>
  </xs:sequence></xs:group>
  <xs:group name="CreditoSN"><xs:sequence>
    <xs:element name="pCredSN" type="TDec_0302a04"/>
    <xs:element name="vCredICMSSN" type="TDec_1302"/>
  </xs:sequence></xs:group>

  <xs:complexType name="TIcms">
    <xs:choice>
      <xs:element name="ICMS00"><xs:complexType><xs:sequence>
        <xs:element name="orig" type="TOrig"/>
        <xs:element name="CST"><xs:simpleType><xs:restriction base="xs:string"><xs:pattern value="00"/></xs:restriction></xs:simpleType></xs:element>
        <xs:group ref="Proprio"/>
      </xs:sequence></xs:complexType></xs:element>
      <xs:element name="ICMS10"><xs:complexType><xs:sequence>
        <xs:element name="orig" type="TOrig"/>
        <xs:element name="CST"><xs:simpleType><xs:restriction base="xs:string"><xs:pattern value="10"/></xs:restriction></xs:simpleType></xs:element>
        <xs:group ref="Proprio"/>
        <xs:group ref="ST"/>
      </xs:sequence></xs:complexType></xs:element>
      <xs:element name="ICMS20"><xs:complexType><xs:sequence>
        <xs:element name="orig" type="TOrig"/>
        <xs:element name="CST"><xs:simpleType><xs:restriction base="xs:string"><xs:pattern value="20"/></xs:restriction></xs:simpleType></xs:element>
        <xs:group ref="ProprioReduzido"/>
      </xs:sequence></xs:complexType></xs:element>
      <xs:element name="ICMS30"><xs:complexType><xs:sequence>
        <xs:element name="orig" type="TOrig"/>
        <xs:element name="CST"><xs:simpleType><xs:restriction base="xs:string"><xs:pattern value="30"/></xs:restriction></xs:simpleType></xs:element>
        <xs:group ref="ST"/>
      </xs:sequence></xs:complexType></xs:element>
      <xs:element name="ICMS40"><xs:complexType><xs:sequence>
        <xs:element name="orig" type="TOrig"/>
        <xs:element name="CST"><xs:simpleType><xs:restriction base="xs:string"><xs:pattern value="40|41|50"/></xs:restriction></xs:simpleType></xs:element>
      </xs:sequence></xs:complexType></xs:element>
      <xs:element name="ICMS51"><xs:complexType><xs:sequence>
        <xs:element name="orig" type="TOrig"/>
        <xs:element name="CST"><xs:simpleType><xs:restriction base="xs:string"><xs:pattern value="51"/></xs:restriction></xs:simpleType></xs:element>
        <xs:element name="modBC" type="TModBC" minOccurs="0"/>
        <xs:element name="pRedBC" type="TDec_0302a04" minOccurs="0"/>
        <xs:element name="vBC" type="TDec_1302" minOccurs="0"/>
        <xs:element name="pICMS" type="TDec_0302a04" minOccurs="0"/>
        <xs:element name="vICMSOp" type="TDec_1302" minOccurs="0"/>
        <xs:element name="pDif" type="TDec_0302a04" minOccurs="0"/>
        <xs:element name="vICMSDif" type="TDec_1302" minOccurs="0"/>
        <xs:element name="vICMS" type="TDec_1302" minOccurs="0"/>
      </xs:sequence></xs:complexType></xs:element>
      <xs:element name="ICMS60"><xs:complexType><xs:sequence>
        <xs:element name="orig" type="TOrig"/>
        <xs:element name="CST"><xs:simpleType><xs:restriction base="xs:string"><xs:pattern value="60"/></xs:restriction></xs:simpleType></xs:element>
        <xs:group ref="Retido" minOccurs="0"/>
      </xs:sequence></xs:complexType></xs:element>
      <xs:element name="ICMS70"><xs:complexType><xs:sequence>
        <xs:element name="orig" type="TOrig"/>
        <xs:element name="CST"><xs:simpleType><xs:restriction base="xs:string"><xs:pattern value="70"/></xs:restriction></xs:simpleType></xs:element>
        <xs:group ref="ProprioReduzido"/>
        <xs:group ref="ST"/>
      </xs:sequence></xs:complexType></xs:element>
      <xs:element name="ICMS90"><xs:complexType><xs:sequence>
        <xs:element name="orig" type="TOrig"/>
        <xs:element name="CST"><xs:simpleType><xs:restriction base="xs:string"><xs:pattern value="90"/></xs:restriction></xs:simpleType></xs:element>
        <xs:group ref="ProprioOutros" minOccurs="0"/>
        <xs:group ref="ST" minOccurs="0"/>
      </xs:sequence></xs:complexType></xs:element>
      <xs:element name="ICMSSN101"><xs:complexType><xs:sequence>
        <xs:element name="orig" type="TOrig"/>
        <xs:element name="CSOSN"><xs:simpleType><xs:restriction base="xs:string"><xs:pattern value="101"/></xs:restriction></xs:simpleType></xs:element>
        <xs:group ref="CreditoSN"/>
      </xs:sequence></xs:complexType></xs:element>
      <xs:element name="ICMSSN102"><xs:complexType><xs:sequence>
        <xs:element name="orig" type="TOrig"/>
        <xs:element name="CSOSN"><xs:simpleType><xs:restriction base="xs:string"><xs:pattern value="102|103|300|400"/></xs:restriction></xs:simpleType></xs:element>
      </xs:sequence></xs:complexType></xs:element>
      <xs:element name="ICMSSN201"><xs:complexType><xs:sequence>
        <xs:element name="orig" type="TOrig"/>
        <xs:element name="CSOSN"><xs:simpleType><xs:restriction base="xs:string"><xs:pattern value="201"/></xs:restriction></xs:simpleType></xs:element>
        <xs:group ref="ST"/>
        <xs:group ref="CreditoSN" minOccurs="0"/>
      </xs:sequence></xs:complexType></xs:element>
      <xs:element name="ICMSSN202"><xs:complexType><xs:sequence>
        <xs:element name="orig" type="TOrig"/>
        <xs:element name="CSOSN"><xs:simpleType><xs:restriction base="xs:string"><xs:pattern value="202|203"/></xs:restriction></xs:simpleType></xs:element>
        <xs:group ref="ST"/>
      </xs:sequence></xs:complexType></xs:element>
      <xs:element name="ICMSSN500"><xs:complexType><xs:sequence>
        <xs:element name="orig" type="TOrig"/>
        <xs:element name="CSOSN"><xs:simpleType><xs:restriction base="xs:string"><xs:pattern value="500"/></xs:restriction></xs:simpleType></xs:element>
        <xs:group ref="Retido" minOccurs="0"/>
      </xs:sequence></xs:complexType></xs:element>
      <xs:element name="ICMSSN900"><xs:complexType><xs:sequence>
        <xs:element name="orig" type="TOrig"/>
        <xs:element name="CSOSN"><xs:simpleType><xs:restriction base="xs:string"><xs:pattern value="900"/></xs:restriction></xs:simpleType></xs:element>
        <xs:group ref="ProprioOutros" minOccurs="0"/>
        <xs:group ref="ST" minOccurs="0"/>
        <xs:group ref="CreditoSN" minOccurs="0"/>
      </xs:sequence></xs:complexType></xs:element>
    </xs:choice>
  </xs:complexType>

  <!-- PIS and COFINS: by rate, by quantity, not taxed, other operations -->
  <xs:simpleType name="TCstOutras"><xs:restriction base="xs:string">
    <xs:pattern value="49|5[0-6]|6[0-7]|7[0-5]|98|99"/></xs:restriction></xs:simpleType>
)XSD";

// PIS and COFINS have the same four groups; "@" is the tax's name.
const char* const ESQUEMA_CONTRIBUICAO = R"XSD(  <xs:complexType name="T@"><xs:choice>
    <xs:element name="@Aliq"><xs:complexType><xs:sequence>
      <xs:element name="CST"><xs:simpleType><xs:restriction base="xs:string"><xs:pattern value="01|02"/></xs:restriction></xs:simpleType></xs:element>
      <xs:element name="vBC" type="TDec_1302"/>
      <xs:element name="p@" type="TDec_0302a04"/>
      <xs:element name="v@" type="TDec_1302"/>
    </xs:sequence></xs:complexType></xs:element>
    <xs:element name="@Qtde"><xs:complexType><xs:sequence>
      <xs:element name="CST"><xs:simpleType><xs:restriction base="xs:string"><xs:pattern value="03"/></xs:restriction></xs:simpleType></xs:element>
      <xs:element name="qBCProd" type="TDec_1204v"/>
      <xs:element name="vAliqProd" type="TDec_1104v"/>
      <xs:element name="v@" type="TDec_1302"/>
    </xs:sequence></xs:complexType></xs:element>
    <xs:element name="@NT"><xs:complexType><xs:sequence>
      <xs:element name="CST"><xs:simpleType><xs:restriction base="xs:string"><xs:pattern value="0[4-9]"/></xs:restriction></xs:simpleType></xs:element>
    </xs:sequence></xs:complexType></xs:element>
    <xs:element name="@Outr"><xs:complexType><xs:sequence>
      <xs:element name="CST" type="TCstOutras"/>
      <xs:choice>
        <xs:sequence><xs:element name="vBC" type="TDec_1302"/><xs:element name="p@" type="TDec_0302a04"/></xs:sequence>
        <xs:sequence><xs:element name="qBCProd" type="TDec_1204v"/><xs:element name="vAliqProd" type="TDec_1104v"/></xs:sequence>
      </xs:choice>
      <xs:element name="v@" type="TDec_1302"/>
    </xs:sequence></xs:complexType></xs:element>
  </xs:choice></xs:complexType>
)XSD";

// The last piece uses TPIS and TCOFINS, which exist only once the template above has been
// expanded. Sequences fix the order of elements, so xml_nfe must write them in this order. dhCont
// and xJust come together or not at all. An item's vDesc may not be 0.00: a zero discount has to
// be left out. The offline QR Code form wants 9 as the key's 35th digit and 56 hexadecimal digits,
// which is the 28-character base64 text of a SHA-1 digest in hexadecimal. One element of the
// xmldsig namespace must close NFe, so a document is validated after signing; its contents are
// skipped.
const char* const ESQUEMA_FIM = R"XSD(  <xs:element name="NFe"><xs:complexType><xs:sequence>
    <xs:element name="infNFe"><xs:complexType>
      <xs:sequence>
        <xs:element name="ide"><xs:complexType><xs:sequence>
          <xs:element name="cUF"><xs:simpleType><xs:restriction base="xs:string"><xs:pattern value="1[1-7]|2[1-9]|3[1-35]|4[1-3]|5[0-3]"/></xs:restriction></xs:simpleType></xs:element>
          <xs:element name="cNF"><xs:simpleType><xs:restriction base="xs:string"><xs:pattern value="[0-9]{8}"/></xs:restriction></xs:simpleType></xs:element>
          <xs:element name="natOp" type="TTexto1_60"/>
          <xs:element name="mod"><xs:simpleType><xs:restriction base="xs:string"><xs:pattern value="55|65"/></xs:restriction></xs:simpleType></xs:element>
          <xs:element name="serie"><xs:simpleType><xs:restriction base="xs:string"><xs:pattern value="0|[1-9]{1}[0-9]{0,2}"/></xs:restriction></xs:simpleType></xs:element>
          <xs:element name="nNF"><xs:simpleType><xs:restriction base="xs:string"><xs:pattern value="[1-9]{1}[0-9]{0,8}"/></xs:restriction></xs:simpleType></xs:element>
          <xs:element name="dhEmi" type="TDateTimeUTC"/>
          <xs:element name="dhSaiEnt" type="TDateTimeUTC" minOccurs="0"/>
          <xs:element name="tpNF"><xs:simpleType><xs:restriction base="xs:string"><xs:pattern value="0|1"/></xs:restriction></xs:simpleType></xs:element>
          <xs:element name="idDest"><xs:simpleType><xs:restriction base="xs:string"><xs:pattern value="1|2|3"/></xs:restriction></xs:simpleType></xs:element>
          <xs:element name="cMunFG" type="TCodMunIBGE"/>
          <xs:element name="tpImp"><xs:simpleType><xs:restriction base="xs:string"><xs:pattern value="[0-5]"/></xs:restriction></xs:simpleType></xs:element>
          <xs:element name="tpEmis"><xs:simpleType><xs:restriction base="xs:string"><xs:pattern value="[1-79]"/></xs:restriction></xs:simpleType></xs:element>
          <xs:element name="cDV"><xs:simpleType><xs:restriction base="xs:string"><xs:pattern value="[0-9]"/></xs:restriction></xs:simpleType></xs:element>
          <xs:element name="tpAmb"><xs:simpleType><xs:restriction base="xs:string"><xs:pattern value="1|2"/></xs:restriction></xs:simpleType></xs:element>
          <xs:element name="finNFe"><xs:simpleType><xs:restriction base="xs:string"><xs:pattern value="[1-4]"/></xs:restriction></xs:simpleType></xs:element>
          <xs:element name="indFinal"><xs:simpleType><xs:restriction base="xs:string"><xs:pattern value="0|1"/></xs:restriction></xs:simpleType></xs:element>
          <xs:element name="indPres"><xs:simpleType><xs:restriction base="xs:string"><xs:pattern value="[0-59]"/></xs:restriction></xs:simpleType></xs:element>
          <xs:element name="procEmi"><xs:simpleType><xs:restriction base="xs:string"><xs:pattern value="[0-3]"/></xs:restriction></xs:simpleType></xs:element>
          <xs:element name="verProc"><xs:simpleType><xs:restriction base="TString"><xs:minLength value="1"/><xs:maxLength value="20"/></xs:restriction></xs:simpleType></xs:element>
          <xs:sequence minOccurs="0">
            <xs:element name="dhCont" type="TDateTimeUTC"/>
            <xs:element name="xJust"><xs:simpleType><xs:restriction base="TString"><xs:minLength value="15"/><xs:maxLength value="256"/></xs:restriction></xs:simpleType></xs:element>
          </xs:sequence>
        </xs:sequence></xs:complexType></xs:element>
        <xs:element name="emit"><xs:complexType><xs:sequence>
          <xs:choice><xs:element name="CNPJ" type="TCnpj"/><xs:element name="CPF" type="TCpf"/></xs:choice>
          <xs:element name="xNome" type="TTexto2_60"/>
          <xs:element name="xFant" type="TTexto1_60" minOccurs="0"/>
          <xs:element name="enderEmit" type="TEnderEmi"/>
          <xs:element name="IE"><xs:simpleType><xs:restriction base="xs:string"><xs:pattern value="[0-9]{2,14}|ISENTO"/></xs:restriction></xs:simpleType></xs:element>
          <xs:element name="CRT"><xs:simpleType><xs:restriction base="xs:string"><xs:pattern value="[1-4]"/></xs:restriction></xs:simpleType></xs:element>
        </xs:sequence></xs:complexType></xs:element>
        <xs:element name="dest" minOccurs="0"><xs:complexType><xs:sequence>
          <xs:choice><xs:element name="CNPJ" type="TCnpj"/><xs:element name="CPF" type="TCpf"/></xs:choice>
          <xs:element name="xNome" type="TTexto2_60" minOccurs="0"/>
          <xs:element name="enderDest" type="TEndereco" minOccurs="0"/>
          <xs:element name="indIEDest"><xs:simpleType><xs:restriction base="xs:string"><xs:pattern value="1|2|9"/></xs:restriction></xs:simpleType></xs:element>
          <xs:element name="IE" minOccurs="0"><xs:simpleType><xs:restriction base="xs:string"><xs:pattern value="ISENTO|[0-9]{2,14}"/></xs:restriction></xs:simpleType></xs:element>
        </xs:sequence></xs:complexType></xs:element>
        <xs:element name="det" maxOccurs="990"><xs:complexType>
          <xs:sequence>
            <xs:element name="prod"><xs:complexType><xs:sequence>
              <xs:element name="cProd" type="TTexto1_60"/>
              <xs:element name="cEAN"><xs:simpleType><xs:restriction base="xs:string"><xs:pattern value="SEM GTIN|[0-9]{0}|[0-9]{8}|[0-9]{12,14}"/></xs:restriction></xs:simpleType></xs:element>
              <xs:element name="xProd"><xs:simpleType><xs:restriction base="TString"><xs:minLength value="1"/><xs:maxLength value="120"/></xs:restriction></xs:simpleType></xs:element>
              <xs:element name="NCM"><xs:simpleType><xs:restriction base="xs:string"><xs:pattern value="[0-9]{2}|[0-9]{8}"/></xs:restriction></xs:simpleType></xs:element>
              <xs:element name="CFOP"><xs:simpleType><xs:restriction base="xs:string"><xs:pattern value="[123567][0-9]{3}"/></xs:restriction></xs:simpleType></xs:element>
              <xs:element name="uCom"><xs:simpleType><xs:restriction base="TString"><xs:minLength value="1"/><xs:maxLength value="6"/></xs:restriction></xs:simpleType></xs:element>
              <xs:element name="qCom" type="TDec_1104v"/>
              <xs:element name="vUnCom" type="TDec_1110v"/>
              <xs:element name="vProd" type="TDec_1302"/>
              <xs:element name="cEANTrib"><xs:simpleType><xs:restriction base="xs:string"><xs:pattern value="SEM GTIN|[0-9]{0}|[0-9]{8}|[0-9]{12,14}"/></xs:restriction></xs:simpleType></xs:element>
              <xs:element name="uTrib"><xs:simpleType><xs:restriction base="TString"><xs:minLength value="1"/><xs:maxLength value="6"/></xs:restriction></xs:simpleType></xs:element>
              <xs:element name="qTrib" type="TDec_1104v"/>
              <xs:element name="vUnTrib" type="TDec_1110v"/>
              <xs:element name="vDesc" type="TDec_1302Opc" minOccurs="0"/>
              <xs:element name="indTot"><xs:simpleType><xs:restriction base="xs:string"><xs:pattern value="0|1"/></xs:restriction></xs:simpleType></xs:element>
            </xs:sequence></xs:complexType></xs:element>
            <xs:element name="imposto"><xs:complexType><xs:sequence>
              <xs:element name="ICMS" type="TIcms"/>
              <xs:element name="PIS" type="TPIS" minOccurs="0"/>
              <xs:element name="COFINS" type="TCOFINS" minOccurs="0"/>
            </xs:sequence></xs:complexType></xs:element>
          </xs:sequence>
          <xs:attribute name="nItem" use="required"><xs:simpleType><xs:restriction base="xs:string">
            <xs:pattern value="[1-9]{1}[0-9]{0,1}|[1-8]{1}[0-9]{2}|[9]{1}[0-8]{1}[0-9]{1}|[9]{1}[9]{1}[0]{1}"/>
          </xs:restriction></xs:simpleType></xs:attribute>
        </xs:complexType></xs:element>
        <xs:element name="total"><xs:complexType><xs:sequence>
          <xs:element name="ICMSTot"><xs:complexType><xs:sequence>
            <xs:element name="vBC" type="TDec_1302"/>
            <xs:element name="vICMS" type="TDec_1302"/>
            <xs:element name="vICMSDeson" type="TDec_1302"/>
            <xs:element name="vFCP" type="TDec_1302"/>
            <xs:element name="vBCST" type="TDec_1302"/>
            <xs:element name="vST" type="TDec_1302"/>
            <xs:element name="vFCPST" type="TDec_1302"/>
            <xs:element name="vFCPSTRet" type="TDec_1302"/>
            <xs:element name="vProd" type="TDec_1302"/>
            <xs:element name="vFrete" type="TDec_1302"/>
            <xs:element name="vSeg" type="TDec_1302"/>
            <xs:element name="vDesc" type="TDec_1302"/>
            <xs:element name="vII" type="TDec_1302"/>
            <xs:element name="vIPI" type="TDec_1302"/>
            <xs:element name="vIPIDevol" type="TDec_1302"/>
            <xs:element name="vPIS" type="TDec_1302"/>
            <xs:element name="vCOFINS" type="TDec_1302"/>
            <xs:element name="vOutro" type="TDec_1302"/>
            <xs:element name="vNF" type="TDec_1302"/>
          </xs:sequence></xs:complexType></xs:element>
        </xs:sequence></xs:complexType></xs:element>
        <xs:element name="transp"><xs:complexType><xs:sequence>
          <xs:element name="modFrete"><xs:simpleType><xs:restriction base="xs:string"><xs:pattern value="[0-49]"/></xs:restriction></xs:simpleType></xs:element>
        </xs:sequence></xs:complexType></xs:element>
        <xs:element name="pag"><xs:complexType><xs:sequence>
          <xs:element name="detPag" maxOccurs="100"><xs:complexType><xs:sequence>
            <xs:element name="tPag"><xs:simpleType><xs:restriction base="xs:string"><xs:pattern value="01|02|03|04|05|10|11|12|13|15|16|17|18|19|20|21|22|90|99"/></xs:restriction></xs:simpleType></xs:element>
            <xs:element name="xPag" type="TTexto2_60" minOccurs="0"/>
            <xs:element name="vPag" type="TDec_1302"/>
            <xs:element name="card" minOccurs="0"><xs:complexType><xs:sequence>
              <xs:element name="tpIntegra"><xs:simpleType><xs:restriction base="xs:string"><xs:pattern value="1|2"/></xs:restriction></xs:simpleType></xs:element>
              <xs:element name="CNPJ" type="TCnpj" minOccurs="0"/>
              <xs:element name="tBand" minOccurs="0"><xs:simpleType><xs:restriction base="xs:string"><xs:pattern value="[0-9]{2}"/></xs:restriction></xs:simpleType></xs:element>
              <xs:element name="cAut" minOccurs="0"><xs:simpleType><xs:restriction base="TString"><xs:minLength value="1"/><xs:maxLength value="128"/></xs:restriction></xs:simpleType></xs:element>
            </xs:sequence></xs:complexType></xs:element>
          </xs:sequence></xs:complexType></xs:element>
          <xs:element name="vTroco" type="TDec_1302" minOccurs="0"/>
        </xs:sequence></xs:complexType></xs:element>
        <xs:element name="infAdic" minOccurs="0"><xs:complexType><xs:sequence>
          <xs:element name="infCpl" minOccurs="0"><xs:simpleType><xs:restriction base="TString"><xs:minLength value="1"/><xs:maxLength value="5000"/></xs:restriction></xs:simpleType></xs:element>
        </xs:sequence></xs:complexType></xs:element>
      </xs:sequence>
      <xs:attribute name="versao" use="required"><xs:simpleType><xs:restriction base="xs:string"><xs:pattern value="4\.00"/></xs:restriction></xs:simpleType></xs:attribute>
      <xs:attribute name="Id" use="required"><xs:simpleType><xs:restriction base="xs:ID"><xs:pattern value="NFe[0-9]{44}"/></xs:restriction></xs:simpleType></xs:attribute>
    </xs:complexType></xs:element>
    <xs:element name="infNFeSupl" minOccurs="0"><xs:complexType><xs:sequence>
      <xs:element name="qrCode"><xs:simpleType><xs:restriction base="xs:string">
        <xs:whiteSpace value="preserve"/><xs:minLength value="100"/><xs:maxLength value="600"/>
        <xs:pattern value="https?://.*\?p=[0-9]{44}\|2\|[12]\|[0-9]{1,6}\|[0-9A-Fa-f]{40}|https?://.*\?p=[0-9]{34}9[0-9]{9}\|2\|[12]\|(0[1-9]|[12][0-9]|3[01])\|(0|0\.[0-9]{2}|[1-9]{1}[0-9]{0,12}(\.[0-9]{2})?)\|[0-9a-fA-F]{56}\|[0-9]{1,6}\|[0-9A-Fa-f]{40}"/>
      </xs:restriction></xs:simpleType></xs:element>
      <xs:element name="urlChave"><xs:simpleType><xs:restriction base="TString"><xs:minLength value="21"/><xs:maxLength value="85"/></xs:restriction></xs:simpleType></xs:element>
    </xs:sequence></xs:complexType></xs:element>
    <xs:any namespace="http://www.w3.org/2000/09/xmldsig#" processContents="skip"/>
  </xs:sequence></xs:complexType></xs:element>
</xs:schema>
)XSD";

// Holds the compiled schema by raw pointer and has no destructor. The single instance is a static
// of compilado() and keeps the schema until the process ends, so whoever receives the pointer must
// not free it. Null means that compilation has not succeeded.
struct Compilado {
    xmlSchemaPtr esquema = nullptr;
};

// Compiles the schema on the first call and returns the same object on the following ones. Threads
// that arrive during the first call wait in call_once until the compilation is over, so none of
// them sees a half-built schema. A failed compilation is not tried again: the pointer stays null
// and each call throws the same Falha.
const Compilado& compilado() {
    static Compilado c;
    static std::once_flag uma_vez;
    // The lambda can write to `c` without capturing it because `c` is a static. A normal return
    // marks the flag as done even if the schema came out null; only an exception leaving the
    // lambda, such as a failed allocation, would let a later call run it again.
    std::call_once(uma_vez, [] {
        // libxml2 asks for its global state to be set up before several threads use it. Doing it
        // inside call_once places it ahead of the schema parse here and of the document parse in
        // falha_de_esquema, which always goes through compilado() first.
        xmlInitParser();
        // The text is a static because the parser context below reads from this buffer instead of
        // owning a copy, so the buffer has to outlive that context. The XML declaration in the
        // first piece says UTF-8 and the patterns contain the letter ÿ, so this source must reach
        // the parser as UTF-8 bytes; in another encoding, the text rule of TString would be
        // misread or the schema refused.
        static const std::string esquema = [] {
            std::string t = ESQUEMA_INICIO;
            // One pass per tax gives the two types the last piece refers to, TPIS and TCOFINS. A
            // name missing from this list would leave a reference without its type, and the whole
            // schema would then fail to compile.
            for (const char* tributo : {"PIS", "COFINS"}) {
                // A fresh copy for each tax: the replacement below uses up the "@" marks, and the
                // second pass needs them all in place again.
                std::string grupo = ESQUEMA_CONTRIBUICAO;
                // Each turn replaces the first "@" still left and searches again from the start;
                // it ends because the tax names contain no "@" themselves. For PIS, "T@" becomes
                // TPIS, "@Aliq" becomes PISAliq and "p@" becomes pPIS; for COFINS the same marks
                // give TCOFINS, COFINSAliq and pCOFINS. The mark must therefore not be used for
                // anything else in the template.
                for (size_t p; (p = grupo.find('@')) != std::string::npos;) grupo.replace(p, 1, tributo);
                t += grupo;
            }
            // The first piece opens xs:schema and the last one closes it, so these two have to
            // stay at the ends. The expanded types between them could come in either order, since
            // XSD lets a global type be referred to before or after its definition.
            return t + ESQUEMA_FIM;
        }();
        // The smart pointer frees the parser context when the lambda ends, on every path. The
        // compiled schema is a separate object and survives it. The size is passed in bytes, not
        // characters, as the text has multi-byte letters.
        std::unique_ptr<xmlSchemaParserCtxt, void (*)(xmlSchemaParserCtxtPtr)> ctx(
            xmlSchemaNewMemParserCtxt(esquema.data(), int(esquema.size())), xmlSchemaFreeParserCtxt);
        // xmlSchemaParse returns null when the text is not a well-formed, consistent schema, for
        // example after an edit that leaves a type undefined. Neither that case nor a null context
        // is reported here; both leave the pointer null for the test below.
        if (ctx) c.esquema = xmlSchemaParse(ctx.get());
    });
    // Tested outside call_once so that every call meets it, not only the one that compiled. Thrown
    // from inside the lambda, it would leave the flag unset and the schema would be compiled anew
    // at each check.
    if (!c.esquema) throw Falha("O esquema da NF-e da SEFAZ de homologação não pôde ser carregado.");
    return c;
}

// The first error, with the element names bare (no namespace) and the item it is in.
struct Coleta {
    // Empty means that no error has been noted yet; anotar uses that as its only sign of whether
    // to take the next one.
    std::string primeira;
};

// libxml2 calls this once per validation error, in the order it finds them, with `dados` being the
// pointer registered beside the callback. It turns the error into one line for the user and keeps
// it in the Coleta. With an item 3 whose NCM is "1234", which fits neither the 2-digit nor the
// 8-digit form, the text kept starts with "item 3: Element 'NCM'".
void anotar(void* dados, xmlError* erro) {
    auto* c = static_cast<Coleta*>(dados);
    // Only the first error is kept, since one misplaced element can set off others that merely
    // follow from it. An error without a message is passed over and does not take the place of a
    // later one that has text.
    if (!c->primeira.empty() || !erro || !erro->message) return;
    // Works on a copy, because the message belongs to libxml2 and is valid only during the
    // callback. libxml2 ends its messages with a line break, which the trimming further down
    // removes so that the caller can place the text within a sentence.
    std::string m = erro->message;
    // libxml2 writes element names with their namespace in braces before them. All occurrences are
    // removed, not just the first, as a message about a wrong order may list several expected
    // elements, each with its own prefix. The text must match the schema's targetNamespace
    // exactly, or the names keep the prefix.
    for (std::string ns = "{http://www.portalfiscal.inf.br/nfe}"; m.find(ns) != std::string::npos;) m.erase(m.find(ns), ns.size());
    while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
    // Climbs from the node at fault to the root, looking for the item around it. An error in ide,
    // total or pag has no det above it, so the loop runs out and the message stays without an item
    // number. An error with no node skips the loop altogether.
    for (auto* n = static_cast<xmlNode*>(erro->node); n; n = n->parent) {
        // The type is tested before the name for a reason: the climb ends at the document node,
        // which is not an element and may have a null name, and a string_view cannot be built from
        // null. The name is compared without its namespace, because libxml2 stores the two apart.
        if (n->type != XML_ELEMENT_NODE || std::string_view(reinterpret_cast<const char*>(n->name)) != "det") continue;
        // xmlGetProp returns a newly allocated copy that must be released here, or null when the
        // attribute is absent. Null can happen: a det without nItem is itself an error of this
        // schema, and its message then goes without the prefix.
        xmlChar* item = xmlGetProp(n, BAD_CAST "nItem");
        if (item) m = "item " + std::string(reinterpret_cast<const char*>(item)) + ": " + m;
        // Released after the prefix has been copied into `m`. It also runs for a null result,
        // which the default xmlFree, the C library's free, accepts.
        xmlFree(item);
        break;
    }
    // Stored last, when the message is complete. From here on the test at the top of the function
    // turns away the remaining errors of this document.
    c->primeira = m;
}

}  // namespace

// Returns nothing when the document follows the schema, or otherwise the text of its first fault.
// NFe is the only global element of the schema, so the root must be a bare NFe in the NF-e
// namespace: an nfeProc is refused, and elemento_nfe is what cuts the NFe out of one. A caller
// should keep the two kinds of failure apart: the returned text concerns the document, while a
// Falha means that it was not judged at all.
std::optional<std::string> falha_de_esquema(std::string_view xml) {
    // Taken before the document is parsed, so a schema that did not compile throws even when the
    // XML is unreadable too.
    const Compilado& c = compilado();
    // The length is given because a string_view need not end in a zero byte. "UTF-8" takes
    // precedence over the encoding the document declares, and "nfe.xml" is only a label for
    // messages. NONET forbids fetching anything over the network; the other two options keep
    // libxml2 from printing parse errors, so a null result is the only sign of failure.
    std::unique_ptr<xmlDoc, void (*)(xmlDoc*)> doc(
        xmlReadMemory(xml.data(), int(xml.size()), "nfe.xml", "UTF-8", XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
        xmlFreeDoc);
    // Covers both ill-formed and empty text. There is no tree to validate at this point, so the
    // answer is a fixed text rather than a message from libxml2.
    if (!doc) return std::string("o documento não é um XML legível");
    // A context belongs to one validation and holds its state and its callback, so each call
    // creates its own and shares only the schema, which it borrows. Declared after `doc`, it is
    // destroyed before it, and so never outlives the tree it walked.
    std::unique_ptr<xmlSchemaValidCtxt, void (*)(xmlSchemaValidCtxtPtr)> v(xmlSchemaNewValidCtxt(c.esquema),
                                                                           xmlSchemaFreeValidCtxt);
    // Failing to create the context says nothing about the document, hence an exception and not a
    // returned fault.
    if (!v) throw Falha("O esquema da NF-e da SEFAZ de homologação não pôde ser usado.");
    Coleta coleta;
    // Has to come before the validation, which reports errors while it runs. The cast bridges the
    // constness of the error parameter, which differs between libxml2 releases, but it also
    // silences the compiler: if the parameters of anotar change, nothing will warn that they no
    // longer fit. libxml2 keeps the address of `coleta`, so that object must live until the
    // validation returns.
    xmlSchemaSetValidStructuredErrors(v.get(), reinterpret_cast<xmlStructuredErrorFunc>(anotar), &coleta);
    // Zero means valid, a positive number is the code of a validation error and a negative one an
    // internal error of libxml2. Only zero counts as a pass below, so an internal error is never
    // taken for a valid document.
    int r = xmlSchemaValidateDoc(v.get(), doc.get());
    if (r == 0) return std::nullopt;
    // The collected text may be empty, as when libxml2 fails internally without reporting an error
    // that has a message. The general sentence then stands in, so a refused document never comes
    // back with an empty reason.
    return coleta.primeira.empty() ? std::string("o documento não segue o leiaute da NF-e 4.00") : coleta.primeira;
}

}  // namespace acbr_emulador
