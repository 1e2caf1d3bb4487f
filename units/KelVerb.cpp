/*
 * Stereo reverb made of a pre-delay, a four-stage diffuser and an eight-line feedback network,
 * each line carved from one real-time block that the constructor allocates. Each block,
 * readBlockInputs turns the controls' first samples into targets, and KelVerb_next glides live
 * values toward them per sample. The pre-delayed pair spreads over eight lanes, passes signed,
 * Hadamard-mixed diffuser stages and is injected into the network. The network's modulated reads
 * are damped, optionally low-cut and fed back through a Householder mix. Extra pre-delay taps give
 * early reflections, and a non-finite wet sample resets everything.
 */
#include "KelVerb.h"

#include "KelMath.h"
#include "KelRealTimeBlock.h"
#include "KelUnitFrame.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr int kLines = KelVerb::kLines;
    constexpr int kStages = KelVerb::kStages;

    // 0.05 s more than the largest pre-delay: the farthest early tap is 0.25 + 0.0479 * size * d,
    // at most 0.2979 s with size and d at most 1, so it stays inside the line.
    constexpr double kPreDelaySpan = 0.3;      // seconds of pre-delay line
    constexpr double kMaxPreDelay = 0.25;      // seconds
    // Equals kNetworkLength plus kFullModulation: the longest nominal line at a and size 1, plus a
    // full modulation swing.
    constexpr double kFeedbackSpan = 0.1512;   // seconds of network line
    constexpr double kNetworkLength = 0.15;    // seconds: the longest line's nominal length
    constexpr uint64_t kShortLineExtra = 4;    // samples beyond the span: pre-delay and diffuser
    constexpr uint64_t kFeedbackLineExtra = 8; // samples beyond the span: network
    // Each diffuser line spans its stage time; its reads stay within it because the fractions are
    // below 1 and b and size are at most 1.
    constexpr double kStageTime[kStages] = { 0.008, 0.013, 0.021, 0.034 };
    constexpr double kFullModulation = 0.0012; // seconds of read modulation at full depth
    constexpr double kLowCutHz = 200.0;
    constexpr double kLowCutWeight = 0.28;
    constexpr double kEarlyWeight = 0.42;
    constexpr double kInjection = 0.35;                   // diffuser output into each line
    constexpr double kWetWeight = 0.35;                   // line reads into the outputs
    // Subtracting 2/8 of the sum of all gained outputs from each one is the Householder reflection
    // I - (2/N)11ᵀ, which keeps the energy of the eight lines.
    constexpr double kHouseholder = 0.25;                 // 2 / lines
    constexpr double kHadamardScale = 0.3535533905932738; // 1 / sqrt(8)
    constexpr double kSnap = 1e-12;                       // a smoothed value this close to its target takes it

    // 2^(-i/8): the network's line lengths relative to the longest.
    constexpr double kLineScale[kLines] = { 1.0,
                                            0.9170040432046712,
                                            0.8408964152537145,
                                            0.7711054127039704,
                                            0.7071067811865476,
                                            0.6484197773255048,
                                            0.5946035575013605,
                                            0.5452538663326288 };

    constexpr double kEarlyLeft[kLines] = { 0.0047, 0.0091, 0.0143, 0.0197, 0.0259, 0.0323, 0.0391, 0.0457 };
    constexpr double kEarlyRight[kLines] = { 0.0059, 0.0109, 0.0161, 0.0221, 0.0283, 0.0353, 0.0419, 0.0479 };
    constexpr double kEarlyGain[kLines] = { 0.5, 0.42, 0.35, 0.29, 0.24, 0.19, 0.15, 0.11 };

    constexpr double kFractions[kStages][kLines] = { { 0.0661315918, 0.1615249634, 0.264050293, 0.4448684692,
                                                       0.5553436279, 0.7330413818, 0.8084228516, 0.9157241821 },
                                                     { 0.02384033203, 0.1731216431, 0.2909759521, 0.4814819336,
                                                       0.5977584839, 0.6961685181, 0.8170547485, 0.9495925903 },
                                                     { 0.1047622681, 0.1890029907, 0.2964859009, 0.4740692139,
                                                       0.5641876221, 0.6537750244, 0.8385818481, 0.9395187378 },
                                                     { 0.09621582031, 0.1915283203, 0.2882736206, 0.4811782837,
                                                       0.5381546021, 0.706829834, 0.8248916626, 0.9673751831 } };
    constexpr double kSigns[kStages][kLines] = { { 1, -1, -1, -1, 1, 1, 1, -1 },
                                                 { -1, -1, -1, 1, 1, -1, 1, 1 },
                                                 { 1, 1, -1, -1, -1, 1, 1, 1 },
                                                 { -1, 1, -1, 1, 1, -1, 1, -1 } };

    constexpr double kLfoHz[kLines] = { 0.11, 0.16, 0.21, 0.27, 0.33, 0.41, 0.49, 0.58 };
    constexpr double kLfoPhase[kLines] = { 37202, 25162, 3506, 3596, 23374, 42301, 4084, 9286 }; // 65,536ths of a turn

    // Multipliers of a mode: network size, diffuser size, modulation, early spacing.
    struct Mode
    {
        double a, b, c, d;
    };
    // a, b and d glide over 0.5 s in KelVerb_next, so a mode change sweeps the network, diffuser
    // and early spacing instead of jumping. c reaches the output through the 50 ms modulation
    // depth.
    constexpr Mode kModes[3] = { { 1.0, 1.0, 1.0, 1.0 }, { 0.55, 0.6, 0.65, 0.72 }, { 0.8, 0.45, 1.5, 1.0 } };

    // kEarly and kLowCut are read only with 10 or more inputs and kMode only with 11, as
    // KelVerb_inputsUsed decides.
    enum Input
    {
        kLeft,
        kRight,
        kSize,
        kDecay,
        kDamping,
        kMix,
        kPreDelay,
        kDepth,
        kEarly,
        kLowCut,
        kMode
    };

    // Rounded up so a fractional span still fits: 0.008 s at 44100 Hz is 352.8 and becomes 353.
    uint64_t spanSamples (double seconds, double sampleRate) noexcept
    {
        return static_cast<uint64_t> (std::ceil (seconds * sampleRate));
    }

    // Every line, in block order.
    template <typename Visit>
    void forEachLine (KelVerb* unit, Visit visit) noexcept
    {
        for (auto& line : unit->pre)
            visit (line);
        for (auto& stage : unit->diffuser)
            for (auto& line : stage)
                visit (line);
        for (auto& line : unit->feedback)
            visit (line);
    }

    // Hands out slices in the same order and sizes KelVerb_memSize lays out, so the two must
    // change together. When the carver overruns, every line is detached again and the constructor
    // treats it as a failed allocation.
    bool carve (KelVerb* unit, const KelVerbLengths& l) noexcept
    {
        KelBlockCarver carver (unit->rtBlock, unit->rtBlockSize);
        for (auto& line : unit->pre)
            line.assign (carver.take<float> (l.pre), l.pre);
        for (int s = 0; s < kStages; ++s)
            for (auto& line : unit->diffuser[s])
                line.assign (carver.take<float> (l.diffuser[s]), l.diffuser[s]);
        for (auto& line : unit->feedback)
            line.assign (carver.take<float> (l.feedback), l.feedback);
        if (carver.fits())
            return true;
        forEachLine (unit, [] (KelDelayLine& line) { line.detach(); });
        return false;
    }

    // Back to an empty reverb; the smoothed values restart at their targets.
    void reset (KelVerb* unit) noexcept
    {
        forEachLine (unit, [] (KelDelayLine& line) { line.clear(); });
        for (int i = 0; i < kLines; ++i)
        {
            unit->lowPass[i] = 0.0;
            unit->lowCut[i] = 0.0;
            unit->lineOut[i] = 0.0;
        }
        // -1 marks size, pre-delay and the mode multipliers as unset, so the next block start
        // takes their targets directly instead of gliding from old values.
        unit->size = -1.0;
        unit->preDelay = -1.0;
        unit->a = -1.0;
    }

    // Controls are read once per block, from their first sample, even when they run at audio rate.
    double firstSample (const KelVerb* unit, int input) noexcept
    {
        return unit->params[input].in[0];
    }

    // Maps [0, 1] to [0.25, 1]: an input of 0.6 gives 0.7, the size a NaN plays.
    double mapSize (double x) noexcept
    {
        // A NaN size plays the mapped size 0.7 itself, not the mapping of an input of 0.7.
        if (std::isnan (x))
            return 0.7;
        if (x < 0.0)
            return 0.25;
        if (x > 1.0)
            return 1.0;
        return 0.25 + 0.75 * x;
    }

    // Rounds to nearest, so 1.4 gives 1 and 1.5 gives 2, and clamps to [0, 2] because the result
    // indexes kModes.
    int32 chooseMode (double x) noexcept
    {
        if (std::isnan (x))
            return 0;
        const double m = std::floor (x + 0.5);
        return m < 0.0 ? 0 : (m > 2.0 ? 2 : static_cast<int32> (m));
    }

    // Mode 1 scales the level by 1.35 with a floor of 0.25, so it always has early reflections;
    // mode 2 halves it. Input 0.5 gives 0.5, 0.675 and 0.25 in modes 0, 1 and 2.
    double earlyLevel (int32 mode, double x) noexcept
    {
        if (std::isnan (x))
            return mode == 1 ? 0.25 : 0.0;
        const double level = kelClamp (x, 0.0, 1.0);
        if (mode == 1)
            return kelClamp (1.35 * level, 0.25, 1.0);
        return mode == 2 ? 0.5 * level : level;
    }

    // Mode 2 keeps at least 0.3 of low cut, even with the input at 0 or NaN.
    double lowCutAmount (int32 mode, double y) noexcept
    {
        if (std::isnan (y))
            return mode == 2 ? 0.3 : 0.0;
        const double amount = kelClamp (y, 0.0, 1.0);
        return mode == 2 ? std::max (amount, 0.3) : amount;
    }

    // Inputs the unit does not use are never read: early and low cut then take 0 through their
    // mappings, and the mode is 0.
    void readBlockInputs (KelVerb* unit) noexcept
    {
        const double sr = unit->sampleRate;
        const bool hasTen = unit->numInputsUsed >= 10;
        const bool hasMode = unit->numInputsUsed >= 11;

        unit->sizeTarget = mapSize (firstSample (unit, kSize));

        const double decay = firstSample (unit, kDecay);
        unit->decay = std::isnan (decay) ? 2.0 : kelClamp (decay, 0.05, 100.0);

        const double damping = firstSample (unit, kDamping);
        const double x = std::isnan (damping) ? 0.4 : kelClamp (damping, 0.0, 1.0);
        // Damping x sets the cutoff to 18 kHz * 2^(-4x), capped at 0.45 of the rate: 0.4 gives
        // about 5.94 kHz and 1 gives 1125 Hz. dampCoef is that one-pole's pole exp(-2π fc / sr).
        const double fc = std::min (18000.0 * std::exp2 (-4.0 * x), 0.45 * sr);
        unit->dampCoef = std::exp (-kKelTwoPi * fc / sr);

        const double pre = firstSample (unit, kPreDelay);
        // Kept in samples: 0.1 s at 48 kHz is 4800.
        unit->preDelayTarget = (std::isnan (pre) ? 0.0 : kelClamp (pre, 0.0, kMaxPreDelay)) * sr;

        unit->mode = hasMode ? chooseMode (firstSample (unit, kMode)) : 0;
        const Mode& m = kModes[unit->mode];

        const double depth = firstSample (unit, kDepth);
        // Also in samples: the default 0.3 in mode 0 at 48 kHz is 0.3 * 0.0012 * 48000 = 17.28.
        unit->modDepthTarget = (std::isnan (depth) ? 0.3 : kelClamp (depth, 0.0, 1.0)) * m.c * kFullModulation * sr;

        unit->earlyTarget = earlyLevel (unit->mode, hasTen ? firstSample (unit, kEarly) : 0.0);
        unit->lowCutTarget = lowCutAmount (unit->mode, hasTen ? firstSample (unit, kLowCut) : 0.0);
        unit->aTarget = m.a;
        unit->bTarget = m.b;
        unit->dTarget = m.d;
    }

    void smooth (double& value, double target, double k) noexcept
    {
        // The snap ends the exponential tail, so the value becomes exactly the target, which the
        // early > 0 and lowCutAmount > 0 tests rely on to reach their skip paths.
        value += (target - value) * k;
        if (std::abs (target - value) < kSnap)
            value = target;
    }

    // In-place 8-point Walsh-Hadamard transform, scaled to keep the energy.
    void hadamard (double (&u)[kLines]) noexcept
    {
        // Three passes of butterflies with spans 1, 2 and 4; each pass doubles the energy, hence
        // the single 1/sqrt(8) at the end.
        for (int h = 1; h < kLines; h *= 2)
            for (int j = 0; j < kLines; j += 2 * h)
                for (int k = j; k < j + h; ++k)
                {
                    const double x = u[k], y = u[k + h];
                    u[k] = x + y;
                    u[k + h] = x - y;
                }
        for (double& v : u)
            v *= kHadamardScale;
    }
} // namespace

