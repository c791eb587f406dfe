// The fixed errors of account operations, recognised by identity (base::Is)
// across the store and the handlers.
//
// Every validation failure is kInvalidDetails wrapped with a sentence for
// people ("account: invalid details: <sentence>"); handlers show the sentence.
// kUnderage is returned itself, never wrapped, so the server can give it its
// own answer.
#pragma once

#include "base/error.h"

namespace cardora::account {

inline const base::Error kBadLogin = base::Error::Fixed("account: no account with that email and password");
inline const base::Error kEmailTaken = base::Error::Fixed("account: that email is already registered");
inline const base::Error kNameTaken = base::Error::Fixed("account: that name is taken");
inline const base::Error kInsufficientChips = base::Error::Fixed("account: not enough chips");
inline const base::Error kNoAccount = base::Error::Fixed("account: no such account");
inline const base::Error kInvalidDetails = base::Error::Fixed("account: invalid details");
inline const base::Error kUnderage =
    base::Error::Fixed("You must be at least 18 years old to create an account.");

// kInvalidDetails with a detail for people: "account: invalid details: <detail>".
inline base::Error InvalidDetails(std::string_view detail) { return base::Detail(kInvalidDetails, detail); }

}  // namespace cardora::account
