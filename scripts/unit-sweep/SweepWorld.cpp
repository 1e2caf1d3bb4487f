/*
 * Renders sweep cases one at a time in a booted processor's world. The constructor fills a sine
 * table for each sweep buffer, points the world's buffer record at it and keeps the old record so
 * the destructor can put it back. render holds the server lock for the whole case: restoreState
 * resets buffers, buses and group 1, DefinitionBuilder writes the case's definition, and the synth
 * is defined, started and run for the asked number of blocks. In ordinary cases each block's
 * outputs from the observed unit are checked for non-finite values, and the synth is then deleted
 * and one more block run. registeredUnits reads the unit names from the server's unit-definition
 * table.
 */
#include "SweepWorld.h"

#include "SindralAudioProcessor.h"
#include "SweepCases.h"
#include "engine/UnitWiring.h"
#include "engine/defineSynthDefs.h"
#include "support/SynthDefWriter.h"

#include <SC_Graph.h>
#include <SC_Lib_Cintf.h>
#include <SC_Prototypes.h>
#include <SC_Unit.h>
#include <SC_UnitDef.h>
#include <SC_World.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

// The server's table of unit definitions, read only by registeredUnits, which treats a null table
// as no units.
extern HashTable<UnitDef, Malloc>* gUnitDefLib;

// One sweep buffer: the world's record points into samples, restoreState copies pristine back over
// samples, and saved is the record the world held before, put back by the destructor.
struct SweepWorld::Buffer
{
    int index = 0;
    int channels = 1;
    int frames = 0;
    std::vector<float> samples;
    std::vector<float> pristine;
    SndBuf saved{};
};

namespace
{
    using W = SynthDefWriter;

    // Every case defines under this single name, so each definition replaces the last case's and
    // render starts the synth by this name.
    constexpr const char* definitionName = "keldraSweep";

    /** Builds a case's definition: the unit under test with every input given its ordinary
        source or the case's value, and for a demand unit a Demand that pulls it. Returns the
        index of the unit whose outputs the case reads. */
    class DefinitionBuilder
    {
    public:
        // Holds references to the case and unit, so both must outlive the builder, as they do for
        // the local builder in render.
        DefinitionBuilder (const SweepCase& c, const SweepUnit& u) : sweepCase (c), unit (u), def (definitionName) {}

        int build()
        {
            // Control-form settings become named controls in settings order, and controlOf maps an
            // input index to its control's position. Example: settings for inputs 3 then 1 give
            // value0 with controlOf[3] = 0 and value1 with controlOf[1] = 1.
            std::vector<std::pair<std::string, float>> controls;
            std::map<int, int> controlOf;

            // A local-buffer value never becomes a control, even in control form: it is built as a
            // LocalBuf below.
            for (const auto& s : sweepCase.settings)
                if (s.form == SweepForm::control && s.value.kind != SweepValue::Kind::localBuffer)
                {
                    controlOf[s.input] = (int) controls.size();
                    controls.push_back ({ "value" + std::to_string (controls.size()), s.value.number });
                }

            if (! controls.empty())
                controlInputs = def.addControls (controls);

            // MaxLocalBufs gets the count of every local-buffer setting and feeds each LocalBuf,
            // so it must be added before them; maxLocal stays unset only when no LocalBuf uses it.
            int localCount = 0;
            for (const auto& s : sweepCase.settings)
                localCount += s.value.kind == SweepValue::Kind::localBuffer ? 1 : 0;

            W::Input maxLocal;
            if (localCount > 0)
                maxLocal = W::output (def.addUnit ("MaxLocalBufs", W::scalar, { def.constant ((float) localCount) }, 1));

            std::vector<W::Input> inputs;
            int chains = 0;

            // Each input from 0 to numInputs - 1 gets exactly one source, taken from the first
            // setting with that index, or the ordinary source when there is none.
            for (int i = 0; i < sweepCase.numInputs; ++i)
            {
                const auto found = std::find_if (sweepCase.settings.begin(), sweepCase.settings.end(),
                                                 [i] (const SweepSetting& s) { return s.input == i; });
                // Inputs past the described ones use rest: a unit with two described inputs and
                // numInputs 5 uses rest for inputs 2, 3 and 4.
                const auto& input = i < (int) unit.inputs.size() ? unit.inputs[(size_t) i] : unit.rest;

                if (found == sweepCase.settings.end())
                {
                    inputs.push_back (ordinary (input, i, chains));
                    continue;
                }

                const auto& value = found->value;

                // A one-channel LocalBuf with the value's frame count.
                if (value.kind == SweepValue::Kind::localBuffer)
                    inputs.push_back (W::output (def.addUnit (
                        "LocalBuf", W::scalar, { def.constant (1.0f), def.constant ((float) value.localFrames), maxLocal }, 1)));
                else if (found->form == SweepForm::control)
                    inputs.push_back (controlInputs[(size_t) controlOf[i]]);
                else if (found->form == SweepForm::audio)
                    inputs.push_back (dc (value.number));
                else
                    inputs.push_back (def.constant (value.number));
            }

            const int underTest = def.addUnit (unit.name, (W::Rate) sweepCase.rate, inputs, sweepCase.numOutputs,
                                               sweepCase.specialIndex);

            // Only a demand unit needs something to pull it; otherwise the case observes the unit
            // itself.
            if (sweepCase.rate != W::demand)
                return underTest;

            // Demand's inputs are a 4000 Hz Impulse trigger, a reset of 0, and one output of the
            // unit under test per Demand output. Example: 3 outputs give inputs 0, 1 and 2 and a
            // three-output Demand; 0 outputs still give one input, output 0, so Demand always has
            // at least one.
            std::vector<W::Input> pulled{ W::output (def.addUnit ("Impulse", W::audio,
                                                                  { def.constant (4000.0f), def.constant (0.0f) }, 1)),
                                          def.constant (0.0f) };
            for (int o = 0; o < std::max (1, sweepCase.numOutputs); ++o)
                pulled.push_back (W::output (underTest, std::min (o, std::max (0, sweepCase.numOutputs - 1))));

            // The Demand's index is returned, so render checks what Demand pulled rather than the
            // demand unit.
            return def.addUnit ("Demand", W::audio, pulled, (int) pulled.size() - 2);
        }

