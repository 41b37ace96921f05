// Family "descriptor": parsing and serialising the descriptor schema's own
// encoding (4,135 bytes) and a seeded FileDescriptorSet of about 1 MB with
// our classes, against the reference's generated classes for a copy of the
// same schema (package vorlix_ref.protobuf), in the same run.
//
// Family "oxa": a seeded corpus of about 2,000 sync-like messages (about
// 8 MB) parsed, sized and serialised with our generated oxa classes (the
// reflection path of the code-size form) against the reference's classes
// for a copy of oxa.proto compiled as declared (code size; package oxa_ref),
// with a speed-optimised copy (package oxa_speed) for information. Before
// timing, both re-serialise the corpus to identical bytes. Memory: the heap
// held by one parsed copy of the corpus (corpus_heap_ratio, ours over the
// reference's) and the heap taken by the first lookup of the three schema
// files (schema_heap_bytes), counted through operator new and delete.
#include <benchmark/benchmark.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/stubs/logging.h>
#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "gen_files/oxa/oxa.pb.h"
#include "oxa_ref/oxa.pb.h"
#include "oxa_speed/oxa.pb.h"
#include "protobuf/descriptor.h"
#include "protobuf/descriptor.pb.h"
#include "support/bench_goals.h"
#include "support/protobuf_reference.h"
#include "vorlix_ref/descriptor_ref.pb.h"

// Live heap bytes, by the allocator's own block sizes.
namespace {
// The operator new and delete below keep this total, and CorpusHeap and ReportOxaMemory read it as
// before-and-after differences. Its constant initialiser means it is ready for allocations made by
// static initialisers before main. Relaxed ordering is enough because the counter guards no other
// data. The default array forms of new and delete forward to these operators, so arrays are
// counted too, while direct calls to malloc are not.
std::atomic<long long> live_heap_bytes{0};
}  // namespace

void* operator new(size_t size) {
  // malloc(0) may return null, which the next line would take for exhausted memory, so an empty
  // request asks for one byte.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  // Adds the block's usable size rather than the requested one, because delete gets just the
  // pointer and must subtract exactly what was added here.
  live_heap_bytes.fetch_add(static_cast<long long>(malloc_usable_size(block)), std::memory_order_relaxed);
  return block;
}
void operator delete(void* block) noexcept {
  if (block == nullptr) return;
  // The size has to be read before free, since the block may not be queried afterwards.
  live_heap_bytes.fetch_sub(static_cast<long long>(malloc_usable_size(block)), std::memory_order_relaxed);
  std::free(block);
}
// The size argument is ignored so that both forms of delete subtract the usable size that new
// added.
void operator delete(void* block, size_t) noexcept { operator delete(block); }

namespace {

const size_t kSetSize = BenchAmount<size_t>(1 << 20, 1 << 15);

const std::string& SchemaBytes() {
  // The length is passed explicitly because encoded bytes may contain zeros, at which a plain C
  // string constructor would stop.
  static const std::string bytes(vorlix::protobuf::kDescriptorProtoEncoded,
                                 vorlix::protobuf::kDescriptorProtoEncodedSize);
  return bytes;
}

// Random files from a fixed seed until the set holds about 1 MB.
const std::string& SetBytes() {
  // Built once, on the first call; ParseAndSerialise makes that call ahead of its timed loop, so
  // generating the set is not measured.
  static const std::string bytes = [] {
    google::protobuf::LogSilencer quiet;
    vorlix_ref::protobuf::FileDescriptorSet set;
    // kSetSize is a lower bound: files are added until the encoded size reaches it, and the last
    // one may overshoot. The seed is the file's position counted from 1, so changing the target
    // size keeps the leading files the same.
    for (uint64_t seed = 1; set.ByteSizeLong() < kSetSize; ++seed) {
      pbref::RandomFiller(seed).Fill(set.add_file());
    }
    // The partial form skips the check for required fields, which randomly filled files need not
    // satisfy.
    return set.SerializePartialAsString();
  }();
  return bytes;
}

// One body serves both libraries, so the timed steps are the same for each. The messages are
// constructed and destroyed inside the loop and that cost is part of the result, while out lives
// outside it and can keep its capacity between iterations.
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
    // The set must be serialised last, because the size check after the loop expects out to hold
    // the set and not the schema.
    set.SerializePartialToString(&out);
    benchmark::DoNotOptimize(out.data());
  }
  if (out.size() != set_bytes.size()) state.SkipWithError("the set did not round-trip");
  state.SetItemsProcessed(state.iterations());
  // Each iteration reads both inputs and writes both outputs, hence the factor 2. With a schema of
  // 4,135 bytes and a set of 1,048,576 it counts 2,105,422 bytes.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(2 * (schema_bytes.size() + set_bytes.size())));
}

