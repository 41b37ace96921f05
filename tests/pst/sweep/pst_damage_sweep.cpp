// The damage sweep: damaged copies of PST files, each walked as a migration
// reads it (pst_salvage_walk) and read by readpst, compared. Not a test of
// the suite (it takes minutes); run by hand:
//
//   pst_damage_sweep <work folder> <copies per file> <seed> <pst>...
//   pst_damage_sweep --walk <pst> [<undamaged pst>]
//
// The second form walks one file (a copy kept by a sweep) and prints the
// store's trace, what failed and the figures; given the undamaged file, also
// each message read changed, value by value, beside the undamaged file's
// messages of the same name.
//
// Each copy gets one kind of damage, in turn: bit flips, a cut-short end, a
// zeroed range, bytes changed inside one block and inside one page (those
// two with every checksum made whole again, so that the damage reaches the
// trees, tables and heaps behind them), runs of garbage sectors and runs of
// zeroed sectors. The undamaged file is walked first: a copy's item read
// with values that no item of the undamaged file has is counted as changed
// (where the checksums were left as the damage made them, a fault), and a
// copy that gives fewer items, read or failed, than the undamaged file and
// names no folder or store failure is an unnamed loss. Each walk runs in a child process,
// so that a crash or a hang is counted instead of ending the sweep. One line
// per copy, then the figures: copies where readpst reads mail and the walk
// none, and copies where the walk reads fewer mails than readpst and names
// no failure (a silent loss). The copies where readpst reads mail and the
// walk none stay in the work folder.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/pst_checksums.h"
#include "mapi/exports/mapi_trace.h"
#include "pst_salvage_walk.h"
#include "pst_tools.h"

namespace {

constexpr const char* kKinds[] = {"flips", "truncation", "zeroed", "block", "page", "sectors", "zerosectors"};
constexpr int kKindCount = 7;
// The kinds whose damage leaves the checksums as they were, as disks and
// copies damage files: there no item may be read changed without a
// failure. (Behind checksums made whole again a change can be beyond any
// check.)
bool ChecksumsStale(int kind) { return kind != 3 && kind != 4; }
constexpr auto kWalkLimit = std::chrono::seconds(120);

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The file's bytes with one damage of the kind; the header (first page)
// stays, as damage there is a file no reader takes.
std::string Damage(const std::string& original, int kind, std::mt19937_64* random) {
  std::string bytes = original;
  const size_t size = bytes.size();
  auto at = [&](size_t from, size_t to) { return std::uniform_int_distribution<size_t>(from, to - 1)(*random); };
  switch (kind) {
    case 0: {
      const size_t flips = at(1, 17);
      for (size_t i = 0; i < flips; ++i) bytes[at(512, size)] ^= static_cast<char>(1u << at(0, 8));
      break;
    }
    case 1:
      bytes.resize(at(size / 10, size));
      break;
    case 2: {
      const size_t start = at(512, size);
      const size_t length = std::min(size - start, at(512, 65536));
      std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(start), length, '\0');
      break;
    }
    case 3:
    case 4: {
      // A run of changed bytes in one place (a block's worth), or a few
      // bytes across one 512-byte page; then every checksum made whole.
      const size_t start = kind == 3 ? at(512, size) : at(1, size / 512) * 512;
      const size_t length = std::min(size - start, kind == 3 ? at(1, 65) : size_t{512});
      const size_t changes = kind == 3 ? length : at(1, 9);
      for (size_t i = 0; i < changes; ++i) {
        bytes[start + (kind == 3 ? i : at(0, length))] = static_cast<char>(at(0, 256));
      }
      FixPstChecksums(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size());
      break;
    }
    case 5:
    case 6: {
      // Runs of 512-byte sectors, 1 to 16 of them, one to three runs:
      // garbage (a disk's misdirected or torn write) or zeros (a sector
      // that lost its contents); checksums as they were.
      const size_t runs = at(1, 4);
      for (size_t run = 0; run < runs && size > 1024; ++run) {
        const size_t start = at(1, size / 512) * 512;
        const size_t length = std::min(size - start, at(1, 17) * 512);
        for (size_t i = 0; i < length; ++i) bytes[start + i] = kind == 5 ? static_cast<char>(at(0, 256)) : '\0';
      }
      break;
    }
    default:
      break;
  }
  return bytes;
}

// What a walk of one copy found.
struct Outcome {
  // "ok", "crash" or "hang".
  std::string state = "ok";
  size_t mails = 0, other_items = 0, failed_items = 0, failed_folders = 0;
  // Messages read that the undamaged file keeps outside the IPM subtree.
  size_t outside = 0;
  unsigned store_error = 0;
  // Messages read whose values differ from every message of the undamaged
  // file.
  size_t changed = 0;
};

// The fingerprints of the undamaged file's messages below the IPM subtree,
// and of those it keeps outside it (the child compares).
std::multiset<std::string> g_source, g_outside;

