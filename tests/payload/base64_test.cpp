/*
 * Checks that encoding and then decoding returns the same bytes for the padded standard alphabet
 * and the unpadded URL alphabet, and that each decoder accepts only the text its own encoder would
 * write.
 */
#include <gtest/gtest.h>

#include "payload/base64.h"

namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Base64, RoundTripsBothAlphabets) {
  // The last sample has the bits 111110 111111 111110 111111, so its digits are 62, 63, 62, 63,
  // the two values on which the alphabets differ.
  const char* samples[] = {"", "h", "hi", "hi!", "hello world", "\xfb\xff\xbf"};
  for (const char* sample : samples) {
    const auto bytes = bytes_of(sample);
    const std::string standard = payload::encode_base64_standard(bytes);
    const std::string url = payload::encode_base64_url_unpadded(bytes);
    EXPECT_EQ(payload::decode_base64_standard(standard), bytes) << standard;
    EXPECT_EQ(payload::decode_base64_url_unpadded(url), bytes) << url;
  }
  EXPECT_EQ(payload::encode_base64_standard(bytes_of("hi")), "aGk=");
  EXPECT_EQ(payload::encode_base64_standard(bytes_of("\xfb\xff\xbf")), "+/+/");
  EXPECT_EQ(payload::encode_base64_url_unpadded(bytes_of("\xfb\xff\xbf")), "-_-_");
  EXPECT_EQ(payload::encode_base64_url_unpadded(bytes_of("h")), "aA");
}

TEST(Base64, RefusesNonCanonicalStandardText) {
  // In "aB==" the B is 000001: two bits finish the byte 'h' and the other four should be zero.
  // Accepting it would give "aA==" a second spelling.
  const char* refused[] = {
      "aGk",     // padding missing
      "aA=",     // padding short
      "aGk==",   // surplus padding
      "aA===",   // three pads
      "aGk=aGk=",  // padding inside
      "aB==",    // trailing bits set
      "aGl=",    // trailing bits set
      "aG k=",   // stray character
      "-_-_",    // the other alphabet
      "a",
  };
  for (const char* text : refused) EXPECT_FALSE(payload::decode_base64_standard(text)) << text;
  EXPECT_EQ(payload::decode_base64_standard(""), std::vector<std::uint8_t>{});
}

TEST(Base64, RefusesNonCanonicalUrlText) {
  // A lone "a" carries six bits, too few for a byte.
  const char* refused[] = {"aA==", "aGk=", "a", "aB", "+/+/", "aG k"};
  for (const char* text : refused) EXPECT_FALSE(payload::decode_base64_url_unpadded(text)) << text;
}

}  // namespace
