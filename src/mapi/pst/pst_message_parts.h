// A message's recipients and attachments as the subnodes of its node hold
// them: the recipients table, the attachments table whose rows name each
// attachment's subnode, and the message embedded in an attachment.
#pragma once

#include <cstdint>
#include <vector>

#include "mapi/pst/pst_node_reader.h"
#include "mapi/pst/pst_property_context.h"

// The rows of the message's recipients table, values only of the types
// wanted accepts; none when the message has no such table.
HRESULT ReadRecipientRows(PstNodeReader* reader, const PstNode& message, bool (*wanted)(uint32_t type),
                          std::vector<PstTableRow>* rows);

// The nodes of the message's attachments in the order of its attachments
// table; none when the message has no such table. MAPI_E_CORRUPT_DATA when
// a row names no subnode of the message.
HRESULT ReadAttachmentNodes(PstNodeReader* reader, const PstNode& message, std::vector<PstNode>* attachments);

// The node of the message embedded in an attachment (one whose method is
// ATTACH_EMBEDDED_MSG and whose data is an object); S_FALSE when the
// attachment holds none.
HRESULT ReadEmbeddedMessageNode(PstNodeReader* reader, const PstNode& attachment, PstNode* message);
