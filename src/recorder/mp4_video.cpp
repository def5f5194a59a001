#include "recorder/mp4_video.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

namespace morvelle {

namespace {

// The index boxes (moov, moof) are kilobytes; a header claiming more belongs to no file of ours.
constexpr std::uint64_t kMaxIndexBox = std::uint64_t{64} << 20;
constexpr std::uint64_t kBoxHeader = 8;
constexpr std::uint64_t kLargeBoxHeader = 16;

// tfhd flags
constexpr std::uint32_t kBaseDataOffset = 0x000001;
constexpr std::uint32_t kSampleDescription = 0x000002;
constexpr std::uint32_t kDefaultDuration = 0x000008;
constexpr std::uint32_t kDefaultSize = 0x000010;
// trun flags
constexpr std::uint32_t kDataOffset = 0x000001;
constexpr std::uint32_t kFirstSampleFlags = 0x000004;
constexpr std::uint32_t kSampleDuration = 0x000100;
constexpr std::uint32_t kSampleSize = 0x000200;
constexpr std::uint32_t kSampleFlags = 0x000400;
constexpr std::uint32_t kCompositionOffset = 0x000800;

// Big-endian reads inside one box's body; every read past the end fails and stops the reader.
class Reader {
public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool ok() const { return ok_; }
  std::size_t remaining() const { return ok_ ? size_ - pos_ : 0; }
  const std::uint8_t* here() const { return data_ + pos_; }

