# Adds every immediate subdirectory of the current source directory that has a
# CMakeLists.txt, so that each area owns its own build file.
function(klc_add_subdirectories)
    file(GLOB children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
    list(SORT children)
    foreach(child IN LISTS children)
        if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
            add_subdirectory(${child})
        endif()
    endforeach()
endfunction()

# klc_add_test(NAME name SOURCES ... LIBS ...): one GoogleTest executable, its cases
# registered with CTest.
function(klc_add_test)
    cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
    # GCC 12 at -O2/-O3 reports false restrict and bounds overlaps inside libstdc++'s
    # string code that tests use heavily; keep them warnings there, not errors.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
        target_compile_options(${T_NAME} PRIVATE -Wno-error=restrict -Wno-error=array-bounds
            -Wno-error=stringop-overflow)
    endif()
    target_compile_definitions(${T_NAME} PRIVATE
        KLC_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        KLC_BINARY_DIR="${PROJECT_BINARY_DIR}"
        KLC_DOS_PROGRAMS_DIR="${KLC_DOS_PROGRAMS_DIR}")
    set(properties TIMEOUT 300 ENVIRONMENT "TZ=UTC")
    if(T_LABELS)
        list(APPEND properties LABELS "${T_LABELS}")
    endif()
    gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()

# klc_add_fuzzer(NAME name SOURCES ... LIBS ...)
function(klc_add_fuzzer)
    cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS" ${ARGN})
    add_executable(${F_NAME} ${F_SOURCES})
    target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
    target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
    set_property(GLOBAL APPEND PROPERTY KLC_FUZZERS ${F_NAME})
endfunction()

# klc_add_library(NAME name [LIBS ...] [EXCLUDE file ...]): a static library of every
# .cpp file of the current directory (an interface library while it has none).
function(klc_add_library)
    cmake_parse_arguments(L "" "NAME" "LIBS;EXCLUDE" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    foreach(excluded IN LISTS L_EXCLUDE)
        list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
    endforeach()
    if(sources)
        add_library(${L_NAME} STATIC ${sources})
        target_include_directories(${L_NAME} PUBLIC ${PROJECT_SOURCE_DIR})
        target_link_libraries(${L_NAME} PUBLIC ${L_LIBS})
    else()
        add_library(${L_NAME} INTERFACE)
        target_include_directories(${L_NAME} INTERFACE ${PROJECT_SOURCE_DIR})
        target_link_libraries(${L_NAME} INTERFACE ${L_LIBS})
    endif()
endfunction()

# klc_install_gzipped(FILE file DESTINATION dir [COMPONENT name]): installs file
# compressed, as name.gz, the way Debian keeps man pages and changelogs: gzip -9n stores
# neither the name nor a time stamp, so every build gives the same bytes. A component
# named is left out of a plain install.
function(klc_install_gzipped)
    cmake_parse_arguments(G "" "FILE;DESTINATION;COMPONENT" "" ${ARGN})
    find_program(KLC_GZIP gzip REQUIRED)
    get_filename_component(source ${G_FILE} ABSOLUTE)
    get_filename_component(name ${source} NAME)
    set(copy ${CMAKE_CURRENT_BINARY_DIR}/gzipped/${name})
    add_custom_command(OUTPUT ${copy}.gz
        COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
        COMMAND ${KLC_GZIP} -9nf ${copy}
        DEPENDS ${source}
        VERBATIM)
    file(RELATIVE_PATH target ${PROJECT_BINARY_DIR} ${copy})
    string(MAKE_C_IDENTIFIER "gzip_${target}" target)
    add_custom_target(${target} ALL DEPENDS ${copy}.gz)
    if(G_COMPONENT)
        install(FILES ${copy}.gz DESTINATION ${G_DESTINATION}
            COMPONENT ${G_COMPONENT} EXCLUDE_FROM_ALL)
    else()
        install(FILES ${copy}.gz DESTINATION ${G_DESTINATION})
    endif()
endfunction()
