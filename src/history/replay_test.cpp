/*
 * Tests the replay encoder and decoder against exact documents, hand-built bad records, the size
 * limits and random data. Small helpers wrap a JSON document into a record and take it out again,
 * so a test can state the document it expects or feed the decoder one the encoder would not write.
 * The random tests share ViewGenerator: one compares the encoder's output with a document built by
 * plain whole-frame diffs, the other checks that decoding returns what was encoded.
 */
#include "history/replay.h"

#include <random>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "history/gzip.h"
#include "history/json_value.h"
#include "history/replay_diff.h"

namespace cardora::history {
namespace {

std::string RecordOf(std::string_view doc) {
  // Level 1 is the level the encoder uses, which lets a test compare whole records byte for byte.
  auto compressed = GzipCompress(doc, 1);
  EXPECT_TRUE(compressed.has_value());
  return std::string(kReplayMagic) + *compressed;
}

std::string DocOf(const std::string& record) {
  EXPECT_TRUE(CompactReplay(record));
  // SIZE_MAX lifts the decoder's size limit; here only the text matters.
  auto doc = GzipDecompress(std::string_view(record).substr(kReplayMagic.size()), SIZE_MAX);
  EXPECT_TRUE(doc.has_value());
  return doc.value_or("");
}

std::string EncodedDoc(const std::vector<ReplayFrame>& frames) {
  auto record = EncodeReplay(frames);
  EXPECT_TRUE(record.has_value()) << record.error();
  return DocOf(record.value_or(""));
}

std::vector<ReplayFrame> RoundTrip(const std::vector<ReplayFrame>& frames) {
  auto record = EncodeReplay(frames);
  // A failed expectation does not stop a helper, so `value_or` supplies a fallback and the test
  // goes on to report instead of reading an absent value.
  EXPECT_TRUE(record.has_value()) << record.error();
  auto back = DecodeReplay(record.value_or(""));
  EXPECT_TRUE(back.has_value()) << back.error();
  return back.value_or(std::vector<ReplayFrame>{});
}

JsonValue Parsed(std::string_view text) {
  auto v = ParseJson(text);
  EXPECT_TRUE(v.has_value()) << text;
  // Text that does not parse fails the test and stands in as null.
  return v ? std::move(*v) : JsonValue();
}

TEST(ReplayEncode, EmptyList) {
  auto record = EncodeReplay({});
  ASSERT_TRUE(record.has_value());
  // Compares the compressed bytes, so the magic, the compression level and the document all have
  // to agree.
  EXPECT_EQ(*record, RecordOf(R"({"v":1,"base":null,"steps":null})"));
  auto frames = DecodeReplay(*record);
  ASSERT_TRUE(frames.has_value());
  EXPECT_TRUE(frames->empty());
}

TEST(ReplayEncode, OneFrameHasNoSteps) {
  std::vector<ReplayFrame> frames = {
      {.Label = "Hand starts", .View = R"({"pot": 1.10, "seats": [{"name": "Ann"}]})", .Private = {{0, {"Ah", "Kd"}}}}};
  // White space in the view is dropped, while 1.10 keeps its trailing zero because numbers are
  // carried as text.
  EXPECT_EQ(EncodedDoc(frames),
            R"({"v":1,"base":{"label":"Hand starts","view":{"pot":1.10,"seats":[{"name":"Ann"}]},)"
            R"("private":{"0":["Ah","Kd"]}},"steps":null})");
  EXPECT_EQ(ReplayFrameJson(frames[0]).value_or(""),
            R"({"label":"Hand starts","view":{"pot":1.10,"seats":[{"name":"Ann"}]},"private":{"0":["Ah","Kd"]}})");
  // An unset view is written as null, but empty private cards leave their member out altogether.
  EXPECT_EQ(ReplayFrameJson({.Label = "x"}).value_or(""), R"({"label":"x","view":null})");
  auto back = RoundTrip(frames);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].Label, "Hand starts");
  EXPECT_EQ(back[0].View, R"({"pot":1.10,"seats":[{"name":"Ann"}]})");
  EXPECT_EQ(back[0].Private, frames[0].Private);
}