void BM_OursDescriptor(benchmark::State& state) {
  ParseAndSerialise<vorlix::protobuf::FileDescriptorProto, vorlix::protobuf::FileDescriptorSet>(state);
}

void BM_ReferenceDescriptor(benchmark::State& state) {
  google::protobuf::LogSilencer quiet;
  ParseAndSerialise<vorlix_ref::protobuf::FileDescriptorProto, vorlix_ref::protobuf::FileDescriptorSet>(state);
}

// The goal list in main finds these two benchmarks by their names as strings, so a renamed
// function has to be renamed there as well.
BENCHMARK(BM_OursDescriptor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceDescriptor)->Unit(benchmark::kMillisecond);

// ------------------------------------------------------------------- oxa

const size_t kOxaCorpusMessages = BenchAmount<size_t>(2000, 60);

std::string RandomText(std::mt19937_64& random, size_t size) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.,\n";
  std::string text(size, ' ');
  // The minus 1 leaves out the array's terminating zero. One number is drawn per character, so
  // changing any text length shifts all later values of the corpus.
  for (char& c : text) c = kLetters[random() % (sizeof(kLetters) - 1)];
  return text;
}

void FillMessageData(std::mt19937_64& random, oxa_ref::MessageData* data) {
  // Shifting by 12 leaves 52 bits, so the id is never negative and takes at most 8 bytes as a
  // varint.
  data->set_message_id(static_cast<int64_t>(random() >> 12));
  data->set_original_conversation_id(static_cast<int64_t>(random() >> 12));
  data->set_subject(RandomText(random, 20 + random() % 60));
  data->set_snippet(RandomText(random, 100));
  // Bodies run from 1,024 to 20,479 characters and make up most of the corpus.
  data->set_message_body(RandomText(random, 1024 + random() % (19 * 1024)));
  data->set_sent_date(static_cast<int64_t>(1300000000000 + random() % 100000000000));
  data->set_received_date(data->sent_date() + 1000);
  // A label and its id are added together, 1 to 4 times, so the two repeated fields keep equal
  // lengths.
  for (int i = 0, n = 1 + static_cast<int>(random() % 4); i < n; ++i) {
    data->add_label("label-" + std::to_string(random() % 50));
    data->add_label_perm_id(static_cast<int64_t>(random() % 100000));
  }
  data->mutable_from()->set_email("user" + std::to_string(random() % 1000) + "@example.org");
  data->mutable_from()->set_name(RandomText(random, 16));
  for (int i = 0, n = 1 + static_cast<int>(random() % 5); i < n; ++i) {
    oxa_ref::EmailAddress* to = data->add_to();
    to->set_email("peer" + std::to_string(random() % 1000) + "@example.org");
    if (random() % 2 == 0) to->set_name(RandomText(random, 12));
  }
  data->set_ishtml(random() % 2 == 0);
}

