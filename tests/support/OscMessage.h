#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

/** One OSC message: an address and its int32, float32, string and blob arguments. */
struct OscMessage
{
    using Argument = std::variant<int32_t, float, std::string, std::vector<uint8_t>>;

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