// At 48 kHz: pre 14400 + 4 = 14404 samples, feedback ceil(7257.6) + 8 = 7266. The extra samples
// keep interpolating reads at the full span inside each line.
KelVerbLengths KelVerb_lengths (double sampleRate) noexcept
{
    KelVerbLengths l;
    l.pre = spanSamples (kPreDelaySpan, sampleRate) + kShortLineExtra;
    for (int s = 0; s < kStages; ++s)
        l.diffuser[s] = spanSamples (kStageTime[s], sampleRate) + kShortLineExtra;
    l.feedback = spanSamples (kFeedbackSpan, sampleRate) + kFeedbackLineExtra;
    return l;
}

// Two pre-delay lines, eight per diffuser stage, then eight network lines: the same order carve
// takes them in.
uint64_t KelVerb_memSize (double sampleRate) noexcept
{
    const KelVerbLengths l = KelVerb_lengths (sampleRate);
    KelBlockLayout layout;
    for (int k = 0; k < 2; ++k)
        layout.addFloats (l.pre);
    for (int s = 0; s < kStages; ++s)
        for (int k = 0; k < kLines; ++k)
            layout.addFloats (l.diffuser[s]);
    for (int k = 0; k < kLines; ++k)
        layout.addFloats (l.feedback);
    return layout.end;
}

