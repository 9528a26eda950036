#include "payload/start_record.h"

#include <gtest/gtest.h>

#include <functional>

using namespace payload;

namespace {

// Times count in ticks of 100 nanoseconds, as Windows file times do.
constexpr std::int64_t second = 10'000'000;

// Copies nothing: the result points into the text, so the string behind it must outlive every use
// of the view.
ByteView view(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

StartRecord sample() {
  StartRecord record;
  for (std::size_t i = 0; i < record.image.size(); ++i)
    record.image[i] = static_cast<unsigned char>(0xA0 + i);
  record.written_time = 133'000'000'000'000'000;
  // The numbers are volume serial, file ID, size, last write and change time. Attributes are left
  // out here, and the round trip does not compare them. The entries cover a name with non-ASCII
  // bytes, an empty name, and the largest values of the unsigned fields and of a signed time,
  // which would expose a field stored too narrow.
  record.files = {
      {".\\app.exe",
       std::string(32, 'a'),
       {0xDEADBEEF00C0FFEE, 0x0123456789ABCDEF, 12345, 132'000'000'000'000'000, 132'000'000'000'000'001}},
      {".\\data\\caf\xC3\xA9.txt", std::string(32, 'b'), {1, 2, 0, 3, 4}},
      {"", std::string(32, 'c'), {~0ull, ~0ull, ~0ull, 0x7FFFFFFFFFFFFFFF, 0}},
  };
  return record;
}

TEST(StartRecord, RoundTrip) {
  // The default record has no files, so the round trip also covers a count of zero.
  for (const StartRecord& record : {sample(), StartRecord{}}) {
    const std::vector<unsigned char> bytes = start_record_bytes(record);
    const Expected<StartRecord> parsed = parse_start_record(bytes);
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(parsed->image, record.image);
    EXPECT_EQ(parsed->written_time, record.written_time);
    ASSERT_EQ(parsed->files.size(), record.files.size());
    for (std::size_t i = 0; i < record.files.size(); ++i) {
      const RecordedFile &got = parsed->files[i], &want = record.files[i];
      EXPECT_EQ(got.name, want.name);
      EXPECT_EQ(got.digest, want.digest);
      EXPECT_EQ(got.facts.volume_serial, want.facts.volume_serial);
      EXPECT_EQ(got.facts.file_id, want.facts.file_id);
      EXPECT_EQ(got.facts.size, want.facts.size);
      EXPECT_EQ(got.facts.last_write_time, want.facts.last_write_time);
      EXPECT_EQ(got.facts.change_time, want.facts.change_time);
    }
  }
  // No record of an image is larger than one of all its entries.
  const std::string digest(32, 'd');
  std::vector<PayloadEntry> entries;
  // The entries repeat the sample's names, and the sample records all of them, so the bound must
  // equal the size of its bytes exactly.
  for (const RecordedFile& file : sample().files) entries.push_back({file.name, {}, view(digest)});
  EXPECT_EQ(largest_start_record(entries), start_record_bytes(sample()).size());
  const std::vector<unsigned char> empty = start_record_bytes({});
  // 4 bytes of magic, 2 of version, 16 of image identity, 8 of time and 4 of file count make 34.
  EXPECT_EQ(empty.size(), 34u);
  // The length is given because the text holds a zero byte, which would otherwise end it after
  // VREC.
  EXPECT_EQ(std::string(empty.begin(), empty.begin() + 6), std::string("VREC\0\1", 6));
}

TEST(StartRecord, DamagedRecordsAreRefused) {
  const std::vector<unsigned char> good = start_record_bytes(sample());
  // Offset 30, where the file count starts. It is stored high byte first, so the edits below reach
  // its low byte at count_at + 3.
  const std::size_t count_at = 4 + 2 + 16 + 8;
  using Edit = std::function<void(std::vector<unsigned char>&)>;
  // Each text tells which check must refuse the bytes. The cut inside a name keeps 30 + 4 + 4 + 3
  // = 41 bytes: the head, the count, the first name's length and three bytes of that name. With 2
  // files counted instead of 3 the last one is left over, and with 4 the parser runs out of bytes.
  const struct {
    const char* what;
    Edit edit;
    const char* says;
  } cases[] = {
      {"empty", [](auto& b) { b.clear(); }, "magic"},
      {"head cut short", [](auto& b) { b.resize(20); }, "magic"},
      {"other magic", [](auto& b) { b[0] = 'X'; }, "magic"},
      {"other version", [](auto& b) { b[5] = 2; }, "version 2"},
      {"last byte missing", [](auto& b) { b.pop_back(); }, "cut short"},
      {"cut inside a name", [](auto& b) { b.resize(count_at + 4 + 4 + 3); }, "cut short"},
      {"a trailing byte", [](auto& b) { b.push_back(0); }, "bytes follow"},
      {"one file fewer counted", [](auto& b) { b[count_at + 3] = 2; }, "bytes follow"},
      {"one file more counted", [](auto& b) { b[count_at + 3] = 4; }, "cut short"},
      {"a count beyond the bytes",
       [&](auto& b) { std::fill(b.begin() + count_at, b.begin() + count_at + 4, 0xFF); },
       "more files than its bytes can hold"},
      {"a name length beyond the bytes", [&](auto& b) { b[count_at + 4] = 0x7F; }, "cut short"},
      {"a name twice",
       [&](auto& b) {
         // Written anew instead of patched, so that lengths and count stay consistent and the
         // repeated name is the sole fault.
         StartRecord twice = sample();
         twice.files[1].name = twice.files[0].name;
         b = start_record_bytes(twice);
       },
       "twice"},
  };
  for (const auto& c : cases) {
    std::vector<unsigned char> bytes = good;
    c.edit(bytes);
    const Expected<StartRecord> parsed = parse_start_record(bytes);
    ASSERT_FALSE(parsed) << c.what;
    EXPECT_NE(parsed.error().message.find(c.says), std::string::npos)
        << c.what << ": " << parsed.error().message;
  }
}

TEST(StartRecord, ImageIdentityTellsEveryImageApart) {
  const std::string a(32, 'a'), b(32, 'b');
  // The entries hold views of the digests, so callers must pass strings that live on, as a and b
  // do.
  const auto entry = [](const std::string& name, const std::string& digest) {
    return PayloadEntry{name, {}, view(digest)};
  };
  const std::vector<PayloadEntry> base = {entry(".\\a", a), entry(".\\b", b)};
  const ImageIdentity identity = image_identity(base, ".\\a");
  EXPECT_EQ(identity, image_identity(base, ".\\a"));
  // Each row differs from the base in one respect. In the two rows with a moved end, the names and
  // the target joined together still read .\a.\b.\a, so the identity has to depend on where each
  // name stops and not just on the joined text.
  const struct {
    const char* what;
    std::vector<PayloadEntry> entries;
    const char* target;
  } others[] = {
      {"another target", base, ".\\b"},
      {"another digest", {entry(".\\a", b), entry(".\\b", b)}, ".\\a"},
      {"another name", {entry(".\\A", a), entry(".\\b", b)}, ".\\a"},
      {"another order", {entry(".\\b", b), entry(".\\a", a)}, ".\\a"},
      {"one entry fewer", {entry(".\\a", a)}, ".\\a"},
      {"a name's end moved into the next", {entry(".\\a.\\", a), entry("b", b)}, ".\\a"},
      {"a name's end moved into the target", {entry(".\\a", a), entry(".\\", b)}, "b.\\a"},
      {"no entries", {}, ".\\a"},
  };
  for (const auto& other : others)
    EXPECT_NE(image_identity(other.entries, other.target), identity) << other.what;
}

TEST(StartRecord, OnlyAnUnchangedOldEnoughRegularFileIsTrusted) {
  const std::int64_t written = 133'000'000'000'000'000;
  // Last written ten seconds and changed five seconds before the record, so both times lie well
  // outside the two-second window.
  const FileFacts recorded{7, 42, 1000, written - 10 * second, written - 5 * second, 0};
  EXPECT_TRUE(may_trust(recorded, recorded, written));
  EXPECT_TRUE(
      may_trust(recorded, {7, 42, 1000, written - 10 * second, written - 5 * second, 0x20 | 0x1}, written))
      << "archive and read-only are still a file";
  // Exactly at the window's edge is old enough.
  const FileFacts edge{7, 42, 1000, written - 2 * second, written - 2 * second, 0};
  // Two seconds are 20,000,000 ticks. The untrusted case with one tick less shows that the limit
  // itself is included.
  EXPECT_TRUE(may_trust(edge, edge, written));

  using Change = std::function<void(FileFacts&)>;
  // Where on_both is false, the present file no longer matches its record or is no regular file.
  // Where it is true, both sides agree, so nothing but the age of the times can cause the refusal.
  const struct {
    const char* what;
    Change change;
    bool on_both;  // changed in the recorded facts as well (the file is as recorded)
  } untrusted[] = {
      {"another volume", [](FileFacts& f) { f.volume_serial = 8; }, false},
      {"another file ID", [](FileFacts& f) { f.file_id = 43; }, false},
      {"another size", [](FileFacts& f) { f.size = 999; }, false},
      {"another last-write time", [](FileFacts& f) { f.last_write_time += 1; }, false},
      {"another change time", [](FileFacts& f) { f.change_time -= 1; }, false},
      {"a folder", [](FileFacts& f) { f.attributes = 0x10; }, false},
      {"a reparse point", [](FileFacts& f) { f.attributes = 0x400 | 0x20; }, false},
      {"last write within the window", [&](FileFacts& f) { f.last_write_time = written - 2 * second + 1; },
       true},
      {"change within the window", [&](FileFacts& f) { f.change_time = written - second; }, true},
      {"times after the record", [&](FileFacts& f) { f.change_time = f.last_write_time = written + second; },
       true},
  };
  for (const auto& c : untrusted) {
    // Both sides start out equal and trusted, which leaves the change as the one possible reason
    // for a refusal.
    FileFacts now = recorded, then = recorded;
    c.change(now);
    if (c.on_both) c.change(then);
    EXPECT_FALSE(may_trust(then, now, written)) << c.what;
  }
  // A damaged write time trusts nothing, and does not overflow.
  EXPECT_FALSE(may_trust(recorded, recorded, INT64_MIN));
  // With a write time of zero the file's times lie after the record, like the last case above.
  EXPECT_FALSE(may_trust(recorded, recorded, 0));
}

// The packer refuses a name that reaches the record (names_start_record); the launcher
// does not trust its record beside one that might, through a short name too.
TEST(StartRecord, NamesThatReachOrMightReachTheRecord) {
  struct Case {
    const char* name;
    bool names;
    bool might;
  };
  const Case cases[] = {
      {".\\.vantoria-state", true, true},
      {".vantoria-state", true, true},
      {".\\.VANTORIA-State", true, true},
      {".\\.vantoria-\xC5\xBFtate", true, true},  // another spelling Windows reads as the same
      {".\\\\.vantoria-state", true, true},
      {"./.vantoria-state", true, true},
      {".\\.\\.vantoria-state", true, true},
      {".\\.vantoria-state. .", true, true},
      {".\\.vantoria-state.tmp", true, true},
      {".\\.Vantoria-State.TMP", true, true},
      // a folder of that name at the top, on the way to a file
      {".\\.vantoria-state\\x.txt", true, true},
      {".\\.vantoria-state.TMP.\\a\\b", true, true},
      // a short name may stand for the record's
      {".\\VANTOR~1", false, true},
      {".\\.\\~x", false, true},
      {".\\VANTOR~1\\x", false, true},
      {".\\data\\.vantoria-state", false, false},
      {".\\.vantoria-state2", false, false},
      {".\\.vantoria-state.txt", false, false},
      {".\\vantoria-state", false, false},
      {".\\app.exe", false, false},
      {".\\data\\VANTOR~1", false, false},
      {".\\.vantoria-stat", false, false},
      {".\\.vantoria-state.tm", false, false},
      {".\\data\\.vantoria-state.tmp", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(names_start_record(c.name), c.names) << c.name;
    EXPECT_EQ(may_name_start_record(c.name), c.might) << c.name;
  }
}

}  // namespace
