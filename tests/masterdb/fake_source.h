// Source objects for the listener tests: a store that knows the path of each
// folder, and items whose answers the test sets.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "migration/migration_source_i.h"
#include "utilities/core/task_mem_text.h"

class FakeFolder : public IMigrationFolder {};

class FakeStore : public IMigrationStore {
 public:
  HRESULT GetFullFolderPath(IMigrationFolder* folder, bool* found, char16_t** path) override {
    *found = false;
    *path = nullptr;
    if (fail_with != S_OK) return fail_with;
    const auto known = paths.find(folder);
    if (known == paths.end()) return S_OK;
    *found = true;
    return CoTaskMemStrDup(known->second.c_str(), path);
  }

  std::map<IMigrationFolder*, std::u16string> paths;
  HRESULT fail_with = S_OK;
};

class FakeMessage : public IMigrationMessage {
 public:
  FakeMessage(std::vector<BYTE> key, int32_t type) : key_(std::move(key)), type_(type) {}

  HRESULT GetMessageSubject(char16_t** subject) override { return Text(subject_, subject); }
  HRESULT GetMessageSentTime(FILETIME* sent_time) override {
    *sent_time = FILETIME{0, 0};
    if (fail_getters) return E_FAIL;
    *sent_time = sent_;
    return S_OK;
  }
  HRESULT GetMessageId(BinaryValue* id) override {
    if (fail_id != S_OK) return fail_id;
    *id = BinaryValue(key_.data(), static_cast<uint32_t>(key_.size()));
    return S_OK;
  }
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
  // Seconds since 1970 as the item's sent time.
  void SetSentSeconds(int64_t seconds) {
    const uint64_t ticks = static_cast<uint64_t>(seconds + 11644473600LL) * 10000000ull;
    sent_ = FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
  }

  bool fail_getters = false;
  HRESULT fail_id = S_OK;

 private:
  HRESULT Text(const std::u16string& value, char16_t** out) {
    *out = nullptr;
    if (fail_getters) return E_FAIL;
    return CoTaskMemStrDup(value.c_str(), out);
  }

  std::vector<BYTE> key_;
  int32_t type_;
  std::u16string subject_ = u"subject";
  std::u16string sender_ = u"from@example.com";
  std::u16string recipients_ = u"to@example.com";
  std::u16string display_name_ = u"name";
  FILETIME sent_{0, 0};
};
