#pragma once
// How every office conversion starts LibreOffice: headless with the seven
// start flags and a private profile, the two variables that keep it off any
// display and printer list, no network, standard input from the null
// device, and a timed wait that reads both output streams to their end
// while it runs. The interpreter of the conversion scripts is found beside it.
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
// the null device, started without network (start_without_network). The
// child runs in a process group of its own.
os::SpawnOptions office_spawn_options(const os::Env& env, const std::filesystem::path& program,
                                      const std::filesystem::path& profile, const std::vector<std::string>& arguments);
// The same start with `arguments` as the whole argument list, for a run that
// orders its start flags otherwise.
os::SpawnOptions office_program_options(const os::Env& env, const std::filesystem::path& program,
                                        std::vector<std::string> arguments);

// Runs that program to its end, or until office_run_limit() has passed
// (then its whole process tree is ended and `timed_out` set), both streams
// captured. `started` sees the child before the wait, for tracking it. An
// error only when it could not be started.
base::Result<os::RunOutput> run_office_program(const os::Env& env, const std::filesystem::path& program,
                                               const std::filesystem::path& profile,
                                               const std::vector<std::string>& arguments,
                                               const std::function<void(const os::Child&)>& started = {});

// `options` changed so that their program starts in a network namespace of
// its own, where only a loopback that is down exists: whatever a document
// makes the office program load, it reaches no address, the machine's own
// included. util-linux's unshare makes the namespace and then becomes the
// program (the same process, so tracking and ending it are unchanged), with
// a user namespace of the caller's own ids for a caller that may not make a
// network namespace alone. Where the kernel allows neither (a container
// without the right, user namespaces switched off) or unshare is missing,
// asked once per process, `options` stay as they are and the profile's
// settings alone hold. A program that is not an executable file named by
// its path is left alone, for its start to fail as before.
void start_without_network(const os::Env& env, os::SpawnOptions& options);

// The unshare arguments start_without_network puts before the program here
// ("--" last); none when the kernel gives no network namespace.
const std::optional<std::vector<std::string>>& network_namespace_arguments(const os::Env& env);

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