TEST(ReplayEncode, StepsHoldOnlyTheChanges) {
  // `before` and `after` are the views of two frames with the same label, and `step` is the exact
  // text of the single step between them.
  struct Case {
    std::string name;
    std::string before;
    std::string after;
    std::string step;
  };
  // The cases cover each way a comparison can end: nothing to write, a removal, a setting without
  // "v" for null, a descent into an array of equal length, and a whole new value when the length
  // or the kind differs. 1.0 and 1.00 count as different because the digits are compared.
  const Case cases[] = {
      {"identical", R"({"a":1})", R"({"a":1})", "[]"},
      {"number to null", R"({"a":1})", R"({"a":null})", R"([{"p":["view","a"]}])"},
      {"removed key", R"({"a":1,"b":2})", R"({"b":2})", R"([{"p":["view","a"],"d":true}])"},
      {"added key", R"({"b":2})", R"({"b":2,"c":[true]})", R"([{"p":["view","c"],"v":[true]}])"},
      {"array grows", R"({"a":[1,2,3]})", R"({"a":[1,2,3,4]})", R"([{"p":["view","a"],"v":[1,2,3,4]}])"},
      {"array keeps length", R"({"a":[1,2,3]})", R"({"a":[1,5,3]})", R"([{"p":["view","a","1"],"v":5}])"},
      {"same value other digits", R"({"a":1.0})", R"({"a":1.00})", R"([{"p":["view","a"],"v":1.00}])"},
      {"kind changes", R"({"a":{"x":1}})", R"({"a":[1]})", R"([{"p":["view","a"],"v":[1]}])"},
      {"view becomes null", R"({"a":1})", "null", R"([{"p":["view"]}])"},
  };
  for (const Case& c : cases) {
    std::vector<ReplayFrame> frames = {{.Label = "x", .View = c.before}, {.Label = "x", .View = c.after}};
    std::string doc = EncodedDoc(frames);
    std::string want = R"("steps":[)" + c.step + "]}";
    // Only the end of the document is compared, since the base in front of it differs from case to
    // case.
    EXPECT_TRUE(doc.ends_with(want)) << c.name << ": " << doc;
    auto back = RoundTrip(frames);
    ASSERT_EQ(back.size(), 2u) << c.name;
    // Compared as parsed values, because decoding writes the view anew and need not repeat the
    // layout of the input.
    EXPECT_EQ(Parsed(back[1].View), Parsed(c.after)) << c.name;
  }
}

TEST(ReplayEncode, PrivateCardsAndLabelsChange) {
  std::vector<ReplayFrame> frames = {
      {.Label = "Cards dealt", .View = "{}", .Private = {{0, {"Ah", "Kd"}}, {3, {"2c", "2d"}}}},
      {.Label = "Ann draws 1", .View = "{}", .Private = {{0, {"Ah", "Qs"}}, {3, {"2c", "2d"}}}},
      {.Label = "Hand complete", .View = "{}"},
  };
  // In the first step only the second card of seat 0 changes, so seat 3 does not appear. In the
  // second step all private cards go at once, which takes one removal of "private" instead of one
  // for each seat.
  EXPECT_TRUE(EncodedDoc(frames).ends_with(
      R"("steps":[[{"p":["label"],"v":"Ann draws 1"},{"p":["private","0","1"],"v":"Qs"}],)"
      R"([{"p":["label"],"v":"Hand complete"},{"p":["private"],"d":true}]]})"));
  // Whole frames can be compared here because "{}" is already the form in which the decoder writes
  // the view.
  EXPECT_EQ(RoundTrip(frames), frames);
}

TEST(ReplayEncode, RejectsAViewThatIsNotJson) {
  for (std::string view : {"{", "{\"a\":01}", "nope"}) {
    // The bad view sits in the second frame, so the encoder fails in the middle of its steps, with
    // part of the document already written to the buffer. The view with 01 is refused because JSON
    // allows no leading zero.
    auto record = EncodeReplay({{.Label = "a", .View = "{}"}, {.Label = "b", .View = view}});
    EXPECT_FALSE(record.has_value()) << view;
  }
}

