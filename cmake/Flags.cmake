# Compiler flags shared by every target of the project.
set(LT_SANITIZE "" CACHE STRING "Sanitizers to build with: address,undefined | thread | empty")
# Warnings are errors in developer and CI builds; a release or distribution build must build
# with whatever a newer or older compiler has to say, so there they stay warnings.
if(CMAKE_BUILD_TYPE MATCHES "^(Release|MinSizeRel)$")
    set(lt_werror_default OFF)
else()
    set(lt_werror_default ON)
endif()
option(LT_WERROR "Treat warnings as errors" ${lt_werror_default})

add_library(lt_flags INTERFACE)
target_compile_options(lt_flags INTERFACE -Wall -Wextra -Wpedantic
    -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(lt_flags INTERFACE -Wshadow=local)
    # GCC 12 at -O2 and above sees an overlapping memcpy inside libstdc++'s operator+ of two
    # strings (GCC bug 105329): a false positive in the library's code, not in ours.
    if(CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12 AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
        target_compile_options(lt_flags INTERFACE -Wno-restrict)
    endif()
endif()
if(LT_WERROR)
    target_compile_options(lt_flags INTERFACE -Werror)
endif()
if(LT_SANITIZE)
    target_compile_options(lt_flags INTERFACE -fsanitize=${LT_SANITIZE} -fno-omit-frame-pointer
        -fno-sanitize-recover=all)
    target_link_options(lt_flags INTERFACE -fsanitize=${LT_SANITIZE})
endif()

# Fuzz targets (clang's libFuzzer): everything is instrumented, the targets link the fuzzer.
option(LT_FUZZ "Build the fuzz targets (needs clang)" OFF)
if(LT_FUZZ)
    target_compile_options(lt_flags INTERFACE -fsanitize=fuzzer-no-link)
endif()
