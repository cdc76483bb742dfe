# Where `cmake --install` puts the tool and its documentation, and the
# packages CPack makes from that: a .deb on Debian-like systems (native or
# cross-built), a .zip from the Windows build and another from the MS-DOS
# build.  The version everywhere is the project's own.

include(GNUInstallDirs)

set(BRAXEL_MAN_PAGE ${PROJECT_BINARY_DIR}/man/braxel.1)
configure_file(man/braxel.1.in ${BRAXEL_MAN_PAGE} @ONLY)
set(BRAXCHK_MAN_PAGE ${PROJECT_BINARY_DIR}/man/braxchk.1)
configure_file(man/braxchk.1.in ${BRAXCHK_MAN_PAGE} @ONLY)
set(BRAXMOD_MAN_PAGE ${PROJECT_BINARY_DIR}/man/braxmod.1)
configure_file(man/braxmod.1.in ${BRAXMOD_MAN_PAGE} @ONLY)

# A copy of `source` with DOS and Windows line ends, for the zips, whose
# users read it in Notepad or with TYPE.
function(braxel_crlf_copy source destination)
  file(READ ${source} text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${destination} "${text}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
endfunction()

# The licence, as Debian wants it in /usr/share/doc/PACKAGE/copyright: its
# machine-readable form, made from LICENSE so that the two never differ.
# Debian calls the MIT licence "Expat".
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE braxel_license_lines)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
list(FILTER braxel_license_lines INCLUDE REGEX "^Copyright ")
list(GET braxel_license_lines 0 braxel_copyright)
string(REGEX REPLACE "^Copyright \\(c\\) " "" braxel_copyright "${braxel_copyright}")
file(READ ${PROJECT_SOURCE_DIR}/LICENSE braxel_license)
string(REGEX REPLACE "^.*\nPermission " "Permission " braxel_license "${braxel_license}")
string(REGEX REPLACE "\n+$" "" braxel_license "${braxel_license}")
string(REPLACE "\n\n" "\n.\n" braxel_license "${braxel_license}")
string(REPLACE "\n" "\n " braxel_license "${braxel_license}")
file(WRITE ${PROJECT_BINARY_DIR}/copyright
     "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
     "Upstream-Name: braxel\n"
     "\n"
     "Files: *\n"
     "Copyright: ${braxel_copyright}\n"
     "License: Expat\n"
     " ${braxel_license}\n")

if(BRAXEL_DOS)
  # 8.3 names at the top of the zip, the texts with DOS line ends.
  braxel_crlf_copy(${PROJECT_SOURCE_DIR}/packaging/dos/README.TXT ${PROJECT_BINARY_DIR}/README.TXT)
  braxel_crlf_copy(${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_BINARY_DIR}/LICENSE.TXT)
  install(TARGETS braxel braxchk RUNTIME DESTINATION .)
  install(FILES ${PROJECT_BINARY_DIR}/README.TXT ${PROJECT_BINARY_DIR}/LICENSE.TXT DESTINATION .)
elseif(WIN32)
  # Unpacked, the zip shows the programs and the texts for their users side
  # by side (the developer README.md is for the source tree).
  braxel_crlf_copy(${PROJECT_SOURCE_DIR}/packaging/windows/README.TXT ${PROJECT_BINARY_DIR}/README.TXT)
  braxel_crlf_copy(${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_BINARY_DIR}/LICENSE.TXT)
  install(TARGETS braxel braxchk braxmod RUNTIME DESTINATION .)
  install(FILES ${PROJECT_BINARY_DIR}/README.TXT ${PROJECT_BINARY_DIR}/LICENSE.TXT DESTINATION .)
else()
  install(TARGETS braxel braxchk braxmod RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${BRAXEL_MAN_PAGE} ${BRAXCHK_MAN_PAGE} ${BRAXMOD_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES README.md ${PROJECT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(BRAXEL_PACKAGE_CONTACT "braxel developers <braxel@example.org>"
    CACHE STRING "Maintainer named in the packages: Name <address>")

set(CPACK_PACKAGE_NAME braxel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "braxel developers")
set(CPACK_PACKAGE_CONTACT ${BRAXEL_PACKAGE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "frame a file into send.dat for sending, and check it back")
set(CPACK_PACKAGE_DESCRIPTION [[
braxel cuts any input file into 512-byte blocks, wraps each block in a
fixed 768-byte frame (preamble, sync word, block, CRC-16, postamble) and
writes the frames to send.dat in the current directory, where a sending
program picks them up. It prints each frame's checksum as it goes.
braxchk checks a send.dat or a capture of the line for those frames and
rebuilds the sent file from one or several passes. braxmod turns a
send.dat into 9600-baud G3RUH audio for a sound card, and braxchk --audio
demodulates a recording of it.]])
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# BRAXEL.EXE is no object file: nothing to strip.
if(NOT BRAXEL_DOS)
  set(CPACK_STRIP_FILES ON)
endif()
# `cpack --config CPackSourceConfig.cmake`: the sources, without build trees.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/[.]git(/|$)" "/build[^/]*/" "__pycache__")

if(BRAXEL_DOS)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME braxel-${PROJECT_VERSION}-dos)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
elseif(WIN32)
  set(CPACK_GENERATOR ZIP)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_PACKAGE_FILE_NAME braxel-${PROJECT_VERSION}-win64)
  else()
    set(CPACK_PACKAGE_FILE_NAME braxel-${PROJECT_VERSION}-win32)
  endif()
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  if(CMAKE_CROSSCOMPILING)
    # dpkg-shlibdeps reads the installed libraries' symbol files, which a
    # cross-build system does not have for the target: the architecture and
    # the dependencies are given here instead, the same as the native
    # package's scan gives (the program asks for GLIBC_2.34 at most and the
    # C++ ABI of GCC 5).  packaging/check-cross-deb.sh checks the libc6
    # version against the symbols the program asks for.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${BRAXEL_DEB_ARCH})
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 5)")
  else()
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  endif()
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
  set(CPACK_BRAXEL_MAN1_DIR ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/scripts/cpack-generator-options.cmake)

include(CPack)
