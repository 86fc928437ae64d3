#pragma once

// The one place that owns aubio objects. Include only in .cpp files that call aubio.

#define AUBIO_UNSTABLE 1 // the peak picker, one of the onset detector's parts
#include <aubio/aubio.h>
#include <fftw3.h>

#include <memory>
#include <mutex>
#include <new>
#include <type_traits>

namespace corvel::aubio
{
    /** aubio plans its transforms with FFTW, whose planner is not thread-safe, and tools run many
        engines at once: aubio objects are made and freed under this lock. */
    inline std::mutex& creationLock()
    {
        static std::mutex mutex;
        return mutex;
    }

    template <typename Object, void (*free) (Object*)>
    struct Deleter
    {
        void operator() (Object* object) const noexcept
        {
            const std::lock_guard<std::mutex> lock (creationLock());
            free (object);
        }
    };

    /** An aubio object, freed under the lock when its owner goes. */
    template <typename Object, void (*free) (Object*)>
    using Owned = std::unique_ptr<Object, Deleter<Object, free>>;

    using Vector = Owned<fvec_t, del_fvec>;
    using PeakPicker = Owned<aubio_peakpicker_t, del_aubio_peakpicker>;
    using Pitch = Owned<aubio_pitch_t, del_aubio_pitch>;

    /** An FFTW plan of our own, made and destroyed under the same lock as aubio's. */
    using FftwPlan = Owned<std::remove_pointer_t<fftwf_plan>, fftwf_destroy_plan>;

    struct FftwFree
    {
        void operator() (void* data) const noexcept { fftwf_free (data); }
    };

    /** FFTW's aligned storage: its plans for aligned arrays use its vector code. */
    template <typename Value>
    using FftwArray = std::unique_ptr<Value[], FftwFree>;

    /** Makes an aubio object under the lock: `maker` calls one of aubio's new_ functions. aubio
        says it could not (a size it refuses, no memory) with a null pointer: std::bad_alloc. */
    template <typename OwnedObject, typename Maker>
    OwnedObject make (Maker&& maker)
    {
        OwnedObject object;

        {
            const std::lock_guard<std::mutex> lock (creationLock());
            object.reset (maker());
        }

        if (object == nullptr)
            throw std::bad_alloc();

        return object;
    }

    /** A real-to-complex transform of `size` samples as aubio plans its own (FFTW_ESTIMATE), on
        FFTW's aligned arrays: fill `input`, run(), read size / 2 + 1 `bins`. */
    struct RealTransform
    {
        explicit RealTransform (int size)
            : input (fftwf_alloc_real (static_cast<size_t> (size))),
              bins (fftwf_alloc_complex (static_cast<size_t> (size / 2 + 1)))
        {
            if (input == nullptr || bins == nullptr)
                throw std::bad_alloc();

            plan = make<FftwPlan> ([this, size] { return fftwf_plan_dft_r2c_1d (size, input.get(), bins.get(), FFTW_ESTIMATE); });
        }

        void run() noexcept { fftwf_execute (plan.get()); }

        FftwArray<float> input;
        FftwArray<fftwf_complex> bins;
        FftwPlan plan;
    };

    /** The inverse: `size / 2 + 1` complex `bins` back to `size` real samples (unscaled, as
        FFTW's transforms are). The plan may overwrite `bins`. */
    struct RealInverse
    {
        explicit RealInverse (int size)
            : bins (fftwf_alloc_complex (static_cast<size_t> (size / 2 + 1))),
              output (fftwf_alloc_real (static_cast<size_t> (size)))
        {
            if (output == nullptr || bins == nullptr)
                throw std::bad_alloc();

            plan = make<FftwPlan> ([this, size] { return fftwf_plan_dft_c2r_1d (size, bins.get(), output.get(), FFTW_ESTIMATE); });
        }

        void run() noexcept { fftwf_execute (plan.get()); }

        FftwArray<fftwf_complex> bins;
        FftwArray<float> output;
        FftwPlan plan;
    };
}
