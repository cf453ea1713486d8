/*
 * Splits a policy text into directives, edits that list and joins it back into one string. Unless
 * script-src is frozen, it gains 'self' and the page's script hashes on the way; the other
 * directives keep their order and sources. The text is rebuilt rather than patched, so spacing is
 * normalised: with script-src frozen, "a  b ;; c" comes out as "a b; c".
 */
#include "app/context/csp.h"

#include <algorithm>
#include <vector>

#include "base/strings.h"

namespace app::context {
namespace {

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::vector<Directive> parse_policy(std::string_view policy) {
  std::vector<Directive> directives;
  std::size_t start = 0;
  while (start <= policy.size()) {
    // Without a further semicolon find gives npos, which min turns into the text's size; start
    // then becomes size + 1 and the loop ends.
    const std::size_t end = std::min(policy.find(';', start), policy.size());
    const std::string_view text = policy.substr(start, end - start);
    Directive d;
    std::size_t i = 0;
    while (i < text.size()) {
      while (i < text.size() && is_blank(text[i])) ++i;
      const std::size_t token_start = i;
      while (i < text.size() && !is_blank(text[i])) ++i;
      if (i == token_start) break;
      std::string token(text.substr(token_start, i - token_start));
      if (d.name.empty()) {
        d.name = std::move(token);
      } else {
        d.sources.push_back(std::move(token));
      }
    }
    // Empty segments, as after a trailing semicolon, leave no directive.
    if (!d.name.empty()) directives.push_back(std::move(d));
    start = end + 1;
  }
  return directives;
}

bool same_name(std::string_view a, std::string_view b) { return base::ascii_lower(a) == base::ascii_lower(b); }

// Gives the first match, so when a name is repeated only its first directive is extended.
Directive* find_directive(std::vector<Directive>& directives, std::string_view name) {
  for (auto& d : directives) {
    if (same_name(d.name, name)) return &d;
  }
  return nullptr;
}

bool is_frozen(std::span<const std::string> frozen, std::string_view name) {
  return std::any_of(frozen.begin(), frozen.end(), [&](const std::string& f) { return same_name(f, name); });
}

// The reference points into the vector and holds only until another directive is added.
Directive& directive_for(std::vector<Directive>& directives, std::string_view name) {
  if (Directive* d = find_directive(directives, name)) return *d;
  directives.push_back(Directive{std::string(name), {}});
  return directives.back();
}

}  // namespace

std::string build_page_policy(std::string_view policy, std::span<const CspHashEntry> hashes,
                              std::span<const std::string> frozen) {
  std::vector<Directive> directives = parse_policy(policy);

  if (!is_frozen(frozen, "script-src")) {
    Directive& script = directive_for(directives, "script-src");
    if (std::find(script.sources.begin(), script.sources.end(), "'self'") == script.sources.end()) {
      script.sources.emplace_back("'self'");
    }
    for (const auto& h : hashes) {
      if (h.kind == CspHashKind::Script) script.sources.emplace_back(h.source);
    }
  }
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) {
      out += ' ';
      out += s;
    }
  }
  return out;
}

}  // namespace app::context
