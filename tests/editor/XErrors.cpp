// Kept apart: the X headers define names (None, Bool, Status) that clash with other code.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

namespace glimtest
{
    // On a display without a window manager JUCE 7 sets a window property under a name nobody
    // has created. A JUCE application ignores that X error; Xlib's own handler, which a test
    // program keeps, would end the program.
    void ignoreXErrors()
    {
        if (auto* x = juce::X11Symbols::getInstance())
            x->xSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
    }
}
