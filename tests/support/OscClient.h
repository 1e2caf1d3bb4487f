#pragma once

#include "OscMessage.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <vector>

/** A small OSC client over UDP on the loopback address: sends datagrams to one port and
    reads what comes back to its own socket.
*/
class OscClient
{
public:
    explicit OscClient (int serverPort);

    /** Sends @p bytes as one datagram; returns false when the send fails. */
    bool send (const std::vector<char>& bytes);
    bool send (const OscMessage& message) { return send (message.toBytes()); }

    /** The next datagram that arrives within @p timeoutMs, parsed; nothing on time-out or
        when it is not a message this client reads.
    */
    std::optional<OscMessage> receive (int timeoutMs);

    /** Sends @p message and waits for a reply with @p replyAddress, sending again up to
        @p attempts times (a receiver drops what arrives while the server is busy).
    */
    std::optional<OscMessage> request (const OscMessage& message, const std::string& replyAddress, int attempts = 10,
                                       int timeoutMs = 200);

private:
    juce::DatagramSocket socket;
    int port;
};
