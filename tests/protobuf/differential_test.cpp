// Our unknown-field set against the reference library's: the same accept or
// refuse, the same re-serialised bytes, stable under a second parse.
#include <google/protobuf/unknown_field_set.h>

#include <random>

#include "pb_test_util.h"
#include "protobuf/unknown_field_set.h"

namespace pb = vorlix::protobuf;
using pbtest::Bytes;

namespace {

// The result of one parse; bytes stays empty when the input was refused, so it means something
// only together with accepted.
struct Outcome {
  bool accepted = false;
  std::string bytes;
};

Outcome Ours(const std::string& input) {
  Outcome outcome;
  pb::UnknownFieldSet set;
  outcome.accepted = set.ParseFromString(input);
  if (outcome.accepted) set.SerializeToString(&outcome.bytes);
  return outcome;
}

Outcome Reference(const std::string& input) {
  Outcome outcome;
  google::protobuf::UnknownFieldSet set;
  outcome.accepted = set.ParseFromString(input);
  if (outcome.accepted) set.SerializeToString(&outcome.bytes);
  return outcome;
}

// Compares both sides on one input; returns whether ours accepted it.
bool ExpectSameAsReference(const std::string& input, const std::string& label) {
  Outcome ours = Ours(input);
  Outcome reference = Reference(input);
  EXPECT_EQ(ours.accepted, reference.accepted) << label << " input " << testing::PrintToString(input);
  // Bytes are compared only when both sides accepted, since a refusal has none. A disagreement on
  // acceptance has already been reported above.
  if (ours.accepted && reference.accepted) {
    EXPECT_EQ(ours.bytes, reference.bytes) << label;
    // Our own output goes through our parser once more: it must be accepted and come out
    // unchanged, even where the first input used a longer encoding than needed.
    Outcome again = Ours(ours.bytes);
    EXPECT_TRUE(again.accepted) << label;
    EXPECT_EQ(again.bytes, ours.bytes) << label;
  }
  return ours.accepted;
}

void AppendVarint(pb::uint64 value, std::string* out) {
  while (value >= 0x80) {
    // The cast keeps the low eight bits: seven of value plus the continuation bit. 150 gives 0x96,
    // then 150 >> 7 = 1 ends the loop and is written as 0x01.
    out->push_back(static_cast<char>(value | 0x80));
    value >>= 7;
  }
  out->push_back(static_cast<char>(value));
}

// Random well-formed fields, nested groups included; field number 0 now
// and then.
class FieldWriter {
 public:
  explicit FieldWriter(pb::uint64 seed) : random_(seed) {}

  std::string Message(int depth) {
    std::string out;
    int count = static_cast<int>(random_() % 6);
    for (int i = 0; i < count; ++i) Field(depth, &out);
    return out;
  }

  // Lets the caller go on with the same generator after Message, so one seed fixes both the
  // message and its damage.
  std::mt19937_64& random() { return random_; }

 private:
  pb::uint32 Number() {
    switch (random_() % 8) {
      case 0:
        // With wire type 0 this makes the whole tag 0, which is no ordinary field, so even
        // undamaged output may be refused.
        return 0;
      case 1:
        return (1u << 29) - 1;
      case 2:
        return static_cast<pb::uint32>(random_() % (1u << 29));
      default:
        return static_cast<pb::uint32>(1 + random_() % 20);
    }
  }

  pb::uint64 Value() {
    pb::uint64 value = random_();
    // A random shift spreads the magnitudes, so varints of many lengths occur; unshifted 64-bit
    // values would nearly all take nine or ten bytes.
    return value >> (random_() % 64);
  }

  void Field(int depth, std::string* out) {
    pb::uint32 number = Number();
    // Groups are drawn only below depth 4. Length-delimited payloads may nest further, but there a
    // message averages 2.5 fields x 1/4 x 1/2, about 0.3 nested messages, so the recursion dies
    // out.
    int kind = static_cast<int>(random_() % (depth < 4 ? 5 : 4));
    // Indexed by kind, not by wire type: start-group (3) stands last so that drawing from the
    // first four leaves it out.
    static const int kWireTypes[] = {0, 1, 2, 5, 3};
    AppendVarint((pb::uint64{number} << 3) | static_cast<pb::uint64>(kWireTypes[kind]), out);
    switch (kind) {
      case 0:
        AppendVarint(Value(), out);
        break;
      case 1:
        for (int i = 0; i < 8; ++i) out->push_back(static_cast<char>(random_()));
        break;
      case 2: {
        std::string payload = random_() % 2 ? Message(depth + 1) : std::string(random_() % 20, 'p');
        AppendVarint(payload.size(), out);
        *out += payload;
        break;
      }
      case 3:
        for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(random_()));
        break;
      case 4:
        *out += Message(depth + 1);
        // The end tag must carry the number of the start tag, or the group would be malformed.
        AppendVarint((pb::uint64{number} << 3) | 4, out);
        break;
    }
  }