TEST(ReplayDecode, LegacyArray) {
  // The space before the bracket shows that anything not starting with the magic goes to the
  // legacy reader, where JSON white space is allowed.
  auto frames = DecodeReplay(R"( [{"label":"a","view":{"n":-0.5e3,"m":1.10},"private":{"2":["Ah",null]}},
                                 {"label":"b","view":null}, {"label":"c"}, null] )");
  ASSERT_TRUE(frames.has_value()) << frames.error();
  ASSERT_EQ(frames->size(), 4u);
  // Keys come back sorted, "m" before "n", and both numbers keep their spelling.
  EXPECT_EQ((*frames)[0].View, R"({"m":1.10,"n":-0.5e3})");
  EXPECT_EQ((*frames)[0].Private, (std::map<int, std::vector<std::string>>{{2, {"Ah", ""}}}));
  // The next three checks tell apart a null view, which is kept as the text "null", an absent
  // view, which stays empty, and a null frame, which gives a default frame.
  EXPECT_EQ((*frames)[1].View, "null");
  EXPECT_EQ((*frames)[2].View, "");
  EXPECT_EQ((*frames)[3], ReplayFrame{});
  EXPECT_FALSE(CompactReplay(R"([])"));

  // The last entry has text after the array. The legacy form refuses that, whereas a compact
  // record may have text after its document.
  for (std::string_view bad : {"", "not json", "[1]", R"({"label":"a"})", R"([{"label":1}])",
                               R"([{"private":{"x":["Ah"]}}])", R"([{"private":{"1":[2]}}])", "[] x"}) {
    auto decoded = DecodeReplay(bad);
    ASSERT_FALSE(decoded.has_value()) << bad;
    EXPECT_FALSE(decoded.error().message().empty());
  }
}

// Gives a JSON array with the same step `count` times: Steps(2, "[]") is "[[],[]]".
std::string Steps(size_t count, std::string_view step) {
  std::string out = "[";
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) out.push_back(',');
    out.append(step);
  }
  out.push_back(']');
  return out;
}

// Gives a path of `depth` elements starting at the view: DeepPath(3) is ["view","a","a"].
std::string DeepPath(size_t depth) {
  std::string out = "[";
  for (size_t i = 0; i < depth; ++i) out.append(i == 0 ? "\"view\"" : ",\"a\"");
  out.push_back(']');
  return out;
}

