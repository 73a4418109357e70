#pragma once

// Tokens from the kernel's random source and their comparison.

#include <juce_core/juce_core.h>

namespace bridge
{

/** 2 * numBytes lowercase hex digits from the kernel's random source (getrandom, then
    /dev/urandom). Empty when neither gives bytes: never a guessable fallback. */
juce::String randomHex(int numBytes);

/** A new 48-digit token (24 random bytes); empty on the failure above, so check it. */
juce::String makeToken();

/** Compares two texts in time that depends only on their lengths. False when either is
    empty, so a missing secret never matches a missing answer. */
bool constantTimeEquals(const juce::String& a, const juce::String& b);

/** The same on raw bytes, for a secret checked before the text around it is decoded. */
bool constantTimeEquals(const char* a, size_t aBytes, const char* b, size_t bBytes);

} // namespace bridge
