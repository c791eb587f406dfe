// The one rule every chat message passes, at a table and in the club chat: a
// single line of visible plain text of 1 to 300 characters (code points).
//
// Text is a pure function, safe from any thread. Its refusals are sentences
// for the player, a new error value on every call (not recognised by
// identity). The accepted text is plain text: whatever shows it later must
// escape it.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace cardora::chat {

inline constexpr size_t kMaxBytes = 1200;
inline constexpr size_t kMaxCharacters = 300;

inline constexpr char kLengthMessage[] = "use a message from 1 to 300 characters";
inline constexpr char kSingleLineMessage[] = "chat messages must use a single line of visible text";
inline constexpr char kMarkupMessage[] = "chat messages must be plain text without HTML tags";

// The message with Unicode white space trimmed at both ends, or an error:
//  1. more than 1200 bytes or not valid UTF-8: the length message;
//  2. after trimming, fewer than 1 or more than 300 code points: the length message;
//  3. a control, format, line- or paragraph-separator character: the single-line message;
//  4. anything shaped like a mark-up tag ("<b>", "< /b >", "<!-- -->", "<?php ?>"): the mark-up message.
base::Result<std::string> Text(std::string_view message);

}  // namespace cardora::chat
