# install.cmake — where an installed Valmoro lives.
#
# The game finds Datamappe beside its real executable, so the executable has a folder of its own,
# in which Datamappe is a link to the pictures under share/; the bin folder gets a link to the
# executable, which the game follows back to its folder. Links made in the build tree are
# installed as they are: relative, they work for every prefix and in a package's staging folder.
# The Debian package puts the game under games/ (see debian/rules).
include(GNUInstallDirs)

set(VALMORO_INSTALL_APPDIR "lib/valmoro" CACHE STRING
    "Folder below the prefix for the executable and the link to its Datamappe")
set(VALMORO_INSTALL_DATAMAPPE "${CMAKE_INSTALL_DATADIR}/valmoro/Datamappe" CACHE STRING
    "Folder below the prefix for the pictures of Datamappe")

install(TARGETS valmoro RUNTIME DESTINATION ${VALMORO_INSTALL_APPDIR})
# The screen reader's module beside the program, where the game looks for it.
if(TARGET valmoro_access)
  install(TARGETS valmoro_access LIBRARY DESTINATION ${VALMORO_INSTALL_APPDIR})
endif()
install(DIRECTORY ${CMAKE_SOURCE_DIR}/Datamappe/
        DESTINATION ${VALMORO_INSTALL_DATAMAPPE})

# A relative symlink at DESTINATION/NAME pointing at TARGET, both below the prefix.
function(valmoro_install_link destination name target)
  file(RELATIVE_PATH relative "/${destination}" "/${target}")
  set(link ${CMAKE_BINARY_DIR}/packaging/links/${destination}/${name})
  get_filename_component(folder ${link} DIRECTORY)
  file(MAKE_DIRECTORY ${folder})
  file(CREATE_LINK ${relative} ${link} SYMBOLIC)
  install(FILES ${link} DESTINATION ${destination})
endfunction()
valmoro_install_link(${VALMORO_INSTALL_APPDIR} Datamappe ${VALMORO_INSTALL_DATAMAPPE})
valmoro_install_link(${CMAKE_INSTALL_BINDIR} valmoro ${VALMORO_INSTALL_APPDIR}/valmoro)
configure_file(${CMAKE_SOURCE_DIR}/packaging/valmoro.6.in ${CMAKE_BINARY_DIR}/packaging/valmoro.6
               @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/valmoro.6 DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)

# The desktop entry, the icons and the metainfo all carry the game's reverse-DNS id, so desktops
# and software centres tie them together; the command stays plain `valmoro`.  The project has no
# home of its own yet, so nothing names one (packaging/README.md: what the id becomes then).
set(VALMORO_APP_ID org.valmoro.valmoro)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/${VALMORO_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
file(GLOB VALMORO_ICON_SIZES RELATIVE ${CMAKE_SOURCE_DIR}/resources/icons
     ${CMAKE_SOURCE_DIR}/resources/icons/*x*)
foreach(size ${VALMORO_ICON_SIZES})
  install(FILES ${CMAKE_SOURCE_DIR}/resources/icons/${size}/valmoro.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps
          RENAME ${VALMORO_APP_ID}.png)
endforeach()

configure_file(${CMAKE_SOURCE_DIR}/packaging/${VALMORO_APP_ID}.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/packaging/${VALMORO_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/${VALMORO_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
