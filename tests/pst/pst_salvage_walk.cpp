#include "pst_salvage_walk.h"

#include <cstdio>
#include <cstring>

#include "mapi/exports/mapi_exports.h"
#include "mapi/objects/mapi_tags.h"
#include <set>
#include "platform/code_page.h"
#include "pst_tools.h"
#include "utilities/core/holders.h"

namespace pst_test {
namespace {

// The store's lines are heard while a walk runs (a part of a message left
// out because it cannot be read is told only so), and passed on.
void (*g_forward)(const char* line) = nullptr;
std::vector<std::string> g_lost_parts;
// With dumps asked for: the values of the message being read, one line each.
bool g_dumping = false;
std::string g_dump;

void WalkTraceLine(const char* line) {
  if (line == nullptr) return;
  const std::string text(line);
  const bool lost = text.find("holds itself as an embedded message") != std::string::npos ||
                    (text.find("left out") != std::string::npos &&
                     (text.find("cannot be read") != std::string::npos || text.find("unreadable") != std::string::npos));
  if (lost) g_lost_parts.push_back(text);
  if (g_forward != nullptr) g_forward(line);
}

std::string Hex(const void* bytes, size_t size) {
  std::string text;
  char digits[3];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(digits, sizeof(digits), "%02X", static_cast<const unsigned char*>(bytes)[i]);
    text += digits;
  }
  return text;
}

std::string ErrorText(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof(text), "%08x", static_cast<unsigned>(hr));
  return text;
}

// A row's name: the text of its column at index, else its entry id.
std::string RowName(const SRow& row, ULONG index) {
  if (row.cValues > index && PROP_TYPE(row.lpProps[index].ulPropTag) == PT_UNICODE &&
      row.lpProps[index].Value.lpszW != nullptr) {
    return Utf16ToUtf8(row.lpProps[index].Value.lpszW);
  }
  if (row.cValues > 0 && row.lpProps[0].ulPropTag == PR_ENTRYID) {
    return "entry id " + Hex(row.lpProps[0].Value.bin.lpb, row.lpProps[0].Value.bin.cb);
  }
  return "<no entry id>";
}

// Adds a value's tag and bytes to a digest (64-bit FNV-1a).
void Digest(uint64_t* digest, const void* bytes, size_t size) {
  const auto* at = static_cast<const uint8_t*>(bytes);
  for (size_t i = 0; i < size; ++i) *digest = (*digest ^ at[i]) * 0x100000001B3ull;
}

void DumpValue(const SPropValue& value, const void* bytes, size_t size) {
  if (!g_dumping) return;
  uint64_t digest = 0xCBF29CE484222325ull;
  Digest(&digest, bytes, size);
  char line[96];
  std::snprintf(line, sizeof(line), "  %08x size %zu digest %016llx ", static_cast<unsigned>(value.ulPropTag), size,
                static_cast<unsigned long long>(digest));
  g_dump += line;
  g_dump += size <= 48 ? Hex(bytes, size) : Hex(bytes, 48) + "...";
  g_dump += "\n";
}

