/*
 * Checks both texts of every `ActionError` variant, including an empty `WrongActionError` and an
 * empty or escaped `Rebase` text.
 */
#include "quillmesh_zome_types/action.hpp"

#include <gtest/gtest.h>

using namespace quillmesh_zome_types;

TEST(ActionError, DisplayAndDebugTexts) {
  // In the debug texts, the outer `WrongActionError(...)` comes from `ActionError::debug` and the
  // inner one from the error's own `debug`; a `Rebase` text gains quotes and escapes only in the
  // debug form.
  const struct {
    ActionError e;
    const char* display;
    const char* debug;
  } cases[] = {
      {{ActionError::NotNewEntry{}},
       "Tried to create a NewEntryAction with a type that isn't a Create or Update",
       "NotNewEntry"},
      {{WrongActionError{"Create"}}, "Tried to unwrap an action to the wrong variant",
       "WrongActionError(WrongActionError(\"Create\"))"},
      {{WrongActionError{}}, "Tried to unwrap an action to the wrong variant", "WrongActionError(WrongActionError(\"\"))"},
      {{ActionError::Rebase{"chain head moved"}}, "chain head moved", "Rebase(\"chain head moved\")"},
      {{ActionError::Rebase{""}}, "", "Rebase(\"\")"},
      {{ActionError::Rebase{"say \"hi\"\n"}}, "say \"hi\"\n", "Rebase(\"say \\\"hi\\\"\\n\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.e.display(), c.display);
    EXPECT_EQ(c.e.debug(), c.debug);
  }
}
