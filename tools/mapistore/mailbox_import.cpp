/*
 * Builds a new store file from a Mailbox tree through the MAPI interfaces. ImportMailbox writes to
 * a side file, lets Importer fill it, closes the store and then renames the file into place, so a
 * half-written store does not appear under the wanted path. Importer goes from the store's
 * properties to the root folder and downwards, and objects are saved from the inside out. Property
 * lists pass through MapNames, which finds the ids of named properties, and PropBuffer, which lays
 * out the values for the MAPI call.
 */
#include <cstdio>
#include <map>
#include <mutex>

#include "mailbox_store.h"
#include "mapi/local_store/local_objects.h"
#include "mapi/exports/mapi_exports.h"
#include "mapi/objects/mapi_tags.h"
#include "mapi/mime/converter_session.h"
#include "platform/code_page.h"
#include "platform/file_system.h"

namespace {

// HRESULT is signed while %08X takes an unsigned number, hence the cast. The text needs 11 bytes
// with its terminator.
std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", static_cast<uint32_t>(hr));
  return text;
}

// A property list as the caller's values, its buffers in one chain.
class PropBuffer {
 public:
  // Freeing the head of the chain also frees what was allocated under it, so the entries in
  // values() must not be used after this object is gone.
  ~PropBuffer() { MAPIFreeBuffer(parent_); }
  // Meant for one call per object, since a second would replace parent_. The ids are looked up by
  // the address of the property, so props must be the very list that was given to MapNames,
  // unchanged since; at() throws for a named property without an entry.
  HRESULT Build(const MailboxProps& props, const std::map<const MailboxProp*, ULONG>& ids) {
    // The one byte serves as the head of the chain that the converted values hang from.
    HRESULT hr = MAPIAllocateBuffer(1, &parent_);
    for (const MailboxProp& prop : props) {
      if (FAILED(hr)) break;
      const ULONG id = prop.named ? ids.at(&prop) : PROP_ID(prop.tag);
      SPropValue value{};
      hr = PropValToSPropValue(prop.value, PROP_TAG(PROP_TYPE(prop.tag), id), SIZE_MAX, parent_, &value);
      values_.push_back(value);
    }
    return hr;
  }
  std::vector<SPropValue>& values() { return values_; }

 private:
  void* parent_ = nullptr;
  std::vector<SPropValue> values_;
};

class Importer {
 public:
  explicit Importer(IMsgStore* store) : store_(store) {}

  HRESULT Run(const Mailbox& mailbox) {
    HRESULT hr = SetAll(store_, mailbox.store_props, "the store");
    if (FAILED(hr)) return hr;
    ULONG type = 0;
    IUnknown* unknown = nullptr;
    if (FAILED(hr = store_->OpenEntry(0, nullptr, &IID_IMAPIFolder, MAPI_MODIFY, &type, &unknown))) {
      return Fail(hr, "the root folder cannot be opened");
    }
    RefPtr<IMAPIFolder> root(static_cast<IMAPIFolder*>(unknown));
    if (FAILED(hr = WriteFolder(root.get(), mailbox.root, "the root folder"))) return hr;
    // Comes last, when the document's own folders and properties are already in the store.
    if (mailbox.default_folders && FAILED(hr = HrValidateIPMSubtree(store_, 0, nullptr, nullptr, nullptr))) {
      return Fail(hr, "the default folders cannot be created");
    }
    return S_OK;
  }

  const std::string& error() const { return error_; }

 private:
  HRESULT Fail(HRESULT hr, const std::string& what) {
    // The first text wins, because it is the closest to the cause. When MapNames fails inside
    // WriteRecipients, for example, its own text stays and the general one about the recipients is
    // dropped.
    if (error_.empty()) error_ = what + " (" + Hex(hr) + ")";
    return hr;
  }

