# tablorn_check_links(TARGET t ALLOWED_DIRS dir... SOURCES_DIR dir)
#
# Tablorn meets Harvel only through the table files of the data folder: it
# is built from Qt and the table engine, and nothing else of ours. This
# check walks everything the target links, directly and through the
# libraries it links, and stops the configuration when it meets a library
# that is neither Qt, nor a target defined under one of ALLOWED_DIRS, nor
# the thread and C runtime libraries. It also refuses a source under
# SOURCES_DIR that includes a header of ours from outside ALLOWED_DIRS
# (a header-only borrowing that no link would show).
#
# Call it deferred to the end of the configuration, so links added later
# by other folders are seen too:
#   cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL tablorn_check_links ...)
function(tablorn_check_links)
  cmake_parse_arguments(C "" "TARGET;SOURCES_DIR;INCLUDE_ROOT" "ALLOWED_DIRS" ${ARGN})
  set(queue ${C_TARGET})
  set(seen)
  while(queue)
    list(POP_FRONT queue t)
    if(t IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${t})
    set(libs)
    get_target_property(type ${t} TYPE)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${t} LINK_LIBRARIES)
      if(direct)
        list(APPEND libs ${direct})
      endif()
    endif()
    get_target_property(iface ${t} INTERFACE_LINK_LIBRARIES)
    if(iface)
      list(APPEND libs ${iface})
    endif()
    foreach(raw ${libs})
      set(l "${raw}")
      # $<LINK_ONLY:x> is how static libraries pass their links on.
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" l "${l}")
      # "::@(dir)" marks a link added from another folder; not a library.
      if(l MATCHES "^::@")
        continue()
      endif()
      if(l MATCHES "^Qt6?::" OR l MATCHES "^Threads::Threads$" OR l MATCHES "^(-l)?(m|dl|rt|pthread)$")
        continue()
      endif()
      if(TARGET ${l})
        get_target_property(imported ${l} IMPORTED)
        get_target_property(dir ${l} SOURCE_DIR)
        set(allowed FALSE)
        if(NOT imported)
          foreach(a ${C_ALLOWED_DIRS})
            cmake_path(IS_PREFIX a "${dir}" NORMALIZE inside)
            if(inside)
              set(allowed TRUE)
            endif()
          endforeach()
        endif()
        if(allowed)
          list(APPEND queue ${l})
          continue()
        endif()
      endif()
      message(FATAL_ERROR
        "${C_TARGET} links ${l} (through ${t}); Tablorn may link only Qt and the table engine "
        "(${C_ALLOWED_DIRS}).")
    endforeach()
  endwhile()

  if(C_SOURCES_DIR)
    file(GLOB_RECURSE sources ${C_SOURCES_DIR}/*.cpp ${C_SOURCES_DIR}/*.h)
    foreach(f ${sources})
      file(STRINGS ${f} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
      foreach(line ${includes})
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" inc "${line}")
        if(NOT inc MATCHES "/")
          continue()  # a header beside the source
        endif()
        set(allowed FALSE)
        foreach(a ${C_ALLOWED_DIRS})
          cmake_path(RELATIVE_PATH a BASE_DIRECTORY "${C_INCLUDE_ROOT}" OUTPUT_VARIABLE rel)
          string(FIND "${inc}" "${rel}/" at)
          if(at EQUAL 0)
            set(allowed TRUE)
          endif()
        endforeach()
        if(NOT allowed)
          message(FATAL_ERROR "${f} includes \"${inc}\"; Tablorn may use only Qt and the table engine.")
        endif()
      endforeach()
    endforeach()
  endif()
endfunction()
