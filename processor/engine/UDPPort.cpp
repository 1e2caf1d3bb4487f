/*
 * Runs a receiver thread that reads UDP datagrams from a juce socket, wraps each sender's address
 * in a malloc'd OSC_Packet record and hands the bytes and the record to packetCallback. The server
 * answers through replyToSender, which writes back on the same socket. open() binds the socket and
 * starts the thread. close() signals the thread, shuts an owned socket down, waits for the thread,
 * then deletes the socket under socketLock. replyToSender holds that same lock while it checks and
 * uses the socket.
 */
#include "UDPPort.h"

#include <OSC_Packet.h>
#include <SC_ReplyImpl.hpp>
#include <SC_WorldOptions.h>

#include <cstdlib>
#include <memory>
#include <new>

namespace
{
    // The wait wakes at least every 100 ms, so an idle loop still rechecks threadShouldExit.
    constexpr int readyTimeoutMs = 100;
    // close() waits up to 10 s for run() to return.
    constexpr int stopTimeoutMs = 10000;
} // namespace

UDPPort::UDPPort() : juce::Thread ("UDP Port Receiver") {}

UDPPort::~UDPPort()
{
    close();
    packetCallback = nullptr;
}

//==============================================================================
bool UDPPort::open (int portNumber, const juce::String& bindAddress)
{
    // An open receiver is never rebound; call close() first.
    if (socket != nullptr)
        return false;

    // If binding fails, the unique_ptr deletes the socket, so a failed open leaves socket null and
    // the thread unstarted.
    auto bound = std::make_unique<juce::DatagramSocket> (false);

    if (! bound->bindToPort (portNumber, bindAddress))
        return false;

    // The socket is set before startThread because run() dereferences it at once.
    socket = bound.release();
    ownsSocket = true;
    listening = true;
    startThread();
    return true;
}

void UDPPort::close()
{
    if (socket != nullptr)
    {
        // The exit flag is set before the shutdown, so the thread that wakes from waitUntilReady
        // sees it and returns.
        signalThreadShouldExit();

        // Shutting the socket down wakes a thread that waits on it.
        if (ownsSocket)
            socket->shutdown();

        stopThread (stopTimeoutMs);

        // The thread has stopped by now, so only replies from server threads can contend for the
        // lock while the socket is deleted.
        const juce::ScopedLock replies (socketLock);

        if (ownsSocket)
            delete socket;

        socket = nullptr;
    }

    listening = false;
}

int UDPPort::getBoundPort() const
{
    return socket != nullptr ? socket->getBoundPort() : -1;
}

//==============================================================================
void UDPPort::run()
{
    std::unique_ptr<char[]> buffer (new char[(size_t) maxDatagramSize]);

    for (;;)
    {
        if (threadShouldExit())
        {
            listening = false;
            return;
        }

        // A negative handle means the socket has been shut down, so the thread returns.
        if (socket->getRawSocketHandle() < 0)
            return;

        // A negative result is an error and ends the thread; 0 is a timeout and loops.
        const int ready = socket->waitUntilReady (true, readyTimeoutMs);

        if (ready < 0 || threadShouldExit())
            return;

        if (ready == 0)
            continue;

        juce::String senderAddress;
        int senderPort = 0;
        const int size = socket->read (buffer.get(), maxDatagramSize, false, senderAddress, senderPort);

        // Datagrams shorter than minOscPacketSize are dropped, and so is every datagram while no
        // callback is set.
        if (size < minOscPacketSize || ! packetCallback)
            continue;

        boost::system::error_code error;
        const auto address = boost::asio::ip::make_address (senderAddress.toStdString(), error);

        // A sender address the parser rejects drops the datagram, since no reply address could be
        // built.
        if (error)
            continue;

        auto* packet = static_cast<OSC_Packet*> (std::malloc (sizeof (OSC_Packet)));

        if (packet == nullptr)
            continue;

        // The server frees the record with free(), so it is built in malloc'd memory.
        new (packet) OSC_Packet{};
        packet->mReplyAddr.mAddress = address;
        packet->mReplyAddr.mProtocol = kUDP;
        packet->mReplyAddr.mPort = senderPort;
        packet->mReplyAddr.mSocket = socket->getRawSocketHandle();
        packet->mReplyAddr.mReplyFunc = &UDPPort::replyToSender;
        packet->mReplyAddr.mReplyData = this;

        // If the callback returns false, it did not take the record, so the record is freed here.
        if (! packetCallback (buffer.get(), size, packet))
            std::free (packet);
    }
}

void UDPPort::replyToSender (ReplyAddress* address, char* message, int size)
{
    auto* receiver = static_cast<UDPPort*> (address->mReplyData);

    // Replies come from the server's threads; the lock is held only while close() deletes
    // the socket, after which the receiver has none.
    const juce::ScopedLock replies (receiver->socketLock);

    // After close() the socket is null, and the reply is dropped with a message.
    if (receiver->socket == nullptr)
    {
        scprintf ("Cannot reply since server socket closed\n");
        return;
    }

    const juce::String host (address->mAddress.to_string());

    if (receiver->socket->write (host, address->mPort, message, size) < 0)
        scprintf ("Unable to send reply OSC message\n");
}