        const W& definition() const { return def; }

    private:
        W::Input dc (float value)
        {
            return W::output (def.addUnit ("DC", W::audio, { def.constant (value) }, 1));
        }

        // Gives an input a source at the case's own rate: a sine for signals at audio or control
        // rate, a DC there otherwise, a Dseq repeating the value forever at demand rate, and a
        // constant at any other rate; signals use 0.5 where no sine is made.
        W::Input atCaseRate (const SweepInput& input)
        {
            const float value = input.kind == InputKind::signal ? 0.5f : input.ordinary;

            switch (sweepCase.rate)
            {
                case W::audio:
                case W::control:
                    if (input.kind == InputKind::signal)
                        return sine();
                    return W::output (def.addUnit ("DC", (W::Rate) sweepCase.rate, { def.constant (value) }, 1));

                case W::demand:
                    return W::output (def.addUnit ("Dseq", W::demand,
                                                   { def.constant (std::numeric_limits<float>::infinity()),
                                                     def.constant (value) }, 1));

                default:
                    return def.constant (value);
            }
        }

        // One SinOsc per rate, 220 Hz at audio and 2 Hz at control, is shared by every signal
        // input of the definition; a unit below 0 marks it not yet added.
        W::Input sine()
        {
            if (sweepCase.rate == W::audio)
            {
                if (audioSine.unit < 0)
                    audioSine = W::output (def.addUnit ("SinOsc", W::audio, { def.constant (220.0f), def.constant (0.0f) }, 1));
                return audioSine;
            }

            if (sweepCase.rate == W::control)
            {
                if (controlSine.unit < 0)
                    controlSine = W::output (def.addUnit ("SinOsc", W::control, { def.constant (2.0f), def.constant (0.0f) }, 1));
                return controlSine;
            }

            return def.constant (0.5f);
        }

