# JUCE's modules are compiled once, into two static libraries: glim_juce_core for the
# console bridge program and glim_juce for everything else. Their include paths and
# definitions travel with them, so that our own libraries only link one of the two.

pkg_check_modules(GLIM_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisfile vorbisenc ogg zlib)
pkg_check_modules(GLIM_GUI_LIBS REQUIRED IMPORTED_TARGET libpng libjpeg freetype2 fontconfig alsa)

set(GLIM_JUCE_DEFINITIONS
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_USE_MP3AUDIOFORMAT=1
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_ALSA=1
    # JUCE opens libjack at run time, so the app still starts where no JACK is installed; in
    # a JACK graph (or PipeWire's) it shows as "Glimmerhain" rather than JUCE's "JUCEJack".
    JUCE_JACK=1
    JUCE_JACK_CLIENT_NAME="Glimmerhain"
    JUCE_VST3_CAN_REPLACE_VST2=0)

function(_glim_export_usage target)
    target_include_directories(${target} INTERFACE $<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} INTERFACE $<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>)
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

add_library(glim_juce_core STATIC)
target_link_libraries(glim_juce_core
    PRIVATE juce::juce_core juce::juce_recommended_config_flags
    PUBLIC PkgConfig::GLIM_CODECS pthread dl)
target_compile_definitions(glim_juce_core PRIVATE ${GLIM_JUCE_DEFINITIONS})
_glim_export_usage(glim_juce_core)

add_library(glim_juce STATIC)
target_link_libraries(glim_juce
    PRIVATE
        juce::juce_core juce::juce_events juce::juce_data_structures juce::juce_graphics
        juce::juce_gui_basics juce::juce_gui_extra juce::juce_audio_basics
        juce::juce_audio_devices juce::juce_audio_formats juce::juce_audio_processors
        juce::juce_audio_utils juce::juce_dsp
        juce::juce_recommended_config_flags
    PUBLIC PkgConfig::GLIM_CODECS PkgConfig::GLIM_GUI_LIBS pthread dl rt)
target_compile_definitions(glim_juce PRIVATE ${GLIM_JUCE_DEFINITIONS})
_glim_export_usage(glim_juce)

# Code shared by both deliverables compiles against juce_core's headers only and leaves the
# choice of JUCE library to the program that links it, so that no program carries juce_core twice.
add_library(glim_juce_core_headers INTERFACE)
target_include_directories(glim_juce_core_headers INTERFACE $<TARGET_PROPERTY:glim_juce_core,INCLUDE_DIRECTORIES>)
target_compile_definitions(glim_juce_core_headers INTERFACE $<TARGET_PROPERTY:glim_juce_core,COMPILE_DEFINITIONS>)

# JUCE 7.0.5's LV2 wrapper copies every audio input port into its buffer, the side-chain's too,
# which it declares optional: a host that leaves them unconnected (JUCE's own LV2 hosting does
# whenever the side-chain is off) crashes it in the first run(). Debian's JUCE is not ours to
# patch, so the LV2 build compiles the wrapper's one translation unit from a copy made here,
# the same but for that copy, which reads an unconnected port as silence. Should JUCE's text
# change, configuring stops here instead of shipping the unguarded wrapper.
function(_glim_guard_lv2_inputs)
    get_target_property(sources juce_audio_plugin_client_LV2 INTERFACE_SOURCES)
    set(unit "${JUCE_MODULES_DIR}/juce_audio_plugin_client/juce_audio_plugin_client_LV2.cpp")
    set(client "${JUCE_MODULES_DIR}/juce_audio_plugin_client/LV2/juce_LV2_Client.cpp")
    if(NOT unit IN_LIST sources)
        message(FATAL_ERROR "JUCE's LV2 wrapper target no longer compiles ${unit}")
    endif()

    file(READ "${client}" text)
    set(unguarded "audio.copyFrom (i, 0, ports.getBufferForAudioInput (i), audio.getNumSamples());")
    string(CONCAT guarded
        "{\n"
        "                // Glimmerhain: an optional input port the host left unconnected is silent.\n"
        "                if (const auto* input = ports.getBufferForAudioInput (i))\n"
        "                    audio.copyFrom (i, 0, input, audio.getNumSamples());\n"
        "                else\n"
        "                    audio.clear (i, 0, audio.getNumSamples());\n"
        "            }")
    string(REPLACE "${unguarded}" "${guarded}" patched "${text}")
    if(patched STREQUAL text)
        message(FATAL_ERROR "${client} changed: check that run() still copies unconnected side-chain ports, then update ${CMAKE_CURRENT_FUNCTION_LIST_FILE}")
    endif()

    set(copy "${CMAKE_BINARY_DIR}/juce_lv2/juce_audio_plugin_client_LV2.cpp")
    file(WRITE "${copy}.new" "${patched}")
    configure_file("${copy}.new" "${copy}" COPYONLY)
    set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${client}")

    list(TRANSFORM sources REPLACE "^${unit}$" "${copy}")
    set_property(TARGET juce_audio_plugin_client_LV2 PROPERTY INTERFACE_SOURCES "${sources}")
endfunction()
_glim_guard_lv2_inputs()
