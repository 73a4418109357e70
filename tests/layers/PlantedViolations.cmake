# cmake -DROOT=<source folder> -DSCRATCH=<folder> -P PlantedViolations.cmake: copies the product
# folders to a scratch folder, confirms that the copy passes the layer check, then plants one
# forbidden include per rule and expects the check to name the planted file each time.

set(folders processor assistant bridge bridge_common bridge_program ui editor plugin resources)
file(REMOVE_RECURSE "${SCRATCH}")
foreach(folder IN LISTS folders)
    file(COPY "${ROOT}/${folder}" DESTINATION "${SCRATCH}" FILES_MATCHING PATTERN "*.h" PATTERN "*.cpp")
endforeach()

function(run_check result output)
    execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${SCRATCH} -P ${ROOT}/cmake/CheckLayers.cmake
        RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
    set(${result} "${code}" PARENT_SCOPE)
    set(${output} "${out}${err}" PARENT_SCOPE)
endfunction()

run_check(code out)
if(NOT code EQUAL 0)
    message(FATAL_ERROR "The unchanged copy fails the layer check:\n${out}")
endif()

# <planted file>@<include line>: each one breaks exactly one rule of the table.
set(plants
    "processor/dsp/Planted.h@#include <juce_core/juce_core.h>"
    "processor/dsp/Planted.cpp@#include \"processor/Modules.h\""
    "processor/Planted.cpp@#include \"bridge/AiBridge.h\""
    "processor/Planted.cpp@#include \"editor/GlimmerhainEditor.h\""
    "processor/Planted.cpp@#include <juce_gui_basics/juce_gui_basics.h>"
    "processor/later/Planted.cpp@#include \"ui/Widgets.h\""
    "assistant/Planted.cpp@#include \"editor/GlimmerhainEditor.h\""
    "assistant/Planted.cpp@#include \"bridge/AiBridge.h\""
    "bridge/Planted.cpp@#include \"ui/Widgets.h\""
    "bridge/Planted.cpp@#include \"bridge_program/McpServer.h\""
    "bridge_common/Planted.cpp@#include \"processor/Modules.h\""
    "bridge_common/Planted.cpp@#include <juce_events/juce_events.h>"
    "bridge_program/Planted.cpp@#include \"bridge/AiBridge.h\""
    "bridge_program/Planted.cpp@#include \"processor/Modules.h\""
    "bridge_program/Planted.cpp@#include <juce_audio_basics/juce_audio_basics.h>"
    "ui/Planted.cpp@#include \"editor/BridgeOverlay.h\""
    "ui/Planted.cpp@#include \"bridge/AiBridge.h\""
    "editor/Planted.cpp@#include \"bridge_program/McpServer.h\""
    "resources/Planted.cpp@#include \"processor/Modules.h\"")

set(missed "")
foreach(plant IN LISTS plants)
    string(FIND "${plant}" "@" at)
    string(SUBSTRING "${plant}" 0 ${at} file)
    math(EXPR from "${at} + 1")
    string(SUBSTRING "${plant}" ${from} -1 line)
    file(WRITE "${SCRATCH}/${file}" "${line}\n")
    run_check(code out)
    file(REMOVE "${SCRATCH}/${file}")
    string(FIND "${out}" "${file} includes" named)
    if(code EQUAL 0 OR named EQUAL -1)
        list(APPEND missed "${file}: ${line}")
    endif()
endforeach()

if(missed)
    list(JOIN missed "\n  " text)
    message(FATAL_ERROR "The layer check let these planted includes pass:\n  ${text}")
endif()
list(LENGTH plants count)
message(STATUS "The layer check caught all ${count} planted includes.")
