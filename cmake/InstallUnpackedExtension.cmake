# Install step: unpacks the extension ORVANTA_OXT_FILE into <prefix>/ORVANTA_OXT_FOLDER, readable by
# everyone (the archive's own permissions may be private to whoever built it).
if(NOT EXISTS "${ORVANTA_OXT_FILE}")
  message(FATAL_ERROR "The extension ${ORVANTA_OXT_FILE} is not built: build the project first")
endif()
set(_dest "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${ORVANTA_OXT_FOLDER}")
message(STATUS "Unpacking: ${_dest}")
file(REMOVE_RECURSE "${_dest}")
file(MAKE_DIRECTORY "${_dest}")
file(ARCHIVE_EXTRACT INPUT "${ORVANTA_OXT_FILE}" DESTINATION "${_dest}")
execute_process(COMMAND chmod -R u=rwX,go=rX "${_dest}" RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "Cannot set the permissions of ${_dest}")
endif()
