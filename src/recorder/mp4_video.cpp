#include "recorder/mp4_video.hpp"

#include <algorithm>
#include <array>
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

constexpr std::uint64_t kBoxHeader = 8;
constexpr std::uint64_t kLargeBoxHeader = 16;
// The fixed part of the leaf boxes read whole (tkhd, mdhd, hdlr, trex, tfhd) fits in this.
constexpr std::size_t kLeafPrefix = 128;
// Tables (sample runs, sample sizes and times) are read through a buffer of this size.
constexpr std::size_t kStreamBuffer = std::size_t{64} << 10;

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
constexpr std::uint32_t kFlagsMask = 0xFFFFFF;
constexpr std::uint64_t kFieldBytes = 4;

// Reads parts of the file; every read past its end or failing fails.
class FileBytes {
public:
  FileBytes(const std::filesystem::path& path, std::uint64_t size) : in_(path, std::ios::binary), size_(size) {}
  bool is_open() const { return in_.is_open(); }
  std::uint64_t size() const { return size_; }

  bool read_at(std::uint64_t offset, std::uint8_t* into, std::size_t bytes) {
    if (offset > size_ || size_ - offset < bytes) return false;
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(offset));
    return static_cast<bool>(in_.read(reinterpret_cast<char*>(into), static_cast<std::streamsize>(bytes)));
  }

private:
  std::ifstream in_;
  std::uint64_t size_;
};

std::uint64_t big_endian(const std::uint8_t* at, std::size_t bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < bytes; ++i)
    value = (value << 8) | at[i];
  return value;
}

// Big-endian reads of a range of the file, in order, through a buffer; a read past the range's
// end fails and every later read fails too.
class Stream {
public:
  Stream(FileBytes& file, std::uint64_t begin, std::uint64_t end) : file_(file), pos_(begin), end_(end) {}

  bool ok() const { return ok_; }
  std::uint64_t remaining() const { return ok_ ? end_ - pos_ : 0; }

  std::uint64_t read(std::size_t bytes) {
    if (!ok_ || end_ - pos_ < bytes) return failed();
    if (pos_ < buffered_begin_ || pos_ + bytes > buffered_end_) {
      const std::size_t fill = static_cast<std::size_t>(std::min<std::uint64_t>(kStreamBuffer, end_ - pos_));
      buffer_.resize(fill);
      if (!file_.read_at(pos_, buffer_.data(), fill)) return failed();
      buffered_begin_ = pos_;
      buffered_end_ = pos_ + fill;
    }
    const std::uint64_t value = big_endian(buffer_.data() + (pos_ - buffered_begin_), bytes);
    pos_ += bytes;
    return value;
  }
  std::uint32_t u32() { return static_cast<std::uint32_t>(read(4)); }
  std::uint64_t u64() { return read(8); }
  void skip(std::uint64_t bytes) {
    if (!ok_ || end_ - pos_ < bytes) {
      failed();
      return;
    }
    pos_ += bytes;
  }

private:
  std::uint64_t failed() {
    ok_ = false;
    return 0;
  }
  FileBytes& file_;
  std::uint64_t pos_;
  std::uint64_t end_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t buffered_begin_ = 0;
  std::uint64_t buffered_end_ = 0;
  bool ok_ = true;
};

struct Box {
  std::string_view type;
  std::uint64_t offset = 0; // of its header
  std::uint64_t body = 0;   // where its body begins
  std::uint64_t end = 0;

  Stream stream(FileBytes& file) const { return Stream(file, body, end); }
};

// The header of the box at `offset` of [offset, end): a size of 0 ("to the end") reads as the rest
// of the range. `cut_short` when the range ends inside the header; none when it cannot be read.
struct BoxHeader {
  std::array<char, 4> type{};
  std::uint64_t size = 0;
  std::uint64_t header_size = kBoxHeader;
  bool cut_short = false;
};

