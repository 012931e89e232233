# ql_add_view_module(TARGET target URI uri [IMPORTS uri...] SOURCES file...)
# One view folder as a static library with its QML module: every qml/*.qml at the
# module's root (so the files see the module's own types), the C++ in src/, the
# module under qrc:/qt/qml/<URI as a path>. Link libraries are the caller's.
function(ql_add_view_module)
  cmake_parse_arguments(ARG "" "TARGET;URI" "IMPORTS;SOURCES" ${ARGN})
  file(GLOB qml_files RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS qml/*.qml)
  foreach(qml IN LISTS qml_files)
    get_filename_component(name ${qml} NAME)
    set_source_files_properties(${qml} PROPERTIES QT_RESOURCE_ALIAS ${name})
  endforeach()
  string(REPLACE "." "/" uri_path ${ARG_URI})
  qt_add_library(${ARG_TARGET} STATIC)
  set_target_properties(${ARG_TARGET} PROPERTIES AUTOMOC ON)
  qt_add_qml_module(${ARG_TARGET}
    URI ${ARG_URI}
    OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/qml/${uri_path}
    VERSION 1.0
    RESOURCE_PREFIX /qt/qml
    IMPORTS ${ARG_IMPORTS}
    SOURCES ${ARG_SOURCES}
    QML_FILES ${qml_files})
  target_include_directories(${ARG_TARGET} PUBLIC src)
  ql_set_warnings(${ARG_TARGET})
  ql_quiet_qml_cache(${ARG_TARGET} ${qml_files})
endfunction()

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
