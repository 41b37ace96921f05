// Messages read back from MIME text (readpst's files and mailboxes, and our
// converter's output) as the records the reference tests compare.
#pragma once

#include <string>
#include <vector>

#include "pst_test_support.h"

namespace pst_test {

// Every message of an mbox file, in order.
std::vector<MessageRecord> RecordsOfMbox(const std::string& mbox);
// One message: readpst -S's message file (which may start with an mbox
// "From " line) or a converter's output.
MessageRecord RecordOfMessage(const std::string& mime);
// The text of a message's first text/plain part outside any attached
// message, in UTF-8; empty when it has none.
std::string PlainBodyOfMessage(const std::string& mime);

}  // namespace pst_test