void DigestValue(uint64_t* digest, const SPropValue& value) {
  // Where a message is found (its folder, or the recovered folder of a
  // damaged file; the store, whose ids carry the file's path) is not what
  // it holds: entry ids, the store's ids and the parent's source key. Nor
  // is the creation time of an item the file gives none (the store gives
  // the time of the read).
  const ULONG id = PROP_ID(value.ulPropTag);
  if (id == PROP_ID(PR_PARENT_ENTRYID) || id == PROP_ID(PR_ENTRYID) || id == PROP_ID(PR_STORE_ENTRYID) ||
      id == 0x0FFA || id == 0x65E1 || id == PROP_ID(PR_CREATION_TIME)) {
    return;
  }
  Digest(digest, &value.ulPropTag, sizeof(value.ulPropTag));
  // The value's bytes: a string as UTF-8, a fixed-size value as stored.
  std::string text;
  const void* bytes = nullptr;
  size_t size = 0;
  switch (PROP_TYPE(value.ulPropTag)) {
    case PT_BINARY:
      bytes = value.Value.bin.lpb;
      size = value.Value.bin.cb;
      break;
    case PT_UNICODE:
      text = Utf16ToUtf8(value.Value.lpszW);
      bytes = text.data();
      size = text.size();
      break;
    case PT_STRING8:
      bytes = value.Value.lpszA;
      size = std::strlen(value.Value.lpszA);
      break;
    case PT_LONG:
    case PT_ERROR:
      bytes = &value.Value.l;
      size = sizeof(value.Value.l);
      break;
    case PT_BOOLEAN:
      bytes = &value.Value.b;
      size = sizeof(value.Value.b);
      break;
    case PT_SYSTIME:
      bytes = &value.Value.ft;
      size = sizeof(value.Value.ft);
      break;
    case PT_I8:
      bytes = &value.Value.li;
      size = sizeof(value.Value.li);
      break;
    case PT_DOUBLE:
      bytes = &value.Value.dbl;
      size = sizeof(value.Value.dbl);
      break;
    default:
      return;
  }
  Digest(digest, bytes, size);
  DumpValue(value, bytes, size);
}

// Reads every value of an object, as a conversion would, into the digest
// when one is given.
HRESULT ReadAll(IMAPIProp* object, uint64_t* digest = nullptr) {
  ULONG count = 0;
  LPSPropValue values = nullptr;
  const HRESULT hr = object->GetProps(nullptr, MAPI_UNICODE, &count, &values);
  if (SUCCEEDED(hr) && digest != nullptr) {
    for (ULONG i = 0; i < count; ++i) DigestValue(digest, values[i]);
  }
  MAPIFreeBuffer(values);
  return FAILED(hr) ? hr : S_OK;
}

// A message whole: its values, recipients, attachments and the messages
// embedded in them, as deep as the file nests them (the store bounds that).
HRESULT ReadMessage(IMessage* message, int depth, uint64_t* digest) {
  HRESULT hr = ReadAll(message, digest);
  if (FAILED(hr)) return hr;
  RefPtr<IMAPITable> recipients;
  if (FAILED(hr = message->GetRecipientTable(MAPI_UNICODE, recipients.Receive()))) return hr;
  LPSRowSet rows = nullptr;
  hr = HrQueryAllRows(recipients.get(), nullptr, nullptr, nullptr, 0, &rows);
  for (ULONG i = 0; SUCCEEDED(hr) && i < rows->cRows; ++i) {
    if (g_dumping) g_dump += " recipient " + std::to_string(i) + "\n";
    for (ULONG v = 0; v < rows->aRow[i].cValues; ++v) DigestValue(digest, rows->aRow[i].lpProps[v]);
  }
  FreeProws(rows);
  if (FAILED(hr)) return hr;
  RefPtr<IMAPITable> attachments;
  if (FAILED(hr = message->GetAttachmentTable(MAPI_UNICODE, attachments.Receive()))) return hr;
  SPropTagArray numbers{1, {PR_ATTACH_NUM}};
  rows = nullptr;
  if (FAILED(hr = HrQueryAllRows(attachments.get(), &numbers, nullptr, nullptr, 0, &rows))) return hr;
  for (ULONG i = 0; SUCCEEDED(hr) && i < rows->cRows; ++i) {
    if (rows->aRow[i].lpProps[0].ulPropTag != PR_ATTACH_NUM) {
      hr = rows->aRow[i].lpProps[0].Value.err;
      break;
    }
    RefPtr<IAttach> attach;
    if (FAILED(hr = message->OpenAttach(rows->aRow[i].lpProps[0].Value.l, nullptr, 0, attach.Receive()))) break;
    if (g_dumping) g_dump += " attachment " + std::to_string(i) + "\n";
    if (FAILED(hr = ReadAll(attach.get(), digest))) break;
    void* embedded = nullptr;
    const HRESULT opened = attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0, &embedded);
    if (SUCCEEDED(opened) && embedded != nullptr) {
      RefPtr<IMessage> inner(static_cast<IMessage*>(embedded));
      if (g_dumping) g_dump += " embedded message\n";
      if (depth < 32) hr = ReadMessage(inner.get(), depth + 1, digest);
    }
  }
  FreeProws(rows);
  return hr;
}

