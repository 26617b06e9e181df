# Turns files into a C++ source of byte arrays plus a name -> bytes table, so that
# the program reads no image from disk at run time.
#   velmora_embed(<output.cpp> BASE <dir> FILES <relative paths...>)
# The lookup key of each file is its path relative to BASE.
function(velmora_embed output)
  cmake_parse_arguments(ARG "" "BASE" "FILES" ${ARGN})
  set(inputs)
  foreach(f IN LISTS ARG_FILES)
    list(APPEND inputs "${ARG_BASE}/${f}")
  endforeach()
  add_custom_command(
    OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${output} -DBASE=${ARG_BASE} "-DFILES=${ARG_FILES}"
            -P "${CMAKE_SOURCE_DIR}/cmake/EmbedWrite.cmake"
    DEPENDS ${inputs} "${CMAKE_SOURCE_DIR}/cmake/EmbedWrite.cmake"
    COMMENT "Embedding resources into ${output}"
    VERBATIM)
endfunction()
