/*
 * Walks a JSON text once and notes the byte range of each top-level member. index stores the text
 * and lets index_members record offsets into it; member turns those offsets back into views.
 * Offsets, unlike pointers, stay right when the body is copied or moved. A view from member lasts
 * no longer than the buffer behind it.
 */
#include "payload/json_body.h"

#include <cstring>

#include "payload/json.h"
#include "payload/text_source.h"

namespace payload {
namespace {

ReadResult<void> index_members(TextSource& source, auto&& add) {
  auto kind = source.peek();
  if (!kind) return std::unexpected(kind.error());
  // A body that is no object is still read to its end, but adds no members.
  if (*kind != Kind::Object) return source.skip();
  if (auto r = source.object_begin(); !r) return r;
  while (true) {
    auto more = source.object_next_key();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    std::string key = source.key();
    if (auto r = source.object_value(); !r) return r;
    // The value starts after any white space; peek moves the cursor there.
    if (auto k = source.peek(); !k) return std::unexpected(k.error());
    const std::size_t begin = source.index();
    if (auto r = source.skip(); !r) return r;
    add(std::move(key), begin, source.index());
  }
  return source.object_finish();
}

}  // namespace

ReadResult<JsonBody> JsonBody::index(std::vector<std::uint8_t> text) {
  JsonBody body;
  body.text_ = std::move(text);
  body.members_.reserve(8);
  const std::string_view view = body.text();
  TextSource source(view);
  auto r = index_members(source, [&](std::string key, std::size_t begin, std::size_t end) {
    body.members_.push_back(Member{std::move(key), begin, end});
  });
  if (!r) return std::unexpected(std::move(r.error()));
  if (auto e = source.end(); !e) return std::unexpected(std::move(e.error()));
  return body;
}

ReadResult<JsonBody> JsonBody::index(std::string_view text) {
  return index(std::vector<std::uint8_t>(text.begin(), text.end()));
}

std::optional<std::string_view> JsonBody::member(std::string_view key) const {
  // Searching from the back makes the last duplicate win: for {"a":1,"a":2} the key a gives 2.
  for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
    if (it->key == key) return text().substr(it->begin, it->end - it->begin);
  }
  return std::nullopt;
}

std::optional<JsonBody> JsonBody::take_member(std::string_view key) && {
  const auto text = member(key);
  if (!text) return std::nullopt;
  // Taken before the buffer changes, since text points into it.
  const std::size_t begin = static_cast<std::size_t>(text->data() - this->text().data());
  const std::size_t size = text->size();
  // Source and target may overlap: a 10-byte member at offset 4 moves onto bytes 0 to 9.
  std::memmove(text_.data(), text_.data() + begin, size);
  text_.resize(size);
  // The old offsets describe the whole body, not the member now at the front.
  members_.clear();
  // The member was checked with the whole body, so it indexes.
  auto indexed = index(std::move(text_));
  if (!indexed) return std::nullopt;
  return std::move(*indexed);
}

Json JsonBody::value() const {
  auto parsed = parse_json_value(text());
  // A text that does not parse gives null, the same as a body holding null.
  return parsed ? std::move(*parsed) : Json();
}

}  // namespace payload
