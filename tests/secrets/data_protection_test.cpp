#include "platform/data_protection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "secrets_support.h"
#include "support/faulty_file_system.h"
#include "hardening/task_watchdog.h"

namespace {

const std::vector<BYTE> kData = {'s', 0, 'e', 0, 'c', 0, 'r', 0, 'e', 0, 't', 0, 0, 0};
const std::vector<BYTE> kEntropy = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

std::vector<BYTE> Protect(const std::vector<BYTE>& data, const std::vector<BYTE>& entropy = kEntropy) {
  std::vector<BYTE> blob;
  EXPECT_EQ(S_OK, ProtectData(data.data(), data.size(), entropy.data(), entropy.size(), &blob));
  return blob;
}

HRESULT Unprotect(const std::vector<BYTE>& blob, std::vector<BYTE>* data,
                  const std::vector<BYTE>& entropy = kEntropy) {
  return UnprotectData(blob.data(), blob.size(), entropy.data(), entropy.size(), data);
}

class DataProtectionTest : public SecretsTest {};

TEST_F(DataProtectionTest, RoundTripUnderANewPrivateKey) {
  const std::vector<BYTE> blob = Protect(kData);
  ASSERT_EQ(kData.size() + kProtectedDataOverhead, blob.size());
  EXPECT_EQ(1, blob[0]);
  std::vector<BYTE> data;
  ASSERT_EQ(S_OK, Unprotect(blob, &data));
  EXPECT_EQ(kData, data);

  struct stat info {};
  ASSERT_EQ(0, stat(KeyPath().c_str(), &info));
  EXPECT_EQ(0600u, info.st_mode & 0777);
  EXPECT_EQ(static_cast<off_t>(kDataProtectionKeyBytes), info.st_size);
  EXPECT_EQ(root_ + "/user/data-protection.key", KeyPath());

  // A fresh nonce each time; the same key.
  const std::string key = FileBytes(KeyPath());
  const std::vector<BYTE> again = Protect(kData);
  EXPECT_NE(blob, again);
  EXPECT_EQ(key, FileBytes(KeyPath()));
  ASSERT_EQ(S_OK, Unprotect(again, &data));
  EXPECT_EQ(kData, data);
}

TEST_F(DataProtectionTest, EmptyDataAndEmptyEntropyRoundTrip) {
  std::vector<BYTE> blob;
  ASSERT_EQ(S_OK, ProtectData(nullptr, 0, nullptr, 0, &blob));
  EXPECT_EQ(kProtectedDataOverhead, blob.size());
  std::vector<BYTE> data = {9};
  EXPECT_EQ(S_OK, UnprotectData(blob.data(), blob.size(), nullptr, 0, &data));
  EXPECT_TRUE(data.empty());
  EXPECT_EQ(HR_INVALID_DATA, Unprotect(blob, &data));  // the entropy is bound in
}

TEST_F(DataProtectionTest, EveryChangedByteFailsAsInvalidData) {
  const std::vector<BYTE> blob = Protect(kData);
  for (size_t i = 0; i < blob.size(); ++i) {
    for (BYTE flip : {BYTE{0x01}, BYTE{0x80}}) {
      std::vector<BYTE> changed = blob;
      changed[i] ^= flip;
      std::vector<BYTE> data = {7};
      EXPECT_EQ(HR_INVALID_DATA, Unprotect(changed, &data)) << "byte " << i;
      EXPECT_TRUE(data.empty());
    }
  }
  for (size_t size : {size_t{0}, size_t{1}, kProtectedDataOverhead - 1, blob.size() - 1}) {
    std::vector<BYTE> data;
    EXPECT_EQ(HR_INVALID_DATA, UnprotectData(blob.data(), size, kEntropy.data(), kEntropy.size(), &data)) << size;
  }
  std::vector<BYTE> longer = blob;
  longer.push_back(0);
  std::vector<BYTE> data;
  EXPECT_EQ(HR_INVALID_DATA, Unprotect(longer, &data));
}

TEST_F(DataProtectionTest, OtherEntropyOrAnotherUsersKeyFails) {
  const std::vector<BYTE> blob = Protect(kData);
  std::vector<BYTE> other_entropy = kEntropy;
  other_entropy[15] ^= 1;
  std::vector<BYTE> data;
  EXPECT_EQ(HR_INVALID_DATA, Unprotect(blob, &data, other_entropy));

  UseRoot("other");
  EXPECT_EQ(HR_INVALID_DATA, Unprotect(blob, &data));  // no key there: none is made
  EXPECT_EQ("<missing>", FileBytes(KeyPath()));
  Protect(kData);  // makes the other root's own key
  EXPECT_EQ(HR_INVALID_DATA, Unprotect(blob, &data));
}

TEST_F(DataProtectionTest, BadArguments) {
  std::vector<BYTE> out;
  EXPECT_EQ(E_INVALIDARG, ProtectData(kData.data(), kData.size(), kEntropy.data(), kEntropy.size(), nullptr));
  EXPECT_EQ(E_INVALIDARG, ProtectData(nullptr, 4, kEntropy.data(), kEntropy.size(), &out));
  EXPECT_EQ(E_INVALIDARG, ProtectData(kData.data(), kData.size(), nullptr, 16, &out));
  EXPECT_EQ(E_INVALIDARG, UnprotectData(nullptr, 40, kEntropy.data(), kEntropy.size(), &out));
  EXPECT_EQ(E_INVALIDARG, UnprotectData(kData.data(), kData.size(), kEntropy.data(), kEntropy.size(), nullptr));
  EXPECT_EQ(E_INVALIDARG, GetDataProtectionKeyPath(nullptr));
  EXPECT_EQ("<missing>", FileBytes(KeyPath()));
}

TEST_F(DataProtectionTest, KeyFileOfTheWrongSizeFailsAndIsLeftAlone) {
  Protect(kData);
  for (const std::string& content : {std::string(31, 'k'), std::string(33, 'k')}) {
    WriteBytes(KeyPath(), content);
    std::vector<BYTE> blob;
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_CORRUPT),
              ProtectData(kData.data(), kData.size(), kEntropy.data(), kEntropy.size(), &blob));
    EXPECT_EQ(content, FileBytes(KeyPath()));
  }
}

