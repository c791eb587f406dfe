/*
 * Turns a tournament's settings into ordered JSON and reads that JSON back into a record. Writing
 * and reading spell out the same keys separately, so a key renamed on one side needs the same
 * change on the other, or its value is dropped as unknown. The reader visits keys in its own fixed
 * order, and its helpers record a failure in one shared place instead of stopping; the record is
 * handed out if that place is still empty at the end. Both nlohmann object types go through the
 * same template.
 */
#include "config/settings_json.h"

#include <optional>
#include <string>
#include <vector>

#include "base/json_integer.h"
#include "config/duration.h"

namespace cardora::config {

namespace {

using ojson = nlohmann::ordered_json;

// These keys begin in lower case, unlike those of the enclosing record, and the reader looks them
// up by exact spelling.
ojson purchasesJSON(const TournamentPurchaseSettings& p) {
  ojson j = ojson::object();
  j["rebuys"] = p.Rebuys;
  j["rebuyThroughLevel"] = p.RebuyThroughLevel;
  j["addonAfterLevel"] = p.AddonAfterLevel;
  j["addonBB"] = p.AddonBB;
  j["addonChips"] = p.AddonChips;
  j["decisionSeconds"] = p.DecisionSeconds;
  return j;
}

// The reader of one settings value; the first failure names the key.
template <class Json>
class TournamentSettingsReader {
 public:
  // A key that is absent leaves its field as SNGSettings sets it up. Apart from the first test, a
  // failure does not end the reading: later keys are still visited, and the check at the end
  // returns the first error recorded.
  base::Result<SNGSettings> Read(const Json& v) {
    SNGSettings s;
    if (!v.is_object()) return fail("settings", "want an object");
    readInt(v, "LateRegMinutes", s.LateRegMinutes);
    if (const Json* p = member(v, "Purchases")) {
      if (!p->is_object()) {
        fail("Purchases", "want an object");
      } else {
        // Messages name the inner key alone: a bad value here is reported under rebuys, without
        // Purchases.
        readInt(*p, "rebuys", s.Purchases.Rebuys);
        readInt(*p, "rebuyThroughLevel", s.Purchases.RebuyThroughLevel);
        readInt(*p, "addonAfterLevel", s.Purchases.AddonAfterLevel);
        readInt(*p, "addonBB", s.Purchases.AddonBB);
        readInt(*p, "addonChips", s.Purchases.AddonChips);
        readInt(*p, "decisionSeconds", s.Purchases.DecisionSeconds);
      }
    }
    if (const Json* offers = array(v, "Offers")) {
      for (const Json& o : *offers) {
        if (!o.is_object()) {
          fail("Offers", "want an object");
          // Ends this list alone; the keys after it are still read.
          break;
        }
        SNGOffer offer;
        readInt(o, "Players", offer.Players);
        readText(o, "Profile", offer.Profile);
        s.Offers.push_back(std::move(offer));
      }
    }
    readInt(v, "MaxRunning", s.MaxRunning);
    readBool(v, "Enabled", s.Enabled);
    readTexts(v, "Games", s.Games);
    readBool(v, "HeadsUpEnabled", s.HeadsUpEnabled);
    readTexts(v, "HeadsUpGames", s.HeadsUpGames);
    readInts(v, "HeadsUpPayouts", s.HeadsUpPayouts);
    readTexts(v, "Profiles", s.Profiles);
    if (const Json* fields = array(v, "MultiTable")) {
      for (const Json& f : *fields) {
        if (!f.is_object()) {
          fail("MultiTable", "want an object");
          break;
        }
        SNGField field;
        readInt(f, "Players", field.Players);
        // Key and field differ in name here: Payouts fills PayoutPercentages, apart from the
        // record's own Payouts.
        readInts(f, "Payouts", field.PayoutPercentages);
        s.MultiTable.push_back(std::move(field));
      }
    }
    readInt(v, "Entry", s.Entry);
    readInt(v, "StartingChips", s.StartingChips);
    readInt(v, "StudAnteDivisor", s.StudAnteDivisor);
    readInt(v, "StudBringInDivisor", s.StudBringInDivisor);
    readDuration(v, "LevelDuration", s.LevelDuration);
    readDuration(v, "StartDelay", s.StartDelay);
    readBool(v, "FillBots", s.FillBots);
    readBool(v, "Fill18Bots", s.Fill18Bots);
    readDuration(v, "BotRegisterDelay", s.BotRegisterDelay);
    readInts(v, "Payouts", s.Payouts);
    readLevels(v, "Levels", s.Levels);
    readLevels(v, "FixedLimitLevels", s.FixedLimitLevels);
    readLevels(v, "MixedLevels", s.MixedLevels);
    // Fields may be half filled by now, for example a list cut off at its first bad entry, so a
    // recorded error must win over the record.
    if (error_) return base::Fail(*error_);
    return s;
  }

