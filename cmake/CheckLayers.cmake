# cmake -DROOT=<source folder> -P CheckLayers.cmake: fails when a file includes across a layer.
# Every library exports the repository root as its include folder, so this is what keeps the
# layers apart. Each product folder has one row below; a file belongs to the longest folder of the
# table that holds it (processor/dsp/ before processor/), and a folder below a product folder
# that no row names falls under its parent's row. The two deliverables share only bridge_common/.

# Rows: <folder>@<quoted includes allowed (regex)>@<JUCE headers allowed (regex)>
set(NO_GUI "^juce_(core|events|data_structures|audio_basics|audio_formats|audio_processors|dsp)/")
set(layers
    # plain C++: the DSP blocks take nothing from JUCE or from the rest of the processor
    "processor/dsp@^processor/dsp/@^$"
    # the processor carries the assistant's records and players and the FIFOs the editor reads,
    # and reads numbers in saved states as the bridge's lines are read
    "processor@^(processor/|assistant/|ui/ScopeFifo\\.h$|bridge_common/NumberText\\.h$)@${NO_GUI}"
    "assistant@^(assistant/|processor/|bridge_common/)@${NO_GUI}"
    "bridge@^(bridge/|bridge_common/|processor/|assistant/)@${NO_GUI}"
    # shared by both deliverables
    "bridge_common@^bridge_common/@^juce_core/"
    "bridge_program@^(bridge_program/|bridge_common/)@^juce_core/"
    "ui@^(ui/|processor/|assistant/)@."
    "editor@^(editor/|ui/|processor/|assistant/|bridge/|bridge_common/)@."
    "plugin@.@."
    "resources@^$@^$")

# The one tie upwards: the processor makes and owns its AI bridge in exactly this file.
set(TIE_FILE "processor/GlimmerhainProcessor.cpp")
set(TIE_TARGET "bridge/AiBridge.h")

set(folders "")
foreach(row IN LISTS layers)
    string(REPLACE "@" ";" fields "${row}")
    list(GET fields 0 folder)
    list(APPEND folders "${folder}")
endforeach()

set(failures "")
foreach(row IN LISTS layers)
    string(REPLACE "@" ";" fields "${row}")
    list(GET fields 0 folder)
    list(GET fields 1 quotedAllowed)
    list(GET fields 2 juceAllowed)
    file(GLOB_RECURSE files "${ROOT}/${folder}/*.h" "${ROOT}/${folder}/*.hpp" "${ROOT}/${folder}/*.cpp")
    foreach(f IN LISTS files)
        file(RELATIVE_PATH rel "${ROOT}" "${f}")
        # A file in a longer folder of the table belongs to that row.
        set(own TRUE)
        foreach(other IN LISTS folders)
            string(LENGTH "${other}" otherLength)
            string(LENGTH "${folder}" folderLength)
            if(otherLength GREATER folderLength AND rel MATCHES "^${other}/")
                set(own FALSE)
            endif()
        endforeach()
        if(NOT own)
            continue()
        endif()
        file(STRINGS "${f}" lines REGEX "^[ \t]*#[ \t]*include")
        foreach(line IN LISTS lines)
            if(line MATCHES "\"([^\"]+)\"")
                set(target "${CMAKE_MATCH_1}")
                if(NOT target MATCHES "${quotedAllowed}"
                   AND NOT (rel STREQUAL TIE_FILE AND target STREQUAL TIE_TARGET))
                    list(APPEND failures "${rel} includes \"${target}\"")
                endif()
            elseif(line MATCHES "<(juce[^>]*|BinaryData\\.h)>")
                set(target "${CMAKE_MATCH_1}")
                if(NOT target MATCHES "${juceAllowed}")
                    list(APPEND failures "${rel} includes <${target}>")
                endif()
            endif()
        endforeach()
    endforeach()
endforeach()

if(failures)
    list(JOIN failures "\n  " text)
    message(FATAL_ERROR "Includes across a layer:\n  ${text}")
endif()
message(STATUS "Every layer includes only what lies below it.")
