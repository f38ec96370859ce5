# The hardening distributions build with, for every target of the project.

# Position-independent code everywhere, and the executables linked as PIE.
include(CheckPIESupported)
check_pie_supported(LANGUAGES CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

add_compile_options(-fstack-protector-strong)

# Full RELRO: every symbol is bound at load, and the relocated data is made read-only.
add_link_options(LINKER:-z,relro,-z,now)

# glibc's checked string and memory functions need the optimiser (at -O0 glibc warns, an error in CI), and under
# the sanitizers they would take those calls away from ASan's own checks. -U first: a packager's flags may set it.
if(NOT QUILLMERE_SANITIZE AND NOT QUILLMERE_FUZZ)
    add_compile_options("$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
endif()

# The test builds check every standard container index and keep Q_ASSERT whatever the configuration.
add_compile_definitions(
    "$<$<OR:$<CONFIG:Debug>,$<BOOL:${QUILLMERE_SANITIZE}>>:_GLIBCXX_ASSERTIONS;QT_FORCE_ASSERTS>")
