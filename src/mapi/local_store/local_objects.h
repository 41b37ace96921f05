// The objects of a local store: the store itself, folders (whose changes
// reach the file at once), and transacted messages and attachments (whose
// changes stay on the open object until SaveChanges).
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "mapi/objects/prop_object.h"
#include "mapi/local_store/store_file.h"

struct MessageImage;

struct RecipientImage {
  ULONG row_id = 0;
  PropMap props;
};
struct AttachImage {
  ULONG number = 0;
  PropMap props;
  std::shared_ptr<MessageImage> embedded;  // PR_ATTACH_DATA_OBJ
};
// A message with its recipients and attachments, as loaded or as edited.
struct MessageImage {
  PropMap props;
  std::vector<RecipientImage> recipients;
  std::map<ULONG, AttachImage> attachments;
  ULONG next_row_id = 0;
  ULONG next_attach = 0;
  int64_t preset_size = -1;  // the importer's PR_MESSAGE_SIZE

  std::shared_ptr<MessageImage> Clone() const;
  // PR_MESSAGE_SIZE as a save stores it: the importer's size when one was
  // given, else the bytes of the message's values and of its parts' (the
  // size property itself not counted).
  LONG Size() const;
};

class LocalStore : public IMsgStore, public PropObjectBase {
 public:
  static HRESULT Create(const std::string& path, LocalStore** out);
  static HRESULT Open(const std::string& path, LocalStore** out);
  // A store over a read-only base, its changes kept in the overlay file.
  static HRESULT OpenOverlay(const std::string& overlay_path, std::unique_ptr<StoreBase> base, LocalStore** out);

  HRESULT QueryInterface(REFIID iid, void** out) override;
  VX_PROP_OBJECT_METHODS
  HRESULT SaveChanges(ULONG) override { return S_OK; }
  HRESULT OpenProperty(ULONG tag, const IID* iid, ULONG options, ULONG flags, void** out) override;
  HRESULT OpenEntry(ULONG cb, const ENTRYID* entry_id, const IID* iid, ULONG flags, ULONG* object_type,
                    IUnknown** out) override;
  HRESULT CompareEntryIDs(ULONG cb1, const ENTRYID* id1, ULONG cb2, const ENTRYID* id2, ULONG flags,
                          ULONG* result) override;
  HRESULT GetReceiveFolder(const char16_t* message_class, ULONG flags, ULONG* cb, LPENTRYID* entry_id,
                           char16_t** explicit_class) override;
  HRESULT SetReceiveFolder(const char16_t* message_class, ULONG flags, ULONG cb, const ENTRYID* entry_id) override;
  HRESULT StoreLogoff(ULONG* flags) override;

  HRESULT ReadProps(PropMap* props) override;
  HRESULT WriteProps(const PropMap& changed, const std::vector<ULONG>& removed) override;
  HRESULT CheckWritable() override { return S_OK; }
  int64_t FaultObjectId() const override { return 0; }

