/*
 * Checks an account's notes and table settings against a real database file. The fixture opens a
 * store on a new file and adds two accounts through a second, raw connection. The tests then write
 * through the store's methods and read back the same way, and use the raw connection where the
 * stored form itself matters. One test needs no store and covers reading a note from JSON.
 */
#include <gtest/gtest.h>

#include "store/store.h"
#include "store/test_util.h"

namespace cardora::store {
namespace {

using testing::RawDB;
using testing::TempDir;

class PreferencesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The store is opened first because the raw insert below needs the accounts table to exist.
    file_ = dir_.File("club.db");
    auto opened = Store::Open(file_);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    store_ = std::move(*opened);
    RawDB(file_).Exec(
        "INSERT INTO accounts(id, name, email, salt, hash, iterations, created_at) VALUES "
        "('acc_a', 'Ann', 'ann@example.com', '', '', 210000, '2026-01-01T00:00:00Z'),"
        "('acc_b', 'Bob', 'bob@example.com', '', '', 210000, '2026-01-01T00:00:00Z')");
  }
  // A snapshot of the whole notes table as text, compared before and after a refused save.
  std::string Notes() { return RawDB(file_).Query("SELECT owner_id, player_id, note, color FROM player_notes"); }

  // Members are destroyed in reverse order, so the store goes before the directory that holds its
  // file.
  TempDir dir_;
  std::string file_;
  std::unique_ptr<Store> store_;
};

