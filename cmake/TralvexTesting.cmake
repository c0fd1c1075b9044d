# Registers QTest executables with ctest, offscreen and with a private runtime directory.

# tralvex_add_qtest(NAME tst_foo SOURCES tst_foo.cpp LIBS foo_core [LABELS e2e])
function(tralvex_add_qtest)
    cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE Qt6::Test ${T_LIBS})
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    set_tests_properties(${T_NAME} PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
        TIMEOUT 300)
    target_compile_definitions(${T_NAME} PRIVATE
        TRALVEX_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        TRALVEX_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
    if(T_LABELS)
        set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
    endif()
endfunction()
