// A PST file of one Inbox with any number of mails, each with one attached
// file of any size: the memory tests and the benchmark read mailboxes whose
// attachments are far larger than any fixture's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pst_test {

// The bytes of a data block of the attachments (the largest a block holds).
constexpr size_t kPstDataBlockBytes = 8176;

// A Unicode PST whose Inbox holds `mails` messages ("Mail 1".. with a short
// body), each with one attached file "data.bin" of blocks *
// kPstDataBlockBytes bytes (at most 1021 blocks); every mail's attachment
// has the same bytes, AttachmentBytes(blocks).
std::string MailboxPst(size_t mails, size_t blocks);
// The same with attachments_per_mail attached files per mail, all naming the
// one stored value; with declared_size each mail carries PR_MESSAGE_SIZE
// (its attachments' bytes and 1 KB).
std::string MailboxPstWith(size_t mails, size_t blocks, size_t attachments_per_mail, bool declared_size);
// MailboxPst(mails, blocks) where mail number `damaged` (from 1) lists a
// second attachment whose property block holds no property context (bytes
// a disk scrambled, the block's checksum whole): a reader finds the
// attachment listed but cannot read it.
std::string MailboxPstWithDamagedAttachment(size_t mails, size_t blocks, size_t damaged);
std::string AttachmentBytes(size_t blocks);

// Mailboxes of any of the shapes above and more: the sizes a mail and its
// attachments declare may differ from what they hold.
struct MailboxShape {
  size_t mails = 1;
  size_t blocks = 1;  // of each attachment's data
  size_t attachments_per_mail = 1;
  // Each attachment holds a stored value of its own (same bytes), rather
  // than all naming one.
  bool separate_values = false;
  // PR_MESSAGE_SIZE of every mail; none when negative.
  int64_t message_size = -1;
  // PR_ATTACH_SIZE of every attachment; its data's bytes when negative.
  int64_t attachment_size = -1;
  size_t damaged_mail = 0;  // as MailboxPstWithDamagedAttachment; 0 for none
  // Mails more, of the same shape, in a folder "Archive" below the Inbox
  // (none, and no such folder, when 0).
  size_t archive_mails = 0;
  // Folders "Folder 1".. beside the Inbox, each with `mails` mails more of
  // the same shape (a folder's contents table is one heap block, which holds
  // some 600 rows: a mailbox of thousands of mails spreads over folders).
  size_t more_folders = 0;
};
std::string MailboxPstOf(const MailboxShape& shape);

}  // namespace pst_test
