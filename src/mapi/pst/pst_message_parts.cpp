/*
 * Finds what hangs off a message through its subnode tree: a fixed NID leads to a table, and then
 * the table's row ids or an attachment's properties lead to further subnodes. ReadAttachmentNodes
 * yields nodes that ReadEmbeddedMessageNode takes, and the message node this gives can go back
 * into the first two functions, so nested messages are walked the same way. A table that is absent
 * counts as empty, while a subnode that something names and is absent is corrupt data.
 */
#include "mapi/pst/pst_message_parts.h"

#include <string>

#include "mapi/objects/mapi_tags.h"
#include "mapi/objects/mapi_types.h"

namespace {

// The subnodes of a message that hold its tables.
constexpr uint32_t kRecipientsTableNid = 0x692;
constexpr uint32_t kAttachmentsTableNid = 0x671;

bool NoCells(uint32_t) { return false; }

// Bytes beyond the end count as zero; both callers check that 4 are there first.
uint32_t Le32(const std::string& bytes) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4 && i < bytes.size(); ++i) value |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << (8 * i);
  return value;
}
bool MethodOrObject(uint32_t type) { return type == PT_LONG || type == PT_OBJECT; }

// The table in the message's subnode nid; an empty node when it has none.
HRESULT FindTable(PstNodeReader* reader, const PstNode& message, uint32_t nid, PstNode* table) {
  const HRESULT hr = reader->FindSubnode(message.subnodes, nid, table);
  return hr == MAPI_E_NOT_FOUND ? S_FALSE : hr;
}

}  // namespace

HRESULT ReadRecipientRows(PstNodeReader* reader, const PstNode& message, bool (*wanted)(uint32_t type),
                          std::vector<PstTableRow>* rows) {
  rows->clear();
  PstNode table;
  const HRESULT hr = FindTable(reader, message, kRecipientsTableNid, &table);
  // S_FALSE is a success code, so the test is against S_OK: a missing table ends here with no
  // rows.
  if (hr != S_OK) return FAILED(hr) ? hr : S_OK;
  return ReadTableRows(reader, table, wanted, rows);
}

HRESULT ReadAttachmentNodes(PstNodeReader* reader, const PstNode& message, std::vector<PstNode>* attachments) {
  attachments->clear();
  PstNode table;
  HRESULT hr = FindTable(reader, message, kAttachmentsTableNid, &table);
  if (hr != S_OK) return FAILED(hr) ? hr : S_OK;
  // Only the row ids are wanted: each names the attachment's subnode.
  std::vector<PstTableRow> rows;
  if (FAILED(hr = ReadTableRows(reader, table, &NoCells, &rows))) return hr;
  // Filled aside, so that a failure on a later row leaves the caller's list empty rather than
  // partial.
  std::vector<PstNode> found(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    if (FAILED(hr = reader->FindSubnode(message.subnodes, rows[i].id, &found[i]))) {
      return hr == MAPI_E_NOT_FOUND ? MAPI_E_CORRUPT_DATA : hr;
    }
  }
  *attachments = std::move(found);
  return S_OK;
}

HRESULT ReadEmbeddedMessageNode(PstNodeReader* reader, const PstNode& attachment, PstNode* message) {
  *message = PstNode{};
  std::vector<PstStoredProp> props;
  HRESULT hr = ReadPropertyContext(reader, attachment, &MethodOrObject, &props);
  if (FAILED(hr)) return hr;
  bool embedded = false;
  const PstStoredProp* object = nullptr;
  // The two properties may come in either order, so both are gathered before anything is decided.
  for (const PstStoredProp& prop : props) {
    if (prop.id == PROP_ID(PR_ATTACH_METHOD) && prop.type == PT_LONG && prop.bytes.size() == 4) {
      embedded = Le32(prop.bytes) == ATTACH_EMBEDDED_MSG;
    } else if (prop.id == PROP_ID(PR_ATTACH_DATA_OBJ) && prop.type == PT_OBJECT) {
      object = &prop;
    }
  }
  if (!embedded || object == nullptr) return S_FALSE;
  // The object's value: the NID of the attachment's subnode holding the
  // message, then its size.
  if (object->bytes.size() < 4) return MAPI_E_CORRUPT_DATA;
  // The NID is looked up among the attachment's own subnodes, not those of the message around it.
  hr = reader->FindSubnode(attachment.subnodes, Le32(object->bytes), message);
  return hr == MAPI_E_NOT_FOUND ? MAPI_E_CORRUPT_DATA : hr;
}
