#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>

#include "mapi/local_store/local_objects.h"
#include "mapi/objects/mapi_memory.h"
#include "mapi/objects/mapi_tags.h"
#include "mapi/exports/mapi_trace.h"
#include "mapi/exports/mapi_trace_line.h"
#include "platform/code_page.h"

std::shared_ptr<MessageImage> MessageImage::Clone() const {
  auto copy = std::make_shared<MessageImage>(*this);
  for (auto& [number, attach] : copy->attachments) {
    if (attach.embedded) attach.embedded = attach.embedded->Clone();
  }
  return copy;
}

HRESULT LocalStore::Wrap(HRESULT hr, std::unique_ptr<StoreFile> file, LocalStore** out) {
  if (FAILED(hr)) return hr;
  auto* store = new LocalStore();
  store->file_ = std::move(file);
  store->store_ = store;
  *out = store;
  return S_OK;
}

HRESULT LocalStore::Create(const std::string& path, LocalStore** out) {
  *out = nullptr;
  std::unique_ptr<StoreFile> file;
  const HRESULT hr = StoreFile::Create(path, &file);
  return Wrap(hr, std::move(file), out);
}

HRESULT LocalStore::Open(const std::string& path, LocalStore** out) {
  *out = nullptr;
  std::unique_ptr<StoreFile> file;
  const HRESULT hr = StoreFile::Open(path, &file);
  return Wrap(hr, std::move(file), out);
}

HRESULT LocalStore::OpenOverlay(const std::string& overlay_path, std::unique_ptr<StoreBase> base, LocalStore** out) {
  *out = nullptr;
  std::unique_ptr<StoreFile> file;
  const HRESULT hr = StoreFile::OpenOverlay(overlay_path, std::move(base), &file);
  return Wrap(hr, std::move(file), out);
}

HRESULT LocalStore::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return MAPI_E_INVALID_PARAMETER;
  *out = nullptr;
  if (iid == IID_IMsgStore || iid == IID_IMAPIProp || iid == IID_IUnknown) {
    AddRef();
    *out = static_cast<IMsgStore*>(this);
    return S_OK;
  }
  return MAPI_E_INTERFACE_NOT_SUPPORTED;
}

HRESULT LocalStore::OpenProperty(ULONG tag, const IID* iid, ULONG, ULONG flags, void** out) {
  if (out == nullptr) return MAPI_E_INVALID_PARAMETER;
  *out = nullptr;
  if (iid == nullptr || *iid != IID_IStream) return MAPI_E_NO_SUPPORT;
  return DoOpenStream(tag, flags, out);
}

HRESULT LocalStore::ReadProps(PropMap* props) {
  HRESULT hr = file_->LoadProps(0, props);
  if (FAILED(hr)) return hr;
  uint8_t uid[16];
  GuidToBytes(file_->uid(), uid);
  (*props)[PROP_ID(PR_ENTRYID)] = MakeBinary(StoreEntryId());
  (*props)[PROP_ID(PR_STORE_ENTRYID)] = MakeBinary(StoreEntryId());
  (*props)[PROP_ID(PR_RECORD_KEY)] = MakeBinary(std::string(reinterpret_cast<const char*>(uid), 16));
  (*props)[PROP_ID(PR_OBJECT_TYPE)] = MakeLong(MAPI_STORE);
  // What the store supports, unless the file says otherwise: unique entry
  // ids, changes, new items, attachments, multi-valued properties,
  // restrictions, sorting and Unicode.
  constexpr ULONG PR_STORE_SUPPORT_MASK = PROP_TAG(PT_LONG, 0x340D);
  if (props->count(PROP_ID(PR_STORE_SUPPORT_MASK)) == 0) (*props)[PROP_ID(PR_STORE_SUPPORT_MASK)] = MakeLong(0x43239);
  props->erase(PROP_ID(PR_MAX_MESSAGE_LOAD_BYTES));
  if (message_load_limit_ != 0) {
    PropVal limit;
    limit.type = PT_I8;
    limit.ints.push_back(static_cast<int64_t>(message_load_limit_));
    (*props)[PROP_ID(PR_MAX_MESSAGE_LOAD_BYTES)] = std::move(limit);
  }
  return S_OK;
}

