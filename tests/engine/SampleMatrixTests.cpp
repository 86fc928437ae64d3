/*
 * Tests how the engine ranks stored captures by level into a matrix of velocity columns and
 * round-robin rows, and what it reports about each cell. Captures go straight to storeCapture as
 * flat blocks of a chosen amplitude, so each test sets every level itself. The ranking fills the
 * matrix column by column, softest first: rank r lands in column r / rows and row r % rows, and
 * every layout check below follows that rule. Further tests cover dimension clamping, input peak
 * metering, when listening may start, and what clearing keeps.
 */
#include "engine/EngineTestSupport.h"

#include <gtest/gtest.h>

using namespace corvel::test;

namespace
{
    // A capture whose trimmed peak is exactly the amplitude: a flat block, faded out at its end.
    juce::AudioBuffer<float> flatCapture (float amplitude)
    {
        auto buffer = silence (2, 4000);

        for (int c = 0; c < 2; ++c)
            for (int i = 1000; i < 2000; ++i)
                buffer.setSample (c, i, amplitude);

        return buffer;
    }

    // Captures are stored in list order, so in a fresh engine the first amplitude gets store index
    // 0, the next 1, and so on.
    void storeAll (Engine& engine, std::initializer_list<float> amplitudes)
    {
        for (auto amplitude : amplitudes)
            engine.storeCapture (flatCapture (amplitude));
    }
}

TEST (SampleMatrix, DimensionsAreClamped)
{
    // Columns clamp into 1 to 6 and rows into 1 to 2: 0 columns becomes 1, 9 becomes 6, -3 rows
    // becomes 1, and 5 or 100 rows become 2.
    struct Case { int columns, rows, expectedColumns, expectedRows; };
    const Case cases[] = { { 0, 5, 1, 2 }, { 9, -3, 6, 1 }, { 4, 1, 4, 1 }, { -100, 100, 1, 2 } };

    for (const auto& c : cases)
    {
        Engine engine;
        engine.setMatrixDimensions (c.columns, c.rows);
        EXPECT_EQ (engine.getActiveVelocityColumns(), c.expectedColumns);
        EXPECT_EQ (engine.getActiveRoundRobinRows(), c.expectedRows);
        EXPECT_EQ (engine.getCaptureStats().totalCells, c.expectedColumns * c.expectedRows);
    }
}

TEST (SampleMatrix, CellsAreRankedByLevelSoftestFirst)
{
    auto engine = makeEngine();
    engine->setMatrixDimensions (2, 2);
    storeAll (*engine, { 0.1f, 0.5f, 0.3f });

    // Ranked 0.1, 0.3, 0.5, the captures fill (0,0), (0,1) and (1,0) with store indices 0, 2 and
    // 1; the fourth cell holds none and reports -1.
    EXPECT_EQ (engine->getStoreIndexInCell (0, 0), 0);
    EXPECT_EQ (engine->getStoreIndexInCell (0, 1), 2);
    EXPECT_EQ (engine->getStoreIndexInCell (1, 0), 1);
    EXPECT_EQ (engine->getStoreIndexInCell (1, 1), -1);

    const auto loud = engine->getCellInfo (1, 0);
    EXPECT_TRUE (loud.isActive);
    EXPECT_TRUE (loud.hasSample);
    EXPECT_FLOAT_EQ (loud.peak, 0.5f);
    EXPECT_EQ (loud.sampleRate, 44100.0);
    EXPECT_DOUBLE_EQ (loud.durationSeconds, loud.numSamples / 44100.0);

    const auto empty = engine->getCellInfo (1, 1);
    EXPECT_TRUE (empty.isActive);
    EXPECT_FALSE (empty.hasSample);

    // Column 2 and row 2 lie outside the 2 x 2 matrix, negative positions lie outside any matrix,
    // and column 6 lies past the widest one, whose 6 columns are numbered 0 to 5.
    for (auto [column, row] : { std::pair { 2, 0 }, { 0, 2 }, { -1, 0 }, { 0, -1 }, { 6, 0 } })
    {
        const auto outside = engine->getCellInfo (column, row);
        EXPECT_FALSE (outside.isActive) << column << "," << row;
        EXPECT_FALSE (outside.hasSample);
    }

    // A new, softer capture moves everything one place along.
    storeAll (*engine, { 0.05f });
    // Ranked 0.05, 0.1, 0.3, 0.5, store indices 3, 0, 2 and 1 now fill all four cells, so the
    // matrix is full.
    EXPECT_EQ (engine->getStoreIndexInCell (0, 0), 3);
    EXPECT_EQ (engine->getStoreIndexInCell (0, 1), 0);
    EXPECT_EQ (engine->getStoreIndexInCell (1, 0), 2);
    EXPECT_EQ (engine->getStoreIndexInCell (1, 1), 1);
    EXPECT_TRUE (engine->getCaptureStats().matrixFull);
}