// About 2,000 sync responses and requests, about 8 MB, from a fixed seed.
const std::vector<std::string>& OxaCorpus() {
  // The generator's sequence is fixed by the C++ standard, and values are taken with % instead of
  // library distributions, whose results may differ between standard libraries.
  static const std::vector<std::string> corpus = [] {
    std::mt19937_64 random(41);
    std::vector<std::string> messages;
    for (size_t i = 0; i < kOxaCorpusMessages; ++i) {
      oxa_ref::OxaSyncResponse response;
      if (i % 10 == 9) {  // now and then a request, as its own envelope
        oxa_ref::OxaSyncRequest request;
        request.mutable_sync_request()->set_client_id(static_cast<int64_t>(random() >> 8));
        oxa_ref::MainSyncRequest* main = request.mutable_main_sync_request();
        main->mutable_forward_sync_request()->set_handled_server_operation_id(static_cast<int64_t>(i));
        for (int c = 0; c < 3; ++c) main->mutable_conversation_sync_request()->add_message_id(random() % 100000);
        main->mutable_conversation_sync_request()->set_provide_bodies(true);
        main->mutable_conversation_sync_request()->set_full_check(false);
        // Both paths through the loop push exactly one message, so a message's position in the
        // corpus equals i, on which IsRequest relies.
        messages.push_back(request.SerializePartialAsString());
        continue;
      }
      response.mutable_sync_response()->set_throttle_requests(0);
      oxa_ref::MainSyncResponse* main = response.mutable_main_sync_response();
      // Two responses in five carry a full message. With 2,000 entries, 1,800 are responses and
      // about 720 of them have a body averaging some 10,750 characters, which gives nearly 8 MB.
      if (random() % 5 < 2) {
        oxa_ref::ConversationFetchResponse* conversation = main->mutable_conversation_sync_response()->add_conversation();
        conversation->set_original_conversation_id(static_cast<int64_t>(random() >> 12));
        conversation->set_requested_original_conversation_id(conversation->original_conversation_id());
        conversation->set_requested_high_message_id_on_client(0);
        FillMessageData(random, conversation->add_message_data());
      }
      oxa_ref::ForwardSyncResponse* forward = main->mutable_forward_sync_response();
      for (int c = 0, n = 1 + static_cast<int>(random() % 4); c < n; ++c) {
        oxa_ref::HistoryChange* change = forward->add_operation();
        // The ids stay below the highest id set after the loop: for i = 12 they run from 120 to at
        // most 123, and the highest is 129.
        change->set_operation_id(static_cast<int64_t>(i * 10 + c));
        // Kinds alternate from c = 0, so three changes give labelled, created, labelled, and a
        // response has at least one labelled change.
        if (c % 2 == 0) {
          change->mutable_message_labeled()->set_message_id(static_cast<int64_t>(random() % 100000));
          change->mutable_message_labeled()->set_perm_id(static_cast<int64_t>(random() % 100));
        } else {
          change->mutable_label_created()->set_label(RandomText(random, 12));
          change->mutable_label_created()->set_perm_id(static_cast<int64_t>(random() % 100));
        }
      }
      forward->set_highest_server_operation_id(static_cast<int64_t>(i * 10 + 9));
      messages.push_back(response.SerializePartialAsString());
    }
    return messages;
  }();
  return corpus;
}

// The encoded bytes do not say which message type they hold, so position is the sole record of it.
// This must stay the same test as in OxaCorpus, or messages would be parsed as the wrong type.
bool IsRequest(size_t index) { return index % 10 == 9; }

size_t CorpusBytes() {
  size_t total = 0;
  for (const std::string& message : OxaCorpus()) total += message.size();
  return total;
}

template <typename Message>
bool ParseSizeSerialise(const std::string& input, std::string* output) {
  Message message;
  if (!message.ParsePartialFromString(input)) return false;
  // The reference's classes derive from MessageLite and offer ByteSizeLong; ours take the other
  // branch. Because the condition depends on the template parameter, the branch not chosen is
  // never instantiated, so neither library needs the other's method.
  if constexpr (std::is_base_of_v<google::protobuf::MessageLite, Message>) {
    benchmark::DoNotOptimize(message.ByteSizeLong());
  } else {
    benchmark::DoNotOptimize(message.ByteSize());
  }
  return message.SerializePartialToString(output);
}

// One pass over the corpus; false when a message did not parse.
template <typename Request, typename Response>
bool OxaPass(std::string* output, size_t* mismatches) {
  const auto& corpus = OxaCorpus();
  for (size_t i = 0; i < corpus.size(); ++i) {
    const bool parsed = IsRequest(i) ? ParseSizeSerialise<Request>(corpus[i], output)
                                     : ParseSizeSerialise<Response>(corpus[i], output);
    if (!parsed) return false;
    // The timed passes hand in null, which skips the byte comparison and keeps its cost out of the
    // measurement. The count is added to, not reset, so the caller starts it at zero.
    if (mismatches != nullptr && *output != corpus[i]) ++*mismatches;
  }
  return true;
}

template <typename Request, typename Response>
void OxaBenchmark(benchmark::State& state) {
  google::protobuf::LogSilencer quiet;
  std::string output;
  size_t mismatches = 0;
  // This untimed pass also takes care of whatever the classes set up on first use, before the
  // clock starts.
  if (!OxaPass<Request, Response>(&output, &mismatches) || mismatches != 0) {
    state.SkipWithError("the corpus did not re-serialise to the same bytes");
    return;
  }
  for (auto _ : state) {
    if (!OxaPass<Request, Response>(&output, nullptr)) {
      state.SkipWithError("parse failed");
      break;
    }
    benchmark::DoNotOptimize(output.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(OxaCorpus().size()));
  // The corpus is counted once per pass, unlike ParseAndSerialise, which counts bytes read and
  // written; the byte rates of the two families are therefore not comparable.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(CorpusBytes()));
}

void BM_OursOxa(benchmark::State& state) { OxaBenchmark<oxa::OxaSyncRequest, oxa::OxaSyncResponse>(state); }
void BM_ReferenceOxaCodeSize(benchmark::State& state) {
  OxaBenchmark<oxa_ref::OxaSyncRequest, oxa_ref::OxaSyncResponse>(state);
}
void BM_ReferenceOxaSpeedForInformation(benchmark::State& state) {
  OxaBenchmark<oxa_speed::OxaSyncRequest, oxa_speed::OxaSyncResponse>(state);
}

BENCHMARK(BM_OursOxa)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceOxaCodeSize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceOxaSpeedForInformation)->Unit(benchmark::kMillisecond);

