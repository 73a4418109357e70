#include "processor/GlimmerhainProcessor.h"

#include <gtest/gtest.h>

TEST(ProcessorLifecycle, NameAndPrograms)
{
    juce::ScopedJuceInitialiser_GUI juce;
    auto processor = std::make_unique<GlimmerhainProcessor>();
    EXPECT_EQ(processor->getName(), "Glimmerhain");
    EXPECT_EQ(processor->getNumPrograms(), 1);
}