HRESULT LocalStore::WriteProps(const PropMap& changed, const std::vector<ULONG>& removed) {
  // The load bound is a setting of this opening, never the file's.
  constexpr ULONG kLoadLimit = PROP_ID(PR_MAX_MESSAGE_LOAD_BYTES);
  const auto limit = changed.find(kLoadLimit);
  if (limit != changed.end()) {
    if (limit->second.type != PT_I8 || limit->second.ints.empty() || limit->second.ints[0] < 0) {
      return MAPI_E_INVALID_PARAMETER;
    }
    message_load_limit_ = static_cast<uint64_t>(limit->second.ints[0]);
  }
  if (std::find(removed.begin(), removed.end(), kLoadLimit) != removed.end()) message_load_limit_ = 0;
  // A message kept from before was read within the bound it had then.
  if (limit != changed.end() || !removed.empty()) last_image_.reset();
  const bool to_file = changed.size() > (limit != changed.end() ? 1u : 0u) ||
                       std::any_of(removed.begin(), removed.end(), [&](ULONG id) { return id != kLoadLimit; });
  if (!to_file) return S_OK;
  HRESULT hr = file_->Begin();
  if (FAILED(hr)) return hr;
  for (const auto& [id, value] : changed) {
    if (id == kLoadLimit) continue;
    if (FAILED(hr = file_->SetProp(0, id, value))) break;
  }
  for (ULONG id : removed) {
    if (FAILED(hr)) break;
    if (id != kLoadLimit) hr = file_->DeleteProp(0, id);
  }
  if (FAILED(hr)) {
    file_->Rollback();
    return hr;
  }
  return file_->Commit();
}

namespace {
// A value of this type without its value: what a list of types is made of.
PropVal TypeOnly(ULONG type) {
  PropVal value;
  value.type = type;
  return value;
}
}  // namespace

void LocalStore::AddObjectComputed(const ObjectRow& row, PropMap* props, bool types_only,
                                   const std::vector<ULONG>* only) {
  const auto wanted = [only](ULONG id) {
    return only == nullptr || std::find(only->begin(), only->end(), id) != only->end();
  };
  std::string entry_id;
  // The entry id's bytes from from on.
  const auto entry_bytes = [&](size_t from) {
    if (types_only) return TypeOnly(PT_BINARY);
    if (entry_id.empty()) entry_id = EntryIdOf(row.id);
    return MakeBinary(entry_id.substr(from));
  };
  if (wanted(PROP_ID(PR_ENTRYID))) (*props)[PROP_ID(PR_ENTRYID)] = entry_bytes(0);
  // An object of a base keeps its own record key; without one it is the
  // store's record key and the object id.
  if (wanted(PROP_ID(PR_RECORD_KEY))) {
    if (file_->base() == nullptr) (*props)[PROP_ID(PR_RECORD_KEY)] = entry_bytes(0);
    else props->emplace(PROP_ID(PR_RECORD_KEY), entry_bytes(4));
  }
  if (wanted(PROP_ID(PR_INSTANCE_KEY))) (*props)[PROP_ID(PR_INSTANCE_KEY)] = entry_bytes(20);
  if (wanted(PROP_ID(PR_SOURCE_KEY))) (*props)[PROP_ID(PR_SOURCE_KEY)] = entry_bytes(4);
  if (wanted(PROP_ID(PR_STORE_ENTRYID))) {
    (*props)[PROP_ID(PR_STORE_ENTRYID)] = types_only ? TypeOnly(PT_BINARY) : MakeBinary(StoreEntryId());
  }
  if (wanted(PROP_ID(PR_OBJECT_TYPE))) {
    (*props)[PROP_ID(PR_OBJECT_TYPE)] = types_only ? TypeOnly(PT_LONG) : MakeLong(static_cast<LONG>(row.kind));
  }
  if (row.created != 0 && wanted(PROP_ID(PR_CREATION_TIME))) {
    (*props)[PROP_ID(PR_CREATION_TIME)] = types_only ? TypeOnly(PT_SYSTIME) : MakeSystime(row.created);
  }
  if (row.modified != 0 && wanted(PROP_ID(PR_LAST_MODIFICATION_TIME))) {
    (*props)[PROP_ID(PR_LAST_MODIFICATION_TIME)] = types_only ? TypeOnly(PT_SYSTIME) : MakeSystime(row.modified);
  }
  if (row.parent != 0 && wanted(PROP_ID(PR_PARENT_ENTRYID))) {
    (*props)[PROP_ID(PR_PARENT_ENTRYID)] = types_only ? TypeOnly(PT_BINARY) : MakeBinary(EntryIdOf(row.parent));
  }
}