 private:
  std::optional<base::Error> error_;

  // Returns the stored error, which may belong to an earlier key. If Payouts is a text and Entry
  // is 1.5, the message is about Entry, which is read first, wherever the two stand in the JSON.
  std::unexpected<base::Error> fail(std::string_view key, std::string_view why) {
    if (!error_) error_ = base::Error::New("tournament settings: " + std::string(key) + ": " + std::string(why));
    return std::unexpected(*error_);
  }

  // Null counts as absent, so it does not reach the callers' type checks. The pointer leads into v
  // and must not outlive it.
  static const Json* member(const Json& v, const char* key) {
    auto it = v.find(key);
    if (it == v.end() || it->is_null()) return nullptr;
    return &*it;
  }

  // An absent key and a wrong type both give nullptr; the difference lies in error_, so callers
  // skip the list either way.
  const Json* array(const Json& v, const char* key) {
    const Json* a = member(v, key);
    if (a != nullptr && !a->is_array()) {
      fail(key, "want a list");
      return nullptr;
    }
    return a;
  }

  // Leaves out untouched on failure. The result lets the list readers stop at a bad entry; readInt
  // can ignore it because the error is already recorded.
  bool integer(const Json& j, const char* key, int64_t& out) {
    if (auto n = base::JSONInteger<int64_t>(j)) {
      out = *n;
      return true;
    }
    fail(key, "want an integer");
    return false;
  }

  void readInt(const Json& v, const char* key, int64_t& out) {
    if (const Json* j = member(v, key)) integer(*j, key, out);
  }

  void readBool(const Json& v, const char* key, bool& out) {
    if (const Json* j = member(v, key)) {
      if (j->is_boolean()) {
        // The word template is needed because Json is a template parameter: without it the
        // compiler would not take get as a member template.
        out = j->template get<bool>();
      } else {
        fail(key, "want true or false");
      }
    }
  }

  void readText(const Json& v, const char* key, std::string& out) {
    if (const Json* j = member(v, key)) {
      if (j->is_string()) {
        out = j->template get<std::string>();
      } else {
        fail(key, "want a text");
      }
    }
  }

  // Appends without clearing, so out must be empty at the start to end up equal to the JSON's
  // list.
  void readTexts(const Json& v, const char* key, std::vector<std::string>& out) {
    if (const Json* a = array(v, key)) {
      for (const Json& j : *a) {
        if (!j.is_string()) {
          fail(key, "want a list of texts");
          return;
        }
        out.push_back(j.template get<std::string>());
      }
    }
  }

  void readInts(const Json& v, const char* key, std::vector<int64_t>& out) {
    if (const Json* a = array(v, key)) {
      for (const Json& j : *a) {
        int64_t n = 0;
        if (!integer(j, key, n)) return;
        out.push_back(n);
      }
    }
  }

