# glim_library(name [OBJECT] SOURCES ... LINKS ...): one subsystem's static library, or with
# OBJECT an object library whose objects become part of the library that links it.
function(glim_library name)
    cmake_parse_arguments(ARG "OBJECT" "" "SOURCES;LINKS" ${ARGN})
    if(ARG_OBJECT)
        add_library(${name} OBJECT ${ARG_SOURCES})
    else()
        add_library(${name} STATIC ${ARG_SOURCES})
    endif()
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_LINKS}
        PRIVATE juce::juce_recommended_warning_flags)
endfunction()

# glim_test(name SOURCES ... LINKS ... [TIMEOUT s] [HEAVY]): one GoogleTest executable
# registered with CTest. Every test runs with HOME in a fresh folder, so nothing touches the
# user's data. HEAVY marks the programs that run longest (most of all under the sanitizers):
# a parallel run starts them first, so it does not end waiting for one of them alone.
function(glim_test name)
    cmake_parse_arguments(ARG "HEAVY" "TIMEOUT" "SOURCES;LINKS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LINKS} GTest::gtest glim_test_main)
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
    if(ARG_HEAVY)
        set_tests_properties(${name} PROPERTIES COST 1000)
    endif()
endfunction()