TEST_F(PreferencesTest, NoteRules) {
  const std::string lengthError = "use up to five lines and 1,000 characters for a player note";
  const std::string colorError = "choose a tag color from the picker";
  // 1,000 characters of two bytes each, five lines.
  std::string thousand;
  for (int i = 0; i < 996; ++i) thousand += "\xc3\xa9";
  thousand = "a\nb\nc\nd\n" + thousand.substr(0, 2 * 992);
  // Four letters, four newlines and 992 two-byte characters make 1,000 characters in 1,992 bytes,
  // so the first case passes just because the limit counts characters and not bytes.
  ASSERT_EQ(thousand.size(), 8u + 2 * 992);
  struct Case {
    std::string name;
    PlayerNote note;
    std::string error;
  };
  // The cases run in order on one account without a reset, and the checks after the loop depend on
  // that. An empty error means the save must succeed. The id limit is 128 bytes: "bot:" plus 124
  // letters fits, plus 125 does not.
  const Case cases[] = {
      {"1,000 characters, five lines", {"account:acc_b", thousand, "blue"}, ""},
      {"1,001 characters", {"account:acc_b", thousand + "x", "blue"}, lengthError},
      {"six lines", {"account:acc_b", "1\n2\n3\n4\n5\n6", ""}, lengthError},
      {"invalid UTF-8", {"account:acc_b", "bad \xff byte", ""}, lengthError},
      {"empty player id", {"", "x", ""}, lengthError},
      {"129-byte player id", {"bot:" + std::string(125, 'k'), "x", ""}, lengthError},
      {"128-byte player id", {"bot:" + std::string(124, 'k'), "x", ""}, ""},
      {"Red", {"account:acc_b", "x", "Red"}, colorError},
      {"unknown colour", {"account:acc_b", "x", "pink"}, colorError},
      {"empty text, red", {"account:acc_b", "", "red"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = Notes();
    auto saved = store_->SavePlayerNote("acc_a", c.note);
    if (c.error.empty()) {
      ASSERT_TRUE(saved.has_value()) << saved.error();
    } else {
      ASSERT_FALSE(saved.has_value());
      EXPECT_EQ(saved.error().message(), c.error);
      // Bad UTF-8 and bad player ids share the length error, so the color error is the one
      // exception to test for.
      EXPECT_TRUE(base::Is(saved.error(), c.error == colorError ? kPlayerNoteColor : kPlayerNoteTooLong));
      EXPECT_EQ(Notes(), before);  // a refused note changes nothing
    }
  }
  auto notes = store_->PlayerNotes("acc_a");
  ASSERT_TRUE(notes.has_value());
  // Three saves succeeded, but two were for account:acc_b and the later one replaced the earlier.
  // A color without text is enough to keep a note.
  ASSERT_EQ(notes->size(), 2u);
  EXPECT_EQ((*notes)[0], (PlayerNote{"account:acc_b", "", "red"}));  // ordered by player id
  EXPECT_EQ((*notes)[1].PlayerID, "bot:" + std::string(124, 'k'));
  EXPECT_EQ(ToJson((*notes)[0]).dump(), R"({"playerId":"account:acc_b","text":"","color":"red"})");

  // Both empty deletes; deleting nothing is no error.
  ASSERT_TRUE(store_->SavePlayerNote("acc_a", "account:acc_b", "", ""));
  ASSERT_TRUE(store_->SavePlayerNote("acc_a", "account:nobody", "", ""));
  EXPECT_EQ(store_->PlayerNotes("acc_a").value().size(), 1u);
  // Notes belong to their writer: acc_b was written about but wrote none.
  EXPECT_TRUE(store_->PlayerNotes("acc_b").value().empty());
}

TEST(PlayerNoteJson, ReadsTextsOnly) {
  auto note = PlayerNoteFromJson(nlohmann::json::parse(R"({"playerId":"bot:x","text":"hi","color":null})"));
  ASSERT_TRUE(note.has_value());
  // A null color reads as the empty string.
  EXPECT_EQ(*note, (PlayerNote{"bot:x", "hi", ""}));
  EXPECT_FALSE(PlayerNoteFromJson(nlohmann::json::parse(R"({"text":5})")).has_value());
}

TEST_F(PreferencesTest, DefaultsAndSetters) {
  // Without rows.
  EXPECT_EQ(store_->RunItTwiceDefault("acc_a").value(), false);
  EXPECT_EQ(store_->RunItTwice("acc_a", "t1").value(), false);
  EXPECT_EQ(store_->AutoPostEntry("acc_a").value(), false);
  // Blinds are posted automatically unless switched off, unlike the other settings here, which
  // start as false.
  EXPECT_EQ(store_->AutoPostBlinds("acc_a", "t1").value(), true);

  // A table without its own row follows the default, also after it changes.
  ASSERT_TRUE(store_->SetRunItTwiceDefault("acc_a", true));
  EXPECT_EQ(store_->RunItTwice("acc_a", "t1").value(), true);
  ASSERT_TRUE(store_->SetRunItTwice("acc_a", "t2", false));
  // The table's own row wins over the account default, which is true at this point.
  EXPECT_EQ(store_->RunItTwice("acc_a", "t2").value(), false);
  ASSERT_TRUE(store_->SetRunItTwiceDefault("acc_a", false));
  EXPECT_EQ(store_->RunItTwice("acc_a", "t1").value(), false);
  ASSERT_TRUE(store_->SetRunItTwice("acc_a", "t2", true));
  EXPECT_EQ(store_->RunItTwice("acc_a", "t2").value(), true);
  EXPECT_EQ(store_->RunItTwice("acc_b", "t2").value(), false);

  ASSERT_TRUE(store_->SetAutoPostEntry("acc_a", true));
  EXPECT_EQ(store_->AutoPostEntry("acc_a").value(), true);
  ASSERT_TRUE(store_->SetAutoPostEntry("acc_a", false));
  EXPECT_EQ(store_->AutoPostEntry("acc_a").value(), false);

  ASSERT_TRUE(store_->SetAutoPostBlinds("acc_a", "t1", false));
  EXPECT_EQ(store_->AutoPostBlinds("acc_a", "t1").value(), false);
  EXPECT_EQ(store_->AutoPostBlinds("acc_a", "t3").value(), true);

  // Switching a setting off leaves a row holding 0 instead of deleting it, and reading t3 above
  // must not have created a row.
  RawDB raw(file_);
  // Booleans as 1/0, the blind flag stored inverted, one row per key.
  EXPECT_EQ(raw.Query("SELECT account_id, table_id, manual_blinds FROM table_preferences"), "acc_a|t1|1\n");
  EXPECT_EQ(raw.Query("SELECT account_id, auto_post FROM account_entry_blind_preferences"), "acc_a|0\n");
  EXPECT_EQ(raw.Query("SELECT table_id, enabled FROM run_it_twice_preferences"), "t2|1\n");
  EXPECT_EQ(raw.Query("SELECT run_it_twice_default FROM account_betting_preferences"), "0\n");
}

}  // namespace
}  // namespace cardora::store
