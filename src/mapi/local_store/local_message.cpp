/*
 * Holds an open message, its recipients and its attachments in memory as an image, and writes that
 * image to the store file when the message is saved. Tables and attachments share the image, and
 * whoever wants to change it while it is shared first takes a clone, so a reader keeps the state
 * it began with. An attachment changes its own copy, which its SaveChanges puts into the message;
 * the message's SaveChanges then takes it to the file. An embedded message adds one more step: its
 * save gives a clone to its attachment, so the inner message, the attachment and the outer message
 * must be saved in that order.
 */
#include <algorithm>
#include <mutex>

#include "mapi/local_store/local_objects.h"
#include "mapi/local_store/local_table.h"
#include "mapi/objects/mapi_tags.h"

namespace {

// The rows of a message's recipients or attachments, read where they lie
// in the message's image: the image is never changed while it is shared
// (a change goes to a clone), so the table still gives what the message
// held when it was made. A row adds its number and object type to its
// stored values.
class ImageRows : public RowSource {
 public:
  // The key is the attachment number or the recipient's row id. The pointer is borrowed from the
  // image given along with the rows, so rows must never point into a different one.
  struct Row {
    int64_t key;
    const PropMap* stored;
  };
  ImageRows(std::shared_ptr<const MessageImage> image, std::vector<Row> rows, ULONG key_id, LONG object_type)
      : image_(std::move(image)), rows_(std::move(rows)), key_id_(key_id), object_type_(object_type) {}

  HRESULT ListRows(std::vector<int64_t>* keys) override {
    keys->clear();
    for (const Row& row : rows_) keys->push_back(row.key);
    return S_OK;
  }
  // Copies the whole row, attachment data included. The number and object type are set after the
  // copy, so they win over stored values with the same ids.
  HRESULT ReadRow(int64_t key, PropMap* props) override {
    const Row* row = Find(key);
    if (row == nullptr) return S_FALSE;
    *props = *row->stored;
    (*props)[key_id_] = MakeLong(static_cast<LONG>(key));
    (*props)[PROP_ID(PR_OBJECT_TYPE)] = MakeLong(object_type_);
    return S_OK;
  }
  // Only the values asked for: a row of attachments holds their data.
  HRESULT ReadRowValues(int64_t key, const std::vector<ULONG>& ids, PropMap* props) override {
    props->clear();
    const Row* row = Find(key);
    if (row == nullptr) return S_FALSE;
    for (ULONG id : ids) {
      // The two computed ids are tested before the stored values, so they win here as in ReadRow.
      // An id the row does not have is simply left out of the result.
      if (id == key_id_) {
        (*props)[id] = MakeLong(static_cast<LONG>(key));
      } else if (id == PROP_ID(PR_OBJECT_TYPE)) {
        (*props)[id] = MakeLong(object_type_);
      } else if (const auto found = row->stored->find(id); found != row->stored->end()) {
        props->insert(*found);
      }
    }
    return S_OK;
  }
  HRESULT HasRow(int64_t key) override { return Find(key) != nullptr ? S_OK : S_FALSE; }

 private:
  // Null for a key that is not in the table; the callers turn that into S_FALSE, which FolderRows
  // also uses for a row that is gone.
  const Row* Find(int64_t key) const {
    for (const Row& row : rows_) {
      if (row.key == key) return &row;
    }
    return nullptr;
  }

  std::shared_ptr<const MessageImage> image_;  // holds what the rows point at
  std::vector<Row> rows_;
  ULONG key_id_;
  LONG object_type_;
};

}  // namespace


// An id of 0 means the message has no row yet, and a folder of 0 that it has no parent folder, as
// for an embedded message. The version is the one the image was read at and is compared with the
// file's on save.
LocalMessage::LocalMessage(LocalStore* store, int64_t id, int64_t folder, bool associated, bool writable,
                           std::shared_ptr<MessageImage> image, int64_t version, LocalAttach* parent_attach)
    : PropObjectBase(store),
      id_(id),
      folder_(folder),
      associated_(associated),
      writable_(writable),
      image_(std::move(image)),
      version_(version),
      created_(CurrentFiletime()),
      parent_attach_(parent_attach) {
  // Keeps the attachment alive for as long as the embedded message is open, since a save hands the
  // image to it. The destructor gives the reference back.
  if (parent_attach_ != nullptr) parent_attach_->AddRef();
}

