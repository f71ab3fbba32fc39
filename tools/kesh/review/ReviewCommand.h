// kesh review: its options, its help and its driver, which makes the review
// and writes its JSON and its page. Owns nothing; raises EUsageError for a
// refused call and ERunFailure for a review that cannot be made.
#pragma once

#include "tools/kesh/Options.h"

const TCommand& ReviewCommand();
