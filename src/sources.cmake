# The runtime's sources, by platform. src/CMakeLists.txt builds the library from them; the fuzz
# targets' own build (fuzz/targets) builds them again with the fuzzer's instrumentation.

# The pure core, the same on every platform: the screen model, the renderer, the key decoder, the
# console, line input, the error report, the module format and its checks, the hand-over
# state's codec and its stamp.
set(TOKOS_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/console/console.cpp
  ${CMAKE_CURRENT_LIST_DIR}/console/cp437.cpp
  ${CMAKE_CURRENT_LIST_DIR}/console/key_decoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/console/line_input.cpp
  ${CMAKE_CURRENT_LIST_DIR}/console/renderer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/console/text_screen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/console/text_space.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lifecycle/coprocessor_setting.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lifecycle/error_report.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lifecycle/handoff_stamp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lifecycle/handoff_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lifecycle/module_checks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lifecycle/module_format.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lifecycle/run.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lifecycle/web_image.cpp)
# The Linux terminal: bytes out, the key wait, signals, the run's start and end, the hand-over by
# exec.
set(TOKOS_LINUX_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/platform/linux/adopted_modes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform/linux/code_image.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform/linux/coprocessor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform/linux/executable_image.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform/linux/execute.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform/linux/file_errors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform/linux/guardian.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform/linux/handoff_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform/linux/keyboard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform/linux/module_loader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform/linux/program_chain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform/linux/raw_modes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform/linux/restore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform/linux/runtime_note.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform/linux/signals.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform/linux/startup_check.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform/linux/terminal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform/linux/terminal_run.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform/linux/terminfo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform/linux/tones.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform/linux/write_all.cpp)
