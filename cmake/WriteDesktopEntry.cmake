# Run by `cmake --install`: fills the menu entry's Exec with the program's path under the prefix being installed to
# (DESTDIR, a staging root, is not part of it).
set(program "${CMAKE_INSTALL_PREFIX}/${QUILLMERE_BINDIR}/quillmere")
if(NOT IS_ABSOLUTE "${program}")
    message(FATAL_ERROR "The install prefix must be an absolute path: ${CMAKE_INSTALL_PREFIX}")
endif()
if(program MATCHES "[\n\r\t]")
    message(FATAL_ERROR "The program's path holds a control character: ${program}")
endif()
if(program MATCHES "^[A-Za-z0-9_./+-]+$")
    set(QUILLMERE_EXEC "${program}")
else()
    # Quoted as the Desktop Entry rules ask: inside the quotes \, ", ` and $ take a backslash, then every backslash
    # is doubled as in any string value; a % is written %%.
    set(quoted "${program}")
    string(REPLACE "\\" "\\\\\\\\" quoted "${quoted}")
    string(REPLACE "\"" "\\\\\"" quoted "${quoted}")
    string(REPLACE "`" "\\\\`" quoted "${quoted}")
    string(REPLACE "$" "\\\\$" quoted "${quoted}")
    string(REPLACE "%" "%%" quoted "${quoted}")
    set(QUILLMERE_EXEC "\"${quoted}\"")
endif()
configure_file("${QUILLMERE_DESKTOP_TEMPLATE}" "${QUILLMERE_DESKTOP_OUTPUT}" @ONLY)
