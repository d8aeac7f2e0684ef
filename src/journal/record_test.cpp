// The journal's lines: every byte of a name or a list comes back exactly, and a journal that is
// damaged anywhere but in a last line cut short is refused with the line and the reason.

#include "journal/record.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "journal/journal_reader.h"

namespace cyrfix::journal {
namespace {

// Draws a length uniformly from 0 to maxSize inclusive, so empty strings occur, then fills it with
// bytes from the full 0–255 range, which includes NUL, tab, line feed and bytes that are not valid
// UTF-8.
std::string randomBytes(std::mt19937& rng, std::size_t maxSize) {
  std::uniform_int_distribution<std::size_t> size(0, maxSize);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string out(size(rng), '\0');
  for (char& c : out) c = static_cast<char>(byte(rng));
  return out;
}

// Each case pins both directions. Blanks, control bytes (NUL, tab, line feed, 0x7F) and "%" become
// "%" plus two uppercase hex digits. Every other byte passes as it is, including bytes at or above
// 0x80, "-" and a leading "=".
TEST(JournalRecord, EscapesOnlyBlanksControlsAndPercent) {
  struct Case {
    std::string bytes;
    std::string field;
  };
  const Case cases[] = {
      {"photos", "photos"},
      {"a b", "a%20b"},
      {"100%", "100%25"},
      {"tab\there", "tab%09here"},
      {"line\nfeed", "line%0Afeed"},
      {std::string("nul\0x", 5), "nul%00x"},
      {"\x7F", "%7F"},
      {"\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0",
       "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0"},
      {"\xFF\xFE", "\xFF\xFE"},
      {"-", "-"},
      {"=x", "=x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escapeField(c.bytes), c.field);
    EXPECT_EQ(unescapeField(c.field).value(), c.bytes);
  }
  // unescapeField must refuse text that escapeField never produces: a "%" with zero or one
  // following digit, a "%" followed by non-hex characters, or a raw blank or tab.
  for (const char* bad : {"%", "%4", "%4g", "%zz", "a b", "a\tb"}) {
    EXPECT_FALSE(unescapeField(bad).has_value()) << bad;
  }
}

// For every input: the decoding of an encoded record is the record, and the line holds no line
// feed, so that one record is one line.
TEST(JournalRecord, EveryRecordOfAnyBytesComesBackExactly) {
  // A fixed seed makes all 5000 draws the same on every run, so a failing line printed below can
  // be reproduced.
  std::mt19937 rng(20261216);
  // The range 0 to 5 must match the six kinds the switch below handles; each drawn value is cast
  // straight to Record::Kind.
  std::uniform_int_distribution<int> kind(0, 5);
  std::uniform_int_distribution<std::uint64_t> number;
  // A name is never empty here: an empty draw becomes "x". Random bytes may still include "/",
  // which the encoding has to carry like any other byte.
  auto name = [&] {
    std::string n = randomBytes(rng, 40);
    return n.empty() ? std::string("x") : n;
  };
  // One draw in four gives the empty folder, meaning the start folder itself. The others join two
  // names with "/".
  auto folder = [&] { return rng() % 4 == 0 ? std::string() : name() + "/" + name(); };
  for (int i = 0; i < 5000; ++i) {
    Record r;
    r.kind = static_cast<Record::Kind>(kind(rng));
    r.dir = folder();
    r.name = name();
    // Each kind fills only the fields it carries and leaves the rest default. The equality check
    // at the end therefore also proves that decoding sets no extra fields.
    switch (r.kind) {
      case Record::Kind::kRename:
        r.toDir = folder();
        r.toName = name();
        r.entry = Identity{number(rng), number(rng)};
        break;
      case Record::Kind::kSameEntry:
        r.toName = name();
        r.entry = Identity{number(rng), number(rng)};
        break;
      case Record::Kind::kRemoveDir:
        r.entry = Identity{number(rng), number(rng)};
        // Masking with 0177777 keeps the mode within 16 bits. A made folder, below, keeps only the
        // 07777 bits.
        r.mode = static_cast<std::uint32_t>(number(rng) & 0177777);
        if (rng() % 2) r.into = name();
        break;
      case Record::Kind::kRemoveFile:
        r.entry = Identity{number(rng), number(rng)};
        r.mode = static_cast<std::uint32_t>(number(rng) & 0177777);
        r.content = randomBytes(rng, 300);
        break;
      case Record::Kind::kSave:
        // Only half of the saves carry a former content and entry. The other half stand for a list
        // the run created, whose former field encodes as "-".
        if (rng() % 2) {
          r.before = randomBytes(rng, 300);
          r.entry = Identity{number(rng), number(rng)};
        }
        r.content = randomBytes(rng, 300);
        break;
      case Record::Kind::kMakeDir:
        r.mode = static_cast<std::uint32_t>(number(rng) & 07777);
        break;
    }
    // The line must hold no line feed, must decode without error, and must compare equal to the
    // record it came from.
    const std::string line = encodeRecord(r);
    ASSERT_EQ(line.find('\n'), std::string::npos);
    Result<Record> back = decodeRecord(line);
    ASSERT_TRUE(back.has_value()) << back.error().message << ": " << line;
    EXPECT_EQ(*back, r) << line;
  }
}

// The path holds a 0xFF byte and a tab, so the header's path field is escaped and restored byte
// for byte.
TEST(JournalRecord, HeaderAndEndComeBackExactly) {
  Header h{journalTime(1797345012123456), 4242, Identity{2049, 77}, "0.1.0",
           std::string("my photos/\xFF\t2026")};
  EXPECT_EQ(decodeHeader(encodeHeader(h)).value(), h);
  // An End without an error encodes as a "finished" line. With a message it becomes a "stopped"
  // line that carries the reason.
  End finished{journalTime(1797345013000001), std::nullopt};
  End stopped{journalTime(1797345013000001), "rename a b: file exists"};
  for (const End& e : {finished, stopped}) {
    auto back = decodeEnd(encodeEnd(e));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->value(), e);
  }
  // A record line must not be taken as an end.
  EXPECT_FALSE(decodeEnd("rename . a . b 1:2").has_value());
}

// Each moment must read back as itself. Because the digits are fixed width, each text must also
// sort after the one before. The empty starting string sorts below every text.
TEST(JournalRecord, TimesSortAsTheMomentsDoAndReadBack) {
  const std::int64_t moments[] = {0, 1, 999999, 1000000, 1797345012123456, 4102444799999999};
  std::string previous;
  for (std::int64_t m : moments) {
    const std::string text = journalTime(m);
    EXPECT_EQ(parseJournalTime(text), m) << text;
    EXPECT_LT(previous, text);
    previous = text;
  }
  EXPECT_EQ(journalTime(1797345012123456), "20261215T143012.123456Z");
  // Refused texts: an empty one, a month out of range, a day the month lacks, a missing trailing
  // "Z", and a letter in place of a digit.
  for (const char* bad : {"", "20261315T143012.123456Z", "20260230T000000.000000Z",
                          "20261215T143012.123456", "2026121ST143012.123456Z"}) {
    EXPECT_FALSE(parseJournalTime(bad).has_value()) << bad;
  }
}

// A complete, valid header of format 1. Its length, including the final line feed, is the boundary
// that the cut test measures from.
const std::string kHeader =
    "cyrfix-full-journal 1 time=20261215T143012.123456Z pid=7 start=1:2 program=0.1.0 path=t\n";

// "%C3%A4" decodes to the raw bytes C3 A4. In the save line, "-" means no former content and "={}"
// means content "{}". countRecords counts the rename under renamed and the save under lists.
TEST(JournalReader, ReadsHeaderRecordsAndEnd) {
  const std::string text = kHeader +
                           "rename . %C3%A4 . %D0%9A 1:10\n"
                           "save . processedFiles_utf8.json 0:0 - ={}\n"
                           "finished time=20261215T143013.000000Z\n";
  Result<Journal> j = parseJournal(text);
  ASSERT_TRUE(j.has_value()) << j.error().message;
  ASSERT_TRUE(j->header.has_value());
  EXPECT_EQ(j->header->startPath, "t");
  ASSERT_EQ(j->records.size(), 2u);
  EXPECT_EQ(j->records[0].name, "\xC3\xA4");
  EXPECT_EQ(j->records[1].content, "{}");
  EXPECT_FALSE(j->records[1].before.has_value());
  ASSERT_TRUE(j->end.has_value());
  EXPECT_FALSE(j->end->error.has_value());
  const RecordCounts counts = countRecords(*j);
  EXPECT_EQ(counts.renamed, 1u);
  EXPECT_EQ(counts.lists, 1u);
}

// A run killed in the middle of a line began nothing that line describes: the line is left out.
// An empty journal, or one cut inside its header, is a run that changed nothing.
TEST(JournalReader, ALastLineCutShortIsARunKilledBeforeItsChange) {
  // Both record lines are exactly 20 bytes including their line feed.
  const std::string whole = kHeader + "rename . a . b 1:10\nrename . c . d 1:11\n";
  for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
    Result<Journal> j = parseJournal(std::string_view(whole).substr(0, cut));
    ASSERT_TRUE(j.has_value()) << cut << ": " << j.error().message;
    EXPECT_EQ(j->header.has_value(), cut >= kHeader.size()) << cut;
    // With header length H: a cut below H+20 keeps no record, and a cut from H+20 up to one byte
    // short of the whole text keeps one. A cut at H+39 lacks only the final line feed, yet the
    // second record is still dropped.
    const std::size_t records = cut < kHeader.size() + 20 ? 0 : cut < whole.size() ? 1 : 2;
    EXPECT_EQ(j->records.size(), records) << cut;
    EXPECT_FALSE(j->end.has_value());
  }
}

TEST(JournalReader, ADamagedLineRefusesTheWholeJournalWithItsLineAndReason) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"hello\n", "line 1: not a journal of cyrfix-full"},
      {"cyrfix-full-journal 2 time=20261215T143012.123456Z pid=7 start=1:2 program=0.1.0 "
       "path=t\n",
       "line 1: a journal of format 2, which this version cannot read"},
      {kHeader + "rename . a . b\n", "line 2: wrong number of fields"},
      {kHeader + "rename . a . b 1-10\n", "line 2: a device and inode that are not DEV:INO"},
      {kHeader + "rename . a%2 . b 1:10\n", "line 2: a \"%\" not followed by two hex digits"},
      {kHeader + "rmdir . a 1:10 0999 -\n", "line 2: a mode that is not octal"},
      {kHeader + "save . l 0:0 none ={}\n", "line 2: a field that is neither \"-\" nor \"=...\""},
      {kHeader + "chmod . a 0644\n", "line 2: an unknown record \"chmod\""},
      {kHeader + "finished time=20261215T143013.000000Z\nrename . a . b 1:10\n",
       "line 3: a line after the end of the run"},
      {kHeader + "stopped time=20261215T143013.000000Z\n", "line 2: wrong number of fields"},
  };
  // ASSERT_FALSE stops the test at the first text that is wrongly accepted, so error() is only
  // read when an error exists.
  for (const Case& c : cases) {
    Result<Journal> j = parseJournal(c.text);
    ASSERT_FALSE(j.has_value()) << c.text;
    EXPECT_EQ(j.error().message, c.message) << c.text;
  }
}

}  // namespace
}  // namespace cyrfix::journal
