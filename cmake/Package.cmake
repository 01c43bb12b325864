# The Debian package (cpack -G DEB in a build tree): klc, klang, the platform's DOS
# programs, the man pages, the bash completions and the user unit, at the paths
# `cmake --install` uses, with the copyright file and the changelog Debian wants. The
# dependencies on the run-time libraries (ncursesw, liblhasa, libstdc++, libc) come from
# dpkg-shlibdeps, so they follow what the binaries really link.
set(KLC_PACKAGE_CONTACT "KLC developers <klc@example.org>" CACHE STRING
    "Maintainer of the Debian package: a name and an address in angle brackets")
set(KLC_PACKAGE_RELEASE 1 CACHE STRING "Debian revision of the package")

set(CPACK_PACKAGE_NAME klc)
set(CPACK_PACKAGE_VENDOR "KLC")
set(CPACK_PACKAGE_CONTACT "${KLC_PACKAGE_CONTACT}")
# The synopsis and each line below it stay under 80 columns in the control file.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "controller of the KLANG resident music player on an emulated PC-98")
set(CPACK_PACKAGE_DESCRIPTION
    "klc lists the MDT and MDC songs (plain or in LZH archives) that the resident\n\
player klang can reach, and loads, replaces, deletes and plays them in its\n\
buffers, on an emulated PC-98 in the terminal. klang, the player daemon, and\n\
the lha front end come with it.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${KLC_PACKAGE_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# A plain `cmake --install` leaves out the files only a Debian package has: the
# package takes the install of every component plus the component "debian".
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${PROJECT_BINARY_DIR};${PROJECT_NAME};ALL;/"
    "${PROJECT_BINARY_DIR};${PROJECT_NAME};debian;/")
include(CPack)

install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The changelog names the package's own version and maintainer.
set(KLC_DEBIAN_VERSION "${PROJECT_VERSION}-${KLC_PACKAGE_RELEASE}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.Debian.in
    ${PROJECT_BINARY_DIR}/packaging/changelog.Debian @ONLY)
klc_install_gzipped(FILE ${PROJECT_BINARY_DIR}/packaging/changelog.Debian
    DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME klc
    COMPONENT debian EXCLUDE_FROM_ALL)