  // The store's ids of the named properties in the list, created as needed.
  HRESULT MapNames(const MailboxProps& props, const std::string& where, std::map<const MailboxProp*, ULONG>* ids) {
    // The MAPI structures point into these vectors: pointers into names, names into guids and
    // texts. All three get their full size before the first address is taken, since later growth
    // would move the elements and leave the pointers dangling.
    std::vector<MAPINAMEID> names;
    std::vector<std::u16string> texts;
    std::vector<GUID> guids;
    std::vector<const MailboxProp*> named;
    for (const MailboxProp& prop : props) {
      if (prop.named) named.push_back(&prop);
    }
    if (named.empty()) return S_OK;
    names.resize(named.size());
    texts.resize(named.size());
    guids.resize(named.size());
    std::vector<LPMAPINAMEID> pointers;
    for (size_t i = 0; i < named.size(); ++i) {
      guids[i] = named[i]->name.guid;
      names[i].lpguid = &guids[i];
      names[i].ulKind = named[i]->name.kind;
      // A name is either a number or a text, and ulKind tells which member of the union is valid.
      if (names[i].ulKind == MNID_ID) {
        names[i].Kind.lID = named[i]->name.id;
      } else {
        texts[i] = Utf8ToUtf16(named[i]->name.name);
        names[i].Kind.lpwstrName = texts[i].data();
      }
      pointers.push_back(&names[i]);
    }
    LPSPropTagArray tags = nullptr;
    const HRESULT hr =
        store_->GetIDsFromNames(static_cast<ULONG>(pointers.size()), pointers.data(), MAPI_CREATE, &tags);
    if (FAILED(hr)) return Fail(hr, "named properties of " + where + " cannot be mapped");
    // MAPI_W_ERRORS_RETURNED is a warning and passes the FAILED test, but it means that some names
    // got no id. As MAPI_CREATE was given, this is taken as the store refusing to make new ones,
    // and no id is recorded.
    const bool refused = hr == MAPI_W_ERRORS_RETURNED;
    // Tags come back in the order of the names asked for, so position i belongs to named[i].
    for (size_t i = 0; i < named.size() && !refused; ++i) (*ids)[named[i]] = PROP_ID(tags->aulPropTag[i]);
    MAPIFreeBuffer(tags);
    if (refused) return Fail(MAPI_E_NOT_ENOUGH_MEMORY, "the store's named-property quota is reached in " + where);
    return S_OK;
  }

  // Writes a whole list in a single SetProps call. The map and the buffer live until the end of
  // the method and thus outlast that call. An empty list does nothing and succeeds.
  HRESULT SetAll(IMAPIProp* object, const MailboxProps& props, const std::string& where) {
    if (props.empty()) return S_OK;
    std::map<const MailboxProp*, ULONG> ids;
    PropBuffer buffer;
    HRESULT hr = MapNames(props, where, &ids);
    if (FAILED(hr)) return hr;
    if (FAILED(hr = buffer.Build(props, ids))) return Fail(hr, "a property of " + where + " cannot be converted");
    LPSPropProblemArray problems = nullptr;
    hr = object->SetProps(static_cast<ULONG>(buffer.values().size()), buffer.values().data(), &problems);
    // SetProps can succeed as a whole and still refuse single properties. That counts as a failure
    // here, and the first refused one is reported.
    if (SUCCEEDED(hr) && problems != nullptr && problems->cProblem > 0) {
      // Copied out, because the array is freed before the text is built.
      const SPropProblem problem = problems->aProblem[0];
      MAPIFreeBuffer(problems);
      char tag[16];
      std::snprintf(tag, sizeof(tag), "0x%08X", problem.ulPropTag);
      return Fail(problem.scode, "property " + std::string(tag) + " of " + where + " was refused");
    }
    MAPIFreeBuffer(problems);
    return FAILED(hr) ? Fail(hr, "the properties of " + where + " cannot be set") : S_OK;
  }