LocalMessage::~LocalMessage() {
  if (parent_attach_ != nullptr) parent_attach_->Release();
}

// Must come before each change of the image. With a table open the count is 2, so this message
// moves to a clone and the table keeps the old image; the next change finds a count of 1 and works
// in place. Pointers into the image taken before the call may then belong to the old one. Hold the
// store's lock, as the count and the swap are separate steps.
MessageImage* LocalMessage::MutableImage() {
  if (image_.use_count() > 1) image_ = image_->Clone();
  return image_.get();
}

HRESULT LocalMessage::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return MAPI_E_INVALID_PARAMETER;
  *out = nullptr;
  if (iid == IID_IMessage || iid == IID_IMAPIProp || iid == IID_IUnknown) {
    AddRef();
    *out = static_cast<IMessage*>(this);
    return S_OK;
  }
  return MAPI_E_INTERFACE_NOT_SUPPORTED;
}

// A save without a keep-open flag closes the message. That is tested first, so a closed message
// reports MAPI_E_INVALID_OBJECT even if it was opened for writing.
HRESULT LocalMessage::CheckWritable() {
  if (closed_) return MAPI_E_INVALID_OBJECT;
  return writable_ ? S_OK : MAPI_E_NO_ACCESS;
}

namespace {

// The stored properties with these ids, and those the computed ones are
// made from.
PropMap SomeProps(const PropMap& stored, const std::vector<ULONG>& ids, std::initializer_list<ULONG> sources) {
  PropMap props;
  // An id that is not stored leaves no entry, and one named in both lists is taken once, as
  // emplace keeps what is already there.
  const auto take = [&](ULONG id) {
    const auto found = stored.find(id);
    if (found != stored.end()) props.emplace(id, found->second);
  };
  for (ULONG id : ids) take(id);
  for (ULONG id : sources) take(id);
  return props;
}

// The values AddComputedProps makes (or overrides) for a message.
bool IsComputedMessageProp(ULONG id) {
  // This list must name every id the computed path sets for a message. One left out would be
  // answered from the stored values alone by ReadSomeProps and StoredPropsFor, and could be
  // missing or stale.
  switch (id) {
    case PROP_ID(PR_ENTRYID):
    case PROP_ID(PR_RECORD_KEY):
    case PROP_ID(PR_INSTANCE_KEY):
    case PROP_ID(PR_SOURCE_KEY):
    case PROP_ID(PR_STORE_ENTRYID):
    case PROP_ID(PR_OBJECT_TYPE):
    case PROP_ID(PR_CREATION_TIME):
    case PROP_ID(PR_LAST_MODIFICATION_TIME):
    case PROP_ID(PR_PARENT_ENTRYID):
    case PROP_ID(PR_MESSAGE_FLAGS):
    case PROP_ID(PR_HASATTACH):
    case PROP_ID(PR_MESSAGE_SIZE):
      return true;
    default:
      return false;
  }
}

// The values LocalAttach::AddComputedProps makes for an attachment.
bool IsComputedAttachProp(ULONG id) {
  return id == PROP_ID(PR_ATTACH_NUM) || id == PROP_ID(PR_OBJECT_TYPE) || id == PROP_ID(PR_STORE_ENTRYID);
}

}  // namespace

HRESULT LocalMessage::ReadProps(PropMap* props) {
  *props = image_->props;
  return AddComputedProps(props);
}

HRESULT LocalMessage::ReadSomeProps(const std::vector<ULONG>& ids, PropMap* props) {
  *props = SomeProps(image_->props, ids, {PROP_ID(PR_MESSAGE_FLAGS), PROP_ID(PR_RECORD_KEY)});
  // Most reads ask for stored values only (a subject, an address): the
  // computed ones are made only when one of them is asked for.
  const bool computed = std::any_of(ids.begin(), ids.end(), [](ULONG id) { return IsComputedMessageProp(id); });
  // One computed id among those asked for brings in the whole computed set, so the map can hold
  // more than was asked.
  return computed ? AddComputedProps(props) : S_OK;
}

