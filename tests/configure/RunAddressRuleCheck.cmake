# Runs the small project in this folder: first on a table of addresses, then requiring one that the checker refuses
# and one that it takes, as configure does. Expects SOURCE (this folder), WORK (a scratch folder), GENERATOR and
# CXX (the compiler).
set(cases "${WORK}/cases.txt")
file(WRITE "${cases}" [=[
allowed https://downloads.quillfern.com/updates/manifest.json
allowed https://downloads.quillfern.com:443/updates/manifest.json
allowed https://Downloads.Quillfern.COM/updates/manifest.json
allowed https://downloads.quillfern.com?list=1
allowed https://downloads.quillfern.com/a/b?c=%20d&e=f@g#h\i
refused http://downloads.quillfern.com/updates/manifest.json
refused HTTPS://downloads.quillfern.com/updates/manifest.json
refused https://downloads.quillfern.com:8443/updates/manifest.json
refused https://downloads.quillfern.com:0443/updates/manifest.json
refused https://downloads.quillfern.com:/updates/manifest.json
refused https://downloads.quillfern.com:44x/updates/manifest.json
refused https://user@downloads.quillfern.com/updates/manifest.json
refused https://downloads%2equillfern.com/updates/manifest.json
refused https://downloads.quillfern.com\@other.test/updates/manifest.json
refused https://downloads.quillfern.com/updates/manifest json
refused https:///updates/manifest.json
refused https://:443/updates/manifest.json
refused https://
]=])

function(configure_case name expect_success)
    file(REMOVE_RECURSE "${WORK}/${name}")
    execute_process(
        COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${WORK}/${name}" -G "${GENERATOR}" "-DCMAKE_CXX_COMPILER=${CXX}"
                ${ARGN}
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(expect_success AND NOT result EQUAL 0)
        message(FATAL_ERROR "${name}: configure failed:\n${output}")
    elseif(NOT expect_success AND result EQUAL 0)
        message(FATAL_ERROR "${name}: configure passed but should have stopped:\n${output}")
    endif()
    set(output "${output}" PARENT_SCOPE)
endfunction()

configure_case(table TRUE "-DCASES=${cases}")
configure_case(refused FALSE "-DREQUIRE=https://downloads.quillfern.com:8443/updates/manifest.json")
if(NOT output MATCHES "TILVANE_UPDATE_URL[ \n]+\\(https://downloads.quillfern.com:8443/updates/manifest.json\\) is not an")
    message(FATAL_ERROR "refused: configure stopped without saying why:\n${output}")
endif()
configure_case(allowed TRUE "-DREQUIRE=https://downloads.quillfern.com/updates/manifest.json")
