#pragma once
// The private office profile the conversions start LibreOffice with: its
// settings file is made to say that printer settings stored in documents
// are never loaded, so a document cannot reach for a printer of its own,
// and that content a document links to is never loaded, so a document
// cannot pull another file of the user's into its PDF or call an address.
// The settings are LibreOffice's Save/Document/LoadPrinter ("Load printer
// settings with the document") and Security/Scripting/
// BlockUntrustedRefererLinks (nothing linked from a document outside the
// trusted locations, of which the profile has none); LibreOffice drops
// items its configuration schema does not know when it writes the file
// back, so no other name would last, or do anything.
#include <filesystem>
#include <string>
#include <string_view>

namespace os {
class Env;
}

namespace native_runtime::office {

inline constexpr std::string_view kProfileSettingsFolder = "user";
inline constexpr std::string_view kProfileSettingsFile = "registrymodifications.xcu";
inline constexpr std::string_view kPrinterSettingsItem =
    R"(<item oor:path="/org.openoffice.Office.Common/Save/Document">)"
    R"(<prop oor:name="LoadPrinter" oor:op="fuse"><value>false</value></prop></item>)";
inline constexpr std::string_view kLinkedContentItem =
    R"(<item oor:path="/org.openoffice.Office.Common/Security/Scripting">)"
    R"(<prop oor:name="BlockUntrustedRefererLinks" oor:op="fuse"><value>true</value></prop></item>)";

// The new settings text for the old one (empty when the file is missing or
// unreadable): a new five-line file (both items) for blank text; otherwise,
// for each item in turn, every line that mentions its name (LoadPrinter,
// BlockUntrustedRefererLinks) replaced by the item (line ends become LF),
// else the item inserted on its own line before the last "</oor:items>", or
// the text kept when there is none; always ending with a line feed.
std::string profile_settings_text(std::string_view old_text);

// Writes that text into "<profile>/user/registrymodifications.xcu",
// creating "user" first. Every failure is swallowed: the office program
// then runs with whatever the profile holds.
void write_office_profile_settings(os::Env& env, const std::filesystem::path& profile);

}  // namespace native_runtime::office