TEST_F(DataProtectionTest, KeyOthersCanReadOrALinkIsRefused) {
  const std::vector<BYTE> blob = Protect(kData);
  ASSERT_EQ(0, chmod(KeyPath().c_str(), 0644));
  std::vector<BYTE> data;
  EXPECT_EQ(E_ACCESSDENIED, Unprotect(blob, &data));
  ASSERT_EQ(0, chmod(KeyPath().c_str(), 0600));

  UseRoot("linked");
  ASSERT_EQ(0, mkdir((root_ + "/linked").c_str(), 0700));
  const std::string target = root_ + "/user/data-protection.key";
  const std::string before = FileBytes(target);
  ASSERT_EQ(0, symlink(target.c_str(), KeyPath().c_str()));
  std::vector<BYTE> out;
  EXPECT_TRUE(FAILED(ProtectData(kData.data(), kData.size(), kEntropy.data(), kEntropy.size(), &out)));
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(before, FileBytes(target));
}

TEST_F(DataProtectionTest, ReadOnlyKeyStillUnprotects) {
  const std::vector<BYTE> blob = Protect(kData);
  ASSERT_EQ(0, chmod(KeyPath().c_str(), 0400));
  std::vector<BYTE> data;
  EXPECT_EQ(S_OK, Unprotect(blob, &data));
  EXPECT_EQ(S_OK, Unprotect(Protect(kData), &data));
  EXPECT_EQ(kData, data);
}

