// The flags and declared sizes of a window's messages, read ahead: one
// UID FETCH (UID FLAGS RFC822.SIZE) names the window's UIDs as ranges (at most kRangesPerFetch ranges a
// command, so the line stays short on any server) instead of one fetch per
// message. Each message's flags are converted by libetpan's IMAP driver
// code, so a message handed its flags from here reads exactly what its own
// flags fetch would have given. The sizes let a message above the size limit
// be refused before its text is fetched, on any server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/hresult.h"

struct mail_flags;
struct mailimap;
struct mailimap_set;

class ImapWindowFlags {
 public:
  static constexpr size_t kRangesPerFetch = 200;

  ImapWindowFlags() = default;
  ~ImapWindowFlags() { Clear(); }
  ImapWindowFlags(const ImapWindowFlags&) = delete;
  ImapWindowFlags& operator=(const ImapWindowFlags&) = delete;

  // Reads the flags of the UIDs (any order, repeats allowed). On failure
  // nothing is kept and *code is the failure as libetpan's mail drivers
  // give it (MAIL_ERROR_STREAM for a broken connection, ...), for the
  // caller to tell a lost connection; the failure is reported (with the
  // protocol capture when `capture`). An answer holding a UID or size
  // beyond 32 bits (which libetpan would have cut to another message's UID)
  // is kImapCountBeyondBounds, not reported here: beyond() names the number.
  // E_INVALIDARG for a null session or code.
  HRESULT Fetch(mailimap* session, const std::vector<uint32_t>& uids, bool capture, int* code);
  // The number beyond 32 bits of the last fetch that met one.
  const std::string& beyond() const { return beyond_; }
  // Hands over the flags read for the UID (freed with mail_flags_free, or
  // by the message they are given to); null when none were read for it.
  mail_flags* Take(uint32_t uid);
  // The size the server declared for the UID; false when none was read.
  bool DeclaredSize(uint32_t uid, uint32_t* size) const;
  // Frees every flag set not handed over, and forgets the sizes.
  void Clear();
  size_t size() const { return flags_.size(); }

  // The UIDs as sets of at most `ranges` ranges of consecutive UIDs each,
  // ascending. The caller frees them with mailimap_set_free.
  static HRESULT BuildSets(std::vector<uint32_t> uids, size_t ranges, std::vector<mailimap_set*>* sets);

 private:
  HRESULT FetchSet(mailimap* session, mailimap_set* set, bool capture, int* code);

  std::unordered_map<uint32_t, mail_flags*> flags_;
  std::unordered_map<uint32_t, uint32_t> sizes_;
  std::string beyond_;
};
