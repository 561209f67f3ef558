/*
 * Checks that looking up a string gives its translation, or the key itself when the table has
 * none.
 */
#include <gtest/gtest.h>

#include "platform/foundation/LocalizedString.h"

namespace {

TEST(LocalizedString, TranslatesKnownKeysAndFallsBackToTheKey) {
    EXPECT_EQ(platform::localizedString("Unable to open file"), "Unable to open file");
    platform::setLocalizedStrings({{"Unable to open file", "Impossible d'ouvrir le fichier"},
                                   {"Untranslated", ""}});
    EXPECT_EQ(platform::localizedString("Unable to open file"), "Impossible d'ouvrir le fichier");
    EXPECT_EQ(platform::localizedString("Untranslated"), "Untranslated");
    EXPECT_EQ(platform::localizedString("Other"), "Other");
    // The table outlives this test, so emptying it brings the keys back and keeps the French text
    // out of later tests.
    platform::setLocalizedStrings({});
    EXPECT_EQ(platform::localizedString("Unable to open file"), "Unable to open file");
}

}  // namespace
