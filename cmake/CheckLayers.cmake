# cmake -DROOT=<source folder> -P CheckLayers.cmake: fails when a file includes across a layer.
# Every library exports the repository root as its include folder, so this is what keeps the
# layers apart:
# - processor/dsp/ is plain C++: it includes only processor/dsp/ and no JUCE header;
# - bridge_common/ is shared by both deliverables: it includes only bridge_common/ and juce_core;
# - processor/ includes processor/, assistant/, ui/ScopeFifo.h and bridge_common/NumberText.h
#   (the one reader of numbers from outside), and bridge/AiBridge.h in exactly one file,
#   GlimmerhainProcessor.cpp, where the processor makes and owns its bridge.

set(failures "")

# check(<folder> <recurse> <quoted pattern> <angle pattern allowed for juce headers>)
function(check folder recurse quotedAllowed juceAllowed)
    if(recurse)
        file(GLOB_RECURSE files "${ROOT}/${folder}/*.h" "${ROOT}/${folder}/*.cpp")
    else()
        file(GLOB files "${ROOT}/${folder}/*.h" "${ROOT}/${folder}/*.cpp")
    endif()
    foreach(f IN LISTS files)
        file(RELATIVE_PATH rel "${ROOT}" "${f}")
        file(STRINGS "${f}" lines REGEX "^[ \t]*#[ \t]*include")
        foreach(line IN LISTS lines)
            if(line MATCHES "\"([^\"]+)\"")
                set(target "${CMAKE_MATCH_1}")
                if(NOT target MATCHES "${quotedAllowed}"
                   AND NOT (rel STREQUAL "processor/GlimmerhainProcessor.cpp" AND target STREQUAL "bridge/AiBridge.h"))
                    list(APPEND failures "${rel} includes \"${target}\"")
                endif()
            elseif(line MATCHES "<(juce[^>]*)>")
                set(target "${CMAKE_MATCH_1}")
                if(NOT target MATCHES "${juceAllowed}")
                    list(APPEND failures "${rel} includes <${target}>")
                endif()
            endif()
        endforeach()
    endforeach()
    set(failures "${failures}" PARENT_SCOPE)
endfunction()

check(processor/dsp TRUE "^processor/dsp/" "^$")
check(bridge_common TRUE "^bridge_common/" "^juce_core/")
check(processor FALSE "^(processor/|assistant/|ui/ScopeFifo\\.h$|bridge_common/NumberText\\.h$)" ".")

if(failures)
    list(JOIN failures "\n  " text)
    message(FATAL_ERROR "Includes across a layer:\n  ${text}")
endif()
message(STATUS "Every layer includes only what lies below it.")
