# Writes THIRD-PARTY-LICENSES: the data-file notes, then the copyright file of
# every Debian package in the package list, as installed on the building machine.
#   cmake -DPACKAGES=<list> -DDATA=<notes> -DDOC_ROOT=/usr/share/doc -DOUTPUT=<file> -P generate_licenses.cmake
file(STRINGS "${PACKAGES}" lines)
file(READ "${DATA}" text)
string(APPEND text "\n\nThird-party libraries\n=====================\n\n"
  "Quietlume links the following libraries. Each is listed with its Debian package\n"
  "and the complete copyright and licence file that package installs.\n")
set(rule "================================================================================")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "#.*" "" package "${line}")
  string(STRIP "${package}" package)
  if(package STREQUAL "")
    continue()
  endif()
  set(copyright "${DOC_ROOT}/${package}/copyright")
  if(NOT EXISTS "${copyright}")
    message(FATAL_ERROR "No licence text for ${package}: ${copyright} is missing (install the package)")
  endif()
  file(READ "${copyright}" body)
  string(APPEND text "\n${rule}\n${package}\n${rule}\n\n${body}")
endforeach()
file(WRITE "${OUTPUT}.tmp" "${text}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