  StoreFile* file() { return file_.get(); }
  std::recursive_mutex& lock() { return file_->lock(); }
  std::string EntryIdOf(int64_t id) const { return MakeEntryId(file_->uid(), id, file_->id_bytes()); }
  std::string StoreEntryId() const { return MakeEntryId(file_->uid(), 0, file_->id_bytes()); }
  // The computed properties of any object of the store, added to props; a
  // folder's counts of its contents only with counts (they take a walk over
  // its messages), a message's flags and whether it has attachments only
  // with message_flags (they take a list of its attachments). A value that
  // cannot be computed is left out.
  // With only, those of AddObjectComputed are limited to its ids.
  HRESULT AddComputed(const ObjectRow& row, PropMap* props, bool counts = true, bool message_flags = true,
                      const std::vector<ULONG>* only = nullptr);
  // Those every object has (entry id, keys, type, times, parent). With
  // types_only, each with its type and no value: the same ids, for a list;
  // with only, those of its ids alone.
  void AddObjectComputed(const ObjectRow& row, PropMap* props, bool types_only = false,
                         const std::vector<ULONG>* only = nullptr);
  // Whether AddObjectComputed gives row the value of id whatever the file
  // holds for it: a read of the row's stored values can leave it out.
  bool ComputedOverStored(const ObjectRow& row, ULONG id) const;
  // Those of a message, given whether it has attachments.
  void AddMessageComputed(const ObjectRow& row, bool has_attachments, PropMap* props, bool types_only = false);
  // left_out (when given) gets the store's line for each part left out
  // because it cannot be read.
  HRESULT LoadMessageImage(int64_t id, MessageImage* image, std::vector<std::string>* left_out = nullptr);
  // Only the recipients and attachments (with their embedded messages).
  HRESULT LoadMessageParts(int64_t id, MessageImage* image);
  HRESULT SaveMessageImage(int64_t id, const MessageImage& image);
  // Writes only the message's own values with these ids (and its size) as
  // the image holds them, removing those it no longer holds: the save of a
  // message whose other values and parts are as the file keeps them.
  HRESULT SaveMessageValues(int64_t id, const MessageImage& image, const std::set<ULONG>& ids);
  HRESULT OpenObject(int64_t id, ULONG flags, ULONG* object_type, IUnknown** out);

 private:
  LocalStore() : PropObjectBase(nullptr) {}
  static HRESULT Wrap(HRESULT hr, std::unique_ptr<StoreFile> file, LocalStore** out);
  // The message image this store read last, as read at the file's change
  // stamp: a message opened again before anything is written (the upload
  // opens it to walk and again to translate) is given it instead of being
  // read from the file once more. Its openers share it until one of them
  // changes it (LocalMessage copies it first). One larger than
  // kKeptImageBytes is not kept: it would hold its attachments' data for as
  // long as no other message is read.
  HRESULT LoadMessageImageOnce(int64_t id, std::shared_ptr<MessageImage>* image);
  static constexpr int64_t kKeptImageBytes = int64_t{1} << 20;
  struct ImageBudget;
  // The budget of one message: the most bytes the file's base can hold in
  // one (more is damage) or the reader's bound (PR_MAX_MESSAGE_LOAD_BYTES),
  // whichever is less.
  ImageBudget NewBudget() const;
  // LoadMessageImage and LoadMessageParts within the budget of the message
  // being read; MAPI_E_TOO_COMPLEX when it is spent.
  HRESULT LoadImage(int64_t id, ImageBudget* budget, MessageImage* image);
  HRESULT LoadParts(int64_t id, ImageBudget* budget, MessageImage* image);
  HRESULT LoadAttachment(int64_t id, ImageBudget* budget, AttachImage* attach);
  std::unique_ptr<StoreFile> file_;
  // PR_MAX_MESSAGE_LOAD_BYTES; 0 for none.
  uint64_t message_load_limit_ = 0;
  int64_t last_image_id_ = 0;
  uint64_t last_image_stamp_ = 0;
  std::shared_ptr<MessageImage> last_image_;
  std::vector<std::string> last_image_left_out_;
};

class LocalFolder : public IMAPIFolder, public PropObjectBase {
 public:
  LocalFolder(LocalStore* store, int64_t id, bool writable) : PropObjectBase(store), id_(id), writable_(writable) {}

