// Hidden temporary names, the output base-name rule, numbered publication
// that never replaces a file, and the pixel budget from free memory.
#include "native_runtime/image/outputs/numbered_output.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "native_runtime/image/hooked_env.h"
#include "native_runtime/image/outputs/output_files.h"
#include "os/files.h"
#include "native_runtime/image/pixel_budget.h"
#include "support/file_text.h"
#include "support/manual_clock.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using namespace native_runtime::image;

// Runs the temporary-output guards, the name check and the numbered publish against a real folder
// in a temporary home, then reads the folder back to see what happened. A guard from finished_temp
// owns a written and closed hidden file. publish hands it to publish_numbered_output, which moves
// it to a final name or answers an error. A guard that leaves its scope unpublished takes its file
// with it, so the tests open inner blocks and look at the folder after they end. The pixel budget
// test at the end stands apart and does not use this fixture.
class NumberedOutput : public ::testing::Test {
 protected:
  // Declared first because the initialisers of dir and out use it, and members are initialised in
  // declaration order.
  test_support::TempHome home{"numbered-output"};
  fs::path dir = home.documents();

  OutputFolder out = *ensure_image_output_dir(home.env(), dir.native());

  // The caller receives the guard and with it the duty to keep it alive until publishing: once it
  // is destroyed, the file is gone. The checks are EXPECT, since a gtest ASSERT can only be used
  // in a function that returns void.
  os::StagedFile finished_temp(std::string_view text) {
    auto guard = stitch_temp_output(home.env(), out);
    auto file = guard.create(0644);
    // The order matters through short-circuiting: nothing is written unless the file was created,
    // and closing comes last, so the file is complete before it can be published.
    EXPECT_TRUE(file && os::write_all(**file, text) && (*file)->close());
    return guard;
  }
  // A guard knows its bare name from the start, so this also works before create() has run.
  fs::path path_of(const os::StagedFile& staged) const { return dir / staged.name(); }
  base::Result<std::string> publish(os::StagedFile& staged, std::optional<std::string_view> name,
                                    std::string_view extension) {
    return publish_numbered_output(home.env(), out, staged, name, extension);
  }
};

// ".plovarix-stitch-" PID "-" NS "-" COUNTER ".tmp" split into its numbers.
std::vector<std::string> name_numbers(const os::StagedFile& staged, std::string_view prefix) {
  std::string name = staged.name();
  EXPECT_TRUE(name.starts_with(prefix)) << name;
  EXPECT_TRUE(name.ends_with(".tmp")) << name;
  // The 4 is the length of ".tmp", so PREFIX12-345-6.tmp becomes 12-345-6.
  name = name.substr(prefix.size(), name.size() - prefix.size() - 4);
  std::vector<std::string> parts;
  // For "12-345-6" the dashes are found at 2 and 6, giving "12", "345" and "6". On the last part
  // dash is npos, and substr cuts the oversized count to the end of the text.
  for (std::size_t at = 0;;) {
    const std::size_t dash = name.find('-', at);
    parts.push_back(name.substr(at, dash - at));
    if (dash == std::string::npos) break;
    at = dash + 1;
  }
  return parts;
}

TEST_F(NumberedOutput, TemporaryNamesCarryPidClockAndTheirOwnCounter) {
  // Must outlive env, which is given only its address.
  test_support::ManualClock clock;
  auto options = home.env_options();
  options.clock = &clock;
  os::SystemEnv env(options);

  const auto first = stitch_temp_output(env, out);
  const auto second = stitch_temp_output(env, out);
  const auto pdf = pdf_image_temp_output(env, out);
  const auto a = name_numbers(first, ".plovarix-stitch-");
  const auto b = name_numbers(second, ".plovarix-stitch-");
  const auto p = name_numbers(pdf, ".plovarix-pdf-image-");
  ASSERT_EQ(a.size(), 3u);
  ASSERT_EQ(b.size(), 3u);
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(a[0], std::to_string(::getpid()));
  // Same clock reading, in 100 ns steps; only the counter tells them apart.
  EXPECT_EQ(a[1], std::to_string(clock.unix_time_nanos() / 100 * 100));
  // Integer division drops the last two digits: a reading of 1234567 becomes 12345 and then
  // 1234500.
  EXPECT_TRUE(a[1].ends_with("00"));
  EXPECT_EQ(a[1], b[1]);
  // Only the difference is compared, because other tests in the same process may already have
  // moved the counter on.
  EXPECT_EQ(std::stoull(b[2]), std::stoull(a[2]) + 1);
  EXPECT_NE(first.name(), second.name());
  EXPECT_FALSE(fs::exists(path_of(first))) << "nothing is created";
}

