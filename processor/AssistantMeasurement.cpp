#include "processor/GlimmerhainProcessor.h"

// The assistant's listening and fine-tune measurements on the audio thread. Not built yet.

void GlimmerhainProcessor::listenAssistant(const float*, const float*, int) {}

void GlimmerhainProcessor::measureFineTune(const float*, const float*, int) {}
