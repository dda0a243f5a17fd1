# The engine's internal headers (src/platform/dbf/internal) are included only
# by the engine itself and by its own tests; everything else goes through the
# public headers beside them. Run as: cmake -DROOT=<source folder> -P this file.
file(GLOB_RECURSE sources RELATIVE ${ROOT}
     ${ROOT}/src/*.cpp ${ROOT}/src/*.h ${ROOT}/bench/*.cpp ${ROOT}/bench/*.h
     ${ROOT}/tests/*.cpp ${ROOT}/tests/*.h)
set(offenders "")
foreach(f IN LISTS sources)
  if(f MATCHES "^(src/platform/dbf/|tests/dbf/|tests/dbf_index/)")
    continue()
  endif()
  file(STRINGS ${ROOT}/${f} hits REGEX "#include[ \t]+\"platform/dbf/internal/")
  if(hits)
    list(APPEND offenders "${f}: ${hits}")
  endif()
endforeach()
if(offenders)
  list(JOIN offenders "\n  " text)
  message(FATAL_ERROR "internal headers of platform/dbf included from outside the engine:\n  ${text}")
endif()
