// The direct PST reader over any bytes taken as a whole file: the node and
// block trees, data and subnode trees, heaps, property contexts and table
// contexts of the store, name map, root folder, its tables and a message
// node, with the message's recipients, attachments and embedded messages.
// Never a read past the input.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "mapi/pst/pst_message_parts.h"
#include "mapi/pst/pst_node_reader.h"
#include "mapi/pst/pst_property_context.h"

namespace {

bool Any(uint32_t) { return true; }

// A message's parts, and those of the messages embedded in its attachments
// (depth-limited: a damaged file may nest them in a loop).
void ReadParts(PstNodeReader* reader, const PstNode& message, int depth) {
  std::vector<PstTableRow> rows;
  (void)ReadRecipientRows(reader, message, &Any, &rows);
  std::vector<PstNode> attachments;
  if (FAILED(ReadAttachmentNodes(reader, message, &attachments))) return;
  for (const PstNode& attachment : attachments) {
    std::vector<PstStoredProp> props;
    (void)ReadPropertyContext(reader, attachment, &Any, &props);
    PstNode embedded;
    if (depth < 3 && ReadEmbeddedMessageNode(reader, attachment, &embedded) == S_OK) {
      ReadParts(reader, embedded, depth + 1);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<PstNodeReader> reader;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (FAILED(PstNodeReader::Open(std::make_unique<PstMemoryBytes>(bytes), &reader))) return 0;
  for (const uint32_t nid : {0x21u, 0x61u, 0x122u, 0x8022u, 0x12Du, 0x12Eu, 0x200024u}) {
    PstNode node;
    if (FAILED(reader->FindNode(nid, &node))) continue;
    std::vector<PstStoredProp> props;
    (void)ReadPropertyContext(reader.get(), node, &Any, &props);
    std::string all;
    (void)reader->ReadAllData(node.data, &all);
    PstNode sub;
    (void)reader->FindSubnode(node.subnodes, 0x8061, &sub);
    std::vector<PstTableRow> rows;
    (void)ReadTableRows(reader.get(), node, &Any, &rows);
    ReadParts(reader.get(), node, 0);
  }
  return 0;
}
