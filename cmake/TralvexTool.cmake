# Installs a tool: its program, its desktop entry and its icons.
#
# tralvex_install_tool(TARGET BOM DESKTOP_ID tralvex-bom RESOURCES <dir>)
# <dir> holds <id>.desktop.in (with @TOOL_INSTALLED_EXE@ for the program's path), <id>.svg and a
# 64 x 64 <id>.png.
function(tralvex_install_tool)
    cmake_parse_arguments(T "" "TARGET;DESKTOP_ID;RESOURCES" "" ${ARGN})
    install(TARGETS ${T_TARGET} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    set(TOOL_INSTALLED_EXE "${CMAKE_INSTALL_FULL_BINDIR}/${T_TARGET}")
    configure_file(${T_RESOURCES}/${T_DESKTOP_ID}.desktop.in
                   ${CMAKE_CURRENT_BINARY_DIR}/${T_DESKTOP_ID}.desktop @ONLY)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${T_DESKTOP_ID}.desktop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES ${T_RESOURCES}/${T_DESKTOP_ID}.svg
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
    install(FILES ${T_RESOURCES}/${T_DESKTOP_ID}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/64x64/apps)
endfunction()
