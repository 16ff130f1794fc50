# Runs the release checker on PROGRAM and expects exit status STATUS with EXPECTED in its output.
execute_process(COMMAND ${CHECKER} linux ${PROGRAM}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL STATUS)
    message(FATAL_ERROR "check-needed ended with ${status}, expected ${STATUS}:\n${out}${err}")
endif()
string(FIND "${out}${err}" "${EXPECTED}" at)
if(at EQUAL -1)
    message(FATAL_ERROR "check-needed's output lacks '${EXPECTED}':\n${out}${err}")
endif()
