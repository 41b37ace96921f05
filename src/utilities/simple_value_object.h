// A number held as text in an XML attribute "value", as the reports and the
// saved settings write their counts: <TotalCount value="12"/>.
#pragma once

#include <cstdint>

#include "platform/hresult.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/xml_parser.h"

// A new task-memory text of the value in decimal ("%u").
HRESULT SetStringValue(uint32_t value, CoTaskMemStringW* text);

template <typename T>
struct SimpleValueObject {
  T value{};
  CoTaskMemStringW text;

  // A new object holding the value and its text.
  static HRESULT CreateInstance(T value, SimpleValueObject** out);
  // The value from the text: leading blanks and a sign accepted, digits up to
  // the first other character; text that is no number gives 0.
  HRESULT ParseAll();
  static const XmlParsingTable* XmlMemberTable();
};

// The value of a decimal text as SimpleValueObject::ParseAll reads it;
// E_INVALIDARG for a missing text or object.
HRESULT ParseValue(const char16_t* text, SimpleValueObject<unsigned int>* object);

extern template struct SimpleValueObject<unsigned int>;
