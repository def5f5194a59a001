#pragma once

// The MP4 boxes the fake encoders write and the tests build files from: enough structure for the
// program to find a video track and its length, with any text the test wants in the media data.

#include <cstdint>
#include <string>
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

// A track with handler `handler` ("vide", "soun"); `duration` in `timescale` units (0 for the
// empty moov of a fragmented file).
inline Bytes trak(std::uint32_t id, const char* handler, std::uint32_t timescale, std::uint64_t duration,
                  std::uint8_t version = 0) {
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
  return box("trak", full_box("tkhd", version, 3, tkhd_body) +
                         box("mdia", full_box("mdhd", version, 0, mdhd_body) + full_box("hdlr", 0, 0, hdlr_body)));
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

// `frames` samples of 1/fps s; `payload` goes into the first one.
inline Bytes fragment_of_frames(std::uint32_t sequence, std::uint64_t frames, std::uint32_t fps, const Bytes& payload) {
  std::vector<std::uint32_t> sizes(frames, 0);
  if (!sizes.empty()) sizes.front() = static_cast<std::uint32_t>(payload.size());
  return fragment(sequence, sizes, 1, frames == 0 ? Bytes() : payload);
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