// Ties keep storing order: 0.2 (index 1), 0.2 (3), 0.4 (0), 0.4 (2), which the default matrix's
// two rows place in (0,0), (0,1), (1,0) and (1,1).
TEST (SampleMatrix, EqualScoresKeepStoringOrder)
{
    auto engine = makeEngine();
    storeAll (*engine, { 0.4f, 0.2f, 0.4f, 0.2f });

    EXPECT_EQ (engine->getStoreIndexInCell (0, 0), 1);
    EXPECT_EQ (engine->getStoreIndexInCell (0, 1), 3);
    EXPECT_EQ (engine->getStoreIndexInCell (1, 0), 0);
    EXPECT_EQ (engine->getStoreIndexInCell (1, 1), 2);
}

TEST (SampleMatrix, ShrinkingKeepsEverySampleAndGrowingPlacesThemAgain)
{
    auto engine = makeEngine();
    storeAll (*engine, { 0.9f, 0.1f, 0.8f, 0.2f, 0.7f, 0.3f, 0.6f, 0.4f, 0.5f, 0.15f, 0.25f, 0.35f });
    ASSERT_TRUE (engine->getCaptureStats().matrixFull);

    // At 3 x 1 all twelve stay stored; the three softest (0.1, 0.15, 0.2) take the three cells,
    // and with every cell filled the matrix counts as full.
    engine->setMatrixDimensions (3, 1);
    auto stats = engine->getCaptureStats();
    EXPECT_EQ (stats.storedSamples, 12);
    EXPECT_EQ (stats.filledCells, 3);
    EXPECT_TRUE (stats.matrixFull);
    EXPECT_FLOAT_EQ (engine->getCellInfo (0, 0).peak, 0.1f);
    EXPECT_FLOAT_EQ (engine->getCellInfo (1, 0).peak, 0.15f);
    EXPECT_FLOAT_EQ (engine->getCellInfo (2, 0).peak, 0.2f);
    EXPECT_FALSE (engine->getCellInfo (3, 0).isActive);

    engine->setMatrixDimensions (6, 2);
    stats = engine->getCaptureStats();
    EXPECT_EQ (stats.filledCells, 12);
    EXPECT_FLOAT_EQ (engine->getCellInfo (5, 1).peak, 0.9f);
}

TEST (SampleMatrix, InputPeakIsReportedInDbfsAndConsumed)
{
    struct Case { float peak, expectedDb; };
    // The expected values are 20 log10 of the peak, so 0.5 gives -6.0206 and 2.0 gives +6.0206,
    // which means no clipping above full scale; 1e-6 and 1e-9 would fall below -100 and are
    // reported at that floor.
    const Case cases[] = { { 1.0f, 0.0f }, { 0.5f, -6.0206f }, { 1.0e-9f, -100.0f }, { 1.0e-6f, -100.0f }, { 2.0f, 6.0206f } };

    for (const auto& c : cases)
    {
        auto engine = makeEngine();
        auto block = silence (2, 64);
        block.setSample (0, 10, c.peak);
        processBlock (*engine, block);

        EXPECT_NEAR (engine->getCaptureStats().inputPeakDb, c.expectedDb, 1.0e-3f) << c.peak;
        // Reading the peak consumes it, so a second read with no new audio returns the floor.
        EXPECT_EQ (engine->getCaptureStats().inputPeakDb, -100.0f) << "read twice";
    }
}

TEST (SampleMatrix, ListeningCannotStartOnAFullMatrix)
{
    auto engine = makeEngine();
    engine->setMatrixDimensions (1, 1);
    storeAll (*engine, { 0.3f });
    ASSERT_TRUE (engine->getCaptureStats().matrixFull);

    engine->setListening (true);
    EXPECT_FALSE (engine->isListening());

    // Growing the matrix clears the full state; listening waits to be asked for.
    engine->setMatrixDimensions (2, 1);
    EXPECT_FALSE (engine->getCaptureStats().matrixFull);
    EXPECT_FALSE (engine->isListening());
    engine->setListening (true);
    EXPECT_TRUE (engine->isListening());

    // Shrinking onto the filled cells stops it again.
    engine->setMatrixDimensions (1, 1);
    EXPECT_FALSE (engine->isListening());
}

TEST (SampleMatrix, ClearKeepsListeningAndStopsThePreview)
{
    auto engine = makeEngine();
    storeAll (*engine, { 0.3f, 0.4f });
    engine->setListening (true);
    engine->requestPreviewCell (0, 0);

    // Clearing resets every count, rejected captures included, but leaves the listening flag as it
    // was.
    engine->clearSamples();
    const auto stats = engine->getCaptureStats();
    EXPECT_TRUE (stats.listening);
    EXPECT_FALSE (stats.matrixFull);
    EXPECT_EQ (stats.storedSamples, 0);
    EXPECT_EQ (stats.filledCells, 0);
    EXPECT_EQ (stats.rejectedCaptures, 0);

    auto block = silence (2, 256);
    processBlock (*engine, block);
    // The preview of cell (0,0) was requested before the clear, so a silent output shows that it
    // no longer plays.
    EXPECT_EQ (block.getMagnitude (0, 256), 0.0f);
}