TEST(ReplayDecode, RefusesBadRecords) {
  // The view offers an array of three numbers and a text, so that the paths below can run past an
  // index or descend into something that has no members.
  const std::string base = R"({"label":"x","view":{"a":[1,2,3],"t":"text"}})";
  auto doc = [&](std::string_view steps) { return R"({"v":1,"base":)" + base + R"(,"steps":)" + std::string(steps) + "}"; };
  struct Case {
    std::string name;
    std::string record;
    const base::Error* error;  // nullptr: some gzip or JSON error
  };
  // The cases with an error constant pin down which check answers, and so also the order of the
  // checks: the null document must fail as unsupported, not as a missing base. The failing second
  // step shows that frames already decoded are not returned.
  const Case cases[] = {
      {"version 2", RecordOf(R"({"v":2,"base":)" + base + R"(,"steps":null})"), &kReplayUnsupported},
      {"no version", RecordOf(R"({"base":)" + base + "}"), &kReplayUnsupported},
      {"null document", RecordOf("null"), &kReplayUnsupported},
      {"20001 steps", RecordOf(doc(Steps(20001, "[]"))), &kReplayUnsupported},
      {"missing base", RecordOf(R"({"v":1,"base":null,"steps":[[]]})"), &kReplayMissingBase},
      {"delete root", RecordOf(doc(R"([[{"p":[],"d":true}]])")), &kReplayCannotDeleteRoot},
      {"delete array element", RecordOf(doc(R"([[{"p":["view","a","1"],"d":true}]])")), &kReplayInvalidArrayPath},
      {"index past the end", RecordOf(doc(R"([[{"p":["view","a","5"],"v":1}]])")), &kReplayInvalidArrayPath},
      {"negative index", RecordOf(doc(R"([[{"p":["view","a","-1"],"v":1}]])")), &kReplayInvalidArrayPath},
      {"index not a number", RecordOf(doc(R"([[{"p":["view","a","one"],"v":1}]])")), &kReplayInvalidArrayPath},
      {"below a text", RecordOf(doc(R"([[{"p":["view","t","x"],"v":1}]])")), &kReplayInvalidChangePath},
      {"below an absent key", RecordOf(doc(R"([[{"p":["view","none","x"],"v":1}]])")), &kReplayInvalidChangePath},
      {"path of 65", RecordOf(doc("[[{\"p\":" + DeepPath(65) + ",\"v\":1}]]")), &kReplayPathTooDeep},
      {"second step fails", RecordOf(doc(R"([[],[{"p":["view","t","x"]}]])")), &kReplayInvalidChangePath},
      {"bad gzip header", std::string(kReplayMagic) + "this is not gzip at all", &kGzipInvalidHeader},
      {"magic only", std::string(kReplayMagic), &kGzipUnexpectedEOF},
      {"truncated gzip", RecordOf(doc("null")).substr(0, 30), &kGzipUnexpectedEOF},
      {"not json", RecordOf("{\"v\":1,"), nullptr},
      {"version as text", RecordOf(R"({"v":"1","base":null})"), nullptr},
      {"version not whole", RecordOf(R"({"v":1.0,"base":null})"), nullptr},
      {"path of numbers", RecordOf(doc(R"([[{"p":[1],"v":1}]])")), nullptr},
      {"step not a list", RecordOf(doc(R"([{"p":[]}])")), nullptr},
      {"frame not an object", RecordOf(doc(R"([[{"p":[],"v":[1]}]])")), nullptr},
      {"nested too deep", RecordOf(std::string(100000, '[')), nullptr},
  };
  for (const Case& c : cases) {
    auto frames = DecodeReplay(c.record);
    ASSERT_FALSE(frames.has_value()) << c.name;
    if (c.error != nullptr) {
      // Both the identity and the message are checked, so the error must arrive without any text
      // added on the way.
      EXPECT_TRUE(base::Is(frames.error(), *c.error)) << c.name << ": " << frames.error();
      EXPECT_EQ(frames.error().message(), c.error->message()) << c.name;
    } else {
      EXPECT_FALSE(frames.error().message().empty()) << c.name;
    }
  }

  // Just inside the limits.
  auto many = DecodeReplay(RecordOf(doc(Steps(20000, "[]"))));
  ASSERT_TRUE(many.has_value()) << many.error();
  // One frame for the base and one for each of the 20,000 steps.
  EXPECT_EQ(many->size(), 20001u);
  // A path of 64 elements passes the depth check and fails only when it is applied, which a
  // different error shows.
  auto deep = DecodeReplay(RecordOf(doc("[[{\"p\":" + DeepPath(64) + ",\"v\":1}]]")));
  ASSERT_FALSE(deep.has_value());
  EXPECT_TRUE(base::Is(deep.error(), kReplayInvalidArrayPath)) << deep.error();  // "a" names an array
  // An empty list of steps is accepted with a null base just like null steps, although the encoder
  // writes null.
  auto empty = DecodeReplay(RecordOf(R"({"v":1,"base":null,"steps":[]})"));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  // Only the leading JSON value of the document is read, so text after it does no harm.
  auto trailing = DecodeReplay(RecordOf(doc("null") + " and then anything"));
  ASSERT_TRUE(trailing.has_value()) << trailing.error();
  EXPECT_EQ(trailing->size(), 1u);
}

TEST(ReplayDecode, ChecksTheGzipTrailer) {
  std::string record = RecordOf(R"({"v":1,"base":null,"steps":null})");
  // A gzip stream ends with the CRC-32 and then the length, four bytes each. The CRC fills the
  // places from size - 8 to size - 5, so size - 6 is its third byte, and the XOR with a nonzero
  // value is sure to change it.
  record[record.size() - 6] ^= 0x55;  // inside the CRC-32
  auto frames = DecodeReplay(record);
  ASSERT_FALSE(frames.has_value());
  EXPECT_TRUE(base::Is(frames.error(), kGzipInvalidChecksum)) << frames.error();
}

