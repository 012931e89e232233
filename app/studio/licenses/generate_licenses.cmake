cmake_minimum_required(VERSION 3.25)
# Writes THIRD-PARTY-LICENSES: the data-file notes, then the copyright file of
# every Debian package in the package list, as installed on the building machine.
# Packages built from one source share one file; it is written once, under all
# their names.
#   cmake -DPACKAGES=<list> -DDATA=<notes> -DDOC_ROOT=/usr/share/doc -DOUTPUT=<file> -P generate_licenses.cmake
file(STRINGS "${PACKAGES}" lines)
file(READ "${DATA}" text)
string(APPEND text "\n\nThird-party libraries\n=====================\n\n"
  "Quietlume links or loads the following libraries. Each entry names the Debian\n"
  "packages that install them and gives the complete copyright file those packages\n"
  "carry. The graphics driver that Qt's OpenGL opens at run time (Mesa with LLVM and\n"
  "DRM on most systems, or the graphics vendor's own) belongs to the system and is\n"
  "not listed.\n")
set(digests)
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
  file(SHA256 "${copyright}" digest)
  if(NOT digest IN_LIST digests)
    list(APPEND digests ${digest})
    set(file_${digest} "${copyright}")
  endif()
  list(APPEND names_${digest} ${package})
endforeach()
set(rule "================================================================================")
foreach(digest IN LISTS digests)
  list(JOIN names_${digest} ", " names)
  file(READ "${file_${digest}}" body)
  string(APPEND text "\n${rule}\n${names}\n${rule}\n\n${body}")
endforeach()
file(WRITE "${OUTPUT}.tmp" "${text}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
