/*
 * Runs connectors and validators held in fixed slots and gathers what they report.
 * InitiateConnections connects the slots in order, ExecuteValidations hands the connectors to each
 * validator before running it, and Uninitialize disconnects. Both working steps copy each outcome
 * text into a list owned by the provider, while titles are collected on request. The caller keeps
 * the order of the steps, since ExecuteValidations does not look at the initialised flag or at the
 * result of connecting.
 */
#include "utilities/validation/validation_provider.h"

#include <new>

#include "platform/task_memory.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/task_mem_text.h"
#include "utilities/core/tracer.h"

namespace {

// Fills the title list from the items' GetTitle once; later calls hand out
// the same list. An empty slot is 0x8000FFFF (and the list stays empty).
template <typename Item>
HRESULT FillTitles(RefPtr<Item> (&items)[kMaxValidationSlots], int32_t count, ValidationTextList* titles) {
  // A filled list counts as finished, so connectors and validators have to be added before their
  // titles are first asked for; one added later would get no entry.
  if (titles->GetCount() != 0) return S_OK;
  for (int32_t i = 0; i < count; ++i) {
    if (!items[i]) {
      // A half-filled list would pass the count test above on the next call and be handed out as
      // complete.
      titles->Free();
      return E_UNEXPECTED;
    }
    const HRESULT hr = titles->Append(items[i]->GetTitle());
    if (FAILED(hr)) {
      titles->Free();
      return hr;
    }
  }
  return S_OK;
}

// Takes the caller's reference into the next free slot.
template <typename Item>
HRESULT TakeIntoSlot(Item** item, RefPtr<Item> (&items)[kMaxValidationSlots], int32_t* count) {
  if (item == nullptr) return E_INVALIDARG;
  if (*count >= kMaxValidationSlots) return E_UNEXPECTED;
  // Attach takes the reference over without adding one, which is why the caller's pointer is
  // cleared next: otherwise both sides would release the same reference.
  items[*count].Attach(*item);
  *item = nullptr;
  ++*count;
  return S_OK;
}

// Appends a copy of the outcome text (null stays null), which the list then
// owns: a later step replaces the connector's or validator's own text.
HRESULT AppendOutcomeCopy(const char16_t* outcome, ValidationTextList* outcomes) {
  char16_t* copy = nullptr;
  if (outcome != nullptr) {
    const HRESULT hr = CoTaskMemStrDup(outcome, &copy);
    if (FAILED(hr)) return hr;
  }
  const HRESULT hr = outcomes->Append(copy);
  // The list did not take the copy, so it is freed here. CoTaskMemFree accepts null, which covers
  // an outcome that was null.
  if (FAILED(hr)) CoTaskMemFree(copy);
  return hr;
}

// The list holds bare pointers, so the texts are freed first, while the entries can still be
// walked.
void FreeOutcomeCopies(ValidationTextList* outcomes) {
  for (const char16_t* text : *outcomes) CoTaskMemFree(const_cast<char16_t*>(text));
  outcomes->Free();
}

}  // namespace

