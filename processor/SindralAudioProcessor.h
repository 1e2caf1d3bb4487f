#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_data_structures/juce_data_structures.h>

#include "CommandRing.h"
#include "ControlBusParameter.h"
#include "SampleBank.h"
#include "SynthDefWatcher.h"
#include "audiothread/HostChannelMatcher.h"
#include "audiothread/OverrunMute.h"
#include "audiothread/ServerBlockStager.h"
#include "statethread/NodeTreeInstaller.h"
#include "parseSynthDefHeader.h"
#include "engine/DroppedNotes.h"
#include "engine/NodeContainer.h"
#include "engine/ServerHandle.h"
#include "engine/ServerLayout.h"
#include "engine/SuperLogger.h"
#include "engine/UDPPort.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

/** The audio processor: owns an in-process synthesis server, the state tree that describes
    what the server runs, the gain and 62 control-bus parameters, and the staging between
    the host's audio thread and the server.

    It is the JUCE face of that work, which lives in classes of one thread each: the audio
    thread's ServerBlockStager and OverrunMute (audiothread/), the state thread's
    NodeTreeInstaller (statethread/), and the CommandRing that carries state edits from the
    one to the other. processBlock (SindralAudioProcessorProcessBlock.cpp) is the only
    audio-thread code of the processor's own files; the others run on the host's thread that
    prepares the processor and edits its state.
*/
class SindralAudioProcessor : public juce::AudioProcessor,
                              public juce::AudioProcessorParameter::Listener,
                              public juce::ValueTree::Listener
{
public:
    //==============================================================================
    static constexpr int serverBlockSize = ServerLayout::blockSize;
    static constexpr int numServerInputs = ServerLayout::numInputChannels;
    static constexpr int numServerOutputs = ServerLayout::numOutputChannels;
    static constexpr int numStagingChannels = ServerLayout::numStagingChannels;
    static constexpr int numControlBusParameters = 62;
    static constexpr int commandRingSize = CommandRing::capacity;

    //==============================================================================
    /** Builds the processor with its buses, parameters and default state; does not boot. */
    SindralAudioProcessor();

    /** Stops what the processor started and shuts its world down. */
    ~SindralAudioProcessor() override;

    //==============================================================================
    const juce::String getName() const override { return "Keldra"; }

    /** Boots or reuses the server and installs the state into it. */
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;

    /** Frees the installed node tree's server nodes; keeps the world running. */
    void releaseResources() override;

    /** Runs the host block through the server in 64-sample server blocks. */
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    /** Runs the host block through the server as processBlock does, but returns the
        "Input" pair on the "Output" pair, 64 samples late like the server's output.
    */
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlockBypassed;

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }

    /** A new picture editor; the host owns it. */
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    //==============================================================================
    /** Writes the state tree as a blob (JUCE's XML-in-binary block). */
    void getStateInformation (juce::MemoryBlock& destData) override;

    /** Restores the state from a blob; an unreadable one is refused with a log line. */
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout&) const override { return true; }

    //==============================================================================
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int index) override;
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override {}
    void valueTreeChildOrderChanged (juce::ValueTree& parent, int oldIndex, int newIndex) override;

    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}

    //==============================================================================
    /** Rebuilds the node container from the state's node tree and installs it in the
        running world in place of the previous one; without a world nothing changes.
    */
    void reloadNodeContainer();

    /** Whether a structural edit of @p tree must rebuild the node tree: the server option
        srvAlwaysSyncNodes is on and the tree is the state's rootnode or lies below it.
    */
    bool needsNodeSync (const juce::ValueTree& tree) const;

    /** Fills server buffers from the entries of the state's buffers child: inline samples
        or files of the sample bank. Each failure is one printed line; the caller holds the
        server lock and guarantees a running world.
    */
    void loadBuffers (const juce::ValueTree& buffers);

    /** Defines @p bytes in the running world and rewrites @p node (an fxnode or notenode)
        for them, keeping the mappings and values of the controls that keep their names.
        Returns false, leaving the node untouched, when the header cannot be read or the
        running server refuses the bytes; without a running server the node is rewritten.
    */
    bool replaceSynthDef (juce::MemoryBlock& bytes, juce::ValueTree& node, const ControlSpecList& specs);

    //==============================================================================
    /** Runs @p work under the server lock while a world runs; a std::exception it throws
        is logged. Returns whether the world was running, also when the work threw.
    */
    bool runOnWorld (std::function<void()> work);

    /** Performs one 64-sample server block: hands the pending MIDI events to the voices in
        order, then runs the driver step from the input staging to the output staging.
        Called with the server lock held, on the audio thread.
    */
    void runServerBlock() { serverBlockStager.runServerBlock(); }

    //==============================================================================
    /** The state tree; edits reach the server through the listener. */
    juce::ValueTree& getState() noexcept { return state; }

    /** The processor's log. */
    SuperLogger& getLogger() noexcept { return logger; }

    /** Output samples replaced because they were not finite. */
    int getNonFiniteCount() const noexcept { return nonFiniteCount.load(); }

    /** True after a sustained overrun, until the next preparation with a running world. */
    bool isMuted() const noexcept { return overrunMute.isMuted(); }

    /** True when the last setStateInformation refused its blob and kept the state it had. */
    bool wasStateRefused() const noexcept { return stateRefused; }

    /** What the state's checker found wrong with the last refused blob; empty when it passed
        the checker (or was not refused).
    */
    const juce::String& getStateRefusalReason() const noexcept { return stateRefusalReason; }

    /** True when the last setStateInformation read a tree of a version it does not know and
        put the default state in its place.
    */
    bool wasStateReplacedByDefault() const noexcept { return stateReplacedByDefault; }

    /** Synth definitions of the state's node tree that the server refused when the tree was
        last loaded into it (by setStateInformation or prepareToPlay).
    */
    int getNumRefusedSynthDefs() const noexcept { return refusedSynthDefs; }

    /** The node tree last installed, or null. */
    const NodeContainer* getNodeContainer() const noexcept { return nodeContainer.get(); }

    /** The running world, or null. */
    World* getWorld() const noexcept { return serverHandle.world; }

    juce::AudioParameterFloat* getGainParameter() const noexcept { return gainParam; }
    ControlBusParameter* getBusParameter (int index) const noexcept { return busParams[(size_t) index]; }

    /** The synth-definition folder watcher. */
    const SynthDefWatcher& getSynthDefWatcher() const noexcept { return synthDefWatcher; }
    SynthDefWatcher& getSynthDefWatcher() noexcept { return synthDefWatcher; }

    /** The UDP OSC receiver; closed unless its owner opens it (see UDPPort). */
    UDPPort& getUdpPort() noexcept { return *udpPort; }

    /** The handle through which the processor reaches the server. */
    ServerHandle& getServerHandle() noexcept { return serverHandle; }

    /** The recursive lock that every server access holds. */
    juce::CriticalSection& getServerLock() noexcept { return serverLock; }

    /** The audio thread's staging between host blocks and server blocks; callers that run
        server blocks themselves fill its inputs and read its outputs under the server lock.
    */
    ServerBlockStager& getServerBlockStager() noexcept { return serverBlockStager; }

    /** The state edits on their way to the audio thread. */
    CommandRing& getCommandRing() noexcept { return commandRing; }

    /** Milliseconds of host time per command-ring check, set by each preparation. */
    double getRealTimeThresholdMs() const noexcept { return rtThresholdMs; }

