// The steps before the packets: opening the file, the MIDI output, the
// handshake and reading the file whole; and what went out on MIDI when one of
// them fails.

#include "EngineTransport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using enginetest::CountingTransport;
using enginetest::FirmwareFile;
using sim::Bytes;
using sim::Instrument;

namespace
{
const std::vector<Bytes> handshakeOnly{Instrument::connectRequest()};

// A sparse file of the given length in a private temporary directory.
class SparseFile
{
public:
    explicit SparseFile (juce::int64 length)
        : dir (juce::File::createTempFile ("korvanta-sparse"))
    {
        dir.createDirectory();
        path = dir.getChildFile ("huge.syx");
        const auto fd = ::open (path.getFullPathName().toRawUTF8(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        ok = fd >= 0 && ::ftruncate (fd, (off_t) length) == 0;

        if (fd >= 0)
            ::close (fd);
    }

    ~SparseFile() { dir.deleteRecursively(); }

    juce::File dir, path;
    bool ok = false;
};
} // namespace

TEST (OpeningAndReading, FailuresBeforeTheHandshakeSendNothing)
{
    FirmwareFile firmware (Instrument::firmware (1));
    const auto missing = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("korvanta-no-such-file.syx");
    const auto beneathAFile = firmware.file().getChildFile ("x.syx"); // fails to open for root too

    struct Case
    {
        const char* name;
        juce::File file;
        bool withOutput;
        const char* error;
    };

    const Case cases[] = {
        {"missing file", missing, true, "Failed to open file"},
        {"missing file and no output: the file is tested first", missing, false, "Failed to open file"},
        {"path beneath a regular file", beneathAFile, true, "Failed to open file"},
        {"no MIDI output", firmware.file(), false, "No MIDI Output device"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        CountingTransport t;
        auto task = c.withOutput ? t.makeTask (c.file) : t.makeTaskWithoutOutput (c.file);

        task->run();

        EXPECT_EQ (task->getErrorMessage(), c.error);
        EXPECT_TRUE (t.sent.empty());
        EXPECT_EQ (t.instrument.received().size(), 0u);
        EXPECT_EQ (t.pauses(), 0);
    }
}

// The program's own constructor takes the device manager's default output;
// a device manager that holds none leaves the task without one.
TEST (OpeningAndReading, DeviceManagerWithoutDefaultOutput)
{
    CountingTransport t;
    FirmwareFile firmware (Instrument::firmware (1));
    UpdateThreadTask task (t.deviceManager, firmware.file(), t.panel);

    task.run();

    EXPECT_EQ (task.getErrorMessage(), "No MIDI Output device");
}

TEST (OpeningAndReading, NoAnswerToTheHandshake)
{
    sim::Script script;
    script.answerConnect = false;
    CountingTransport t (script);
    FirmwareFile firmware (Instrument::firmware (3));
    auto task = t.makeTask (firmware.file());

    task->run();

    EXPECT_EQ (task->getErrorMessage(), "Connection failed");
    EXPECT_EQ (t.sent, handshakeOnly);
    EXPECT_EQ (t.pauses(), 125);
    EXPECT_EQ (t.pauseLengths, std::vector<int> (125, 40));
    EXPECT_EQ (task->getProgress(), 0.0);
}

// 2^31 bytes and more cannot be read with one read; such a file is refused
// after the handshake and before its buffer is allocated. A length cut to
// 32 bits would make 2^32 + 290 look like one packet.
TEST (OpeningAndReading, FileOf2To31BytesOrMoreIsRefused)
{
    for (const juce::int64 length : {juce::int64 (1) << 31, juce::int64 (1) << 32, (juce::int64 (1) << 32) + 290})
    {
        SCOPED_TRACE (length);
        SparseFile huge (length);
        ASSERT_TRUE (huge.ok) << "cannot make a sparse file in " << huge.dir.getFullPathName();
        ASSERT_EQ (huge.path.getSize(), length);

        CountingTransport t;
        auto task = t.makeTask (huge.path);
        task->run();

        EXPECT_EQ (task->getErrorMessage(), "Failed to read from file ");
        EXPECT_EQ (t.sent, handshakeOnly);
        EXPECT_EQ (task->getProgress(), 0.0);
    }
}

// The file system says how long the file is; a file that then yields fewer
// bytes cannot be read whole. Files under /sys report 4096 bytes and hold a
// few, which fails for root as well.
TEST (OpeningAndReading, FileThatYieldsLessThanItsLength)
{
    const juce::File shortRead ("/sys/kernel/uevent_seqnum");

    if (!shortRead.existsAsFile() || shortRead.getSize() <= 64)
        GTEST_SKIP() << "no /sys file that reports more than it holds";

    CountingTransport t;
    auto task = t.makeTask (shortRead);
    task->run();

    EXPECT_EQ (task->getErrorMessage(), "Failed to read from file ");
    EXPECT_EQ (t.sent, handshakeOnly);
}

TEST (OpeningAndReading, UnreadableFile)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root opens a file of mode 000; the other unreadable cases cover it";

    FirmwareFile firmware (Instrument::firmware (1));
    ASSERT_EQ (::chmod (firmware.file().getFullPathName().toRawUTF8(), 0), 0);

    CountingTransport t;
    auto task = t.makeTask (firmware.file());
    task->run();

    EXPECT_EQ (task->getErrorMessage(), "Failed to open file");
    EXPECT_TRUE (t.sent.empty());
}

// Whether a directory fails at opening or at reading is the file layer's
// business; either way no packet goes out and the text says which step failed.
TEST (OpeningAndReading, DirectoryPath)
{
    const auto dir = juce::File::createTempFile ("korvanta-dir");
    ASSERT_TRUE (dir.createDirectory());
    dir.getChildFile ("inside.syx").replaceWithData (Instrument::firmware (1).data(), 290);

    CountingTransport t;
    auto task = t.makeTask (dir);
    task->run();
    dir.deleteRecursively();

    const auto error = task->getErrorMessage();

    if (error == "Failed to open file")
        EXPECT_TRUE (t.sent.empty());
    else
    {
        EXPECT_EQ (error, "Failed to read from file ");
        EXPECT_EQ (t.sent, handshakeOnly);
    }
}
