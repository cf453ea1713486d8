#pragma once
// A new private profile makes the office program register its bundled
// extensions and then start itself a second time. The registration it wrote
// (the profile's "extensions" and "uno_packages" folders, no documents and
// no settings) is kept once per office installation, in the same private
// folder of the temporary folder that the Word driver keeps it in, and
// copied into every new profile before its first start.
#include <filesystem>
#include <string>

namespace os {
class Env;
}

namespace native_runtime::office {

// The cache's name for the installation of `soffice`: 24 hexadecimal
// characters of a digest over its real program folder and the size and
// change time of soffice.bin (else the launcher), version.ini and
// fundamental.ini there; empty when the launcher cannot be resolved.
std::string office_extension_cache_key(os::Env& env, const std::filesystem::path& soffice);

// Copies the kept registration into "<profile>/user" when a cache folder of
// this user's alone holds both folders within their bounds (no links, at
// most 2,000 files and 8 MiB); otherwise nothing is written. Whether it did.
bool restore_office_extensions(os::Env& env, const std::filesystem::path& soffice,
                               const std::filesystem::path& profile);

// After a run that ended well: keeps "<profile>/user"'s registration as the
// cache when there is none yet (made aside and moved into place whole).
void remember_office_extensions(os::Env& env, const std::filesystem::path& soffice,
                                const std::filesystem::path& profile);

}  // namespace native_runtime::office
