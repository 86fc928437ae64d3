// Takes as bytes: every bit of the audio comes back, and anything damaged is refused whole.

#include "engine/EngineTestSupport.h"
#include "engine/TakeCodec.h"
#include "engine/TakeSetBlock.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace corvel;
using namespace corvel::test;

namespace
{
    /** Values a float input can carry: above full scale, negative zero, denormals, NaN. */
    juce::AudioBuffer<float> oddValues()
    {
        // Channel 1 holds the same nine values in reverse order, so every value appears on both
        // channels at different positions.
        juce::AudioBuffer<float> audio (2, 9);
        const float values[] = { 0.0f, -0.0f, 3.5f, -7.25f, 1.0e-40f, std::numeric_limits<float>::quiet_NaN(),
                                 std::numeric_limits<float>::infinity(), 0.999999f, -1.0f };

        for (int i = 0; i < 9; ++i)
        {
            audio.setSample (0, i, values[i]);
            audio.setSample (1, i, values[8 - i]);
        }

        return audio;
    }

    /** The record's checksum made to match its bytes again, as a forger would. */
    void fixChecksum (juce::MemoryBlock& record)
    {
        auto* bytes = static_cast<std::uint8_t*> (record.getData());
        // The payload length is read little-endian from bytes 48 to 51. The checksum is zlib's
        // CRC-32, taken over the 52 bytes before it and then over the payload, which starts at
        // byte 56; it is written little-endian into bytes 52 to 55.
        const auto payload = static_cast<uInt> (bytes[48] | (bytes[49] << 8) | (bytes[50] << 16) | (bytes[51] << 24));
        auto checksum = crc32 (0L, bytes, 52);
        checksum = crc32 (checksum, bytes + 56, payload);

        for (int i = 0; i < 4; ++i)
            bytes[52 + i] = static_cast<std::uint8_t> (checksum >> (8 * i));
    }

    juce::MemoryBlock blockOf (const std::vector<SampleStore::KeptTake>& takes)
    {
        TakeSetBlock::Writer writer;
        juce::MemoryOutputStream out;
        writer.write (out, takes);
        return out.getMemoryBlock();
    }
}

TEST (TakeCodec, EveryBitAndValueComesBack)
{
    struct Case { const char* what; std::shared_ptr<CapturedSample> take; };
    const Case cases[] = {
        { "a stereo hit at 48 kHz", takeOf (burst (2, 48000.0, 0.8f, 0.4), 48000.0, 220.0f, 3) },
        { "a mono hit at 96 kHz", takeOf (burst (1, 96000.0, 0.3f, 0.2, 0.05, 1000.0), 96000.0) },
        { "values a float input can carry", takeOf (oddValues(), 44100.0, 0.0f, 11) },
        { "one sample", takeOf (silence (1, 1), 8000.0) },
        { "a 5 s take at 192 kHz", takeOf (burst (2, 192000.0, 1.4f, 5.0, 1.0), 192000.0) },
    };

    for (const auto& c : cases)
    {
        // Each record is read from offset 0 and must consume exactly its own bytes, which leaves
        // the offset equal to the record's size.
        const auto record = TakeCodec::encode (*c.take, 0x0123456789abcdefull);
        TakeCodec::Take back;
        juce::String problem;
        size_t offset = 0;
        ASSERT_TRUE (TakeCodec::read (record.getData(), record.getSize(), offset, back, problem)) << c.what << ": " << problem;
        EXPECT_EQ (offset, record.getSize()) << c.what;
        // Audio is compared by its bits, which also covers the NaN and negative zero of the
        // odd-values case, where float equality would fail.
        EXPECT_TRUE (sameBits (back.sample->audio, c.take->audio)) << c.what;
        EXPECT_EQ (back.sample->sampleRate, c.take->sampleRate) << c.what;
        EXPECT_EQ (back.sample->peak, c.take->peak) << c.what;
        EXPECT_EQ (back.sample->rms, c.take->rms) << c.what;
        EXPECT_EQ (back.sample->levelScore(), c.take->levelScore()) << c.what;
        EXPECT_EQ (back.sample->pitchHz, c.take->pitchHz) << c.what;
        EXPECT_EQ (back.sample->captureIndex, c.take->captureIndex) << c.what;
        EXPECT_EQ (back.setId, 0x0123456789abcdefull) << c.what;
    }
}