  // Row lengths are not checked: [[20, 40, 4, 5], []] reads as a row of four and an empty one.
  void readLevels(const Json& v, const char* key, std::vector<std::vector<int64_t>>& out) {
    if (const Json* a = array(v, key)) {
      for (const Json& row : *a) {
        if (!row.is_array()) {
          fail(key, "want a list of integer lists");
          return;
        }
        // Collected apart from out, so a row with a bad number is not added in part.
        std::vector<int64_t> values;
        values.reserve(row.size());
        for (const Json& j : row) {
          int64_t n = 0;
          if (!integer(j, key, n)) return;
          values.push_back(n);
        }
        out.push_back(std::move(values));
      }
    }
  }

  void readDuration(const Json& v, const char* key, Duration& out) {
    if (const Json* j = member(v, key)) {
      if (!j->is_string()) {
        fail(key, "want a duration text");
        return;
      }
      auto d = ParseDuration(j->template get<std::string>());
      if (!d) {
        // Wrapping puts the key in front of the duration parser's own error, which fail does not
        // take, so the test that keeps the first error is repeated here.
        if (!error_) error_ = base::Wrap(d.error(), std::string("tournament settings: ") + key);
        return;
      }
      out = *d;
    }
  }
};

}  // namespace

// ordered_json keeps keys in the order they are added, so moving one of these statements changes
// the text and any hash made of it, though the reader would accept both orders.
nlohmann::ordered_json tournamentSettingsJSON(const SNGSettings& s) {
  ojson j = ojson::object();
  j["LateRegMinutes"] = s.LateRegMinutes;
  j["Purchases"] = purchasesJSON(s.Purchases);
  // Starting from an array makes an empty list come out as [] and not as null.
  ojson offers = ojson::array();
  for (const SNGOffer& o : s.Offers) {
    ojson row = ojson::object();
    row["Players"] = o.Players;
    row["Profile"] = o.Profile;
    offers.push_back(std::move(row));
  }
  j["Offers"] = std::move(offers);
  j["MaxRunning"] = s.MaxRunning;
  j["Enabled"] = s.Enabled;
  j["Games"] = s.Games;
  j["HeadsUpEnabled"] = s.HeadsUpEnabled;
  j["HeadsUpGames"] = s.HeadsUpGames;
  j["HeadsUpPayouts"] = s.HeadsUpPayouts;
  j["Profiles"] = s.Profiles;
  ojson fields = ojson::array();
  for (const SNGField& f : s.MultiTable) {
    ojson row = ojson::object();
    row["Players"] = f.Players;
    row["Payouts"] = f.PayoutPercentages;
    fields.push_back(std::move(row));
  }
  j["MultiTable"] = std::move(fields);
  j["Entry"] = s.Entry;
  j["StartingChips"] = s.StartingChips;
  j["StudAnteDivisor"] = s.StudAnteDivisor;
  j["StudBringInDivisor"] = s.StudBringInDivisor;
  j["LevelDuration"] = FormatDuration(s.LevelDuration);
  j["StartDelay"] = FormatDuration(s.StartDelay);
  j["FillBots"] = s.FillBots;
  j["Fill18Bots"] = s.Fill18Bots;
  j["BotRegisterDelay"] = FormatDuration(s.BotRegisterDelay);
  j["Payouts"] = s.Payouts;
  j["Levels"] = s.Levels;
  j["FixedLimitLevels"] = s.FixedLimitLevels;
  j["MixedLevels"] = s.MixedLevels;
  return j;
}

base::Result<SNGSettings> readTournamentSettingsJSON(const nlohmann::json& value) {
  // Each call needs a new reader, since error_ is never cleared.
  return TournamentSettingsReader<nlohmann::json>().Read(value);
}

base::Result<SNGSettings> readTournamentSettingsJSON(const nlohmann::ordered_json& value) {
  return TournamentSettingsReader<nlohmann::ordered_json>().Read(value);
}

}  // namespace cardora::config
