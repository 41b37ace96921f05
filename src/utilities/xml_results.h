// Failure codes of the XML reader and writer. The values are the ones the
// system has always reported for these conditions, so traces and callers that
// test for them keep working.
#pragma once

#include "platform/hresult.h"

// Reading.
constexpr HRESULT MX_E_INPUTEND = MakeHresult(0xC00CEE01);         // the document ends too early
constexpr HRESULT MX_E_ENCODING = MakeHresult(0xC00CEE02);         // bytes that the encoding cannot carry
constexpr HRESULT WC_E_XMLCHARACTER = MakeHresult(0xC00CEE2B);     // a character XML does not allow
constexpr HRESULT WC_E_SYNTAX = MakeHresult(0xC00CEE2D);           // any other well-formedness error
constexpr HRESULT WC_E_ELEMENTMATCH = MakeHresult(0xC00CEE3B);     // an end tag that does not match
constexpr HRESULT WC_E_UNIQUEATTRIBUTE = MakeHresult(0xC00CEE3C);  // an attribute given twice
constexpr HRESULT WC_E_UNDECLAREDENTITY = MakeHresult(0xC00CEE47);
constexpr HRESULT WC_E_DTDPROHIBITED = MakeHresult(0xC00CEE4F);  // a document type declaration
constexpr HRESULT NC_E_UNDECLAREDPREFIX = MakeHresult(0xC00CEE65);
constexpr HRESULT SC_E_MAXELEMENTDEPTH = MakeHresult(0xC00CEE81);

// Writing.
constexpr HRESULT WR_E_NSPREFIXDECLARED = MakeHresult(0xC00CEF02);  // the prefix is declared already
constexpr HRESULT WR_E_NSPREFIXWITHEMPTYNSURI = MakeHresult(0xC00CEF03);
constexpr HRESULT WR_E_DUPLICATEATTRIBUTE = MakeHresult(0xC00CEF04);
constexpr HRESULT WR_E_NAMESPACEUNDECLARED = MakeHresult(0xC00CEF09);
constexpr HRESULT WR_E_INVALIDACTION = MakeHresult(0xC00CEF0B);  // a call out of order

// The mapper's own: a parser frame that holds no node or no object.
constexpr HRESULT XML_E_EMPTY_PARSER_FRAME = MakeHresult(0x8004011B);