TEST(ReplayDecode, SizeLimits) {
  const std::string doc = R"({"v":1,"base":{"label":"x","view":{}},"steps":[[]]})";
  // Exactly 32 MiB decompressed is read; one byte more is refused.
  std::string padded = doc + std::string(kMaxReplayRecordBytes - doc.size(), ' ');
  auto at_limit = DecodeReplay(RecordOf(padded));
  ASSERT_TRUE(at_limit.has_value()) << at_limit.error();
  EXPECT_EQ(at_limit->size(), 2u);
  padded.push_back(' ');
  auto bomb = DecodeReplay(RecordOf(padded));
  ASSERT_FALSE(bomb.has_value());
  EXPECT_EQ(bomb.error().message(), "replay: record too large");

  // A large base repeated by many empty steps would expand to gigabytes.
  std::string big = R"({"v":1,"base":{"label":")" + std::string(1 << 20, 'x') + R"(","view":{}},"steps":)" +
                    Steps(20000, "[]") + "}";
  // Every frame counts the label of 1 MiB again, plus 2 bytes for its view. The 64th frame
  // therefore passes 64 MiB, and decoding stops there instead of building all 20,001.
  auto expanded = DecodeReplay(RecordOf(big));
  ASSERT_FALSE(expanded.has_value());
  EXPECT_TRUE(base::Is(expanded.error(), kReplayTooLarge)) << expanded.error();
}

// The cost of a document is per value, not per byte: "{}," is a value in 3
// bytes, and 32 MiB of them took more than a gigabyte to read. A document of
// more values than the reader takes is refused as too large, in both forms.
// (Zeros here: any value counts, and they cost the test no allocation.)
TEST(ReplayDecode, ValueLimit) {
  // Gives n zeros separated by commas, without brackets: for n = 3 the text is "0,0,0".
  auto empties = [](size_t n) {
    std::string text;
    text.reserve(3 * n);
    for (size_t i = 0; i < n; ++i) text += i == 0 ? "0" : ",0";
    return text;
  };
  // (JsonTape's test holds the exact boundary, for both readers.)
  const std::string over = R"({"v":1,"base":{"label":"x","view":[)" + empties(kMaxJsonValues) + R"(]},"steps":null})";
  const std::string record = RecordOf(over);
  // Repeated zeros compress so well that the size of a stored record says little about the cost of
  // reading it.
  EXPECT_LT(record.size(), 64u * 1024);
  auto refused = DecodeReplay(record);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(base::Is(refused.error(), kReplayTooLarge)) << refused.error();

  auto legacy = DecodeReplay(R"([{"label":"x","view":[)" + empties(kMaxJsonValues) + "]}]");
  ASSERT_FALSE(legacy.has_value());
  EXPECT_TRUE(base::Is(legacy.error(), kReplayTooLarge)) << legacy.error();

}

// Random views that change a little from frame to frame, with numbers that a
// double could not carry.
class ViewGenerator {
 public:
  // The tests pass fixed seeds, so a failing round comes back when the same build is run again.
  explicit ViewGenerator(uint32_t seed) : rng_(seed) {}

  JsonValue Value(int depth) {
    // Beyond depth 4 only the cases 0 to 3 can be drawn. These are scalars, which is what ends the
    // recursion. Higher up there are seven outcomes, two of them numbers.
    int pick = Below(depth > 4 ? 4 : 7);
    switch (pick) {
      case 0: return JsonValue();
      case 1: return JsonValue::Bool(Below(2) == 1);
      case 2: return JsonValue::Number(Number());
      case 3: return JsonValue::String(Text());
      case 4: return JsonValue::Number(Number());
      case 5: {
        JsonValue::Array items;
        for (int n = Below(5); n > 0; --n) items.push_back(Value(depth + 1));
        return JsonValue::NewArray(std::move(items));
      }
      default: {
        JsonValue object = JsonValue::NewObject();
        // Keys come from a short list and may repeat. The later value then replaces the earlier
        // one, so the object can have fewer members than were drawn.
        for (int n = Below(6); n > 0; --n) object.AsObject().insert_or_assign(Key(), Value(depth + 1));
        return object;
      }
    }
  }

  // Builds from the inside out: starts with a number and wraps it `levels` times in an array or
  // object of one member. Value cannot reach such depths, since it turns to scalars past depth 4.
  JsonValue Deep(int levels) {
    JsonValue v = JsonValue::Number(Number());
    for (int i = 0; i < levels; ++i) {
      if (Below(2) == 0) {
        JsonValue::Array items;
        items.push_back(std::move(v));
        v = JsonValue::NewArray(std::move(items));
      } else {
        JsonValue object = JsonValue::NewObject();
        object.AsObject().emplace(Key(), std::move(v));
        v = std::move(object);
      }
    }
    return v;
  }

