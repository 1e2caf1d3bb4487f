#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

/** One OSC message: an address and its int32, float32 and string arguments. */
struct OscMessage
{
    using Argument = std::variant<int32_t, float, std::string>;

    std::string address;
    std::vector<Argument> arguments;

    /** The message in OSC 1.0 form: padded address, type tag string, big-endian arguments. */
    std::vector<char> toBytes() const;

    /** Reads a message of int32, float32, float64 (kept as float) and string arguments;
        nothing for anything else.
    */
    static std::optional<OscMessage> parse (const char* data, size_t size);
};

/** An OSC 1.0 bundle of @p elements (each a message's or bundle's bytes) with @p timeTag;
    time tag 1 means "now".
*/
std::vector<char> oscBundle (const std::vector<std::vector<char>>& elements, uint64_t timeTag = 1);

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
