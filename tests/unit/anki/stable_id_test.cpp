// The hash every id of a package comes from, and the note types' fixed data.

#include <gtest/gtest.h>

#include "anki/anki.h"
#include "anki/apkg_package.h"
#include "anki/note_types.h"
#include "anki/siphash.h"

namespace anki {
namespace {

// The lengths cover no input, a single byte, and 15 bytes: one full block of eight and the longest
// possible tail of seven.
TEST(SipHash, ReferenceVectorsOfTwoFour) {
  // Key 00..0f, messages 00..(n-1): the published test vectors.
  const uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  std::string message;
  for (int i = 0; i < 15; ++i) message.push_back(static_cast<char>(i));
  // The extra parentheses keep the macro from splitting its arguments at the template's comma.
  EXPECT_EQ((siphash<2, 4>(k0, k1, "")), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ((siphash<2, 4>(k0, k1, message.substr(0, 1))), 0x74f839c593dc67fdULL);
  EXPECT_EQ((siphash<2, 4>(k0, k1, message)), 0xa129ca6149be45e5ULL);
}

TEST(StableId, KnownValues) {
  struct Case {
    const char* name;
    // Both checksums below exceed 2147483647, so a signed 32-bit integer could not hold them.
    int64_t got;
    int64_t want;
  };
  const Case cases[] = {
      {"Abc", stable_id_hash("abc"), 156902686},
      {"DefaultDeck", stable_id_hash("Default"), 531680126},
      {"NoteIdOfAbc", stable_id_hash("n:abc") + 1'700'000'000'000, 1700356278742},
      {"GuidNumberOfAbc", stable_id_hash("v:abc"), 966715165},
      {"ChecksumAbc", field_checksum("abc"), 2845392438},
      {"ChecksumEmpty", field_checksum(""), 3661210606},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

// The enumerators are cast from 0 to 4, so reordering them breaks this list even if no key
// changes.
TEST(NoteTypes, ModelIdsInEnumOrder) {
  std::vector<int64_t> ids;
  ids.reserve(5);
  for (int t = 0; t < 5; ++t) ids.push_back(stable_id_hash(note_type_key(static_cast<AnkiNoteType>(t))));
  EXPECT_EQ(ids, (std::vector<int64_t>{554720255, 1047119097, 977051200, 183613215, 743690901}));
}

// The tag is cut at the first hyphen or underscore and compared without regard to case, so "JA_jp"
// counts as Japanese. The part must equal "ja": "jpn", "jav" and "j" get the general note types.
// The layout then chooses between the sentence and word variants.
TEST(NoteTypes, PickVariantByPrimarySubtag) {
  struct Case {
    const char* tag;
    VocabCardLayout layout;
    AnkiNoteType want;
  };
  const auto S = VocabCardLayout::SentenceFirst, W = VocabCardLayout::WordFirst;
  const Case cases[] = {
      {"ja", S, AnkiNoteType::JPVocab},        {"JA_jp", S, AnkiNoteType::JPVocab},
      {"ja-JP", W, AnkiNoteType::JPVocabWord}, {"ja_JP", W, AnkiNoteType::JPVocabWord},
      {"jpn", S, AnkiNoteType::VocabContext},  {"jav", W, AnkiNoteType::VocabWord},
      {"", S, AnkiNoteType::VocabContext},     {"j", S, AnkiNoteType::VocabContext},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    EXPECT_EQ(pick_variant(c.tag, c.layout), c.want);
  }
}

}  // namespace
}  // namespace anki
