# `cmake --install <build> [--prefix <folder>]`: the program, its icon in the hicolor theme and its menu entry.
# Everything the program reads at run time (configuration, sounds) is compiled into it.
include(GNUInstallDirs)

install(TARGETS quillmere RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The icon is drawn from the buddy's own sprite by tools/make_icon.cpp.
set(QUILLMERE_ICON_SIZES 16 22 24 32 48 64 128 256)
set(QUILLMERE_ICON_DIR ${CMAKE_BINARY_DIR}/icons)
set(QUILLMERE_ICON_FILES ${QUILLMERE_ICON_DIR}/quillmere.svg)
foreach(size ${QUILLMERE_ICON_SIZES})
    list(APPEND QUILLMERE_ICON_FILES ${QUILLMERE_ICON_DIR}/quillmere-${size}.png)
endforeach()
add_executable(quillmere_make_icon ${PROJECT_SOURCE_DIR}/tools/make_icon.cpp)
target_link_libraries(quillmere_make_icon PRIVATE quillmere_core)
add_custom_command(OUTPUT ${QUILLMERE_ICON_FILES}
    COMMAND quillmere_make_icon ${QUILLMERE_ICON_DIR}
    DEPENDS quillmere_make_icon
    COMMENT "Drawing the buddy's icon")
add_custom_target(quillmere_icons ALL DEPENDS ${QUILLMERE_ICON_FILES})
# Whoever builds just the program (run.sh does) can install it.
add_dependencies(quillmere quillmere_icons)

install(FILES ${QUILLMERE_ICON_DIR}/quillmere.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size ${QUILLMERE_ICON_SIZES})
    install(FILES ${QUILLMERE_ICON_DIR}/quillmere-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME quillmere.png)
endforeach()

# The menu entry starts the program by its absolute path, known only once the prefix is (--prefix may change it at
# install time), so cmake/WriteDesktopEntry.cmake writes it then. StartupWMClass is the class Qt gives the windows
# under X11: the application name main() sets.
install(CODE "
    set(QUILLMERE_DESKTOP_TEMPLATE \"${PROJECT_SOURCE_DIR}/resources/desktop/quillmere.desktop.in\")
    set(QUILLMERE_DESKTOP_OUTPUT \"${CMAKE_BINARY_DIR}/quillmere.desktop\")
    set(QUILLMERE_BINDIR \"${CMAKE_INSTALL_BINDIR}\")")
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/WriteDesktopEntry.cmake)
install(FILES ${CMAKE_BINARY_DIR}/quillmere.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

if(QUILLMERE_TESTS)
    if(TARGET test_ui_shell_x11)
        target_compile_definitions(test_ui_shell_x11 PRIVATE
            QUILLMERE_DESKTOP_TEMPLATE="${PROJECT_SOURCE_DIR}/resources/desktop/quillmere.desktop.in")
    endif()
    add_test(NAME install_layout
             COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DWORK_DIR=${CMAKE_BINARY_DIR}/install-test
                     -P ${PROJECT_SOURCE_DIR}/tests/install/check_install.cmake)
endif()
