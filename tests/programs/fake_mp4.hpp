#pragma once

// The MP4 boxes the fake encoders write and the tests build files from: enough structure for the
// program to find a video track and its length, with any text the test wants in the media data.

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace fake_mp4 {

using Bytes = std::string;

// `value` big-endian in `bytes` bytes; those above its eight are zero.
inline void put(Bytes& out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i)
    out += static_cast<char>(i < 8 ? (value >> (8 * i)) & 0xFF : 0);
}

inline Bytes box(const char* type, const Bytes& body) {
  Bytes out;
  put(out, 8 + body.size(), 4);
  out += std::string(type, 4);
  return out + body;
}

// A box whose 32-bit size field is 1, with the real size in 64 bits after the type.
inline Bytes large_box(const char* type, const Bytes& body) {
  Bytes out;
  put(out, 1, 4);
  out += std::string(type, 4);
  put(out, 16 + body.size(), 8);
  return out + body;
}

inline Bytes full_box(const char* type, std::uint8_t version, std::uint32_t flags, const Bytes& body) {
  Bytes head;
  put(head, version, 1);
  put(head, flags, 3);
  return box(type, head + body);
}

inline Bytes ftyp() { return box("ftyp", "isom" + Bytes(4, '\0') + "isomiso6mp41"); }

// The boxes of a sample table: times (count, ticks each) and sizes (`uniform`, or one per sample
// when it is 0).
inline Bytes stts(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& runs) {
  Bytes body;
  put(body, runs.size(), 4);
  for (const auto& [count, delta] : runs) {
    put(body, count, 4);
    put(body, delta, 4);
  }
  return full_box("stts", 0, 0, body);
}
inline Bytes stsz(std::uint32_t uniform, std::uint32_t count, const std::vector<std::uint32_t>& sizes = {}) {
  Bytes body;
  put(body, uniform, 4);
  put(body, count, 4);
  for (const std::uint32_t size : sizes)
    put(body, size, 4);
  return full_box("stsz", 0, 0, body);
}

// A track with handler `handler` ("vide", "soun") and the given sample table boxes.
inline Bytes trak_with_table(std::uint32_t id, const char* handler, std::uint32_t timescale, std::uint64_t duration,
                             const Bytes& table, std::uint8_t version = 0) {
  Bytes tkhd_body, mdhd_body, hdlr_body;
  put(tkhd_body, 0, version == 1 ? 16 : 8); // creation, modification
  put(tkhd_body, id, 4);
  put(tkhd_body, 0, 4 + (version == 1 ? 8 : 4) + 60); // reserved, duration and the rest
  put(mdhd_body, 0, version == 1 ? 16 : 8);
  put(mdhd_body, timescale, 4);
  put(mdhd_body, duration, version == 1 ? 8 : 4);
  put(mdhd_body, 0, 4); // language, pre_defined
  put(hdlr_body, 0, 4);
  hdlr_body += std::string(handler, 4);
  put(hdlr_body, 0, 12);
  hdlr_body += "fake";
  hdlr_body += '\0';
  const Bytes minf = box("minf", box("stbl", table));
  return box("trak",
             full_box("tkhd", version, 3, tkhd_body) +
                 box("mdia", full_box("mdhd", version, 0, mdhd_body) + full_box("hdlr", 0, 0, hdlr_body) + minf));
}

// A track lasting `duration` in `timescale` units (0 for the empty moov of a fragmented file):
// one sample of one byte, so any file holds it.
inline Bytes trak(std::uint32_t id, const char* handler, std::uint32_t timescale, std::uint64_t duration,
                  std::uint8_t version = 0) {
  const Bytes table =
      duration > 0 ? stts({{1, static_cast<std::uint32_t>(duration)}}) + stsz(1, 1) : stts({}) + stsz(1, 0);
  return trak_with_table(id, handler, timescale, duration, table, version);
}

inline Bytes trex(std::uint32_t id, std::uint32_t default_duration = 0, std::uint32_t default_size = 0) {
  Bytes body;
  put(body, id, 4);
  put(body, 1, 4);
  put(body, default_duration, 4);
  put(body, default_size, 4);
  put(body, 0, 4);
  return full_box("trex", 0, 0, body);
}

