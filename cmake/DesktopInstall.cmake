# What a desktop needs besides the program: the menu entry, the AppStream metadata, the
# project file type, the icon in every hicolor size, the man pages and the help page.
# Included from korvala/CMakeLists.txt; everything goes into the "korvala" component,
# which is what the Debian package holds.
set(KORVALA_APP_ID org.lindqvo.Korvala)
set(_resources ${PROJECT_SOURCE_DIR}/korvala/resources)

install(FILES ${_resources}/${KORVALA_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT korvala)
install(FILES ${_resources}/${KORVALA_APP_ID}.mime.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages RENAME ${KORVALA_APP_ID}.xml COMPONENT korvala)

configure_file(${_resources}/${KORVALA_APP_ID}.metainfo.xml
               ${CMAKE_CURRENT_BINARY_DIR}/${KORVALA_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${KORVALA_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT korvala)

foreach(size 16 22 24 32 48 64 128 256)
  install(FILES ${_resources}/icons/korvala-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME korvala.png COMPONENT korvala)
endforeach()

# Man pages carry the project version and are installed compressed, as Debian wants them.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(_man_pages)
foreach(page korvala korvala-analyze)
  configure_file(${PROJECT_SOURCE_DIR}/docs/${page}.1 ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.1 @ONLY)
  add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.1.gz
    COMMAND ${GZIP_PROGRAM} -9nkf ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.1
    DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.1
    COMMENT "Compressing the ${page}(1) man page")
  list(APPEND _man_pages ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.1.gz)
endforeach()
add_custom_target(korvala-man-pages ALL DEPENDS ${_man_pages})
install(FILES ${_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT korvala)

# The page the program shows is compiled in; the copy here is for reading without it.
install(FILES ${PROJECT_SOURCE_DIR}/docs/troubleshooting.html ${PROJECT_SOURCE_DIR}/docs/user-guide.html
        DESTINATION ${KORVALA_DOC_INSTALL_SUBDIR} COMPONENT korvala)

# The licence, where Debian's policy wants it in every package.
install(FILES ${PROJECT_SOURCE_DIR}/docs/copyright
        DESTINATION ${KORVALA_DOC_INSTALL_SUBDIR} COMPONENT korvala)
