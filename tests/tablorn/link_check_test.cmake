# Runs the small project three times: clean, with a forbidden link, with a
# forbidden include. The check must pass the first and refuse the others,
# naming what it refused.
set(project ${WORK}/src)
file(REMOVE_RECURSE ${WORK})
file(COPY ${SOURCE}/ DESTINATION ${project})
function(configure name expect_ok expect_text)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${project} -B ${WORK}/${name} -G ${GENERATOR} -DCHECK_FILE=${CHECK_FILE} ${ARGN}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(expect_ok AND NOT rc EQUAL 0)
    message(FATAL_ERROR "${name}: the clean project was refused:\n${err}")
  endif()
  if(NOT expect_ok AND rc EQUAL 0)
    message(FATAL_ERROR "${name}: the check let it through")
  endif()
  if(expect_text AND NOT err MATCHES "${expect_text}")
    message(FATAL_ERROR "${name}: expected \"${expect_text}\" in:\n${err}")
  endif()
endfunction()
configure(clean TRUE "")
configure(link FALSE "prog[ \n]+links[ \n]+other[ \n]+\\(through[ \n]+engine\\)" -DBAD_LINK=ON)
configure(include FALSE "generated.h[ \n]+includes[ \n]+\"other/other.h\"" -DBAD_INCLUDE=ON)
