/*
 * Builds a whole PST in memory from a MailboxShape, working from the innermost blocks outward.
 * AddBlock answers the BID that the next block or node up has to name, so the order runs from
 * attachment data through its data tree and the subnode blocks to the messages, and last to the
 * folders, whose tables need the message NIDs collected on the way. Context and RowIdTable turn
 * property values and row ids into heap blocks for this. Mails share their attachment blocks, so
 * more mails add little to the file's size.
 */
#include "pst_mailbox_builder.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "mapi/objects/mapi_tags.h"
#include "mapi/objects/mapi_types.h"
#include "pst_file_builder.h"

namespace pst_test {

namespace {

// The low five bits of a NID are its type and the rest an index: 0x8022 is index 0x401 with type
// 2, a folder. Folders need different indexes, since a folder's tables reuse its index with other
// types.
constexpr uint32_t kRootNid = 0x122, kSubtreeNid = 0x8022, kInboxNid = 0x8042, kArchiveNid = 0x8062;
constexpr uint32_t kAttachmentsTableNid = 0x671, kAttachmentNid = 0x8025, kAttachmentDataNid = 0x803F;
constexpr uint8_t kPropertyContext = 0xBC, kTableContext = 0x7C;

// The NID of the folder "Folder <index + 1>" beside the Inbox.
uint32_t MoreFolderNid(size_t index) { return static_cast<uint32_t>(((0x1000 + index) << 5) | 0x02); }

// A property context: records (id, type, inline value or heap index) and
// the values kept on the heap, in record order of their indexes.
struct Value {
  Value(uint16_t id_, uint16_t type_, uint32_t inline_value_, std::string bytes_ = std::string())
      : id(id_), type(type_), inline_value(inline_value_), bytes(std::move(bytes_)) {}
  uint16_t id;
  uint16_t type;
  uint32_t inline_value;  // or a subnode's NID
  std::string bytes;      // on the heap when not empty
};

// Heap item 0 is the tree header, item 1 the records, items 2 and up the values. A record is a
// 2-byte id, a 2-byte type and 4 bytes of value or heap index, hence the key of 2 and data of 6.
// Records keep the order they are given in and form a tree sorted by id, so callers must list
// values by ascending id.
std::string Context(std::vector<Value> values) {
  std::string records;
  // Item 1 is held open with an empty string: the header has to name it, but its records are
  // complete only when the values have their places.
  std::vector<std::string> items = {TreeHeader(2, 6, HeapId(1)), std::string()};
  for (const Value& value : values) {
    uint32_t where = value.inline_value;
    // The index is taken before the push, so the first value kept on the heap becomes item 2.
    if (!value.bytes.empty()) {
      where = HeapId(items.size());
      items.push_back(value.bytes);
    }
    records += PropRecord(value.id, value.type, where);
  }
  items[1] = records;
  return HeapBlock(kPropertyContext, HeapId(0), items);
}

// A table of row ids only (folders' lists, a message's attachments).
std::string RowIdTable(const std::vector<uint32_t>& rows, bool attachment_sizes) {
  // The index maps a row id to its row number and the matrix holds the rows. A first row 0x8025
  // gives the index 25 80 00 00 00 00 00 00 and, without sizes, the row 25 80 00 00 80. The index
  // is a sorted tree and nothing sorts it here, so callers pass ascending ids.
  std::string index, matrix;
  for (size_t i = 0; i < rows.size(); ++i) {
    index += Le(rows[i], 4) + Le(i, 4);
    // The last byte has a bit for each column present, from the top: 0x80 for the row id alone,
    // 0xC0 with the size as well. The size cell stays 0; the attachment's own property 0x0E20
    // carries the declared size.
    matrix += Le(rows[i], 4) + (attachment_sizes ? Le(0, 4) + "\xC0" : std::string("\x80"));
  }
  // Where the 4-byte cells, the 2-byte cells, the 1-byte cells and the presence bits end within a
  // row. There are no 2- or 1-byte cells, so the first three agree; the last is the row's length,
  // 5 or 9.
  const uint16_t ends_rows[4] = {4, 4, 4, 5};
  const uint16_t ends_sizes[4] = {8, 8, 8, 9};
  std::vector<TableColumn> columns = {{0x67F20003, 0, 4, 0}};
  if (attachment_sizes) columns.push_back({0x0E200003, 4, 4, 1});
  const std::string info = TableInfo(columns, attachment_sizes ? ends_sizes : ends_rows, HeapId(1),
                                     rows.empty() ? 0 : HeapId(3));
  // An empty table has neither index nor matrix, and heap index 0 says so in both places.
  // Otherwise the two pushes below must keep their order, as HeapId(2) and HeapId(3) are already
  // written.
  std::vector<std::string> items = {info, TreeHeader(4, 4, rows.empty() ? 0 : HeapId(2))};
  if (!rows.empty()) {
    items.push_back(index);
    items.push_back(matrix);
  }
  return HeapBlock(kTableContext, HeapId(0), items);
}

std::string Text(const std::string& ascii) { return Utf16(ascii); }

// A folder with its three tables.
void AddFolder(PstFileBuilder* file, uint32_t nid, uint32_t parent, const std::string& name,
               const std::string& container, const std::vector<uint32_t>& folders,
               const std::vector<uint32_t>& messages) {
  // Context takes an empty string as no heap value and would write the inline 0, so a folder
  // without a name gets a single space.
  std::vector<Value> values = {{0x3001, PT_UNICODE, 0, Text(name.empty() ? " " : name)},
                               {0x3602, PT_LONG, static_cast<uint32_t>(messages.size())}};
  if (!container.empty()) values.push_back({0x3613, PT_UNICODE, 0, Text(container)});
  file->AddNode(nid, file->AddBlock(Context(values)), 0, parent);
  // No field links a folder to its tables; they are found by its index with another type. The
  // Inbox, 0x8042, has its subfolders in 0x804D, its messages in 0x804E and its associated
  // contents, left empty, in 0x804F.
  file->AddNode((nid & ~0x1Fu) | 0x0D, file->AddBlock(RowIdTable(folders, false)));
  file->AddNode((nid & ~0x1Fu) | 0x0E, file->AddBlock(RowIdTable(messages, false)));
  file->AddNode((nid & ~0x1Fu) | 0x0F, file->AddBlock(RowIdTable({}, false)));
}

}  // namespace

std::string AttachmentBytes(size_t blocks) {
  // Filled through a pointer: a call per byte of megabytes is slow in the
  // sanitizer build.
  std::string bytes(blocks * kPstDataBlockBytes, '\0');
  char* out = bytes.data();
  // The fixed start gives the same bytes on each call, so what was read from a mailbox can be
  // compared with a fresh copy.
  uint32_t state = 0x9E3779B9u;
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Unsigned arithmetic wraps at 32 bits. The top byte is used because the lowest byte of such a
    // sequence repeats after at most 256 steps.
    state = state * 1664525u + 1013904223u;
    out[i] = static_cast<char>(state >> 24);
  }
  return bytes;
}

