# Strict warnings for our own sources only: the framework's module sources are built into the same targets with
# the framework's own flags.
function(tilvane_strict_warnings)
    set(flags -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual -Wcast-align -Wunused -Wpedantic)
    if(TILVANE_WERROR)
        list(APPEND flags -Werror)
    endif()
    set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS "${flags}")
endfunction()
