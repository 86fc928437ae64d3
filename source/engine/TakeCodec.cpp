// Takes as bytes: the record format of saved states and of the app's takes folder.

#include "engine/TakeCodec.h"

#include <zlib.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace corvel::TakeCodec
{
    namespace
    {
        // Every record starts with these four bytes, and looksLikeRecord tests nothing else.
        constexpr char mark[4] = { 'C', 'R', 'V', 'T' };
        // read refuses any other version outright.
        constexpr std::uint16_t version = 1;
        // Header layout, little-endian: mark at 0, version 4, channels 6, length 8, rate 12, peak
        // 20, rms 24, score 28, pitch 32, capture index 36, set id 40, compressed size 48,
        // checksum 52. The compressed audio follows at 56.
        constexpr size_t headerSize = 56;
        // The CRC covers the header bytes before this offset and then the compressed data, so it
        // never covers itself.
        constexpr size_t checksumOffset = 52;
        constexpr int maxChannels = 2;

        // Deflate cannot expand data by more than this ratio; a record claiming more audio than
        // its compressed bytes could hold is refused before anything is allocated for it.
        constexpr std::uint64_t deflateMaxRatio = 1032;

        // The fastest level: the float bits compress little beyond their sign and exponent bytes,
        // and hosts ask for the state often.
        constexpr int compressionLevel = Z_BEST_SPEED;

        // memcpy copies the bit pattern without type punning, so the conversions are exact both
        // ways, NaN payloads included.
        std::uint32_t floatBits (float value) { std::uint32_t bits; std::memcpy (&bits, &value, 4); return bits; }
        float bitsToFloat (std::uint32_t bits) { float value; std::memcpy (&value, &bits, 4); return value; }

        // Byte order is fixed to little-endian whatever the machine, so a record reads back the
        // same on any platform.
        void put16 (std::uint8_t* p, std::uint16_t v) { p[0] = std::uint8_t (v); p[1] = std::uint8_t (v >> 8); }
        void put32 (std::uint8_t* p, std::uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = std::uint8_t (v >> (8 * i)); }
        void put64 (std::uint8_t* p, std::uint64_t v) { for (int i = 0; i < 8; ++i) p[i] = std::uint8_t (v >> (8 * i)); }

        std::uint16_t get16 (const std::uint8_t* p) { return std::uint16_t (p[0] | (p[1] << 8)); }

        std::uint32_t get32 (const std::uint8_t* p)
        {
            return std::uint32_t (p[0]) | (std::uint32_t (p[1]) << 8) | (std::uint32_t (p[2]) << 16) | (std::uint32_t (p[3]) << 24);
        }

        std::uint64_t get64 (const std::uint8_t* p)
        {
            return std::uint64_t (get32 (p)) | (std::uint64_t (get32 (p + 4)) << 32);
        }

        double bitsToDouble (std::uint64_t bits) { double value; std::memcpy (&value, &bits, 8); return value; }

        std::uint64_t doubleBits (double value) { std::uint64_t bits; std::memcpy (&bits, &value, 8); return bits; }

        // Float bits as unsigned numbers in the order of the values they stand for (negative
        // values reversed), so that neighbouring samples are neighbouring numbers.
        std::uint32_t ordered (std::uint32_t bits)   { return (bits & 0x80000000u) != 0 ? ~bits : (bits ^ 0x80000000u); }
        // The inverse of ordered: a set top bit means the value was non-negative, so its sign is
        // flipped back; otherwise every bit was inverted. For example, 0.0f orders to 0x80000000
        // and -0.0f to 0x7FFFFFFF, which are neighbours.
        std::uint32_t unordered (std::uint32_t n)    { return (n & 0x80000000u) != 0 ? (n ^ 0x80000000u) : ~n; }

        // What a sample's number differs from the line through the two before it, as a small
        // unsigned number whichever its sign (wrapping arithmetic: every step undoes exactly).
        std::uint32_t zigzag (std::uint32_t difference)
        {
            // Moves the sign into bit 0: a wrapped difference of 1 gives 2, and -1 (0xFFFFFFFF)
            // gives 1. Small residuals of either sign therefore keep their high bytes at zero.
            return (difference << 1) ^ (0u - (difference >> 31));
        }

        // The inverse of zigzag: for example, 1 gives back 0xFFFFFFFF and 2 gives back 1.
        std::uint32_t unzigzag (std::uint32_t z) { return (z >> 1) ^ (0u - (z & 1u)); }

        /** Each channel's samples as their differences from a straight-line prediction, the bytes
            grouped by significance: plane b holds byte b of every word, channel after channel. */
        std::vector<std::uint8_t> filtered (const juce::AudioBuffer<float>& audio)
        {
            const auto channels = static_cast<size_t> (audio.getNumChannels());
            const auto length = static_cast<size_t> (audio.getNumSamples());
            const auto words = channels * length;
            // Four bytes per word, laid out as four blocks of words bytes each: byte b of word w
            // sits at b * words + w.
            std::vector<std::uint8_t> planes (4 * words);

            for (size_t c = 0; c < channels; ++c)
            {
                const auto* samples = audio.getReadPointer (static_cast<int> (c));
                // The prediction 2 * last - before continues the line through the two previous
                // numbers. Both start at 0 for each channel, so the first residual encodes the
                // number itself. For example, numbers 100, 103, 106 give a third prediction of 106
                // and a residual of 0.
                std::uint32_t before = 0, last = 0;

                for (size_t i = 0; i < length; ++i)
                {
                    const auto n = ordered (floatBits (samples[i]));
                    const auto residual = zigzag (n - (2u * last - before));
                    before = last;
                    last = n;
                    const auto word = c * length + i;

                    // Putting like bytes together leaves the high planes, which are zero for small
                    // residuals, in long runs for deflate.
                    for (size_t b = 0; b < 4; ++b)
                        planes[b * words + word] = static_cast<std::uint8_t> (residual >> (8 * b));
                }
            }

            return planes;
        }

        // The buffer must already have the encoder's channel count and length, and the planes must
        // hold 4 × channels × length bytes, or the plane offsets no longer line up.
        void unfilter (const std::uint8_t* planes, juce::AudioBuffer<float>& audio)
        {
            const auto channels = static_cast<size_t> (audio.getNumChannels());
            const auto length = static_cast<size_t> (audio.getNumSamples());
            const auto words = channels * length;

            for (size_t c = 0; c < channels; ++c)
            {
                auto* samples = audio.getWritePointer (static_cast<int> (c));
                std::uint32_t before = 0, last = 0;

                for (size_t i = 0; i < length; ++i)
                {
                    const auto word = c * length + i;
                    std::uint32_t residual = 0;

                    for (size_t b = 0; b < 4; ++b)
                        residual |= std::uint32_t (planes[b * words + word]) << (8 * b);

                    // Adds the same prediction back, rebuilding n exactly under unsigned wrap, and
                    // updates the history from the rebuilt number just as the encoder did from the
                    // original.
                    const auto n = unzigzag (residual) + (2u * last - before);
                    before = last;
                    last = n;
                    samples[i] = bitsToFloat (unordered (n));
                }
            }
        }

        // Lets each check set the reason and fail in one return.
        bool refuse (juce::String& problem, const juce::String& why)
        {
            problem = why;
            return false;
        }
    }

    juce::MemoryBlock encode (const CapturedSample& take, std::uint64_t setId)
    {
        const auto planes = filtered (take.audio);
        // compressBound is deflate's worst-case size for this input, so compress2 cannot run out
        // of room.
        auto bound = compressBound (static_cast<uLong> (planes.size()));
        juce::MemoryBlock record (headerSize + bound);
        auto* bytes = static_cast<std::uint8_t*> (record.getData());

        // compress2 overwrites bound with the real compressed size, which the header, the checksum
        // and the final size then use.
        const auto status = compress2 (bytes + headerSize, &bound, planes.data(), static_cast<uLong> (planes.size()), compressionLevel);
        jassert (status == Z_OK); // only fails for want of memory or a wrong bound
        juce::ignoreUnused (status);

        // The header is filled only now because it stores the compressed size.
        std::memcpy (bytes, mark, 4);
        put16 (bytes + 4, version);
        put16 (bytes + 6, static_cast<std::uint16_t> (take.audio.getNumChannels()));
        put32 (bytes + 8, static_cast<std::uint32_t> (take.audio.getNumSamples()));
        put64 (bytes + 12, doubleBits (take.sampleRate));
        put32 (bytes + 20, floatBits (take.peak));
        put32 (bytes + 24, floatBits (take.rms));
        // The score is stored even though it follows from peak and rms; read recomputes it and
        // refuses a mismatch.
        put32 (bytes + 28, floatBits (take.levelScore()));
        put32 (bytes + 32, floatBits (take.pitchHz));
        put32 (bytes + 36, static_cast<std::uint32_t> (take.captureIndex));
        put64 (bytes + 40, setId);
        put32 (bytes + 48, static_cast<std::uint32_t> (bound));

        // Checksums the header up to offset 52, then continues over the compressed bytes.
        auto checksum = crc32 (0L, bytes, static_cast<uInt> (checksumOffset));
        checksum = crc32 (checksum, bytes + headerSize, static_cast<uInt> (bound));
        put32 (bytes + checksumOffset, static_cast<std::uint32_t> (checksum));

        // Shrinks the block from the worst-case size to the header plus the real compressed size.
        record.setSize (headerSize + bound);
        return record;
    }

    // Records carry their own compressed size, so several can follow one another in a stream and
    // read walks them by offset.
    void write (juce::OutputStream& out, const CapturedSample& take, std::uint64_t setId)
    {
        const auto record = encode (take, setId);
        out.write (record.getData(), record.getSize());
    }

    bool looksLikeRecord (const void* data, size_t size, size_t offset)
    {
        // offset <= size is tested before size - offset, so the unsigned subtraction cannot wrap.
        return data != nullptr && offset <= size && size - offset >= 4
            && std::memcmp (static_cast<const std::uint8_t*> (data) + offset, mark, 4) == 0;
    }

    // On success, fills take and moves offset past the record. On refusal, only problem changes,
    // so a caller keeps its place.
    bool read (const void* data, size_t size, size_t& offset, Take& take, juce::String& problem)
    {
        if (! looksLikeRecord (data, size, offset))
            return refuse (problem, "not a take");

        const auto* bytes = static_cast<const std::uint8_t*> (data) + offset;
        const auto available = size - offset;

        if (available < headerSize)
            return refuse (problem, "the take is cut short");

        if (get16 (bytes + 4) != version)
            return refuse (problem, "a take of an unknown version " + juce::String (get16 (bytes + 4)));

        const auto channels = static_cast<int> (get16 (bytes + 6));
        const auto length = get32 (bytes + 8);
        const auto rate = bitsToDouble (get64 (bytes + 12));
        const auto peak = bitsToFloat (get32 (bytes + 20));
        const auto rms = bitsToFloat (get32 (bytes + 24));
        const auto score = bitsToFloat (get32 (bytes + 28));
        const auto pitch = bitsToFloat (get32 (bytes + 32));
        const auto captureIndex = static_cast<std::int32_t> (get32 (bytes + 36));
        const auto compressedSize = static_cast<std::uint64_t> (get32 (bytes + 48));

        if (channels < 1 || channels > maxChannels)
            return refuse (problem, "a take with " + juce::String (channels) + " channels");

        // Written as a negated range test so that a NaN rate, which fails every comparison, is
        // refused too.
        if (! (rate >= fileRates::lowest && rate <= fileRates::highest))
            return refuse (problem, "a take at an impossible sample rate");

        // The longest take at this rate bounds the length, which also bounds the allocation below.
        if (length < 1 || length > static_cast<std::uint32_t> (std::ceil (longestTakeSeconds * rate)))
            return refuse (problem, "a take of an impossible length");

        // Levels are taken as they were measured: a take of a non-finite input may have
        // non-finite ones, and it is still a take. The checksum vouches for them.
        if (captureIndex < 0)
            return refuse (problem, "a take out of order");

        // available is at least headerSize here, so the subtraction cannot wrap.
        if (compressedSize > available - headerSize)
            return refuse (problem, "the take is cut short");

        // Computed in 64 bits: 4 bytes × 2 channels × a 32-bit length cannot overflow.
        const auto rawSize = std::uint64_t { 4 } * static_cast<std::uint64_t> (channels) * length;

        // For example, 1000 compressed bytes can vouch for at most 1,032,000 raw bytes, which is
        // 129,000 stereo samples.
        if (rawSize > compressedSize * deflateMaxRatio)
            return refuse (problem, "the take's audio is damaged");

        // The checksum is checked before inflating, so damaged bytes are refused before any plane
        // buffer is allocated.
        auto checksum = crc32 (0L, bytes, static_cast<uInt> (checksumOffset));
        checksum = crc32 (checksum, bytes + headerSize, static_cast<uInt> (compressedSize));

        if (static_cast<std::uint32_t> (checksum) != get32 (bytes + checksumOffset))
            return refuse (problem, "the take is damaged (its checksum does not match)");

        std::vector<std::uint8_t> planes (static_cast<size_t> (rawSize));
        auto unpacked = static_cast<uLongf> (rawSize);

        // The inflated size must match exactly; a short result would leave part of the planes
        // zero.
        if (uncompress (planes.data(), &unpacked, bytes + headerSize, static_cast<uLong> (compressedSize)) != Z_OK
            || unpacked != static_cast<uLongf> (rawSize))
            return refuse (problem, "the take's audio is damaged");

        auto sample = std::make_shared<CapturedSample>();
        // Not cleared, since unfilter then writes every sample of every channel.
        sample->audio.setSize (channels, static_cast<int> (length), false, false, false);
        unfilter (planes.data(), sample->audio);
        sample->peak = peak;
        sample->rms = rms;
        sample->sampleRate = rate;
        sample->pitchHz = pitch;
        sample->captureIndex = captureIndex;

        // The score is kept as a check: it follows from the levels, exactly.
        if (floatBits (sample->levelScore()) != floatBits (score))
            return refuse (problem, "a take whose levels do not agree");

        // take and offset change only here, after every check has passed.
        take.sample = std::move (sample);
        take.setId = get64 (bytes + 40);
        offset += headerSize + static_cast<size_t> (compressedSize);
        return true;
    }
}
