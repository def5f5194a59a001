#include "recorder/recording_fault.hpp"

namespace morvelle {

std::optional<std::string> recording_fault(const VideoSideEnd& end) {
  // An encoder that could not be waited for tells nothing either way.
  const bool encoder_failed = end.encoder && !end.encoder->success();
  // We ended it, so how it ended says nothing more.
  if (end.encoder_hung) return kEncoderHung;
  if (!end.writer_failed && !encoder_failed) return std::nullopt;
  // A killed encoder was killed, whatever the disk looks like.
  if (end.encoder && !end.encoder->exited)
    return "video-encoder afgebroken door signaal " + std::to_string(end.encoder->signal);
  if (end.disk_full) return "schijf vol";
  if (end.writer_panicked) return "video-writer door een interne fout gestopt";
  if (end.encoder && end.encoder->code != 0)
    return "video-encoder gestopt met exit status " + std::to_string(end.encoder->code);
  return "video-encoder voortijdig gestopt";
}

} // namespace morvelle
