# Installs the build into a scratch prefix, and into a staging root under a prefix that needs quoting, and checks
# that the program, its menu entry and its icons are where the desktop looks for them.
#   cmake -DBUILD_DIR=<build> -DWORK_DIR=<scratch folder> -P check_install.cmake

set(failures 0)
macro(fail message)
    message(SEND_ERROR "${message}")
    math(EXPR failures "${failures} + 1")
endmacro()

function(install_to prefix destdir)
    set(ENV{DESTDIR} "${destdir}")
    execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}"
                    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    unset(ENV{DESTDIR})
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "cmake --install into ${destdir}${prefix} failed (${result}):\n${output}")
    endif()
endfunction()

# The entry validates and starts the installed program by the given Exec value.
function(check_entry root expected_exec)
    set(entry "${root}/share/applications/quillmere.desktop")
    if(NOT EXISTS "${entry}")
        fail("no menu entry at ${entry}")
        return()
    endif()
    execute_process(COMMAND desktop-file-validate "${entry}" RESULT_VARIABLE result OUTPUT_VARIABLE output
                    ERROR_VARIABLE output)
    if(NOT result EQUAL 0 OR output MATCHES "error|warning")
        fail("desktop-file-validate rejects ${entry} (${result}):\n${output}")
    endif()
    file(STRINGS "${entry}" lines)
    foreach(expected "Exec=${expected_exec}" "Icon=quillmere" "StartupWMClass=Quillmere" "Name=Quillmere")
        list(FIND lines "${expected}" found)
        if(found EQUAL -1)
            fail("${entry} lacks the line ${expected}:\n${lines}")
        endif()
    endforeach()
endfunction()

function(check_icons root)
    set(theme "${root}/share/icons/hicolor")
    file(READ "${theme}/scalable/apps/quillmere.svg" svg LIMIT 400)
    if(NOT svg MATCHES "<svg[^>]*viewBox=\"0 0 16 16\"")
        fail("${theme}/scalable/apps/quillmere.svg is not the buddy's SVG:\n${svg}")
    endif()
    foreach(size 16 22 24 32 48 64 128 256)
        set(png "${theme}/${size}x${size}/apps/quillmere.png")
        if(NOT EXISTS "${png}")
            fail("no icon at ${png}")
            continue()
        endif()
        # The PNG signature, then the IHDR chunk's width and height as big-endian 32-bit numbers.
        file(READ "${png}" header HEX LIMIT 24)
        string(SUBSTRING "${header}" 0 16 signature)
        string(SUBSTRING "${header}" 32 8 width)
        string(SUBSTRING "${header}" 40 8 height)
        math(EXPR width "0x${width}")
        math(EXPR height "0x${height}")
        if(NOT signature STREQUAL "89504e470d0a1a0a" OR NOT width EQUAL size OR NOT height EQUAL size)
            fail("${png} is not a ${size}x${size} PNG (${signature}, ${width}x${height})")
        endif()
    endforeach()
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")

# A plain prefix: Exec is the program's path as it stands.
set(prefix "${WORK_DIR}/prefix")
install_to("${prefix}" "")
check_entry("${prefix}" "${prefix}/bin/quillmere")
check_icons("${prefix}")
# The installed program runs on its own: without a display it says so and ends with status 2.
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb
                        "${prefix}/bin/quillmere"
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output TIMEOUT 60)
if(NOT result EQUAL 2 OR NOT output MATCHES "needs a graphical desktop")
    fail("the installed program did not run (${result}):\n${output}")
endif()

# A staged install (as packagers make) under a prefix with a space and a dollar sign: Exec names the final path,
# quoted as the Desktop Entry rules ask, and nothing lands outside the staging root.
set(stage "${WORK_DIR}/stage")
set(odd "${WORK_DIR}/odd prefix $HOME")
install_to("${odd}" "${stage}")
check_entry("${stage}${odd}" "\"${WORK_DIR}/odd prefix \\\\$HOME/bin/quillmere\"")
check_icons("${stage}${odd}")
if(EXISTS "${odd}")
    fail("the staged install wrote outside its staging root: ${odd}")
endif()

if(failures GREATER 0)
    message(FATAL_ERROR "${failures} install checks failed (the installs are left in ${WORK_DIR})")
endif()
# Two copies of the program are a large part of a disk.
file(REMOVE_RECURSE "${WORK_DIR}")