TEST (TakeCodec, RecordsAreSmallerThanTheFloatsTheyHold)
{
    // A decaying tone with a noise floor, as a real take is.
    auto audio = burst (2, 48000.0, 0.7f, 2.0, 0.4);
    juce::Random random (3);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.addSample (c, i, 1.0e-4f * (random.nextFloat() - 0.5f));

    // Raw audio is four bytes per float over two channels, and the record must come in under 90
    // per cent of that. The silent take below would be 384000 raw bytes and must pack into fewer
    // than 2000.
    const auto raw = 4.0 * 2 * audio.getNumSamples();
    const auto record = TakeCodec::encode (*takeOf (audio, 48000.0));
    EXPECT_LT (static_cast<double> (record.getSize()), 0.9 * raw);

    // Silence, as the end of every take is, packs to almost nothing.
    EXPECT_LT (TakeCodec::encode (*takeOf (silence (2, 48000), 48000.0)).getSize(), 2000u);
}

TEST (TakeCodec, DamagedOrCutRecordsAreRefused)
{
    const auto take = takeOf (burst (2, 48000.0, 0.6f, 0.05), 48000.0, 440.0f);
    const auto record = TakeCodec::encode (*take);
    const auto refused = [] (const juce::MemoryBlock& bytes)
    {
        TakeCodec::Take back;
        juce::String problem;
        size_t offset = 0;
        // A refusal must fail, give a reason and leave the offset at 0, so a reader never steps
        // past a bad record. The cuts below try every length from 0 to 79, then every 97th length.
        return ! TakeCodec::read (bytes.getData(), bytes.getSize(), offset, back, problem) && problem.isNotEmpty() && offset == 0;
    };

    // Cut at every length.
    for (size_t length = 0; length < record.getSize(); length += (length < 80 ? 1 : 97))
        EXPECT_TRUE (refused (juce::MemoryBlock (record.getData(), length))) << "cut to " << length;

    // One bit flipped anywhere: in the header (each field) or in the audio.
    for (size_t position = 0; position < record.getSize(); position += (position < 60 ? 1 : 131))
    {
        // The loop covers every byte of the first 60 (the 52-byte header, the checksum and the
        // start of the payload), then every 131st byte, flipping bit 0x10 each time.
        auto damaged = record;
        static_cast<std::uint8_t*> (damaged.getData())[position] ^= 0x10;
        EXPECT_TRUE (refused (damaged)) << "bit flipped at " << position;
    }

    // Headers that claim what cannot be: their checksum made to match, so only the checks count.
    auto unchanged = record;
    // The unaltered record, with its checksum recomputed, must still be accepted. That shows
    // fixChecksum matches the codec's own checksum, so the altered headers below fail on their
    // field checks alone.
    fixChecksum (unchanged);
    ASSERT_FALSE (refused (unchanged));

    struct Case { const char* what; size_t at; std::vector<std::uint8_t> bytes; };
    // Each case overwrites little-endian bytes at its offset: the version at 4, the channel count
    // at 6, the sample count at 8, the rate (8 bytes) at 12, the score at 28 and the place in the
    // storing order at 36.
    const Case cases[] = {
        { "three channels", 6, { 3, 0 } },
        { "no samples", 8, { 0, 0, 0, 0 } },
        { "an hour of audio", 8, { 0x00, 0xf0, 0xb2, 0x0a } },
        { "a rate of 0 Hz", 12, { 0, 0, 0, 0, 0, 0, 0, 0 } },
        { "a negative place in the storing order", 36, { 0xff, 0xff, 0xff, 0xff } },
        { "a score that does not follow", 28, { 0, 0, 0x80, 0x3f } },
        { "version 9", 4, { 9, 0 } },
    };

    for (const auto& c : cases)
    {
        auto forged = record;
        auto* bytes = static_cast<std::uint8_t*> (forged.getData());
        std::memcpy (bytes + c.at, c.bytes.data(), c.bytes.size());
        fixChecksum (forged);
        EXPECT_TRUE (refused (forged)) << c.what;
    }
}