  // Changes a few places of v in place.
  void Mutate(JsonValue& v, int depth) {
    // One time in six even a filled object skips this block and is replaced as a whole at the end.
    // Otherwise one draw in five removes a member, one sets a member, and three descend into the
    // chosen one.
    if (v.IsObject() && !v.AsObject().empty() && Below(6) != 0) {
      auto& members = v.AsObject();
      auto it = members.begin();
      // `Below` needs at least 1, which the check for an empty object guarantees.
      std::advance(it, Below(static_cast<int>(members.size())));
      switch (Below(5)) {
        case 0: members.erase(it); return;
        case 1: members.insert_or_assign(Key(), Value(depth + 1)); return;
        default: Mutate(it->second, depth + 1); return;
      }
    }
    if (v.IsArray() && Below(6) != 0) {
      auto& items = v.AsArray();
      switch (Below(4)) {
        case 0: items.push_back(Value(depth + 1)); return;
        case 1:
          // An empty array has nothing to drop and stays as it is, so a call may leave the value
          // unchanged.
          if (!items.empty()) items.pop_back();
          return;
        default:
          if (!items.empty()) Mutate(items[static_cast<size_t>(Below(static_cast<int>(items.size())))], depth + 1);
          return;
      }
    }
    // Scalars, empty objects and the containers that skipped the blocks above all end here and get
    // a new value, which can be of another kind.
    v = Value(depth);
  }

  std::vector<std::string> Cards() {
    std::vector<std::string> out;
    // Draws up to four cards, each a rank and a suit such as "Td". Nothing prevents the same card
    // twice, which does not matter to a replay.
    for (int n = Below(5); n > 0; --n) out.push_back(std::string(1, "23456789TJQKA"[Below(13)]) + "cdhs"[Below(4)]);
    return out;
  }

  // Gives 0 to n - 1, both included. With n below 1 the range would be reversed, which the
  // distribution does not allow.
  int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

 private:
  std::string Number() {
    // The list holds numbers that lose something once converted: -9223372036854775809 is one below
    // the smallest int64, 18446744073709551616 is 2^64, 1e400 exceeds a double, and 1.10 and -0
    // would lose a zero or a sign.
    static const char* const kNumbers[] = {
        "0", "-0", "1.10", "-0.5e3", "123456789012345678901234567890", "-9223372036854775809",
        "18446744073709551616", "3.14159265358979323846264338327950288", "1E+2", "2.5e-300", "7", "1e400",
    };
    if (Below(3) == 0) return std::to_string(Below(100000) - 50000);
    return kNumbers[Below(static_cast<int>(std::size(kNumbers)))];
  }
  std::string Key() {
    // The keys include the empty one, "0" and "1", which look like array indexes in a path, a
    // quote that needs escaping, and the byte 0xFF, which is not valid UTF-8.
    static const char* const kKeys[] = {"seats", "pot", "board", "name", "stack", "a", "b",  "0",
                                        "1",     "",    "x y",   "\u00e9", "a\"b",  "<k>", "ab", "\xff"};
    return kKeys[Below(static_cast<int>(std::size(kKeys)))];
  }
  std::string Text() {
    // These texts try the string writer: quotes, a backslash, a line break, control characters,
    // U+2028 and a character of four bytes.
    static const char* const kTexts[] = {"", "Ann", "Bob raises to 40", "<b>&amp;</b>", "line\nbreak \"quoted\" \\",
                                         "\u2014 \u2028", "\x01\x1f", "\xF0\x9F\x82\xA1"};
    return kTexts[Below(static_cast<int>(std::size(kTexts)))];
  }

  std::mt19937 rng_;
};

