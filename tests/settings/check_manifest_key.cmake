# cmake -DCHECK=<cmake/manifest_key.cmake> -P check_manifest_key.cmake
# Runs zumbra_check_manifest_key on each key of the table in a cmake process of its own (a
# refusal ends the process) and compares the outcome. With -DKEY=<text> it checks that one key.
cmake_minimum_required(VERSION 3.25)
include("${CHECK}")
if(DEFINED KEY)
    zumbra_check_manifest_key("${KEY}" ZUMBRA_MANIFEST_PUBLIC_KEY)
    return()
endif()

#   key | taken
set(cases
    "|yes"
    "tZLbFjxlmqsV/OtY88ZurHtGuxFBV2fUww4j0P84awE=|yes"
    "tZLbFjxlmqsV/OtY88ZurHtGuxFBV2fUww4j0P84awF=|no"
    "tZLbFjxlmqsV/OtY88ZurHtGuxFBV2fUww4j0P84aw==|no"
    "tZLbFjxlmqsV/OtY88ZurHtGuxFBV2fUww4j0P84awEA|no"
    "tZLbFjxlmqsV-OtY88ZurHtGuxFBV2fUww4j0P84awE=|no"
    "tZLbFjxlmqsV/OtY88ZurHtGuxFBV2fUww4j0P84aw E=|no"
    "not a key|no")
set(failures "")
foreach(entry IN LISTS cases)
    string(REPLACE "|" ";" fields "${entry}")
    list(GET fields 0 key)
    list(GET fields 1 taken)
    execute_process(
        COMMAND "${CMAKE_COMMAND}" "-DCHECK=${CHECK}" "-DKEY=${key}" -P "${CMAKE_CURRENT_LIST_FILE}"
        RESULT_VARIABLE result
        OUTPUT_QUIET
        ERROR_VARIABLE output)
    if(taken STREQUAL "yes" AND NOT result EQUAL 0)
        string(APPEND failures "\"${key}\" should be taken:\n${output}\n")
    elseif(taken STREQUAL "no" AND (result EQUAL 0 OR NOT output MATCHES "32-byte Ed25519"))
        string(APPEND failures "\"${key}\" should be refused with the reason, got ${result}:\n"
            "${output}\n")
    endif()
endforeach()
if(failures)
    message(FATAL_ERROR "${failures}")
endif()
