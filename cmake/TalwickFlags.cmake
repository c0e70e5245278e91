# Instruction set for the project's own code. The neural engine leans on
# Eigen's vectorisation, so AVX2/FMA is the default; "baseline" keeps plain
# x86-64 for old machines, "native" tunes for the build machine.
set(TALWICK_ARCH_FLAGS "")
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
    if(TALWICK_ARCH STREQUAL "x86-64-v3")
        set(TALWICK_ARCH_FLAGS -march=x86-64-v3)
    elseif(TALWICK_ARCH STREQUAL "native")
        set(TALWICK_ARCH_FLAGS -march=native)
    endif()
endif()
add_compile_options(${TALWICK_ARCH_FLAGS})
add_compile_definitions(TALWICK_ARCH_NAME="${TALWICK_ARCH}")

# Warnings are errors for our own sources only: JUCE's module sources are
# compiled inside our targets and are not warning-clean under GCC 12.
# maybe-uninitialized stays a warning: GCC 12 reports it falsely for
# std::optional members.
function(talwick_strict_sources)
    set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS "-Wall;-Wextra;-Werror;-Wno-error=maybe-uninitialized")
endfunction()

# Collect the .cpp files of a folder (non-recursive), refreshed at build time
# so that newly added files are picked up without touching CMake.
function(talwick_glob out)
    set(files "")
    foreach(dir ${ARGN})
        file(GLOB found CONFIGURE_DEPENDS "${dir}/*.cpp")
        list(APPEND files ${found})
    endforeach()
    if(NOT files)
        # An empty library is a CMake error; keep a placeholder until the
        # folder has sources of its own.
        set(stub "${CMAKE_CURRENT_BINARY_DIR}/${out}_empty.cpp")
        if(NOT EXISTS "${stub}")
            file(WRITE "${stub}" "namespace { [[maybe_unused]] int talwickEmptyUnit = 0; }\n")
        endif()
        set(files "${stub}")
    endif()
    set(${out} ${files} PARENT_SCOPE)
endfunction()