std::string FolderName(IMAPIFolder* folder) {
  LPSPropValue name = nullptr;
  std::string text = "<unnamed>";
  if (SUCCEEDED(HrGetOneProp(folder, PR_DISPLAY_NAME_W, &name))) text = Utf16ToUtf8(name->Value.lpszW);
  MAPIFreeBuffer(name);
  return text;
}

void WalkFolder(IMAPIFolder* folder, SalvageWalk* walk) {
  RefPtr<IMAPITable> contents;
  HRESULT hr = folder->GetContentsTable(MAPI_UNICODE, contents.Receive());
  struct {
    ULONG count;
    ULONG tags[3];
  } columns{3, {PR_ENTRYID, PR_SUBJECT_W, PR_MESSAGE_CLASS_W}};
  if (SUCCEEDED(hr)) hr = contents->SetColumns(reinterpret_cast<SPropTagArray*>(&columns), 0);
  for (;;) {
    LPSRowSet rows = nullptr;
    if (SUCCEEDED(hr)) hr = contents->QueryRows(50, 0, &rows);
    if (FAILED(hr) || rows == nullptr || rows->cRows == 0) {
      FreeProws(rows);
      break;
    }
    for (ULONG i = 0; i < rows->cRows; ++i) {
      const SRow& row = rows->aRow[i];
      if (row.cValues == 0 || row.lpProps[0].ulPropTag != PR_ENTRYID) {
        walk->failed_items.push_back("a row without entry id");
        continue;
      }
      ULONG type = 0;
      IUnknown* object = nullptr;
      const SBinary& id = row.lpProps[0].Value.bin;
      g_lost_parts.clear();
      HRESULT opened = folder->OpenEntry(id.cb, reinterpret_cast<const ENTRYID*>(id.lpb), &IID_IMessage, 0, &type,
                                         &object);
      RefPtr<IUnknown> held(SUCCEEDED(opened) ? object : nullptr);
      if (SUCCEEDED(opened) && type != MAPI_MESSAGE) opened = E_FAIL;
      RefPtr<IMessage> message(static_cast<IMessage*>(SUCCEEDED(opened) ? held.Detach() : nullptr));
      uint64_t digest = 0xCBF29CE484222325ull;
      g_dump.clear();
      if (SUCCEEDED(opened)) opened = ReadMessage(message.get(), 0, &digest);
      // A message one of whose parts was left out is not read whole: it
      // fails, as a migration fails it.
      if (SUCCEEDED(opened) && !g_lost_parts.empty()) opened = MAPI_E_CORRUPT_DATA;
      g_lost_parts.clear();
      if (FAILED(opened)) {
        walk->failed_items.push_back(RowName(row, 1) + ": " + ErrorText(opened));
        continue;
      }
      const bool mail = PROP_TYPE(row.lpProps[2].ulPropTag) == PT_UNICODE &&
                        Utf16ToUtf8(row.lpProps[2].Value.lpszW).rfind("IPM.Note", 0) == 0;
      ++(mail ? walk->mails : walk->other_items);
      char hex[17];
      std::snprintf(hex, sizeof(hex), "%016llx", static_cast<unsigned long long>(digest));
      walk->fingerprints.push_back(RowName(row, 1) + " " + hex);
      if (g_dumping) walk->dumps.push_back(walk->fingerprints.back() + "\n" + g_dump);
    }
    FreeProws(rows);
  }
  if (FAILED(hr)) walk->failed_folders.push_back("contents of " + FolderName(folder) + ": " + ErrorText(hr));
}

