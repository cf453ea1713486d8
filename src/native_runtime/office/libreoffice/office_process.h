#pragma once
// How every office conversion starts LibreOffice: headless with the seven
// start flags and a private profile, the two variables that keep it off any
// display and printer list, standard input from the null device, and a
// timed wait that reads both output streams to their end while it runs.
// The interpreter of the conversion scripts is found beside it.
#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "os/process.h"

namespace os {
class Env;
}

namespace native_runtime::office {

inline constexpr std::array<std::string_view, 7> kOfficeStartFlags{
    "--headless", "--invisible", "--nologo", "--nofirststartwizard", "--nodefault", "--nolockcheck", "--norestore"};
inline constexpr std::chrono::milliseconds kOfficeRunLimit{180000};

// The start flags, "-env:UserInstallation=" with the profile's file URL,
// then `arguments`.
std::vector<std::string> office_arguments(const std::filesystem::path& profile,
                                          const std::vector<std::string>& arguments);

// `program` with office_arguments, the Env's variables plus
// SAL_USE_VCLPLUGIN=svp and SAL_DISABLE_PRINTERLIST=1, standard input from
// the null device. The child runs in a process group of its own.
os::SpawnOptions office_spawn_options(const os::Env& env, const std::filesystem::path& program,
                                      const std::filesystem::path& profile, const std::vector<std::string>& arguments);

// Runs that program to its end, or until office_run_limit() has passed
// (then its whole process tree is ended and `timed_out` set), both streams
// captured. `started` sees the child before the wait, for tracking it. An
// error only when it could not be started.
base::Result<os::RunOutput> run_office_program(const os::Env& env, const std::filesystem::path& program,
                                               const std::filesystem::path& profile,
                                               const std::vector<std::string>& arguments,
                                               const std::function<void(const os::Child&)>& started = {});

// The wait's limit: 180 s unless a test set another.
std::chrono::milliseconds office_run_limit();

// The interpreter that runs the conversion scripts with LibreOffice's UNO
// bridge: "python" in LibreOffice's program folder (the folder of the
// launcher's real path; a launcher in a bin folder is often a link) when it
// is an executable file, as upstream builds ship it; else the python3 of the
// Env's PATH, once `python3 -c "import uno"` exits 0 (asked once per
// process for each interpreter). None when neither is there.
std::optional<std::filesystem::path> find_libreoffice_python(const os::Env& env, const std::filesystem::path& soffice);

}  // namespace native_runtime::office