bool LocalStore::ComputedOverStored(const ObjectRow& row, ULONG id) const {
  switch (id) {
    case PROP_ID(PR_ENTRYID):
    case PROP_ID(PR_INSTANCE_KEY):
    case PROP_ID(PR_SOURCE_KEY):
    case PROP_ID(PR_STORE_ENTRYID):
    case PROP_ID(PR_OBJECT_TYPE):
      return true;
    case PROP_ID(PR_RECORD_KEY):
      return file_->base() == nullptr;
    case PROP_ID(PR_CREATION_TIME):
      return row.created != 0;
    case PROP_ID(PR_LAST_MODIFICATION_TIME):
      return row.modified != 0;
    case PROP_ID(PR_PARENT_ENTRYID):
      return row.parent != 0;
    default:
      return false;
  }
}

HRESULT LocalStore::AddComputed(const ObjectRow& row, PropMap* props, bool counts, bool message_flags,
                                const std::vector<ULONG>* only) {
  AddObjectComputed(row, props, false, only);
  // A computed value that cannot be computed (a list or a message of a
  // damaged base that cannot be read) is left out of the row: the object
  // itself still reads, and reading the part that fails reports it.
  if (row.kind == MAPI_FOLDER) {
    if (props->count(PROP_ID(PR_FOLDER_TYPE)) == 0) (*props)[PROP_ID(PR_FOLDER_TYPE)] = MakeLong(FOLDER_GENERIC);
    if (!counts) return S_OK;
    std::vector<int64_t> normal, associated, folders;
    if (SUCCEEDED(file_->Children(row.id, MAPI_MESSAGE, 0, &normal))) {
      (*props)[PROP_ID(PR_CONTENT_COUNT)] = MakeLong(static_cast<LONG>(normal.size()));
      LONG unread = 0;
      bool all_read = true;
      for (int64_t id : normal) {
        PropMap message;
        if (FAILED(file_->LoadSomeProps(id, {PROP_ID(PR_MESSAGE_FLAGS)}, &message))) {
          all_read = false;
          break;
        }
        const auto flags = message.find(PROP_ID(PR_MESSAGE_FLAGS));
        if (flags == message.end() || flags->second.ints.empty() || (flags->second.ints[0] & MSGFLAG_READ) == 0) {
          ++unread;
        }
      }
      if (all_read) (*props)[PROP_ID(PR_CONTENT_UNREAD)] = MakeLong(unread);
    }
    if (SUCCEEDED(file_->Children(row.id, MAPI_MESSAGE, 1, &associated))) {
      (*props)[PROP_ID(PR_ASSOC_CONTENT_COUNT)] = MakeLong(static_cast<LONG>(associated.size()));
    }
    if (SUCCEEDED(file_->Children(row.id, MAPI_FOLDER, -1, &folders))) {
      (*props)[PROP_ID(PR_FOLDER_CHILD_COUNT)] = MakeLong(static_cast<LONG>(folders.size()));
      (*props)[PROP_ID(PR_SUBFOLDERS)] = MakeBool(!folders.empty());
    }
  } else if (row.kind == MAPI_MESSAGE && message_flags) {
    std::vector<int64_t> attachments;
    if (SUCCEEDED(file_->Children(row.id, MAPI_ATTACH, -1, &attachments))) {
      AddMessageComputed(row, !attachments.empty(), props);
    }
  }
  return S_OK;
}