std::optional<BoxHeader> read_box_header(FileBytes& file, std::uint64_t offset, std::uint64_t end) {
  const std::uint64_t left = end - offset;
  if (left < kBoxHeader) return BoxHeader{.cut_short = true};
  std::array<std::uint8_t, kLargeBoxHeader> bytes{};
  const std::size_t available = static_cast<std::size_t>(std::min<std::uint64_t>(kLargeBoxHeader, left));
  if (!file.read_at(offset, bytes.data(), available)) return std::nullopt;
  BoxHeader header;
  std::memcpy(header.type.data(), bytes.data() + 4, header.type.size());
  header.size = big_endian(bytes.data(), 4);
  if (header.size == 1) {
    if (available < kLargeBoxHeader) return BoxHeader{.cut_short = true};
    header.size = big_endian(bytes.data() + kBoxHeader, 8);
    header.header_size = kLargeBoxHeader;
  } else if (header.size == 0) {
    header.size = left;
  }
  return header;
}

// Calls `visit` for every box in [begin, end) of the file; stops at the first malformed header.
// Every box moves on by at least its header, so the walk ends within the range's size.
template <typename Visit> void for_each_box(FileBytes& file, std::uint64_t begin, std::uint64_t end, Visit&& visit) {
  std::uint64_t offset = begin;
  while (end - offset >= kBoxHeader) {
    const auto header = read_box_header(file, offset, end);
    if (!header || header->cut_short || header->size < header->header_size || header->size > end - offset) return;
    visit(Box{std::string_view(header->type.data(), header->type.size()), offset, offset + header->header_size,
              offset + header->size});
    offset += header->size;
  }
}

// What a sample table (stts, stsz) says of a track that is not fragmented.
struct SampleTable {
  bool have_times = false;
  bool have_sizes = false;
  std::uint64_t timed_samples = 0;
  std::uint64_t ticks = 0;
  std::uint64_t sized_samples = 0;
  std::uint64_t bytes = 0;
  bool fits = true; // false once a claim went beyond the file
};

struct Track {
  std::uint32_t timescale = 0;
  bool video = false;
  bool sound = false;
  SampleTable table;
  std::uint32_t default_duration = 0; // from the movie's fragment defaults
  std::uint32_t default_size = 0;
  std::uint64_t fragment_ticks = 0; // complete samples of the fragments seen so far
  bool cut = false;                 // a fragment sample lay past the end of the file

  // Ticks of the samples whose bytes the file holds.
  std::uint64_t table_ticks() const {
    const SampleTable& t = table;
    if (!t.have_times || !t.have_sizes || !t.fits || t.timed_samples != t.sized_samples) return 0;
    return t.ticks;
  }
};

using Tracks = std::map<std::uint32_t, Track>;

// The first bytes of a small box, enough for its fixed fields.
Stream leaf(FileBytes& file, const Box& box) {
  return Stream(file, box.body, std::min<std::uint64_t>(box.end, box.body + kLeafPrefix));
}

// Adds `b` to `a` unless the sum would pass `limit`.
bool add_within(std::uint64_t& a, std::uint64_t b, std::uint64_t limit) {
  if (b > limit || a > limit - b) return false;
  a += b;
  return true;
}

void read_stts(Stream body, std::uint64_t file_size, SampleTable& table) {
  body.skip(4);
  const std::uint32_t entries = body.u32();
  table.have_times = body.ok();
  for (std::uint32_t i = 0; i < entries && body.ok(); ++i) {
    const std::uint64_t count = body.u32();
    const std::uint64_t delta = body.u32();
    if (!body.ok()) break;
    // Every sample needs at least a byte of the file.
    if (!add_within(table.timed_samples, count, file_size)) {
      table.fits = false;
      return;
    }
    table.ticks += count * delta; // at most the file's size times 2^32: no overflow
  }
  if (!body.ok()) table.fits = false;
}

void read_stsz(Stream body, std::uint64_t file_size, SampleTable& table) {
  body.skip(4);
  const std::uint64_t uniform = body.u32();
  const std::uint64_t count = body.u32();
  table.have_sizes = body.ok();
  if (!body.ok() || count > file_size) {
    table.fits = false;
    return;
  }
  table.sized_samples = count;
  if (uniform != 0) {
    if (count > 0 && uniform > file_size / count) table.fits = false;
    table.bytes = uniform * count;
    return;
  }
  // One field per sample: the loop is bounded by the box's own bytes.
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t size = body.u32();
    if (!body.ok() || size == 0 || !add_within(table.bytes, size, file_size)) {
      table.fits = false;
      return;
    }
  }
}

