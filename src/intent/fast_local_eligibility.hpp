#pragma once
// Whether a classification lets a request go to the local model.

#include "config/config.hpp"
#include "types/intent.hpp"

namespace keelgard::intent {

// The first entry of `fast_local_intents` equal to the intent's label (ASCII
// case-insensitive, same length) decides: eligible when the confidence is at
// least the threshold, as 32-bit floats. A NaN on either side is never
// eligible; no matching entry is not eligible.
bool fast_local_eligible(const types::IntentClassification& classification, const config::RoutingConfig& routing);

}  // namespace keelgard::intent
