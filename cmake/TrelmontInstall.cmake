# What `cmake --install` puts under the prefix, and the Debian package made from it by
# `cpack -G DEB` (run in the build folder).
#
# bin/ holds trelmont, tlm and the stub TlApply.exe side by side: the programs look for the stub in
# their own folder. The desktop entry, the icon in the hicolor sizes and the MIME types of .tlm and
# .tlj files go under share/; Debian's triggers refresh the desktop, MIME and icon caches.
include(GNUInstallDirs)

install(TARGETS tlm RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET TlApply.exe)
  install(TARGETS TlApply.exe RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

if(TARGET trelmont)
  install(TARGETS trelmont RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  set(linux_dir ${PROJECT_SOURCE_DIR}/packaging/linux)
  install(FILES ${linux_dir}/trelmont.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${linux_dir}/trelmont-mime.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages
          RENAME trelmont.xml)
  foreach(size 16 24 32 48 64 128 256)
    install(FILES ${PROJECT_SOURCE_DIR}/src/ui/pictures/icons/trelmont-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME trelmont.png)
  endforeach()
endif()

# The Debian package.
set(CPACK_PACKAGE_NAME trelmont)
set(CPACK_PACKAGE_VENDOR "Trelmont")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Builds and applies patches that turn an old folder into a new one")
set(CPACK_PACKAGE_DESCRIPTION
    "Trelmont compares an old and a new folder and writes the changes into a patch file (.tlm),\n\
optionally split or self-extracting, and applies such patches to a folder after checking\n\
every file. The package holds the desktop program trelmont (Chinese interface), the\n\
command line tlm and the self-extracting stub.")
set(CPACK_PACKAGE_CONTACT "Trelmont developers <trelmont@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# dpkg-shlibdeps (dpkg-dev) names the libraries the programs link, with their versions; without it
# the list is written out. The dialogs' CJK font is always named.
find_program(TRELMONT_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(TRELMONT_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-noto-cjk")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "libqt6widgets6 (>= 6.2), libqt6gui6 (>= 6.2), libqt6core6 (>= 6.2), zlib1g, libisal2, fonts-noto-cjk")
endif()
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "shared-mime-info, desktop-file-utils, hicolor-icon-theme")
set(CPACK_GENERATOR DEB)
include(CPack)
