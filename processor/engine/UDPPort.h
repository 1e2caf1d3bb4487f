#pragma once

#include <juce_core/juce_core.h>

#include "isWellFormedOscPacket.h"

#include <functional>

struct OSC_Packet;
struct ReplyAddress;

/** Receives OSC packets as UDP datagrams for the in-process server and sends the server's
    replies back to each sender.

    Closed from construction: nothing in the processor opens it. Once opened it performs
    every server command from anyone who can reach its port, buffer commands that read and
    write files included, so open it on the loopback address only.
*/
class UDPPort : public juce::Thread
{
public:
    UDPPort();

    /** Stops the thread and, when owned, shuts the socket down and deletes it. */
    ~UDPPort() override;

    //==============================================================================
    /** Binds an owned socket to @p portNumber (0 picks a free one) on @p bindAddress and
        starts the thread. Returns false, leaving the receiver closed, when it is open
        already or the socket cannot be bound.
    */
    bool open (int portNumber, const juce::String& bindAddress = "127.0.0.1");

    /** Stops the thread and releases the socket; the receiver is closed afterwards. */
    void close();

    /** The port the socket is bound to, or -1 while closed. */
    int getBoundPort() const;

    //==============================================================================
    /** The thread's body: reads datagrams and hands each one to packetCallback. Runs only
        with a socket set.
    */
    void run() override;

    /** The reply function put into every packet record: writes the server's answer to the
        record's sender through the socket of the receiver in its reply data.
    */
    static void replyToSender (ReplyAddress* address, char* message, int size);

    //==============================================================================
    /** Called for every datagram; returns true when the callee took the packet record. */
    std::function<bool (char* data, int size, OSC_Packet* packet)> packetCallback;

    /** The bound socket to read from; null until opened. */
    juce::DatagramSocket* socket = nullptr;

    /** Whether the receiver shuts down and deletes the socket when it stops. */
    bool ownsSocket = false;

    /** True while open. */
    std::atomic<bool> listening{ false };

    /** Size of the receive buffer: the largest datagram taken whole. */
    static constexpr int maxDatagramSize = maxOscPacketSize;

private:
    juce::CriticalSection socketLock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UDPPort)
};