// Lets a caller read large values without a copy. Null means that a computed value is among the
// ids and ReadSomeProps must be used instead. The pointer is good only until the message next
// changes, since its image may be altered or replaced then.
const PropMap* LocalMessage::StoredPropsFor(const std::vector<ULONG>& ids) {
  return std::none_of(ids.begin(), ids.end(), IsComputedMessageProp) ? &image_->props : nullptr;
}

HRESULT LocalMessage::ReadPropTypes(PropMap* props) {
  // The stored values' types without their bytes (bodies, large named
  // values); the computed ones are added with their types alone (entry ids
  // and keys are not made), whatever a stored value of the same id held.
  props->clear();
  for (const auto& [id, value] : image_->props) {
    PropVal typed;
    typed.type = value.type;
    props->emplace_hint(props->end(), id, std::move(typed));
  }
  return AddComputedProps(props, true);
}

// A saved message of its own takes its computed values from its row in the file; a new or embedded
// one has no such row and gets them from the image. With types_only, the first path fills in types
// without the costly values.
HRESULT LocalMessage::AddComputedProps(PropMap* props, bool types_only) {
  if (id_ != 0 && parent_attach_ == nullptr) {
    // The row and the attachment check are read again only after a write to
    // the file: a reader asks for a few values at a time, many times.
    StoreFile* file = store_->file();
    // Taken before the reads: if a write comes in between, the remembered stamp is already old and
    // the next call reads again.
    const uint64_t stamp = file->ChangeStamp();
    if (!saved_read_ || saved_stamp_ != stamp) {
      const StoreFile::ReadSnapshot snapshot(file);
      // A row that cannot be read is not an error here; the message then falls through to the
      // values made from its image.
      saved_found_ = SUCCEEDED(file->GetObject(id_, &saved_row_));
      std::vector<int64_t> attachments;
      if (saved_found_) {
        const HRESULT hr = file->Children(id_, MAPI_ATTACH, -1, &attachments);
        // Returns before the stamp is stored, so the failed read is not remembered and the next
        // call tries again.
        if (FAILED(hr)) return hr;
      }
      saved_has_attachments_ = !attachments.empty();
      saved_stamp_ = stamp;
      saved_read_ = true;
    }
  }
  if (id_ != 0 && parent_attach_ == nullptr && saved_found_) {
    store_->AddObjectComputed(saved_row_, props, types_only);
    store_->AddMessageComputed(saved_row_, saved_has_attachments_, props, types_only);
    // A message of a base that does not carry its size gets it computed.
    if (props->count(PROP_ID(PR_MESSAGE_SIZE)) == 0) {
      (*props)[PROP_ID(PR_MESSAGE_SIZE)] = types_only ? PropVal{PT_LONG, {}, {}, {}} : MakeLong(image_->Size());
    }
  } else {
    // Not saved yet (or embedded): the size it has as it stands.
    (*props)[PROP_ID(PR_MESSAGE_SIZE)] = MakeLong(image_->Size());
    (*props)[PROP_ID(PR_OBJECT_TYPE)] = MakeLong(MAPI_MESSAGE);
    (*props)[PROP_ID(PR_STORE_ENTRYID)] = MakeBinary(store_->StoreEntryId());
    (*props)[PROP_ID(PR_CREATION_TIME)] = MakeSystime(created_);
    // An embedded message has no folder, so it gets no parent entry id at all rather than one made
    // from 0.
    if (folder_ != 0) (*props)[PROP_ID(PR_PARENT_ENTRYID)] = MakeBinary(store_->EntryIdOf(folder_));
    auto& flags = (*props)[PROP_ID(PR_MESSAGE_FLAGS)];
    int64_t bits = flags.ints.empty() ? 0 : flags.ints[0];
    // Adds to the stored bits: a read message (0x1) with an attachment (0x10) in the associated
    // list (0x40) gives 0x51.
    bits |= (image_->attachments.empty() ? 0 : MSGFLAG_HASATTACH) | (associated_ ? MSGFLAG_ASSOCIATED : 0);
    flags = MakeLong(static_cast<LONG>(bits));
    (*props)[PROP_ID(PR_HASATTACH)] = MakeBool(!image_->attachments.empty());
  }
  return S_OK;
}

