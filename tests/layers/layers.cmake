# The folders of src/ include one another downwards only:
#
#   app -> card -> stage, reports, exchange, facility -> common -> database -> platform
#
# A file may include its own folder and any folder of a lower rank; folders of
# the same rank (stage, reports, exchange, facility) do not include one
# another, and nothing includes app. The platform's libraries include only the
# platform. Tablorn uses the table engine (platform/dbf) and nothing else of
# the program; the test tools (src/tools) stand above the program and nothing
# includes them. Run as: cmake -DROOT=<source folder> -P this file.
set(rank_app 6)
set(rank_card 5)
set(rank_stage 4)
set(rank_reports 4)
set(rank_exchange 4)
set(rank_facility 4)
set(rank_common 3)
set(rank_database 2)
set(rank_platform 1)
set(rank_tools 7)

file(GLOB_RECURSE sources RELATIVE ${ROOT}/src ${ROOT}/src/*.cpp ${ROOT}/src/*.h)
set(offenders "")
foreach(f IN LISTS sources)
  string(REGEX MATCH "^[^/]+" folder "${f}")
  file(STRINGS ${ROOT}/src/${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]+\"[^\"/]+/")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]+)\".*" "\\1" header "${line}")
    string(REGEX MATCH "^[^/]+" target "${header}")
    if(NOT EXISTS ${ROOT}/src/${header})
      continue()  # a header of Qt or of the system, not one of ours
    endif()
    if(target STREQUAL folder)
      continue()
    endif()
    if(folder STREQUAL "tablorn")
      if(NOT header MATCHES "^platform/dbf/")
        list(APPEND offenders "src/${f}: ${header} (Tablorn uses platform/dbf only)")
      endif()
      continue()
    endif()
    if(NOT DEFINED rank_${folder} OR NOT DEFINED rank_${target})
      list(APPEND offenders "src/${f}: ${header} (a folder outside the layer order)")
    elseif(NOT rank_${target} LESS rank_${folder})
      list(APPEND offenders "src/${f}: ${header} (${folder} may not include ${target})")
    endif()
  endforeach()
endforeach()
if(offenders)
  list(JOIN offenders "\n  " text)
  message(FATAL_ERROR "includes against the order of the source folders:\n  ${text}")
endif()