void LocalStore::AddMessageComputed(const ObjectRow& row, bool has_attachments, PropMap* props, bool types_only) {
  auto& flags = (*props)[PROP_ID(PR_MESSAGE_FLAGS)];
  if (types_only) {
    flags = TypeOnly(PT_LONG);
    (*props)[PROP_ID(PR_HASATTACH)] = TypeOnly(PT_BOOLEAN);
    return;
  }
  int64_t bits = flags.ints.empty() ? 0 : flags.ints[0];
  bits = (bits & ~static_cast<int64_t>(MSGFLAG_HASATTACH | MSGFLAG_ASSOCIATED)) |
         (has_attachments ? MSGFLAG_HASATTACH : 0) | (row.associated ? MSGFLAG_ASSOCIATED : 0);
  flags = MakeLong(static_cast<LONG>(bits));
  (*props)[PROP_ID(PR_HASATTACH)] = MakeBool(has_attachments);
}

namespace {
// The bytes a message takes: the sum of its values and its parts'.
int64_t ImageSize(const MessageImage& image) {
  int64_t size = 0;
  for (const auto& [id, value] : image.props) {
    if (id != PROP_ID(PR_MESSAGE_SIZE)) size += static_cast<int64_t>(SerializedPropValSize(value));
  }
  for (const auto& recipient : image.recipients) size += static_cast<int64_t>(SerializedPropMapSize(recipient.props));
  for (const auto& [number, attach] : image.attachments) {
    size += static_cast<int64_t>(SerializedPropMapSize(attach.props));
    if (attach.embedded) size += ImageSize(*attach.embedded);
  }
  return size;
}

// The values a save stores for a message: its own, with its size.
PropMap SavedProps(const MessageImage& image) {
  PropMap props = image.props;
  props[PROP_ID(PR_MESSAGE_SIZE)] = MakeLong(image.Size());
  return props;
}

// Whether the recipients and attachments of image are those stored (the
// parts of the stored message, as loaded).
bool SameParts(const MessageImage& stored, const MessageImage& image) {
  if (stored.recipients.size() != image.recipients.size() || stored.attachments.size() != image.attachments.size()) {
    return false;
  }
  for (size_t i = 0; i < stored.recipients.size(); ++i) {
    if (stored.recipients[i].row_id != image.recipients[i].row_id ||
        stored.recipients[i].props != image.recipients[i].props) {
      return false;
    }
  }
  for (const auto& [number, attach] : image.attachments) {
    const auto found = stored.attachments.find(number);
    if (found == stored.attachments.end() || found->second.props != attach.props ||
        (found->second.embedded == nullptr) != (attach.embedded == nullptr)) {
      return false;
    }
    if (attach.embedded && (found->second.embedded->props != SavedProps(*attach.embedded) ||
                            !SameParts(*found->second.embedded, *attach.embedded))) {
      return false;
    }
  }
  return true;
}
}  // namespace

LONG MessageImage::Size() const {
  const int64_t size = preset_size >= 0 ? preset_size : ImageSize(*this);
  return static_cast<LONG>(std::min<int64_t>(size, std::numeric_limits<LONG>::max()));
}

// What one message may still take as it is read: how deep its embedded
// messages may go and how many bytes its values and its parts' may add.
// Both bound what a damaged or hostile source can make one message
// (an embedded message that is its own parent, parts that all name the
// same large value); the reader's bound keeps a message larger than it can
// take on from being read at all.
struct LocalStore::ImageBudget {
  int depth = 0;
  // The store's line for each part left out because it cannot be read.
  std::vector<std::string> left_out;
  uint64_t bytes = 0;
  uint64_t bytes_left = 0;
  // The bound is the reader's (the message is too large for it), not the
  // file's (the message is damaged).
  bool reader_bound = false;
  HRESULT Exceeded() const { return reader_bound ? MAPI_E_TOO_BIG : MAPI_E_TOO_COMPLEX; }
  // Exceeded() once the values pass the message's bytes.
  HRESULT Take(const PropMap& props) {
    const uint64_t size = SerializedPropMapSize(props) + kPartOverhead;
    if (size > bytes_left) return Exceeded();
    bytes_left -= size;
    return S_OK;
  }
  // Every part counts, its values or not: a part without values still
  // takes room in any file.
  static constexpr uint64_t kPartOverhead = 64;
};