HRESULT BaseValidationProvider::CreateInstance(BaseValidationProvider** out) {
  FRAME_BEGIN("BaseValidationProvider::CreateInstance", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(out != nullptr);
  *out = new (std::nothrow) BaseValidationProvider();
  if (*out == nullptr) FRAME_FAIL(E_OUTOFMEMORY);
  FRAME_RETURN();
}

BaseValidationProvider::~BaseValidationProvider() {
  // The flag is also set after a failed InitiateConnections, so connectors that did connect are
  // disconnected before the slots release them.
  if (initialized_) Uninitialize();
  FreeOutcomeCopies(&connector_outcomes_);
  FreeOutcomeCopies(&validator_outcomes_);
}

// A null *connector is counted too. InitiateConnections and Uninitialize answer E_UNEXPECTED on
// reaching that slot, whereas Cancel passes over it.
HRESULT BaseValidationProvider::AddToConnectors(IValidationConnector** connector) {
  return TakeIntoSlot(connector, connectors_, &connector_count_);
}

HRESULT BaseValidationProvider::AddToValidators(IValidator** validator) {
  return TakeIntoSlot(validator, validators_, &validator_count_);
}

HRESULT BaseValidationProvider::Cancel() {
  for (int32_t i = 0; i < connector_count_; ++i) {
    if (connectors_[i]) connectors_[i]->Cancel();
  }
  for (int32_t i = 0; i < validator_count_; ++i) {
    if (validators_[i]) validators_[i]->Cancel();
  }
  return S_OK;
}

HRESULT BaseValidationProvider::SetErrorLogging(bool error_logging) {
  error_logging_ = error_logging;
  return S_OK;
}

HRESULT BaseValidationProvider::GetErrorLogging(bool* error_logging) {
  if (error_logging == nullptr) return E_INVALIDARG;
  *error_logging = error_logging_;
  return S_OK;
}

HRESULT BaseValidationProvider::InitiateConnections() {
  FRAME_BEGIN("BaseValidationProvider::InitiateConnections", TRACE_CAT_MIGRATION);
  // Set before the first Connect, so that a run that fails halfway still gets its disconnect from
  // the destructor.
  initialized_ = true;
  HRESULT result = S_OK;
  for (int32_t i = 0; i < connector_count_; ++i) {
    if (!connectors_[i]) FRAME_FAIL(E_UNEXPECTED);
    const HRESULT hr = connectors_[i]->Connect();
    // Copied before hr is looked at, so a failed connector gets its entry as well and the entries
    // stay in step with the slots.
    FRAME_CHECK_HR(AppendOutcomeCopy(connectors_[i]->GetErrorDescription(), &connector_outcomes_));
    if (FAILED(hr)) {
      TRACE_FRAME(TRACE_LEVEL_WARNING, u"Connector '%s' failed: 0x%08x", connectors_[i]->GetTitle(), hr);
      // A later success does not clear an earlier failure: with E_FAIL from slot 0 and S_OK from
      // slots 1 and 2, the step ends with E_FAIL.
      result = hr;
    }
  }
  if (FAILED(result)) FRAME_FAIL_NO_ASSERT(result);
  FRAME_RETURN();
}

HRESULT BaseValidationProvider::ExecuteValidations() {
  FRAME_BEGIN("BaseValidationProvider::ExecuteValidations", TRACE_CAT_MIGRATION);
  HRESULT result = S_OK;
  for (int32_t i = 0; i < validator_count_; ++i) {
    IValidator* validator = validators_[i].get();
    if (validator == nullptr) FRAME_FAIL(E_UNEXPECTED);
    // Each validator is offered all the connectors and picks by type, so the provider needs no
    // knowledge of which check uses which connection. This has to come before Validate, which
    // works on the attached connectors.
    for (int32_t c = 0; c < connector_count_; ++c) {
      if (connectors_[c]) validator->AttachConnector(connectors_[c].get());
    }
    const HRESULT hr = validator->Validate(error_logging_);
    FRAME_CHECK_HR(AppendOutcomeCopy(validator->GetErrorDescription(), &validator_outcomes_));
    if (FAILED(hr)) {
      TRACE_FRAME(TRACE_LEVEL_WARNING, u"Validator '%s' failed: 0x%08x", validator->GetTitle(), hr);
      result = hr;
    }
  }
  // Reported after the loop, so one failed check does not keep the remaining validators from
  // running.
  if (FAILED(result)) FRAME_FAIL_NO_ASSERT(result);
  FRAME_RETURN();
}

HRESULT BaseValidationProvider::Uninitialize() {
  FRAME_BEGIN("BaseValidationProvider::Uninitialize", TRACE_CAT_MIGRATION);
  for (int32_t i = 0; i < connector_count_; ++i) {
    if (!connectors_[i]) FRAME_FAIL(E_UNEXPECTED);
    // The result is left aside, so a connector that fails to disconnect does not keep the later
    // ones connected.
    connectors_[i]->Disconnect();
  }
  // Cleared so that the destructor does not disconnect a second time.
  initialized_ = false;
  FRAME_RETURN();
}

HRESULT BaseValidationProvider::GetConnectorDescriptions(const ValidationTextList** titles) {
  if (titles == nullptr) return E_INVALIDARG;
  *titles = nullptr;
  const HRESULT hr = FillTitles(connectors_, connector_count_, &connector_titles_);
  if (SUCCEEDED(hr)) *titles = &connector_titles_;
  return hr;
}

HRESULT BaseValidationProvider::GetValidatorDescriptions(const ValidationTextList** titles) {
  if (titles == nullptr) return E_INVALIDARG;
  *titles = nullptr;
  const HRESULT hr = FillTitles(validators_, validator_count_, &validator_titles_);
  if (SUCCEEDED(hr)) *titles = &validator_titles_;
  return hr;
}

// Hands out the provider's own list, not a snapshot: it is empty before the first step and grows
// as connectors finish, so it is best read between steps.
HRESULT BaseValidationProvider::GetConnectorErrorDescriptions(const ValidationTextList** outcomes) {
  if (outcomes == nullptr) return E_INVALIDARG;
  *outcomes = &connector_outcomes_;
  return S_OK;
}

HRESULT BaseValidationProvider::GetValidatorErrorDescriptions(const ValidationTextList** outcomes) {
  if (outcomes == nullptr) return E_INVALIDARG;
  *outcomes = &validator_outcomes_;
  return S_OK;
}
