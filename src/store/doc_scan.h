// A quick read of a few top-level members of a stored JSON document, for
// reads that need four numbers of a 10 KB document and would otherwise build
// all of it.
//
// ScanMembers walks the whole text once without building anything and
// answers only when it can vouch for the text: it is one JSON object that
// nlohmann's parser accepts as it is, and each wanted member appears at most
// once with a plain (unescaped) key. It then fills found[i] with the raw
// text of the value of keys[i] (empty when the member is absent) and returns
// true. Otherwise, including for text inside JSON it does not handle (a
// byte-order mark, numbers with an exponent or longer than 18 characters,
// \u escapes of surrogates, escaped keys in the object, nesting deeper
// than 64), it returns false and the caller parses the text in full, which
// decides as before.
#pragma once

#include <span>
#include <string_view>

namespace cardora::store {

bool ScanMembers(std::string_view text, std::span<const std::string_view> keys, std::span<std::string_view> found);

}  // namespace cardora::store
