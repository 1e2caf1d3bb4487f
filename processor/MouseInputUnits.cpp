// The mouse unit generators: MouseX and MouseY scale the pointer's position into a range,
// MouseButton switches between two values while a button is held. Control rate; they read
// the shared pointer state and take no locks and no server memory.
#include "MouseInputUnits.h"

#include "UIUGenJUCE.h"
#include "engine/UnitWiring.h"

#include <SC_PlugIn.h>

#include <cmath>

namespace
{
    // ln 0.001: the lag is the time to fall by 60 dB.
    constexpr double logOneThousandth = -6.907755278982137;
    constexpr float smallestKeptLevel = 1e-15f;
    constexpr float largestKeptLevel = 1e15f;
} // namespace

struct MouseInputUnit : public Unit
{
    float level;
    float coefficient;
    float lag;
};

namespace
{
    enum class MouseAxis
    {
        x,
        y
    };

    float lagCoefficient (const MouseInputUnit* unit, float lag)
    {
        if (lag == 0.0f)
            return 0.0f;

        return (float) std::exp (logOneThousandth / ((double) lag * unit->mRate->mSampleRate));
    }

    // Returns the coefficient that applies to this call and stores the one for the next.
    float updateLag (MouseInputUnit* unit, float lag)
    {
        const float current = unit->coefficient;

        if (lag != unit->lag)
        {
            unit->coefficient = lagCoefficient (unit, lag);
            unit->lag = lag;
        }

        return current;
    }

    void keepLevel (MouseInputUnit* unit, float y)
    {
        const float magnitude = std::fabs (y);
        unit->level = (magnitude > smallestKeptLevel && magnitude < largestKeptLevel) ? y : 0.0f;
    }

    float axisTarget (const MouseInputUnit* unit, MouseAxis axis)
    {
        const float minimum = IN0 (0);
        const float maximum = IN0 (1);
        const float warp = IN0 (2);
        const auto& state = mouseState();
        const float position = (axis == MouseAxis::x ? state.x : state.y).load (std::memory_order_relaxed);

        if (warp == 0.0f)
            return minimum + (maximum - minimum) * position;

        return minimum * std::pow (maximum / minimum, position);
    }

    float buttonTarget (const MouseInputUnit* unit)
    {
        return mouseState().buttonDown.load (std::memory_order_relaxed) ? IN0 (1) : IN0 (0);
    }

    void lagTowards (MouseInputUnit* unit, float target, float lag)
    {
        const float coefficient = updateLag (unit, lag);
        const float y = (unit->level - target) * coefficient + target;
        OUT0 (0) = y;
        keepLevel (unit, y);
    }

    // The first value is the target itself; the lag starts from there.
    void startAt (MouseInputUnit* unit, float target, float lag)
    {
        UIUGenJUCE::postSetup();
        unit->coefficient = 0.0f;
        unit->lag = 0.0f;
        updateLag (unit, lag);
        OUT0 (0) = target;
        keepLevel (unit, target);
    }
} // namespace

void MouseX_next (MouseInputUnit* unit, int)
{
    lagTowards (unit, axisTarget (unit, MouseAxis::x), IN0 (3));
}

void MouseY_next (MouseInputUnit* unit, int)
{
    lagTowards (unit, axisTarget (unit, MouseAxis::y), IN0 (3));
}

void MouseButton_next (MouseInputUnit* unit, int)
{
    lagTowards (unit, buttonTarget (unit), IN0 (2));
}

void MouseX_Ctor (MouseInputUnit* unit)
{
    SETCALC (MouseX_next);
    startAt (unit, axisTarget (unit, MouseAxis::x), IN0 (3));
}

void MouseY_Ctor (MouseInputUnit* unit)
{
    SETCALC (MouseY_next);
    startAt (unit, axisTarget (unit, MouseAxis::y), IN0 (3));
}

void MouseButton_Ctor (MouseInputUnit* unit)
{
    SETCALC (MouseButton_next);
    startAt (unit, buttonTarget (unit), IN0 (2));
}

namespace
{
    // Their calc functions write one value a block: control rate only, as the front end
    // makes them. Inputs: minimum, maximum, (warp,) lag.
    const UnitWiring mouseUnitWirings[] = {
        { "MouseX", UnitWirings::control, 4, 4, 1, 1, 0 },
        { "MouseY", UnitWirings::control, 4, 4, 1, 1, 0 },
        { "MouseButton", UnitWirings::control, 3, 3, 1, 1, 0 },
    };
} // namespace

void defineMouseUnits (InterfaceTable* table)
{
    UnitWirings::declare (mouseUnitWirings, sizeof (mouseUnitWirings) / sizeof (mouseUnitWirings[0]));

    table->fDefineUnit ("MouseX", sizeof (MouseInputUnit), (UnitCtorFunc) &MouseX_Ctor, nullptr, 0);
    table->fDefineUnit ("MouseY", sizeof (MouseInputUnit), (UnitCtorFunc) &MouseY_Ctor, nullptr, 0);
    table->fDefineUnit ("MouseButton", sizeof (MouseInputUnit), (UnitCtorFunc) &MouseButton_Ctor, nullptr, 0);
}