  std::mt19937_64 random_;
};

// Damages well-formed bytes: flips, truncates, inserts or repeats.
std::string Corrupt(std::string bytes, std::mt19937_64& random) {
  int edits = 1 + static_cast<int>(random() % 3);
  for (int e = 0; e < edits; ++e) {
    // Empty input uses position 0, which avoids a remainder by zero and is still a valid place to
    // insert.
    size_t at = bytes.empty() ? 0 : random() % bytes.size();
    switch (random() % 4) {
      case 0:
        if (!bytes.empty()) bytes[at] = static_cast<char>(bytes[at] ^ (1 << (random() % 8)));
        break;
      case 1:
        // As at lies below the size, this drops at least one byte of a non-empty string.
        bytes.resize(at);
        break;
      case 2:
        bytes.insert(at, 1, static_cast<char>(random()));
        break;
      case 3:
        // Repeats up to seven bytes in place; substr shortens the piece at the end of the string,
        // and a length of 0 changes nothing.
        bytes.insert(at, bytes.substr(at, random() % 8));
        break;
    }
  }
  return bytes;
}

TEST(ProtobufDifferential, CraftedInputs) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"varint", Bytes({0x08, 0x96, 0x01})},
      {"non-minimal varint", Bytes({0x08, 0x80, 0x00})},
      {"ten-byte varint with high bits in the last byte", Bytes({0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F})},
      {"eleven-byte varint", Bytes({0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})},
      {"six-byte tag", Bytes({0x88, 0x80, 0x80, 0x80, 0x80, 0x00, 0x01})},
      {"largest field number", Bytes({0xF8, 0xFF, 0xFF, 0xFF, 0x0F, 0x01})},
      {"tag above 32 bits", Bytes({0xF8, 0xFF, 0xFF, 0xFF, 0x7F, 0x01})},
      {"nested groups", Bytes({0x0B, 0x13, 0x18, 0x01, 0x14, 0x0C})},
      {"mismatched group end", Bytes({0x0B, 0x14})},
      {"top-level end group", Bytes({0x0C})},
      {"end group of field 0", Bytes({0x04})},
      {"tag 0", Bytes({0x00})},
      {"tag 0 after a field", Bytes({0x08, 0x01, 0x00, 0x08, 0x01})},
      {"field 0 fixed64", Bytes({0x01, 1, 2, 3, 4, 5, 6, 7, 8})},
      {"field 0 length", Bytes({0x02, 0x01, 'x'})},
      {"field 0 group", Bytes({0x03, 0x04})},
      {"field 0 fixed32", Bytes({0x05, 1, 2, 3, 4})},
      {"wire type 6", Bytes({0x0E, 0x00})},
      {"wire type 7", Bytes({0x0F, 0x00})},
      {"length of 2^31", Bytes({0x0A, 0x80, 0x80, 0x80, 0x80, 0x08})},
      {"length of 2^32 - 1", Bytes({0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F})},
      {"truncated fixed32", Bytes({0x0D, 0x01})},
      {"100 nested groups", std::string(100, '\x0B') + std::string(100, '\x0C')},
      {"101 nested groups", std::string(101, '\x0B') + std::string(101, '\x0C')},
  };
  for (const Case& c : cases) ExpectSameAsReference(c.bytes, c.name);
}

TEST(ProtobufDifferential, SeededRandomInputs) {
  int count = 2000 * pbtest::DiffScale();
  int accepted = 0;
  int refused = 0;
  for (int seed = 1; seed <= count; ++seed) {
    FieldWriter writer(static_cast<pb::uint64>(seed));
    std::string valid = writer.Message(0);
    // Odd seeds are used as generated and even ones are damaged, so a failing label tells which
    // kind it was.
    bool corrupt = seed % 2 == 0;
    std::string input = corrupt ? Corrupt(valid, writer.random()) : valid;
    (ExpectSameAsReference(input, "seed " + std::to_string(seed)) ? accepted : refused)++;
    // One differing input is enough: its seed, named in the label, reproduces it.
    if (testing::Test::HasFailure()) break;
  }
  // Both kinds of outcome are exercised.
  EXPECT_GT(accepted, count / 4);
  // At the default 2000 seeds this asks for over 200 refusals, beside over 500 acceptances.
  EXPECT_GT(refused, count / 10);
}

}  // namespace
