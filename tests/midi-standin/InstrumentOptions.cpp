#include "InstrumentOptions.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace sim
{
namespace
{
constexpr unsigned bothWays = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ | SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
constexpr unsigned hardwarePort = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_HARDWARE | SND_SEQ_PORT_TYPE_PORT;

int toInt (const char* program, const std::string& text)
{
    try
    {
        return std::stoi (text);
    }
    catch (...)
    {
        usage (program, "not a number: " + text);
    }
}

Bytes toBytes (const char* program, const std::string& text)
{
    auto bytes = unhex (text);

    if (!bytes || bytes->empty())
        usage (program, "not hex bytes: " + text);

    return *bytes;
}

void parsePacket (const char* program, Script& script, const std::string& described)
{
    const auto colon = described.find (':');

    if (colon == std::string::npos)
        usage (program, "--packet K:WHAT");

    auto& behaviour = script.packets[toInt (program, described.substr (0, colon))];
    const auto what = described.substr (colon + 1);
    const auto equals = what.find ('=');
    const auto key = what.substr (0, equals);
    const auto value = equals == std::string::npos ? std::string() : what.substr (equals + 1);

    if (key == "status")
    {
        try
        {
            behaviour.status = (std::uint8_t) std::stoi (value, nullptr, 16);
        }
        catch (...)
        {
            usage (program, "not a status byte: " + value);
        }
    }
    else if (key == "silent")
        behaviour.silent = true;
    else if (key == "ack")
        behaviour.ackInstead = toBytes (program, value);
    else if (key == "before")
        behaviour.before.push_back (toBytes (program, value));
    else if (key == "delay")
        behaviour.delayMs = toInt (program, value);
    else
        usage (program, "unknown packet behaviour " + what);
}

InstrumentDescription parsePort (const char* program, std::string described)
{
    auto caps = bothWays;
    const auto colon = described.rfind (':');

    if (colon != std::string::npos)
    {
        const auto kind = described.substr (colon + 1);
        described.resize (colon);

        if (kind == "in")
            caps = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
        else if (kind == "out")
            caps = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
        else if (kind != "both")
            usage (program, "port kind must be both, in or out");
    }

    return {described, described, caps, hardwarePort};
}
} // namespace

void usage (const char* program, const std::string& problem)
{
    std::fprintf (stderr, "%s: %s (see tests/midi-standin/InstrumentOptions.h)\n", program, problem.c_str());
    std::exit (2);
}

InstrumentOptions parseInstrumentOptions (int argc, char** argv, const char* program, bool withSocket)
{
    InstrumentOptions options;
    options.program = program;

    for (int i = 1; i < argc; ++i)
    {
        const std::string option = argv[i];
        const auto value = [&]() -> std::string
        {
            if (i + 1 >= argc)
                usage (program, option + " needs a value");

            return argv[++i];
        };

        if (option == "--socket" && withSocket)
            options.socketPath = value();
        else if (option == "--log")
            options.logPath = value();
        else if (option == "--port")
            options.instruments.push_back (parsePort (program, value()));
        else if (option == "--no-connect-reply")
            options.script.answerConnect = false;
        else if (option == "--connect-delay")
            options.script.connectDelayMs = toInt (program, value());
        else if (option == "--connect-reply")
            options.script.connectReplyInstead = toBytes (program, value());
        else if (option == "--ack-delay")
            options.script.ackDelayMs = toInt (program, value());
        else if (option == "--packet")
            parsePacket (program, options.script, value());
        else if (option == "--flood")
            options.flood = toInt (program, value());
        else
            usage (program, "unknown option " + option);
    }

    if (options.logPath.empty() || (withSocket && options.socketPath.empty()))
        usage (program, withSocket ? "--socket and --log are required" : "--log is required");

    if (options.instruments.empty())
        options.instruments.push_back (parsePort (program, "Korvanta12"));

    return options;
}

int writeFirmwareFile (int argc, char** argv, const char* program)
{
    if (argc != 4)
        usage (program, "firmware N FILE");

    const auto bytes = Instrument::firmware (toInt (program, argv[2]));
    std::ofstream out (argv[3], std::ios::binary);
    out.write ((const char*) bytes.data(), (std::streamsize) bytes.size());
    return out ? 0 : 1;
}
} // namespace sim