private:
    //==============================================================================
    /** Rebuilds the state tree in place from the user settings file. */
    void createDefaultState();

    /** The first half of loadBuffers, without the server lock: reads the entries and
        decodes the bank files. The loads refer to @p buffers' inline data.
    */
    std::vector<BufferLoad> prepareBuffers (const juce::ValueTree& buffers);

    /** The second half of loadBuffers: puts prepared loads into the server buffers (a
        bank sample's memory is taken over, and its load left empty).
    */
    void installBuffers (std::vector<BufferLoad>& loads);

    /** Defines in the running world every synth definition the tree carries (a rootnode
        or groupnode and everything below it). The caller holds the server lock.
    */
    void loadSynthDefsFromTree (const juce::ValueTree& tree);

    /** The first half of loadSynthDefsFromTree, without the server lock: checks every
        definition the tree carries and appends those that pass to @p passed.
    */
    void checkSynthDefsInTree (const juce::ValueTree& tree, std::vector<const juce::MemoryBlock*>& passed);

    /** The second half of loadSynthDefsFromTree: defines checked definitions. */
    void defineCheckedSynthDefsOf (const std::vector<const juce::MemoryBlock*>& passed);

    /** Audio thread: writes every control-bus parameter whose value changed since it was
        last pushed to its control bus, with the server lock held while a world runs.
        processBlock calls it only when the parameters counted a value change since its
        last comparison, or when a comparison is due all the same (busComparisonDue).
    */
    void updateControlBuses();

    /** State thread, under the server lock: writes the 62 control-bus parameters' values
        to control buses 0 to 61, as a new node tree is installed.
    */
    void pushControlBusValues();

    /** Boots a new world at @p sampleRate with the options of serverOptions, replacing
        any running one; leaves the handle's world null when the boot fails.
    */
    void bootServer (float sampleRate);

    /** Creates the world from the options read by bootServer; null when that fails. */
    World* createWorld (float sampleRate);

    /** Group 1, the mouse units and the log lines after a successful world creation. */
    void finishBoot (World* world);

    /** Installs the state into the running world and starts the per-run counters over. */
    void runPostBootPass (float sampleRate, int samplesPerBlock);

    /** Frees the installed node tree, loads what the state carries and builds its nodes. */
    void installStateInServer();


    /** processBlock's work; @p bypassed returns the delayed input in place of the
        server's output, without the gain and the limit.
    */
    void processHostBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, bool bypassed);

    /** Writes a control bus's value and remembers it as the last one pushed. */
    void pushControlBusValue (int bus, float value);

    /** Logs an exception caught on the audio thread, once per distinct text until the
        next preparation: a cause that repeats every block would fill the log.
    */
    void logDspException (const std::exception& e) noexcept;

    /** Queues the change of a parameter's current value for the audio thread, or drops it
        when no audio block ran lately or the ring is full.
    */
    void queueControlValue (const juce::ValueTree& parameter);

    /** Takes the synth-definition watcher's settings from the state's server options. */
    void reconfigureSynthDefWatcher();

    /** Copies a controlbus entry's label or range into its parameter and tells the host. */
    void applyControlBusProperty (const juce::ValueTree& controlBus, const juce::Identifier& property);

    /** Gives control-bus parameter @p bus the range of @p rangeText; a range that cannot
        map the host's 0 to 1 onto finite bus values gives 0 to 1 instead, with a log line.
    */
    void setControlBusRange (int bus, const juce::var& rangeText);

    /** Shuts the world down once the members declared after it are gone. */
    struct WorldTeardown
    {
        ServerHandle& handle;
        ~WorldTeardown();
    };

    //==============================================================================
    ServerHandle serverHandle;
    juce::CriticalSection serverLock;
    juce::ValueTree serverOptions;
    float bootSampleRate = 0.0f;
    int32_t bootNumInputs = numServerInputs;
    int32_t bootNumOutputs = numServerOutputs;
    juce::String pluginPath, synthDefPath;
    // The receiver outlives the world: a server thread may still answer one of its packets
    // while the world ends, and finds it closed rather than freed. It has storage of its
    // own, so a reply that came after its end would touch freed memory, which the
    // sanitizers report, not a destroyed member that still reads as closed.
    std::unique_ptr<UDPPort> udpPort = std::make_unique<UDPPort>();
    // Reached by the world's non-real-time thread, so it too outlives the world; closed
    // before the logger goes.
    DroppedNotes droppedNotes { logger };
    WorldTeardown worldTeardown { serverHandle };
    SuperLogger logger;
    juce::ValueTree state;
    SynthDefWatcher synthDefWatcher { *this };
    juce::MidiKeyboardState keyboardState;
    juce::ApplicationProperties appProperties;
    std::atomic<int32_t> nonFiniteCount { 0 };

    // What the processor refused of the state it was given, for callers that must not go on
    // with less than they asked for.
    bool stateRefused = false;
    juce::String stateRefusalReason;
    bool stateReplacedByDefault = false;
    int refusedSynthDefs = 0;
    bool tracing = false;
    float tracePeak = 0.0f;
    int32_t traceSampleCount = 0;
    static constexpr int numRememberedDspErrors = 8;
    static constexpr int dspErrorTextSize = 128;
    char dspErrorTexts[numRememberedDspErrors][dspErrorTextSize] {};
    int32_t numDspErrors = 0;
    float lastBusValues[numControlBusParameters] {};
    // Value changes of all control-bus parameters, counted by the parameters; the count the
    // audio thread compared last; and whether its next pass must compare all the same (a
    // bus that holds a NaN, or values pushed meanwhile), under the server lock.
    std::atomic<uint32_t> busValueChanges { 0 };
    uint32_t busValueChangesSeen = 0;
    bool busComparisonDue = true;
    CommandRing commandRing;
    juce::AudioParameterFloat* gainParam = nullptr;
    std::array<ControlBusParameter*, numControlBusParameters> busParams {};
    juce::AudioProcessLoadMeasurer loadMeasurer;
    std::unique_ptr<NodeContainer> nodeContainer;
    OverrunMute overrunMute;
    ServerBlockStager serverBlockStager { serverHandle, nodeContainer, overrunMute };
    HostChannelMatcher hostChannelMatcher;
    NodeTreeInstaller nodeTreeInstaller { serverHandle, nodeContainer, [this] { pushControlBusValues(); } };
    double rtThresholdMs = 0.0;
    // Written by the audio thread, read by the thread that edits the state.
    std::atomic<double> lastBlockTimeMs { 0.0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SindralAudioProcessor)
};
