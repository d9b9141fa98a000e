# The install step a user runs on Linux, the desktop's counterpart of an
# installer:
#   cmake --install <build> --prefix ~/.local     (the self-update can then
#                                                  replace the program)
#   cmake --install <build> --prefix /usr/local   (as root)
# puts the program, its desktop entry, its icons in the hicolor theme and its
# software-centre metadata under the prefix.

include(GNUInstallDirs)

set(TAVIK_DESKTOP_ID com.tavik.oculo)
set(TAVIK_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging/linux)

install(TARGETS tavik-oculo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The desktop entry names the installed program by its absolute path, which
# only the install step knows (cmake/desktop_entry.cmake). Bracket arguments
# carry the paths into the install code whatever characters they hold. A
# component of its own lets the install test write the entry alone under
# several prefixes.
install(CODE "
  set(TAVIK_DESKTOP_SOURCE [==[${TAVIK_PACKAGING_DIR}/${TAVIK_DESKTOP_ID}.desktop]==])
  set(TAVIK_DESKTOP_STAGING [==[${CMAKE_CURRENT_BINARY_DIR}/desktop-entry]==])
  set(TAVIK_DESKTOP_BINDIR [==[${CMAKE_INSTALL_BINDIR}]==])
  set(TAVIK_DESKTOP_DATADIR [==[${CMAKE_INSTALL_DATADIR}]==])
  set(TAVIK_DESKTOP_PROGRAM [==[$<TARGET_FILE_NAME:tavik-oculo>]==])
  include([==[${CMAKE_CURRENT_LIST_DIR}/desktop_entry.cmake]==])
" COMPONENT desktop-entry)
install(FILES ${TAVIK_PACKAGING_DIR}/${TAVIK_DESKTOP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The packaging icons, each under the size it has.
foreach(pair "32x32.png;32x32" "128x128.png;128x128" "128x128@2x.png;256x256" "icon.png;512x512")
  list(GET pair 0 file)
  list(GET pair 1 size)
  install(FILES ${TAVIK_ICON_DIR}/${file}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps
          RENAME ${TAVIK_DESKTOP_ID}.png)
endforeach()
