/*
 * Turns state codes, names and the clock into the values that the status classes store and write.
 * The two setters build the new object completely before they hand it to the caller's holder, so a
 * failed creation leaves the previous value in place.
 */
#include "migration/engine/migration_status_common.h"

#include "platform/system_time.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/printable_text.h"
#include "utilities/date_time.h"
#include "vorlix/feed/common_data.h"

const char16_t* GetMigrationStateText(int32_t state) {
  static constexpr const char16_t* kTexts[] = {u"Not Started", u"In Progress", u"Success", u"Fail"};
  // The texts stand in the order of the state codes, so the code is the index: 2 gives "Success",
  // while -1 and 4 would read outside the array and give the empty text.
  if (state < 0 || state > kMigrationStateFail) return u"";
  return kTexts[state];
}

HRESULT AssignShownName(const char16_t* name, CoTaskMemStringW* text) {
  if (text == nullptr) return E_INVALIDARG;
  return text->Assign(MakePrintable(name != nullptr ? name : u"", kPrintableNoLimit).c_str());
}

HRESULT SetStateValue(int32_t state, OwnedPtr<StringValueObject>* value) {
  FRAME_BEGIN("SetStateValue", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(value != nullptr);
  StringValueObject* created = nullptr;
  FRAME_CHECK_HR(StringValueObject::CreateInstance(GetMigrationStateText(state), &created));
  value->Reset(created);
  FRAME_RETURN();
}

HRESULT SetTimeNow(OwnedPtr<RFC3339DateTimeElement>* element) {
  FRAME_BEGIN("SetTimeNow", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(element != nullptr);
  DateTime now;
  FRAME_CHECK_HR(now.SetUtcNow());
  RFC3339DateTimeElement* created = nullptr;
  FRAME_CHECK_HR(RFC3339DateTimeElement::CreateInstance(&now, &created));
  element->Reset(created);
  FRAME_RETURN();
}

int64_t GetCurrentUnixSeconds() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  // Both operands are made signed first, so a clock set before 1970 gives a negative difference
  // instead of a huge unsigned one. The division then drops the fraction of a second.
  const int64_t ticks = static_cast<int64_t>(FileTimeToTicks(now)) - static_cast<int64_t>(kUnixEpochTicks);
  return ticks / static_cast<int64_t>(kTicksPerSecond);
}
