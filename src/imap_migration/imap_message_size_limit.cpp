/*
 * Reads the size limit afresh from the flag on every call, caching nothing.
 */
#include "imap_migration/imap_message_size_limit.h"

#include "utilities/commandlineflags/flags.h"

uint32_t MaxMessageSizeAfterConversion() {
  const Flag* flag = FindFlag(kMaxMessageSizeFlagName);
  if (flag == nullptr || flag->type != FLAG_TYPE_INT || flag->variable == nullptr) {
    return kDefaultMaxMessageSizeAfterConversion;
  }
  const int32_t value = *static_cast<const int32_t*>(flag->variable);
  // Clamped before the cast, since -1 would otherwise become 4294967295.
  return value < 0 ? 0u : static_cast<uint32_t>(value);
}
