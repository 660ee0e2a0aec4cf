#pragma once
// A small zip writer for tests: every field an archive reader trusts can be
// set, so archives can be written the way other tools write them (ZIP64
// extra fields, data descriptors) or damaged in one chosen way.
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fodrik::applehealth::test {

struct ZipEntry {
  std::string name{};
  std::string data{};
  bool deflate = true;
  // Sizes and offset in ZIP64 extra fields, whatever their size.
  bool zip64 = false;
  // Sizes and CRC after the data (general purpose bit 3), zeros before it.
  bool descriptor = false;
  std::uint16_t flags = 0;  // more general purpose bits (1: encrypted)
  // Written in place of what the data gives.
  std::optional<std::uint16_t> method{};
  std::optional<std::uint32_t> crc{};
  std::optional<std::string> stored{};  // the bytes as stored
  // With `stored` and no `data`: the size and CRC of the data it stands for.
  std::optional<std::uint64_t> size{};
};

// The data as raw deflate, as zip entries carry it.
inline std::string deflateRaw(std::string_view data, int level = 6) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// An entry far larger than a test would hold: `head`, then `fill` `count`
// times, then `tail`, deflated. Each piece is deflated on its own, the
// repeated one once, and the pieces joined: a deflate stream may be cut after
// a full flush.
inline ZipEntry repeatedEntry(std::string name, std::string_view head, std::string_view fill, std::uint64_t count,
                              std::string_view tail) {
  const auto piece = [](std::string_view data, int flush) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, flush);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
  };
  const auto crcOf = [](std::string_view data) {
    return crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
  };
  const std::string middle = piece(fill, Z_FULL_FLUSH);
  std::string stored = piece(head, Z_FULL_FLUSH);
  stored.reserve(stored.size() + middle.size() * count + tail.size() + 64);
  uLong crc = crcOf(head);
  const uLong fillCrc = crcOf(fill);
  for (std::uint64_t i = 0; i < count; ++i) {
    stored += middle;
    crc = crc32_combine(crc, fillCrc, static_cast<z_off_t>(fill.size()));
  }
  stored += piece(tail, Z_FINISH);
  crc = crc32_combine(crc, crcOf(tail), static_cast<z_off_t>(tail.size()));
  return ZipEntry{.name = std::move(name),
                  .crc = static_cast<std::uint32_t>(crc),
                  .stored = std::move(stored),
                  .size = head.size() + fill.size() * count + tail.size()};
}

namespace detail {
inline void put(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
}  // namespace detail

// The archive, with a ZIP64 end record too when any entry is ZIP64.
inline std::string zipArchive(const std::vector<ZipEntry>& entries) {
  using detail::put;
  constexpr std::uint32_t kMax32 = 0xFFFFFFFF;
  std::string out, central;
  bool anyZip64 = false;
  for (const auto& e : entries) {
    anyZip64 |= e.zip64;
    const std::uint64_t size = e.size ? *e.size : e.data.size();
    const std::string stored = e.stored ? *e.stored : e.deflate ? deflateRaw(e.data) : e.data;
    const std::uint32_t crc =
        e.crc ? *e.crc
              : static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()),
                                                 static_cast<uInt>(e.data.size())));
    const std::uint16_t method = e.method ? *e.method : e.deflate ? 8 : 0;
    const std::uint16_t flags = static_cast<std::uint16_t>(e.flags | (e.descriptor ? 8 : 0));
    const std::uint16_t version = e.zip64 ? 45 : 20;
    const std::uint64_t offset = out.size();

    // Local header: with a descriptor, the CRC and sizes come after the data.
    std::string extra;
    if (e.zip64) {
      put(extra, 1, 2), put(extra, 16, 2);
      put(extra, e.descriptor ? 0 : size, 8), put(extra, e.descriptor ? 0 : stored.size(), 8);
    }
    put(out, 0x04034b50, 4), put(out, version, 2), put(out, flags, 2), put(out, method, 2);
    put(out, 0, 2), put(out, 0x21, 2);  // 1980-01-01 00:00
    put(out, e.descriptor ? 0 : crc, 4);
    put(out, e.zip64 ? kMax32 : e.descriptor ? 0 : stored.size(), 4);
    put(out, e.zip64 ? kMax32 : e.descriptor ? 0 : size, 4);
    put(out, e.name.size(), 2), put(out, extra.size(), 2);
    out += e.name + extra + stored;
    if (e.descriptor) {
      put(out, 0x08074b50, 4), put(out, crc, 4);
      put(out, stored.size(), e.zip64 ? 8 : 4), put(out, size, e.zip64 ? 8 : 4);
    }

    std::string cextra;
    if (e.zip64) put(cextra, 1, 2), put(cextra, 24, 2), put(cextra, size, 8), put(cextra, stored.size(), 8),
        put(cextra, offset, 8);
    put(central, 0x02014b50, 4), put(central, 0x0300 | version, 2), put(central, version, 2);
    put(central, flags, 2), put(central, method, 2), put(central, 0, 2), put(central, 0x21, 2);
    put(central, crc, 4);
    put(central, e.zip64 ? kMax32 : stored.size(), 4), put(central, e.zip64 ? kMax32 : size, 4);
    put(central, e.name.size(), 2), put(central, cextra.size(), 2), put(central, 0, 2);
    put(central, 0, 2), put(central, 0, 2), put(central, 0100644u << 16, 4);
    put(central, e.zip64 ? kMax32 : offset, 4);
    central += e.name + cextra;
  }
  const std::uint64_t cdOffset = out.size();
  out += central;
  if (anyZip64) {
    const std::uint64_t end64 = out.size();
    put(out, 0x06064b50, 4), put(out, 44, 8), put(out, 45, 2), put(out, 45, 2), put(out, 0, 4), put(out, 0, 4);
    put(out, entries.size(), 8), put(out, entries.size(), 8), put(out, central.size(), 8), put(out, cdOffset, 8);
    put(out, 0x07064b50, 4), put(out, 0, 4), put(out, end64, 8), put(out, 1, 4);
  }
  put(out, 0x06054b50, 4), put(out, 0, 2), put(out, 0, 2);
  put(out, entries.size(), 2), put(out, entries.size(), 2);
  put(out, central.size(), 4), put(out, cdOffset, 4), put(out, 0, 2);
  return out;
}

}  // namespace fodrik::applehealth::test
