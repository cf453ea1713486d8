/*
 * Checks an event name byte by byte; explicit ASCII ranges keep the locale out and refuse bytes of
 * multi-byte characters.
 */
#include "shell/event_name.h"

namespace shell {

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !digit && c != '-' && c != '/' && c != ':' && c != '_') return false;
  }
  return true;
}

}  // namespace shell
