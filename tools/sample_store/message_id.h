// The Message-ID header of a MIME message's top-level header block.
#pragma once

#include <string>

// The message with its top-level Message-ID replaced by `id` (written with
// angle brackets), or with one added as the first header when it has none.
// Folded continuation lines of the old header go with it.
std::string WithMessageId(const std::string& mime, const std::string& id);

// The top-level Message-ID without its angle brackets; "" when there is none.
std::string MessageIdOf(const std::string& mime);