std::string MailboxPstOf(const MailboxShape& spec) {
  const size_t mails = spec.mails, blocks = spec.blocks, attachments_per_mail = spec.attachments_per_mail;
  PstFileBuilder file;
  const std::string record_key("\x51\x7A\x10\x2C\x3D\x4E\x5F\x60\x71\x82\x93\xA4\xB5\xC6\xD7\xE8", 16);
  // The store names its top folder (the IPM subtree) by entry id: flags,
  // the store's record key, the folder's NID.
  const std::string subtree_id = Le(0, 4) + record_key + Le(kSubtreeNid, 4);
  // The entry id is 4 + 16 + 4 = 24 bytes, and its middle part has to equal the record key in
  // 0x0FF9 for the id to belong to this store.
  file.AddNode(0x21, file.AddBlock(Context({{0x0FF9, PT_BINARY, 0, record_key},
                                            {0x3001, PT_UNICODE, 0, Text("Mailbox")},
                                            {0x35E0, PT_BINARY, 0, subtree_id}})));
  // An attachment's stored value (its data tree), its node and the
  // message's table of attachments; every mail shares them.
  const std::string data = AttachmentBytes(blocks);
  const auto stored_value = [&] {
    // An 8-byte head with the block count and total size, then one 8-byte BID for each block. 1021
    // blocks make 8 + 8168 = 8176 bytes, the most a block holds, which is why blocks may not
    // exceed 1021.
    std::string tree = std::string{0x01, 0x01} + Le(blocks, 2) + Le(data.size(), 4);
    for (size_t b = 0; b < blocks; ++b) {
      tree += Le(file.AddBlock(data.substr(b * kPstDataBlockBytes, kPstDataBlockBytes)), 8);
    }
    // true is passed for blocks that list BIDs, as this one and the subnode blocks do, and left
    // out for data.
    const uint64_t data_tree = file.AddBlock(tree, true);
    return file.AddBlock(SubnodeBlock({{kAttachmentDataNid, {data_tree, 0}}}), true);
  };
  const uint32_t attachment_size =
      static_cast<uint32_t>(spec.attachment_size >= 0 ? spec.attachment_size : static_cast<int64_t>(data.size()));
  // 0x3701 holds the NID of a subnode, not a heap index. It is looked up in the attachment's own
  // subnodes, so this one property block serves attachments with separate values too.
  const uint64_t attachment = file.AddBlock(Context({{0x0E20, PT_LONG, attachment_size},
                                                     {0x3701, PT_BINARY, kAttachmentDataNid},
                                                     {0x3705, PT_LONG, ATTACH_BY_VALUE},
                                                     {0x3707, PT_UNICODE, 0, Text("data.bin")},
                                                     {0x370E, PT_UNICODE, 0, Text("application/octet-stream")}}));
  // The attachments of a mail name the one stored value, or each its own.
  const uint64_t shared_value = stored_value();
  std::vector<uint32_t> attachment_nids;
  std::vector<uint64_t> attachment_values;
  for (size_t a = 0; a < attachments_per_mail; ++a) {
    // A step of 0x20 raises the index and keeps the type: 0x8025, 0x8045, 0x8065.
    attachment_nids.push_back(static_cast<uint32_t>(kAttachmentNid + 0x20 * a));
    // The first attachment takes the value already written, so three separate values need only two
    // more.
    attachment_values.push_back(spec.separate_values && a > 0 ? stored_value() : shared_value);
  }
  const uint64_t attachments = file.AddBlock(RowIdTable(attachment_nids, true));
  // An entry is a NID with the BIDs of its data and of its subnodes, 0 for none. The table goes
  // first to keep the NIDs ascending, 0x671 before 0x8025.
  std::vector<std::pair<uint32_t, std::pair<uint64_t, uint64_t>>> subnodes = {{kAttachmentsTableNid, {attachments, 0}}};
  for (size_t a = 0; a < attachment_nids.size(); ++a) {
    subnodes.push_back({attachment_nids[a], {attachment, attachment_values[a]}});
  }
  const uint64_t message_subnodes = file.AddBlock(SubnodeBlock(subnodes), true);
  // The damaged mail's second attachment: listed in its table, its
  // property block scrambled.
  uint64_t damaged_subnodes = 0;
  if (spec.damaged_mail != 0) {
    // The next NID after the readable attachments: 0x8045 when a mail has one.
    const uint32_t second = static_cast<uint32_t>(kAttachmentNid + 0x20 * attachments_per_mail);
    std::vector<uint32_t> listed = attachment_nids;
    listed.push_back(second);
    std::string scrambled(256, '\0');
    // Byte 2 becomes 0xA5 ^ 0x4A = 0xEF where a heap has its signature 0xEC, so the block cannot
    // pass for a property context.
    for (size_t i = 0; i < scrambled.size(); ++i) scrambled[i] = static_cast<char>(0xA5 ^ (i * 37));
    std::vector<std::pair<uint32_t, std::pair<uint64_t, uint64_t>>> damaged = {
        {kAttachmentsTableNid, {file.AddBlock(RowIdTable(listed, true)), 0}}};
    for (size_t a = 0; a < attachment_nids.size(); ++a) {
      damaged.push_back({attachment_nids[a], {attachment, attachment_values[a]}});
    }
    damaged.push_back({second, {file.AddBlock(scrambled), 0}});
    damaged_subnodes = file.AddBlock(SubnodeBlock(damaged), true);
  }
  std::vector<uint32_t> messages, archived;
  std::vector<std::vector<uint32_t>> more(spec.more_folders);
  // The Inbox's mails come first, then the Archive's, then those of the further folders. With 2
  // mails, 1 archived and 2 more folders, m runs to 6: 0 and 1 go to the Inbox, 2 to the Archive,
  // 3 and 4 to Folder 1, 5 and 6 to Folder 2. With no mails the last group is empty, so the
  // division by mails is not reached.
  for (size_t m = 0; m < mails + spec.archive_mails + mails * spec.more_folders; ++m) {
    // The first mail gets 0x200004 and the next 0x200024, so the NIDs ascend as the contents
    // tables need.
    const uint32_t nid = static_cast<uint32_t>(((0x10000 + m) << 5) | 0x04);
    const std::string number = std::to_string(m + 1);
    std::vector<Value> values = {{0x001A, PT_UNICODE, 0, Text("IPM.Note")},
                                 {0x0037, PT_UNICODE, 0, Text("Mail " + number)},
                                 {0x0C1A, PT_UNICODE, 0, Text("Ann Sender")},
                                 {0x0C1E, PT_UNICODE, 0, Text("SMTP")},
                                 {0x0C1F, PT_UNICODE, 0, Text("ann@example.org")},
                                 {0x0E07, PT_LONG, MSGFLAG_READ}};
    // Added here, between 0x0E07 and 0x1000, to keep the ids ascending for Context.
    if (spec.message_size >= 0) values.push_back({0x0E08, PT_LONG, static_cast<uint32_t>(spec.message_size)});
    values.push_back({0x1000, PT_UNICODE, 0, Text("Body of mail " + number)});
    const uint64_t props = file.AddBlock(Context(values));
    const uint32_t folder = m < mails                        ? kInboxNid
                            : m < mails + spec.archive_mails ? kArchiveNid
                                                             : MoreFolderNid((m - mails - spec.archive_mails) / mails);
    // damaged_mail counts from 1, so 0 matches no mail and the unset damaged_subnodes is not used.
    file.AddNode(nid, props, m + 1 == spec.damaged_mail ? damaged_subnodes : message_subnodes, folder);
    if (m < mails) {
      messages.push_back(nid);
    } else if (m < mails + spec.archive_mails) {
      archived.push_back(nid);
    } else {
      more[(m - mails - spec.archive_mails) / mails].push_back(nid);
    }
  }
  std::vector<uint32_t> top_folders = {kInboxNid};
  for (size_t f = 0; f < more.size(); ++f) {
    top_folders.push_back(MoreFolderNid(f));
    AddFolder(&file, MoreFolderNid(f), kSubtreeNid, "Folder " + std::to_string(f + 1), "IPF.Note", {}, more[f]);
  }
  // The root folder is its own parent, and its hierarchy table lists just the IPM subtree.
  AddFolder(&file, kRootNid, kRootNid, "", "", {kSubtreeNid}, {});
  AddFolder(&file, kSubtreeNid, kRootNid, "Top of Personal Folders", "", top_folders, {});
  if (spec.archive_mails == 0) {
    AddFolder(&file, kInboxNid, kSubtreeNid, "Inbox", "IPF.Note", {}, messages);
  } else {
    // The Archive is listed in the Inbox's hierarchy table and names the Inbox as its parent; the
    // two have to agree.
    AddFolder(&file, kInboxNid, kSubtreeNid, "Inbox", "IPF.Note", {kArchiveNid}, messages);
    AddFolder(&file, kArchiveNid, kInboxNid, "Archive", "IPF.Note", {}, archived);
  }
  std::string bytes = file.Build();
  // The header's end of file.
  const std::string end = Le(bytes.size(), 8);
  // Replaces 8 bytes with 8, so the size just measured still holds.
  bytes.replace(0xB8, 8, end);
  return bytes;
}

std::string MailboxPst(size_t mails, size_t blocks) { return MailboxPstOf({mails, blocks}); }

// Two attachments of 3 blocks with declared_size give a message size of 2 * 3 * 8176 + 1024 =
// 50080, although the file stores their shared value once.
std::string MailboxPstWith(size_t mails, size_t blocks, size_t attachments_per_mail, bool declared_size) {
  MailboxShape shape{mails, blocks, attachments_per_mail};
  // The attachments' bytes and 1 KB.
  if (declared_size) shape.message_size = static_cast<int64_t>(attachments_per_mail * blocks * kPstDataBlockBytes + 1024);
  return MailboxPstOf(shape);
}

std::string MailboxPstWithDamagedAttachment(size_t mails, size_t blocks, size_t damaged) {
  MailboxShape shape{mails, blocks};
  shape.damaged_mail = damaged;
  return MailboxPstOf(shape);
}

}  // namespace pst_test
