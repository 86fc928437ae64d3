#pragma once

// The engine's fixed values that more than one part of the program needs. Values used by one
// component only live next to that component.

namespace corvel
{
    /** The matrix: velocity columns (soft to loud) by round-robin rows. */
    namespace matrix
    {
        constexpr int maxColumns = 6;
        constexpr int maxRows = 2;
        constexpr int maxCells = maxColumns * maxRows;

        /** Most captures the store holds; the matrix never shows more. */
        constexpr int maxStoredSamples = maxCells;

        /** Index of a cell in per-cell arrays: the rows follow each other. */
        constexpr int cellIndex (int column, int row) { return row * maxColumns + column; }

        constexpr bool isValidCell (int column, int row)
        {
            return column >= 0 && column < maxColumns && row >= 0 && row < maxRows;
        }
    }

    /** The input levels (largest magnitude over the channels) that hit detection turns on. */
    namespace levels
    {
        constexpr float start = 0.02f;    // about -34 dBFS: a sample at or above it opens a capture
        constexpr float quiet = 0.012f;   // below it a quiet run grows (a clean retrigger after it)
        constexpr float silence = 0.0032f; // below it a sound has died away
    }

    /** The retrigger cool-down, in milliseconds. */
    namespace cooldown
    {
        constexpr int minMs = 20;
        constexpr int maxMs = 500;
        constexpr int defaultMs = 70;
        constexpr int editorStepMs = 10;
    }

    /** How hits are found: by level (the default), or by aubio's onset detector. */
    enum class DetectionMode
    {
        level,
        onset
    };

    /** The names of the modes as users, files and command lines see them. */
    namespace detection
    {
        constexpr const char* levelName = "Level";
        constexpr const char* onsetName = "Onset";

        inline const char* name (DetectionMode mode) { return mode == DetectionMode::onset ? onsetName : levelName; }

        /** The mode a new session or plug-in instance starts in. A saved state that names no mode
            was saved before the Onset mode existed: it is Level, so it sounds as it did. */
        constexpr DetectionMode newSessionMode = DetectionMode::onset;
    }

    /** The sample rates recordings are read at: anything else is a damaged header. */
    namespace fileRates
    {
        constexpr double lowest = 8000.0;
        constexpr double highest = 768000.0;
    }

    namespace state
    {
        constexpr const char* tag = "VANEKO_AUTOSAMPLER_STATE";
    }

    /** The program's version, from the build. */
    constexpr const char* versionString = CORVEL_VERSION_STRING;

    /** Base name of exported files when the user gives none. */
    constexpr const char* defaultBaseName = "autosample";
}
