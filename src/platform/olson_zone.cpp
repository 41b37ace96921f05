#include "platform/olson_zone.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>

namespace {

// Zone files are small; anything larger is not one.
constexpr size_t kMaxZoneFileSize = 1 << 20;
// The range of a local type's offset from UTC, in seconds, that zone files
// keep to (just short of a day either way).
constexpr int32_t kMinUtcOffset = -89999;
constexpr int32_t kMaxUtcOffset = 93599;

class ByteCursor {
 public:
  ByteCursor(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}
  bool Has(size_t count) const { return count <= size_ - pos_; }
  bool Skip(size_t count) {
    if (!Has(count)) return false;
    pos_ += count;
    return true;
  }
  bool Int32(int32_t* value) {
    if (!Has(4)) return false;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | bytes_[pos_++];
    *value = static_cast<int32_t>(v);
    return true;
  }
  bool Int64(int64_t* value) {
    if (!Has(8)) return false;
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | bytes_[pos_++];
    *value = static_cast<int64_t>(v);
    return true;
  }
  bool Byte(uint8_t* value) {
    if (!Has(1)) return false;
    *value = bytes_[pos_++];
    return true;
  }
  const uint8_t* here() const { return bytes_ + pos_; }
  size_t remaining() const { return size_ - pos_; }

 private:
  const uint8_t* bytes_;
  size_t size_;
  size_t pos_ = 0;
};

struct Header {
  char version;
  uint32_t isut_count, isstd_count, leap_count, time_count, type_count, char_count;
};

bool ReadHeader(ByteCursor* cursor, Header* header) {
  if (!cursor->Has(44) || std::string_view(reinterpret_cast<const char*>(cursor->here()), 4) != "TZif") {
    return false;
  }
  header->version = static_cast<char>(cursor->here()[4]);
  cursor->Skip(20);
  int32_t counts[6];
  for (int32_t& count : counts) {
    if (!cursor->Int32(&count) || count < 0) return false;
  }
  header->isut_count = counts[0];
  header->isstd_count = counts[1];
  header->leap_count = counts[2];
  header->time_count = counts[3];
  header->type_count = counts[4];
  header->char_count = counts[5];
  return header->type_count >= 1 && header->type_count <= 256;
}

// The bytes of the data block that follows a header: transition times of
// time_size bytes and their type indexes, the local types, the abbreviation
// characters, the leap-second records and the two indicator arrays.
uint64_t DataBlockSize(const Header& header, uint64_t time_size) {
  return header.time_count * (time_size + 1) + header.type_count * 6ull + header.char_count +
         header.leap_count * (time_size + 4) + header.isstd_count + header.isut_count;
}

}  // namespace

bool IsSafeZoneId(std::string_view id) {
  if (id.empty() || id.size() > 255 || id.front() == '/' || id.back() == '/') return false;
  if (id.find("..") != std::string_view::npos || id.find("//") != std::string_view::npos) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '_' ||
           c == '+' || c == '-';
  });
}

HRESULT OlsonZone::Load(std::string_view id, std::string_view zoneinfo_folder) {
  if (!IsSafeZoneId(id)) return E_INVALIDARG;
  std::string path(zoneinfo_folder);
  path += '/';
  path += id;
  std::ifstream file(path, std::ios::binary);
  if (!file) return HRESULT_FROM_WIN32(errno == ENOENT || errno == ENOTDIR ? ERROR_FILE_NOT_FOUND : ERROR_CANTOPEN);
  std::vector<uint8_t> bytes;
  char chunk[4096];
  while (file.read(chunk, sizeof(chunk)) || file.gcount() > 0) {
    bytes.insert(bytes.end(), chunk, chunk + file.gcount());
    if (bytes.size() > kMaxZoneFileSize) return E_FAIL;
  }
  if (bytes.empty()) return E_FAIL;
  return Parse(bytes.data(), bytes.size());
}

