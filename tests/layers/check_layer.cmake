# cmake -DCOMPILER=<c++> -DSTANDARD=<flag> -DINCLUDES=<dir|dir...> -DOWN=<header> -DABOVE=<header>
#       -DWORK=<folder> -P check_layer.cmake
# Preprocesses one probe including OWN and one including ABOVE with the given include folders:
# the first must succeed (the flags are those of a working layer), the second must fail because
# ABOVE can't be found.
string(REPLACE "|" ";" include_dirs "${INCLUDES}")
set(include_flags "")
foreach(dir IN LISTS include_dirs)
    list(APPEND include_flags "-I${dir}")
endforeach()

file(MAKE_DIRECTORY "${WORK}")
function(preprocess header result_var output_var)
    string(MAKE_C_IDENTIFIER "${header}" stem)
    set(probe "${WORK}/${stem}.cpp")
    file(WRITE "${probe}" "#include \"${header}\"\n")
    execute_process(
        COMMAND "${COMPILER}" ${STANDARD} ${include_flags} -E "${probe}"
        RESULT_VARIABLE result
        OUTPUT_QUIET
        ERROR_VARIABLE output)
    set(${result_var} "${result}" PARENT_SCOPE)
    set(${output_var} "${output}" PARENT_SCOPE)
endfunction()

preprocess("${OWN}" own_result own_output)
if(NOT own_result EQUAL 0)
    message(FATAL_ERROR "${OWN} should be reachable with these include folders:\n${own_output}")
endif()

preprocess("${ABOVE}" above_result above_output)
if(above_result EQUAL 0)
    message(FATAL_ERROR "${ABOVE} is reachable with the include folders ${INCLUDES}")
endif()
# GCC: "<header>: No such file or directory"; Clang: "'<header>' file not found".
string(REPLACE "." "[.]" above_pattern "${ABOVE}")
if(NOT above_output MATCHES "${above_pattern}(: No such file|' file not found)")
    message(FATAL_ERROR "Including ${ABOVE} failed, but not for want of the file:\n${above_output}")
endif()
message(STATUS "${ABOVE} is out of reach; ${OWN} is not")