TEST_F(DataProtectionTest, FailedKeyWriteLeavesNoKeyAndTheNextCallMakesOne) {
  {
    FaultyFileSystem faulty;
    faulty.FailNth(FileOp::kWrite, 1, ENOSPC);
    std::vector<BYTE> blob;
    EXPECT_EQ(HresultFromErrno(ENOSPC),
              ProtectData(kData.data(), kData.size(), kEntropy.data(), kEntropy.size(), &blob));
    EXPECT_TRUE(blob.empty());
    EXPECT_TRUE(faulty.Failed());
  }
  EXPECT_EQ("", FileBytes(KeyPath()));
  const std::vector<BYTE> blob = Protect(kData);
  std::vector<BYTE> data;
  ASSERT_EQ(S_OK, Unprotect(blob, &data));
  EXPECT_EQ(kData, data);
  EXPECT_EQ(kDataProtectionKeyBytes, FileBytes(KeyPath()).size());
}

// Children that protect data at the same moment: each waits until the parent
// closes the gate, protects, and writes the blob to its output file. Children
// still running when the test ends are killed.
class ProtectingChildren {
 public:
  ProtectingChildren() { ok_ = pipe(gate_) == 0; }
  ~ProtectingChildren() {
    CloseGate();
    for (pid_t pid : pids_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  bool ok() const { return ok_; }

  bool Start(const std::string& out) {
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      close(gate_[1]);  // only the parent holds the writing end
      char byte = 0;
      while (read(gate_[0], &byte, 1) < 0 && errno == EINTR) {
      }
      std::vector<BYTE> blob;
      const HRESULT hr = ProtectData(kData.data(), kData.size(), kEntropy.data(), kEntropy.size(), &blob);
      if (FAILED(hr)) _exit(2);
      WriteBytes(out, std::string(blob.begin(), blob.end()));
      _exit(0);
    }
    pids_.push_back(pid);
    return true;
  }

  // Lets every child go.
  void CloseGate() {
    for (int& fd : gate_) {
      if (fd >= 0) close(fd);
      fd = -1;
    }
  }

  // Waits (at most a minute in all) for every child; true when each exited 0.
  bool WaitAll() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!pids_.empty() && std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      const pid_t done = waitpid(pids_.back(), &status, WNOHANG);
      if (done == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      pids_.pop_back();
      if (done < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    }
    return pids_.empty();
  }

 private:
  int gate_[2] = {-1, -1};
  bool ok_ = false;
  std::vector<pid_t> pids_;
};

TEST_F(DataProtectionTest, ProcessesCreatingTheKeyAtOnceShareOneKey) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    UseRoot("race" + std::to_string(round));
    ProtectingChildren children;
    ASSERT_TRUE(children.ok());
    std::vector<std::string> outputs;
    for (int child = 0; child < 3; ++child) {
      outputs.push_back(root_ + "/blob-" + std::to_string(round) + "-" + std::to_string(child));
      ASSERT_TRUE(children.Start(outputs.back()));
    }
    children.CloseGate();
    ASSERT_TRUE(children.WaitAll());
    EXPECT_EQ(kDataProtectionKeyBytes, FileBytes(KeyPath()).size());
    for (const std::string& output : outputs) {
      const std::string bytes = FileBytes(output);
      std::vector<BYTE> data;
      EXPECT_EQ(S_OK, Unprotect(std::vector<BYTE>(bytes.begin(), bytes.end()), &data)) << output;
      EXPECT_EQ(kData, data);
    }
  }
}

TEST_F(DataProtectionTest, ThreadsCreatingTheKeyAtOnceShareOneKey) {
  TaskWatchdog watchdog(std::chrono::seconds(60));
  std::vector<std::vector<BYTE>> blobs(6);
  {
    std::vector<std::thread> threads;
    for (std::vector<BYTE>& blob : blobs) {
      threads.emplace_back([&blob] {
        EXPECT_EQ(S_OK, ProtectData(kData.data(), kData.size(), kEntropy.data(), kEntropy.size(), &blob));
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  for (const std::vector<BYTE>& blob : blobs) {
    std::vector<BYTE> data;
    EXPECT_EQ(S_OK, Unprotect(blob, &data));
    EXPECT_EQ(kData, data);
  }
}

}  // namespace
