#pragma once

#include <juce_core/juce_core.h>

#include <functional>

struct OSC_Packet;

/** Receives OSC packets as UDP datagrams for the in-process server. Nothing opens its
    socket or starts its thread; it stays closed for the processor's whole life.
*/
class UDPPort : public juce::Thread
{
public:
    UDPPort();
    ~UDPPort() override;

    /** The thread's body: returns at once while no socket is open. */
    void run() override;

    /** Called for every datagram; returns true when the callee took the packet record. */
    std::function<bool (char* data, int size, OSC_Packet* packet)> packetCallback;

    /** The bound socket to read from; null until opened. */
    juce::DatagramSocket* socket = nullptr;

    /** Whether the receiver shuts down and deletes the socket when it stops. */
    bool ownsSocket = false;

    /** True while open. */
    bool listening = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UDPPort)
};