// Writes v as JSON the way other writers might: members in any order, white
// space, escapes where none are needed, and keys written twice (the last one
// holding the value).
void WriteMessy(std::string& out, const JsonValue& v, ViewGenerator& gen) {
  auto space = [&] {
    if (gen.Below(4) == 0) out.append(gen.Below(2) == 0 ? " " : "\n\t");
  };
  auto string = [&](std::string_view text) {
    out.push_back('"');
    for (char c : text) {
      if (c >= 'a' && c <= 'z' && gen.Below(3) == 0) {
        out.append(fmt::format("\\u{:04x}", static_cast<int>(c)));
      } else if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) {
        out.append(fmt::format("\\u{:04x}", static_cast<unsigned char>(c)));
      } else {
        out.push_back(c);
      }
    }
    out.push_back('"');
  };
  space();
  switch (v.kind()) {
    case JsonValue::Kind::kString:
      string(v.StringText());
      break;
    case JsonValue::Kind::kArray: {
      out.push_back('[');
      bool first = true;
      for (const JsonValue& item : v.AsArray()) {
        if (!first) out.push_back(',');
        first = false;
        WriteMessy(out, item, gen);
      }
      space();
      out.push_back(']');
      break;
    }
    case JsonValue::Kind::kObject: {
      std::vector<const std::pair<const std::string, JsonValue>*> members;
      for (const auto& member : v.AsObject()) members.push_back(&member);
      // Shuffles from the back, swapping each place with a random one at or before it, so the
      // members lose their sorted order.
      for (size_t i = members.size(); i > 1; --i) std::swap(members[i - 1], members[static_cast<size_t>(gen.Below(static_cast<int>(i)))]);
      out.push_back('{');
      bool first = true;
      for (const auto* member : members) {
        // About one member in five is written twice. The copy numbered 1 gets a random value and
        // comes first; copy 0 with the true value follows, so a reader that keeps the last one
        // gets the right result.
        for (int copy = gen.Below(5) == 0 ? 1 : 0; copy >= 0; --copy) {
          if (!first) out.push_back(',');
          first = false;
          space();
          string(member->first);
          out.push_back(':');
          if (copy > 0) {
            WriteMessy(out, gen.Value(3), gen);
          } else {
            WriteMessy(out, member->second, gen);
          }
        }
      }
      space();
      out.push_back('}');
      break;
    }
    default:
      // Null, booleans and numbers have no alternative spelling here; a number has to keep its
      // exact digits, or the comparison would fail.
      AppendJson(out, v);
  }
  space();
}

// The record document built from whole frames read as JsonValue.
std::string ReferenceDoc(const std::vector<ReplayFrame>& frames) {
  // Turns a frame into one JSON object, leaving out "private" when there are no cards. A missing
  // member and a null one would lead to different changes.
  auto value = [](const ReplayFrame& f) {
    JsonValue o = JsonValue::NewObject();
    o.AsObject().emplace("label", JsonValue::String(f.Label));
    o.AsObject().emplace("view", f.View.empty() ? JsonValue() : Parsed(f.View));
    if (!f.Private.empty()) {
      JsonValue seats = JsonValue::NewObject();
      for (const auto& [seat, cards] : f.Private) {
        JsonValue::Array list;
        for (const std::string& card : cards) list.push_back(JsonValue::String(card));
        seats.AsObject().emplace(std::to_string(seat), JsonValue::NewArray(std::move(list)));
      }
      o.AsObject().emplace("private", std::move(seats));
    }
    return o;
  };
  std::string doc = R"({"v":1,"base":)";
  if (frames.empty()) return doc + R"(null,"steps":null})";
  JsonValue previous = value(frames[0]);
  // The base is put together by hand because the record has "label", "view", "private" in this
  // order, while an object would write its keys sorted, with "private" before "view".
  doc += R"({"label":)";
  AppendJson(doc, *previous.Find("label"));
  doc += R"(,"view":)";
  AppendJson(doc, *previous.Find("view"));
  if (const JsonValue* hidden = previous.Find("private")) {
    doc += R"(,"private":)";
    AppendJson(doc, *hidden);
  }
  doc += R"(},"steps":)";
  if (frames.size() < 2) return doc + "null}";
  doc += "[";
  std::vector<std::string_view> path;
  for (size_t i = 1; i < frames.size(); ++i) {
    JsonValue current = value(frames[i]);
    if (i > 1) doc += ",";
    doc += "[";
    bool first = true;
    // The path is empty here, so the diff starts at the frame itself and produces "label",
    // "private" and "view" as first elements, in the sorted order that the encoder follows with
    // its separate comparisons.
    ReplayDiff(previous, current, path, doc, first);
    doc += "]";
    previous = std::move(current);
  }
  return doc + "]}";
}

