# Run by CPack on the staged files of the .deb: Debian installs manual pages
# gzip-compressed.  `cmake --install` itself leaves the page as it is.
foreach(name braxel braxchk braxmod)
  set(page "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/${CPACK_BRAXEL_MAN1_DIR}/${name}.1")
  if(NOT EXISTS "${page}")
    message(FATAL_ERROR "manual page not staged at ${page}")
  endif()
  # -n leaves out the name and time stamp, so the package content does not
  # depend on when it was built.
  execute_process(COMMAND gzip -9nf "${page}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${page}")
  endif()
endforeach()