// Changes the image in memory; the file waits for SaveChanges. Removed ids are recorded along with
// changed ones, so that a values-only save also learns of an id that no longer has a value.
HRESULT LocalMessage::WriteProps(const PropMap& changed, const std::vector<ULONG>& removed) {
  for (const auto& [id, value] : changed) {
    MutableImage()->props[id] = value;
    changed_ids_.insert(id);
  }
  for (ULONG id : removed) {
    MutableImage()->props.erase(id);
    changed_ids_.insert(id);
  }
  return S_OK;
}

HRESULT LocalMessage::SaveChanges(ULONG flags) {
  std::lock_guard<std::recursive_mutex> guard(store_->lock());
  HRESULT hr = CheckWritable();
  if (FAILED(hr)) return hr;
  StoreFile* file = store_->file();
  // The three save flags have the values 1, 2 and 4, so the mask gives a slot from 0 to 7 for each
  // combination; KEEP_OPEN_READWRITE with FORCE_SAVE counts in slot 6.
  file->counters().save_changes[flags & 7]++;
  if (FAILED(hr = file->CheckFault("SaveChanges", id_, 0))) return hr;
  if (parent_attach_ != nullptr) {
    // An embedded message's save goes into its attachment; only the top
    // message's save reaches the file.
    parent_attach_->TakeEmbedded(image_->Clone());
  } else {
    ObjectRow row;
    if (id_ != 0) {
      hr = file->GetObject(id_, &row);
      if (hr == MAPI_E_NOT_FOUND) return MAPI_E_OBJECT_DELETED;
      if (FAILED(hr)) return hr;
      // A message opened at version 3 is refused when the file meanwhile holds version 4, so
      // another writer's save is not lost unnoticed. FORCE_SAVE overrides this.
      if (row.version != version_ && (flags & FORCE_SAVE) == 0) return MAPI_E_OBJECT_CHANGED;
    } else {
      // A new message needs its folder to be there still, or its row would be created under a
      // parent that is gone.
      ObjectRow folder;
      hr = file->GetObject(folder_, &folder);
      if (hr == MAPI_E_NOT_FOUND) return MAPI_E_OBJECT_DELETED;
      if (FAILED(hr)) return hr;
    }
    // A stored message read at the version the file still holds, whose
    // recipients and attachments were left alone, differs from the file
    // only in the values it changed.
    const bool values_only = id_ != 0 && row.version == version_ && !parts_changed_;
    if (FAILED(hr = file->Begin())) return hr;
    // A local copy, so that a failed save leaves id_ at 0 and a new message can be saved again as
    // new.
    int64_t id = id_;
    if (id == 0) hr = file->NewObject(folder_, MAPI_MESSAGE, associated_, 0, &id);
    if (SUCCEEDED(hr)) {
      hr = values_only ? store_->SaveMessageValues(id, *image_, changed_ids_) : store_->SaveMessageImage(id, *image_);
    }
    if (SUCCEEDED(hr)) hr = file->Touch(id, CurrentFiletime(), true);
    if (SUCCEEDED(hr)) file->RunSaveHook();
    // The version the save gave, read inside its own transaction.
    ObjectRow saved;
    // Reading it after the commit could pick up a version that another writer had made in between,
    // and the next save would then overwrite that change without noticing.
    const bool saved_read = SUCCEEDED(hr) && SUCCEEDED(file->GetObject(id, &saved));
    if (SUCCEEDED(hr)) hr = file->Commit();
    // A failed commit ends here too. The changed ids and the parts mark are cleared only further
    // down, so a second attempt still writes everything.
    if (FAILED(hr)) {
      file->Rollback();
      return hr;
    }
    id_ = id;
    changed_ids_.clear();
    parts_changed_ = false;
    if (saved_read) version_ = saved.version;
    // A message kept open reads the size the save stored.
    MessageImage* image = MutableImage();
    image->props[PROP_ID(PR_MESSAGE_SIZE)] = MakeLong(image->Size());
  }
  // KEEP_OPEN_READWRITE wins when both flags are given. With neither, the message is closed to
  // further changes and saves. This applies to embedded messages as well.
  if ((flags & KEEP_OPEN_READWRITE) != 0) return S_OK;
  if ((flags & KEEP_OPEN_READONLY) != 0) writable_ = false;
  else closed_ = true;
  return S_OK;
}