TEST(ReplayEncode, WritesWhatWholeFrameDiffsGive) {
  ViewGenerator gen(7);
  for (int round = 0; round < 300; ++round) {
    std::vector<ReplayFrame> frames;
    JsonValue view = gen.Value(0);
    int count = 1 + gen.Below(12);
    for (int i = 0; i < count; ++i) {
      // The view carries over from frame to frame and changes a little each time. The first frame
      // shows it as generated.
      if (i > 0) gen.Mutate(view, 0);
      std::string text;
      // The encoder receives the untidy text, so members in another order or keys written twice
      // must not show up as differences.
      WriteMessy(text, view, gen);
      std::map<int, std::vector<std::string>> hidden;
      // Cards are drawn anew for each frame, with none in about half of them, so the steps meet
      // every case: cards appearing, vanishing, changing and absent on both sides.
      if (gen.Below(2) == 0) hidden[gen.Below(3)] = gen.Cards();
      frames.push_back({.Label = gen.Below(3) == 0 ? "same" : "step " + std::to_string(i),
                        .View = gen.Below(10) == 0 ? "" : text,
                        .Private = hidden});
    }
    // An exact comparison of text: an equivalent document with its changes in another order would
    // fail.
    ASSERT_EQ(EncodedDoc(frames), ReferenceDoc(frames)) << "round " << round;
  }
}

TEST(ReplayRoundTrip, GeneratedFramesSurviveUnchanged) {
  ViewGenerator gen(20260301);
  for (int round = 0; round < 200; ++round) {
    std::vector<ReplayFrame> frames;
    JsonValue view = JsonValue::NewObject();
    view.AsObject().emplace("seats", gen.Value(1));
    view.AsObject().emplace("deep", gen.Deep(gen.Below(3) == 0 ? 200 : 10));
    std::map<int, std::vector<std::string>> hidden;
    // The count may be 0, so the empty list is tried as well.
    int count = gen.Below(30);
    for (int i = 0; i < count; ++i) {
      if (i > 0 && gen.Below(5) != 0) {
        // Makes one to four changes, since the draw gives 0 to 3 and the loop includes 0. One
        // frame in five skips this and repeats the view.
        for (int m = gen.Below(4); m >= 0; --m) gen.Mutate(view, 0);
      }
      // Unlike the view's changes, these are occasional: `hidden` keeps its cards between frames,
      // so most steps have private cards that did not change.
      if (gen.Below(4) == 0) hidden[gen.Below(9)] = gen.Cards();
      if (gen.Below(8) == 0) hidden.clear();
      frames.push_back({.Label = "step " + std::to_string(gen.Below(4)), .View = ToJson(view), .Private = hidden});
    }

    auto record = EncodeReplay(frames);
    ASSERT_TRUE(record.has_value()) << record.error();
    auto back = DecodeReplay(*record);
    ASSERT_TRUE(back.has_value()) << back.error();
    ASSERT_EQ(back->size(), frames.size()) << "round " << round;
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ((*back)[i].Label, frames[i].Label);
      EXPECT_EQ((*back)[i].Private, frames[i].Private);
      // Same values and the same digits of every number.
      EXPECT_EQ(Parsed((*back)[i].View), Parsed(frames[i].View)) << "round " << round << " frame " << i;
    }
    // Decoding is stable: a migrated record decodes to the very same bytes.
    auto again = EncodeReplay(*back);
    ASSERT_TRUE(again.has_value());
    auto twice = DecodeReplay(*again);
    ASSERT_TRUE(twice.has_value());
    // Whole frames must match here, including the text of the views, because the first decoding
    // has already put them in the form the writer gives.
    EXPECT_EQ(*twice, *back);
  }
}

TEST(ReplayRoundTrip, NumbersKeepTheirDigitsWhateverTheLayout) {
  // The view belongs to the second frame, so its numbers pass through a step's changes and not
  // through the base.
  const std::string view = "{ \"z\" : [ 1.10 , -0.5e3 ,\n 123456789012345678901234567890 ],\t\"a\":{\"b\":-0, \"c\":1E+2} }";
  std::vector<ReplayFrame> frames = {{.Label = "a", .View = "{}"}, {.Label = "b", .View = view}};
  auto back = RoundTrip(frames);
  ASSERT_EQ(back.size(), 2u);
  // The keys come back sorted at both levels and the white space is gone, while each number keeps
  // its spelling, even -0 and 1E+2.
  EXPECT_EQ(back[1].View, R"({"a":{"b":-0,"c":1E+2},"z":[1.10,-0.5e3,123456789012345678901234567890]})");
}

}  // namespace
}  // namespace cardora::history
