/*
 * Packs three bytes at a time into 24 bits and emits them as four six-bit digits, highest first,
 * padding a short last group with "=".
 */
#pragma once
// Standard base64 with padding, as image content blocks carry their bytes.
#include <string>
#include <string_view>

namespace fodrik {

inline std::string Base64(std::string_view bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Without the unsigned casts, a byte of 0x80 or above could sign-extend and overwrite its
    // neighbours' bits.
    const unsigned n = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += {kDigits[n >> 18], kDigits[n >> 12 & 63], kDigits[n >> 6 & 63], kDigits[n & 63]};
  }
  // Absent bytes count as zero bits: "M" (0x4D) gives digits 19 and 16, so "TQ==".
  if (const std::size_t left = bytes.size() - i; left > 0) {
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    if (left == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kDigits[n >> 18];
    out += kDigits[n >> 12 & 63];
    out += left == 2 ? kDigits[n >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace fodrik
