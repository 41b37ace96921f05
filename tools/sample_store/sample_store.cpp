/*
 * Reads mail or other items out of a PST or local store, and builds a new local store from mail
 * with each message repeated under distinct Message-IDs. Both readers open the store and its IPM
 * subtree, then walk the folders recursively, handing each one to a callback that goes through its
 * contents table. ReadStoreMail turns the mail into MIME held in SampleFolder lists;
 * WriteSampleStore takes those lists, builds a whole Mailbox in memory and imports it in one call.
 * The first failing HRESULT stops a walk and travels back up, and the exported functions add a
 * readable text to it.
 */
#include "sample_store.h"

#include <cctype>
#include <cstdio>
#include <functional>

#include "contact_picture.h"
#include "mailbox_store.h"
#include "mapi/local_store/local_objects.h"
#include "mapi/exports/mapi_exports.h"
#include "mapi/objects/mapi_tags.h"
#include "mapi/mime/converter_session.h"
#include "mapi/mime/mime_tags.h"
#include "mapi/pst/pst_provider.h"
#include "message_id.h"
#include "platform/code_page.h"
#include "platform/memory_stream.h"

namespace {

// Returns hr unchanged so that callers can write "return Fail(...)". The code is appended in hex:
// E_INVALIDARG ends the text with " (0x80070057)". A null error just drops the text.
HRESULT Fail(HRESULT hr, const std::string& text, std::string* error) {
  if (error != nullptr) *error = text + " (0x" + [hr] {
    char buffer[16];
    std::snprintf(buffer, sizeof(buffer), "%08x", static_cast<unsigned>(hr));
    return std::string(buffer);
  }() + ")";
  return hr;
}

// The provider takes the file's path as a property of the profile section, here an array of one
// passed to Logon. The property only borrows the characters of path, hence the const_cast, so path
// must live through the call.
HRESULT OpenPst(const std::string& path, RefPtr<IMsgStore>* store) {
  RefPtr<IMSProvider> provider;
  HRESULT hr = MSProviderInit(kPstProviderVersion, provider.Receive());
  if (FAILED(hr)) return hr;
  SPropValue section{};
  section.ulPropTag = PR_PST_PATH_A;
  section.Value.lpszA = const_cast<char*>(path.c_str());
  return provider->Logon(1, &section, 0, store->Receive());
}

template <typename T>
HRESULT OpenEntry(IMsgStore* store, const SBinary& id, RefPtr<T>* out) {
  // The returned object type is not examined: the caller picks T to suit the kind of entry the id
  // names, a folder from a hierarchy table or a message from a contents table.
  ULONG type = 0;
  IUnknown* object = nullptr;
  const HRESULT hr =
      store->OpenEntry(id.cb, reinterpret_cast<const ENTRYID*>(id.lpb), nullptr, 0, &type, &object);
  // OpenEntry returns a reference the caller owns, so Attach takes it over. On failure out is left
  // as it was.
  if (SUCCEEDED(hr)) out->Attach(static_cast<T*>(object));
  return hr;
}

// A column list of N tags in the layout of SPropTagArray.
template <ULONG N>
struct Columns {
  // The count must stay directly before the tags, as in SPropTagArray, because get() reinterprets
  // the whole object. Its initializer has to give N again along with N tags.
  ULONG count = N;
  ULONG tags[N];
  const SPropTagArray* get() const { return reinterpret_cast<const SPropTagArray*>(this); }
};

// The rows of a folder's subfolders or contents with the columns.
HRESULT Rows(IMAPIFolder* folder, bool hierarchy, const SPropTagArray* columns, LPSRowSet* rows) {
  // On success the caller owns the row set and must release it with FreeProws. The columns come
  // back in the order asked for, so callers index lpProps by position in their own tag list.
  RefPtr<IMAPITable> table;
  const HRESULT hr =
      hierarchy ? folder->GetHierarchyTable(0, table.Receive()) : folder->GetContentsTable(0, table.Receive());
  if (FAILED(hr)) return hr;
  return HrQueryAllRows(table.get(), columns, nullptr, nullptr, 0, rows);
}

std::string TextOf(const SPropValue& value) {
  // A table marks a column that a row lacks by changing the type in its tag to PT_ERROR, so the
  // type is tested before the union is read. Such a column gives "".
  return PROP_TYPE(value.ulPropTag) == PT_UNICODE && value.Value.lpszW != nullptr ? Utf16ToUtf8(value.Value.lpszW)
                                                                                   : std::string();
}

// Calls visit for each folder below the folder (not the folder itself), depth
// first, with its path of display names.
HRESULT WalkFolders(IMsgStore* store, IMAPIFolder* folder, const std::vector<std::string>& path,
                    const std::function<HRESULT(IMAPIFolder*, const std::vector<std::string>&)>& visit) {
  // Only the starting call has an empty path, which is how the top folder itself is left out.
  if (!path.empty()) {
    HRESULT hr = visit(folder, path);
    if (FAILED(hr)) return hr;
  }
  static const Columns<2> kColumns{2, {PR_ENTRYID, PR_DISPLAY_NAME_W}};
  LPSRowSet rows = nullptr;
  HRESULT hr = Rows(folder, true, kColumns.get(), &rows);
  if (FAILED(hr)) return hr;
  // A failure in a child ends the loop but not the function, so the rows are still freed below.
  // They stay allocated during the recursion, one set for each level of nesting.
  for (ULONG i = 0; SUCCEEDED(hr) && i < rows->cRows; ++i) {
    RefPtr<IMAPIFolder> child;
    hr = OpenEntry(store, rows->aRow[i].lpProps[0].Value.bin, &child);
    if (FAILED(hr)) break;
    // Each child extends its own copy, so siblings do not see each other's names: below {"Inbox"},
    // "Projects" is visited as {"Inbox", "Projects"}.
    std::vector<std::string> child_path = path;
    child_path.push_back(TextOf(rows->aRow[i].lpProps[1]));
    hr = WalkFolders(store, child.get(), child_path, visit);
  }
  FreeProws(rows);
  return hr;
}

// The class is the name or one of its subclasses ("<name>.<more>").
bool IsClassOrSubclass(const std::string& message_class, const std::string& name) {
  // The character after the prefix decides: "IPM.Note.SMIME" belongs to "IPM.Note", while
  // "IPM.Notes" does not, having an "s" at index 8. The comparison is case-sensitive.
  return message_class.rfind(name, 0) == 0 &&
         (message_class.size() == name.size() || message_class[name.size()] == '.');
}

// The classes the mail upload offers: notes, posts and meeting messages,
// each with its subclasses.
bool IsMail(const std::string& message_class) {
  for (const char* mail : {"IPM.Note", "IPM.Post", "IPM.Schedule.Meeting.Request", "IPM.Schedule.Meeting.Canceled",
                           "IPM.Schedule.Meeting.Resp"}) {
    if (IsClassOrSubclass(message_class, mail)) return true;
  }
  return false;
}

// Gathers the mail of a folder tree into a list of SampleFolder, converting each message with one
// shared converter. It works on whatever IMsgStore it is given and only borrows its three
// pointers, which must outlive it.
class PstReader {
 public:
  PstReader(IMsgStore* store, ConverterSession* converter, std::vector<SampleFolder>* out)
      : store_(store), converter_(converter), out_(out) {}

