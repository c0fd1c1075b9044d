# Installs a tool: its program, its desktop entry, its icons and its AppStream metainfo, and checks
# the entry and the metainfo with their validators.
#
# tralvex_install_tool(TARGET BOM DESKTOP_ID tralvex-bom RESOURCES <dir>)
# <dir> holds <id>.desktop.in (with @TOOL_INSTALLED_EXE@ for the program's path), <id>.svg, a
# 64 x 64 <id>.png and <id>.metainfo.xml.in (with the @TRALVEX_...@ values of the top level and
# @TOOL_COMPONENT_ID@, @TOOL_DESKTOP_ID@, @TOOL_PROGRAM@).
if(BUILD_TESTING)
    find_program(TRALVEX_DESKTOP_FILE_VALIDATE desktop-file-validate REQUIRED)
    find_program(TRALVEX_APPSTREAMCLI appstreamcli REQUIRED)
endif()

function(tralvex_install_tool)
    cmake_parse_arguments(T "" "TARGET;DESKTOP_ID;RESOURCES" "" ${ARGN})
    install(TARGETS ${T_TARGET} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    set(TOOL_INSTALLED_EXE "${CMAKE_INSTALL_FULL_BINDIR}/${T_TARGET}")
    set(desktop ${CMAKE_CURRENT_BINARY_DIR}/${T_DESKTOP_ID}.desktop)
    configure_file(${T_RESOURCES}/${T_DESKTOP_ID}.desktop.in ${desktop} @ONLY)
    install(FILES ${desktop} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

    # AppStream wants the file named after the component.
    string(TOLOWER "${TRALVEX_APPSTREAM_PREFIX}.${T_TARGET}" TOOL_COMPONENT_ID)
    set(TOOL_DESKTOP_ID ${T_DESKTOP_ID})
    set(TOOL_PROGRAM ${T_TARGET})
    set(metainfo ${CMAKE_CURRENT_BINARY_DIR}/${TOOL_COMPONENT_ID}.metainfo.xml)
    configure_file(${T_RESOURCES}/${T_DESKTOP_ID}.metainfo.xml.in ${metainfo} @ONLY)
    install(FILES ${metainfo} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

    if(BUILD_TESTING)
        add_test(NAME ${T_DESKTOP_ID}-desktop-entry
                 COMMAND ${TRALVEX_DESKTOP_FILE_VALIDATE} ${desktop})
        add_test(NAME ${T_DESKTOP_ID}-metainfo
                 COMMAND ${TRALVEX_APPSTREAMCLI} validate --no-net --explain ${metainfo})
        # desktop-file-validate fails only on errors; its warnings are faults here too.
        set_tests_properties(${T_DESKTOP_ID}-desktop-entry PROPERTIES
                             FAIL_REGULAR_EXPRESSION "warning:|error:")
    endif()
    install(FILES ${T_RESOURCES}/${T_DESKTOP_ID}.svg
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
    install(FILES ${T_RESOURCES}/${T_DESKTOP_ID}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/64x64/apps)
endfunction()

# Builds a tool's program from its main.cpp, its window library and the toolkit's start-up, with
# its 64 x 64 icon as the resource :/<target in lower case>/<id>.png, and installs it as above.
#
# tralvex_add_tool(TARGET BOM WINDOW bom_window DESKTOP_ID tralvex-bom)
# The folder holds main.cpp, the manual page <target>.1 and resources/ (see tralvex_install_tool).
function(tralvex_add_tool)
    cmake_parse_arguments(T "" "TARGET;WINDOW;DESKTOP_ID" "" ${ARGN})
    string(TOLOWER ${T_TARGET} prefix)
    add_executable(${T_TARGET} main.cpp)
    qt_add_resources(${T_TARGET} ${prefix}_icons PREFIX /${prefix} BASE resources
                     FILES resources/${T_DESKTOP_ID}.png)
    target_link_libraries(${T_TARGET} PRIVATE ${T_WINDOW} toolkit_main)
    tralvex_install_tool(TARGET ${T_TARGET} DESKTOP_ID ${T_DESKTOP_ID}
                         RESOURCES ${CMAKE_CURRENT_SOURCE_DIR}/resources)
    tralvex_add_man_page(PAGE ${T_TARGET}.1)
endfunction()