// How many of the messages read are changed from every message of the
// undamaged file, and how many are messages the undamaged file keeps
// outside the IPM subtree (a damaged file whose root folder lost its list
// offers them among its recovered messages): these are not among the items
// the copy must account for.
struct Comparison {
  size_t changed = 0;
  size_t outside = 0;
};

Comparison CompareWithSource(const std::vector<std::string>& fingerprints) {
  std::multiset<std::string> left = g_source, left_outside = g_outside;
  Comparison comparison;
  for (const std::string& print : fingerprints) {
    if (const auto found = left.find(print); found != left.end()) {
      left.erase(found);
    } else if (const auto outside = left_outside.find(print); outside != left_outside.end()) {
      left_outside.erase(outside);
      ++comparison.outside;
    } else {
      ++comparison.changed;
      std::fprintf(stderr, "changed: %s\n", print.c_str());
    }
  }
  return comparison;
}

// The walk in a child process; its figures come back through a pipe.
Outcome WalkInChild(const std::string& path) {
  Outcome outcome;
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) {
    outcome.state = "crash";
    return outcome;
  }
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_ends[0]);
    const pst_test::SalvageWalk walk = pst_test::WalkPstFile(path);
    const Comparison comparison = CompareWithSource(walk.fingerprints);
    char line[160];
    const int length = std::snprintf(line, sizeof(line), "%zu %zu %zu %zu %08x %zu %zu\n", walk.mails,
                                     walk.other_items, walk.failed_items.size(), walk.failed_folders.size(),
                                     static_cast<unsigned>(walk.store_error), comparison.changed, comparison.outside);
    if (write(pipe_ends[1], line, static_cast<size_t>(length)) != length) _exit(2);
    _exit(0);
  }
  close(pipe_ends[1]);
  const auto deadline = std::chrono::steady_clock::now() + kWalkLimit;
  int status = 0;
  pid_t done = 0;
  while ((done = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (done == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    outcome.state = "hang";
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    outcome.state = "crash";
  } else {
    char line[160] = {};
    const ssize_t got = read(pipe_ends[0], line, sizeof(line) - 1);
    if (got <= 0 || std::sscanf(line, "%zu %zu %zu %zu %x %zu %zu", &outcome.mails, &outcome.other_items,
                                &outcome.failed_items, &outcome.failed_folders, &outcome.store_error,
                                &outcome.changed, &outcome.outside) != 7) {
      outcome.state = "crash";
    }
  }
  close(pipe_ends[0]);
  return outcome;
}

// With the undamaged file beside it: each message read changed, its values
// and those of the undamaged file's messages of the same name.
int WalkOne(const std::string& path, const char* source_path) {
  // The undamaged file's messages below the IPM subtree, and all of them
  // (a damaged copy may offer those from outside it as recovered).
  std::multiset<std::string> source_dumps;
  std::vector<std::string> source_list;
  if (source_path != nullptr) {
    pst_test::SetWalkDumps(true);
    const pst_test::SalvageWalk source = pst_test::WalkPstFile(source_path);
    source_dumps.insert(source.dumps.begin(), source.dumps.end());
    source_list = pst_test::WalkPstFile(source_path, pst_test::WalkFrom::kRoot).dumps;
  }
  std::multiset<std::string> every_source(source_list.begin(), source_list.end());
  const auto print = [](const char* line) { std::fprintf(stderr, "trace: %s\n", line); };
  pst_test::SetWalkTraceForward(print);
  MAPISetTraceSink(print);
  const pst_test::SalvageWalk walk = pst_test::WalkPstFile(path);
  for (const std::string& item : walk.failed_items) std::printf("failed item: %s\n", item.c_str());
  for (const std::string& folder : walk.failed_folders) std::printf("failed folder: %s\n", folder.c_str());
  for (const std::string& dump : walk.dumps) {
    const auto found = source_dumps.find(dump);
    if (found != source_dumps.end()) {
      source_dumps.erase(found);
      continue;
    }
    if (const auto outside = every_source.find(dump); outside != every_source.end()) {
      std::printf("read from outside the IPM subtree: %s\n", dump.substr(0, dump.find('\n')).c_str());
      every_source.erase(outside);
      continue;
    }
    const std::string name = dump.substr(0, dump.find('\n'));
    std::printf("changed: %s", dump.c_str());
    for (const std::string& other : source_list) {
      if (other.substr(0, other.rfind(' ', other.find('\n'))) == name.substr(0, name.rfind(' '))) {
        std::printf("undamaged: %s", other.c_str());
      }
    }
  }
  // What the undamaged file holds and the copy gave neither read nor failed
  // (by name: a failed item is named and so matches one of these).
  for (const std::string& dump : source_dumps) std::printf("not read: %s\n", dump.substr(0, dump.find('\n')).c_str());
  std::printf("mails=%zu others=%zu store=%08x\n", walk.mails, walk.other_items,
              static_cast<unsigned>(walk.store_error));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--walk") == 0) {
    return WalkOne(argv[2], argc == 4 ? argv[3] : nullptr);
  }
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s <work folder> <copies per file> <seed> <pst>...\n", argv[0]);
    return 2;
  }
  const std::filesystem::path work = argv[1];
  const int copies = std::atoi(argv[2]);
  std::mt19937_64 random(std::strtoull(argv[3], nullptr, 10));
  int total = 0, readpst_only = 0, silent = 0, crashes = 0, hangs = 0, store_failed = 0;
  // Items missing without a name (fewer read and failed than the
  // undamaged file holds, no folder or store failure); copies with an item
  // read changed without a failure, where the damage left the checksums.
  int unnamed = 0, changed_silent = 0, changed_behind_fixed = 0;
  size_t ours_total = 0, readpst_total = 0;
  for (int file = 4; file < argc; ++file) {
    const std::string original = ReadFile(argv[file]);
    const std::string name = std::filesystem::path(argv[file]).stem().string();
    // The undamaged file read the same way, from a copy in the work folder
    // (the store keeps its overlay beside the file).
    const std::filesystem::path source_folder = work / (name + "-source");
    std::filesystem::create_directories(source_folder);
    WriteFile((source_folder / "source.pst").string(), original);
    const pst_test::SalvageWalk source = pst_test::WalkPstFile((source_folder / "source.pst").string());
    if (source.store_error != 0 || !source.failed_items.empty() || !source.failed_folders.empty()) {
      std::fprintf(stderr, "%s cannot be read whole undamaged\n", argv[file]);
      return 2;
    }
    g_source = std::multiset<std::string>(source.fingerprints.begin(), source.fingerprints.end());
    // The messages outside the IPM subtree: those of a walk from the root
    // that the subtree's walk does not give.
    g_outside.clear();
    {
      std::multiset<std::string> subtree = g_source;
      for (const std::string& print :
           pst_test::WalkPstFile((source_folder / "source.pst").string(), pst_test::WalkFrom::kRoot).fingerprints) {
        const auto found = subtree.find(print);
        if (found != subtree.end()) subtree.erase(found);
        else g_outside.insert(print);
      }
    }
    const size_t source_items = source.mails + source.other_items;
    for (int copy = 0; copy < copies; ++copy) {
      const int kind = copy % kKindCount;
      const std::filesystem::path folder = work / (name + "-" + std::to_string(copy));
      std::filesystem::remove_all(folder);
      std::filesystem::create_directories(folder);
      const std::string path = (folder / "damaged.pst").string();
      WriteFile(path, Damage(original, kind, &random));
      const int readpst = pst_test::ReadpstMailCount(path, (folder / "readpst").string());
      const Outcome walk = WalkInChild(path);
      ++total;
      crashes += walk.state == "crash";
      hangs += walk.state == "hang";
      store_failed += walk.store_error != 0;
      const size_t readpst_mails = static_cast<size_t>(std::max(readpst, 0));
      ours_total += walk.mails;
      readpst_total += readpst_mails;
      const bool readpst_alone = readpst_mails > 0 && walk.mails == 0;
      if (readpst_alone) ++readpst_only;
      // Fewer mails than readpst reads, and not a word of why.
      const bool named = walk.failed_items + walk.failed_folders > 0 || walk.store_error != 0;
      if (walk.mails < readpst_mails && !named) ++silent;
      const bool unnamed_loss = walk.state == "ok" && walk.store_error == 0 && walk.failed_folders == 0 &&
                                walk.mails + walk.other_items + walk.failed_items < source_items + walk.outside;
      unnamed += unnamed_loss;
      if (walk.changed > 0) ++(ChecksumsStale(kind) ? changed_silent : changed_behind_fixed);
      std::printf("%s %d %s readpst=%d ours=%zu others=%zu failed_items=%zu failed_folders=%zu %s store=%08x "
                  "changed=%zu%s\n",
                  name.c_str(), copy, kKinds[kind], readpst, walk.mails, walk.other_items, walk.failed_items,
                  walk.failed_folders, walk.state.c_str(), walk.store_error, walk.changed,
                  unnamed_loss ? " UNNAMED-LOSS" : "");
      std::fflush(stdout);
      // A copy readpst reads mail from and the walk none stays, to be
      // studied.
      if (!readpst_alone && !unnamed_loss && (walk.changed == 0 || !ChecksumsStale(kind))) {
        std::filesystem::remove_all(folder);
      }
    }
  }
  std::printf("copies=%d readpst_mail_ours_none=%d silent_loss=%d unnamed_item_loss=%d changed_without_failure=%d "
              "changed_behind_fixed_checksums=%d crashes=%d hangs=%d store_refused=%d mails_ours=%zu "
              "mails_readpst=%zu\n",
              total, readpst_only, silent, unnamed, changed_silent, changed_behind_fixed, crashes, hangs, store_failed,
              ours_total, readpst_total);
  return readpst_only == 0 && silent == 0 && unnamed == 0 && changed_silent == 0 && crashes == 0 && hangs == 0 ? 0
                                                                                                               : 1;
}
