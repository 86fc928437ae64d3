// The input channels the user chose are the ones captured, whatever else is connected.

#include "device/CaptureChannels.h"

#include <gtest/gtest.h>

using corvel::CaptureChannels::Selection;

// Each case gives the chosen channel mask, the active channel mask and the block's channel count,
// and expects the first index within the block and the number of channels to capture. Worked:
// second chosen with both connected, 0b10 against 0b11, expects { 1, 1 }, the block's second
// channel; with only the second connected, 0b10 against 0b10, it expects { 0, 1 }, the block's
// first; a chosen channel beyond the block's size yields { 0, 0 }.
TEST (CaptureChannels, OnlyTheChosenChannelsOfABlockAreCaptured)
{
    struct Case { const char* what; int chosen, active, block; Selection expected; };
    const Case cases[] = {
        { "both chosen, both connected", 0b11, 0b11, 2, { 0, 2 } },
        { "the first chosen, another program on the second", 0b01, 0b11, 2, { 0, 1 } },
        { "the second chosen, the first connected too", 0b10, 0b11, 2, { 1, 1 } },
        { "the second chosen and alone connected: the block's first", 0b10, 0b10, 2, { 0, 1 } },
        { "the first chosen, only the second connected: nothing", 0b01, 0b10, 2, { 0, 0 } },
        { "both chosen, a mono source on the first", 0b11, 0b01, 2, { 0, 1 } },
        { "both chosen, a mono source on the second", 0b11, 0b10, 2, { 0, 1 } },
        { "nothing connected", 0b11, 0b00, 2, { 0, 0 } },
        { "a mono bus", 0b11, 0b11, 1, { 0, 1 } },
        { "the third chosen, beyond a stereo bus", 0b100, 0b111, 2, { 0, 0 } },
        { "the first and third chosen with the second between them", 0b101, 0b111, 3, { 0, 1 } },
    };

    for (const auto& c : cases)
    {
        const auto selected = corvel::CaptureChannels::select (c.chosen, c.active, c.block);
        EXPECT_EQ (selected.first, c.expected.first) << c.what;
        EXPECT_EQ (selected.count, c.expected.count) << c.what;
    }
}

TEST (CaptureChannels, TheChoiceIsKeptInTheSettings)
{
    juce::PropertySet settings;
    // An empty property set and a null one both give both channels, 0b11.
    EXPECT_EQ (corvel::CaptureChannels::chosen (&settings).toInteger(), 0b11) << "nothing chosen: both";
    EXPECT_EQ (corvel::CaptureChannels::chosen (nullptr).toInteger(), 0b11);

    corvel::CaptureChannels::setChosen (&settings, juce::BigInteger (0b10));
    // The mask is stored as a binary string, so 0b10 reads "10".
    EXPECT_EQ (settings.getValue (corvel::CaptureChannels::settingsKey), "10");
    EXPECT_EQ (corvel::CaptureChannels::chosen (&settings).toInteger(), 0b10);

    // A value that does not parse falls back to both channels.
    settings.setValue (corvel::CaptureChannels::settingsKey, "not bits");
    EXPECT_EQ (corvel::CaptureChannels::chosen (&settings).toInteger(), 0b11);
}
