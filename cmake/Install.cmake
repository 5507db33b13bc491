# Where a build goes when installed: the programs, the runtime with its headers, a CMake package
# and a pkg-config file for the programs of the set built on it, the man pages, the example.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set_target_properties(tokos_runtime PROPERTIES OUTPUT_NAME tokos EXPORT_NAME runtime)
target_include_directories(tokos_runtime PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/tokos>)

install(TARGETS tokos-intro tokos-mkchn RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The start-up part of standalone programs: tokos-mkchn looks for it here.
install(TARGETS tokos-standalone RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/tokos)
# The example next program, packed as `make run` packs it (its mode kept): the set runs from the
# installed tree with `cd <prefix>/libexec/tokos && tokos-intro`. Code for this machine, so under
# libexec rather than share.
install(DIRECTORY ${CMAKE_BINARY_DIR}/demo/ DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/tokos
        USE_SOURCE_PERMISSIONS FILES_MATCHING PATTERN tt_l.CHN)
install(TARGETS tokos_runtime EXPORT tokosTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
# The runtime's face for a next program: the run and the hand-over onward, the console, line
# input, the error numbers and texts; and only what those headers include themselves. The rest
# (the platform, the loader, the hand-over state) is the runtime's own.
set(TOKOS_API_HEADERS
  lifecycle/run.hpp lifecycle/program_chain.hpp
  console/console.hpp console/line_input.hpp console/error_number.hpp console/text_space.hpp
  # what they include
  console/byte_sink.hpp console/cp437.hpp console/key.hpp console/key_source.hpp
  console/key_wait.hpp console/renderer.hpp console/terminal_size.hpp console/text_screen.hpp
  console/tone_device.hpp console/tone_queue.hpp)
foreach(header ${TOKOS_API_HEADERS})
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/src/${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tokos/${folder})
endforeach()

install(EXPORT tokosTargets NAMESPACE tokos:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/tokos)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/tokosConfig.cmake.in
  ${CMAKE_BINARY_DIR}/tokosConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/tokos
  PATH_VARS CMAKE_INSTALL_BINDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/tokosConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/tokosConfig.cmake ${CMAKE_BINARY_DIR}/tokosConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/tokos)
file(RELATIVE_PATH TOKOS_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
configure_file(${CMAKE_CURRENT_LIST_DIR}/tokos.pc.in ${CMAKE_BINARY_DIR}/tokos.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/tokos.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Manual pages and the changelog are installed compressed, as Debian has them.
find_program(TOKOS_GZIP gzip REQUIRED)
function(tokos_install_gzipped source destination name)
  set(compressed ${CMAKE_BINARY_DIR}/packaging/${name}.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
    COMMAND ${TOKOS_GZIP} -9nc ${source} > ${compressed}
    DEPENDS ${source})
  add_custom_target(gzip_${name} ALL DEPENDS ${compressed})
  install(FILES ${compressed} DESTINATION ${destination})
endfunction()
tokos_install_gzipped(${PROJECT_SOURCE_DIR}/man/tokos-intro.1 ${CMAKE_INSTALL_MANDIR}/man1 tokos-intro.1)
tokos_install_gzipped(${PROJECT_SOURCE_DIR}/man/tokos-mkchn.1 ${CMAKE_INSTALL_MANDIR}/man1 tokos-mkchn.1)
tokos_install_gzipped(${PROJECT_SOURCE_DIR}/packaging/changelog ${CMAKE_INSTALL_DOCDIR} changelog)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME tokos)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/tt_l/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/tt_l
        FILES_MATCHING PATTERN "*.cpp" PATTERN "*.hpp" PATTERN CMakeLists.txt)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/module-format.md
              ${PROJECT_SOURCE_DIR}/docs/next-program.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
