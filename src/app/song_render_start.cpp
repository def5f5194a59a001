/*
 * Starts the program's song render: a job whose function picks the encoder, opens a GPU device of
 * its own, and renders the song with the job's hooks.
 */
#include "app/song_render_job.hpp"
#include "recorder/encoder_choice.hpp"

namespace morvelle {

Result<std::unique_ptr<SongRenderJob>> start_song_render_thread(const SongRenderOrder& order,
                                                                const std::filesystem::path& folder,
                                                                const std::filesystem::path& encoder_program) {
  return start_song_render_job(song_render_request(order, folder, encoder_program),
                               [](const RenderRequest& request, const RenderHooks& hooks) -> Result<RenderEnd> {
                                 // A copy, because the request is passed in as const and the
                                 // encoder has to be filled in.
                                 RenderRequest chosen = request;
                                 chosen.encoder = program_encoder_choice().choose(chosen.ffmpeg);
                                 // Checked after choosing the encoder and before opening the
                                 // device, so a cancel given in the meantime ends the render
                                 // without opening a GPU.
                                 if (hooks.cancelled()) return RenderEnd::Cancelled;
                                 // A device of its own: the window's stays with the frame loop.
                                 auto gpu = GpuContext::open_headless();
                                 // The device error ends the render as an error result.
                                 if (!gpu) return fail(gpu.error());
                                 return render_song(*gpu, chosen, hooks);
                               });
}

} // namespace morvelle
