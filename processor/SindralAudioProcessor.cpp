// The processor's life on the host's thread: construction, release and destruction.
#include "SindralAudioProcessor.h"

#include "FacadeEditor.h"
#include "StateIds.h"
#include "engine/Logging.h"
#include "engine/UnitLibrary.h"

#include <SC_WorldOptions.h>

namespace
{
    // True only when the variable exists and holds at least one character; an empty value counts
    // as unset.
    bool environmentFlagSet (const char* name)
    {
        const char* value = std::getenv (name);
        return value != nullptr && *value != '\0';
    }
} // namespace

SindralAudioProcessor::SindralAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withInput ("Sidechain", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Out-3-4", juce::AudioChannelSet::stereo(), false)
                                .withOutput ("Out-5-6", juce::AudioChannelSet::stereo(), false)
                                .withOutput ("Out-7-8", juce::AudioChannelSet::stereo(), false)),
      serverHandle (&logger, serverLock)
{
    // The receiver's thread calls this with each packet and reaches the server through the handle,
    // which is why the destructor closes the port first.
    udpPort->packetCallback = [this] (char* data, int size, OSC_Packet* packet)
    { return serverHandle.handleOscPacket (size, data, packet); };
    serverHandle.droppedNotes = &droppedNotes;

    SetPrintFunc (&serverPrintHook);

    // The mouse units are defined by every boot; a plug-in file of their group must not load.
    loadedModules().insert ("UIUGens");

    auto gain = std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "gain", 0 }, "Gain",
                                                              juce::NormalisableRange<float> (0.0f, 2.0f, 0.01f),
                                                              1.0f);
    // The raw pointer stays valid after release because addParameter hands ownership to the
    // processor, which keeps the parameter as long as it lives.
    gainParam = gain.get();
    addParameter (gain.release());

    juce::Logger::setCurrentLogger (&logger);

    // Each bus parameter adds its value changes to busValueChanges, the count processBlock
    // compares with busValueChangesSeen before calling updateControlBuses. The listener is added
    // through busParams because the unique pointer was already released.
    for (int i = 0; i < numControlBusParameters; ++i)
    {
        auto param = std::make_unique<ControlBusParameter> ("cb" + juce::String (i), "Control Bus " + juce::String (i));
        busParams[(size_t) i] = param.get();
        param->countValueChangesIn (busValueChanges);
        addParameter (param.release());
        busParams[(size_t) i]->addListener (this);
    }

    // The settings file that createDefaultState reads; edits are saved three seconds after the
    // last change.
    juce::PropertiesFile::Options options;
    options.applicationName = "Keldra";
    options.filenameSuffix = "settings";
    options.folderName = "Keldra";
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    appProperties.setStorageParameters (options);

    // The tree must exist before createDefaultState, which rebuilds it in place.
    state = juce::ValueTree (StateIds::root);
    createDefaultState();

    // The server's output comes one 64-sample server block late, so the host is told of that delay
    // before any preparation.
    setLatencySamples (serverBlockSize);

    // Any non-empty value turns tracing on: even KELDRA_VST_TRACE=0 enables it.
    tracing = environmentFlagSet ("KELDRA_VST_TRACE");
    traceEnabled = tracing;
    serverBlockStager.setTracing (this, tracing);
}

SindralAudioProcessor::~SindralAudioProcessor()
{
    // Before the logger and the world go: the receiver's thread prints and queues packets.
    udpPort->close();
    synthDefWatcher.stopWatching();
    // The world's non-real-time thread writes the dropped notes' lines until the world
    // ends, after the logger.
    droppedNotes.close();
    logFormatted (&logger, "Keldra bye\n");
    juce::Logger::setCurrentLogger (nullptr);

    // Member destructors run after this body, so worldTeardown shuts the world down only after the
    // node tree is gone here.
    NodeContainer::deleteContainer (nodeContainer.release());

    commandRing.deleteCommands();

    state.removeListener (this);
}

juce::AudioProcessorEditor* SindralAudioProcessor::createEditor()
{
    return new FacadeEditor (*this);
}

//==============================================================================
void SindralAudioProcessor::releaseResources()
{
    // The world keeps running, so the next prepareToPlay can reuse it when the rate and channel
    // counts still match.
    synthDefWatcher.stopWatching();
    nodeTreeInstaller.uninstall();
    loadMeasurer.reset();
    // Every note the last blocks dropped has its line before the host goes on.
    droppedNotes.flush();
}

void SindralAudioProcessor::parameterValueChanged (int parameterIndex, float newValue)
{
    // Only a trace line; this listener changes nothing else.
    if (tracing)
        logFormatted (&logger, "[%p] param %d = %g\n", (void*) this, parameterIndex, (double) newValue);
}

//==============================================================================
