/*
 * Exercises the life of a scan session from creation to the last check of a file. A session is
 * made from an Env, given its roots and file records, marked complete, and then asked whether a
 * file on disk still matches its record. The tests follow that order and leave out or spoil one
 * step at a time to see which refusal comes back. Time comes from a manual clock, so expiry needs
 * no waiting, while the files are real ones in a temporary home.
 */
#include "native_runtime/core/scan_sessions/scan_sessions.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "native_runtime/core/scan_sessions/session_support.h"
#include "support/change_time.h"
#include "support/manual_clock.h"
#include "support/rerun.h"
#include "support/temp_home.h"

namespace native_runtime::core::scan_sessions {
namespace {

namespace fs = std::filesystem;
using session_test::scanned;
using session_test::write_file;

// A temporary home whose Env runs on a manual clock.
struct ClockedHome {
  test_support::TempHome home{"scan-sessions"};
  test_support::ManualClock clock;
  // Members are built in the order they are declared, and this initializer reads home and takes
  // the address of clock. Moving env above either of them would use an object that does not exist
  // yet. The same order destroys env before the clock it points to.
  os::SystemEnv env{[this] {
    auto options = home.env_options();
    options.clock = &clock;
    return options;
  }()};
  fs::path scope() const { return home.documents() / "scope"; }
};

// Gives success a text of its own, so one EXPECT_EQ covers both outcomes and an unexpected success
// fails the comparison instead of asking a good result for its error.
template <class T>
std::string error_of(const base::Result<T>& result) {
  return result ? std::string("passes") : result.error();
}

TEST(ScanSession, LivesFor1799Seconds) {
  ClockedHome h;
  auto session = new_scan_session(h.env);
  EXPECT_TRUE(check_scan_session(*session));
  // One millisecond short of 1800 seconds. The age is cut down to whole seconds, so it reads 1799
  // and the session still passes; the next millisecond reaches 1800 and ends it.
  h.clock.advance(std::chrono::milliseconds(1799'999));
  EXPECT_EQ(session->age_seconds(), 1799u);
  EXPECT_TRUE(check_scan_session(*session));
  h.clock.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(check_scan_session(*session).error(), kScanCancelled);
  // A new session starts at age zero on the already advanced clock, so here the refusal can come
  // only from cancel().
  auto cancelled = new_scan_session(h.env);
  cancelled->cancel();
  EXPECT_EQ(check_scan_session(*cancelled).error(), "cleanup-scan-cancelled");
}

TEST(ScanSession, RootsOnceAndTheLastRecordOfAFile) {
  ClockedHome h;
  const fs::path file = h.scope() / "a.txt";
  write_file(file, "12345");
  auto session = new_scan_session(h.env);
  register_scan_root(*session, h.scope().string());
  // A trailing slash and a "//." ending name the same folder, so the three calls must leave one
  // root in its plain form.
  register_scan_root(*session, h.scope().string() + "/");
  register_scan_root(*session, h.scope().string() + "//.");
  EXPECT_EQ(scan_roots(*session), (std::vector<std::string>{h.scope().string()}));
  // A first record that no longer matches, replaced by the true one.
  auto info = h.env.file_info(file, os::Follow::No);
  ASSERT_TRUE(info);
  auto stale = *info;
  stale.size = 4;
  // The first record says 4 bytes where the file has 5. Had it been kept, or kept beside the
  // second, the count or the verification below would fail.
  register_scanned_file(*session, file.string(), stale, scan_safety::read_file_identity(h.env, file.string()).value());
  register_scanned_file(*session, file.string(), *info, scan_safety::read_file_identity(h.env, file.string()).value());
  EXPECT_EQ(scanned_file_count(*session), 1u);
  // Verification refuses a session that is not complete, so this has to come before it.
  session->mark_complete();
  auto verified = verify_scanned_file(*session, file.string());
  ASSERT_TRUE(verified) << verified.error();
  EXPECT_EQ(verified->path, file.string());
  EXPECT_EQ(verified->size, 5u);
  EXPECT_EQ(verified->stamp, os::stamp_of(*info));
}

// The record of a file registered under another folder, or under another
// name in its folder, is not this file's.
TEST(ScanSession, AFileIsKnownByItsFolderAndNameTogether) {
  ClockedHome h;
  fs::create_directories(h.scope() / "one");
  fs::create_directories(h.scope() / "two");
  const fs::path file = h.scope() / "two" / "a.txt";
  write_file(file, "same");
  auto info = h.env.file_info(file, os::Follow::No);
  ASSERT_TRUE(info);
  // The records below share this one identity and the same file info, so only their paths can tell
  // them apart.
  const auto identity = scan_safety::read_file_identity(h.env, file.string()).value();
  auto session = new_scan_session(h.env);
  register_scan_root(*session, h.scope().string());
  register_scanned_file(*session, (h.scope() / "one" / "a.txt").string(), *info, identity);
  register_scanned_file(*session, (h.scope() / "two" / "b.txt").string(), *info, identity);
  // "two" and "a.txt" joined without a separator. A key made by plain concatenation would take
  // this record for the one of two/a.txt.
  register_scanned_file(*session, (h.scope() / "twoa.txt").string(), *info, identity);
  session->mark_complete();
  EXPECT_EQ(error_of(verify_scanned_file(*session, file.string())), kFileChanged);
  // The doubled slash is tidied away, so this is at last the record of two/a.txt. It is the fourth
  // distinct path, and registering still works after the session was marked complete.
  register_scanned_file(*session, (h.scope() / "two//a.txt").string(), *info, identity);
  EXPECT_EQ(scanned_file_count(*session), 4u);
  EXPECT_TRUE(verify_scanned_file(*session, file.string()));
  clear_scan_file_registry(*session);
  EXPECT_EQ(scanned_file_count(*session), 0u);
}

// A broken lock shows up differently by call: registering throws, counting answers nullopt, and
// verifying returns an error text.
TEST(ScanSession, BrokenLocks) {
  ClockedHome h;
  const fs::path file = h.scope() / "a.txt";
  write_file(file, "x");
  auto session = scanned(h.env, h.scope(), {file});
  session->break_file_registry_lock_for_testing();
  // With the registry's lock broken the records cannot be cleared, yet the session is cancelled
  // all the same. The one record stays, and the count is nullopt rather than a misleading 0.
  clear_scan_file_registry(*session);
  EXPECT_TRUE(session->cancelled());
  EXPECT_EQ(session->registered_files_for_testing(), 1u);
  EXPECT_EQ(scanned_file_count(*session), std::nullopt);
  auto info = h.env.file_info(file, os::Follow::No);
  EXPECT_THROW(register_scanned_file(*session, file.string(), *info, std::nullopt), std::runtime_error);

  auto other = scanned(h.env, h.scope(), {file});
  other->break_roots_lock_for_testing();
  EXPECT_THROW(register_scan_root(*other, "/elsewhere"), std::runtime_error);
  EXPECT_EQ(error_of(verify_scanned_file(*other, file.string())), kCleanupStateUnavailable);
  // A third session is needed because the first was cancelled by the clearing, which would hide
  // the lock's own answer.
  auto third = scanned(h.env, h.scope(), {file});
  third->break_file_registry_lock_for_testing();
  EXPECT_EQ(error_of(verify_scanned_file(*third, file.string())), "Cleanup state unavailable");
}

TEST(ScanSession, ClearingCancelsAndForgets) {
  ClockedHome h;
  const fs::path file = h.scope() / "a.txt";
  write_file(file, "x");
  auto session = scanned(h.env, h.scope(), {file});
  // Clearing also cancels, so the verification below reports a cancelled scan and not a changed
  // file, although the record is gone too.
  clear_scan_file_registry(*session);
  EXPECT_TRUE(session->cancelled());
  EXPECT_EQ(scanned_file_count(*session), 0u);
  EXPECT_EQ(error_of(verify_scanned_file(*session, file.string())), kScanCancelled);
}

TEST(VerifyScannedFile, TheSessionAndScopeRefusals) {
  ClockedHome h;
  const fs::path file = h.scope() / "a.txt";
  write_file(file, "x");
  write_file(h.scope() / "hiberfil.sys", "x");
  fs::create_directories(h.scope() / "folder");
  write_file(h.home.documents() / "outside.txt", "x");

  // The root is there but the session was not marked complete. No file is registered either, so
  // the answer shows that completeness is judged before the record is looked up.
  auto incomplete = new_scan_session(h.env);
  register_scan_root(*incomplete, h.scope().string());
  EXPECT_EQ(error_of(verify_scanned_file(*incomplete, file.string())), "Scan is not complete");

  // Complete but without a root: an empty scope is refused with its own text rather than treated
  // as covering everything.
  auto rootless = new_scan_session(h.env);
  rootless->mark_complete();
  EXPECT_EQ(error_of(verify_scanned_file(*rootless, file.string())), "Scan scope is unavailable; scan again");

  // hiberfil.sys is registered and lies under the root, so its refusal below comes from neither a
  // missing record nor its place.
  auto session = scanned(h.env, h.scope(), {file, h.scope() / "hiberfil.sys"});
  // Whatever each root said, the answer is the scope sentence.
  for (const fs::path& refused :
       {h.home.documents() / "outside.txt", h.scope() / "folder", h.scope() / "hiberfil.sys"}) {
    EXPECT_EQ(error_of(verify_scanned_file(*session, refused.string())), "File is outside the current scan scope")
        << refused;
  }
  EXPECT_TRUE(verify_scanned_file(*session, file.string()));
  // The file that passed a moment ago is refused once the session's 1800 seconds are up.
  h.clock.advance(std::chrono::seconds(1800));
  EXPECT_EQ(error_of(verify_scanned_file(*session, file.string())), kScanCancelled);
}

TEST(VerifyScannedFile, AnyChangeSinceTheScanIsSeen) {
  ClockedHome h;
  const fs::path scope = h.scope();
  const fs::path unregistered = scope / "new.txt";
  const fs::path grown = scope / "grown.txt";
  const fs::path touched = scope / "touched.txt";
  const fs::path copied = scope / "copied.txt";
  const fs::path linked = scope / "linked.txt";
  const fs::path kept = scope / "kept.txt";
  // Each file starts with the same 8 bytes, which the edits below rely on to keep or change the
  // size.
  for (const auto& file : {grown, touched, copied, linked, kept}) write_file(file, "original");
  auto session = scanned(h.env, scope, {grown, touched, copied, linked, kept});
  // Created after the scan, so it lies in the scope but has no record; that counts as a change.
  write_file(unregistered, "x");
  // Change times have limited resolution. Without the wait, an edit could get the same change time
  // as the recorded one and go unseen.
  test_support::wait_for_next_change_time(scope.parent_path());

  write_file(grown, "original and more");
  // Written, then its modification time set back as touch -d would.
  const auto written = fs::last_write_time(touched);
  // Same length, other content. With the modification time put back, size and time both match the
  // record, so the edit has to be seen through another field such as the change time.
  write_file(touched, "Original");
  fs::last_write_time(touched, written);
  // Replaced by a copy of itself with its times (cp -p, then mv).
  fs::copy_file(copied, scope / "copy.tmp");
  fs::last_write_time(scope / "copy.tmp", fs::last_write_time(copied));
  // The copy has the same bytes, size and modification time, but it is another file on disk now
  // standing under the old name.
  fs::rename(scope / "copy.tmp", copied);
  // A second name raises the link count and leaves the content alone. The answer is the hard-link
  // refusal, not the general one for changed files.
  fs::create_hard_link(linked, h.home.documents() / "second-name.txt");

  for (const auto& file : {unregistered, grown, touched, copied}) {
    EXPECT_EQ(error_of(verify_scanned_file(*session, file.string())), kFileChanged) << file;
  }
  EXPECT_EQ(error_of(verify_scanned_file(*session, linked.string())), "Protected hard-linked file");
  // The "." in the middle is dropped before the lookup, and the result carries the plain path.
  auto verified = verify_scanned_file(*session, (scope / "." / "kept.txt").string());
  ASSERT_TRUE(verified) << verified.error();
  EXPECT_EQ(verified->path, kept.string());
  EXPECT_EQ(verified->size, 8u);
}

TEST(FileIdentityEqual, EveryFieldCounts) {
  // The values are identity, size, modified, birth and changed time. Each lambda below alters one
  // of them, so a field left out of the comparison would make its case fail.
  ScannedFileRecord a{FileIdentity{1, 2}, 10, 100, 50, 200};
  EXPECT_TRUE(file_identity_equal(a, a));
  for (auto change : std::vector<std::function<void(ScannedFileRecord&)>>{
           [](auto& r) { r.identity = std::nullopt; }, [](auto& r) { r.identity = FileIdentity{1, 3}; },
           [](auto& r) { r.size = 11; }, [](auto& r) { r.modified_ns = std::nullopt; },
           [](auto& r) { r.birth_ns = 51; }, [](auto& r) { r.changed_ns = 201; }}) {
    ScannedFileRecord b = a;
    change(b);
    EXPECT_FALSE(file_identity_equal(a, b));
  }
  ScannedFileRecord no_identity = a;
  // Two records that both lack an identity can still be equal, while the loop above shows that a
  // missing one never equals a present one here.
  no_identity.identity = std::nullopt;
  EXPECT_TRUE(file_identity_equal(no_identity, no_identity));
}

// Root bypasses ordinary file permission checks, so the tests are run a second time as an
// unprivileged user. The filter leaves this suite out, or the rerun would start itself again.
TEST(ScanSessionsAsUser, TheSuitePassesWithoutRootsRights) {
  if (::geteuid() != 0) GTEST_SKIP() << "already unprivileged";
  const auto ran = test_support::run_tests_as_nobody("-ScanSessionsAsUser.*");
  EXPECT_TRUE(ran.passed) << ran.output;
}

}  // namespace
}  // namespace native_runtime::core::scan_sessions
