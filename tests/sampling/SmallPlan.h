#pragma once

#include "SamplingPlan.h"

namespace corvel::test
{
    /** A built plan of two keys at two velocities, one round robin: small enough to run in a test. */
    inline SamplingPlan smallPlan (int lowKey, int highKey, std::vector<int> velocities, double hold, double maxTail, int program = 0)
    {
        SamplingPlan plan;
        plan.lowKey = lowKey;
        plan.highKey = highKey;
        plan.step = highKey - lowKey;
        plan.velocities = std::move (velocities);
        plan.roundRobins = 1;
        plan.hold = hold;
        plan.maxTail = maxTail;
        plan.program = program;
        plan.build();
        return plan;
    }
}
