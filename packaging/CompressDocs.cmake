# Run by CPack on the staged files just before it makes the package: every manual page
# and changelog is compressed the way Debian wants (gzip -9n, no name or time stamp
# inside), whichever install rule put it there.
file(GLOB_RECURSE _pages LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/usr/share/man/*")
file(GLOB _changelogs LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/usr/share/doc/*/changelog*")
foreach(_file IN LISTS _pages _changelogs)
  if(NOT _file MATCHES "\\.gz$")
    execute_process(COMMAND gzip -9nf "${_file}" RESULT_VARIABLE _status)
    if(NOT _status EQUAL 0)
      message(FATAL_ERROR "gzip ${_file} failed")
    endif()
  endif()
endforeach()
