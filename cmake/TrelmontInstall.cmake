# What `cmake --install` puts under the prefix, and the two Debian packages made from it by
# `cpack -G DEB` (run in the build folder; scripts/package.sh builds them the Debian way).
#
#   trelmont-cli  bin/tlm, lib/trelmont/TlApply.exe (the programs look for the stub in their own
#                 folder, then in ../lib/trelmont), the man pages of both, bash completion; no Qt.
#   trelmont      bin/trelmont, its man page, the desktop entry, the AppStream metainfo, the icon
#                 in the hicolor sizes and the MIME types of .tlm and .tlj files; depends on
#                 trelmont-cli. Debian's triggers refresh the desktop, MIME and icon caches.
include(GNUInstallDirs)

set(linux_dir ${PROJECT_SOURCE_DIR}/packaging/linux)
set(debian_dir ${PROJECT_SOURCE_DIR}/packaging/debian)
set(TRELMONT_DEB_REVISION 1)
set(TRELMONT_DEB_VERSION ${PROJECT_VERSION}-${TRELMONT_DEB_REVISION})

# Man pages and changelogs are installed compressed as Debian wants them (gzip -9n: no name or
# time stamp inside, so the packages are reproducible).
find_program(TRELMONT_GZIP gzip REQUIRED)
set(compressed_dir ${CMAKE_BINARY_DIR}/compressed)
function(tlm_gzip source name out)
  set(target ${compressed_dir}/${name}.gz)
  add_custom_command(OUTPUT ${target}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${compressed_dir}
                     COMMAND ${TRELMONT_GZIP} -9nc ${source} > ${target}
                     DEPENDS ${source} VERBATIM)
  set(${out} ${target} PARENT_SCOPE)
endfunction()
tlm_gzip(${PROJECT_SOURCE_DIR}/packaging/man/tlm.1 tlm.1 man_tlm)
tlm_gzip(${PROJECT_SOURCE_DIR}/packaging/man/TlApply.exe.1 TlApply.exe.1 man_stub)
tlm_gzip(${PROJECT_SOURCE_DIR}/packaging/man/trelmont.1 trelmont.1 man_trelmont)
tlm_gzip(${debian_dir}/changelog changelog.Debian changelog_gz)
add_custom_target(trelmont_compressed_docs ALL
                  DEPENDS ${man_tlm} ${man_stub} ${man_trelmont} ${changelog_gz})

# --- trelmont-cli -----------------------------------------------------------------------------
set(doc_cli ${CMAKE_INSTALL_DATADIR}/doc/trelmont-cli)
install(TARGETS tlm RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT cli)
if(TARGET TlApply.exe)
  install(TARGETS TlApply.exe RUNTIME DESTINATION lib/trelmont COMPONENT cli)
endif()
install(FILES ${man_tlm} ${man_stub} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT cli)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/bash-completion/tlm
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT cli)
install(FILES ${debian_dir}/copyright ${changelog_gz} DESTINATION ${doc_cli} COMPONENT cli)
install(FILES ${debian_dir}/trelmont-cli.lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME trelmont-cli COMPONENT cli)

# --- trelmont ---------------------------------------------------------------------------------
if(TARGET trelmont)
  set(doc_gui ${CMAKE_INSTALL_DATADIR}/doc/trelmont)
  install(TARGETS trelmont RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT desktop)
  install(FILES ${man_trelmont} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT desktop)
  install(FILES ${linux_dir}/trelmont.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
          COMPONENT desktop)
  install(FILES ${linux_dir}/org.example.Trelmont.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT desktop)
  install(FILES ${linux_dir}/trelmont-mime.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages
          RENAME trelmont.xml COMPONENT desktop)
  foreach(size 16 24 32 48 64 128 256)
    install(FILES ${PROJECT_SOURCE_DIR}/src/ui/pictures/icons/trelmont-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME trelmont.png COMPONENT desktop)
  endforeach()
  install(FILES ${debian_dir}/copyright ${changelog_gz} DESTINATION ${doc_gui} COMPONENT desktop)
  install(FILES ${debian_dir}/trelmont.lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME trelmont COMPONENT desktop)
endif()

# --- the Debian packages ------------------------------------------------------------------------
set(CPACK_PACKAGE_NAME trelmont)
set(CPACK_PACKAGE_VENDOR "Trelmont")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${TRELMONT_DEB_REVISION})
set(CPACK_PACKAGE_CONTACT "Trelmont developers <trelmont@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL cli desktop)
set(CPACK_COMPONENTS_GROUPING IGNORE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://example.org/trelmont")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

set(CPACK_DEBIAN_CLI_PACKAGE_NAME trelmont-cli)
set(CPACK_DEBIAN_CLI_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_CLI_DESCRIPTION
    "build and apply folder patches from the command line\n\
Trelmont compares an old and a new folder and writes the changes into a\n\
patch file (.tlm), optionally split or self-extracting, and applies such\n\
patches to a folder after checking every file: nothing changes unless every\n\
check passes.\n\
.\n\
This package holds the command line tlm, for scripts and machines without a\n\
display, and the stub TlApply.exe of self-extracting patches.")
set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME trelmont)
set(CPACK_DEBIAN_DESKTOP_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_DESKTOP_DESCRIPTION
    "build and apply folder patches (desktop program)\n\
Trelmont compares an old and a new folder and writes the changes into a\n\
patch file (.tlm), optionally split or self-extracting, and applies such\n\
patches to a folder after checking every file: nothing changes unless every\n\
check passes.\n\
.\n\
This package holds the desktop program trelmont (Qt, Chinese interface) with\n\
an expert mode and a wizard.")
set(CPACK_DEBIAN_DESKTOP_PACKAGE_RECOMMENDS "shared-mime-info, desktop-file-utils, hicolor-icon-theme")

# dpkg-shlibdeps (dpkg-dev) names the libraries the programs link, with their versions; without it
# the lists are written out. The desktop program needs the command-line package of the same
# version (the stub) and the dialogs' CJK font.
find_program(TRELMONT_DPKG_SHLIBDEPS dpkg-shlibdeps)
set(desktop_needs "trelmont-cli (= ${TRELMONT_DEB_VERSION}), fonts-noto-cjk")
if(TRELMONT_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_DESKTOP_PACKAGE_DEPENDS "${desktop_needs}")
else()
  set(CPACK_DEBIAN_CLI_PACKAGE_DEPENDS
      "libc6, libstdc++6, zlib1g, libssl3, libisal2, libdeflate0, libzstd1, liblzma5, libdivsufsort3")
  set(CPACK_DEBIAN_DESKTOP_PACKAGE_DEPENDS
      "libqt6widgets6 (>= 6.2), libqt6gui6 (>= 6.2), libqt6core6 (>= 6.2), ${desktop_needs}")
endif()
set(CPACK_GENERATOR DEB)
include(CPack)
cpack_add_component(cli DISPLAY_NAME "tlm and the stub")
cpack_add_component(desktop DISPLAY_NAME "desktop program" DEPENDS cli)
