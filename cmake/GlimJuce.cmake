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

# Debian's JUCE is not ours to patch, so the LV2 build compiles the wrapper's one translation
# unit from a copy made here, changed in two ways. Should JUCE's text change, configuring stops
# here instead of shipping the wrapper unchanged.
#
# 1. JUCE 7.0.5's wrapper copies every audio input port into its buffer, the side-chain's too,
#    which it declares optional: a host that leaves them unconnected (JUCE's own LV2 hosting
#    does whenever the side-chain is off) crashes it in the first run(). The copy reads an
#    unconnected port as silence.
# 2. The wrapper requires bufs:boundedBlockLength and refuses every host that does not offer it
#    (Audacity among them). In the copy the feature is optional: without a bound the processor
#    is prepared for the host's maximum or nominal block length when it gives one, else for
#    8192 frames, and run() processes a longer call in pieces of at most the prepared length.
#    The buffer of a piece no longer keeps its content when it grows (every channel is written
#    anew), so a run longer than the one before allocates nothing on the audio thread.
# 3. The editor's window gives the editor the size the host's window has, which the editor's
#    own constrainer would bend back to its aspect ratio (cutting off the editor's lower part in a
#    host that keeps its window wider); the editor fits itself into any shape.
function(_glim_replace_once variable original replacement what)
    string(FIND "${${variable}}" "${original}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "${_glim_lv2_client} changed (${what}): check the change made to it, then update ${CMAKE_CURRENT_FUNCTION_LIST_FILE}")
    endif()
    string(REPLACE "${original}" "${replacement}" patched "${${variable}}")
    set(${variable} "${patched}" PARENT_SCOPE)
endfunction()

function(_glim_patch_lv2_client)
    get_target_property(sources juce_audio_plugin_client_LV2 INTERFACE_SOURCES)
    set(unit "${JUCE_MODULES_DIR}/juce_audio_plugin_client/juce_audio_plugin_client_LV2.cpp")
    set(_glim_lv2_client "${JUCE_MODULES_DIR}/juce_audio_plugin_client/LV2/juce_LV2_Client.cpp")
    if(NOT unit IN_LIST sources)
        message(FATAL_ERROR "JUCE's LV2 wrapper target no longer compiles ${unit}")
    endif()

    file(READ "${_glim_lv2_client}" text)

    # The manifest the wrapper writes at build time: the bound becomes an optional feature.
    _glim_replace_once(text
        "\"\\tlv2:optionalFeature\\n\"\n              \"\\t\\tlv2:hardRTCapable ;\\n\""
        "\"\\tlv2:optionalFeature\\n\"\n              \"\\t\\tlv2:hardRTCapable ,\\n\"\n              \"\\t\\tbufs:boundedBlockLength ;\\n\""
        "the manifest's optional features")
    _glim_replace_once(text
        "\"\\t\\topts:options ,\\n\"\n              \"\\t\\tbufs:boundedBlockLength ;\\n\""
        "\"\\t\\topts:options ;\\n\""
        "the manifest's required features")

    # Instantiation without a bound.
    _glim_replace_once(text [==[
            const auto boundedBlockLength = hasFeature (features, LV2_BUF_SIZE__boundedBlockLength);

            if (! boundedBlockLength)
            {
                // The host doesn't provide the 'bounded block length' feature
                jassertfalse;
                return nullptr;
            }
]==] "" "the check for a bounded block length")
    _glim_replace_once(text [==[
            const auto blockLengthUrid = mapFeature->map (mapFeature->handle, LV2_BUF_SIZE__maxBlockLength);
            const auto blockSize = parser.parseNumericOption<int64_t> (findMatchingOption (options, blockLengthUrid));

            if (! blockSize.hasValue())
            {
                // The host doesn't specify a maximum block size
                jassertfalse;
                return nullptr;
            }

            return new LV2PluginInstance { sampleRate, *blockSize, pathToBundle, *mapFeature };
]==] [==[
            // Glimmerhain: the host's maximum block length, else its nominal one, else 8192
            // frames; run() splits whatever is longer.
            const auto blockLengthOption = [&] (const char* uri)
            {
                const auto urid = mapFeature->map (mapFeature->handle, uri);
                const auto value = parser.parseNumericOption<int64_t> (findMatchingOption (options, urid));
                return value.hasValue() && *value > 0 ? *value : (int64_t) 0;
            };

            auto blockSize = blockLengthOption (LV2_BUF_SIZE__maxBlockLength);

            if (blockSize == 0)
                blockSize = blockLengthOption (LV2_BUF_SIZE__nominalBlockLength);

            if (blockSize == 0)
                blockSize = 8192;

            blockSize = jmin (blockSize, (int64_t) 65536);

            return new LV2PluginInstance { sampleRate, blockSize, pathToBundle, *mapFeature };
]==] "the maximum block length it prepares for")

    # run() in pieces; the audio buffer keeps its prepared length.
    _glim_replace_once(text [==[
        // If this is hit, the host is trying to process more samples than it told us to prepare
        jassert (static_cast<int> (numSteps) <= processor->getBlockSize());

]==] "" "the assertion on run()'s length")
    _glim_replace_once(text [==[
        audio.setSize (audio.getNumChannels(), static_cast<int> (numSteps), true, false, true);
]==] "" "the buffer's length in run()")
    _glim_replace_once(text [==[
    MidiBuffer midi;
    AudioBuffer<float> audio;
]==] [==[
    MidiBuffer midi, pieceMidi;
    AudioBuffer<float> audio;
]==] "the wrapper's MIDI buffer")
    _glim_replace_once(text [==[
        midi.ensureSize (8192);
]==] [==[
        midi.ensureSize (8192);
        pieceMidi.ensureSize (8192);
]==] "the MIDI buffer's preparation")
    _glim_replace_once(text [==[
        for (auto i = 0, end = processor->getTotalNumInputChannels(); i < end; ++i)
            audio.copyFrom (i, 0, ports.getBufferForAudioInput (i), audio.getNumSamples());

        jassert (countNaNs (audio) == 0);

        {
            const ScopedLock lock { processor->getCallbackLock() };

            if (processor->isSuspended())
            {
                for (auto i = 0, end = processor->getTotalNumOutputChannels(); i < end; ++i)
                {
                    const auto ptr = ports.getBufferForAudioOutput (i);
                    std::fill (ptr, ptr + numSteps, 0.0f);
                }
            }
            else
            {
                const auto isEnabled = ports.isEnabled();

                if (auto* param = processor->getBypassParameter())
                {
                    param->setValueNotifyingHost (isEnabled ? 0.0f : 1.0f);
                    processor->processBlock (audio, midi);
                }
                else if (isEnabled)
                {
                    processor->processBlock (audio, midi);
                }
                else
                {
                    processor->processBlockBypassed (audio, midi);
                }
            }
        }

        for (auto i = 0, end = processor->getTotalNumOutputChannels(); i < end; ++i)
        {
            const auto src = audio.getReadPointer (i);
            const auto dst = ports.getBufferForAudioOutput (i);

            if (dst != nullptr)
                std::copy (src, src + numSteps, dst);
        }
]==] [==[
        // Glimmerhain: a host without a bound may run more frames than the processor was
        // prepared for; they are processed in pieces of at most the prepared length.
        const auto maxPiece = (uint32_t) jmax (1, processor->getBlockSize());
        uint32_t done = 0;

        do
        {
            const auto piece = jmin (numSteps - done, maxPiece);
            // Glimmerhain: every channel is written below, so the buffer need not keep its
            // content, and it never reallocates on the audio thread for a run longer than
            // the one before (it was sized for the prepared length).
            audio.setSize (audio.getNumChannels(), (int) piece, false, false, true);

            for (auto i = 0, end = processor->getTotalNumInputChannels(); i < end; ++i)
            {
                // Glimmerhain: an optional input port the host left unconnected is silent.
                if (const auto* input = ports.getBufferForAudioInput (i))
                    audio.copyFrom (i, 0, input + done, (int) piece);
                else
                    audio.clear (i, 0, (int) piece);
            }

            for (auto i = processor->getTotalNumInputChannels(); i < audio.getNumChannels(); ++i)
                audio.clear (i, 0, (int) piece);

            jassert (countNaNs (audio) == 0);

            auto& pieceEvents = [&]() -> MidiBuffer&
            {
                if (piece == numSteps)
                    return midi;

                pieceMidi.clear();
                pieceMidi.addEvents (midi, (int) done, (int) piece, -(int) done);
                return pieceMidi;
            }();

            {
                const ScopedLock lock { processor->getCallbackLock() };

                if (processor->isSuspended())
                {
                    for (auto i = 0, end = processor->getTotalNumOutputChannels(); i < end; ++i)
                        if (const auto ptr = ports.getBufferForAudioOutput (i))
                            std::fill (ptr + done, ptr + done + piece, 0.0f);
                }
                else
                {
                    const auto isEnabled = ports.isEnabled();

                    if (auto* param = processor->getBypassParameter())
                    {
                        param->setValueNotifyingHost (isEnabled ? 0.0f : 1.0f);
                        processor->processBlock (audio, pieceEvents);
                    }
                    else if (isEnabled)
                    {
                        processor->processBlock (audio, pieceEvents);
                    }
                    else
                    {
                        processor->processBlockBypassed (audio, pieceEvents);
                    }
                }
            }

            for (auto i = 0, end = processor->getTotalNumOutputChannels(); i < end; ++i)
            {
                const auto src = audio.getReadPointer (i);
                const auto dst = ports.getBufferForAudioOutput (i);

                if (dst != nullptr)
                    std::copy (src, src + piece, dst + done);
            }

            done += piece;
        }
        while (done < numSteps);
]==] "run()'s processing")

    _glim_replace_once(text [==[
            const auto localArea = editor->getLocalArea (this, getLocalBounds());
            editor->setBoundsConstrained ({ localArea.getWidth(), localArea.getHeight() });
]==] [==[
            // Glimmerhain: the host's window as it is; the editor fits itself into any shape.
            const auto localArea = editor->getLocalArea (this, getLocalBounds());
            editor->setBounds ({ localArea.getWidth(), localArea.getHeight() });
]==] "the editor's window")

    set(copy "${CMAKE_BINARY_DIR}/juce_lv2/juce_audio_plugin_client_LV2.cpp")
    file(WRITE "${copy}.new" "${text}")
    configure_file("${copy}.new" "${copy}" COPYONLY)
    set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_glim_lv2_client}")

    list(TRANSFORM sources REPLACE "^${unit}$" "${copy}")
    set_property(TARGET juce_audio_plugin_client_LV2 PROPERTY INTERFACE_SOURCES "${sources}")
endfunction()
_glim_patch_lv2_client()
