#pragma once
// The firmware facts of the hardware views: the DMI release date, how the
// machine booted, Secure Boot from its EFI variable, the TPM, and what the
// chassis type says the machine is.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "native_runtime/system/hardware/sources.h"

namespace native_runtime::system::hardware {

// "MM/DD/YYYY" (DMI's bios_date) as milliseconds since 1970 at UTC
// midnight; none for any other text or a day the calendar lacks.
std::optional<std::int64_t> parse_bios_date(std::string_view text);

// "uefi" when <root>/sys/firmware/efi exists, else "legacy_or_unavailable".
std::string boot_mode(const SourceReader& reader);
// The SecureBoot variable's value byte (after the four attribute bytes):
// "enabled", "disabled", or "unavailable" when it cannot be read.
std::string secure_boot(const SourceReader& reader);

struct TpmState {
  bool present = false;
  bool ready = false;
  std::string manufacturer;  // a TPM 1.2's, from its caps
};
TpmState read_tpm(const SourceReader& reader);

// SMBIOS chassis types as the page's kinds: "desktop", "laptop", "server" or
// "other".
std::string device_type_of_chassis(std::optional<std::uint64_t> chassis_type);

}  // namespace native_runtime::system::hardware
