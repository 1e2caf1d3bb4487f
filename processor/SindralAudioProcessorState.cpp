// The processor's state tree on the state thread: the default state, and the blob a host
// saves and restores.
#include "SindralAudioProcessor.h"

#include "StateBlobChecker.h"
#include "StateIds.h"
#include "fillDefaultState.h"
#include "engine/Logging.h"

#include <cmath>

namespace
{
    // A state saved with this version is read like the current one, but it defaults to a gain of
    // 0.5 rather than 1.0 when none is stored.
    const juce::String legacyVersion{ "B" };

    bool isReadableVersion (const juce::String& version)
    {
        return version == currentStateVersion || version == legacyVersion;
    }
} // namespace

void SindralAudioProcessor::createDefaultState()
{
    // Children are removed from the end so the remaining indices stay valid. The listener is still
    // attached here, so it sees each removal.
    for (int i = state.getNumChildren(); --i >= 0;)
        state.removeChild (i, nullptr);

    // Detached so that the many edits made by fillDefaultState do not each start a rebuild or
    // queue control values. It is reattached afterwards.
    state.removeListener (this);

    juce::StringArray notes;
    fillDefaultState (state, *appProperties.getUserSettings(), notes);

    for (const auto& note : notes)
        logFormatted (&logger, "%s", note.toRawUTF8());

    state.addListener (this);
}

void SindralAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto buses = state.getChildWithName (StateIds::controlbuses);

    // Copies the live parameter values into the tree before it is serialised. Bus children are
    // taken by index, and a missing child is skipped. Each stored value is the parameter's
    // normalised 0 to 1 value, which setStateInformation passes straight back to
    // setValueNotifyingHost.
    for (int i = 0; i < numControlBusParameters; ++i)
    {
        auto bus = buses.getChild (i);

        if (bus.isValid())
            bus.setProperty (StateIds::cbValue,
                             (double) static_cast<juce::AudioProcessorParameter*> (busParams[(size_t) i])->getValue(),
                             nullptr);
    }

    // Gain is stored as a plain value, and restoring it converts it back to 0 to 1.
    state.setProperty (StateIds::gain, (double) gainParam->get(), nullptr);

    // Cleared first so that a failed createXml leaves an empty blob.
    destData.reset();

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void SindralAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // The blob is outside input: JUCE's reader sees only text the checker accepts.
    stateRefusalReason = StateBlobChecker::findProblem (data, sizeInBytes);
    auto xml = stateRefusalReason.isEmpty() ? getXmlFromBinary (data, sizeInBytes) : nullptr;

    // Refusal by the checker and a failed parse are treated alike: the current state stays
    // untouched.
    stateRefused = xml == nullptr;
    stateReplacedByDefault = false;

    if (xml == nullptr)
    {
        logFormatted (&logger, "The saved state is not one this plug-in reads\n");
        return;
    }

    auto loaded = juce::ValueTree::fromXml (*xml);
    const auto version = loaded.getProperty (StateIds::version).toString();

    if (isReadableVersion (version))
    {
        for (int i = state.getNumChildren(); --i >= 0;)
            state.removeChild (i, nullptr);

        state.removeListener (this);
        state = loaded;
        state.addListener (this);
    }
    else
    {
        // A well-formed blob of an unknown version gives the default state. It is flagged as such,
        // not refused.
        createDefaultState();
        stateReplacedByDefault = true;
    }

    const auto buses = state.getChildWithName (StateIds::controlbuses);

    for (int i = 0; i < numControlBusParameters; ++i)
    {
        const auto bus = buses.getChild (i);
        auto* param = busParams[(size_t) i];

        if (bus.isValid())
        {
            if (bus.hasProperty (StateIds::cbRange))
                setControlBusRange (i, bus[StateIds::cbRange]);

            if (bus.hasProperty (StateIds::cbName))
                param->setLabel (bus[StateIds::cbName].toString());

            if (bus.hasProperty (StateIds::cbValue))
            {
                // A NaN passes every clamp on its way to the host and the bus.
                const auto value = (float) bus[StateIds::cbValue];

                // Infinities and NaNs are both rejected, and only the first 80 characters of the
                // text are logged.
                if (std::isfinite (value))
                    param->setValueNotifyingHost (value);
                else
                    logFormatted (&logger, "Control bus %d: the value '%s' is not a finite number and is not used\n",
                                  i, bus[StateIds::cbValue].toString().substring (0, 80).toRawUTF8());
            }
        }

        updateHostDisplay (juce::AudioProcessor::ChangeDetails().withParameterInfoChanged (true));
    }

    // Used only when the tree holds no gain. A legacy blob without gain yields 0.5, which is
    // converted to its normalised position before it is set.
    const double defaultGain = version == legacyVersion ? 0.5 : 1.0;
    const double gain = state.getProperty (StateIds::gain, defaultGain);
    gainParam->setValueNotifyingHost (gainParam->convertTo0to1 ((float) gain));

    // Definitions are checked and bank files decoded before the lock is taken.
    std::vector<const juce::MemoryBlock*> definitions;
    std::vector<BufferLoad> buffers;

    // Without a world nothing is checked or prepared, refusedSynthDefs keeps its previous value,
    // and runOnWorld then skips the work.
    if (serverHandle.world != nullptr)
    {
        refusedSynthDefs = 0;
        checkSynthDefsInTree (state.getChildWithName (StateIds::rootnode), definitions);
        buffers = prepareBuffers (state.getChildWithName (StateIds::buffers));
    }

    runOnWorld (
        [&]
        {
            // Definitions come before buffers, both under one lock between server blocks.
            defineCheckedSynthDefsOf (definitions);
            installBuffers (buffers);
        });

    // Rebuilt last, so the new nodes find the definitions and buffers already installed.
    reloadNodeContainer();
}
