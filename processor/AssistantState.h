#pragma once

// Phase of the mastering assistant, held in GlimmerhainProcessor::assistantState (an atomic int):
// the audio thread moves it from listening to evaluating, the control timer sets the others.
struct AssistantState
{
    enum Value : int
    {
        ready      = 0,
        listening  = 1,
        evaluating = 2,
        fineTuning = 3,
        done       = 4
    };
};
