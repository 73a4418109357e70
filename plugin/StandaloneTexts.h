#pragma once

// The stand-alone app speaks German in JUCE's own windows too: the wrapper's window and menu,
// its audio settings, the file chooser, alerts and text-field menus.

#include <juce_gui_basics/juce_gui_basics.h>

namespace standalone
{
/** JUCE's English texts and ours for them, in the format of juce::LocalisedStrings. */
juce::String germanMappings();

/** Makes the German mappings the ones TRANS() uses. Call before the first window is made. */
void useGermanTexts();

/** Texts the wrapper and the device panel set without TRANS() are put into German where they
    sit: labels, button texts and tooltips, and the items of combo boxes that are not device
    names. The plug-in's editor inside `root` is left alone: its texts are German already. */
void germanise(juce::Component& root);

/** germanise() for every window on the desktop. */
void germaniseDesktop();
} // namespace standalone
