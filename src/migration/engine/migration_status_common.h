// What the per-user status files and the estimation report share: the state
// codes and their texts, the data-type bits, and the refresh of the value
// objects they write.
#pragma once

#include <cstdint>

#include "platform/hresult.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/holders.h"

struct RFC3339DateTimeElement;
struct StringValueObject;

// States of a user, store, data type or folder, in the files as their texts.
constexpr int32_t kMigrationStateNotStarted = 0;
constexpr int32_t kMigrationStateInProgress = 1;
constexpr int32_t kMigrationStateSuccess = 2;
constexpr int32_t kMigrationStateFail = 3;

// The data types of a store, as bits.
constexpr int32_t kMigrationDataCalendar = 1;
constexpr int32_t kMigrationDataContacts = 2;
constexpr int32_t kMigrationDataEmail = 4;

// "Not Started", "In Progress", "Success" or "Fail"; the empty text for a
// code outside the list.
const char16_t* GetMigrationStateText(int32_t state);

// Sets the text to the name as the status files and the console show it: a
// name from the source or the user list, escaped (MakePrintable), so that no
// line feed, control or bidirectional override of it reaches a line.
HRESULT AssignShownName(const char16_t* name, CoTaskMemStringW* text);

// Replaces the value object by one holding the state's text.
HRESULT SetStateValue(int32_t state, OwnedPtr<StringValueObject>* value);

// Replaces the element by one holding the current UTC time.
HRESULT SetTimeNow(OwnedPtr<RFC3339DateTimeElement>* element);

// The code a failure is reported with: a code that is not a failure (a
// step that ended S_OK or S_FALSE but is failed for its items) becomes
// HR_ITEMS_FAILED, so that no failure reads "Error: 00000000".
constexpr HRESULT FailureCodeOf(HRESULT code) { return FAILED(code) ? code : HR_ITEMS_FAILED; }

// The current time of the process clock in whole seconds since 1970.
int64_t GetCurrentUnixSeconds();
