// What reading a PST costs: a mailbox of a few thousand mails, each with a
// body and an attached file, spread over folders, opened through the
// provider, every folder's contents walked, each message opened and
// converted to MIME into a stream that is thrown away; against readpst
// writing the same file as mailboxes, in the same run. Both count the
// messages the store layer finds. The mailbox is large enough that readpst's
// own start (measured on a mailbox of one mail, and printed as a share of
// its time) is a small part of what it is measured by. The goal: at least 4
// times readpst's messages a second.
//
// And what one user's mail costs in memory: a mailbox of 120 mails, each
// with an attached file of 8.3 MB, read and converted mail by mail as a
// migration does, in a process of its own; against the same mailbox with
// attachments of 300 KB. Both peaks of resident memory are printed; the
// goal: the large attachments take at most 64 MB more.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "mapi/exports/mapi_exports.h"
#include "mapi/objects/mapi_tags.h"
#include "mapi/mime/converter_session.h"
#include "platform/memory_stream.h"
#include "pst/pst_mailbox_builder.h"
#include "pst/pst_tools.h"
#include "support/bench_goals.h"
#include "support/temp_folder.h"

namespace {

// The large mailbox: folders of mails, each mail's attachment one block.
const size_t kFolderMails = BenchAmount<size_t>(400, 10);
const size_t kMoreFolders = BenchAmount<size_t>(14, 1);
constexpr size_t kAttachmentBlocks = 1;  // 8 KB

struct Setup {
  TempFolder folder;
  std::string file;
  std::string start_file;  // a mailbox of one mail: readpst's own start
  int64_t messages = 0;
  std::string error;
};

HRESULT OpenEntry(IMsgStore* store, const SBinary& id, IUnknown** out) {
  ULONG type = 0;
  return store->OpenEntry(id.cb, reinterpret_cast<const ENTRYID*>(id.lpb), nullptr, 0, &type, out);
}

// Calls visit with every row's entry id of a folder's subfolders or contents.
HRESULT ForEachEntry(IMAPIFolder* folder, bool hierarchy, const std::function<HRESULT(const SBinary&)>& visit) {
  RefPtr<IMAPITable> table;
  HRESULT hr = hierarchy ? folder->GetHierarchyTable(0, table.Receive()) : folder->GetContentsTable(0, table.Receive());
  if (FAILED(hr)) return hr;
  SPropTagArray columns{1, {PR_ENTRYID}};
  LPSRowSet rows = nullptr;
  if (FAILED(hr = HrQueryAllRows(table.get(), &columns, nullptr, nullptr, 0, &rows))) return hr;
  for (ULONG i = 0; SUCCEEDED(hr) && i < rows->cRows; ++i) hr = visit(rows->aRow[i].lpProps[0].Value.bin);
  FreeProws(rows);
  return hr;
}

// Opens the PST, converts every message of every folder; the count.
HRESULT ConvertEveryMessage(const std::string& path, ConverterSession* converter, int64_t* messages) {
  RefPtr<IMsgStore> store;
  HRESULT hr = pst_test::OpenPst(path, &store);
  if (FAILED(hr)) return hr;
  std::function<HRESULT(const SBinary&)> folder_entry = [&](const SBinary& id) -> HRESULT {
    IUnknown* object = nullptr;
    HRESULT inner = OpenEntry(store.get(), id, &object);
    if (FAILED(inner)) return inner;
    RefPtr<IMAPIFolder> folder(static_cast<IMAPIFolder*>(object));
    inner = ForEachEntry(folder.get(), false, [&](const SBinary& message_id) -> HRESULT {
      IUnknown* opened = nullptr;
      HRESULT step = OpenEntry(store.get(), message_id, &opened);
      if (FAILED(step)) return step;
      RefPtr<IMessage> message(static_cast<IMessage*>(opened));
      RefPtr<MemoryStream> mime;
      if (FAILED(step = MemoryStream::CreateInstance(mime.Receive()))) return step;
      if (FAILED(step = converter->MAPIToMIMEStm(message.get(), mime.get(), CCSF_SMTP))) return step;
      benchmark::DoNotOptimize(mime->GetSize());
      ++*messages;
      return S_OK;
    });
    if (FAILED(inner)) return inner;
    return ForEachEntry(folder.get(), true, folder_entry);
  };
  return folder_entry(SBinary{0, nullptr});
}

// Writes the two mailboxes and reads the large one once, counting its
// messages.
void Prepare(Setup& s) {
  pst_test::MailboxShape shape;
  shape.mails = kFolderMails;
  shape.blocks = kAttachmentBlocks;
  shape.more_folders = kMoreFolders;
  s.file = s.folder.File("large.pst");
  s.start_file = s.folder.File("one.pst");
  std::ofstream(s.file, std::ios::binary) << pst_test::MailboxPstOf(shape);
  std::ofstream(s.start_file, std::ios::binary) << pst_test::MailboxPst(1, kAttachmentBlocks);
  RefPtr<ConverterSession> converter;
  if (FAILED(ConverterSession::CreateInstance(converter.Receive()))) {
    s.error = "no converter";
    return;
  }
  const HRESULT hr = ConvertEveryMessage(s.file, converter.get(), &s.messages);
  if (FAILED(hr)) s.error = "the store layer cannot read " + s.file + " (" + std::to_string(hr) + ")";
  if (s.messages != static_cast<int64_t>(kFolderMails * (kMoreFolders + 1))) {
    s.error = "the mailbox holds " + std::to_string(s.messages) + " mails, not the ones written";
  }
}

Setup& Fixtures() {
  static Setup setup;
  static const bool prepared = (Prepare(setup), true);
  (void)prepared;
  return setup;
}

void BM_StoreLayer(benchmark::State& state) {
  Setup& setup = Fixtures();
  if (!setup.error.empty()) return state.SkipWithError(setup.error.c_str());
  RefPtr<ConverterSession> converter;
  if (FAILED(ConverterSession::CreateInstance(converter.Receive()))) return state.SkipWithError("no converter");
  for (auto _ : state) {
    int64_t messages = 0;
    if (FAILED(ConvertEveryMessage(setup.file, converter.get(), &messages))) return state.SkipWithError("read failed");
    if (messages != setup.messages) return state.SkipWithError("the message count changed");
  }
  state.SetItemsProcessed(state.iterations() * setup.messages);
  state.counters["us_per_message"] = benchmark::Counter(
      static_cast<double>(setup.messages), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StoreLayer)->Unit(benchmark::kMillisecond)->UseRealTime();

// An empty folder for readpst's output.
std::string FreshOutput(const Setup& setup) {
  const std::string out = setup.folder.File("readpst");
  std::error_code ignored;
  std::filesystem::remove_all(out, ignored);
  std::filesystem::create_directories(out, ignored);
  return out;
}

// readpst writing `file` into `out`; its time in milliseconds, or a negative
// one when it failed.
double TimedReadpst(const std::string& out, const std::string& file) {
  const auto start = std::chrono::steady_clock::now();
  if (pst_test::RunReadpst({"-q", "-o", out, file}) != 0) return -1;
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_Readpst(benchmark::State& state) {
  Setup& setup = Fixtures();
  if (!setup.error.empty()) return state.SkipWithError(setup.error.c_str());
  // readpst's own start (the process, its libraries, a mailbox of one mail),
  // the least of a few runs, against the time it takes for the large one.
  double start_ms = 0;
  for (int i = 0; i < 3; ++i) {
    const double ms = TimedReadpst(FreshOutput(setup), setup.start_file);
    if (ms < 0) return state.SkipWithError("readpst failed");
    start_ms = i == 0 ? ms : std::min(start_ms, ms);
  }
  double total_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string out = FreshOutput(setup);
    state.ResumeTiming();
    const double ms = TimedReadpst(out, setup.file);
    if (ms < 0) return state.SkipWithError("readpst failed");
    total_ms += ms;
  }
  state.SetItemsProcessed(state.iterations() * setup.messages);
  state.counters["us_per_message"] = benchmark::Counter(
      static_cast<double>(setup.messages), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  const double mean_ms = total_ms / static_cast<double>(state.iterations());
  state.counters["start_share_pct"] = 100.0 * start_ms / mean_ms;
  std::printf("readpst: %.1f ms for %lld mails, of which its start (a mailbox of one mail) %.1f ms: %.1f%%\n", mean_ms,
              static_cast<long long>(setup.messages), start_ms, 100.0 * start_ms / mean_ms);
}
BENCHMARK(BM_Readpst)->Unit(benchmark::kMillisecond)->UseRealTime();

const size_t kMailboxMails = BenchAmount<size_t>(120, 12);
const size_t kLargeBlocks = BenchAmount<size_t>(1021, 64);  // 8.3 MB
constexpr size_t kSmallBlocks = 37;    // 300 KB

// The peak resident memory (MB) of a process of its own that reads and
// converts every mail of the mailbox file; negative when it failed.
double ConvertingPeakMb(const std::string& path) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    RefPtr<ConverterSession> converter;
    int64_t messages = 0;
    const bool done = SUCCEEDED(ConverterSession::CreateInstance(converter.Receive())) &&
                      SUCCEEDED(ConvertEveryMessage(path, converter.get(), &messages)) &&
                      messages == static_cast<int64_t>(kMailboxMails);
    ::_exit(done ? 0 : 1);
  }
  int status = 0;
  struct rusage usage {};
  if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_MailboxPeakMemory(benchmark::State& state) {
  TempFolder folder;
  // Both files are written before either is read, so both processes start
  // from the same memory.
  const std::string large = folder.File("large.pst");
  const std::string small = folder.File("small.pst");
  std::ofstream(large, std::ios::binary) << pst_test::MailboxPst(kMailboxMails, kLargeBlocks);
  std::ofstream(small, std::ios::binary) << pst_test::MailboxPst(kMailboxMails, kSmallBlocks);
  double large_mb = 0, small_mb = 0;
  for (auto _ : state) {
    large_mb = ConvertingPeakMb(large);
    small_mb = ConvertingPeakMb(small);
    if (large_mb < 0 || small_mb < 0) return state.SkipWithError("a mailbox could not be read");
  }
  state.counters["peak_8mb_attachments_mb"] = large_mb;
  state.counters["peak_300kb_attachments_mb"] = small_mb;
  state.counters["extra_mb"] = std::max(large_mb - small_mb, 0.001);
  std::printf("peak resident memory, 120 mails: %.1f MB with 8.3 MB attachments, %.1f MB with 300 KB ones (%.1f MB more)\n",
              large_mb, small_mb, large_mb - small_mb);
}
BENCHMARK(BM_MailboxPeakMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  return RunBenchmarksAndReportGoals(
      argc, argv,
      {{"pst_read", BenchGoal::Kind::kRate, "BM_StoreLayer", "BM_Readpst", 0, 4},
       {"pst_mailbox_memory", BenchGoal::Kind::kCounterBudget, "BM_MailboxPeakMemory", "", 64, 1, "extra_mb"}});
}
