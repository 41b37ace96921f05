// A PST file of one Inbox with any number of mails, each with one attached
// file of any size: the memory tests and the benchmark read mailboxes whose
// attachments are far larger than any fixture's.
#pragma once

#include <cstddef>
#include <string>

namespace pst_test {

// The bytes of a data block of the attachments (the largest a block holds).
constexpr size_t kPstDataBlockBytes = 8176;

// A Unicode PST whose Inbox holds `mails` messages ("Mail 1".. with a short
// body), each with one attached file "data.bin" of blocks *
// kPstDataBlockBytes bytes (at most 1021 blocks); every mail's attachment
// has the same bytes, AttachmentBytes(blocks).
std::string MailboxPst(size_t mails, size_t blocks);
std::string AttachmentBytes(size_t blocks);

}  // namespace pst_test
