// Source objects for tests of the code above the mail-source interfaces: a
// folder, a store that knows the path of each folder, and messages whose
// answers the test sets.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "migration/engine/migration_source_i.h"
#include "utilities/core/task_mem_text.h"

// Serves only as an identity: FakeStore looks a folder up by its address, and there is no MAPI
// folder behind it to hand out.
class FakeFolder : public IMigrationFolder {
 public:
  HRESULT GetUnderlyingFolder(IMAPIFolder** folder) override {
    if (folder != nullptr) *folder = nullptr;
    return E_NOTIMPL;
  }
};

// Answers path queries from a map the test fills. The map holds raw pointers and takes no
// references, so a folder entered there must outlive the lookups made with it.
class FakeStore : public IMigrationStore {
 public:
  int32_t GetStoreType() override { return kMigrationStoreTypeMapi; }
  HRESULT GetRootFolder(IMigrationFolder** root) override {
    if (root != nullptr) *root = nullptr;
    return E_NOTIMPL;
  }
  // Both outputs are cleared before anything can fail and must not be null. The outcomes are the
  // forced status, S_OK with under_root false and a null path for an unknown folder, or S_OK with
  // true and a copy of the path.
  HRESULT GetFullFolderPath(IMigrationFolder* folder, bool* under_root, char16_t** path) override {
    *under_root = false;
    *path = nullptr;
    if (fail_with != S_OK) return fail_with;
    const auto known = paths.find(folder);
    // An unknown folder is not an error; under_root being false is what tells the caller.
    if (known == paths.end()) return S_OK;
    *under_root = true;
    // The copy is task memory that the caller must free; the map keeps its own string.
    return CoTaskMemStrDup(known->second.c_str(), path);
  }

  std::map<IMigrationFolder*, std::u16string> paths;
  // Anything but S_OK is returned before the map is consulted, even another success code such as
  // S_FALSE.
  HRESULT fail_with = S_OK;
};

