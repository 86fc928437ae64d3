#pragma once

#include "engine/EngineConstants.h"

#include <atomic>
#include <cstdint>

namespace corvel
{
    /**
        The matrix's size, whether it is full, and how many captures were accepted into it since
        the last clear, held in one lock-free word.

        The audio thread decides at the moment a capture ends whether it fills the matrix, while
        the message thread may resize or clear it at the same time. Keeping all of it in one word
        that changes only by compare-and-exchange makes every decision see one consistent state:
        a capture accepted for a take that was cleared meanwhile is recognised by its epoch, and a
        resize never mixes with an acceptance.
    */
    class MatrixControl
    {
    public:
        struct State
        {
            std::uint32_t epoch = 0; // changes with every clear
            int accepted = 0;        // captures accepted since the clear: stored plus on their way
            int columns = matrix::maxColumns;
            int rows = matrix::maxRows;
            bool full = false;

            int activeCells() const { return columns * rows; }
        };

        enum class Admission { accepted, rejected, stale };

        State load() const noexcept { return unpack (word.load()); }

        /** Audio thread (or any thread storing a capture): takes one capture of the given epoch.
            stale: the take was cleared since; rejected: the store already holds all it can, the
            matrix is marked full. Sets nowFull when the matrix is full afterwards. Lock-free. */
        Admission admit (std::uint32_t epoch, bool& nowFull) noexcept
        {
            if (unlimited.load())
            {
                nowFull = false;
                return Admission::accepted;
            }

            auto current = word.load();

            for (;;)
            {
                auto state = unpack (current);

                if (state.epoch != epoch)
                    return Admission::stale;

                const auto rejected = state.accepted >= matrix::maxStoredSamples;

                if (! rejected)
                    ++state.accepted;

                state.full = rejected || state.accepted >= state.activeCells();

                if (word.compare_exchange_weak (current, pack (state)))
                {
                    nowFull = state.full;

                    if (rejected)
                        rejectedCount.fetch_add (1);

                    return rejected ? Admission::rejected : Admission::accepted;
                }
            }
        }

        /** Undoes an acceptance of the given epoch (a capture that turned out not to be stored). */
        void withdraw (std::uint32_t epoch) noexcept
        {
            update ([epoch] (State& state)
            {
                if (state.epoch == epoch && state.accepted > 0)
                {
                    --state.accepted;
                    state.full = state.accepted >= state.activeCells();
                }
            });
        }

        /** Starts a new take: a new epoch, nothing accepted, not full. Returns the new epoch. */
        std::uint32_t clear() noexcept
        {
            rejectedCount.store (0);
            return update ([] (State& state)
            {
                ++state.epoch;
                state.accepted = 0;
                state.full = false;
            }).epoch;
        }

        /** Starts a new take that already holds `count` captures (restored ones). */
        State restore (int count) noexcept
        {
            rejectedCount.store (0);
            return update ([count] (State& state)
            {
                ++state.epoch;
                state.accepted = count < 0 ? 0 : (count > matrix::maxStoredSamples ? matrix::maxStoredSamples : count);
                state.full = state.accepted >= state.activeCells();
            });
        }

        /** Sets the active size (clamped) and whether that makes the matrix full. */
        State resize (int columns, int rows) noexcept
        {
            return update ([columns, rows] (State& state)
            {
                state.columns = columns < 1 ? 1 : (columns > matrix::maxColumns ? matrix::maxColumns : columns);
                state.rows = rows < 1 ? 1 : (rows > matrix::maxRows ? matrix::maxRows : rows);
                state.full = state.accepted >= state.activeCells();
            });
        }

        int getRejectedCount() const noexcept { return rejectedCount.load(); }

        /** With no limit every capture is accepted and nothing is counted: for collecting all
            the hits of a recording rather than filling a matrix. */
        void setUnlimited (bool shouldBeUnlimited) noexcept { unlimited.store (shouldBeUnlimited); }

    private:
        // epoch: bits 0-31, accepted: 32-39, columns: 40-43, rows: 44-47, full: 48
        static std::uint64_t pack (const State& s) noexcept
        {
            return static_cast<std::uint64_t> (s.epoch)
                 | (static_cast<std::uint64_t> (s.accepted & 0xff) << 32)
                 | (static_cast<std::uint64_t> (s.columns & 0xf) << 40)
                 | (static_cast<std::uint64_t> (s.rows & 0xf) << 44)
                 | (static_cast<std::uint64_t> (s.full ? 1 : 0) << 48);
        }

        static State unpack (std::uint64_t w) noexcept
        {
            State s;
            s.epoch = static_cast<std::uint32_t> (w & 0xffffffffu);
            s.accepted = static_cast<int> ((w >> 32) & 0xff);
            s.columns = static_cast<int> ((w >> 40) & 0xf);
            s.rows = static_cast<int> ((w >> 44) & 0xf);
            s.full = ((w >> 48) & 1) != 0;
            return s;
        }

        template <typename Change>
        State update (Change&& change) noexcept
        {
            auto current = word.load();

            for (;;)
            {
                auto state = unpack (current);
                change (state);

                if (word.compare_exchange_weak (current, pack (state)))
                    return state;
            }
        }

        std::atomic<std::uint64_t> word { pack (State {}) };
        std::atomic<int> rejectedCount { 0 };
        std::atomic<bool> unlimited { false };

        static_assert (std::atomic<std::uint64_t>::is_always_lock_free);
    };
}
