# Install rules and the Debian package (CPack).
#   cmake --install build --prefix /usr        # into a system or staging root
#   scripts/package.sh                         # the .deb
include(GNUInstallDirs)

set(ARBEL_APP_ID org.arbelcraft.Arbelcraft)
set(ARBEL_PKG ${ARBEL_ROOT}/packaging)
string(TIMESTAMP ARBEL_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP ARBEL_RELEASE_RFC2822 "%a, %d %b %Y %H:%M:%S +0000" UTC)

foreach(t arbelcraft arbelctl kvr_sim)
  if(TARGET ${t})
    install(TARGETS ${t} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# Desktop entry, AppStream metainfo, icons: only with the windows.
if(TARGET arbelcraft)
  install(FILES ${ARBEL_PKG}/${ARBEL_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  configure_file(${ARBEL_PKG}/${ARBEL_APP_ID}.metainfo.xml ${CMAKE_BINARY_DIR}/packaging/${ARBEL_APP_ID}.metainfo.xml @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/${ARBEL_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  install(FILES ${ARBEL_PKG}/${ARBEL_APP_ID}.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

  find_package(Qt5 COMPONENTS Svg Gui QUIET)
  if(TARGET Qt5::Svg)
    add_executable(arbel_render_icon EXCLUDE_FROM_ALL ${ARBEL_PKG}/render_icon.cpp)
    target_link_libraries(arbel_render_icon PRIVATE Qt5::Svg Qt5::Gui)
    set(ARBEL_ICON_SIZES 16 24 32 48 64 128 256)
    set(_icons)
    foreach(s ${ARBEL_ICON_SIZES})
      list(APPEND _icons ${CMAKE_BINARY_DIR}/icons/${s}.png)
    endforeach()
    add_custom_command(OUTPUT ${_icons}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons
      COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen $<TARGET_FILE:arbel_render_icon>
              ${ARBEL_PKG}/${ARBEL_APP_ID}.svg ${CMAKE_BINARY_DIR}/icons ${ARBEL_ICON_SIZES}
      DEPENDS arbel_render_icon ${ARBEL_PKG}/${ARBEL_APP_ID}.svg VERBATIM)
    add_custom_target(arbel_icons ALL DEPENDS ${_icons})
    foreach(s ${ARBEL_ICON_SIZES})
      install(FILES ${CMAKE_BINARY_DIR}/icons/${s}.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${s}x${s}/apps
              RENAME ${ARBEL_APP_ID}.png)
    endforeach()
  endif()

  # The HTML help.  The help window opens help/ beside the program; an
  # installed program finds it here (see the help window's search path).
  file(GLOB _help ${ARBEL_ROOT}/resources/help/*.html)
  install(FILES ${_help} DESTINATION ${CMAKE_INSTALL_DATADIR}/arbelcraft/help)
endif()

# Manual pages, compressed as Debian wants them.
set(_man_out)
foreach(t arbelcraft arbelctl kvr_sim)
  if(TARGET ${t})
    set(_gz ${CMAKE_BINARY_DIR}/packaging/${t}.1.gz)
    add_custom_command(OUTPUT ${_gz}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
      COMMAND sh -c "gzip -9n -c '${ARBEL_PKG}/${t}.1' > '${_gz}'"
      DEPENDS ${ARBEL_PKG}/${t}.1 VERBATIM)
    list(APPEND _man_out ${_gz})
    install(FILES ${_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()
add_custom_target(arbel_man ALL DEPENDS ${_man_out})

# USB-TMC access for the logged-in user: /usr/lib/udev/rules.d in the
# package (udev reads it); a local prefix keeps the rule under its own tree.
install(FILES ${ARBEL_ROOT}/src/visa/60-arbelcraft-usbtmc.rules DESTINATION lib/udev/rules.d)

# Debian's documentation files.
set(ARBEL_MAINTAINER "Arbelcraft developers <packages@arbelcraft.org>" CACHE STRING "Maintainer field of the .deb")
configure_file(${ARBEL_PKG}/changelog ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz
  COMMAND sh -c "gzip -9n -c '${CMAKE_BINARY_DIR}/packaging/changelog' > '${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz'"
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog VERBATIM)
add_custom_target(arbel_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz)
install(FILES ${ARBEL_PKG}/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/arbelcraft)

# `cmake --install` and cpack install what is built; they never start a
# build of every target (tests and benchmarks included).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# ---- CPack: one .deb -------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME arbelcraft)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(ARBEL_MAINTAINER "Arbelcraft developers <packages@arbelcraft.org>" CACHE STRING "Maintainer field of the .deb")
set(CPACK_PACKAGE_CONTACT "${ARBEL_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "control and record KVR bench power supplies")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Arbelcraft drives the KVR family of programmable DC bench power supplies
 over VXI-11, raw SCPI sockets and USB-TMC: set-points, outputs, lists,
 live plots, recording and firmware upgrades. The package also holds
 arbelctl, a command-line companion for scripts, and kvr_sim, an
 instrument simulator for demonstrations and tests.")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