  std::uint64_t read(std::size_t bytes) {
    if (!ok_ || size_ - pos_ < bytes) {
      ok_ = false;
      return 0;
    }
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i)
      value = (value << 8) | data_[pos_ + i];
    pos_ += bytes;
    return value;
  }
  std::uint32_t u32() { return static_cast<std::uint32_t>(read(4)); }
  std::uint64_t u64() { return read(8); }
  void skip(std::size_t bytes) { (void)read_span(bytes); }
  const std::uint8_t* read_span(std::size_t bytes) {
    if (!ok_ || size_ - pos_ < bytes) {
      ok_ = false;
      return nullptr;
    }
    const std::uint8_t* at = data_ + pos_;
    pos_ += bytes;
    return at;
  }

private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

struct Box {
  std::string_view type;
  Reader body;
};

// Calls `visit` for every child box inside `parent`; stops at the first malformed header.
template <typename Visit> void for_each_child(Reader parent, Visit&& visit) {
  while (parent.remaining() >= kBoxHeader) {
    const std::uint8_t* start = parent.here();
    const std::uint64_t remaining = parent.remaining();
    std::uint64_t size = parent.u32();
    const std::uint8_t* type = parent.read_span(4);
    std::uint64_t header = kBoxHeader;
    if (size == 1) {
      size = parent.u64();
      header = kLargeBoxHeader;
    } else if (size == 0) {
      size = remaining;
    }
    if (!parent.ok() || size < header || size > remaining) return;
    parent.skip(static_cast<std::size_t>(size - header));
    visit(Box{std::string_view(reinterpret_cast<const char*>(type), 4),
              Reader(start + header, static_cast<std::size_t>(size - header))});
  }
}

struct Track {
  std::uint32_t timescale = 0;
  std::uint64_t duration = 0; // from the track's own header
  bool video = false;
  std::uint32_t default_duration = 0; // from the movie's fragment defaults
  std::uint32_t default_size = 0;
  std::uint64_t fragment_ticks = 0; // complete samples of the fragments seen so far
  bool cut = false;                 // a fragment sample lay past the end of the file
};

using Tracks = std::map<std::uint32_t, Track>;

void read_trak(Reader trak, Tracks& tracks) {
  std::uint32_t id = 0;
  Track track;
  for_each_child(trak, [&](Box box) {
    if (box.type == "tkhd") {
      const auto version = box.body.read(1);
      box.body.skip(3);
      box.body.skip(version == 1 ? 16 : 8);
      id = box.body.u32();
    } else if (box.type == "mdia") {
      for_each_child(box.body, [&](Box inner) {
        if (inner.type == "mdhd") {
          const auto version = inner.body.read(1);
          inner.body.skip(3);
          inner.body.skip(version == 1 ? 16 : 8);
          track.timescale = inner.body.u32();
          track.duration = version == 1 ? inner.body.u64() : inner.body.u32();
        } else if (inner.type == "hdlr") {
          inner.body.skip(8);
          const std::uint8_t* handler = inner.body.read_span(4);
          track.video = handler != nullptr && std::memcmp(handler, "vide", 4) == 0;
        }
      });
    }
  });
  if (id != 0) tracks[id] = track;
}

void read_moov(Reader moov, Tracks& tracks, bool& fragmented) {
  for_each_child(moov, [&](Box box) {
    if (box.type == "trak") read_trak(box.body, tracks);
  });
  // The fragment defaults refer to the tracks, so they are read once all tracks are known.
  for_each_child(moov, [&](Box box) {
    if (box.type != "mvex") return;
    fragmented = true;
    for_each_child(box.body, [&](Box inner) {
      if (inner.type != "trex") return;
      inner.body.skip(4);
      const std::uint32_t id = inner.body.u32();
      inner.body.skip(4);
      const std::uint32_t duration = inner.body.u32();
      const std::uint32_t size = inner.body.u32();
      if (auto found = tracks.find(id); inner.body.ok() && found != tracks.end()) {
        found->second.default_duration = duration;
        found->second.default_size = size;
      }
    });
  });
}

// Adds the samples of one track fragment whose bytes lie wholly inside the file.
void read_traf(Reader traf, std::uint64_t moof_offset, std::uint64_t file_size, Tracks& tracks) {
  Track* track = nullptr;
  std::uint64_t base = moof_offset;
  std::uint32_t default_duration = 0;
  std::uint32_t default_size = 0;
  std::uint64_t next_data = 0;
  bool first_run = true;
  for_each_child(traf, [&](Box box) {
    if (box.type == "tfhd") {
      const std::uint32_t flags = box.body.u32() & 0xFFFFFF;
      auto found = tracks.find(box.body.u32());
      if (!box.body.ok() || found == tracks.end()) return;
      track = &found->second;
      default_duration = track->default_duration;
      default_size = track->default_size;
      if (flags & kBaseDataOffset) base = box.body.u64();
      if (flags & kSampleDescription) box.body.skip(4);
      if (flags & kDefaultDuration) default_duration = box.body.u32();
      if (flags & kDefaultSize) default_size = box.body.u32();
      if (!box.body.ok()) track = nullptr;
    } else if (box.type == "trun" && track != nullptr && !track->cut) {
      const std::uint32_t flags = box.body.u32() & 0xFFFFFF;
      const std::uint32_t count = box.body.u32();
      std::uint64_t data = first_run ? base : next_data;
      if (flags & kDataOffset) data = base + static_cast<std::int32_t>(box.body.u32());
      if (flags & kFirstSampleFlags) box.body.skip(4);
      first_run = false;
      for (std::uint32_t i = 0; i < count && box.body.ok(); ++i) {
        const std::uint32_t duration = (flags & kSampleDuration) ? box.body.u32() : default_duration;
        const std::uint32_t size = (flags & kSampleSize) ? box.body.u32() : default_size;
        if (flags & kSampleFlags) box.body.skip(4);
        if (flags & kCompositionOffset) box.body.skip(4);
        if (!box.body.ok()) break;
        if (data + size > file_size) {
          track->cut = true;
          break;
        }
        track->fragment_ticks += duration;
        data += size;
      }
      next_data = data;
      if (!box.body.ok()) track->cut = true;
    }
  });
}

// The bytes of a top-level index box, or none when it is cut off or implausibly large.
std::optional<std::vector<std::uint8_t>> load_body(std::ifstream& in, std::uint64_t offset, std::uint64_t size) {
  if (size > kMaxIndexBox) return std::nullopt;
  std::vector<std::uint8_t> body(static_cast<std::size_t>(size));
  in.seekg(static_cast<std::streamoff>(offset));
  if (!in.read(reinterpret_cast<char*>(body.data()), static_cast<std::streamsize>(size))) return std::nullopt;
  return body;
}

} // namespace

std::optional<Mp4Video> probe_mp4_video(const std::filesystem::path& path) {
  std::error_code ec;
  const std::uint64_t file_size = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;

  Tracks tracks;
  bool fragmented = false;
  bool seen_moov = false;
  std::uint64_t offset = 0;
  while (file_size - offset >= kBoxHeader) {
    std::uint8_t header[kLargeBoxHeader] = {};
    in.seekg(static_cast<std::streamoff>(offset));
    const std::size_t available =
        static_cast<std::size_t>(std::min<std::uint64_t>(kLargeBoxHeader, file_size - offset));
    if (!in.read(reinterpret_cast<char*>(header), static_cast<std::streamsize>(available))) break;
    Reader reader(header, available);
    std::uint64_t size = reader.u32();
    const std::uint8_t* type_bytes = reader.read_span(4);
    std::uint64_t header_size = kBoxHeader;
    if (size == 1) {
      size = reader.u64();
      header_size = kLargeBoxHeader;
    } else if (size == 0) {
      size = file_size - offset;
    }
    if (!reader.ok() || size < header_size) break;
    const std::string_view type(reinterpret_cast<const char*>(type_bytes), 4);
    const bool cut_off = size > file_size - offset;

    if (type == "moov" || type == "moof") {
      if (cut_off) break;
      auto body = load_body(in, offset + header_size, size - header_size);
      if (!body) break;
      Reader box(body->data(), body->size());
      if (type == "moov") {
        read_moov(box, tracks, fragmented);
        seen_moov = true;
      } else if (seen_moov) {
        fragmented = true;
        for_each_child(box, [&](Box child) {
          if (child.type == "traf") read_traf(child.body, offset, file_size, tracks);
        });
      }
    }
    if (cut_off) break;
    offset += size;
  }

  for (const auto& [id, track] : tracks) {
    if (!track.video || track.timescale == 0) continue;
    const std::uint64_t ticks = fragmented ? track.fragment_ticks : track.duration;
    return Mp4Video{static_cast<double>(ticks) / track.timescale, fragmented};
  }
  return std::nullopt;
}

} // namespace morvelle
