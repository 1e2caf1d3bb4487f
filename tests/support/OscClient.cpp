#include "OscClient.h"

OscClient::OscClient (int serverPort) : port (serverPort)
{
    socket.bindToPort (0, "127.0.0.1");
}

bool OscClient::send (const std::vector<char>& bytes)
{
    return socket.write ("127.0.0.1", port, bytes.data(), (int) bytes.size()) == (int) bytes.size();
}

std::optional<OscMessage> OscClient::receive (int timeoutMs)
{
    if (socket.waitUntilReady (true, timeoutMs) != 1)
        return std::nullopt;

    // 65536 bytes holds any UDP datagram, and the read does not block because waitUntilReady has
    // already reported data.
    std::vector<char> buffer (65536);
    const int size = socket.read (buffer.data(), (int) buffer.size(), false);

    if (size <= 0)
        return std::nullopt;

    return OscMessage::parse (buffer.data(), (size_t) size);
}

std::optional<OscMessage> OscClient::request (const OscMessage& message, const std::string& replyAddress, int attempts,
                                              int timeoutMs)
{
    for (int attempt = 0; attempt < attempts; ++attempt)
    {
        // A failed send ends every remaining attempt. A datagram that does not parse ends the
        // inner wait and leads to a resend.
        if (! send (message))
            return std::nullopt;

        // Whatever else arrives meanwhile (an earlier reply, a notification) is passed over.
        for (auto reply = receive (timeoutMs); reply; reply = receive (timeoutMs))
            if (reply->address == replyAddress)
                return reply;
    }

    return std::nullopt;
}
