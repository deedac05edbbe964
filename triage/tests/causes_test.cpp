// The triage's table of causes: each cause found by its id, an unknown id an
// error rather than a cause of its own.
#include <gtest/gtest.h>

#include <stdexcept>

#include "triage/causes.h"

namespace {

TEST(CauseTable, FindsEachCauseByItsIdAndRefusesAnUnknownOne) {
    for (const CAUSE& cause : known_causes()) EXPECT_EQ(&find_cause(cause.id), &cause) << cause.id;
    EXPECT_THROW(find_cause("no_such_cause"), std::invalid_argument);
    EXPECT_THROW(find_cause(""), std::invalid_argument);
}

}  // namespace