  HRESULT QueryInterface(REFIID iid, void** out) override;
  VX_PROP_OBJECT_METHODS
  HRESULT SaveChanges(ULONG) override { return S_OK; }
  HRESULT OpenProperty(ULONG tag, const IID* iid, ULONG options, ULONG flags, void** out) override;
  HRESULT GetContentsTable(ULONG flags, IMAPITable** table) override;
  HRESULT GetHierarchyTable(ULONG flags, IMAPITable** table) override;
  HRESULT OpenEntry(ULONG cb, const ENTRYID* entry_id, const IID* iid, ULONG flags, ULONG* object_type,
                    IUnknown** out) override;
  HRESULT CreateMessage(const IID* iid, ULONG flags, IMessage** message) override;
  HRESULT CopyMessages(const ENTRYLIST* messages, const IID* iid, void* destination, ULONG ui_param, void* progress,
                       ULONG flags) override;
  HRESULT DeleteMessages(const ENTRYLIST* messages, ULONG ui_param, void* progress, ULONG flags) override;
  HRESULT CreateFolder(ULONG folder_type, const char16_t* name, const char16_t* comment, const IID* iid, ULONG flags,
                       IMAPIFolder** folder) override;
  HRESULT CopyFolder(ULONG cb, const ENTRYID* entry_id, const IID* iid, void* destination, const char16_t* new_name,
                     ULONG ui_param, void* progress, ULONG flags) override;
  HRESULT DeleteFolder(ULONG cb, const ENTRYID* entry_id, ULONG ui_param, void* progress, ULONG flags) override;
  HRESULT SetReadFlags(const ENTRYLIST* messages, ULONG ui_param, void* progress, ULONG flags) override;
  HRESULT GetMessageStatus(ULONG cb, const ENTRYID* entry_id, ULONG flags, ULONG* status) override;
  HRESULT EmptyFolder(ULONG ui_param, void* progress, ULONG flags) override;

  HRESULT ReadProps(PropMap* props) override;
  HRESULT ReadSomeProps(const std::vector<ULONG>& ids, PropMap* props) override;
  HRESULT WriteProps(const PropMap& changed, const std::vector<ULONG>& removed) override;
  HRESULT CheckWritable() override;
  int64_t FaultObjectId() const override { return id_; }
  int64_t id() const { return id_; }

 private:
  // All stored values, or at least those with ids when given.
  HRESULT ReadFolderProps(bool counts, const std::vector<ULONG>* ids, PropMap* props);

  int64_t id_;
  bool writable_;
};

class LocalAttach;

class LocalMessage : public IMessage, public PropObjectBase {
 public:
  // A saved message (id != 0), a new one (id 0) in folder, or an embedded
  // one whose saves go to parent_attach.
  LocalMessage(LocalStore* store, int64_t id, int64_t folder, bool associated, bool writable,
               std::shared_ptr<MessageImage> image, int64_t version, LocalAttach* parent_attach);
  ~LocalMessage() override;

  HRESULT QueryInterface(REFIID iid, void** out) override;
  VX_PROP_OBJECT_METHODS
  HRESULT SaveChanges(ULONG flags) override;
  HRESULT OpenProperty(ULONG tag, const IID* iid, ULONG options, ULONG flags, void** out) override;
  HRESULT GetAttachmentTable(ULONG flags, IMAPITable** table) override;
  HRESULT OpenAttach(ULONG number, const IID* iid, ULONG flags, IAttach** attach) override;
  HRESULT CreateAttach(const IID* iid, ULONG flags, ULONG* number, IAttach** attach) override;
  HRESULT DeleteAttach(ULONG number, ULONG ui_param, void* progress, ULONG flags) override;
  HRESULT GetRecipientTable(ULONG flags, IMAPITable** table) override;
  HRESULT ModifyRecipients(ULONG flags, const ADRLIST* recipients) override;
  HRESULT SubmitMessage(ULONG) override { return MAPI_E_NO_SUPPORT; }
  HRESULT SetReadFlag(ULONG flags) override;