HRESULT LocalMessage::OpenProperty(ULONG tag, const IID* iid, ULONG, ULONG flags, void** out) {
  if (out == nullptr) return MAPI_E_INVALID_PARAMETER;
  *out = nullptr;
  if (iid == nullptr || *iid != IID_IStream) return MAPI_E_NO_SUPPORT;
  return DoOpenStream(tag, flags, out);
}

HRESULT LocalMessage::GetAttachmentTable(ULONG, IMAPITable** table) {
  if (table == nullptr) return MAPI_E_INVALID_PARAMETER;
  *table = nullptr;
  std::lock_guard<std::recursive_mutex> guard(store_->lock());
  std::vector<ImageRows::Row> rows;
  // The rows point at the attachments inside the image. The table gets the same image, so its
  // count goes above 1 and a later change of the message leaves these addresses alone.
  for (const auto& [number, attach] : image_->attachments) rows.push_back({number, &attach.props});
  return CreateLocalTable(store_,
                          std::make_unique<ImageRows>(image_, std::move(rows), PROP_ID(PR_ATTACH_NUM), MAPI_ATTACH),
                          {PR_ATTACH_NUM, PR_ATTACH_METHOD, PR_ATTACH_FILENAME_W}, table);
}

HRESULT LocalMessage::GetRecipientTable(ULONG, IMAPITable** table) {
  if (table == nullptr) return MAPI_E_INVALID_PARAMETER;
  *table = nullptr;
  std::lock_guard<std::recursive_mutex> guard(store_->lock());
  std::vector<ImageRows::Row> rows;
  for (const auto& recipient : image_->recipients) rows.push_back({recipient.row_id, &recipient.props});
  return CreateLocalTable(store_,
                          std::make_unique<ImageRows>(image_, std::move(rows), PROP_ID(PR_ROWID), MAPI_MAILUSER),
                          {PR_ROWID, PR_DISPLAY_NAME_W, PR_EMAIL_ADDRESS_W, PR_RECIPIENT_TYPE}, table);
}

HRESULT LocalMessage::ModifyRecipients(ULONG flags, const ADRLIST* recipients) {
  if (recipients == nullptr) return MAPI_E_INVALID_PARAMETER;
  std::lock_guard<std::recursive_mutex> guard(store_->lock());
  HRESULT hr = CheckWritable();
  if (FAILED(hr)) return hr;
  // The work is done on a copy that replaces the list at the end, so an entry that fails halfway
  // leaves the message's recipients as they were.
  std::vector<RecipientImage> result = image_->recipients;
  ULONG next = image_->next_row_id;
  // Zero flags replace the whole list and restart the numbering: three entries get the row ids 0,
  // 1 and 2, and the next one added gets 3.
  if (flags == 0) {
    result.clear();
    next = 0;
  }
  for (ULONG i = 0; i < recipients->cEntries; ++i) {
    const ADRENTRY& entry = recipients->aEntries[i];
    PropMap props;
    LONG row_id = -1;
    for (ULONG p = 0; p < entry.cValues; ++p) {
      const SPropValue& value = entry.rgPropVals[p];
      // The row id says which recipient is meant and is not stored among its values. It stays -1
      // when the entry has none. For an added recipient it is ignored, and the next free number is
      // given.
      if (PROP_ID(value.ulPropTag) == PROP_ID(PR_ROWID)) {
        row_id = value.Value.l;
        continue;
      }
      // These types carry no value, so such a property is left out of the recipient.
      if (PROP_TYPE(value.ulPropTag) == PT_NULL || PROP_TYPE(value.ulPropTag) == PT_ERROR) continue;
      PropVal stored;
      if (FAILED(hr = PropValFromSPropValue(value, &stored))) return hr;
      props[PROP_ID(value.ulPropTag)] = std::move(stored);
    }
    if (flags == 0 || (flags & MODRECIP_ADD) != 0) {
      result.push_back(RecipientImage{next++, std::move(props)});
      continue;
    }
    auto it = std::find_if(result.begin(), result.end(),
                           [row_id](const RecipientImage& r) { return static_cast<LONG>(r.row_id) == row_id; });
    if (it == result.end()) return MAPI_E_NOT_FOUND;
    // The other recipients keep their row ids, and next is not lowered, so a removed number is not
    // given out again. A modification replaces all of the recipient's values instead of merging
    // them, so the entry must be complete.
    if ((flags & MODRECIP_REMOVE) != 0) result.erase(it);
    else it->props = std::move(props);
  }
  MessageImage* image = MutableImage();
  image->recipients = std::move(result);
  image->next_row_id = next;
  parts_changed_ = true;
  return S_OK;
}

