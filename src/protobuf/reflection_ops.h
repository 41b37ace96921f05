// Whole-message operations for any message type, working only through its
// Reflection: copy, merge, clear, the required-field check, discarding
// unknown fields and the listing of missing required fields with paths.
#pragma once

#include <string>
#include <vector>

#include "protobuf/message.h"

namespace vorlix::protobuf::internal {

class ReflectionOps {
 public:
  static void Copy(const Message& from, Message* to);
  // Repeated fields are appended, singular ones overwritten, sub-messages
  // merged; the unknown fields are appended.
  static void Merge(const Message& from, Message* to);
  static void Clear(Message* message);
  static bool IsInitialized(const Message& message);
  static void DiscardUnknownFields(Message* message);
  // Appends prefix + the path of every missing required field: the
  // message's own first, then those of its sub-messages.
  static void FindInitializationErrors(const Message& message, const std::string& prefix,
                                       std::vector<std::string>* errors);
};

}  // namespace vorlix::protobuf::internal
