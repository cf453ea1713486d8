# Copies the engine's tool and libraries, with their version links, from the
# whisper build's output folder (or the kept engine) into the resources
# folder; with KEEP, also keeps them there for later builds. The kept copy is
# made beside it and renamed into place, so a half-written one is never used.
function(copy_engine from to)
  file(MAKE_DIRECTORY "${to}")
  file(GLOB _libraries "${from}/libwhisper.so*" "${from}/libggml.so*" "${from}/libggml-base.so*"
       "${from}/libggml-cpu.so*")
  file(COPY "${from}/whisper-cli" ${_libraries} DESTINATION "${to}")
endfunction()

copy_engine("${FROM}" "${TO}")
if(DEFINED KEEP AND NOT "${KEEP}" STREQUAL "" AND NOT EXISTS "${KEEP}/complete")
  string(RANDOM LENGTH 8 _suffix)
  set(_partial "${KEEP}.partial-${_suffix}")
  # A cache folder that cannot be made only means the next clone builds again.
  execute_process(COMMAND ${CMAKE_COMMAND} -E make_directory "${_partial}" RESULT_VARIABLE _made
                  OUTPUT_QUIET ERROR_QUIET)
  if(NOT _made EQUAL 0)
    return()
  endif()
  copy_engine("${FROM}" "${_partial}")
  file(TOUCH "${_partial}/complete")
  file(REMOVE_RECURSE "${KEEP}")
  file(RENAME "${_partial}" "${KEEP}" RESULT _renamed)
  file(REMOVE_RECURSE "${_partial}")
endif()
