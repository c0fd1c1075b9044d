# Installs a program's manual page, compressed as Debian wants it, and registers the page with the
# test that checks its formatting and compares its option and command list with the program's
# --help.
#
# tralvex_add_man_page(PAGE tralvex-sim.1 [PROGRAM tralvex-sim])
# PAGE lies beside the code that defines the options; its section is its extension. Without
# PROGRAM (a window without options of its own) only the formatting is checked.
find_program(TRALVEX_GZIP gzip REQUIRED)

function(tralvex_add_man_page)
    cmake_parse_arguments(M "" "PROGRAM;PAGE" "" ${ARGN})
    get_filename_component(page ${M_PAGE} ABSOLUTE)
    get_filename_component(name ${M_PAGE} NAME)
    string(REGEX REPLACE "^.*\\.([0-9])[^.]*$" "\\1" section ${name})
    set(compressed ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz)
    # -n: no name or time stamp inside, so the package is the same from one build to the next.
    add_custom_command(OUTPUT ${compressed}
                       COMMAND ${CMAKE_COMMAND} -E copy ${page} ${CMAKE_CURRENT_BINARY_DIR}/${name}
                       COMMAND ${TRALVEX_GZIP} -9nf ${CMAKE_CURRENT_BINARY_DIR}/${name}
                       DEPENDS ${page} VERBATIM)
    add_custom_target(${name}-man-page ALL DEPENDS ${compressed})
    install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
    set_property(GLOBAL APPEND PROPERTY TRALVEX_MAN_PAGES "${name}|${M_PROGRAM}|${page}")
endfunction()