  HRESULT ReadFolder(IMAPIFolder* folder, const std::vector<std::string>& path) {
    return WalkFolders(store_, folder, path,
                       [this](IMAPIFolder* each, const std::vector<std::string>& at) { return ReadMessages(each, at); });
  }

 private:
  HRESULT ReadMessages(IMAPIFolder* folder, const std::vector<std::string>& path) {
    static const Columns<3> kColumns{3, {PR_ENTRYID, PR_MESSAGE_CLASS_W, PR_MESSAGE_FLAGS}};
    LPSRowSet rows = nullptr;
    HRESULT hr = Rows(folder, false, kColumns.get(), &rows);
    if (FAILED(hr)) return hr;
    SampleFolder sample;
    sample.path = path;
    for (ULONG i = 0; SUCCEEDED(hr) && i < rows->cRows; ++i) {
      const SPropValue* props = rows->aRow[i].lpProps;
      // Contacts, appointments and other classes are passed over before the costly open and
      // conversion. The index given to SampleMessageId therefore counts mail only, not table rows.
      if (!IsMail(TextOf(props[1]))) continue;
      RefPtr<IMessage> message;
      hr = OpenEntry(store_, props[0].Value.bin, &message);
      RefPtr<MemoryStream> stream;
      if (SUCCEEDED(hr)) hr = MemoryStream::CreateInstance(stream.Receive());
      if (SUCCEEDED(hr)) hr = converter_->MAPIToMIMEStm(message.get(), stream.get(), CCSF_SMTP);
      BYTE* data = nullptr;
      uint64_t size = 0;
      // The pointer is used only until UnlockMemory, so the bytes are copied into the string in
      // between. The explicit size keeps any NUL bytes in the MIME.
      if (SUCCEEDED(hr)) hr = stream->LockMemory(&data, &size);
      if (FAILED(hr)) break;
      // Added only once the conversion has succeeded, so a failing message leaves no half-filled
      // entry.
      SampleMessage& sampled = sample.messages.emplace_back();
      sampled.mime.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
      stream->UnlockMemory();
      if (PROP_TYPE(props[2].ulPropTag) == PT_LONG) sampled.message_flags = props[2].Value.l;
      LPSPropValue id = nullptr;
      // A message without this property is no error: message_id stays empty and SampleMessageId
      // makes one up when the store is written.
      if (SUCCEEDED(HrGetOneProp(message.get(), PR_INTERNET_MESSAGE_ID_W, &id))) {
        for (char c : TextOf(*id)) {
          // Drops brackets and spaces, so "<a1@host>" is kept as "a1@host".
          if (c != '<' && c != '>' && c != ' ') sampled.message_id += c;
        }
        MAPIFreeBuffer(id);
      }
    }
    FreeProws(rows);
    // A folder without mail adds no entry, and one that fails part way is dropped whole. Folders
    // finished earlier stay in the list.
    if (SUCCEEDED(hr) && !sample.messages.empty()) out_->push_back(std::move(sample));
    return hr;
  }

