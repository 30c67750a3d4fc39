# Installs the package's component into a scratch folder, as cpack does, and checks that
# the copyright file is there, where Debian wants it, stating the licence the AppStream
# metadata states. Run as: cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DSCRATCH=... -P this.
file(REMOVE_RECURSE ${SCRATCH})
execute_process(
  COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --component korvala --prefix ${SCRATCH}/usr
  RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "installing the korvala component failed: ${result}")
endif()
set(copyright ${SCRATCH}/usr/share/doc/korvala/copyright)
if(NOT EXISTS ${copyright})
  message(FATAL_ERROR "no ${copyright} in the package")
endif()
file(READ ${copyright} text)
file(READ ${SOURCE_DIR}/korvala/resources/org.lindqvo.Korvala.metainfo.xml metainfo)
string(REGEX MATCH "<project_license>([^<]+)</project_license>" _ "${metainfo}")
set(licence ${CMAKE_MATCH_1})
if(NOT text MATCHES "Files: \\*\nCopyright: [^\n]+\nLicense: ${licence}\n")
  message(FATAL_ERROR "the copyright file does not give the program's licence ${licence}")
endif()
message(STATUS "copyright installed with licence ${licence}")
file(REMOVE_RECURSE ${SCRATCH})