  HRESULT ReadProps(PropMap* props) override;
  HRESULT ReadSomeProps(const std::vector<ULONG>& ids, PropMap* props) override;
  const PropMap* StoredPropsFor(const std::vector<ULONG>& ids) override;
  HRESULT ReadPropTypes(PropMap* props) override;
  HRESULT WriteProps(const PropMap& changed, const std::vector<ULONG>& removed) override;
  HRESULT CheckWritable() override;
  int64_t FaultObjectId() const override { return id_; }
  // Into another message of this library: the recipients and the
  // attachments (embedded messages copied whole), appended to the target's,
  // unless PR_MESSAGE_RECIPIENTS or PR_MESSAGE_ATTACHMENTS is excluded.
  HRESULT CopyPartsTo(const SPropTagArray* excluded, const IID* iid, void* destination) override;

  // The importer keeps the message size its source gave.
  void PresetMessageSize(int64_t size) { MutableImage()->preset_size = size; }
  // The image, for a change: see MutableImage.
  MessageImage* image() { return MutableImage(); }
  // An attachment was saved into the image.
  void PartsChanged() { parts_changed_ = true; }
  int64_t id() const { return id_; }

 private:
  int64_t id_;
  int64_t folder_;
  bool associated_;
  bool writable_;
  bool closed_ = false;
  std::shared_ptr<MessageImage> image_;
  int64_t version_;
  int64_t created_;
  LocalAttach* parent_attach_;
  // The image the store may share with its other openers (the kept image):
  // every change goes through here, and a shared image is copied first, so
  // no opener's change reaches another opener or a later open.
  MessageImage* MutableImage();
  // What changed in the image since it was read from the file or saved:
  // the ids of values written or removed, and whether the recipients or
  // attachments changed. A save of a stored message that changed only
  // values writes only those.
  std::set<ULONG> changed_ids_;
  bool parts_changed_ = false;
  // The saved message's row and whether it has attachments, as read at
  // the file's change stamp saved_stamp_ (reads of values ask for them
  // each time).
  bool saved_read_ = false;
  uint64_t saved_stamp_ = 0;
  bool saved_found_ = false;
  ObjectRow saved_row_;
  bool saved_has_attachments_ = false;

  // Adds the computed properties to stored ones.
  // With types_only, the computed values' types without their values.
  HRESULT AddComputedProps(PropMap* props, bool types_only = false);
};

class LocalAttach : public IAttach, public PropObjectBase {
 public:
  // A new attachment, or one of its own.
  LocalAttach(LocalStore* store, LocalMessage* message, AttachImage image, bool writable);
  // One of the message's attachments as its image holds it: read where it
  // lies (the image kept alive by owner) until the attachment changes.
  LocalAttach(LocalStore* store, LocalMessage* message, std::shared_ptr<const MessageImage> owner,
              const AttachImage* image, bool writable);
  ~LocalAttach() override;

  HRESULT QueryInterface(REFIID iid, void** out) override;
  VX_PROP_OBJECT_METHODS
  HRESULT SaveChanges(ULONG flags) override;
  HRESULT OpenProperty(ULONG tag, const IID* iid, ULONG options, ULONG flags, void** out) override;

  HRESULT ReadProps(PropMap* props) override;
  HRESULT ReadSomeProps(const std::vector<ULONG>& ids, PropMap* props) override;
  const PropMap* StoredPropsFor(const std::vector<ULONG>& ids) override;
  HRESULT WriteProps(const PropMap& changed, const std::vector<ULONG>& removed) override;
  HRESULT CheckWritable() override;
  int64_t FaultObjectId() const override { return 0; }

  // An embedded message's save.
  void TakeEmbedded(std::shared_ptr<MessageImage> image);

 private:
  // Adds the computed properties to stored ones.
  void AddComputedProps(PropMap* props);

  // The image every change goes through: one read where it lies is copied
  // first, so that no change reaches the message or its other openers
  // before the attachment is saved.
  AttachImage* MutableImage();

  LocalMessage* message_;
  std::shared_ptr<const MessageImage> owner_;  // holds image_ when shared
  std::unique_ptr<AttachImage> own_;           // the attachment's own image
  const AttachImage* image_;                   // what it reads
  bool writable_;
};
