// The direct PST reader over any bytes taken as a whole file: the node and
// block trees, data and subnode trees, heaps, property contexts and table
// contexts of the store, name map, root folder, its tables and a message
// node, with the message's recipients, attachments and embedded messages
// as deep as the file nests them. Never a read past the input.
//
// Most changes the fuzzer makes would be refused by the page and block
// checksums; its mutator therefore makes three changed files in four whole
// again (FixPstChecksums), so the heaps, tables and trees behind the checks
// are what gets fuzzed, and leaves the fourth as changed, for the checks
// themselves. Seeds: fuzz/corpus/pst_node_fuzz and, through scripts/fuzz,
// the shared PST fixtures (the files made to break a reader among them).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "mapi/pst/pst_message_parts.h"
#include "mapi/pst/pst_node_reader.h"
#include "mapi/pst/pst_property_context.h"
#include "pst_checksums.h"


namespace {

bool Any(uint32_t) { return true; }

// The messages already read (data and subnode trees): each embedded
// message once, however often or in whatever loop the file names it.
using Seen = std::set<std::pair<uint64_t, uint64_t>>;

// A message's parts, and those of the messages embedded in its attachments.
void ReadParts(PstNodeReader* reader, const PstNode& message, Seen* seen) {
  if (!seen->insert({message.data, message.subnodes}).second) return;
  std::vector<PstTableRow> rows;
  (void)ReadRecipientRows(reader, message, &Any, &rows);
  std::vector<PstNode> attachments;
  if (FAILED(ReadAttachmentNodes(reader, message, &attachments))) return;
  for (const PstNode& attachment : attachments) {
    std::vector<PstStoredProp> props;
    (void)ReadPropertyContext(reader, attachment, &Any, &props);
    PstNode embedded;
    if (ReadEmbeddedMessageNode(reader, attachment, &embedded) == S_OK) ReadParts(reader, embedded, seen);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<PstNodeReader> reader;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (FAILED(PstNodeReader::Open(std::make_unique<PstMemoryBytes>(bytes), &reader))) return 0;
  Seen seen;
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
    ReadParts(reader.get(), node, &seen);
  }
  return 0;
}
