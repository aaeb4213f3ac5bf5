# Helpers shared by the subsystem folders.

# tollin_library(<name> [DEPS <targets...>] [EXCLUDE <files...>])
# One static library from every source in the calling folder but the excluded ones (a program's
# main.cpp). Headers are included by file name (`#include "ProjectStore.h"`), so the folder itself
# is the public include directory.
function(tollin_library name)
    cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    foreach(excluded IN LISTS ARG_EXCLUDE)
        list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
    endforeach()
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# tollin_tests(<name> [LABEL <label>] [TIMEOUT <seconds>] [DEPS <targets...>])
# One GoogleTest program from every *Test.cpp in the calling folder; each test case becomes a
# ctest test carrying the label (default `unit`) and the time after which ctest stops it
# (default 300 s: the longest cases take a minute or two under the sanitizers on a machine that
# runs the whole suite at once).
function(tollin_tests name)
    cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "DEPS" ${ARGN})
    if(NOT ARG_LABEL)
        set(ARG_LABEL unit)
    endif()
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    add_executable(${name} ${sources})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} tollin-test-support GTest::gtest
                                          GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${name}
        DISCOVERY_TIMEOUT 60
        PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT})
endfunction()

# tollin_gui_tests(<name> [TIMEOUT <seconds>] [DEPS <targets...>])
# As tollin_tests, for code that needs a QApplication: the shared main makes one, on the offscreen
# platform unless QT_QPA_PLATFORM names another. Label `gui`; LeakSanitizer skips only what the
# system libraries keep for the process's life (tests/lsan-suppressions.txt).
function(tollin_gui_tests name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "DEPS" ${ARGN})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    add_executable(${name} ${sources})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} tollin-gui-test-support GTest::gtest
                                          GTest::gmock)
    set(suppressions ${PROJECT_SOURCE_DIR}/tests/lsan-suppressions.txt)
    gtest_discover_tests(${name}
        DISCOVERY_TIMEOUT 60
        PROPERTIES LABELS gui TIMEOUT ${ARG_TIMEOUT}
                   ENVIRONMENT LSAN_OPTIONS=suppressions=${suppressions}:print_suppressions=0)
endfunction()
