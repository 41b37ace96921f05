/*
 * Defines the shared empty string and the counter for default-instance size computations.
 */
#include "protobuf/generated_message_util.h"

namespace vorlix::protobuf::internal {

VX_PB_EMPTY_STRING_CONSTINIT EmptyStringHolder empty_string_holder;

std::atomic<int> default_instance_sizes{0};

}  // namespace vorlix::protobuf::internal