// Returns only 8, 10 or 11. Nine inputs use 8 and ignore the ninth, because early and low cut are
// read together only from 10.
int32 KelVerb_inputsUsed (uint32 numInputs) noexcept
{
    if (numInputs >= 11)
        return 11;
    return numInputs == 10 ? 10 : 8;
}

void KelVerb_Ctor (KelVerb* unit)
{
    // The block, the constructed mark and the detached lines are set before any early return, so
    // the destructor finds a consistent record on every path.
    unit->rtBlock = nullptr;
    unit->rtBlockSize = 0;
    kelMarkConstructed (unit, unit->constructed);
    forEachLine (unit, [] (KelDelayLine& line) { line.detach(); });
    unit->sampleRate = 48000.0;
    if (! kelCheckWiring (unit, "KelVerb", 8, 2))
        return;

    const double sr = kelRealTimeUnitRate (unit);
    unit->rtBlockSize = KelVerb_memSize (sr);
    unit->rtBlock = kelAllocBlock (unit, unit->rtBlockSize);
    // Zeroed here because this constructor sets up its readers and calc function itself rather
    // than through kelFinishConstruction.
    unit->mOutBuf[0][0] = 0.0f;
    unit->mOutBuf[1][0] = 0.0f;
    // When allocation or carving fails, the unit runs KelVerb_next_clear, which only clears its
    // outputs.
    if (unit->rtBlock == nullptr || ! carve (unit, KelVerb_lengths (sr)))
    {
        kelRealTimeFailure (unit, "KelVerb", unit->rtBlockSize, reinterpret_cast<UnitCalcFunc> (&KelVerb_next_clear));
        return;
    }

    // sampleRate takes the real rate only once the lines exist; before that it keeps 48000.
    unit->sampleRate = sr;
    for (int s = 0; s < kStages; ++s)
        for (int k = 0; k < kLines; ++k)
        {
            unit->fraction[s][k] = kFractions[s][k];
            unit->sign[s][k] = kSigns[s][k];
        }
    for (int i = 0; i < kLines; ++i)
    {
        unit->lfo[i].setFrequency (kLfoHz[i], sr);
        unit->lfo[i].setPhase (kKelTwoPi * kLfoPhase[i] / 65536.0);
        unit->lineGain[i] = 0.0;
    }
    // reset leaves size, preDelay and a unset, so the first block starts at its targets with no
    // glide.
    reset (unit);
    unit->sizeTarget = unit->preDelayTarget = 0.0;
    unit->decay = 2.0;
    unit->dampCoef = unit->modDepthTarget = 0.0;
    unit->k50 = unit->k500 = 0.0;
    unit->earlyTarget = unit->lowCutTarget = unit->lowCutCoef = 0.0;
    unit->mode = 0;
    unit->aTarget = unit->bTarget = unit->dTarget = 1.0;
    unit->b = unit->d = 1.0;
    unit->early = unit->lowCutAmount = unit->modDepth = 0.0;

    // Only these inputs get a reader; readBlockInputs and KelVerb_next read no others.
    unit->numInputsUsed = KelVerb_inputsUsed (unit->mNumInputs);
    for (int k = 0; k < unit->numInputsUsed; ++k)
        unit->params[k].setup (unit, k);
    unit->mCalcFunc = reinterpret_cast<UnitCalcFunc> (&KelVerb_next);
}

