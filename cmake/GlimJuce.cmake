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
    JUCE_JACK=0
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
