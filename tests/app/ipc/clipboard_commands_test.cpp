// copy_sensitive_text through the real command layer: who may call it and
// what is refused before the clipboard is touched.
#include <gtest/gtest.h>

#include "harness.h"

namespace {

using ipc_test::error_of;
using ipc_test::Harness;
using payload::Json;

TEST(CopySensitiveText, OnlyMainWithinTheLimitReachesTheWriter) {
  Harness h;
  EXPECT_EQ(error_of(h.call("screenshot-history", "copy_sensitive_text", Json{{"text", "pw"}}).response),
            "clipboard:window-denied");
  EXPECT_EQ(error_of(h.call("copy_sensitive_text", {{"text", std::string(2'097'153, 'x')}}).response),
            "clipboard:window-denied");
  // The writer refuses an empty text before it looks for a display.
  EXPECT_EQ(error_of(h.call("copy_sensitive_text", {{"text", ""}}).response), "clipboard:too-large");
  EXPECT_EQ(error_of(h.call("copy_sensitive_text", Json::object()).response),
            "invalid args `text` for command `copy_sensitive_text`: command copy_sensitive_text missing required key "
            "text");
}

}  // namespace