        // The source for an input the case leaves unset; with no wiring for the unit, no input is
        // taken to need audio.
        W::Input ordinary (const SweepInput& input, int index, int& chains)
        {
            const UnitWiring* wiring = UnitWirings::find (unit.name);
            const bool audio = wiring != nullptr && wiring->needsAudioInput (index, sweepCase.rate);

            // An operator runs at the rate of its fastest input, which the front end puts
            // first: that input comes at the case's rate.
            if (index == 0 && runsAtItsFirstInputsRate (unit.name))
                return atCaseRate (input);

            switch (input.kind)
            {
                case InputKind::signal:
                    // An input the wiring needs at audio rate, in a case at another rate, gets its
                    // own new audio SinOsc, since the shared sine would run at the case's rate.
                    if (audio && sweepCase.rate != W::audio)
                        return W::output (def.addUnit ("SinOsc", W::audio, { def.constant (220.0f), def.constant (0.0f) }, 1));
                    return sine();

                // The ordinary one-channel buffer, or the multichannel buffer with bufferChannels
                // channels, numbered as the constructor installs them: 2 channels gives
                // firstMultiChannel + 1.
                case InputKind::buffer:
                    return def.constant ((float) (sweepCase.bufferChannels == 1
                                                      ? SweepBuffers::ordinary
                                                      : SweepBuffers::firstMultiChannel + sweepCase.bufferChannels - 1));

                case InputKind::fftBuffer:
                    return def.constant ((float) SweepBuffers::spectrumA);

                case InputKind::chain:
                {
                    // The first chain input of a case uses spectrumA and every later one
                    // spectrumB, each fed by an FFT of its own SinOsc, whose frequency differs
                    // between the two buffers.
                    const int buffer = chains++ == 0 ? SweepBuffers::spectrumA : SweepBuffers::spectrumB;
                    const auto in = W::output (def.addUnit ("SinOsc", W::audio, { def.constant (220.0f + 110.0f * (float) buffer),
                                                                                  def.constant (0.0f) }, 1));
                    return W::output (def.addUnit ("FFT", W::control,
                                                   { def.constant ((float) buffer), in, def.constant (0.5f), def.constant (0.0f),
                                                     def.constant (1.0f), def.constant (0.0f) }, 1));
                }

                case InputKind::value:
                    break;
            }

            // A value input is an audio DC where the wiring needs audio, otherwise a constant.
            return audio ? dc (input.ordinary) : def.constant (input.ordinary);
        }

        const SweepCase& sweepCase;
        const SweepUnit& unit;
        W def;
        // The Control unit's outputs, indexed through controlOf.
        std::vector<W::Input> controlInputs;
        W::Input audioSine{ -1, 0 };
        W::Input controlSine{ -1, 0 };
    };

    // Formats with %g, so infinities and NaN print as the C library spells them.
    std::string describeValue (float x)
    {
        char text[32];
        std::snprintf (text, sizeof (text), "%g", (double) x);
        return text;
    }
} // namespace

// Boots at 48000 Hz with 512-sample blocks; if no world results, no buffers are installed and
// isBooted reports false.
SweepWorld::SweepWorld (int blocksPerCase) : processor (std::make_unique<SindralAudioProcessor>()), blocks (blocksPerCase)
{
    processor->enableAllBuses();
    processor->setRateAndBufferSizeDetails (48000.0, 512);
    processor->prepareToPlay (48000.0, 512);

    World* world = processor->getWorld();
    if (world == nullptr)
        return;

    // Samples are interleaved by frame, at f * channels + ch, each channel shifted by ch radians.
    // Example: 4 frames of one channel give 0, 0.5, about 0, -0.5.
    const auto add = [&] (int index, int channels, int frames)
    {
        Buffer b;
        b.index = index;
        b.channels = channels;
        b.frames = frames;
        b.pristine.resize ((size_t) channels * (size_t) frames);
        // One cycle of a sine at half scale per channel: a table, a sound and an index alike.
        for (int f = 0; f < frames; ++f)
            for (int ch = 0; ch < channels; ++ch)
                b.pristine[(size_t) f * (size_t) channels + (size_t) ch] =
                    0.5f * (float) std::sin (2.0 * M_PI * (double) f / (double) frames + (double) ch);
        b.samples = b.pristine;
        buffers.push_back (std::move (b));
    };

    add (SweepBuffers::ordinary, 1, SweepBuffers::ordinaryFrames);
    for (int i = 0; i < SweepBuffers::numSized; ++i)
        add (SweepBuffers::firstSized + i, 1, SweepBuffers::sizedFrames[i]);
    add (SweepBuffers::spectrumA, 1, SweepBuffers::spectrumFrames);
    add (SweepBuffers::spectrumB, 1, SweepBuffers::spectrumFrames);
    for (int c = 1; c <= SweepBuffers::maxChannels; ++c)
        add (SweepBuffers::firstMultiChannel + c - 1, c, SweepBuffers::multiChannelFrames);

    // Buffers is complete before this point and is never resized later, so the data pointers
    // installed below stay valid; the lock keeps the server from running a block while records
    // change.
    const juce::ScopedLock lock (processor->getServerLock());

    for (auto& b : buffers)
    {
        SndBuf* record = world->mSndBufs + b.index;
        b.saved = *record;
        record->data = b.samples.data();
        record->channels = b.channels;
        record->frames = b.frames;
        record->samples = b.channels * b.frames;
        record->samplerate = world->mSampleRate;
        record->sampledur = 1.0 / world->mSampleRate;
        // As the server's own allocation sets them: masks for power-of-two sizes.
        record->mask = (b.samples.size() & (b.samples.size() - 1)) == 0 ? (int) b.samples.size() - 1 : -1;
        record->mask1 = record->mask - 1;
    }
}

