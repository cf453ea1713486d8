// The readers' X connection on a display of its own: opening, atoms, typed
// property reads with their limits, and protocol errors as values.
#include "os/x11_connection.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/display.h"

namespace {

// Each test gets a fresh server, connection and window, so atoms and properties made in one test
// are not there in the next. That matters to the tests that expect an atom or property to be
// missing.
class X11Connection : public ::testing::Test {
 protected:
  void SetUp() override {
    auto display = test_support::TestDisplay::start({.session_bus = false});
    ASSERT_TRUE(display) << display.error();
    display_ = std::move(*display);
    x_ = os::X11Connection::open(display_->display());
    ASSERT_TRUE(x_);
    window_ = xcb_generate_id(x_->get());
    // A small child of the root that carries the properties. It is left unmapped, which is enough
    // for storing and reading them.
    xcb_create_window(x_->get(), XCB_COPY_FROM_PARENT, window_, x_->root(), 0, 0, 10, 10, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
  }

  // Stores a property on the test window and returns its atom. `items` counts units of `format`
  // bits, not bytes: three 32-bit numbers are 3 items. check() waits for the server's answer, so
  // the property is in place, or the test has failed, before anything reads it.
  xcb_atom_t set(const char* name, xcb_atom_t type, std::uint8_t format, const void* data, std::uint32_t items) {
    const xcb_atom_t property = x_->make_atom(name);
    EXPECT_FALSE(x_->check(xcb_change_property_checked(x_->get(), XCB_PROP_MODE_REPLACE, window_, property, type,
                                                       format, items, data)));
    return property;
  }
  xcb_atom_t set_text(const char* name, xcb_atom_t type, const std::string& text) {
    return set(name, type, 8, text.data(), static_cast<std::uint32_t>(text.size()));
  }

  // Declared before x_, so it is destroyed after it: the connection closes while its server still
  // runs.
  std::unique_ptr<test_support::TestDisplay> display_;
  std::optional<os::X11Connection> x_;
  xcb_window_t window_ = 0;
};

TEST_F(X11Connection, OpensOnlyAScreenTheServerHas) {
  EXPECT_EQ(x_->screen_number(), 0);
  EXPECT_EQ(x_->screen().width_in_pixels, 1920);
  EXPECT_FALSE(os::X11Connection::open(std::nullopt));
  // The server can be reached but has no screen 3, so opening fails and does not fall back to
  // screen 0.
  EXPECT_FALSE(os::X11Connection::open(display_->display() + ".3"));
  EXPECT_FALSE(os::X11Connection::open(std::string(":65000")));
  EXPECT_FALSE(os::X11Connection::open(std::string("not a display")));
}

TEST_F(X11Connection, AtomsAreMadeOnlyWhenAsked) {
  // atom() only looks a name up, and this has to run before make_atom: once made, an atom stays on
  // the server for all its clients.
  EXPECT_EQ(x_->atom("PLOVARIX_TEST_UNMADE"), XCB_ATOM_NONE);
  const xcb_atom_t made = x_->make_atom("PLOVARIX_TEST_UNMADE");
  EXPECT_NE(made, XCB_ATOM_NONE);
  EXPECT_EQ(x_->atom("PLOVARIX_TEST_UNMADE"), made);
  // Another connection sees the same atom.
  auto other = os::X11Connection::open(display_->display());
  ASSERT_TRUE(other);
  EXPECT_EQ(other->atom("PLOVARIX_TEST_UNMADE"), made);
  // One of the protocol's predefined atoms, so it is found without being made.
  EXPECT_EQ(x_->atom("WM_NAME"), XCB_ATOM_WM_NAME);
}

TEST_F(X11Connection, ListsComeBackOnlyAsTheTypeTheyWereStored) {
  // A zero in the middle must not end the list, and the largest value must come back unsigned.
  const std::uint32_t numbers[] = {7, 0, 0xFFFFFFFF};
  const xcb_atom_t cardinals = set("PLOVARIX_TEST_CARDINALS", XCB_ATOM_CARDINAL, 32, numbers, 3);
  const xcb_window_t windows_value[] = {window_, x_->root()};
  const xcb_atom_t windows = set("PLOVARIX_TEST_WINDOWS", XCB_ATOM_WINDOW, 32, windows_value, 2);
  const xcb_atom_t atoms_value[] = {XCB_ATOM_STRING, XCB_ATOM_WINDOW};
  const xcb_atom_t atoms = set("PLOVARIX_TEST_ATOMS", XCB_ATOM_ATOM, 32, atoms_value, 2);
  const std::uint16_t shorts[] = {1, 2};
  const xcb_atom_t sixteen = set("PLOVARIX_TEST_SHORTS", XCB_ATOM_CARDINAL, 16, shorts, 2);
  const xcb_window_t none_value = 0;
  const xcb_atom_t no_window = set("PLOVARIX_TEST_NO_WINDOW", XCB_ATOM_WINDOW, 32, &none_value, 1);
  using List = std::vector<std::uint32_t>;

  EXPECT_EQ(x_->read_cardinals(window_, cardinals), (List{7, 0, 0xFFFFFFFF}));
  // The limit counts items: 2 of the 3 stored numbers.
  EXPECT_EQ(x_->read_cardinals(window_, cardinals, 2), (List{7, 0}));
  EXPECT_EQ(x_->read_windows(window_, windows), (List{window_, x_->root()}));
  EXPECT_EQ(x_->read_atoms(window_, atoms), (List{XCB_ATOM_STRING, XCB_ATOM_WINDOW}));
  // With the type left open, the atoms come back as plain numbers.
  EXPECT_EQ(x_->read_u32_list(window_, atoms, XCB_GET_PROPERTY_TYPE_ANY), (List{XCB_ATOM_STRING, XCB_ATOM_WINDOW}));
  // The first window of the stored list.
  EXPECT_EQ(x_->read_window(window_, windows), window_);

  EXPECT_TRUE(x_->read_cardinals(window_, windows).empty()) << "another type";
  EXPECT_TRUE(x_->read_windows(window_, cardinals).empty()) << "another type";
  // The type matches here, so it is the item size alone that rules the property out.
  EXPECT_TRUE(x_->read_cardinals(window_, sixteen).empty()) << "16-bit items";
  EXPECT_TRUE(x_->read_cardinals(window_, x_->make_atom("PLOVARIX_TEST_UNSET")).empty()) << "not set";
  EXPECT_TRUE(x_->read_cardinals(window_, XCB_ATOM_NONE).empty()) << "no atom";
  // An id that no client created: the server's error turns into an empty list.
  EXPECT_TRUE(x_->read_cardinals(0x7fffff, cardinals).empty()) << "no window";
  // Stored window 0 means none in X11, so it reads as no value and not as a window with id 0.
  EXPECT_EQ(x_->read_window(window_, no_window), std::nullopt);
  EXPECT_EQ(x_->read_window(window_, cardinals), std::nullopt);
}

TEST_F(X11Connection, TextsAreUtf8WithinTheirLimit) {
  const xcb_atom_t utf8 = x_->make_atom("UTF8_STRING");
  // `limit` counts stored bytes, before any conversion; `read` is what should come back, with
  // nullopt for no text at all.
  struct Case {
    const char* name;
    xcb_atom_t type;
    std::string stored;
    std::uint32_t limit;
    std::optional<std::string> read;
  };
  // A cut never leaves half a character: "ab" and a three-byte character make 5 bytes, so a limit
  // of 4 gives "ab" and a limit of 5 keeps the character. Latin-1 cut at 2 keeps two characters,
  // which become four bytes in UTF-8. A byte that is not UTF-8 becomes U+FFFD, and the rest of the
  // text is kept.
  const std::vector<Case> cases{
      {"UTF-8", utf8, "h\xC3\xA9llo \xE4\xB8\xAD", 1024, "h\xC3\xA9llo \xE4\xB8\xAD"},
      {"Latin-1", XCB_ATOM_STRING, "caf\xE9", 1024, "caf\xC3\xA9"},
      {"empty", utf8, "", 1024, ""},
      {"cut between characters", utf8, "abc\xC3\xA9", 3, "abc"},
      {"cut inside a character", utf8, "ab\xE4\xB8\xAD", 4, "ab"},
      {"cut right after a character", utf8, "ab\xE4\xB8\xAD" "d", 5, "ab\xE4\xB8\xAD"},
      {"Latin-1 cut", XCB_ATOM_STRING, "\xE9\xE9\xE9", 2, "\xC3\xA9\xC3\xA9"},
      {"not UTF-8", utf8, "a\xFF" "b", 1024, "a\xEF\xBF\xBD" "b"},
      {"another type", XCB_ATOM_CARDINAL, "abcd", 1024, std::nullopt},
  };
  for (const Case& c : cases) {
    // The case's name doubles as the property's name, so each case has a property of its own.
    const xcb_atom_t property = set_text(c.name, c.type, c.stored);
    EXPECT_EQ(x_->read_text(window_, property, c.limit), c.read) << c.name;
  }
  EXPECT_EQ(x_->read_text(window_, x_->make_atom("PLOVARIX_TEST_UNSET"), 64), std::nullopt);
}

TEST_F(X11Connection, ProtocolErrorsComeBackAsValues) {
  constexpr xcb_window_t kGone = 0x7fffff;
  // The checked form of the request keeps its error for check(); an unchecked one would deliver it
  // through the event queue.
  auto mapped = x_->check(xcb_map_window_checked(x_->get(), kGone));
  ASSERT_TRUE(mapped);
  EXPECT_EQ(mapped->code, XCB_WINDOW);
  EXPECT_EQ(mapped->major_opcode, XCB_MAP_WINDOW);
  EXPECT_EQ(mapped->resource, kGone);
  // No value means the server accepted the request.
  EXPECT_FALSE(x_->check(xcb_map_window_checked(x_->get(), window_)));

  // Requests with an answer take the other path: reply() gets the function that fetches the answer
  // along with the cookie, and returns either the answer or the error.
  auto tree = x_->reply(xcb_query_tree_reply, xcb_query_tree(x_->get(), kGone));
  ASSERT_FALSE(tree);
  EXPECT_EQ(tree.error().code, XCB_WINDOW);
  EXPECT_EQ(tree.error().major_opcode, XCB_QUERY_TREE);
  auto ours = x_->reply(xcb_query_tree_reply, xcb_query_tree(x_->get(), window_));
  ASSERT_TRUE(ours);
  EXPECT_EQ((*ours)->parent, x_->root());
  // The connection still answers after the errors.
  EXPECT_EQ(x_->read_window(window_, XCB_ATOM_WM_TRANSIENT_FOR), std::nullopt);
}

}  // namespace