// Without MAPI_MODIFY or MAPI_BEST_ACCESS the attachment is read-only even if the message can be
// written.
HRESULT LocalMessage::OpenAttach(ULONG number, const IID*, ULONG flags, IAttach** attach) {
  if (attach == nullptr) return MAPI_E_INVALID_PARAMETER;
  *attach = nullptr;
  std::lock_guard<std::recursive_mutex> guard(store_->lock());
  const auto it = image_->attachments.find(number);
  if (it == image_->attachments.end()) return MAPI_E_NOT_FOUND;
  // The attachment reads the image this message holds, its data included,
  // until it changes; a change of the message meanwhile changes a copy of
  // that image (MutableImage), as the attachment still holds it.
  const bool writable = writable_ && !closed_ && (flags & (MAPI_MODIFY | MAPI_BEST_ACCESS)) != 0;
  *attach = new LocalAttach(store_, this, image_, &it->second, writable);
  return S_OK;
}

HRESULT LocalMessage::CopyPartsTo(const SPropTagArray* excluded, const IID* iid, void* destination) {
  // A destination that is not a message of this kind, or is this message itself, gets no parts
  // from here, and that counts as success.
  if (iid == nullptr || *iid != IID_IMessage || destination == nullptr) return S_OK;
  auto* target = dynamic_cast<LocalMessage*>(static_cast<IMessage*>(destination));
  if (target == nullptr || target == this) return S_OK;
  bool recipients = true;
  bool attachments = true;
  for (ULONG i = 0; excluded != nullptr && i < excluded->cValues; ++i) {
    if (PROP_ID(excluded->aulPropTag[i]) == PROP_ID(PR_MESSAGE_RECIPIENTS)) recipients = false;
    if (PROP_ID(excluded->aulPropTag[i]) == PROP_ID(PR_MESSAGE_ATTACHMENTS)) attachments = false;
  }
  std::lock_guard<std::recursive_mutex> guard(store_->lock());
  // The lock is recursive, so taking it twice is fine when both messages belong to the same store.
  std::lock_guard<std::recursive_mutex> target_guard(target->store_->lock());
  HRESULT hr = target->CheckWritable();
  if (FAILED(hr)) return hr;
  MessageImage* into = target->MutableImage();
  target->parts_changed_ = true;
  if (recipients) {
    for (const RecipientImage& recipient : image_->recipients) {
      // The copies are added to what the target holds and numbered by the target's counter: if its
      // next row id is 2, two recipients become 2 and 3. Attachments are renumbered the same way
      // below.
      into->recipients.push_back(RecipientImage{into->next_row_id++, recipient.props});
    }
  }
  if (attachments) {
    for (const auto& [number, attach] : image_->attachments) {
      AttachImage copy = attach;
      copy.number = into->next_attach++;
      // Copying an attachment copies only the pointer to its embedded message; without the clone
      // both messages would share one image.
      if (copy.embedded) copy.embedded = copy.embedded->Clone();
      into->attachments[copy.number] = std::move(copy);
    }
  }
  return S_OK;
}

HRESULT LocalMessage::CreateAttach(const IID*, ULONG, ULONG* number, IAttach** attach) {
  if (number != nullptr) *number = 0;
  if (attach == nullptr || number == nullptr) return MAPI_E_INVALID_PARAMETER;
  *attach = nullptr;
  std::lock_guard<std::recursive_mutex> guard(store_->lock());
  HRESULT hr = CheckWritable();
  if (FAILED(hr)) return hr;
  AttachImage image;
  // The number is reserved at once, but the attachment joins the message only with its own
  // SaveChanges. One that is released unsaved leaves a gap in the numbers.
  image.number = MutableImage()->next_attach++;
  *number = image.number;
  *attach = new LocalAttach(store_, this, std::move(image), true);
  return S_OK;
}

