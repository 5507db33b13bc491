# The page: the introduction and the example next program built to WebAssembly on the web
# platform, and the site around them in ${CMAKE_BINARY_DIR}/site: index.html, the host script,
# xterm.js from npm (by the committed lock file), the font, the programs, and tt_l.CHN packed by
# the terminal build's packer.
set(TOKOS_MKCHN "${PROJECT_SOURCE_DIR}/build/bin/tokos-mkchn" CACHE FILEPATH
    "The packer of the terminal build, which packs the page's tt_l.CHN")
option(TOKOS_WEB_ASYNCIFY
       "The key wait by ASYNCIFY; OFF builds for JSPI, the host wrapping the waiting imports" ON)
set(TOKOS_FONT "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf" CACHE FILEPATH
    "DejaVu Sans Mono, from fonts-dejavu-core, cut down to code page 437 for the page")

set(web ${CMAKE_CURRENT_SOURCE_DIR}/platform/web)
set(page ${PROJECT_SOURCE_DIR}/web)
set(site ${CMAKE_BINARY_DIR}/site)

add_library(tokos_runtime STATIC ${TOKOS_CORE_SOURCES}
  platform/web/web_devices.cpp
  platform/web/web_keyboard.cpp
  platform/web/web_run.cpp)
target_include_directories(tokos_runtime PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
tokos_warnings(tokos_runtime)

# Every program of the page: a module its loader makes with TokosProgram, main called by the host.
set(TOKOS_WEB_WAITS
  tokos_host_wait tokos_host_sleep tokos_host_fetch tokos_host_fetch_hold tokos_host_fetch_to_end
  tokos_host_prepare_next tokos_host_hand_over
  tokos_host_end)
list(JOIN TOKOS_WEB_WAITS "," waits)
set(TOKOS_WEB_LINK
  -sMODULARIZE=1 -sEXPORT_NAME=TokosProgram -sENVIRONMENT=web -sALLOW_MEMORY_GROWTH=1
  -sINVOKE_RUN=0 -sEXPORTED_RUNTIME_METHODS=[callMain] -sFILESYSTEM=0 -sEXIT_RUNTIME=0
  --js-library=${web}/host_imports.js)
if(TOKOS_WEB_ASYNCIFY)
  list(APPEND TOKOS_WEB_LINK -sASYNCIFY=1 -sASYNCIFY_STACK_SIZE=16384 "-sASYNCIFY_IMPORTS=[${waits}]")
endif()

function(tokos_web_program target)
  set_target_properties(${target} PROPERTIES SUFFIX ".js")
  target_link_libraries(${target} PRIVATE tokos_runtime)
  target_link_options(${target} PRIVATE ${TOKOS_WEB_LINK})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${web}/host_imports.js)
  tokos_warnings(${target})
endfunction()

tokos_web_program(tokos-intro)

# Whatever the example holds, as the terminal build takes it.
file(GLOB tt_l_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/examples/tt_l/*.cpp)
list(FILTER tt_l_sources EXCLUDE REGEX "_test\\.cpp$")
add_executable(tt_l ${tt_l_sources})
target_include_directories(tt_l PRIVATE ${PROJECT_SOURCE_DIR}/examples)
tokos_web_program(tt_l)

# xterm.js (and playwright-core, for the browser test) from npm, by the lock file.
set(npm ${CMAKE_BINARY_DIR}/npm)
configure_file(${page}/package.json ${npm}/package.json COPYONLY)
configure_file(${page}/package-lock.json ${npm}/package-lock.json COPYONLY)
set(xterm ${npm}/node_modules/@xterm/xterm)
add_custom_command(OUTPUT ${xterm}/lib/xterm.js ${xterm}/css/xterm.css
  COMMAND npm ci --no-audit --no-fund --prefix ${npm}
  DEPENDS ${page}/package-lock.json
  WORKING_DIRECTORY ${npm}
  COMMENT "Installing xterm.js from npm into ${npm}")

set(bin ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
add_custom_command(OUTPUT ${site}/DejaVuSansMono-cp437.woff2
  COMMAND ${CMAKE_COMMAND} -E make_directory ${site}
  COMMAND /usr/bin/python3 ${page}/subset_font.py ${PROJECT_SOURCE_DIR}/src/console/cp437.hpp
          ${TOKOS_FONT} ${site}/DejaVuSansMono-cp437.woff2
  DEPENDS ${page}/subset_font.py ${PROJECT_SOURCE_DIR}/src/console/cp437.hpp ${TOKOS_FONT}
  COMMENT "Cutting DejaVu Sans Mono down to code page 437")
add_custom_command(OUTPUT ${site}/tt_l.CHN
  COMMAND ${CMAKE_COMMAND} -E make_directory ${site}
  COMMAND ${TOKOS_MKCHN} --loader ${bin}/tt_l.js ${bin}/tt_l.wasm -o ${site}/tt_l.CHN
  DEPENDS tt_l ${TOKOS_MKCHN}
  COMMENT "Packing the example tt_l for the page into ${site}/tt_l.CHN")

set(copied ${page}/index.html ${page}/host.js ${xterm}/lib/xterm.js ${xterm}/css/xterm.css)
add_custom_command(OUTPUT ${site}/.copied
  COMMAND ${CMAKE_COMMAND} -E make_directory ${site}
  COMMAND ${CMAKE_COMMAND} -E copy ${copied} ${bin}/tokos-intro.js ${bin}/tokos-intro.wasm ${site}
  COMMAND ${CMAKE_COMMAND} -E copy ${xterm}/LICENSE ${site}/xterm.js-LICENSE.txt
  COMMAND ${CMAKE_COMMAND} -E copy /usr/share/doc/fonts-dejavu-core/copyright
          ${site}/DejaVuSansMono-LICENSE.txt
  COMMAND ${CMAKE_COMMAND} -E touch ${site}/.copied
  DEPENDS ${copied} tokos-intro
  COMMENT "Assembling the site in ${site}")
add_custom_target(site ALL
  DEPENDS ${site}/.copied ${site}/tt_l.CHN ${site}/DejaVuSansMono-cp437.woff2)