// Puts back every record saved at construction, under the server lock, before releasing the
// processor.
SweepWorld::~SweepWorld()
{
    if (World* world = processor->getWorld())
    {
        const juce::ScopedLock lock (processor->getServerLock());
        for (auto& b : buffers)
            world->mSndBufs[b.index] = b.saved;
    }

    processor->releaseResources();
}

bool SweepWorld::isBooted() const
{
    return processor->getWorld() != nullptr;
}

// Called by render with the server lock held. Samples are copied in place so the records' data
// pointers still hold; every control bus and every audio bus sample (channels times block length)
// is zeroed.
void SweepWorld::restoreState()
{
    World* world = processor->getWorld();

    for (auto& b : buffers)
        std::copy (b.pristine.begin(), b.pristine.end(), b.samples.begin());

    std::fill (world->mControlBus, world->mControlBus + world->mNumControlBusChannels, 0.0f);
    std::fill (world->mAudioBus, world->mAudioBus + world->mNumAudioBusChannels * world->mBufLength, 0.0f);

    // A case may free or pause nodes by number: group 1 is where the next case starts.
    if (World_GetNode (world, 1) == nullptr)
        processor->getServerHandle().newGroup (0, 1);
}

// The lock is held from reset through the final block, so no other server block runs between them.
SweepWorld::Outcome SweepWorld::render (const SweepCase& c, const std::vector<SweepUnit>& units)
{
    World* world = processor->getWorld();
    const juce::ScopedLock lock (processor->getServerLock());
    restoreState();

    DefinitionBuilder builder (c, units[(size_t) c.unit]);
    const int observed = builder.build();
    const auto bytes = builder.definition().build();

    // A definition refused by the checks starts no synth.
    if (! defineSynthDefs (world, juce::MemoryBlock (bytes.data(), bytes.size())))
        return { Outcome::Kind::refused, {} };

    const int32_t id = processor->getServerHandle().newSynth (definitionName, -1, 1, nullptr, 0);
    // An id of 0 means the server started no synth.
    if (id == 0)
        return { Outcome::Kind::notStarted, {} };

    Outcome outcome;

    for (int block = 0; block < blocks; ++block)
    {
        processor->runServerBlock();

        Graph* graph = World_GetGraph (world, id);
        // A synth that freed itself ends the loop early; the outcome stays rendered.
        if (graph == nullptr)
            break;

        // Only ordinary cases are checked, only until the first non-finite value, and only when
        // the observed index lies within the graph's units; later blocks still run.
        if (! c.ordinary || outcome.kind != Outcome::Kind::rendered || observed >= (int) graph->mNumUnits)
            continue;

        const Unit* unit = graph->mUnits[observed];
        // A full-rate unit has a block's worth of samples per output, any other unit a single one.
        const int length = unit->mCalcRate == calc_FullRate ? world->mBufLength : 1;

        for (uint32 o = 0; o < unit->mNumOutputs && outcome.kind == Outcome::Kind::rendered; ++o)
            for (int i = 0; i < length; ++i)
                if (! std::isfinite (unit->mOutBuf[o][i]))
                {
                    outcome = { Outcome::Kind::nonFinite, "output " + std::to_string (o) + " is " +
                                                              describeValue (unit->mOutBuf[o][i]) + " in block " +
                                                              std::to_string (block) };
                    // Leaves the sample loop; the output loop stops because the kind is no longer
                    // rendered.
                    break;
                }
    }

    if (Node* node = World_GetNode (world, id))
        Node_Delete (node);

    // What a freed synth leaves for the next block (its units' destructors ran above).
    processor->runServerBlock();
    ++caseNumber;
    return outcome;
}

// Reads every occupied slot of the table; a null table gives an empty list.
std::vector<std::string> SweepWorld::registeredUnits()
{
    std::vector<std::string> names;

    if (gUnitDefLib != nullptr)
        for (int i = 0; i < gUnitDefLib->TableSize(); ++i)
            if (const UnitDef* def = gUnitDefLib->AtIndex (i))
                names.emplace_back (reinterpret_cast<const char*> (def->mUnitDefName));

    std::sort (names.begin(), names.end());
    return names;
}
