// The protected AI key, autostart, the legacy RSA operation and the custom
// fonts, driven through the ipc-probe program as the page meets them.
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <regex>
#include <string_view>

#include "app/ipc/file_commands/probe_home.h"
#include "native_runtime/core/rsa_legacy/rsa_keys.h"
#include "payload/read.h"

namespace {

using namespace probe_test;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  // Throws if the folder does not exist. Hidden files are listed as well, so a stray temporary
  // file would show up in a comparison.
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(KeysProbe, AiKeyStoreLoadAndClear) {
  ProbeHome h;
  // The calls go to one probe process in this order, and the later answers depend on what the
  // earlier calls stored.
  const auto answers = h.run({
      call_line("load_ai_api_key"),
      call_line("store_ai_api_key", {{"apiKey", "  sk-abc  "}}),
      call_line("load_ai_api_key"),
      call_line("screenshot", "load_ai_api_key", Json::object()),
      call_line("store_ai_api_key", {{"apiKey", "sk\tabc"}}),
      call_line("load_ai_api_key"),
  });
  ASSERT_EQ(answers.size(), 6u);
  EXPECT_EQ(answers[0], ok_line(nullptr));
  EXPECT_EQ(answers[1], ok_line(nullptr));
  // The blanks around the key were trimmed when it was stored; the tab inside the next one is
  // refused instead.
  EXPECT_EQ(answers[2], ok_line("sk-abc"));
  EXPECT_EQ(answers[3], error_line("window:main-only"));
  EXPECT_EQ(answers[4], error_line("ai-api-key:invalid"));
  // The refused store left the earlier key in place.
  EXPECT_EQ(answers[5], ok_line("sk-abc"));
  const std::string file = read_text(h.product_data() / "ai-api-key.dpapi");
  // The file opens with an eight byte tag, and the size check below makes sure that something
  // follows it.
  EXPECT_EQ(file.substr(0, 8), "PVDPAPI1");
  EXPECT_GT(file.size(), 8u);
  // The key file is alone in its folder, so storing left no temporary file beside it.
  EXPECT_EQ(names_in(h.product_data()), (std::vector<std::string>{"ai-api-key.dpapi"}));
  // The master key is kept outside every folder the page may write to.
  EXPECT_TRUE(fs::exists(h.state / "PlovArix" / "protect" / "master.key"));

  // A new process reads the same key; clearing twice is fine.
  const auto later = h.run({call_line("load_ai_api_key"), call_line("clear_ai_api_key"),
                            call_line("load_ai_api_key"), call_line("clear_ai_api_key")});
  EXPECT_EQ(later, (std::vector<std::string>{ok_line("sk-abc"), ok_line(nullptr), ok_line(nullptr), ok_line(nullptr)}));
}

// The pid of the run follows directly, as in pvkeys4321. remove_left_over_users() takes the name
// apart again, so the two must keep the same form.
constexpr std::string_view kOtherUserPrefix = "pvkeys";

void remove_user(const std::string& name) {
  base::ignore_result(os::run_with_deadline({.program = "userdel", .args = {name}}, std::chrono::seconds(30)),
                      "cleanup after the test");
}

// The users of earlier runs that died before removing theirs: each name ends
// in the pid of its run, so a user whose run is gone is left over.
void remove_left_over_users() {
  // Names are collected first and the users removed after endpwent(), so that userdel does not
  // change the user database while it is being walked.
  std::vector<std::string> left_over;
  ::setpwent();
  while (const passwd* entry = ::getpwent()) {
    // Points into storage that the next getpwent() may overwrite, so a name that is kept has to be
    // copied.
    const std::string_view name = entry->pw_name;
    if (!name.starts_with(kOtherUserPrefix)) continue;
    const std::string_view digits = name.substr(kOtherUserPrefix.size());
    // Accepts nothing but digits after the prefix, so another account that merely starts the same
    // way is left alone. At most nine of them keeps the value at 999999999 or less, which fits a
    // 32-bit pid.
    if (digits.empty() || digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    const auto pid = static_cast<pid_t>(std::stol(std::string(digits)));
    // Signal 0 sends nothing and just asks whether the process exists. EPERM also means that it
    // does, under an owner this run may not signal. What remains is a pid with no process, whose
    // user can go.
    if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno == EPERM) continue;  // a run still going
    left_over.emplace_back(name);
  }
  ::endpwent();
  for (const auto& name : left_over) remove_user(name);
}

// A Unix user made for one test and removed after it, or by the next run
// when this one dies first.
class OtherUser {
 public:
  // The pid in the name keeps runs that overlap on one machine from using the same user. Leftovers
  // are cleared before the new user is made.
  OtherUser() : name_(std::string(kOtherUserPrefix) + std::to_string(::getpid())) {
    remove_left_over_users();
    auto made = os::run_with_deadline(
        {.program = "useradd", .args = {"--system", "--no-create-home", "--shell", "/usr/sbin/nologin", name_}},
        std::chrono::seconds(30));
    // The command must have run, have an exit status and have succeeded. Otherwise ok() stays
    // false and the test skips itself.
    ok_ = made && made->status && made->status->success();
    if (!ok_) return;
    const passwd* entry = ::getpwnam(name_.c_str());
    ok_ = entry != nullptr;
    // The ids are copied out at once, because getpwnam() returns shared storage that a later
    // lookup may overwrite.
    if (ok_) uid_ = entry->pw_uid, gid_ = entry->pw_gid;
  }
  ~OtherUser() {
    // When useradd failed there is nothing of ours to remove, so the account is left untouched.
    if (ok_) remove_user(name_);
  }
  bool ok() const { return ok_; }
  const std::string& name() const { return name_; }
  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }

 private:
  std::string name_;
  bool ok_ = false;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

TEST(KeysProbe, AKeyFileOfAnotherUserDoesNotOpen) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to create a second user";
  // Declared before h, so it is destroyed after it and the user outlasts the home that holds its
  // files.
  OtherUser other;
  if (!other.ok()) GTEST_SKIP() << "useradd is not available";
  ProbeHome h;
  // The other user reaches the probe and owns a home of its own.
  fs::permissions(h.root, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  // Execute permission without read lets the other user pass through the folder to the program but
  // not list it.
  fs::permissions(h.bin, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const fs::path home = h.root / "other";
  fs::create_directories(home);
  // The folder was made by root, so without the change of owner the other user could not create
  // its data and state folders in it.
  ASSERT_EQ(::chown(home.c_str(), other.uid(), other.gid()), 0);
  // Each call starts a new probe as the other user with one request line on its input. env -i
  // drops the environment of this run, and the variables given after it put the data, state,
  // config and temporary folders under that user's home.
  auto run_as_other = [&](const std::string& line) {
    os::SpawnOptions options;
    options.program = "runuser";
    options.args = {"-u", other.name(), "--", "/usr/bin/env", "-i", "HOME=" + home.string(),
                    "XDG_DATA_HOME=" + (home / "data").string(), "XDG_STATE_HOME=" + (home / "state").string(),
                    "XDG_CONFIG_HOME=" + (home / "config").string(), "TMPDIR=" + home.string(), h.program.string()};
    auto out = os::run_with_deadline(std::move(options), std::chrono::seconds(60), line + "\n");
    EXPECT_TRUE(out && out->status && out->status->success()) << (out ? out->stderr_bytes : out.error());
    return out ? out->stdout_bytes : std::string();
  };
  // The raw output still has its line end, hence the added newline.
  EXPECT_EQ(run_as_other(call_line("store_ai_api_key", {{"apiKey", "sk-other"}})), ok_line(nullptr) + "\n");
  EXPECT_EQ(run_as_other(call_line("load_ai_api_key")), ok_line("sk-other") + "\n");
  const fs::path theirs = home / "data" / "PlovArix" / "ai-api-key.dpapi";
  struct stat info;
  ASSERT_EQ(::stat(theirs.c_str(), &info), 0);
  // Proves that the probe really ran as the other user and not as root.
  EXPECT_EQ(info.st_uid, other.uid());

  fs::create_directories(h.product_data());
  // The copy belongs to the user running the test and can be read, so the refusal that follows
  // comes from the contents: they were protected under the other user's master key, and this home
  // has a different state folder.
  fs::copy_file(theirs, h.product_data() / "ai-api-key.dpapi");
  EXPECT_EQ(h.run_one(call_line("load_ai_api_key")), error_line("ai-api-key:unprotect-failed"));
  // Their master key is theirs alone.
  ASSERT_EQ(::stat((home / "state" / "PlovArix" / "protect" / "master.key").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, other.uid());
  // The mask drops the file type bits; what is left must be read and write for the owner and
  // nothing for others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(KeysProbe, Autostart) {
  ProbeHome h;
  const fs::path entry = h.config / "autostart" / "PlovArixDesktop.desktop";
  // Compared as exact text, so the order of the keys is checked along with their values.
  const std::string on = R"({"supported":true,"enabled":true})";
  const std::string off = R"({"supported":true,"enabled":false})";
  auto answers = h.run({
      call_line("get_autostart"),
      call_line("set_autostart", {{"enabled", true}}),
      call_line("get_autostart"),
  });
  // Three calls give four lines, because set_autostart writes its event before its answer.
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[0], R"({"ok":)" + off + "}");
  EXPECT_EQ(answers[1], R"({"event":"plovarix-autostart-changed","target":null,"payload":)" + on + "}");
  EXPECT_EQ(answers[2], R"({"ok":)" + on + "}");
  EXPECT_EQ(answers[3], R"({"ok":)" + on + "}");
  const std::string text = read_text(entry);
  // The line breaks on both sides make sure that this is a whole line of the entry, with the
  // program path in quotes and the flag outside them.
  EXPECT_NE(text.find("\nExec=\"" + h.program.string() + "\" --autostart\n"), std::string::npos) << text;

  // One added line is enough for the entry to count as not enabled, although the file is still
  // there and its Exec line is unchanged.
  write_text(entry, text + "X-Edited=true\n");
  EXPECT_EQ(h.run_one(call_line("get_autostart")), R"({"ok":)" + off + "}");
  fs::remove(entry);
  // Turning autostart off when the entry is already gone still succeeds and still sends the event.
  answers = h.run({call_line("set_autostart", {{"enabled", false}})});
  EXPECT_EQ(answers, (std::vector<std::string>{
                         R"({"event":"plovarix-autostart-changed","target":null,"payload":)" + off + "}",
                         R"({"ok":)" + off + "}"}));
}

TEST(KeysProbe, AutostartRefusesAnExecutablePathWithAQuote) {
  ProbeHome h;
  // The Exec line puts the program path in double quotes, so a quote within the path would end it
  // early.
  const fs::path odd = h.bin / "a\"b";
  fs::create_directories(odd);
  std::error_code error;
  // The link gives the same program a second path without copying it; a copy is made when linking
  // fails.
  fs::create_hard_link(h.program, odd / "ipc-probe", error);
  if (error) fs::copy_file(h.program, odd / "ipc-probe");
  const auto answers =
      h.run({call_line("get_autostart"), call_line("set_autostart", {{"enabled", true}})}, odd / "ipc-probe");
  // Even the query is refused, although no entry exists yet, and the check below shows that not
  // even the folder was made.
  EXPECT_EQ(answers, (std::vector<std::string>{error_line("Invalid executable path"),
                                               error_line("Invalid executable path")}));
  EXPECT_FALSE(fs::exists(h.config / "autostart"));
}

TEST(KeysProbe, RsaLegacyOperation) {
  ProbeHome h;
  const auto& key = rsa_test::test_key(2048);
  const Json public_key = {{"n", key.n}, {"e", key.e}};
  const Json private_key = Json::array({key.n, key.e, key.p, key.q});
  // The longest text a 2048-bit key takes here: the modulus is 256 bytes and PKCS#1 v1.5 padding
  // needs at least 11, which leaves 245. One more z is refused below.
  const std::string text(245, 'z');
  auto rsa = [](std::string_view operation, std::string_view input, const Json& k) {
    return call_line("rsa_legacy_operation", {{"operation", operation}, {"input", input}, {"key", k}});
  };
  // After the two lengths come an operation name in the wrong case, a key of the wrong type, an
  // array one element short, and an object with a null p, no q and an unknown member.
  auto answers = h.run({rsa("encrypt", text, public_key), rsa("encrypt", text + "z", public_key),
                        rsa("Encrypt", text, public_key), rsa("encrypt", "x", Json(true)),
                        rsa("encrypt", "x", Json::array({key.n, key.e, nullptr})),
                        rsa("encrypt", "x", Json{{"n", key.n}, {"e", key.e}, {"p", nullptr}, {"extra", 1}})});
  ASSERT_EQ(answers.size(), 6u);
  const Json encrypted = payload::parse_json(answers[0]).value();
  ASSERT_TRUE(encrypted.contains("ok")) << answers[0];
  const std::string ciphertext = encrypted["ok"].get<std::string>();
  // 256 bytes in base64 are 86 groups of four characters, the last one padded: 344.
  EXPECT_EQ(ciphertext.size(), 344u);
  EXPECT_EQ(answers[1], error_line("crypto:rsa-encrypt"));
  EXPECT_EQ(answers[2], error_line("crypto:invalid-operation"));
  EXPECT_EQ(answers[3], error_line("invalid args `key` for command `rsa_legacy_operation`: invalid type: boolean "
                                   "`true`, expected struct RsaLegacyKeyComponents"));
  EXPECT_EQ(answers[4], error_line("invalid args `key` for command `rsa_legacy_operation`: invalid length 3, "
                                   "expected struct RsaLegacyKeyComponents with 4 elements"));
  // Encryption needs just n and e, so a null p, a missing q and an unknown member do not matter.
  EXPECT_TRUE(payload::parse_json(answers[5]).value().contains("ok")) << answers[5];

  // The private key is passed as an array in the order n, e, p, q, the public one as an object.
  // The latter cannot decrypt and gets an error of its own.
  answers = h.run({rsa("decrypt", ciphertext, private_key), rsa("decrypt", ciphertext, public_key)});
  EXPECT_EQ(answers, (std::vector<std::string>{ok_line(text), error_line("crypto:rsa-private-key")}));
  // OpenSSL opens the same ciphertext, so the check does not rest on the probe's own decryption
  // alone. The padding is random, so the ciphertext cannot be compared with a fixed value.
  EXPECT_EQ(rsa_test::openssl_decrypt(key, payload::decode_base64_standard(ciphertext).value()), text);
}

TEST(KeysProbe, CustomFonts) {
  ProbeHome h;
  const fs::path font = h.documents / "Font.TTF";
  fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", font);
  // The length is given because the text begins with a zero byte; taken as a plain C string it
  // would be empty.
  write_text(h.documents / "fake.otf", std::string("\x00\x01\x00\x00rest", 8));
  // The installed name comes from the slot and not from the source: Font.TTF becomes
  // cn-medium.ttf, and the slot given as " CN-Medium " is trimmed and put in lower case.
  const fs::path installed = h.product_data() / "custom-fonts" / "cn-medium.ttf";
  const std::string entry = R"({"slot":"cn-medium","path":")" + installed.string() + R"(","file_name":"cn-medium.ttf"})";
  const auto answers = h.run({
      call_line("list_custom_fonts"),
      call_line("import_custom_font", {{"slot", " CN-Medium "}, {"sourcePath", font.string()}}),
      call_line("import_custom_font", {{"slot", "cn-bold"}, {"sourcePath", (h.documents / "fake.otf").string()}}),
      call_line("list_custom_fonts"),
      call_line("reset_custom_font", {{"slot", "cn-medium"}}),
      call_line("list_custom_fonts"),
  });
  ASSERT_EQ(answers.size(), 6u);
  EXPECT_EQ(answers[0], ok_line(Json::array()));
  EXPECT_EQ(answers[1], R"({"ok":)" + entry + "}");
  EXPECT_EQ(answers[2], error_line("Font data does not match its file extension"));
  // The refused cn-bold import left no entry, so the list holds the one good font.
  EXPECT_EQ(answers[3], R"({"ok":[)" + entry + "]}");
  EXPECT_EQ(answers[4], ok_line(nullptr));
  EXPECT_EQ(answers[5], ok_line(Json::array()));
}

}  // namespace