// ftyp and an empty moov announcing fragments, with one video track (id 1).
inline Bytes fragmented_header(std::uint32_t timescale) {
  return ftyp() + box("moov", trak(1, "vide", timescale, 0) + box("mvex", trex(1)));
}

// One fragment of track `id`: a moof whose samples each last `duration` and have the given sizes,
// and the mdat holding `payload` (which must be as long as the sizes add up to). The data offset
// counts from the moof, as the encoder writes it.
inline Bytes fragment(std::uint32_t sequence, const std::vector<std::uint32_t>& sizes, std::uint32_t duration,
                      const Bytes& payload, std::uint32_t id = 1) {
  constexpr std::uint32_t kDefaultBaseIsMoof = 0x020000, kDefaultDuration = 0x08;
  constexpr std::uint32_t kDataOffset = 0x001, kSampleSize = 0x200;
  Bytes mfhd_body, tfhd_body, trun_body;
  put(mfhd_body, sequence, 4);
  put(tfhd_body, id, 4);
  put(tfhd_body, duration, 4);
  put(trun_body, sizes.size(), 4);
  const std::size_t trun_size = 12 + 4 + 4 + 4 * sizes.size();
  const std::size_t traf_size = 8 + (12 + 8) + trun_size;
  const std::size_t moof_size = 8 + 16 + traf_size;
  put(trun_body, moof_size + 8, 4); // the samples start right after the mdat's header
  for (const std::uint32_t size : sizes)
    put(trun_body, size, 4);
  const Bytes moof = box("moof", full_box("mfhd", 0, 0, mfhd_body) +
                                     box("traf", full_box("tfhd", 0, kDefaultBaseIsMoof | kDefaultDuration, tfhd_body) +
                                                     full_box("trun", 0, kDataOffset | kSampleSize, trun_body)));
  return moof + box("mdat", payload);
}

// Values of the given byte widths, big-endian, one after the other.
inline Bytes fields(std::initializer_list<std::pair<std::uint64_t, int>> values) {
  Bytes out;
  for (const auto& [value, bytes] : values)
    put(out, value, bytes);
  return out;
}

// One fragment of track 1 whose header and run are written field by field, for claims no encoder
// makes: `tfhd_fields` and `trun_fields` follow the flags given.
inline Bytes run_fragment(std::uint32_t tfhd_flags, const Bytes& tfhd_fields, std::uint32_t trun_flags,
                          std::uint32_t count, const Bytes& trun_fields, const Bytes& media) {
  const Bytes moof =
      box("moof", full_box("mfhd", 0, 0, fields({{1, 4}})) +
                      box("traf", full_box("tfhd", 0, tfhd_flags, fields({{1, 4}}) + tfhd_fields) +
                                      full_box("trun", 0, trun_flags, fields({{count, 4}}) + trun_fields)));
  return moof + box("mdat", media);
}

// `frames` samples of 1/fps s; `payload` goes into the first one, every other holds one byte.
inline Bytes fragment_of_frames(std::uint32_t sequence, std::uint64_t frames, std::uint32_t fps, const Bytes& payload,
                                std::uint32_t id = 1) {
  std::vector<std::uint32_t> sizes(frames, 1);
  if (!sizes.empty()) sizes.front() = static_cast<std::uint32_t>(std::max<std::size_t>(payload.size(), 1));
  const Bytes first = payload.empty() ? Bytes(1, '\0') : payload;
  return fragment(sequence, sizes, 1, frames == 0 ? Bytes() : first + Bytes(frames - 1, '\0'), id);
}

// The timescale that makes one frame last one tick.
inline std::uint32_t frame_timescale(std::uint32_t fps) { return fps == 0 ? 1 : fps; }

// A whole fragmented video of `frames` frames at `fps` with `payload` in its media data.
inline Bytes fragmented_video(std::uint64_t frames, std::uint32_t fps, const Bytes& payload) {
  Bytes out = fragmented_header(frame_timescale(fps));
  if (frames > 0) out += fragment_of_frames(1, frames, fps, payload);
  return out;
}

} // namespace fake_mp4
