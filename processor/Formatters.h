#pragma once

#include <juce_core/juce_core.h>

// Display texts of the float parameters. Each has the value-to-text signature of
// juce::AudioParameterFloat: the plain value in the parameter's own unit and a maximum
// length, which is ignored. Numbers always use "." as the decimal point, in every locale.
namespace params
{
    juce::String dbText(float value, int maxLength);         // "+3.0 dB", "0.0 dB", "-24.0 dB"
    juce::String pctText(float value, int maxLength);        // "60 %"
    juce::String signedPctText(float value, int maxLength);  // "+30 %", "0 %", "-20 %"
    juce::String hzText(float value, int maxLength);         // "60 Hz", "2.50 kHz", "18.0 kHz"
    juce::String qText(float value, int maxLength);          // "0.71", "10.0"
    juce::String msText(float value, int maxLength);         // "0.1 ms", "120 ms"
    juce::String ratioText(float value, int maxLength);      // "2.0:1", "12.5:1", "20:1"
    juce::String tiltText(float value, int maxLength);       // "+1.5 dB/Okt"
    juce::String plainText(float value, int maxLength);      // "5.0"

    // value with n decimals and "." as the decimal point; a negative value keeps its "-" even
    // where it rounds to zero (-0.001 reads "-0.00"). n = 0 gives the general notation with six
    // significant digits.
    juce::String decimals(float value, int n);
}
