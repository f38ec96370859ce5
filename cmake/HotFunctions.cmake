# The code that runs while the program starts, idles and answers a chat turn, placed together at the front of its text
# in optimised builds. The kernel maps code 64 KB around each page it faults in, so start-up code spread over the whole
# text would keep nearly all of it resident. The functions are listed by tools/hot-functions.sh, and placed in the
# list's order; a name that no longer exists matches no section and changes nothing.
function(quillmere_place_hot_functions target list)
    file(STRINGS ${list} names REGEX "^[^#]")
    # Only what a symbol can be called: anything else would break the linker script.
    list(FILTER names INCLUDE REGEX "^[A-Za-z_][A-Za-z0-9_.$]*$")
    # Static initialisers, main and the C runtime's start code run at every start, whatever the list says.
    set(script "SECTIONS\n{\n  .text.hot_path :\n  {\n    *(.text.startup .text.startup.*)\n")
    string(APPEND script "    *crt1.o(.text) *crtbegin*.o(.text)\n")
    foreach(name IN LISTS names)
        # The cold part of a function that ran into it lives in the section .text.unlikely.<function>.
        if(name MATCHES "^(.+)\\.cold$")
            string(APPEND script "    *(.text.unlikely.${CMAKE_MATCH_1})\n")
        else()
            string(APPEND script "    *(.text.${name})\n")
        endif()
    endforeach()
    string(APPEND script "  }\n}\nINSERT BEFORE .text;\n")
    set(script_file ${CMAKE_CURRENT_BINARY_DIR}/${target}-hot-functions.ld)
    # Written only when it changes, so a configure run alone relinks nothing.
    file(CONFIGURE OUTPUT ${script_file} CONTENT "${script}" @ONLY)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list})
    # A linker that takes no such script (one chosen through the flags) links the program as before.
    include(CheckLinkerFlag)
    check_linker_flag(CXX "LINKER:-T,${script_file}" QUILLMERE_HAVE_HOT_FUNCTION_LAYOUT)
    if(NOT QUILLMERE_HAVE_HOT_FUNCTION_LAYOUT)
        return()
    endif()
    target_link_options(${target} PRIVATE "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:LINKER:-T,${script_file}>")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script_file})
endfunction()
