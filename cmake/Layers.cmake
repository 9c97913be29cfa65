# Each library offers the layers above only its own headers. Sources include by path from
# the tree's root ("hw/uart.h"), so every library gets an include root of its own in the
# build tree, holding one link to its directory: build/include/hw/hw -> hw/. A target sees
# the headers of what it links and nothing else, so a program's library that includes
# host/ (or hw/ including platform/) fails to compile instead of quietly growing a layer.
function(lt_headers target scope dir)
    set(root ${CMAKE_BINARY_DIR}/include/${dir})
    get_filename_component(parent ${root}/${dir} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    if(NOT EXISTS ${root}/${dir})
        file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${dir} ${root}/${dir} SYMBOLIC)
    endif()
    target_include_directories(${target} ${scope} ${root})
endfunction()
