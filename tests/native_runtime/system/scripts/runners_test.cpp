/*
 * Checks what the script runners make of a script's outcome: trimmed text, a byte count or JSON,
 * or an error whose wording is compared in full. The helpers pass one prepared outcome through
 * TestHost, so these cases measure just the runner's handling of exit code, streams and output
 * file. Two tests use NativeScriptHost with a registry instead, to cover the way from a request's
 * id to its collector. The last test looks at the embedded script table and its placeholders.
 */
#include "native_runtime/system/scripts/runners.h"

#include <gtest/gtest.h>

#include <set>

#include "native_runtime/system/scripts/embedded_scripts.h"
#include "payload/read.h"
#include "support/temp_home.h"
#include "native_runtime/system/scripts/test_host.h"

namespace {

using namespace native_runtime::system::scripts;
using system_test::TestHost;

// Sets just the exit code and the two streams, so the outcome carries no output file. The hardware
// runner counts that as a failure even with exit code 0.
ScriptOutcome exit_with(int code, std::string stdout_bytes = {}, std::string stderr_bytes = {}) {
  ScriptOutcome outcome;
  outcome.exit_code = code;
  outcome.stdout_bytes = std::move(stdout_bytes);
  outcome.stderr_bytes = std::move(stderr_bytes);
  return outcome;
}

std::string repeated(std::string_view piece, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// TestHost gives the same answer to every request, so the script chosen here has no effect on the
// result.
base::Result<std::string> run(const ScriptOutcome& outcome) {
  TestHost host(outcome);
  return run_powershell(host, script_request(kHibernationOffScript));
}

TEST(RunPowerShell, OutputAndErrorTexts) {
  EXPECT_EQ(run(exit_with(0, "  text \r\n")), base::Result<std::string>("text"));
  EXPECT_EQ(run(exit_with(0, "")), base::Result<std::string>(""));
  // CR and LF each become one space, which is why a single line break leaves two.
  EXPECT_EQ(run(exit_with(1, "", "a\r\nb")), base::fail("a  b"));
  // 240 characters of two bytes each.
  EXPECT_EQ(run(exit_with(1, "", repeated("é", 300))), base::fail(repeated("é", 240)));
  // Standard error that is blank after trimming gives the fixed text, and so does an empty one;
  // standard output is not used in its place.
  EXPECT_EQ(run(exit_with(1, "", "  \n ")), base::fail("PowerShell command failed"));
  EXPECT_EQ(run(exit_with(2, "ignored output")), base::fail("PowerShell command failed"));
  // 0xFF can't occur in UTF-8, so it comes out as U+FFFD, the bytes EF BF BD.
  EXPECT_EQ(run(exit_with(1, "", "\xff bad")), base::fail("\xEF\xBF\xBD bad"));
  auto unstartable = TestHost::unstartable("no such program");
  EXPECT_EQ(run_powershell(unstartable, script_request(kHibernationOffScript)),
            base::fail("Cannot run PowerShell: no such program"));
}

TEST(RunPowerShell, AScriptWithoutACollectorCannotStart) {
  test_support::TempHome home;
  NativeScriptHost host(home.env(), std::make_shared<CollectorRegistry>());
  EXPECT_EQ(run_powershell(host, script_request(kHibernationOffScript)),
            base::fail("Cannot run PowerShell: no collector for this script"));
  // The size call has no error to return: a script that can't start measures as 0.
  EXPECT_EQ(measure_powershell_bytes(host, script_request(kHibernationSizeScript)), 0u);
}

TEST(MeasurePowerShellBytes, DigitsWithAnOptionalPlusOnly) {
  // Whitespace around the number is dropped, but whitespace inside it, a second plus, a sign or a
  // fraction makes the whole text count as 0. The largest 64-bit value is accepted and the next
  // one gives 0 instead of wrapping.
  const std::vector<std::pair<std::string, std::uint64_t>> cases = {
      {"+123", 123}, {"123", 123}, {" 123\n", 123}, {"-1", 0}, {"1 2", 0}, {"1.5", 0}, {"", 0},
      {"18446744073709551615", 18446744073709551615ull}, {"18446744073709551616", 0}, {"++1", 0}, {"0x10", 0},
  };
  for (const auto& [text, bytes] : cases) {
    TestHost host(exit_with(0, text));
    EXPECT_EQ(measure_powershell_bytes(host, script_request(kRecycleBinSizeScript)), bytes) << text;
  }
  // The output alone would read as 123; the exit code decides first.
  TestHost failing(exit_with(1, "123", "broken"));
  EXPECT_EQ(measure_powershell_bytes(failing, script_request(kRecycleBinSizeScript)), 0u);
}

base::Result<HardwareJson> hardware(const ScriptOutcome& outcome) {
  TestHost host(outcome);
  return run_hardware_powershell(host, script_request(kCpuMemoryScript), "CPU and memory inspection");
}

// The text stands for the file the script writes, which is what the hardware runner parses.
ScriptOutcome written(std::string text) { return ScriptOutcome::output(std::move(text)); }

TEST(RunHardwarePowerShell, OutputFileTexts) {
  // Both byte order marks and the blanks around the object have to go before the text is parsed.
  auto value = hardware(written("\xEF\xBB\xBF\xEF\xBB\xBF  {\"a\":1} \n"));
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ(value->dump(), R"({"a":1})");
  // Members stay where the script put them.
  value = hardware(written(R"({"z":1,"a":[true,null],"m":"x"})"));
  ASSERT_TRUE(value);
  EXPECT_EQ(value->dump(), R"({"z":1,"a":[true,null],"m":"x"})");
  for (const std::string empty : {"", "   ", "\xEF\xBB\xBF \n"}) {
    EXPECT_EQ(hardware(written(empty)), base::fail("CPU and memory inspection returned no data")) << empty;
  }
  for (const std::string bad : {"{", "{} x"}) {
    // The expected message is taken from the parser itself, so the test fixes the prefix and not
    // the parser's wording. The second text shows that a complete value followed by more text is
    // refused too.
    const auto message = payload::parse_json(bad);
    ASSERT_FALSE(message);
    EXPECT_EQ(hardware(written(bad)), base::fail("CPU and memory inspection returned invalid data: " + message.error()))
        << bad;
  }
  EXPECT_EQ(powershell_invalid_json_error("X", "why"), "X returned invalid data: why");
}

TEST(RunHardwarePowerShell, FailureDetails) {
  // The text has 398 + 2 + 400 = 800 characters. The line break turns into two spaces and the cut
  // comes at 700, so 300 of the y remain. With an error text present, standard error is not
  // reported.
  std::string error = repeated("x", 398) + "\r\n" + repeated("y", 400);
  ScriptOutcome failed = ScriptOutcome::failed(error);
  failed.stderr_bytes = "also on stderr";
  std::string expected = repeated("x", 398) + "  " + repeated("y", 300);
  EXPECT_EQ(hardware(failed), base::fail("CPU and memory inspection failed: exit=1; error=" + expected));

  // Trimming comes before the cut: cutting to 480 first would leave just 478 letters after the two
  // leading spaces.
  ScriptOutcome stderr_only = exit_with(1, "", "  " + repeated("s", 600) + "\n");
  EXPECT_EQ(hardware(stderr_only), base::fail("CPU and memory inspection failed: exit=1; stderr=" + repeated("s", 480)));
  // The standard error keeps its line breaks.
  EXPECT_EQ(hardware(exit_with(3, "", "a\nb")), base::fail("CPU and memory inspection failed: exit=3; stderr=a\nb"));
  EXPECT_EQ(hardware(exit_with(-1)), base::fail("CPU and memory inspection failed: exit=-1"));
  // Exit 0 without an output file is a failure too.
  EXPECT_EQ(hardware(exit_with(0, "printed, not written")), base::fail("CPU and memory inspection failed: exit=0"));
  auto unstartable = TestHost::unstartable("no collector for this script");
  EXPECT_EQ(run_hardware_powershell(unstartable, script_request(kCpuMemoryScript), "CPU and memory inspection"),
            base::fail("Cannot start CPU and memory inspection: no collector for this script"));
}

TEST(RunHardwarePowerShell, ProvidersJoinAnObjectOnly) {
  ScriptOutcome outcome = written(R"({"x":1,"providers":"old","y":2})");
  // The providers come out sorted by key, BIOS before Processor, whatever the order here. They
  // replace an existing member at its old position, between x and y.
  outcome.providers = {{"root\\cimv2:Win32_Processor", "procfs"}, {"root\\cimv2:Win32_BIOS", "sysfs"}};
  auto value = hardware(outcome);
  ASSERT_TRUE(value);
  EXPECT_EQ(value->dump(),
            R"({"x":1,"providers":{"root\\cimv2:Win32_BIOS":"sysfs","root\\cimv2:Win32_Processor":"procfs"},"y":2})");
  // With no such member in the object, the providers go to the end.
  outcome.output_file = R"({"x":1})";
  value = hardware(outcome);
  ASSERT_TRUE(value);
  EXPECT_EQ(value->dump(), R"({"x":1,"providers":{"root\\cimv2:Win32_BIOS":"sysfs","root\\cimv2:Win32_Processor":"procfs"}})");
  // An array, a string or a number has no place for a member, so the value passes through
  // unchanged and the providers are dropped without an error.
  for (const std::string other : {"[1,2]", "\"text\"", "7"}) {
    outcome.output_file = other;
    value = hardware(outcome);
    ASSERT_TRUE(value);
    EXPECT_EQ(value->dump(), other);
  }
}

TEST(RunHardwarePowerShell, TheCimCallsAreReplacedBeforeTheCollectorRuns) {
  EXPECT_EQ(replace_cim_instance_calls("Get-CimInstance Win32_BIOS; Get-CimInstance Win32_X"),
            "Get-PlovArixInstance Win32_BIOS; Get-PlovArixInstance Win32_X");
  // The replacement is case-sensitive and looks at no word boundary: the lower-case call stays,
  // while a longer name that starts with the call is changed as well.
  EXPECT_EQ(replace_cim_instance_calls("get-ciminstance Get-CimInstanceX"), "get-ciminstance Get-PlovArixInstanceX");
  TestHost host(written("{}"));
  ScriptRequest request;
  request.id = "bios";
  request.script = "Get-CimInstance Win32_BIOS; Get-CimInstance Win32_X";
  ASSERT_TRUE(run_hardware_powershell(host, request, "BIOS"));
  ASSERT_EQ(host.requests.size(), 1u);
  EXPECT_EQ(host.requests[0].script, "Get-PlovArixInstance Win32_BIOS; Get-PlovArixInstance Win32_X");
}

TEST(RunHardwarePowerShell, ACollectorRegisteredUnderATestIdIsReached) {
  test_support::TempHome home;
  CollectorRegistry registry;
  // The collector puts the parameter into its JSON, so the value checked below proves that the
  // request's environment reached it.
  registry.add("test-collector", [](const CollectorContext& context) {
    ScriptOutcome outcome = ScriptOutcome::output(R"({"value":")" + context.request.parameter("P").value_or("") + "\"}");
    outcome.providers["root\\cimv2:Win32_Test"] = "procfs";
    return outcome;
  });
  registry.add("failing-collector", [](const CollectorContext&) { return ScriptOutcome::failed("nothing to read"); });
  // The registry is moved into the host's shared copy, so both collectors have to be added before
  // this line.
  NativeScriptHost host(home.env(), std::make_shared<CollectorRegistry>(std::move(registry)));
  ScriptRequest request;
  request.id = "test-collector";
  request.environment = {{"P", "given"}};
  auto value = run_hardware_powershell(host, request, "Test inspection");
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ(value->dump(), R"({"value":"given","providers":{"root\\cimv2:Win32_Test":"procfs"}})");
  request.id = "failing-collector";
  EXPECT_EQ(run_hardware_powershell(host, request, "Test inspection"),
            base::fail("Test inspection failed: exit=1; error=nothing to read"));
  // The same failure through the plain runner is the bare text, without label or exit code.
  EXPECT_EQ(run_powershell(host, request), base::fail("nothing to read"));
}

TEST(EmbeddedScripts, EveryIdOnceWithThePartsTexts) {
  std::set<std::string_view> ids;
  // The insert reports false for an id already in the set, so a duplicate fails here under its own
  // name.
  for (const auto& script : embedded_scripts()) EXPECT_TRUE(ids.insert(script.id).second) << script.id;
  EXPECT_EQ(ids.size(), 15u);
  EXPECT_EQ(find_embedded_script(kHibernationOffScript)->text, "powercfg /h off");
  EXPECT_EQ(fill_placeholder(find_embedded_script(kRestorePointsDeleteScript)->text, "<drive>", "C:"),
            "vssadmin delete shadows /for=C: /all /quiet");
  // The placeholder occurs more than once in this script; the two searches below make sure that
  // the filter and the drive value are both filled.
  const std::string drive = fill_placeholder(find_embedded_script(kDriveSpaceScript)->text, "<letter>", "D");
  EXPECT_NE(drive.find("-Filter \"DeviceID='D:'\""), std::string::npos);
  EXPECT_NE(drive.find("drive = 'D:\\'"), std::string::npos);
  EXPECT_EQ(find_embedded_script("nothing"), nullptr);
}

}  // namespace
