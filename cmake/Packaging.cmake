# `cpack -G DEB` in a build folder makes korvala_<version>_<arch>.deb from the "korvala"
# install component: the program, the analyzer and their desktop files. The test rig's
# programs, which install without a component, stay out of it.
set(CPACK_PACKAGE_NAME korvala)
set(CPACK_PACKAGE_VENDOR Lindqvo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "live meter tracker that drives MIDI gear in time with the music")
set(CPACK_PACKAGE_DESCRIPTION
    "Korvala listens to a live audio input, tracks tatum, beat and bar in real time and sends\n"
    "MIDI clock with Start and Stop, notes per meter level, phase controllers and the messages\n"
    "of user-built efektors in 16 scenes. korvala-analyze runs the same tracker over a file.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};korvala;/")
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Lindqvo <korvala@lindqvo.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends comes from dpkg-shlibdeps over the installed programs (Qt's platform plugins
# ship in libqt6gui6, which the programs link).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "jackd2")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)

include(CPack)