HRESULT OlsonZone::Parse(const uint8_t* bytes, size_t size) {
  if (bytes == nullptr) return E_INVALIDARG;
  ByteCursor cursor(bytes, size);
  Header header{};
  if (!ReadHeader(&cursor, &header)) return E_FAIL;
  const bool wide = header.version >= '2';
  if (wide) {
    // Skip the 32-bit block; the 64-bit block after it holds the same data.
    if (DataBlockSize(header, 4) > cursor.remaining() || !cursor.Skip(DataBlockSize(header, 4)) ||
        !ReadHeader(&cursor, &header)) {
      return E_FAIL;
    }
  }
  // The counts come from the file: they must fit the bytes that are there
  // before anything is sized by them.
  if (DataBlockSize(header, wide ? 8 : 4) > cursor.remaining()) return E_FAIL;
  OlsonZone zone;
  zone.transition_times_.resize(header.time_count);
  for (size_t i = 0; i < zone.transition_times_.size(); ++i) {
    int64_t& at = zone.transition_times_[i];
    int32_t narrow = 0;
    if (wide ? !cursor.Int64(&at) : !cursor.Int32(&narrow)) return E_FAIL;
    if (!wide) at = narrow;
    // Transitions come in ascending order; the lookups rely on it.
    if (i > 0 && at <= zone.transition_times_[i - 1]) return E_FAIL;
  }
  zone.transition_types_.resize(header.time_count);
  for (uint8_t& type : zone.transition_types_) {
    if (!cursor.Byte(&type) || type >= header.type_count) return E_FAIL;
  }
  zone.types_.resize(header.type_count);
  for (LocalType& type : zone.types_) {
    uint8_t daylight = 0;
    uint8_t abbreviation = 0;
    if (!cursor.Int32(&type.offset) || !cursor.Byte(&daylight) || !cursor.Byte(&abbreviation)) return E_FAIL;
    if (type.offset < kMinUtcOffset || type.offset > kMaxUtcOffset) return E_FAIL;
    type.daylight = daylight != 0;
  }
  if (!cursor.Skip(header.char_count + header.leap_count * (wide ? 12ull : 8ull) + header.isstd_count +
                   header.isut_count)) {
    return E_FAIL;
  }
  if (wide) {
    // Version 2 and later close with a newline-enclosed TZ rule (maybe empty);
    // a file cut short before it is not whole.
    if (cursor.remaining() < 2 || cursor.here()[0] != '\n') return E_FAIL;
    const std::string_view rest(reinterpret_cast<const char*>(cursor.here()) + 1, cursor.remaining() - 1);
    const size_t end = rest.find('\n');
    if (end == std::string_view::npos) return E_FAIL;
    if (end > 0) {
      if (FAILED(zone.footer_.Parse(rest.substr(0, end)))) return E_FAIL;
      zone.has_footer_ = true;
    }
  }
  *this = std::move(zone);
  return S_OK;
}

HRESULT OlsonZone::ParseRule(std::string_view rule) {
  PosixTzRule footer;
  if (FAILED(footer.Parse(rule))) return E_FAIL;
  *this = OlsonZone();
  types_.push_back({footer.standard_offset(), false});
  footer_ = footer;
  has_footer_ = true;
  return S_OK;
}

int32_t OlsonZone::OffsetAt(int64_t unix_seconds) const {
  if (types_.empty()) return 0;  // never loaded: UTC
  const auto next = std::upper_bound(transition_times_.begin(), transition_times_.end(), unix_seconds);
  // Past the last transition the footer rule governs.
  if (next == transition_times_.end() && has_footer_) return footer_.OffsetAt(unix_seconds);
  if (next == transition_times_.begin()) return types_.front().offset;
  return types_[transition_types_[next - transition_times_.begin() - 1]].offset;
}

std::vector<ZoneOffsetChange> OlsonZone::ChangesBetween(int64_t from, int64_t to) const {
  std::vector<ZoneOffsetChange> changes;
  if (types_.empty()) return changes;
  int32_t previous = types_.front().offset;
  for (size_t i = 0; i < transition_times_.size(); ++i) {
    const int32_t offset = types_[transition_types_[i]].offset;
    const int64_t at = transition_times_[i];
    if (offset != previous && at >= from && at < to) changes.push_back({at, previous, offset});
    previous = offset;
  }
  const int64_t after = transition_times_.empty() ? INT64_MIN : transition_times_.back();
  // The footer governs after the last transition only.
  if (has_footer_ && after < to) {
    std::vector<ZoneOffsetChange> yearly;
    for (int year = UtcYearOf(std::max(from, after)); year <= UtcYearOf(to); ++year) {
      footer_.ChangesInYear(year, &yearly);
    }
    for (const ZoneOffsetChange& change : yearly) {
      if (change.at > after && change.at >= from && change.at < to && change.before != change.after) {
        changes.push_back(change);
      }
    }
  }
  return changes;
}