TEST (TakeSetBlock, TakesAndSavedFlagsComeBackInOrderOrNotAtAll)
{
    // The takes alternate between mono and stereo, their levels rise, and only take 1 is flagged
    // as saved.
    std::vector<SampleStore::KeptTake> takes;

    for (int i = 0; i < 4; ++i)
        takes.push_back ({ takeOf (burst (i % 2 + 1, 44100.0, 0.2f * static_cast<float> (i + 1), 0.1), 44100.0, 0.0f, i), i == 1 });

    const auto block = blockOf (takes);
    TakeSetBlock::Takes back;
    juce::String problem;
    ASSERT_TRUE (TakeSetBlock::looksLikeBlock (block.getData(), block.getSize(), 0));
    ASSERT_TRUE (TakeSetBlock::read (block.getData(), block.getSize(), 0, back, problem)) << problem;
    ASSERT_EQ (back.takes.size(), 4u);
    EXPECT_EQ (back.saved, (std::vector<bool> { false, true, false, false }));

    for (size_t i = 0; i < 4; ++i)
        EXPECT_TRUE (sameBits (back.takes[i]->audio, takes[i].sample->audio)) << i;

    // An empty set is a set too: it says there are no takes.
    const auto none = blockOf ({});
    ASSERT_TRUE (TakeSetBlock::read (none.getData(), none.getSize(), 0, back, problem));
    EXPECT_TRUE (back.takes.empty());

    // The third take damaged, the block cut short, or bytes after it: nothing is read.
    TakeSetBlock::Takes untouched;
    // The result starts with one take in it, and every failed read below must leave it with just
    // that one, so a read changes its result only when it succeeds.
    untouched.takes.push_back (std::make_shared<CapturedSample> (*takes[0].sample));
    // Counting back from the end, past the last take's record and 40 more bytes, puts the flipped
    // byte before that record.
    const auto thirdTake = static_cast<size_t> (block.getSize()) - TakeCodec::encode (*takes[3].sample).getSize() - 40;

    auto damaged = block;
    static_cast<std::uint8_t*> (damaged.getData())[thirdTake] ^= 1;
    auto longer = block;
    longer.append ("x", 1);
    auto tooMany = block;
    // Byte 6 is set to 13, one more take than the largest matrix (6 columns by 2 rows) can hold.
    static_cast<std::uint8_t*> (tooMany.getData())[6] = 13;

    for (const auto& [what, bytes] : { std::pair<const char*, juce::MemoryBlock> { "damaged", damaged },
                                       { "cut short", juce::MemoryBlock (block.getData(), block.getSize() - 5) },
                                       { "followed by more", longer },
                                       { "more takes than the matrix holds", tooMany } })
    {
        auto result = untouched;
        EXPECT_FALSE (TakeSetBlock::read (bytes.getData(), bytes.getSize(), 0, result, problem)) << what;
        EXPECT_TRUE (problem.isNotEmpty()) << what;
        EXPECT_EQ (result.takes.size(), 1u) << what << ": nothing half read";
    }
}

TEST (TakeSetBlock, AWriterMakesEachTakesRecordOnce)
{
    auto first = takeOf (burst (2, 48000.0, 0.5f, 0.5), 48000.0);
    auto second = takeOf (burst (2, 48000.0, 0.3f, 0.5), 48000.0);
    TakeSetBlock::Writer writer;
    juce::MemoryOutputStream a, b, c;

    // The same two takes with different saved flags give blocks of equal size but different bytes.
    writer.write (a, { { first, false }, { second, false } });
    writer.write (b, { { first, true }, { second, false } });
    EXPECT_EQ (a.getDataSize(), b.getDataSize());
    EXPECT_NE (a.getMemoryBlock(), b.getMemoryBlock()) << "the saved flags are the block's own";

    // A take gone and another in its place: the new one is written, not the old one's record.
    second.reset();
    // The new take may be allocated at the released one's address, so the writer must tell the two
    // apart and must not reuse the old record.
    auto third = takeOf (burst (1, 48000.0, 0.9f, 0.2), 48000.0);
    writer.write (c, { { first, false }, { third, false } });
    TakeSetBlock::Takes back;
    juce::String problem;
    ASSERT_TRUE (TakeSetBlock::read (c.getData(), c.getDataSize(), 0, back, problem)) << problem;
    EXPECT_TRUE (sameBits (back.takes[1]->audio, third->audio));
}
