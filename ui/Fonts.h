#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace varnel
{
    // Makes the embedded Lato faces known to JUCE by family name (so that bold, italic and
    // JUCE's own derived styles resolve to real Lato faces) and makes Lato the default sans
    // of JUCE's default look and feel, so menus and tooltips match. Runs its work once per
    // process on the message thread; later calls only report the first result.
    // False when the faces could not be written or were not found afterwards.
    bool registerFonts();

    // Folder that holds the copies of the embedded faces JUCE reads from.
    juce::File fontFolder();
}
