// Family "descriptor": parsing and serialising the descriptor schema's own
// encoding (4,135 bytes) and a seeded FileDescriptorSet of about 1 MB with
// our classes, against the reference's generated classes for a copy of the
// same schema (package vorlix_ref.protobuf), in the same run.
#include <benchmark/benchmark.h>
#include <google/protobuf/stubs/logging.h>

#include <cstdio>
#include <string>

#include "protobuf/descriptor.pb.h"
#include "support/bench_goals.h"
#include "support/protobuf_reference.h"
#include "vorlix_ref/descriptor_ref.pb.h"

namespace {

constexpr size_t kSetSize = 1 << 20;

const std::string& SchemaBytes() {
  static const std::string bytes(vorlix::protobuf::kDescriptorProtoEncoded,
                                 vorlix::protobuf::kDescriptorProtoEncodedSize);
  return bytes;
}

// Random files from a fixed seed until the set holds about 1 MB.
const std::string& SetBytes() {
  static const std::string bytes = [] {
    google::protobuf::LogSilencer quiet;
    vorlix_ref::protobuf::FileDescriptorSet set;
    for (uint64_t seed = 1; set.ByteSizeLong() < kSetSize; ++seed) {
      pbref::RandomFiller(seed).Fill(set.add_file());
    }
    return set.SerializePartialAsString();
  }();
  return bytes;
}

template <typename Schema, typename Set>
void ParseAndSerialise(benchmark::State& state) {
  const std::string& schema_bytes = SchemaBytes();
  const std::string& set_bytes = SetBytes();
  std::string out;
  for (auto _ : state) {
    Schema schema;
    Set set;
    if (!schema.ParsePartialFromString(schema_bytes) || !set.ParsePartialFromString(set_bytes)) {
      state.SkipWithError("parse failed");
      break;
    }
    schema.SerializePartialToString(&out);
    benchmark::DoNotOptimize(out.data());
    set.SerializePartialToString(&out);
    benchmark::DoNotOptimize(out.data());
  }
  if (out.size() != set_bytes.size()) state.SkipWithError("the set did not round-trip");
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(2 * (schema_bytes.size() + set_bytes.size())));
}

void BM_OursDescriptor(benchmark::State& state) {
  ParseAndSerialise<vorlix::protobuf::FileDescriptorProto, vorlix::protobuf::FileDescriptorSet>(state);
}

void BM_ReferenceDescriptor(benchmark::State& state) {
  google::protobuf::LogSilencer quiet;
  ParseAndSerialise<vorlix_ref::protobuf::FileDescriptorProto, vorlix_ref::protobuf::FileDescriptorSet>(state);
}

BENCHMARK(BM_OursDescriptor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceDescriptor)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return RunBenchmarksAndReportGoals(
      argc, argv, {{"descriptor", BenchGoal::Kind::kRate, "BM_OursDescriptor", "BM_ReferenceDescriptor", 0, 1.0}});
}