  // Fills a folder that exists already: properties, then both kinds of messages, then subfolders
  // by recursion. The where text names the folder in errors, and items are counted from 1 in it.
  HRESULT WriteFolder(IMAPIFolder* folder, const MailboxFolder& source, const std::string& where) {
    HRESULT hr = SetAll(folder, source.props, where);
    for (const auto* list : {&source.messages, &source.associated}) {
      // The list's address tells which of the two is being written.
      const ULONG flags = list == &source.associated ? MAPI_ASSOCIATED : 0;
      for (size_t i = 0; i < list->size() && SUCCEEDED(hr); ++i) {
        const std::string item = (flags != 0 ? "associated item " : "message ") + std::to_string(i + 1) + " of " + where;
        IMessage* raw = nullptr;
        if (FAILED(hr = folder->CreateMessage(nullptr, flags, &raw))) return Fail(hr, item + " cannot be created");
        RefPtr<IMessage> message(raw);
        if (FAILED(hr = WriteMessage(message.get(), (*list)[i], item))) return hr;
        // WriteMessage leaves the saving to its caller, here and for embedded messages.
        if (FAILED(hr = message->SaveChanges(0))) return Fail(hr, item + " cannot be saved");
      }
    }
    for (const MailboxFolder& child : source.folders) {
      if (FAILED(hr)) break;
      const std::string name = "folder \"" + child.name + "\"";
      IMAPIFolder* raw = nullptr;
      // The converted name is a temporary that lives until the end of this full expression, long
      // enough for the call.
      if (FAILED(hr = folder->CreateFolder(FOLDER_GENERIC, Utf8ToUtf16(child.name).c_str(), nullptr, nullptr, 0, &raw))) {
        return Fail(hr, name + " cannot be created");
      }
      RefPtr<IMAPIFolder> created(raw);
      hr = WriteFolder(created.get(), child, name);
    }
    return hr;
  }

  // Converts MIME text into the message through the store's converter.
  HRESULT ConvertEml(IMessage* message, const std::string& eml, const std::string& where) {
    // Made for the first message that has MIME text and then kept for the rest of the run.
    if (!converter_) {
      ConverterSession* raw = nullptr;
      const HRESULT hr = ConverterSession::CreateInstance(&raw);
      if (FAILED(hr)) return Fail(hr, "the MIME converter cannot be created");
      converter_.Attach(raw);
    }
    MemoryStream* raw = nullptr;
    HRESULT hr = MemoryStream::CreateInstance(&raw);
    if (FAILED(hr)) return Fail(hr, "the MIME text of " + where + " cannot be held");
    RefPtr<MemoryStream> stream(raw);
    uint32_t written = 0;
    // Feeds the text in pieces of at most 1 MiB, which also fits the 32-bit length, and moves on
    // by what was really written. A text of 2,500,000 bytes goes in as 1,048,576, again 1,048,576
    // and then 402,848.
    for (size_t at = 0; at < eml.size() && SUCCEEDED(hr); at += written) {
      const auto chunk = static_cast<uint32_t>(std::min<size_t>(eml.size() - at, 1u << 20));
      hr = stream->Write(eml.data() + at, chunk, &written);
    }
    // Writing leaves the position at the end, so without the rewind the converter would find
    // nothing to read.
    if (SUCCEEDED(hr)) hr = stream->Seek(0, STREAM_SEEK_SET, nullptr);
    if (SUCCEEDED(hr)) hr = converter_->MIMEToMAPI(stream.get(), message, nullptr, 0);
    return FAILED(hr) ? Fail(hr, "the MIME text of " + where + " cannot be converted") : S_OK;
  }

