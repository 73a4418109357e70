/*
 * Gives the editor tests one open editor at a time, built on the inherited processor fixture.
 * openEditor replaces any earlier editor, so a reference it returned before is dead afterwards.
 */
#pragma once

#include "../ui/UiTestSupport.h"
#include "editor/GlimmerhainEditor.h"

#include <memory>

namespace glimtest
{
    inline juce::String utf8(const char* text) { return juce::String::fromUTF8(text); }

    // A processor with its editor, made and deleted the way a host does it.
    class EditorTest : public UiProcessorTest
    {
    protected:
        // Runs before the base destructor, so the editor goes while the base fixture is still
        // whole.
        ~EditorTest() override { closeEditor(); }

        GlimmerhainEditor& openEditor()
        {
            // createEditorIfNeeded hands back an editor that is still active, so the old one has
            // to go first.
            closeEditor();
            editor.reset(dynamic_cast<GlimmerhainEditor*>(processor->createEditorIfNeeded()));
            if (editor == nullptr)
                throw std::runtime_error("the processor made no Glimmerhain editor");
            editor->setVisible(true);   // as in the host's window
            return *editor;
        }

        void closeEditor()
        {
            if (editor != nullptr)
            {
                // The processor must drop its pointer before the object dies.
                processor->editorBeingDeleted(editor.get());
                editor.reset();
            }
        }

        juce::Image snapshot() { return render(*editor); }

        std::unique_ptr<GlimmerhainEditor> editor;
    };
}
