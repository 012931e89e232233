# qmlcachegen's generated C++ is not ours to keep warning-free (it shadows its
# own parameters). The cache target appears when Qt finalizes the library, so the
# call runs deferred.
function(ql_quiet_qml_cache target)
  # Deferred arguments are read when the call runs, so the values are written in now.
  string(JOIN " " files ${ARGN})
  cmake_language(EVAL CODE "cmake_language(DEFER CALL ql_quiet_qml_cache_now ${target} ${files})")
endfunction()

function(ql_quiet_qml_cache_now target)
  if(TARGET ${target}_qmlcache)
    target_compile_options(${target}_qmlcache PRIVATE -w)
  endif()
  foreach(qml IN LISTS ARGN)
    get_filename_component(stem ${qml} NAME_WE)
    set_source_files_properties(
      ${CMAKE_CURRENT_BINARY_DIR}/.rcc/qmlcache/${target}_qml/${stem}_qml.cpp
      PROPERTIES COMPILE_OPTIONS -w)
  endforeach()
endfunction()
