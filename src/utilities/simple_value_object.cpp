/*
 * Converts between an unsigned number and its decimal text. CreateInstance starts from the number
 * and derives the text; for XML, the member table names the text as the target of the "value"
 * attribute, and ParseAll then derives the number from it.
 */
#include "utilities/simple_value_object.h"

#include <utility>

#include "platform/wide_text.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

HRESULT SetStringValue(uint32_t value, CoTaskMemStringW* text) {
  if (text == nullptr) return E_INVALIDARG;
  text->Free();
  // Formatting goes to a local, so after a failure the caller's text is empty rather than stale.
  CoTaskMemStringW formatted;
  const HRESULT hr = formatted.Format(u"%u", value);
  if (FAILED(hr)) return hr;
  *text = std::move(formatted);
  return S_OK;
}

HRESULT ParseValue(const char16_t* text, SimpleValueObject<unsigned int>* object) {
  if (text == nullptr || object == nullptr) return E_INVALIDARG;
  const char16_t* p = text;
  while (WideIsSpace(*p)) ++p;
  const bool negative = *p == u'-';
  if (*p == u'-' || *p == u'+') ++p;
  unsigned int value = 0;
  // Unsigned arithmetic wraps instead of failing; "12abc" stops at the letter and gives 12.
  for (; *p >= u'0' && *p <= u'9'; ++p) value = value * 10u + static_cast<unsigned int>(*p - u'0');
  // A minus sign negates modulo the type's range, so "-1" gives the largest unsigned int.
  object->value = negative ? 0u - value : value;
  return S_OK;
}

template <typename T>
HRESULT SimpleValueObject<T>::CreateInstance(T value, SimpleValueObject** out) {
  FRAME_BEGIN("SimpleValueObject<unsigned int>::CreateInstance", TRACE_CAT_PARSER);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(out != nullptr);
  OwnedPtr<SimpleValueObject> created(new (std::nothrow) SimpleValueObject());
  if (!created) FRAME_FAIL(E_OUTOFMEMORY);
  created->value = value;
  FRAME_CHECK_HR(SetStringValue(static_cast<uint32_t>(value), &created->text));
  *out = created.Detach();
  FRAME_RETURN();
}

template <typename T>
HRESULT SimpleValueObject<T>::ParseAll() {
  // A null text gives E_INVALIDARG, unlike an empty one, which gives 0.
  return ParseValue(text.get(), this);
}

template <typename T>
const XmlParsingTable* SimpleValueObject<T>::XmlMemberTable() {
  static constexpr XmlParsingNode kNodes[] = {
      XmlAttributeNode(u"value", u"", u"", MAPPED_MEMBER(SimpleValueObject, text)),
  };
  static constexpr XmlParsingTable kTable = MakeXmlParsingTable(kNodes);
  return &kTable;
}

template struct SimpleValueObject<unsigned int>;
