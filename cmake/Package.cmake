# The Debian package (cpack -G DEB in a build tree): klc, klang, the platform's DOS
# programs and the man pages, at the paths `cmake --install` uses. The dependencies on
# the run-time libraries (ncursesw, liblhasa, libstdc++, libc) come from
# dpkg-shlibdeps, so they follow what the binaries really link.
set(CPACK_PACKAGE_NAME klc)
set(CPACK_PACKAGE_VENDOR "KLC")
set(CPACK_PACKAGE_CONTACT "KLC developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "controller of the KLANG resident music player on an emulated PC-98")
set(CPACK_PACKAGE_DESCRIPTION
    "klc lists the MDT and MDC songs (plain or in LZH archives) that the resident player\n\
klang can reach, and loads, replaces, deletes and plays them in its buffers, on an\n\
emulated PC-98 in the terminal. klang, the player daemon, and the lha front end come\n\
with it.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
