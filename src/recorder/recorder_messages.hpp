#pragma once

// Texts the recording shows; the user reads them in Dutch.
namespace morvelle::recorder_text {

inline constexpr const char* kEncoderStartFailed = "kan FFmpeg-recorder niet starten";
inline constexpr const char* kClaimFailed = "kan opname-bestanden niet vergrendelen";
inline constexpr const char* kEncoderStdinMissing = "kan FFmpeg stdin niet openen";
inline constexpr const char* kWriterStopped = "FFmpeg writer is gestopt";
inline constexpr const char* kFrameMismatch = "frame past niet bij de opname";
inline constexpr const char* kWriterPanic = "Video writer-thread panic (mux gaat door met wat er is)";
inline constexpr const char* kWriterErrorPrefix = "Video writer-fout: ";
inline constexpr const char* kWriterErrorSuffix = " (mux gaat door met wat er is)";
inline constexpr const char* kRepeatsPrefix = "Opname stabilisatie: ";
inline constexpr const char* kRepeatsSuffix = " frames herhaald om de video/audio klok strak te houden.";
inline constexpr const char* kVideoEmptyPrefix = "video-bestand is leeg na opname: ";
// Only where the hardware encoder was used.
inline constexpr const char* kVideoEmptySuffix = " - controleer of de GPU-encoder (h264_nvenc) werkt";
inline constexpr const char* kFolderGonePrefix = "opnamemap bestaat niet meer: ";
inline constexpr const char* kNoAudioPrefix = "Geen audio-samples opgeslagen (";
inline constexpr const char* kNoAudioSuffix = ") - video wordt zonder geluid bewaard.";
inline constexpr const char* kRenameFailedPrefix = "kan video naar ";
inline constexpr const char* kRenameFailedSuffix = " hernoemen";
inline constexpr const char* kPartialUnwritablePrefix = "kan tussenbestand niet aanmaken: ";
inline constexpr const char* kMuxFailedPrefix = "Audio-mux mislukt (";
inline constexpr const char* kMuxFailedMiddle = "). Video zonder audio bewaard.";
inline constexpr const char* kVideoMuxFailedPrefix = "Video-mux mislukt (";
inline constexpr const char* kVideoMuxFailedMiddle = "). Video ongewijzigd bewaard.";
inline constexpr const char* kMuxLogPrefix = " Mux-log: ";
// A join that stopped making progress and was ended.
inline constexpr const char* kJoinStalled = "samenvoegen reageert niet meer";
inline constexpr const char* kSetKeptForRecovery =
    "video en geluid blijven staan, de volgende start maakt de opname af";
// A mux that reported success but whose file holds no playable video.
inline constexpr const char* kMuxNoVideo = "geen video in het resultaat";
// A mux that reported success but whose file holds less than it was given.
inline constexpr const char* kMuxVideoShort = "resultaat bevat niet de hele video";
inline constexpr const char* kMuxNoSound = "geen geluid in het resultaat";
inline constexpr const char* kMuxSoundShort = "resultaat bevat niet al het geluid";
inline constexpr const char* kRecoveredPrefix = "Opname hersteld: ";
inline constexpr const char* kRecoveredWithoutSoundPrefix = "Opname hersteld zonder geluid (samenvoegen mislukt: ";
inline constexpr const char* kSoundBesideSuffix = ". Het geluid staat er los naast.";
inline constexpr const char* kTidiedPrefix = "Opname was al klaar, restbestanden opgeruimd: ";
inline constexpr const char* kNotRecoveredPrefix = "Opname niet hersteld, bestanden blijven staan: ";
// A set whose final file does not hold what its sources hold.
inline constexpr const char* kJoinAgainPrefix = "Opname onvolledig, wordt opnieuw samengevoegd: ";
inline constexpr const char* kFinalNotOurs =
    "er staat al een ander .mp4-bestand met deze naam; verplaats het, dan maakt de volgende start de opname af";
inline constexpr const char* kFinalUnplayable =
    "het .mp4-bestand is onvolledig en de video ontbreekt; het geluid staat ernaast (zie de README om het toe te "
    "voegen)";
// Sets a recovery gives up on.
inline constexpr const char* kStillBeingWritten = "bestanden worden nog steeds beschreven";
inline constexpr const char* kLeftAtExit = "programma stopt, de volgende start maakt de opname af";

} // namespace morvelle::recorder_text