  IMsgStore* store_;
  ConverterSession* converter_;
  std::vector<SampleFolder>* out_;
};

// The folder of the path below the subtree, made on the way.
MailboxFolder* FolderAt(MailboxFolder* subtree, const std::vector<std::string>& path) {
  // Descends one name at a time, reusing a child that already has the name. Two source folders
  // with equal paths thus share one target folder.
  MailboxFolder* folder = subtree;
  for (const std::string& name : path) {
    MailboxFolder* found = nullptr;
    for (MailboxFolder& child : folder->folders) {
      if (child.name == name) found = &child;
    }
    if (found == nullptr) {
      found = &folder->folders.emplace_back();
      found->name = name;
      // Marks the new folder as a mail folder. Parents made on the way get the same class, even
      // when they hold no messages themselves.
      MailboxProp container;
      container.tag = PR_CONTAINER_CLASS_W;
      container.value.type = PT_UNICODE;
      container.value.blobs.push_back("IPF.Note");
      found->props.push_back(std::move(container));
    }
    folder = found;
  }
  return folder;
}

// The store (a PST by its ".pst" name, else a local store) and its IPM
// subtree.
HRESULT OpenSubtree(const std::string& path, RefPtr<IMsgStore>* store, RefPtr<IMAPIFolder>* subtree,
                    std::string* error) {
  HRESULT hr = S_OK;
  // The test is case-sensitive and wants at least one character before ".pst"; all other paths are
  // opened as a local store.
  if (path.size() > 4 && path.compare(path.size() - 4, 4, ".pst") == 0) {
    hr = OpenPst(path, store);
  } else {
    LocalStore* local = nullptr;
    hr = LocalStore::Open(path, &local);
    if (SUCCEEDED(hr)) store->Attach(local);
  }
  if (FAILED(hr)) return Fail(hr, "cannot open " + path, error);
  LPSPropValue subtree_id = nullptr;
  hr = HrGetOneProp(store->get(), PR_IPM_SUBTREE_ENTRYID, &subtree_id);
  if (FAILED(hr)) return Fail(hr, "no IPM subtree in " + path, error);
  hr = OpenEntry(store->get(), subtree_id->Value.bin, subtree);
  // The entry id lies in this buffer, so it is freed only after OpenEntry, and before the result
  // is tested so that both outcomes release it.
  MAPIFreeBuffer(subtree_id);
  return FAILED(hr) ? Fail(hr, "cannot open the IPM subtree of " + path, error) : S_OK;
}

}  // namespace

HRESULT ReadStoreMail(const std::string& pst_path, std::vector<SampleFolder>* folders, std::string* error) {
  if (folders == nullptr) return E_INVALIDARG;
  folders->clear();
  RefPtr<IMsgStore> store;
  RefPtr<IMAPIFolder> subtree;
  HRESULT hr = OpenSubtree(pst_path, &store, &subtree, error);
  // OpenSubtree has already filled in the more exact error text, so hr is returned as it is.
  if (FAILED(hr)) return hr;
  RefPtr<ConverterSession> converter;
  if (SUCCEEDED(hr)) hr = ConverterSession::CreateInstance(converter.Receive());
  if (SUCCEEDED(hr)) hr = PstReader(store.get(), converter.get(), folders).ReadFolder(subtree.get(), {});
  if (FAILED(hr)) return Fail(hr, "cannot read the mail of " + pst_path, error);
  return S_OK;
}

// Gives the same result for the same arguments, so repeated runs agree. With no original, index 3
// in {"Inbox", "My Mail"} becomes "sample.Inbox.My-Mail.3@sample-store.invalid".
std::string SampleMessageId(const std::string& original, const SampleFolder& folder, size_t index, int copy) {
  std::string id = original;
  if (id.empty()) {
    std::string place;
    for (const std::string& name : folder.path) {
      // The cast matters because isalnum is undefined for negative char values, which UTF-8 bytes
      // above 127 can be.
      for (char c : name) place += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
      place += '.';
    }
    id = "sample." + place + std::to_string(index) + "@sample-store.invalid";
  }
  if (copy == 0) return id;
  // The suffix goes before the last "@", so copy 2 of "a1@host" is "a1.copy2@host". An id without
  // "@" gets it at the end.
  const size_t at = id.rfind('@');
  const std::string suffix = ".copy" + std::to_string(copy);
  return at == std::string::npos ? id + suffix : id.substr(0, at) + suffix + id.substr(at);
}

