# cpack -G DEB (make deb): a Debian package of the installed files, its dependencies found by
# dpkg-shlibdeps.
set(CPACK_PACKAGE_NAME tokos)
set(CPACK_PACKAGE_VENDOR "tokos")
set(CPACK_PACKAGE_CONTACT "tokos maintainers <contact@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "introduction to a set of programs for interest calculations")
# One string (separate quoted pieces would make a list, and its `;` would show in the package).
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "tokos-intro shows a title screen and a page on what an interest problem\n"
  "needs, on the terminal, and hands over to the next program of the set,\n"
  "tt_l, in the same process. tokos-mkchn packs programs into modules for\n"
  "that hand-over; the runtime library and its headers build such programs.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://example.org/tokos")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/build" "/\\\\.git")
include(CPack)
