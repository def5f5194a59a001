# The tests of a sanitizer build (see cmake/Sanitize.cmake), named as in the main build.
set(sanitizer_dir ${CMAKE_CURRENT_LIST_DIR})

if(MORVELLE_SANITIZE STREQUAL "address")
  # Every test folder whose tests run without a GPU, a window or the whole program, less the
  # files in them that need one of those (the start-up's tests link the whole program).
  set(sanitized_folders app audio common core platform recorder render renderer ui)
  set(needs_more
      app/app_test.cpp
      app/main_window_test.cpp
      app/song_drop_window_test.cpp
      app/startup_error_test.cpp
      render/disk_full_test.cpp
      render/render_tool_test.cpp
      render/song_render_test.cpp
      renderer/gpu_errors_test.cpp
      renderer/i420_conversion_test.cpp
      renderer/offscreen_gpu_test.cpp
      renderer/snapshot_tool_test.cpp)
  set(sanitized_sources)
  foreach(folder ${sanitized_folders})
    file(GLOB sources CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
    list(APPEND sanitized_sources ${sources})
  endforeach()
  list(REMOVE_ITEM sanitized_sources ${needs_more})
else()
  # The threads that share state: the frame queue and the writer between the frame loop and the
  # writer thread, the audio state and the capture loop between capture and frame loop, the
  # session log between every thread that prints, the screen saver inhibit and its bus thread, a
  # render's frame pipe between its frame loop and the thread that feeds the encoder, the
  # finishing threads and the frame loop, a finish against its writer and children, and a dropped
  # song's render thread against the frame loop.
  set(sanitized_sources
      app/finishing_test.cpp
      app/song_render_job_test.cpp
      audio/analysis_test.cpp
      audio/capture_switch_test.cpp
      audio/pulse_capture_test.cpp
      audio/tap_test.cpp
      common/session_log_test.cpp
      platform/screensaver_inhibit_test.cpp
      recorder/frame_queue_test.cpp
      recorder/recorder_finish_test.cpp
      recorder/writer_test.cpp
      render/frame_pipe_test.cpp)
endif()

# One test program per folder, as in the main build.
set(sanitized_folders)
foreach(source ${sanitized_sources})
  get_filename_component(folder ${source} DIRECTORY)
  list(APPEND sanitized_folders ${folder})
  list(APPEND sources_of_${folder} ${CMAKE_CURRENT_SOURCE_DIR}/${source})
endforeach()
list(REMOVE_DUPLICATES sanitized_folders)
foreach(name ${sanitized_folders})
  add_executable(tests_${name} ${sources_of_${name}} ${sanitizer_dir}/default_options.cpp)
  target_compile_definitions(tests_${name} PRIVATE MORVELLE_SANITIZER_DIR="${sanitizer_dir}")
  target_link_libraries(tests_${name} PRIVATE morvelle_test_support GTest::gtest_main)
  if(name STREQUAL "renderer")
    # The pure parts of the renderer live in files that also talk to the GPU.
    target_link_libraries(tests_${name} PRIVATE wgpu_native)
  endif()
  if(name STREQUAL "ui")
    target_compile_definitions(tests_${name} PRIVATE MORVELLE_PROJECT_VERSION="${PROJECT_VERSION}")
  endif()
  add_dependencies(tests_${name} ${TEST_PROGRAM_TARGETS})
  set(serial FALSE)
  if(name STREQUAL "audio")
    set(serial TRUE)
  endif()
  gtest_discover_tests(tests_${name} TEST_PREFIX "${name}." DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT 600 RUN_SERIAL ${serial})
endforeach()
