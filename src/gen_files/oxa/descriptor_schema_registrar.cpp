// Registers the descriptor schema at this point of Mivex's start-up: after
// "oxa.proto" and before "oxa_preference.protodevel" and
// "tundrel_user.protodevel", whose objects follow this one in the link.
// (The schema's own registrar, in the runtime's archive, then finds it
// registered.)
#include "protobuf/descriptor.pb.h"

namespace {

struct DescriptorSchemaRegistrar {
  DescriptorSchemaRegistrar() { vorlix::protobuf::protobuf_AddDesc_vorlix_2fprotobuf_2fdescriptor_2eproto(); }
} descriptor_schema_registrar;

}  // namespace