void KelVerb_next (KelVerb* unit, int numSamples)
{
    for (int k = 0; k < unit->numInputsUsed; ++k)
        unit->params[k].beginBlock (unit, numSamples);

    const double sr = unit->sampleRate;
    readBlockInputs (unit);
    if (unit->size < 0.0)
        unit->size = unit->sizeTarget;
    if (unit->preDelay < 0.0)
        unit->preDelay = unit->preDelayTarget;
    // a stands for the whole group: after a reset, b, d, early, low cut and modulation depth also
    // jump to their targets.
    if (unit->a < 0.0)
    {
        unit->a = unit->aTarget;
        unit->b = unit->bTarget;
        unit->d = unit->dTarget;
        unit->early = unit->earlyTarget;
        unit->lowCutAmount = unit->lowCutTarget;
        unit->modDepth = unit->modDepthTarget;
    }
    // 1 - exp(-2π * 200 / sr), about 0.0258 at 48 kHz.
    unit->lowCutCoef = 1.0 - std::exp (-kKelTwoPi * kLowCutHz / sr);
    for (auto& lfo : unit->lfo)
        lfo.renormalise();
    for (int i = 0; i < kLines; ++i)
    {
        // Feedback gain for a 60 dB decay over decay seconds: a line of tau seconds loses 60 tau /
        // decay dB per pass. Longest line, mode 0, size 1, decay 2: 10^(-0.225), about 0.596. It
        // uses the size at block start, so it trails the per-sample size by up to a block.
        const double tau = kNetworkLength * unit->a * unit->size * kLineScale[i];
        unit->lineGain[i] = std::pow (10.0, -3.0 * tau / unit->decay);
    }
    // The 50 ms and 500 ms coefficients smooth uses for the fast and slow groups.
    unit->k50 = 1.0 - std::exp (-1.0 / (0.05 * sr));
    unit->k500 = 1.0 - std::exp (-1.0 / (0.5 * sr));

    float* outL = unit->mOutBuf[0];
    float* outR = unit->mOutBuf[1];
    const double dampCoef = unit->dampCoef, lowCutCoef = unit->lowCutCoef;
    const double k50 = unit->k50, k500 = unit->k500;

    for (int i = 0; i < numSamples; ++i)
    {
        const float rawL = unit->params[kLeft].at (i), rawR = unit->params[kRight].at (i);
        const double left = std::isfinite (rawL) ? rawL : 0.0;
        const double right = std::isfinite (rawR) ? rawR : 0.0;
        const float rawMix = unit->params[kMix].at (i);
        // A NaN mix plays fully wet.
        const double mix = std::isnan (rawMix) ? 1.0 : kelClamp (rawMix, 0.0, 1.0);

        smooth (unit->size, unit->sizeTarget, k50);
        smooth (unit->preDelay, unit->preDelayTarget, k50);
        smooth (unit->early, unit->earlyTarget, k50);
        smooth (unit->lowCutAmount, unit->lowCutTarget, k50);
        smooth (unit->modDepth, unit->modDepthTarget, k50);
        smooth (unit->a, unit->aTarget, k500);
        smooth (unit->b, unit->bTarget, k500);
        smooth (unit->d, unit->dTarget, k500);
        const double size = unit->size;

        // Pushed before the read, so a pre-delay of 0 reads the current sample.
        unit->pre[0].push (static_cast<float> (left));
        unit->pre[1].push (static_cast<float> (right));
        const double pL = unit->pre[0].readLinear (unit->preDelay);
        const double pR = unit->pre[1].readLinear (unit->preDelay);

        double earlyL = 0.0, earlyR = 0.0;
        // Skipped while early is 0, which the snap in smooth reaches exactly. The taps reach
        // further back than the pre-delay, spaced in proportion to size and d.
        if (unit->early > 0.0)
        {
            const double spacing = size * unit->d * sr;
            double sumL = 0.0, sumR = 0.0;
            for (int k = 0; k < kLines; ++k)
            {
                const double eL = unit->pre[0].readLinear (unit->preDelay + kEarlyLeft[k] * spacing);
                const double eR = unit->pre[1].readLinear (unit->preDelay + kEarlyRight[k] * spacing);
                if ((k & 1) == 0)
                {
                    sumL += kEarlyGain[k] * eL;
                    sumR += kEarlyGain[k] * eR;
                }
                else
                {
                    // Odd taps cross over, inverted, for width.
                    sumL -= kEarlyGain[k] * eR;
                    sumR -= kEarlyGain[k] * eL;
                }
            }
            earlyL = sumL * unit->early * kEarlyWeight;
            earlyR = sumR * unit->early * kEarlyWeight;
        }

        double u[kLines];
        // Even lanes start from the left pre-delayed sample and odd ones from the right.
        for (int k = 0; k < kLines; k += 2)
        {
            u[k] = pL;
            u[k + 1] = pR;
        }
        for (int s = 0; s < kStages; ++s)
        {
            // Each stage delays lane k by its fraction of the stage span and applies its sign
            // before the Hadamard mix; fractions and signs differ by lane and stage.
            const double span = kStageTime[s] * unit->b * size * sr;
            for (int k = 0; k < kLines; ++k)
            {
                KelDelayLine& line = unit->diffuser[s][k];
                line.push (static_cast<float> (u[k]));
                u[k] = line.readLinear (unit->fraction[s][k] * span) * unit->sign[s][k];
            }
            hadamard (u);
        }

        const double network = kNetworkLength * unit->a * size * sr;
        double r[kLines];
        for (int k = 0; k < kLines; ++k)
        {
            const double delay = network * kLineScale[k] + unit->modDepth * unit->lfo[k].value();
            unit->lfo[k].advance();
            r[k] = unit->feedback[k].readCubic (delay);
            // One-pole low-pass: a dampCoef nearer 1 keeps more of the past value and damps more
            // treble.
            unit->lowPass[k] = kelFlush (r[k] + (unit->lowPass[k] - r[k]) * dampCoef);
            double v = unit->lowPass[k];
            if (unit->lowCutAmount > 0.0)
            {
                unit->lowCut[k] = kelFlush (unit->lowCut[k] + (unit->lowPass[k] - unit->lowCut[k]) * lowCutCoef);
                // Subtracts a weighted 200 Hz low-passed copy, taking away up to 0.28 of it at
                // amount 1.
                v = unit->lowPass[k] - unit->lowCut[k] * unit->lowCutAmount * kLowCutWeight;
            }
            unit->lineOut[k] = v;
        }

        // Each line is fed back with its own gained output minus a quarter of the sum of all of
        // them, plus the diffused lane at 0.35. The raw reads r go to the wet outputs; the damped
        // lineOut goes back into the network.
        double h = 0.0;
        for (int k = 0; k < kLines; ++k)
            h += unit->lineGain[k] * unit->lineOut[k];
        h *= kHouseholder;
        for (int k = 0; k < kLines; ++k)
            unit->feedback[k].push (
                static_cast<float> (kelFlush (unit->lineGain[k] * unit->lineOut[k] - h + kInjection * u[k])));

        // Left and right take the eight reads with two different ±1 patterns.
        double wetL = kWetWeight * (r[0] - r[1] + r[2] - r[3] + r[4] - r[5] + r[6] - r[7]) + earlyL;
        double wetR = kWetWeight * (r[0] + r[1] - r[2] - r[3] + r[4] + r[5] - r[6] - r[7]) + earlyR;
        // Tested in the precision it is stored in, so an overflow to infinity resets too.
        if (! std::isfinite (static_cast<float> (wetL)) || ! std::isfinite (static_cast<float> (wetR)))
        {
            reset (unit);
            wetL = wetR = 0.0;
        }
        // Linear crossfade: mix 0 gives the dry input, mix 1 only the wet signal.
        outL[i] = static_cast<float> (left + (wetL - left) * mix);
        outR[i] = static_cast<float> (right + (wetR - right) * mix);
    }
}

void KelVerb_next_clear (KelVerb* unit, int numSamples)
{
    kelClearOutputs (unit, numSamples);
}

void KelVerb_Dtor (KelVerb* unit)
{
    // Frees the block only when kelTakeConstructed finds the mark that the constructor set.
    if (kelTakeConstructed (unit, unit->constructed))
        kelFreeBlock (unit, unit->rtBlock);
}
