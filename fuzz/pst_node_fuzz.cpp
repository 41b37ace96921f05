// The direct PST reader over any bytes taken as a whole file: the node and
// block trees, data and subnode trees, heaps and property contexts of the
// store, name map and root folder nodes. Never a read past the input.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "mapi/pst/pst_node_reader.h"
#include "mapi/pst/pst_property_context.h"

namespace {

bool Any(uint32_t) { return true; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<PstNodeReader> reader;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (FAILED(PstNodeReader::Open(std::make_unique<PstMemoryBytes>(bytes), &reader))) return 0;
  for (const uint32_t nid : {0x21u, 0x61u, 0x122u, 0x8022u}) {
    PstNode node;
    if (FAILED(reader->FindNode(nid, &node))) continue;
    std::vector<PstStoredProp> props;
    (void)ReadPropertyContext(reader.get(), node, &Any, &props);
    std::string all;
    (void)reader->ReadAllData(node.data, &all);
    PstNode sub;
    (void)reader->FindSubnode(node.subnodes, 0x8061, &sub);
  }
  return 0;
}
