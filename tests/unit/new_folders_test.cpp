#include "launcher/new_folders.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace launcher;

namespace {

TEST(NewFolders, KeysFoldWhatTheFileSystemFolds) {
  const struct {
    std::u16string_view relative;
    std::optional<std::u16string> key;
  } cases[] = {
      {u".\\bin\\App.dll", u"BIN\\APP.DLL"},
      {u"bin/./plugins/x-1_2 (3).txt", u"BIN\\PLUGINS\\X-1_2 (3).TXT"},
      {u".", u""},
      {u"", u""},
      {u".\\noop.exe", u"NOOP.EXE"},
      {u".hidden\\.x", u".HIDDEN\\.X"},
      {u"a .txt", u"A .TXT"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(name_key(c.relative), c.key) << std::string(c.relative.begin(), c.relative.end());
}

// Names the file system may take for another spelling, or that are no plain file names:
// no key, so they are always looked up.
TEST(NewFolders, NamesWithOtherSpellingsHaveNoKey) {
  for (std::u16string_view relative :
       {u"bin\\PROGRA~1.TXT", u"bin\\a.txt.", u"bin\\a.txt ", u"bin.\\a", u"bin\\\\a", u"bin\\", u"..\\a",
        u"a\\...", u"bin\\caf\u00e9", u"bin\\\u212a", u"bin\\nul.txt", u"COM1", u"a:b", u"a*b", u"a?b",
        u"a|b", u"a\tb", u"a\"b", u"a<b"}) {
    EXPECT_EQ(name_key(relative), std::nullopt) << std::string(relative.begin(), relative.end());
  }
}

TEST(NewFolders, ParentKey) {
  EXPECT_EQ(parent_key(u"BIN\\PLUGINS\\X"), u"BIN\\PLUGINS");
  EXPECT_EQ(parent_key(u"NOOP.EXE"), u"");
  EXPECT_EQ(parent_key(u""), u"");
}

TEST(NewFolders, OnlyUnusedNamesInCreatedFoldersAreKnownAbsent) {
  NewFolders folders;
  EXPECT_FALSE(known_absent(folders, u"BIN\\A"));  // nothing created yet: the disk decides
  note_folder_created(folders, u"");
  note_folder_created(folders, u"BIN");
  EXPECT_TRUE(known_absent(folders, u"BIN\\A"));
  EXPECT_TRUE(known_absent(folders, u"TOP.TXT"));
  EXPECT_FALSE(known_absent(folders, u"BIN"));     // the folder took its name in its parent
  EXPECT_FALSE(known_absent(folders, u""));        // the install directory itself
  EXPECT_FALSE(known_absent(folders, u"LIB\\A"));  // a folder this run did not make
  EXPECT_FALSE(known_absent(folders, u"BIN\\SUB\\A"));

  // A second entry of the same name (or of the same name in another letter case, which
  // has the same key) must meet the first one's file.
  note_name_used(folders, name_key(u".\\bin\\a"));
  EXPECT_FALSE(known_absent(folders, *name_key(u"BIN\\A")));
  EXPECT_TRUE(known_absent(folders, u"BIN\\B"));

  // A name without a key could be any of them.
  note_name_used(folders, name_key(u"bin\\b."));
  EXPECT_FALSE(known_absent(folders, u"BIN\\B"));
  EXPECT_FALSE(known_absent(folders, u"BIN\\C"));
}

TEST(NewFolders, NamesUsedBeforeAnyFolderWasMadeAreNotKept) {
  // A second run makes no folder: its thousands of names cost no set. A folder made later
  // is empty when made, so a name used before it holds nothing there.
  NewFolders folders;
  note_name_used(folders, name_key(u".\\bin\\a"));
  note_name_used(folders, name_key(u".\\top.txt"));
  EXPECT_TRUE(folders.used.empty());
  note_folder_created(folders, u"BIN");
  EXPECT_TRUE(known_absent(folders, u"BIN\\A"));
  note_name_used(folders, name_key(u".\\bin\\a"));
  EXPECT_FALSE(known_absent(folders, u"BIN\\A"));
}

// A run of 20,000 files: the set grows many times over, and every key stays found
// wherever its probe began, the install directory's "" among them.
TEST(NewFolders, KeySetKeepsEveryKeyAcrossGrowth) {
  const auto key = [](int i) {
    return u"BIN\\F" + std::u16string{char16_t(u'A' + i % 26), char16_t(u'0' + i / 26)};
  };
  KeySet set;
  EXPECT_FALSE(set.contains(u""));
  set.insert(u"");
  for (int i = 0; i < 20000; ++i) set.insert(key(i));
  set.insert(key(0));  // again: still one key, still found
  int missing = 0;
  for (int i = 0; i < 20000; ++i) missing += !set.contains(key(i));
  EXPECT_EQ(missing, 0);
  EXPECT_TRUE(set.contains(u""));
  EXPECT_FALSE(set.contains(u"BIN\\F"));
  EXPECT_FALSE(set.contains(u"BIN\\FA"));

  set.clear();
  EXPECT_FALSE(set.contains(u""));
  EXPECT_FALSE(set.contains(key(0)));
  set.insert(u"X");
  EXPECT_TRUE(set.contains(u"X"));
}

// A file's create that fails is put down to a folder the run could not make only when that
// folder holds the file.
TEST(NewFolders, AFailedFolderAnswersForTheFilesBelowIt) {
  const FolderFailure vantoria{u"C:\\Local\\vantoria", 5};
  const struct {
    std::optional<FolderFailure> failure;
    std::u16string_view path;
    bool above;
  } cases[] = {
      {vantoria, u"C:\\Local\\vantoria\\.\\a.txt", true},
      {vantoria, u"C:\\Local\\vantoria\\sub\\deep\\b.txt", true},
      {vantoria, u"C:\\Local\\vantoria/a.txt", true},
      {vantoria, u"C:\\Local\\vantoria", false},          // the folder itself
      {vantoria, u"C:\\Local\\vantoria2\\a.txt", false},  // a name that begins alike
      {vantoria, u"C:\\Local\\other\\a.txt", false},
      {FolderFailure{u"", 5}, u"\\a.txt", false},
      {std::nullopt, u"C:\\Local\\vantoria\\a.txt", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(failed_above(c.failure, c.path), c.above) << std::string(c.path.begin(), c.path.end());
}

}  // namespace
