# A sanitizer build (MORVELLE_SANITIZE=address or thread) holds only tests that need no GPU and no
# window, with the program code below them built the same way: AddressSanitizer together with
# UndefinedBehaviorSanitizer, or ThreadSanitizer. Any report ends the test with a failure.
if(WIN32)
  message(FATAL_ERROR "MORVELLE_SANITIZE is for the Linux build")
endif()
if(MORVELLE_SANITIZE STREQUAL "address")
  set(sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
elseif(MORVELLE_SANITIZE STREQUAL "thread")
  set(sanitize_flags -fsanitize=thread)
else()
  message(FATAL_ERROR "MORVELLE_SANITIZE is address or thread, not '${MORVELLE_SANITIZE}'")
endif()
# -O1 keeps the tests quick under the checks; line tables are enough for the reports' stacks and
# compile far faster than full debug information.
add_compile_options(${sanitize_flags} -O1 -g1)
add_link_options(${sanitize_flags})

# What only draws or opens windows is left out, so nothing here links the GPU library except the
# renderer's own tests of its pure parts.
list(FILTER CORE_SOURCES EXCLUDE REGEX "/src/app/(app|services|window)\\.cpp$")
list(FILTER CORE_SOURCES EXCLUDE REGEX
     "/src/renderer/(blit_stage|gpu_context|gui_renderer|i420_converter|offscreen_renderer|reference_orbit_binding|renderer|window_surface_linux)\\.cpp$")
if(MORVELLE_SANITIZE STREQUAL "thread")
  # The threaded tests reach only the recorder, audio, a render's frame pipe, the finishing threads,
  # a dropped song's render thread and what lies below.
  list(FILTER CORE_SOURCES INCLUDE REGEX
       "/src/(audio|recorder|render|core|platform|common)/|/src/app/(finishing|outcome_texts|song_render_job)\\.cpp$")
endif()
set(SHADER_SOURCES)