HRESULT LocalMessage::DeleteAttach(ULONG number, ULONG, void*, ULONG) {
  std::lock_guard<std::recursive_mutex> guard(store_->lock());
  HRESULT hr = CheckWritable();
  if (FAILED(hr)) return hr;
  // Tested on the shared image first, so an unknown number does not cause a clone. The counter is
  // not lowered after a deletion, and a deleted number is not handed out again.
  if (image_->attachments.count(number) == 0) return MAPI_E_NOT_FOUND;
  MutableImage()->attachments.erase(number);
  parts_changed_ = true;
  return S_OK;
}

HRESULT LocalMessage::SetReadFlag(ULONG flags) {
  std::lock_guard<std::recursive_mutex> guard(store_->lock());
  auto& value = MutableImage()->props[PROP_ID(PR_MESSAGE_FLAGS)];
  int64_t bits = value.ints.empty() ? 0 : value.ints[0];
  bits = (flags & CLEAR_READ_FLAG) != 0 ? (bits & ~static_cast<int64_t>(MSGFLAG_READ)) : (bits | MSGFLAG_READ);
  value = MakeLong(static_cast<LONG>(bits));
  // A new or embedded message has no row of its own to write to; its flag travels with the next
  // save.
  if (id_ == 0 || parent_attach_ != nullptr) return S_OK;
  // The read state reaches the file at once, as SetReadFlags does.
  return store_->file()->SetProp(id_, PROP_ID(PR_MESSAGE_FLAGS), value);
}

// For a new attachment, which owns its image from the start. The image pointer is taken from own_,
// so own_ must be declared before image_ in the class, as members are initialised in that order.
LocalAttach::LocalAttach(LocalStore* store, LocalMessage* message, AttachImage image, bool writable)
    : PropObjectBase(store),
      message_(message),
      own_(std::make_unique<AttachImage>(std::move(image))),
      image_(own_.get()),
      writable_(writable) {
  // The message must live as long as the attachment, whose SaveChanges writes into it; the
  // destructor releases this reference.
  message_->AddRef();
}

// For an attachment opened from a message: it reads in place, with no copy of its data. The image
// pointer lies inside owner, which is held to keep it valid.
LocalAttach::LocalAttach(LocalStore* store, LocalMessage* message, std::shared_ptr<const MessageImage> owner,
                         const AttachImage* image, bool writable)
    : PropObjectBase(store), message_(message), owner_(std::move(owner)), image_(image), writable_(writable) {
  message_->AddRef();
}

AttachImage* LocalAttach::MutableImage() {
  // The order matters: the copy is made and image_ turned to it before owner_ is let go, as that
  // may free what image_ pointed at. Letting go also lowers the count on the message's image, so
  // the message may again change it in place.
  if (!own_) {
    // The embedded message is never changed where it lies: its openers and
    // saves each take a clone of it.
    own_ = std::make_unique<AttachImage>(*image_);
    image_ = own_.get();
    owner_.reset();
  }
  return own_.get();
}

LocalAttach::~LocalAttach() { message_->Release(); }

HRESULT LocalAttach::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return MAPI_E_INVALID_PARAMETER;
  *out = nullptr;
  if (iid == IID_IAttachment || iid == IID_IMAPIProp || iid == IID_IUnknown) {
    AddRef();
    *out = static_cast<IAttach*>(this);
    return S_OK;
  }
  return MAPI_E_INTERFACE_NOT_SUPPORTED;
}

HRESULT LocalAttach::CheckWritable() { return writable_ ? S_OK : MAPI_E_NO_ACCESS; }

HRESULT LocalAttach::ReadSomeProps(const std::vector<ULONG>& ids, PropMap* props) {
  *props = SomeProps(image_->props, ids, {});
  // A converter asks for a name, a method or the data, value by value: the
  // computed values are made only when one of them is asked for.
  if (std::any_of(ids.begin(), ids.end(), IsComputedAttachProp)) AddComputedProps(props);
  return S_OK;
}

