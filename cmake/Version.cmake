# The one version of the project, which every program prints with --version.
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.hpp.in
               ${CMAKE_BINARY_DIR}/generated/project/version.hpp @ONLY)