  // The MIME text is converted first and the listed properties are set afterwards, so a listed
  // property takes the place of one that came from the MIME text.
  HRESULT WriteMessage(IMessage* message, const MailboxMessage& source, const std::string& where) {
    HRESULT hr = S_OK;
    if (source.has_eml && FAILED(hr = ConvertEml(message, source.eml, where))) return hr;
    MailboxProps props;
    for (const MailboxProp& prop : source.props) {
      if (!prop.named && PROP_ID(prop.tag) == PROP_ID(PR_MESSAGE_SIZE)) {
        // The source's size is kept in place of the one the store computes.
        auto* local = dynamic_cast<LocalMessage*>(message);
        if (local != nullptr && !prop.value.ints.empty()) local->PresetMessageSize(prop.value.ints[0]);
        continue;
      }
      props.push_back(prop);
    }
    // The filtered copy is complete by now. MapNames keys its result by the addresses of these
    // elements, so nothing may be added to the list from here on.
    hr = SetAll(message, props, where);
    if (FAILED(hr) || FAILED(hr = WriteRecipients(message, source.recipients, where))) return hr;
    // Saving runs from the inside out: the embedded message, then its attachment, then the outer
    // message by the caller. In MAPI a child's changes reach the parent when the child is saved,
    // so the reverse order would lose them.
    for (size_t i = 0; i < source.attachments.size(); ++i) {
      const MailboxAttach& attach = source.attachments[i];
      const std::string item = "attachment " + std::to_string(i + 1) + " of " + where;
      IAttach* raw = nullptr;
      ULONG number = 0;
      if (FAILED(hr = message->CreateAttach(nullptr, 0, &number, &raw))) return Fail(hr, item + " cannot be created");
      RefPtr<IAttach> created(raw);
      if (FAILED(hr = SetAll(created.get(), attach.props, item))) return hr;
      if (attach.has_file && FAILED(hr = WriteStream(created.get(), PR_ATTACH_DATA_BIN, attach.file_data))) {
        return Fail(hr, "the file data of " + item + " cannot be written");
      }
      if (attach.embedded) {
        void* opened = nullptr;
        if (FAILED(hr = created->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_CREATE | MAPI_MODIFY, &opened))) {
          return Fail(hr, "the embedded message of " + item + " cannot be created");
        }
        RefPtr<IMessage> inner(static_cast<IMessage*>(opened));
        const std::string inner_where = "the message embedded in " + item;
        if (FAILED(hr = WriteMessage(inner.get(), *attach.embedded, inner_where))) return hr;
        if (FAILED(hr = inner->SaveChanges(0))) return Fail(hr, inner_where + " cannot be saved");
      }
      if (FAILED(hr = created->SaveChanges(0))) return Fail(hr, item + " cannot be saved");
    }
    return S_OK;
  }

  HRESULT WriteRecipients(IMessage* message, const std::vector<MailboxProps>& recipients, const std::string& where) {
    if (recipients.empty()) return S_OK;
    // Keeps the values of every recipient alive until ModifyRecipients has run, since the list
    // merely points at them. The buffers sit behind unique_ptr because a PropBuffer copied by a
    // growing vector would free its chain twice.
    std::vector<std::unique_ptr<PropBuffer>> buffers;
    void* block = nullptr;
    HRESULT hr = MAPIAllocateBuffer(static_cast<ULONG>(CbNewADRLIST(static_cast<ULONG>(recipients.size()))), &block);
    if (FAILED(hr)) return Fail(hr, "the recipients of " + where + " cannot be listed");
    auto* list = static_cast<ADRLIST*>(block);
    list->cEntries = static_cast<ULONG>(recipients.size());
    for (size_t i = 0; i < recipients.size() && SUCCEEDED(hr); ++i) {
      std::map<const MailboxProp*, ULONG> ids;
      buffers.push_back(std::make_unique<PropBuffer>());
      hr = MapNames(recipients[i], "recipient " + std::to_string(i + 1) + " of " + where, &ids);
      if (SUCCEEDED(hr)) hr = buffers.back()->Build(recipients[i], ids);
      // The pointer is taken after Build, when the vector no longer grows. After a failed Build
      // the entry may be incomplete, but the list is then not passed on.
      list->aEntries[i] = ADRENTRY{0, static_cast<ULONG>(buffers.back()->values().size()), buffers.back()->values().data()};
    }
    if (SUCCEEDED(hr)) hr = message->ModifyRecipients(MODRECIP_ADD, list);
    // Frees the list alone; the property arrays in it belong to buffers.
    MAPIFreeBuffer(block);
    return FAILED(hr) ? Fail(hr, "the recipients of " + where + " cannot be written") : S_OK;
  }

  // Returns the bare error without a text, as the caller knows which attachment it is and reports
  // it.
  static HRESULT WriteStream(IAttach* attach, ULONG tag, const std::string& bytes) {
    void* opened = nullptr;
    HRESULT hr = attach->OpenProperty(tag, &IID_IStream, 0, MAPI_CREATE | MAPI_MODIFY, &opened);
    if (FAILED(hr)) return hr;
    RefPtr<MemoryStream> stream(static_cast<MemoryStream*>(opened));
    // Drops data that the property may already hold, so a shorter file leaves no old tail behind.
    if (FAILED(hr = stream->SetSize(0))) return hr;
    uint32_t written = 0;
    for (size_t at = 0; at < bytes.size() && SUCCEEDED(hr); at += written) {
      const auto chunk = static_cast<uint32_t>(std::min<size_t>(bytes.size() - at, 1u << 20));
      hr = stream->Write(bytes.data() + at, chunk, &written);
    }
    return FAILED(hr) ? hr : stream->Commit(0);
  }

  IMsgStore* store_;
  RefPtr<ConverterSession> converter_;
  std::string error_;
};