// The folder's messages, then each subfolder's tree, depth first; a
// subfolder that cannot be opened, or whose subfolders cannot be listed, is
// named and passed over. Each folder once, at most 255 levels down.
void WalkTree(IMAPIFolder* folder, int depth, std::set<std::string>* seen, SalvageWalk* walk) {
  WalkFolder(folder, walk);
  if (depth >= 255) return;
  RefPtr<IMAPITable> hierarchy;
  HRESULT hr = folder->GetHierarchyTable(MAPI_UNICODE, hierarchy.Receive());
  if (hr == MAPI_E_NO_SUPPORT) return;
  struct {
    ULONG count;
    ULONG tags[2];
  } columns{2, {PR_ENTRYID, PR_DISPLAY_NAME_W}};
  LPSRowSet rows = nullptr;
  if (SUCCEEDED(hr)) {
    hr = HrQueryAllRows(hierarchy.get(), reinterpret_cast<SPropTagArray*>(&columns), nullptr, nullptr, 0, &rows);
  }
  if (FAILED(hr)) {
    walk->failed_folders.push_back("subfolders of " + FolderName(folder) + ": " + ErrorText(hr));
    return;
  }
  for (ULONG i = 0; i < rows->cRows; ++i) {
    const SRow& row = rows->aRow[i];
    if (row.cValues == 0 || row.lpProps[0].ulPropTag != PR_ENTRYID) {
      walk->failed_folders.push_back("a subfolder row without entry id");
      continue;
    }
    const SBinary& id = row.lpProps[0].Value.bin;
    if (!seen->insert(std::string(reinterpret_cast<const char*>(id.lpb), id.cb)).second) continue;
    ULONG type = 0;
    IUnknown* object = nullptr;
    HRESULT opened =
        folder->OpenEntry(id.cb, reinterpret_cast<const ENTRYID*>(id.lpb), &IID_IMAPIFolder, 0, &type, &object);
    RefPtr<IUnknown> held(SUCCEEDED(opened) ? object : nullptr);
    // What a damaged table lists as a subfolder may open as another kind
    // of object: the migration takes only a folder, and so does the walk.
    if (SUCCEEDED(opened) && type != MAPI_FOLDER) opened = E_FAIL;
    if (FAILED(opened)) {
      walk->failed_folders.push_back(RowName(row, 1) + ": " + ErrorText(opened));
      continue;
    }
    RefPtr<IMAPIFolder> subfolder(static_cast<IMAPIFolder*>(held.Detach()));
    WalkTree(subfolder.get(), depth + 1, seen, walk);
  }
  FreeProws(rows);
}

// Every folder below the IPM subtree, or below the root folder.
void WalkStore(IMsgStore* store, WalkFrom from, SalvageWalk* walk) {
  HRESULT hr = S_OK;
  ULONG type = 0;
  IUnknown* object = nullptr;
  if (from == WalkFrom::kRoot) {
    hr = store->OpenEntry(0, nullptr, &IID_IMAPIFolder, 0, &type, &object);
  } else {
    LPSPropValue subtree_id = nullptr;
    hr = HrGetOneProp(store, PR_IPM_SUBTREE_ENTRYID, &subtree_id);
    if (SUCCEEDED(hr)) {
      hr = store->OpenEntry(subtree_id->Value.bin.cb, reinterpret_cast<const ENTRYID*>(subtree_id->Value.bin.lpb),
                            &IID_IMAPIFolder, 0, &type, &object);
    }
    MAPIFreeBuffer(subtree_id);
  }
  if (FAILED(hr)) {
    walk->store_error = hr;
    return;
  }
  RefPtr<IMAPIFolder> root(static_cast<IMAPIFolder*>(object));
  std::set<std::string> seen;
  WalkTree(root.get(), 0, &seen, walk);
}

}  // namespace

void SetWalkTraceForward(void (*forward)(const char* line)) { g_forward = forward; }

void SetWalkDumps(bool dumps) { g_dumping = dumps; }

void WalkPst(IMsgStore* store, SalvageWalk* walk, WalkFrom from) {
  MAPISetTraceSink(&WalkTraceLine);
  WalkStore(store, from, walk);
  MAPISetTraceSink(g_forward);
}

SalvageWalk WalkPstFile(const std::string& path, WalkFrom from) {
  SalvageWalk walk;
  RefPtr<IMsgStore> store;
  walk.store_error = OpenPst(path, &store);
  if (SUCCEEDED(walk.store_error)) {
    walk.store_error = 0;
    WalkPst(store.get(), &walk, from);
  }
  return walk;
}

}  // namespace pst_test
