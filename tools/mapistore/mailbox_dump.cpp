/*
 * Reads a store file from disk into a Mailbox tree in memory. DumpMailbox opens the store, takes
 * its lock and runs Dumper, which copies the store's own properties and then walks down from the
 * root folder through messages, associated items and subfolders. Messages are loaded as whole
 * images, and their recipients, attachments and embedded messages are copied from there. The first
 * failing call ends the walk, and the caller then gets an empty Mailbox and an error text.
 */
#include <cstdio>
#include <mutex>

#include "mailbox_store.h"
#include "mapi/local_store/local_objects.h"
#include "mapi/exports/mapi_exports.h"
#include "mapi/objects/mapi_tags.h"

namespace {

class Dumper {
 public:
  explicit Dumper(LocalStore* store) : store_(store), file_(store->file()) {}

  HRESULT Run(Mailbox* out) {
    PropMap props;
    // Object id 0 holds the properties of the store itself.
    HRESULT hr = file_->LoadProps(0, &props);
    if (FAILED(hr) || FAILED(hr = Convert(props, &out->store_props))) return hr;
    return ReadFolder(kRootFolderId, &out->root);
  }

 private:
  // The stored properties the document carries: computed ones are left out,
  // named ones go by their names.
  HRESULT Convert(const PropMap& props, MailboxProps* out) {
    out->clear();
    for (const auto& [id, value] : props) {
      if (IsComputedProp(id)) continue;
      MailboxProp prop;
      prop.tag = PROP_TAG(value.type, id);
      if (id >= 0x8000 && SUCCEEDED(file_->GetName(id, &prop.name))) {
        prop.named = true;
        // The id of a named property is this file's own numbering, so it is zeroed and the name
        // stands for it: 0x8001001F becomes 0x0000001F.
        prop.tag = PROP_TAG(value.type, 0);
      }
      prop.value = value;
      out->push_back(std::move(prop));
    }
    return S_OK;
  }

  HRESULT ReadFolder(int64_t id, MailboxFolder* out) {
    PropMap props;
    HRESULT hr = file_->LoadProps(id, &props);
    if (FAILED(hr)) return hr;
    const auto name = props.find(PROP_ID(PR_DISPLAY_NAME_W));
    // A subfolder's display name moves to its name field and leaves the list, so it is not carried
    // twice. The root has no such field in the document and keeps it as a property.
    if (id != kRootFolderId && name != props.end()) {
      if (!name->second.blobs.empty()) out->name = name->second.blobs[0];
      props.erase(name);
    }
    if (FAILED(hr = Convert(props, &out->props))) return hr;
    std::vector<int64_t> children;
    for (auto [associated, list] : {std::pair{0, &out->messages}, std::pair{1, &out->associated}}) {
      if (FAILED(hr = file_->Children(id, MAPI_MESSAGE, associated, &children))) return hr;
      for (int64_t child : children) {
        MessageImage image;
        if (FAILED(hr = store_->LoadMessageImage(child, &image))) return hr;
        list->emplace_back();
        if (FAILED(hr = ReadMessage(image, &list->back()))) return hr;
      }
    }
    if (FAILED(hr = file_->Children(id, MAPI_FOLDER, -1, &children))) return hr;
    for (int64_t child : children) {
      out->folders.emplace_back();
      // The recursion adds to the child's own lists, so the pointer to back() stays valid
      // throughout.
      if (FAILED(hr = ReadFolder(child, &out->folders.back()))) return hr;
    }
    return S_OK;
  }

  HRESULT ReadMessage(const MessageImage& image, MailboxMessage* out) {
    HRESULT hr = Convert(image.props, &out->props);
    for (const RecipientImage& recipient : image.recipients) {
      out->recipients.emplace_back();
      if (FAILED(hr) || FAILED(hr = Convert(recipient.props, &out->recipients.back()))) return hr;
    }
    for (const auto& [number, attach] : image.attachments) {
      out->attachments.emplace_back();
      MailboxAttach& target = out->attachments.back();
      if (FAILED(hr) || FAILED(hr = Convert(attach.props, &target.props))) return hr;
      if (attach.embedded) {
        target.embedded = std::make_unique<MailboxMessage>();
        // Embedded messages are already part of the image, so this recursion needs no further
        // load.
        if (FAILED(hr = ReadMessage(*attach.embedded, target.embedded.get()))) return hr;
      }
    }
    return hr;
  }

  LocalStore* store_;
  StoreFile* file_;
};

}  // namespace

HRESULT DumpMailbox(const std::string& path, Mailbox* out, std::string* error) {
  *out = Mailbox{};
  error->clear();
  RefPtr<IMsgStore> store;
  HRESULT hr = OpenLocalMsgStore(path.c_str(), 0, store.Receive());
  if (FAILED(hr)) {
    *error = hr == MAPI_E_CORRUPT_DATA ? "the file is not a sound message store"
             : hr == MAPI_E_NOT_FOUND  ? "the store file does not exist"
                                       : "the store file cannot be opened";
    return hr;
  }
  auto* local = dynamic_cast<LocalStore*>(store.get());
  // Held over the whole walk, so the result shows one state of the store. The guard is declared
  // after the store reference and is therefore released before it.
  std::lock_guard<std::recursive_mutex> guard(local->lock());
  hr = Dumper(local).Run(out);
  if (FAILED(hr)) {
    *out = Mailbox{};
    char code[16];
    std::snprintf(code, sizeof(code), "0x%08X", static_cast<uint32_t>(hr));
    *error = std::string("the store cannot be read (") + code + ")";
  }
  return hr;
}