// Heap held by one parsed copy of the corpus.
template <typename Base, typename Request, typename Response>
long long CorpusHeap() {
  std::vector<std::unique_ptr<Base>> parsed;
  // Reserving before the baseline is read keeps the pointer array out of the result. Asking for
  // the corpus size here also builds the corpus if this is its first use; otherwise its several
  // megabytes would be charged to the messages.
  parsed.reserve(OxaCorpus().size());
  const long long before = live_heap_bytes.load();
  for (size_t i = 0; i < OxaCorpus().size(); ++i) {
    // The two new expressions have unrelated pointer types, so both are cast to Base to give the
    // conditional one type.
    std::unique_ptr<Base> message(IsRequest(i) ? static_cast<Base*>(new Request) : static_cast<Base*>(new Response));
    message->ParsePartialFromString(OxaCorpus()[i]);
    parsed.push_back(std::move(message));
  }
  // The difference is computed before parsed is destroyed, so the messages are still alive when
  // counted; they are freed on return.
  return live_heap_bytes.load() - before;
}

void ReportOxaMemory() {
  // The lookups come before any use of the corpus, because a schema stays in its pool once loaded.
  // Building the corpus first could load the reference's schemas early and make their cost appear
  // smaller.
  const long long ours_schema_before = live_heap_bytes.load();
  for (const char* name : {"oxa.proto", "oxa_preference.protodevel", "tundrel_user.protodevel"}) {
    if (vorlix::protobuf::DescriptorPool::generated_pool()->FindFileByName(name) == nullptr) {
      std::printf("schema %s missing\n", name);
    }
  }
  const long long ours_schema = live_heap_bytes.load() - ours_schema_before;
  const long long reference_schema_before = live_heap_bytes.load();
  for (const char* name : {"oxa_ref/oxa.proto", "oxa_ref/oxa_preference.proto", "oxa_ref/tundrel_user.proto"}) {
    if (google::protobuf::DescriptorPool::generated_pool()->FindFileByName(name) == nullptr) {
      std::printf("reference schema %s missing\n", name);
    }
  }
  const long long reference_schema = live_heap_bytes.load() - reference_schema_before;
  std::printf("schema_heap_bytes ours %lld, reference %lld\n", ours_schema, reference_schema);

  // The first copy is released when this call returns, so the two parsed copies are never held
  // together.
  const long long ours = CorpusHeap<vorlix::protobuf::Message, oxa::OxaSyncRequest, oxa::OxaSyncResponse>();
  const long long reference =
      CorpusHeap<google::protobuf::Message, oxa_ref::OxaSyncRequest, oxa_ref::OxaSyncResponse>();
  // A ratio of 0 stands for no usable reference figure and is also printed as 0 on the last line.
  // Otherwise that line inverts it: 11 MB against 10 MB is 1.1 and prints 1.000, while 22 MB
  // against 10 MB is 2.2 and prints 0.500.
  const double ratio = reference > 0 ? static_cast<double>(ours) / static_cast<double>(reference) : 0;
  std::printf("oxa corpus: %zu messages, %zu bytes\n", OxaCorpus().size(), CorpusBytes());
  std::printf("corpus heap ours %lld, reference %lld; corpus_heap_ratio %.3f (goal <= 1.10)\n", ours, reference,
              ratio);
  // In the goal lines' sense (1 or more meets the goal).
  std::printf("ratio corpus_heap %.3f\n", ratio > 0 ? 1.1 / ratio : 0);
}

}  // namespace

int main(int argc, char** argv) {
  // Runs before the benchmarks, whose parsing and serialising could already have loaded the
  // schemas whose first lookup is measured here.
  ReportOxaMemory();
  return RunBenchmarksAndReportGoals(
      argc, argv,
      {{"descriptor", BenchGoal::Kind::kRate, "BM_OursDescriptor", "BM_ReferenceDescriptor", 0, 1.0},
       {"oxa", BenchGoal::Kind::kRate, "BM_OursOxa", "BM_ReferenceOxaCodeSize", 0, 1.0}});
}