void RemoveStoreFiles(const std::string& path) {
  FileSystem* files = GetFileSystem();
  // SQLite keeps its log, shared memory and rollback journal next to the database under these
  // suffixes. Results are ignored because some or all of the files may not exist. A left-over log
  // must not meet a new database of the same name.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) files->Unlink(path + suffix);
}

}  // namespace

// Either path holds the complete store on return, or an error comes back and the side files are
// removed. An existing file at path is refused and left as it is.
HRESULT ImportMailbox(const Mailbox& mailbox, const std::string& path, std::string* error) {
  error->clear();
  FileSystem* files = GetFileSystem();
  FileInfo info;
  // A missing file may also show as a successful Stat with kind kMissing, so both results are
  // tested.
  if (files->Stat(path, false, &info) == 0 && info.kind != FileKind::kMissing) {
    *error = "the store file exists already";
    return MAPI_E_COLLISION;
  }
  const std::string partial = path + ".partial";
  // Clears what an interrupted earlier run may have left under the same name.
  RemoveStoreFiles(partial);
  HRESULT hr = S_OK;
  {
    // The inner block ends the store's life before the rename, because an open store may still
    // have data in its log.
    RefPtr<IMsgStore> store;
    if (FAILED(hr = OpenLocalMsgStore(partial.c_str(), MAPI_CREATE, store.Receive()))) {
      *error = "the store file cannot be created (" + Hex(hr) + ")";
      RemoveStoreFiles(partial);
      return hr;
    }
    Importer importer(store.get());
    hr = importer.Run(mailbox);
    if (FAILED(hr)) *error = importer.error();
  }  // the store is closed here, its log folded into the file
  // Looks again, since filling the store can take long and a file may have appeared at path
  // meanwhile.
  if (SUCCEEDED(hr) && files->Stat(path, false, &info) == 0 && info.kind != FileKind::kMissing) {
    *error = "the store file exists already";
    hr = MAPI_E_COLLISION;
  }
  int failure = 0;
  if (SUCCEEDED(hr) && (failure = files->Rename(partial, path)) != 0) {
    *error = "the store file cannot be put in place";
    // Rename reports an errno value, which is turned into an HRESULT for the caller.
    hr = HresultFromErrno(failure);
  }
  if (FAILED(hr)) RemoveStoreFiles(partial);
  return hr;
}
