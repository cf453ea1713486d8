#pragma once
// Places that a test program puts in the stead of the system's own: a
// helper started in place of pkexec, a root for the system folders the
// clean-up scans, an installation of the file-search accelerator under a
// temporary folder, and the like. The program itself has no reader of them,
// so every lookup answers nothing there; a test program installs its reader
// (the seam "os.stand-ins", base/seams.h) before the program is assembled.
#include <filesystem>
#include <optional>

namespace os {

class Env;

enum class StandIn {
  ElevationHelper,       // started in place of pkexec
  CleanupRoot,           // "/" below the clean-up's system folders
  WhisperFolder,         // looked in first for the speech engine's files
  ProgramData,           // machine-wide program data, /var/lib
  AcceleratorRoot,       // the file-search accelerator's installation folder
  AcceleratorImageRoot,  // image files below it count as NTFS volumes
  ServiceHostSocket,     // the root service host's socket
  ServiceRegistry,       // the service host's registry folder
  ServiceUnitFolder,     // where the service host's unit is written
  SearchRunFolder,       // the accelerator's run folder (its socket)
  PolkitActionFolder,    // where the elevated relaunch's polkit action goes
};

// The reader a test program installs: the place, read from `env`, or none.
using StandInReader = std::optional<std::filesystem::path> (*)(const Env& env, StandIn place);

// The place the installed reader gives for `place`; none without a reader.
std::optional<std::filesystem::path> stand_in(const Env& env, StandIn place);

}  // namespace os