// Three messages and 4 copies give 12; a negative number of copies counts as none.
size_t SampleMessageCount(const std::vector<SampleFolder>& folders, int copies) {
  size_t count = 0;
  for (const SampleFolder& folder : folders) count += folder.messages.size();
  return count * static_cast<size_t>(copies < 0 ? 0 : copies);
}

HRESULT WriteSampleStore(const std::vector<SampleFolder>& folders, int copies, const std::string& store_path,
                         std::string* error) {
  if (copies < 1) return Fail(E_INVALIDARG, "the number of copies must be at least 1", error);
  Mailbox mailbox;
  mailbox.default_folders = true;
  // This reference is used throughout the loops below, so nothing else may be added to the root's
  // folder list while they run.
  MailboxFolder& subtree = mailbox.root.folders.emplace_back();
  subtree.name = kTopOfInformationStore;
  for (const SampleFolder& folder : folders) {
    MailboxFolder* target = FolderAt(&subtree, folder.path);
    for (size_t i = 0; i < folder.messages.size(); ++i) {
      const SampleMessage& message = folder.messages[i];
      const std::string& original = message.message_id;
      for (int copy = 0; copy < copies; ++copy) {
        // Every copy holds its full MIME until the import, so memory use grows with the number of
        // copies.
        MailboxMessage& written = target->messages.emplace_back();
        written.has_eml = true;
        // Copy 0 is rewritten too: a message without an id of its own then carries the repeatable
        // one in place of the converter's.
        written.eml = WithMessageId(message.mime, SampleMessageId(original, folder, i, copy));
        MailboxProp flags;
        flags.tag = PR_MESSAGE_FLAGS;
        flags.value.type = PT_LONG;
        flags.value.ints.push_back(message.message_flags);
        written.props.push_back(std::move(flags));
      }
    }
  }
  std::string text;
  const HRESULT hr = ImportMailbox(mailbox, store_path, &text);
  if (FAILED(hr)) return Fail(hr, "cannot write " + store_path + ": " + text, error);
  return S_OK;
}

HRESULT ReadStoreItems(const std::string& path, const std::vector<std::string>& classes,
                       std::vector<SampleItem>* items, std::string* error) {
  if (items == nullptr) return E_INVALIDARG;
  items->clear();
  RefPtr<IMsgStore> store;
  RefPtr<IMAPIFolder> subtree;
  HRESULT hr = OpenSubtree(path, &store, &subtree, error);
  if (FAILED(hr)) return hr;
  // Looked up once per store before the walk, then handed to ReadContactPicture for each contact.
  ULONG has_picture = 0;
  hr = HasPictureTag(store.get(), &has_picture);
  if (FAILED(hr)) return Fail(hr, "cannot name the picture flag of " + path, error);
  hr = WalkFolders(store.get(), subtree.get(), {}, [&](IMAPIFolder* folder, const std::vector<std::string>&) {
    // The entry id comes last here, at props[3], unlike in ReadMessages.
    static const Columns<4> kColumns{4, {PR_MESSAGE_CLASS_W, PR_SUBJECT_W, PR_DISPLAY_NAME_W, PR_ENTRYID}};
    LPSRowSet rows = nullptr;
    HRESULT read = Rows(folder, false, kColumns.get(), &rows);
    if (FAILED(read)) return read;
    for (ULONG i = 0; SUCCEEDED(read) && i < rows->cRows; ++i) {
      const SPropValue* props = rows->aRow[i].lpProps;
      const std::string message_class = TextOf(props[0]);
      for (const std::string& wanted : classes) {
        if (!IsClassOrSubclass(message_class, wanted)) continue;
        SampleItem& item = items->emplace_back(SampleItem{message_class, TextOf(props[1]), TextOf(props[2]), {}});
        // Without a valid entry id the contact is still listed, with an empty photo.
        if (IsClassOrSubclass(message_class, "IPM.Contact") && props[3].ulPropTag == PR_ENTRYID) {
          RefPtr<IMessage> contact;
          read = OpenEntry(store.get(), props[3].Value.bin, &contact);
          if (SUCCEEDED(read)) read = ReadContactPicture(contact.get(), has_picture, &item.photo);
        }
        // One match is enough: an item that fits several wanted classes is listed once. After a
        // failed picture read this also leads to the outer loop's check, which stops the folder.
        break;
      }
    }
    FreeProws(rows);
    return read;
  });
  return FAILED(hr) ? Fail(hr, "cannot read the items of " + path, error) : S_OK;
}