LocalStore::ImageBudget LocalStore::NewBudget() const {
  ImageBudget budget;
  const StoreBase* base = file_->base();
  const uint64_t file_bytes = base != nullptr ? base->MaxMessageBytes() : std::numeric_limits<uint64_t>::max();
  budget.reader_bound = message_load_limit_ != 0 && message_load_limit_ < file_bytes;
  budget.bytes = budget.reader_bound ? message_load_limit_ : file_bytes;
  budget.bytes_left = budget.bytes;
  return budget;
}

HRESULT LocalStore::LoadMessageImage(int64_t id, MessageImage* image, std::vector<std::string>* left_out) {
  ImageBudget budget = NewBudget();
  StoreFile::ReadSnapshot snapshot(file_.get());
  const HRESULT hr = LoadImage(id, &budget, image);
  // What was done to the data as it was read is heard with the parts left
  // out, by every opener.
  StoreBase* base = file_->base();
  if (SUCCEEDED(hr) && base != nullptr) {
    for (std::string& line : base->ReadNotes(id)) {
      MapiTraceLine(line.c_str());
      budget.left_out.push_back(std::move(line));
    }
  }
  if (left_out != nullptr) *left_out = std::move(budget.left_out);
  return hr;
}

HRESULT LocalStore::LoadMessageParts(int64_t id, MessageImage* image) {
  ImageBudget budget = NewBudget();
  StoreFile::ReadSnapshot snapshot(file_.get());
  return LoadParts(id, &budget, image);
}

HRESULT LocalStore::LoadImage(int64_t id, ImageBudget* budget, MessageImage* image) {
  *image = MessageImage{};
  HRESULT hr = file_->LoadPropsWithin(id, budget->bytes_left, &image->props);
  if (hr == MAPI_E_TOO_BIG) hr = budget->Exceeded();
  if (SUCCEEDED(hr)) hr = budget->Take(image->props);
  if (SUCCEEDED(hr)) hr = LoadParts(id, budget, image);
  if (hr == MAPI_E_TOO_COMPLEX) {
    MapiTrace("Message 0x%llX nests embedded messages deeper than %d levels or holds more than %llu bytes",
              static_cast<unsigned long long>(id), kMaxEmbeddedDepth, static_cast<unsigned long long>(budget->bytes));
  } else if (hr == MAPI_E_TOO_BIG && budget->depth == 0) {
    MapiTrace("Message 0x%llX holds more than the %llu bytes one message may load; it is not read",
              static_cast<unsigned long long>(id), static_cast<unsigned long long>(budget->bytes));
  }
  return hr;
}

namespace {
// The sum of the sizes the attachments declare (PR_ATTACH_SIZE), read
// without their data.
uint64_t DeclaredAttachmentBytes(StoreFile* file, const std::vector<ObjectRow>& attachments) {
  uint64_t declared = 0;
  for (const ObjectRow& row : attachments) {
    PropMap size;
    if (FAILED(file->LoadSomeProps(row.id, {PROP_ID(PR_ATTACH_SIZE)}, &size))) continue;
    const auto found = size.find(PROP_ID(PR_ATTACH_SIZE));
    if (found != size.end() && !found->second.ints.empty() && found->second.ints[0] > 0) {
      declared += static_cast<uint64_t>(found->second.ints[0]);
    }
  }
  return declared;
}
}  // namespace

