# The BOM window, the program, its desktop entry and icon, and the window's tests.
add_library(bom_window STATIC bomform.h bomform.cpp)
target_link_libraries(bom_window PUBLIC bom_core Qt6::Widgets)

add_executable(BOM main.cpp)
qt_add_resources(BOM bom_icons PREFIX /bom BASE resources FILES resources/tralvex-bom.png)
target_link_libraries(BOM PRIVATE bom_window host_dbus)

install(TARGETS BOM RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
set(BOM_INSTALLED_EXE "${CMAKE_INSTALL_FULL_BINDIR}/BOM")
configure_file(resources/tralvex-bom.desktop.in ${CMAKE_CURRENT_BINARY_DIR}/tralvex-bom.desktop @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tralvex-bom.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES resources/tralvex-bom.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES resources/tralvex-bom.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/64x64/apps)

# The preview of a large bill, timed by hand; not part of ctest:
#   cmake --build <dir> --target bench_bom_preview && <dir>/bom/bench_bom_preview
add_executable(bench_bom_preview EXCLUDE_FROM_ALL bench_preview.cpp)
target_link_libraries(bench_bom_preview PRIVATE bom_window host_testing Qt6::Test)

# Grabs one window of an X display into a PNG, for scripts/screenshots.sh; not installed.
add_executable(tralvex-grab EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/scripts/grabwindow.cpp)
target_link_libraries(tralvex-grab PRIVATE Qt6::Gui)
set_target_properties(tralvex-grab PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/scripts)

if(BUILD_TESTING)
    tralvex_add_qtest(NAME tst_bomform SOURCES tests/tst_bomform.cpp
                      LIBS bom_window host_testing)
endif()

# The window against the real stand-in host on a private bus. The host and the bus helper are
# defined after this folder, so the test is added once the whole tree has been read.
function(bom_add_e2e_test)
    if(TARGET tralvex-sim AND TARGET host_dbus AND TARGET e2e_testbus)
        tralvex_add_qtest(NAME tst_bom_e2e SOURCES ${PROJECT_SOURCE_DIR}/bom/tests/tst_bom_e2e.cpp
                          LIBS bom_window host_dbus e2e_testbus LABELS e2e)
        target_compile_definitions(tst_bom_e2e PRIVATE
            BOM_GOLDEN_DIR="${PROJECT_SOURCE_DIR}/bom/tests/golden")
    endif()
endfunction()
if(BUILD_TESTING)
    cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL bom_add_e2e_test)
endif()