void read_trak(FileBytes& file, const Box& trak, Tracks& tracks) {
  std::uint32_t id = 0;
  Track track;
  for_each_box(file, trak.body, trak.end, [&](const Box& box) {
    if (box.type == "tkhd") {
      Stream body = leaf(file, box);
      const auto version = body.read(1);
      body.skip(3);
      body.skip(version == 1 ? 16 : 8);
      id = body.u32();
      if (!body.ok()) id = 0;
    } else if (box.type == "mdia") {
      for_each_box(file, box.body, box.end, [&](const Box& inner) {
        if (inner.type == "mdhd") {
          Stream body = leaf(file, inner);
          const auto version = body.read(1);
          body.skip(3);
          body.skip(version == 1 ? 16 : 8);
          track.timescale = body.u32();
          if (!body.ok()) track.timescale = 0;
        } else if (inner.type == "hdlr") {
          Stream body = leaf(file, inner);
          body.skip(8);
          const std::uint64_t handler = body.read(4);
          track.video = body.ok() && handler == big_endian(reinterpret_cast<const std::uint8_t*>("vide"), 4);
          track.sound = body.ok() && handler == big_endian(reinterpret_cast<const std::uint8_t*>("soun"), 4);
        } else if (inner.type == "minf") {
          for_each_box(file, inner.body, inner.end, [&](const Box& info) {
            if (info.type != "stbl") return;
            for_each_box(file, info.body, info.end, [&](const Box& table) {
              if (table.type == "stts") read_stts(table.stream(file), file.size(), track.table);
              if (table.type == "stsz") read_stsz(table.stream(file), file.size(), track.table);
            });
          });
        }
      });
    }
  });
  if (id != 0) tracks[id] = track;
}

void read_moov(FileBytes& file, const Box& moov, Tracks& tracks, bool& fragmented) {
  for_each_box(file, moov.body, moov.end, [&](const Box& box) {
    if (box.type == "trak") read_trak(file, box, tracks);
  });
  // The fragment defaults refer to the tracks, so they are read once all tracks are known.
  for_each_box(file, moov.body, moov.end, [&](const Box& box) {
    if (box.type != "mvex") return;
    fragmented = true;
    for_each_box(file, box.body, box.end, [&](const Box& inner) {
      if (inner.type != "trex") return;
      Stream body = leaf(file, inner);
      body.skip(4);
      const std::uint32_t id = body.u32();
      body.skip(4);
      const std::uint32_t duration = body.u32();
      const std::uint32_t size = body.u32();
      if (auto found = tracks.find(id); body.ok() && found != tracks.end()) {
        found->second.default_duration = duration;
        found->second.default_size = size;
      }
    });
  });
}

// Where a run's data begins: `base` moved by a signed offset; none when that leaves the file.
std::optional<std::uint64_t> offset_in_file(std::uint64_t base, std::int32_t offset, std::uint64_t file_size) {
  if (base > file_size) return std::nullopt;
  if (offset < 0) {
    const std::uint64_t back = static_cast<std::uint64_t>(-static_cast<std::int64_t>(offset));
    if (back > base) return std::nullopt;
    return base - back;
  }
  const std::uint64_t forward = static_cast<std::uint64_t>(offset);
  if (forward > file_size - base) return std::nullopt;
  return base + forward;
}

// Adds the samples of one run whose bytes lie wholly inside the file; marks the track cut at
// the first that does not (or that claims no bytes at all). Returns where the run's data ends.
std::uint64_t read_trun(Stream body, std::uint64_t base, std::uint64_t data, std::uint32_t default_duration,
                        std::uint32_t default_size, std::uint64_t file_size, Track& track) {
  const std::uint32_t flags = body.u32() & kFlagsMask;
  const std::uint64_t count = body.u32();
  if (flags & kDataOffset) {
    const auto moved = offset_in_file(base, static_cast<std::int32_t>(body.u32()), file_size);
    if (!moved) {
      track.cut = true;
      return data;
    }
    data = *moved;
  }
  if (flags & kFirstSampleFlags) body.skip(kFieldBytes);
  if (!body.ok() || data > file_size) {
    track.cut = true;
    return data;
  }
  const std::uint64_t field_bytes =
      kFieldBytes * (((flags & kSampleDuration) ? 1 : 0) + ((flags & kSampleSize) ? 1 : 0) +
                     ((flags & kSampleFlags) ? 1 : 0) + ((flags & kCompositionOffset) ? 1 : 0));
  if (field_bytes == 0) {
    // Every sample alike: counted at once, as far as the file holds them.
    const std::uint64_t fit = default_size == 0 ? 0 : (file_size - data) / default_size;
    const std::uint64_t complete = std::min(count, fit);
    track.fragment_ticks += complete * default_duration;
    if (complete < count) track.cut = true;
    return data + complete * default_size;
  }
  // One set of fields per sample: bounded by the box's own bytes.
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint32_t duration = (flags & kSampleDuration) ? body.u32() : default_duration;
    const std::uint64_t size = (flags & kSampleSize) ? body.u32() : default_size;
    if (flags & kSampleFlags) body.skip(kFieldBytes);
    if (flags & kCompositionOffset) body.skip(kFieldBytes);
    if (!body.ok() || size == 0 || size > file_size - data) {
      track.cut = true;
      return data;
    }
    track.fragment_ticks += duration;
    data += size;
  }
  return data;
}