HRESULT LocalStore::LoadParts(int64_t id, ImageBudget* budget, MessageImage* image) {
  image->recipients.clear();
  image->attachments.clear();
  std::vector<ObjectRow> children;
  HRESULT hr = file_->ChildRows(id, MAPI_MAILUSER, &children);
  if (FAILED(hr)) return hr;
  for (const ObjectRow& row : children) {
    RecipientImage recipient;
    if (FAILED(hr = file_->LoadProps(row.id, &recipient.props)) || FAILED(hr = budget->Take(recipient.props))) {
      return hr;
    }
    recipient.row_id = row.number;
    image->next_row_id = std::max(image->next_row_id, row.number + 1);
    image->recipients.push_back(std::move(recipient));
  }
  if (FAILED(hr = file_->ChildRows(id, MAPI_ATTACH, &children))) return hr;
  // Attachments that declare more than the reader takes on refuse the
  // message before any of their data is read.
  if (budget->reader_bound && DeclaredAttachmentBytes(file_.get(), children) > budget->bytes_left) {
    return MAPI_E_TOO_BIG;
  }
  for (const ObjectRow& row : children) {
    AttachImage attach;
    attach.number = row.number;
    image->next_attach = std::max(image->next_attach, row.number + 1);
    hr = LoadAttachment(row.id, budget, &attach);
    if (hr == MAPI_E_TOO_COMPLEX || hr == MAPI_E_TOO_BIG || hr == E_OUTOFMEMORY) return hr;
    if (FAILED(hr)) {
      // One attachment that cannot be read is left out; the message and
      // its other parts stay readable.
      char line[160];
      std::snprintf(line, sizeof(line), "Attachment %u of message 0x%llX cannot be read (0x%08X); left out",
                    static_cast<unsigned>(row.number), static_cast<unsigned long long>(id), static_cast<unsigned>(hr));
      MapiTraceLine(line);
      budget->left_out.emplace_back(line);
      continue;
    }
    image->attachments[row.number] = std::move(attach);
  }
  return S_OK;
}

HRESULT LocalStore::LoadAttachment(int64_t id, ImageBudget* budget, AttachImage* attach) {
  HRESULT hr = file_->CheckFault("LoadAttachment", id, 0);
  if (SUCCEEDED(hr)) hr = file_->LoadPropsWithin(id, budget->bytes_left, &attach->props);
  if (hr == MAPI_E_TOO_BIG) return budget->Exceeded();
  if (FAILED(hr) || FAILED(hr = budget->Take(attach->props))) return hr;
  std::vector<int64_t> embedded;
  if (FAILED(hr = file_->Children(id, MAPI_MESSAGE, -1, &embedded))) return hr;
  if (embedded.empty()) return S_OK;
  if (budget->depth >= kMaxEmbeddedDepth) return MAPI_E_TOO_COMPLEX;
  ++budget->depth;
  attach->embedded = std::make_shared<MessageImage>();
  hr = LoadImage(embedded[0], budget, attach->embedded.get());
  --budget->depth;
  return hr;
}

HRESULT LocalStore::SaveMessageImage(int64_t id, const MessageImage& image) {
  HRESULT hr = file_->ReplaceProps(id, SavedProps(image));
  if (FAILED(hr)) return hr;
  // Parts are replaced all together, and only when they differ from the
  // stored ones: a save that changes the message's own values (a stamp)
  // leaves its recipients and attachments, and their pages, as they are.
  MessageImage stored;
  if (FAILED(hr = LoadMessageParts(id, &stored))) return hr;
  if (SameParts(stored, image)) return S_OK;
  std::vector<int64_t> old;
  for (ULONG kind : {MAPI_MAILUSER, MAPI_ATTACH}) {
    if (FAILED(hr = file_->Children(id, kind, -1, &old))) return hr;
    for (int64_t child : old) {
      if (FAILED(hr = file_->DeleteTree(child))) return hr;
    }
  }
  for (const auto& recipient : image.recipients) {
    int64_t child = 0;
    if (FAILED(hr = file_->NewObject(id, MAPI_MAILUSER, false, recipient.row_id, &child))) return hr;
    if (FAILED(hr = file_->ReplaceProps(child, recipient.props))) return hr;
  }
  for (const auto& [number, attach] : image.attachments) {
    int64_t child = 0;
    if (FAILED(hr = file_->NewObject(id, MAPI_ATTACH, false, number, &child))) return hr;
    if (FAILED(hr = file_->ReplaceProps(child, attach.props))) return hr;
    if (attach.embedded) {
      int64_t inner = 0;
      if (FAILED(hr = file_->NewObject(child, MAPI_MESSAGE, false, 0, &inner))) return hr;
      if (FAILED(hr = SaveMessageImage(inner, *attach.embedded))) return hr;
    }
  }
  return S_OK;
}

