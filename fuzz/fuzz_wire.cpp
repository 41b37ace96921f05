// Parses the input as an unknown-field set with our runtime and with the
// reference library. Both must accept or both refuse; accepted input must
// re-serialise to identical bytes, and our bytes must parse again to the
// same bytes.
//
// Differences the wire rules require: none so far. (Field number 0 is
// refused by both; it is not one.)
#include <google/protobuf/unknown_field_set.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "protobuf/unknown_field_set.h"

namespace {

[[noreturn]] void Mismatch(const char* what) {
  std::fprintf(stderr, "fuzz_wire: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);

  vorlix::protobuf::UnknownFieldSet ours;
  bool ours_accepted = ours.ParseFromString(input);
  google::protobuf::UnknownFieldSet reference;
  bool reference_accepted = reference.ParseFromString(input);
  if (ours_accepted != reference_accepted) {
    Mismatch(ours_accepted ? "accepted what the reference refuses" : "refused what the reference accepts");
  }
  if (!ours_accepted) {
    if (ours.field_count() != 0) Mismatch("a refused parse left fields behind");
    return 0;
  }

  std::string ours_bytes;
  ours.SerializeToString(&ours_bytes);
  std::string reference_bytes;
  reference.SerializeToString(&reference_bytes);
  if (ours_bytes != reference_bytes) Mismatch("re-serialised bytes differ from the reference");

  vorlix::protobuf::UnknownFieldSet again;
  if (!again.ParseFromString(ours_bytes)) Mismatch("our own output does not parse");
  std::string again_bytes;
  again.SerializeToString(&again_bytes);
  if (again_bytes != ours_bytes) Mismatch("a second parse changed the bytes");
  return 0;
}
