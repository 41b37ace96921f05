#include "protobuf/generated_message_util.h"

namespace vorlix::protobuf::internal {

constinit EmptyStringHolder empty_string_holder;

std::atomic<int> default_instance_sizes{0};

}  // namespace vorlix::protobuf::internal