HRESULT LocalStore::SaveMessageValues(int64_t id, const MessageImage& image, const std::set<ULONG>& ids) {
  HRESULT hr = file_->SetProp(id, PROP_ID(PR_MESSAGE_SIZE), MakeLong(image.Size()));
  for (ULONG prop_id : ids) {
    if (FAILED(hr)) break;
    if (prop_id == PROP_ID(PR_MESSAGE_SIZE)) continue;
    const auto value = image.props.find(prop_id);
    hr = value != image.props.end() ? file_->SetProp(id, prop_id, value->second) : file_->DeleteProp(id, prop_id);
  }
  return hr;
}

HRESULT LocalStore::LoadMessageImageOnce(int64_t id, std::shared_ptr<MessageImage>* image) {
  const uint64_t stamp = file_->ChangeStamp();
  // The openers share the kept image: the first to change it changes a copy
  // (LocalMessage::MutableImage). Every opener hears of the parts left out,
  // the kept image's too.
  if (last_image_ && last_image_id_ == id && last_image_stamp_ == stamp) {
    for (const std::string& line : last_image_left_out_) MapiTraceLine(line.c_str());
    *image = last_image_;
    return S_OK;
  }
  last_image_.reset();
  last_image_left_out_.clear();
  auto loaded = std::make_shared<MessageImage>();
  std::vector<std::string> left_out;
  const HRESULT hr = LoadMessageImage(id, loaded.get(), &left_out);
  if (FAILED(hr)) return hr;
  // A message too large to keep (its attachments' data would stay in memory
  // until another message is read) is read again when opened again.
  if (ImageSize(*loaded) > kKeptImageBytes) {
    *image = std::move(loaded);
    return S_OK;
  }
  last_image_left_out_ = std::move(left_out);
  last_image_ = loaded;
  last_image_id_ = id;
  last_image_stamp_ = stamp;
  *image = std::move(loaded);
  return S_OK;
}

HRESULT LocalStore::OpenObject(int64_t id, ULONG flags, ULONG* object_type, IUnknown** out) {
  StoreFile::ReadSnapshot snapshot(file_.get());
  ObjectRow row;
  HRESULT hr = file_->GetObject(id, &row);
  if (hr == MAPI_E_NOT_FOUND) return MAPI_E_NOT_FOUND;
  if (FAILED(hr)) return hr;
  const bool writable = (flags & (MAPI_MODIFY | MAPI_BEST_ACCESS)) != 0;
  if (row.kind == MAPI_FOLDER) {
    *out = static_cast<IMAPIFolder*>(new LocalFolder(this, id, writable));
  } else if (row.kind == MAPI_MESSAGE) {
    ObjectRow parent;
    if (FAILED(hr = file_->GetObject(row.parent, &parent)) || parent.kind != MAPI_FOLDER) {
      return FAILED(hr) ? hr : MAPI_E_NOT_FOUND;  // embedded messages open through their attachment
    }
    std::shared_ptr<MessageImage> image;
    if (FAILED(hr = LoadMessageImageOnce(id, &image))) return hr;
    *out = static_cast<IMessage*>(
        new LocalMessage(this, id, row.parent, row.associated, writable, image, row.version, nullptr));
  } else {
    return MAPI_E_NOT_FOUND;
  }
  *object_type = row.kind;
  return S_OK;
}

HRESULT LocalStore::OpenEntry(ULONG cb, const ENTRYID* entry_id, const IID*, ULONG flags, ULONG* object_type,
                              IUnknown** out) {
  if (object_type != nullptr) *object_type = 0;
  if (out == nullptr || object_type == nullptr) return MAPI_E_INVALID_PARAMETER;
  *out = nullptr;
  std::lock_guard<std::recursive_mutex> guard(lock());
  file_->counters().open_entry++;
  HRESULT hr = file_->CheckFault("OpenEntry", 0, 0);
  if (FAILED(hr)) return hr;
  int64_t id = file_->root_id();
  if (cb != 0 && !ParseEntryId(file_->uid(), cb, entry_id, &id, file_->id_bytes())) return MAPI_E_INVALID_ENTRYID;
  if (id == 0) return MAPI_E_INVALID_ENTRYID;
  return OpenObject(id, flags, object_type, out);
}