// Seconds since 1970 as a FILETIME.
inline FILETIME FakeFileTimeOfSeconds(int64_t seconds) {
  // FILETIME counts 100 ns ticks from 1601, and 11644473600 seconds lie between that and 1970.
  // Second 0 thus becomes 116444736000000000 ticks. The offset is added while the value is still
  // signed, so times before 1970, back to 1601, convert too.
  const uint64_t ticks = static_cast<uint64_t>(seconds + 11644473600LL) * 10000000ull;
  return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

// A message whose answers are plain fields set by the test. Most getters go through Text or Time
// and obey fail_getters; the id has its own switch, fail_id, so a test can break the one without
// the other.
class FakeMessage : public IMigrationMessage {
 public:
  FakeMessage(std::vector<BYTE> key, int32_t type) : key_(std::move(key)), type_(type) {}

  // On success the flags count as found with the value 0, since no setter changes flags_.
  HRESULT GetMessageFlags(bool* found, uint32_t* flags) override {
    *found = false;
    *flags = 0;
    if (fail_getters) return E_FAIL;
    *found = true;
    *flags = flags_;
    return S_OK;
  }
  // Success still leaves found false, so callers take their path for a message without a status.
  HRESULT GetMessageStatus(bool* found, int32_t* status) override {
    *found = false;
    *status = 0;
    return fail_getters ? E_FAIL : S_OK;
  }
  HRESULT GetMessageSubject(char16_t** subject) override { return Text(subject_, subject); }
  HRESULT GetMessageSentTime(FILETIME* sent_time) override { return Time(has_sent_, sent_, sent_time); }
  HRESULT GetMessageReceivedTime(FILETIME* received_time) override {
    return Time(has_received_, received_, received_time);
  }
  HRESULT GetMessageSize(int32_t* size) override {
    *size = 0;
    if (fail_getters) return E_FAIL;
    *size = size_;
    return S_OK;
  }
  HRESULT GetAttachmentNames(char16_t** names) override { return Text(attachments_, names); }
  // The description is fixed and ignores both arguments, so it does not show whether the subject
  // or folder was asked for.
  HRESULT GetEmailFriendlyDescription(bool /*show_subject*/, const char16_t* /*folder_name*/,
                                      char16_t** description) override {
    return Text(u"message", description);
  }
  HRESULT FetchLabels(LabelList* /*labels*/) override { return E_NOTIMPL; }
  // Unaffected by fail_getters. On a forced failure the id is left untouched, not cleared.
  HRESULT GetMessageId(BinaryValue* id) override {
    if (fail_id != S_OK) return fail_id;
    *id = BinaryValue(key_.data(), static_cast<uint32_t>(key_.size()));
    return S_OK;
  }
  HRESULT GetMessageIdMimeHeader(char16_t** header) override { return Text(mime_id_, header); }
  // Obeys neither failure switch, so the type stays readable even when the other getters fail.
  HRESULT GetMessageType(int32_t* type) override {
    *type = type_;
    return S_OK;
  }
  HRESULT GetSender(char16_t** sender) override { return Text(sender_, sender); }
  HRESULT GetRecipientList(char16_t** recipients) override { return Text(recipients_, recipients); }
  HRESULT GetDisplayName(char16_t** name) override { return Text(display_name_, name); }

  void SetTexts(std::u16string subject, std::u16string sender, std::u16string recipients, std::u16string name) {
    subject_ = std::move(subject);
    sender_ = std::move(sender);
    recipients_ = std::move(recipients);
    display_name_ = std::move(name);
  }
  void SetSubject(std::u16string subject) { subject_ = std::move(subject); }
  void SetMimeId(std::u16string header) { mime_id_ = std::move(header); }
  void SetAttachments(std::u16string names) { attachments_ = std::move(names); }
  void SetSize(int32_t size) { size_ = size; }
  // Seconds since 1970 as the item's sent time.
  void SetSentSeconds(int64_t seconds) {
    has_sent_ = true;
    sent_ = FakeFileTimeOfSeconds(seconds);
  }
  void SetReceivedSeconds(int64_t seconds) {
    has_received_ = true;
    received_ = FakeFileTimeOfSeconds(seconds);
  }
  // Without a sent time GetMessageSentTime answers S_FALSE.
  void ClearSentTime() { has_sent_ = false; }

  // Makes the getters that read texts, times, size, flags and status answer E_FAIL, with their
  // outputs already cleared.
  bool fail_getters = false;
  HRESULT fail_id = S_OK;

 private:
  // Clears the output before the failure check, so a caller that frees it after an error sees
  // null. An empty field comes back as an empty string with S_OK, not as null.
  HRESULT Text(const std::u16string& value, char16_t** out) {
    *out = nullptr;
    if (fail_getters) return E_FAIL;
    return CoTaskMemStrDup(value.c_str(), out);
  }
  // Keeps three outcomes apart: E_FAIL when forced, S_FALSE for a time that is not set, and S_OK
  // with the value. The first two leave a zero FILETIME.
  HRESULT Time(bool has, FILETIME value, FILETIME* out) {
    *out = FILETIME{0, 0};
    if (fail_getters) return E_FAIL;
    if (!has) return S_FALSE;
    *out = value;
    return S_OK;
  }

  std::vector<BYTE> key_;
  int32_t type_;
  uint32_t flags_ = 0;
  int32_t size_ = 0;
  std::u16string subject_ = u"subject";
  std::u16string sender_ = u"from@example.com";
  std::u16string recipients_ = u"to@example.com";
  std::u16string display_name_ = u"name";
  std::u16string attachments_;
  std::u16string mime_id_;
  // By default the sent time is present but zero, while the received time is absent until
  // SetReceivedSeconds is called.
  bool has_sent_ = true;
  bool has_received_ = false;
  FILETIME sent_{0, 0};
  FILETIME received_{0, 0};
};