TEST_F(NumberedOutput, GuardRemovesTheFileUnlessPublished) {
  fs::path left;
  {
    auto guard = finished_temp("x");
    // Taken before the move, while guard still holds the name.
    left = path_of(guard);
    // Moving must hand over the cleanup without running it: the file is still there after the move
    // and goes when the block ends.
    auto moved = std::move(guard);
    EXPECT_TRUE(fs::exists(left));
  }
  EXPECT_FALSE(fs::exists(left));
  // Dropping a guard whose file was never made is quiet, and leaves alone
  // whatever someone else put at its name.
  {
    auto unused = stitch_temp_output(home.env(), out);
    left = path_of(unused);
    test_support::write_text(left, "theirs");
  }
  // Fails if a guard deletes by name alone, without regard to whether its own create() made the
  // file.
  EXPECT_EQ(test_support::read_text(left), "theirs");
}

TEST_F(NumberedOutput, BaseNameRule) {
  // 96 characters is the longest accepted name; the check after the loop adds one more.
  const std::string ninety_six(96, 'n');
  // An absent name means that none was given and yields the default, while an empty or blank one
  // is refused. An absent checked means refusal. Rows with \x7f and \x01 split the literal because
  // a hex escape would otherwise swallow the following "b" as another digit.
  const struct {
    std::optional<std::string_view> name;
    std::optional<std::string> checked;
  } cases[] = {
      {std::nullopt, "stitched_image"},
      {"  report  ", "report"},
      {"\u3000photo\t", "photo"},
      {ninety_six, ninety_six},
      {"\u00e9t\u00e9", "\u00e9t\u00e9"},
      {"con.final", std::nullopt},
      {"lpt1.txt", std::nullopt},
      {"COM9", std::nullopt},
      {"com0", "com0"},
      {"lpt10", "lpt10"},
      {"console", "console"},
      {"x.", std::nullopt},
      {"a:b", std::nullopt},
      {"a*b", std::nullopt},
      {"a\"b", std::nullopt},
      {"a\x7f"
       "b",
       std::nullopt},
      {"a\u0085b", std::nullopt},
      {"a\x01"
       "b",
       std::nullopt},
      {"x\nz", std::nullopt},
      {"photo\u202Egnp", std::nullopt},
      {"a\u2068b", std::nullopt},
      {".", std::nullopt},
      {"..", std::nullopt},
      {"   ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = validate_output_base_name(c.name);
    if (c.checked) {
      EXPECT_EQ(got, base::Result<std::string>(*c.checked)) << c.name.value_or("(none)");
    } else {
      // Each refused row gives the same code, whatever the reason.
      EXPECT_EQ(got, base::Result<std::string>(base::fail("image-stitch:invalid-output-name")))
          << c.name.value_or("(none)");
    }
  }
  EXPECT_FALSE(validate_output_base_name(std::string(97, 'n')));
  // 96 characters of two bytes each still fit: characters are counted.
  std::string wide;
  // This makes 192 bytes in UTF-8, which a limit counted in bytes would refuse.
  for (int i = 0; i < 96; ++i) wide += "\u00e9";
  EXPECT_TRUE(validate_output_base_name(wide));
}

TEST_F(NumberedOutput, PublishesUnderTheFirstFreeNumber) {
  // With the plain name and number 2 taken, the gap at 1 is filled first, and the next publish has
  // to step over 1 and 2 to reach 3.
  test_support::write_text(dir / "stitched_image.png", "old");
  test_support::write_text(dir / "stitched_image_2.png", "old2");
  auto first = finished_temp("one");
  EXPECT_EQ(publish(first, std::nullopt, ".png"), base::Result<std::string>((dir / "stitched_image_1.png").string()));
  EXPECT_TRUE(first.published());
  EXPECT_FALSE(fs::exists(path_of(first)));
  auto second = finished_temp("two");
  // Trimming happens before the search for a number, so this competes for the same names as the
  // default did.
  EXPECT_EQ(publish(second, "  stitched_image ", ".png"),
            base::Result<std::string>((dir / "stitched_image_3.png").string()));
  EXPECT_EQ(test_support::read_text(dir / "stitched_image.png"), "old");
  EXPECT_EQ(test_support::read_text(dir / "stitched_image_2.png"), "old2");
  EXPECT_EQ(test_support::read_text(dir / "stitched_image_1.png"), "one");
  EXPECT_EQ(test_support::read_text(dir / "stitched_image_3.png"), "two");

  // The extension is added even when the name already ends in it; the name is not parsed for one.
  auto photo = finished_temp("p");
  EXPECT_EQ(publish(photo, "photo.png", ".png"),
            base::Result<std::string>((dir / "photo.png.png").string()));
}

TEST_F(NumberedOutput, RefusedNamesLeaveNothingAndBrokenLinksAreTakenNames) {
  fs::path temp;
  {
    auto guard = finished_temp("x");
    temp = path_of(guard);
    // The refusal leaves the guard unpublished, so the end of the block still removes the
    // temporary file.
    EXPECT_EQ(publish(guard, "a:b", ".png").error(), "image-stitch:invalid-output-name");
    EXPECT_FALSE(guard.published());
  }
  EXPECT_FALSE(fs::exists(temp));
  // A link to nowhere holds its name: the next number is used, the link stays.
  fs::create_symlink(dir / "nowhere", dir / "held.png");
  {
    auto guard = finished_temp("x");
    temp = path_of(guard);
    // Following the link would report that nothing exists there, so the name has to count as taken
    // by its directory entry.
    EXPECT_EQ(publish(guard, "held", ".png"), base::Result<std::string>((dir / "held_1.png").string()));
  }
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_TRUE(fs::is_symlink(dir / "held.png"));
  EXPECT_EQ(test_support::read_text(dir / "held_1.png"), "x");
}

TEST_F(NumberedOutput, AllNumbersTakenIsAnOutputPathError) {
  test_support::write_text(dir / "full.bmp", "0");
  // Hard links fill the names without writing 9999 more files. With the plain name, 10,000 names
  // are taken.
  for (int i = 1; i <= 9999; ++i) fs::create_hard_link(dir / "full.bmp", dir / ("full_" + std::to_string(i) + ".bmp"));
  auto guard = finished_temp("x");
  EXPECT_EQ(publish(guard, "full", ".bmp").error(), "image-stitch:output-path");
  // The search stops at 9999 and does not go on to five digits.
  EXPECT_FALSE(fs::exists(dir / "full_10000.bmp"));
}

TEST_F(NumberedOutput, PublishedOutputCountsEvenWhenTheTemporaryNameStays) {
  image_test::HookedEnv env(home.env());
  int refusals = 0;
  // Each removal asked of env is counted and answered with EIO, so the temporary name cannot go
  // away.
  env.on_remove = [&](const fs::path&) -> std::optional<int> {
    ++refusals;
    return EIO;
  };
  fs::path temp;
  {
    auto hooked = ensure_image_output_dir(env, dir.native());
    ASSERT_TRUE(hooked);
    auto guard = stitch_temp_output(env, *hooked);
    temp = dir / guard.name();
    auto file = guard.create(0644);
    ASSERT_TRUE(file && os::write_all(**file, "x") && (*file)->close());
    // Called directly because the fixture's publish goes through home.env(), where the hook would
    // not be seen.
    EXPECT_EQ(publish_numbered_output(env, *hooked, guard, "kept", ".jpg"),
              base::Result<std::string>((dir / "kept.jpg").string()));
    EXPECT_EQ(test_support::read_text(dir / "kept.jpg"), "x");
  }
  // One refusal comes during the publish, which still reports success, and one from the guard at
  // the end of its block.
  EXPECT_EQ(refusals, 2) << "the guard makes one more attempt";
  // Without the hook the removal reaches the disk again.
  env.on_remove = nullptr;
  base::ignore_result(env.remove(temp), "cleanup after the test");
}

TEST(PixelBudget, FromAvailableMemory) {
  // Twelve bytes are reckoned per pixel: 120,000,000 / 12 = 10,000,000.
  EXPECT_EQ(pixel_budget_for(120'000'000), 10'000'000u);
  // 1,000 / 12 is 83, which is raised to the floor of 4,000,000.
  EXPECT_EQ(pixel_budget_for(1'000), 4'000'000u);
  // The division gives 160,000,001, one above the ceiling, and is cut to it.
  EXPECT_EQ(pixel_budget_for(12ull * 160'000'001), 160'000'000u);
  // Unknown memory gets a fixed middle value, not the floor.
  EXPECT_EQ(pixel_budget_for(std::nullopt), 80'000'000u);

  // The kB of this text counts 1024 bytes, so the result is 120,000,512.
  EXPECT_EQ(mem_available_bytes("MemTotal:       16000 kB\nMemAvailable:  117188 kB\n"),
            std::optional<std::uint64_t>(117188ull * 1024));
  EXPECT_EQ(mem_available_bytes("MemTotal: 1 kB\n"), std::nullopt);
  EXPECT_EQ(mem_available_bytes("MemAvailable: lots kB\n"), std::nullopt);
  // A number without its unit is refused, not read as bytes.
  EXPECT_EQ(mem_available_bytes("MemAvailable: 12\n"), std::nullopt);

  test_support::TempHome home{"pixel-budget"};
  // The real figure differs between machines, so only the range can be checked.
  const auto budget = stitch_pixel_budget(home.env());
  EXPECT_GE(budget, kMinPixelBudget);
  EXPECT_LE(budget, kMaxPixelBudget);
  EXPECT_TRUE(mem_available_bytes(test_support::read_text("/proc/meminfo")));
}

}  // namespace
