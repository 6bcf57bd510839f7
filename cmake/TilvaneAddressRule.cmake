# Holds an address given to the build to the update checker's own address rule (update/AddressRule.h): the rule is
# compiled into a small program and run on the address, so that configure and the checker can never disagree.

set(TILVANE_ADDRESS_RULE_DIR "${CMAKE_CURRENT_LIST_DIR}/..")

# Sets result_var to TRUE when the checker would fetch from the address (with its own host allowed), else FALSE.
function(tilvane_https_address_allowed address result_var)
    set(work "${CMAKE_BINARY_DIR}/CMakeFiles/TilvaneAddressRule")
    # The address reaches the program through a file, so that no character of it is read by anything else.
    file(WRITE "${work}/address.txt" "${address}")
    try_run(run_result compile_result "${work}/build"
        "${TILVANE_ADDRESS_RULE_DIR}/tools/address-rule/CheckHttpsAddress.cpp"
        CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${TILVANE_ADDRESS_RULE_DIR}"
        CXX_STANDARD 17
        CXX_STANDARD_REQUIRED ON
        COMPILE_OUTPUT_VARIABLE compile_output
        RUN_OUTPUT_VARIABLE run_output
        ARGS "${work}/address.txt")
    if(NOT compile_result)
        message(FATAL_ERROR "The address rule did not compile:\n${compile_output}")
    endif()
    if(run_result STREQUAL "0")
        set(${result_var} TRUE PARENT_SCOPE)
    elseif(run_result STREQUAL "1")
        set(${result_var} FALSE PARENT_SCOPE)
    else()
        message(FATAL_ERROR "The address rule could not check the address (${run_result}): ${run_output}")
    endif()
endfunction()

# Stops configure when the named setting's address is one the checker refuses. An address that passed is not
# checked again until it or the rule changes.
function(tilvane_require_https_address setting)
    if(CMAKE_CROSSCOMPILING)
        message(STATUS "${setting} is not checked against the address rule when cross-compiling")
        return()
    endif()
    file(SHA256 "${TILVANE_ADDRESS_RULE_DIR}/update/AddressRule.h" rule_hash)
    set(key "${rule_hash} ${${setting}}")
    if(DEFINED CACHE{_TILVANE_CHECKED_${setting}} AND "$CACHE{_TILVANE_CHECKED_${setting}}" STREQUAL "${key}")
        return()
    endif()
    tilvane_https_address_allowed("${${setting}}" allowed)
    if(NOT allowed)
        unset(_TILVANE_CHECKED_${setting} CACHE)
        message(FATAL_ERROR "${setting} (${${setting}}) is not an address the update checker fetches from: it must "
            "begin with https://, use the default port (none, or 443) and hold no user name, '%', backslash or "
            "white space")
    endif()
    set(_TILVANE_CHECKED_${setting} "${key}" CACHE INTERNAL "")
endfunction()