HRESULT LocalStore::CompareEntryIDs(ULONG cb1, const ENTRYID* id1, ULONG cb2, const ENTRYID* id2, ULONG,
                                    ULONG* result) {
  if (result == nullptr) return MAPI_E_INVALID_PARAMETER;
  *result = 0;
  file_->counters().compare_entry_ids++;
  int64_t a = 0, b = 0;
  if (!ParseEntryId(file_->uid(), cb1, id1, &a, file_->id_bytes()) || !ParseEntryId(file_->uid(), cb2, id2, &b, file_->id_bytes())) {
    return MAPI_E_UNKNOWN_ENTRYID;
  }
  *result = a == b ? 1 : 0;
  return S_OK;
}

namespace {
// Receive folders are kept as store settings "receive:<lower-case class>".
std::string ReceiveKey(const char16_t* message_class) {
  std::string key = "receive:";
  if (message_class != nullptr) {
    for (char16_t c : FoldCase(Utf16ToUtf8(message_class))) key += Utf16ToUtf8(std::u16string(1, c));
  }
  return key;
}
}  // namespace

HRESULT LocalStore::GetReceiveFolder(const char16_t* message_class, ULONG, ULONG* cb, LPENTRYID* entry_id,
                                     char16_t** explicit_class) {
  if (cb != nullptr) *cb = 0;
  if (entry_id != nullptr) *entry_id = nullptr;
  if (explicit_class != nullptr) *explicit_class = nullptr;
  if (cb == nullptr || entry_id == nullptr) return MAPI_E_INVALID_PARAMETER;
  std::lock_guard<std::recursive_mutex> guard(lock());
  // The most specific class with a folder: "IPM.Note.X", then "IPM.Note", ..., then "".
  std::u16string wanted = message_class == nullptr ? std::u16string() : std::u16string(message_class);
  while (true) {
    int64_t folder = 0;
    HRESULT hr = file_->GetSetting(ReceiveKey(wanted.c_str()).c_str(), 0, &folder);
    if (FAILED(hr)) return hr;
    ObjectRow row;
    if (folder != 0 && SUCCEEDED(file_->GetObject(folder, &row))) {
      const std::string bytes = EntryIdOf(folder);
      void* block = nullptr;
      if (FAILED(hr = CopyBytesMore(bytes.data(), bytes.size(), nullptr, &block))) return hr;
      *cb = static_cast<ULONG>(bytes.size());
      *entry_id = static_cast<LPENTRYID>(block);
      if (explicit_class != nullptr && FAILED(hr = CopyUnicodeMore(wanted, nullptr, explicit_class))) {
        MAPIFreeBuffer(block);
        *entry_id = nullptr;
        return hr;
      }
      return S_OK;
    }
    if (wanted.empty()) {
      // A base may know its receive folder itself.
      if (file_->base() == nullptr || FAILED(hr = file_->base()->DefaultReceiveFolder(&folder))) {
        return MAPI_E_NOT_FOUND;
      }
      const std::string bytes = EntryIdOf(folder);
      void* block = nullptr;
      if (FAILED(hr = CopyBytesMore(bytes.data(), bytes.size(), nullptr, &block))) return hr;
      *cb = static_cast<ULONG>(bytes.size());
      *entry_id = static_cast<LPENTRYID>(block);
      return S_OK;
    }
    const size_t dot = wanted.rfind(u'.');
    wanted = dot == std::u16string::npos ? std::u16string() : wanted.substr(0, dot);
  }
}

HRESULT LocalStore::SetReceiveFolder(const char16_t* message_class, ULONG, ULONG cb, const ENTRYID* entry_id) {
  std::lock_guard<std::recursive_mutex> guard(lock());
  int64_t id = 0;
  if (cb != 0 && !ParseEntryId(file_->uid(), cb, entry_id, &id, file_->id_bytes())) return MAPI_E_INVALID_ENTRYID;
  return file_->PutSetting(ReceiveKey(message_class).c_str(), id);
}

HRESULT LocalStore::StoreLogoff(ULONG* flags) {
  if (flags != nullptr) *flags = 0;
  return S_OK;
}