// As for a message, null sends the caller to ReadSomeProps, and the pointer is good only until the
// attachment changes, when image_ may move to a copy.
const PropMap* LocalAttach::StoredPropsFor(const std::vector<ULONG>& ids) {
  return std::none_of(ids.begin(), ids.end(), IsComputedAttachProp) ? &image_->props : nullptr;
}

HRESULT LocalAttach::ReadProps(PropMap* props) {
  *props = image_->props;
  AddComputedProps(props);
  return S_OK;
}

// Every id it sets is one IsComputedAttachProp names.
void LocalAttach::AddComputedProps(PropMap* props) {
  (*props)[PROP_ID(PR_ATTACH_NUM)] = MakeLong(static_cast<LONG>(image_->number));
  (*props)[PROP_ID(PR_OBJECT_TYPE)] = MakeLong(MAPI_ATTACH);
  (*props)[PROP_ID(PR_STORE_ENTRYID)] = MakeBinary(store_->StoreEntryId());
}

HRESULT LocalAttach::WriteProps(const PropMap& changed, const std::vector<ULONG>& removed) {
  // Fetched once, as the own copy stays in place once made. The message sees none of these changes
  // before SaveChanges.
  AttachImage* image = MutableImage();
  for (const auto& [id, value] : changed) image->props[id] = value;
  for (ULONG id : removed) image->props.erase(id);
  return S_OK;
}

HRESULT LocalAttach::SaveChanges(ULONG) {
  std::lock_guard<std::recursive_mutex> guard(store_->lock());
  HRESULT hr = CheckWritable();
  if (FAILED(hr)) return hr;
  // The attachment may outlive the message's writable state: once the message is saved without a
  // keep-open flag, its attachments can no longer be saved into it.
  if (FAILED(hr = message_->CheckWritable())) return hr;
  AttachImage copy = *image_;
  // The message gets its own clone, so the attachment stays open and may take a new embedded
  // message without touching what was saved.
  if (copy.embedded) copy.embedded = copy.embedded->Clone();
  MessageImage* parent = message_->image();
  parent->attachments[image_->number] = std::move(copy);
  // Keeps the counter above each number in use: saving number 4 while the counter stands at 3
  // raises it to 5, and a counter already higher is left alone.
  parent->next_attach = std::max(parent->next_attach, image_->number + 1);
  // Needed for a message that is already stored: without the mark its next save could write
  // changed values only and leave this attachment out.
  message_->PartsChanged();
  return S_OK;
}

void LocalAttach::TakeEmbedded(std::shared_ptr<MessageImage> image) { MutableImage()->embedded = std::move(image); }

HRESULT LocalAttach::OpenProperty(ULONG tag, const IID* iid, ULONG, ULONG flags, void** out) {
  if (out == nullptr) return MAPI_E_INVALID_PARAMETER;
  *out = nullptr;
  if (iid == nullptr) return MAPI_E_INVALID_PARAMETER;
  if (PROP_ID(tag) == PROP_ID(PR_ATTACH_DATA_OBJ) && *iid == IID_IMessage) {
    std::lock_guard<std::recursive_mutex> guard(store_->lock());
    const bool create = (flags & MAPI_CREATE) != 0;
    if (!image_->embedded && !create) return MAPI_E_NOT_FOUND;
    // MAPI_CREATE keeps an embedded message that is already there and makes an empty one
    // otherwise. Either way the attachment's method is set to match, in its own copy.
    if (create) {
      HRESULT hr = CheckWritable();
      if (FAILED(hr)) return hr;
      AttachImage* image = MutableImage();
      if (!image->embedded) image->embedded = std::make_shared<MessageImage>();
      image->props[PROP_ID(PR_ATTACH_METHOD)] = MakeLong(ATTACH_EMBEDDED_MSG);
    }
    // The embedded message is opened on a clone, with id and folder 0 and this attachment as its
    // parent, so its changes stay apart until its SaveChanges passes them back through
    // TakeEmbedded.
    const bool writable = writable_ && (flags & (MAPI_MODIFY | MAPI_CREATE)) != 0;
    *out = static_cast<IMessage*>(
        new LocalMessage(store_, 0, 0, false, writable, image_->embedded->Clone(), 0, this));
    return S_OK;
  }
  if (*iid != IID_IStream) return MAPI_E_NO_SUPPORT;
  return DoOpenStream(tag, flags, out);
}