void read_traf(FileBytes& file, const Box& traf, std::uint64_t moof_offset, Tracks& tracks) {
  Track* track = nullptr;
  std::uint64_t base = moof_offset;
  std::uint32_t default_duration = 0;
  std::uint32_t default_size = 0;
  std::uint64_t next_data = moof_offset;
  for_each_box(file, traf.body, traf.end, [&](const Box& box) {
    if (box.type == "tfhd") {
      Stream body = leaf(file, box);
      const std::uint32_t flags = body.u32() & kFlagsMask;
      auto found = tracks.find(body.u32());
      if (!body.ok() || found == tracks.end()) return;
      track = &found->second;
      default_duration = track->default_duration;
      default_size = track->default_size;
      if (flags & kBaseDataOffset) base = body.u64();
      if (flags & kSampleDescription) body.skip(kFieldBytes);
      if (flags & kDefaultDuration) default_duration = body.u32();
      if (flags & kDefaultSize) default_size = body.u32();
      if (!body.ok()) track = nullptr;
      next_data = base;
    } else if (box.type == "trun" && track != nullptr && !track->cut) {
      next_data = read_trun(box.stream(file), base, next_data, default_duration, default_size, file.size(), *track);
    }
  });
}

double seconds_of(std::uint64_t ticks, std::uint32_t timescale) { return static_cast<double>(ticks) / timescale; }

} // namespace

std::optional<Mp4Video> probe_mp4_video(const std::filesystem::path& path) {
  std::error_code ec;
  const std::uint64_t file_size = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  FileBytes file(path, file_size);
  if (!file.is_open()) return std::nullopt;

  Tracks tracks;
  bool fragmented = false;
  bool seen_moov = false;
  for_each_box(file, 0, file_size, [&](const Box& box) {
    if (box.type == "moov") {
      read_moov(file, box, tracks, fragmented);
      seen_moov = true;
    } else if (box.type == "moof" && seen_moov) {
      fragmented = true;
      for_each_box(file, box.body, box.end, [&](const Box& child) {
        if (child.type == "traf") read_traf(file, child, box.offset, tracks);
      });
    }
  });

  std::optional<Mp4Video> video;
  std::optional<double> sound;
  for (const auto& [id, track] : tracks) {
    if (track.timescale == 0) continue;
    const std::uint64_t ticks = fragmented ? track.fragment_ticks : track.table_ticks();
    if (track.video && !video) video = Mp4Video{seconds_of(ticks, track.timescale), fragmented, std::nullopt};
    if (track.sound && !sound) sound = seconds_of(ticks, track.timescale);
  }
  if (video) video->sound_seconds = sound;
  return video;
}

std::optional<CutBox> cut_box_at_end(const std::filesystem::path& path) {
  std::error_code ec;
  const std::uint64_t file_size = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  FileBytes file(path, file_size);
  if (!file.is_open()) return std::nullopt;
  std::uint64_t offset = 0;
  while (offset < file_size) {
    const auto header = read_box_header(file, offset, file_size);
    if (!header) return std::nullopt;
    if (header->cut_short) return CutBox{offset, false};
    // A malformed header is no cut: what follows is not ours to judge.
    if (header->size < header->header_size) return std::nullopt;
    if (header->size > file_size - offset)
      return CutBox{offset, std::string_view(header->type.data(), header->type.size()) == "mdat"};
    offset += header->size;
  }
  return std::nullopt;
}

} // namespace morvelle
