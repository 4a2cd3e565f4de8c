// The steps before the packets: opening the file, the MIDI output, the
// handshake and reading the file whole; and what went out on MIDI when one of
// them fails.

#include "EngineTransport.h"
#include "transfer/FirmwareFileReader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <future>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__has_feature)
# if __has_feature(address_sanitizer)
#  define KORVANTA_UNDER_ASAN 1
# endif
#endif
#if defined(__SANITIZE_ADDRESS__)
# define KORVANTA_UNDER_ASAN 1
#endif

using enginetest::CountingTransport;
using enginetest::FirmwareFile;
using enginetest::join;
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

//==============================================================================
namespace
{
Bytes firstPackets (const Bytes& file, int count)
{
    return Bytes (file.begin(), file.begin() + 290 * count);
}

std::vector<Bytes> packetsOf (const Bytes& file)
{
    std::vector<Bytes> packets;

    for (std::size_t at = 0; at + 290 <= file.size(); at += 290)
        packets.emplace_back (file.begin() + (std::ptrdiff_t) at, file.begin() + (std::ptrdiff_t) at + 290);

    return packets;
}

// What went out, in a line: the handshake and how many packets.
std::string summary (const std::vector<Bytes>& sent)
{
    if (sent.empty())
        return "nothing";

    return std::string (sent.front() == Instrument::connectRequest() ? "handshake" : "no handshake") + " and " + std::to_string (sent.size() - 1) + " packets";
}

bool writeAll (int fd, const Bytes& bytes)
{
    return ::write (fd, bytes.data(), bytes.size()) == (ssize_t) bytes.size();
}

// Dates a file's times a minute back. Files are stamped from a clock that
// may be coarse (one scheduler tick on Linux before 6.13, whole seconds on
// some file systems): a write soon after the file was made could leave the
// very same modification time, and only a change of length would then show.
bool dateBack (const juce::File& file)
{
    struct timespec now = {};

    if (::clock_gettime (CLOCK_REALTIME, &now) != 0)
        return false;

    const struct timespec past[2] = {{now.tv_sec - 60, 0}, {now.tv_sec - 60, 0}};
    return ::utimensat (AT_FDCWD, file.getFullPathName().toRawUTF8(), past, 0) == 0;
}
} // namespace

// The file that was opened is the file that goes out: what happens to its
// path during the handshake does not matter, but a file that no longer reads
// as it did when it was opened is never sent, not even in part.
TEST (OpeningAndReading, FileChangedDuringTheHandshake)
{
    const auto tenPackets = Instrument::firmware (10);
    const auto changedFirstPacket = [&]
    {
        auto p = firstPackets (tenPackets, 1);
        p[100] ^= 0x01;
        return p;
    }();

    struct Case
    {
        const char* name;
        std::function<bool (const juce::File& path)> change;
        const char* error; // "" means the ten packets of the opened file went out
    };

    const auto renameOver = [] (const Bytes& contents)
    {
        return [contents] (const juce::File& path)
        {
            FirmwareFile other (contents);
            return std::rename (other.file().getFullPathName().toRawUTF8(), path.getFullPathName().toRawUTF8()) == 0;
        };
    };

    const auto inPlace = [] (std::function<bool (int fd)> edit)
    {
        return [edit] (const juce::File& path)
        {
            const auto fd = ::open (path.getFullPathName().toRawUTF8(), O_WRONLY);
            const auto ok = fd >= 0 && edit (fd);

            if (fd >= 0)
                ::close (fd);

            return ok;
        };
    };

    const Case cases[] = {
        {"replaced by a smaller file", renameOver (Instrument::firmware (3)), ""},
        {"replaced by a larger file", renameOver (Instrument::firmware (20)), ""},
        {"deleted", [] (const juce::File& path)
            { return path.deleteFile(); },
            ""},
        {"truncated in place", inPlace ([] (int fd)
                                   { return ::ftruncate (fd, 290 * 3) == 0; }),
            "Failed to read from file "},
        {"truncated to nothing in place", inPlace ([] (int fd)
                                              { return ::ftruncate (fd, 0) == 0; }),
            "Failed to read from file "},
        {"appended to in place", inPlace ([] (int fd)
                                     { return ::lseek (fd, 0, SEEK_END) >= 0 && writeAll (fd, Instrument::packet (10)); }),
            "Failed to read from file "},
        {"rewritten in place at the same length", inPlace ([&] (int fd)
                                                      { return writeAll (fd, changedFirstPacket); }),
            "Failed to read from file "},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        sim::Script script;
        script.connectDelayMs = 200; // the instrument answers the handshake late
        CountingTransport t (script);
        FirmwareFile firmware (tenPackets);
        ASSERT_TRUE (dateBack (firmware.file()));
        auto task = t.makeTask (firmware.file());
        bool changed = false;

        t.onPause = [&] (int pause)
        {
            if (pause == 2)
                changed = c.change (firmware.file());
        };

        task->run();

        ASSERT_TRUE (changed);
        EXPECT_EQ (task->getErrorMessage(), c.error);

        if (juce::String (c.error).isEmpty())
            EXPECT_TRUE (t.packetsSent() == packetsOf (tenPackets)) << summary (t.sent);
        else
            EXPECT_TRUE (t.sent == handshakeOnly) << summary (t.sent);
    }
}

//==============================================================================
namespace
{
// A scratch directory with the things that are not regular files.
class OddPaths
{
public:
    OddPaths()
        : dir (juce::File::createTempFile ("korvanta-odd"))
    {
        dir.createDirectory();
        ::mkfifo (fifo().getFullPathName().toRawUTF8(), 0600);
        directory().createDirectory();
        directory().getChildFile ("inside.syx").replaceWithData (Instrument::firmware (1).data(), 290);

        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const auto socketPath = socket().getFullPathName();

        if ((std::size_t) socketPath.getNumBytesAsUTF8() < sizeof (address.sun_path))
        {
            std::strcpy (address.sun_path, socketPath.toRawUTF8());
            listening = ::socket (AF_UNIX, SOCK_STREAM, 0);
            ::bind (listening, (const sockaddr*) &address, sizeof (address));
        }
    }

    ~OddPaths()
    {
        if (listening >= 0)
            ::close (listening);

        dir.deleteRecursively();
    }

    juce::File fifo() const { return dir.getChildFile ("fifo.syx"); }
    juce::File directory() const { return dir.getChildFile ("folder.syx"); }
    juce::File socket() const { return dir.getChildFile ("socket.syx"); }

    // A symbolic link to `target`.
    juce::File linkTo (const juce::File& target, const char* name) const
    {
        const auto link = dir.getChildFile (name);
        ::symlink (target.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8());
        return link;
    }

    juce::File dir;
    int listening = -1;
};

// Runs the task on a thread of its own. Refusing such a path takes a look at
// the file system and no more; a run that has not ended after ten seconds,
// however busy the machine, is stuck (in opening a FIFO, say): `release`
// frees it, so that the test can fail instead of hanging.
bool endsWithoutWaiting (UpdateThreadTask& task, const std::function<void()>& release)
{
    auto running = std::async (std::launch::async, [&task]
        { task.run(); });

    if (running.wait_for (std::chrono::seconds (10)) == std::future_status::ready)
        return true;

    release();
    running.wait();
    return false;
}
} // namespace

// Only a regular file is a firmware file. A FIFO is not opened, so nothing
// waits for a writer; a device, a directory or a socket is refused too, and
// so is a symbolic link to any of them. None of them sends anything, not even
// the handshake.
TEST (OpeningAndReading, PathThatIsNotARegularFile)
{
    OddPaths odd;
    ASSERT_TRUE (odd.fifo().exists());
    ASSERT_GE (odd.listening, 0);

    struct Case
    {
        const char* name;
        juce::File path;
        bool writerHoldsTheFifo;
    };

    const Case cases[] = {
        {"FIFO without a writer", odd.fifo(), false},
        {"FIFO with a writer holding it open", odd.fifo(), true},
        {"character device /dev/null", juce::File ("/dev/null"), false},
        {"character device /dev/zero", juce::File ("/dev/zero"), false},
        {"directory", odd.directory(), false},
        {"socket", odd.socket(), false},
        {"link to the FIFO", odd.linkTo (odd.fifo(), "fifo-link.syx"), false},
        {"link to the FIFO, a writer holding it open", odd.linkTo (odd.fifo(), "fifo-link2.syx"), true},
        {"link to /dev/null", odd.linkTo (juce::File ("/dev/null"), "null-link.syx"), false},
        {"link to /dev/zero", odd.linkTo (juce::File ("/dev/zero"), "zero-link.syx"), false},
        {"link to the directory", odd.linkTo (odd.directory(), "folder-link.syx"), false},
        {"link to the socket", odd.linkTo (odd.socket(), "socket-link.syx"), false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        int writer = -1;

        if (c.writerHoldsTheFifo)
        {
            // Read and write, so that opening does not wait for a reader.
            writer = ::open (odd.fifo().getFullPathName().toRawUTF8(), O_RDWR | O_NONBLOCK);
            ASSERT_GE (writer, 0);
            ASSERT_TRUE (writeAll (writer, Instrument::firmware (1)));
        }

        CountingTransport t;
        auto task = t.makeTask (c.path);

        EXPECT_TRUE (endsWithoutWaiting (*task, [&]
            {
            // A reader stuck in opening the FIFO goes on once a writer comes,
            // and its reads end once the writer has gone.
            const auto release = ::open (odd.fifo().getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);

            if (release >= 0)
                ::close (release); }))
            << "the transfer was still under way after 10 s";

        EXPECT_EQ (task->getErrorMessage(), "Failed to open file");
        EXPECT_TRUE (t.sent.empty());
        EXPECT_EQ (t.pauses(), 0);

        if (writer >= 0)
            ::close (writer);
    }
}

// Files under /proc report a length of 0 and hold bytes all the same. Such a
// file is neither empty nor a firmware file: it cannot be read as long as it
// says it is.
TEST (OpeningAndReading, FileThatReportsNoLengthButHoldsBytes)
{
    const juce::File status ("/proc/self/status");

    if (!status.existsAsFile() || status.getSize() != 0)
        GTEST_SKIP() << "no /proc file that reports a length of 0";

    CountingTransport t;
    auto task = t.makeTask (status);
    task->run();

    EXPECT_EQ (task->getErrorMessage(), "Failed to read from file ");
    EXPECT_EQ (t.sent, handshakeOnly);
}

// A large file is read a piece at a time. A stop request (Cancel) that has
// come by then ends the read between two pieces, so that a slow disk never
// keeps the worker from stopping; a file that fits one piece is read whole
// all the same. The stop comes with the handshake, whose reply is already
// there, so the handshake still succeeds.
TEST (OpeningAndReading, StopRequestEndsTheReadOfALargeFile)
{
    struct Case
    {
        const char* name;
        juce::int64 length;
        bool stop;
        const char* error;
    };

    const Case cases[] = {
        {"64 MiB, stop requested", juce::int64 (64) << 20, true, "Failed to read from file "},
        {"64 MiB, no stop", juce::int64 (64) << 20, false, "No firmware packets in file"},
        {"one piece, stop requested", FirmwareFileReader::pieceSize, true, "No firmware packets in file"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SparseFile file (c.length);
        ASSERT_TRUE (file.ok);

        CountingTransport t;
        auto task = t.makeTask (file.path);

        if (c.stop)
            t.onSend = [&] (const Bytes&)
            { task->signalThreadShouldExit(); };

        task->run();

        EXPECT_EQ (task->getErrorMessage(), c.error);
        EXPECT_TRUE (t.sent == handshakeOnly) << summary (t.sent);
        EXPECT_EQ (t.pauses(), 0);
    }
}

//==============================================================================
// The largest file that is not refused, 2^31 - 1 bytes, gets a buffer of its
// whole length; when the process cannot have that much memory the transfer
// ends with its own text after the handshake. A child process with a limit on
// its address space makes the allocation fail; it reports the error text and
// what it sent through a pipe.
TEST (OpeningAndReading, BufferThatCannotBeAllocated)
{
#if KORVANTA_UNDER_ASAN
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space for its shadow memory and "
                    "does not honour a limit on the address space; the build without sanitizers runs this case";
#else
    SparseFile largest ((juce::int64 (1) << 31) - 1);
    ASSERT_TRUE (largest.ok);

    CountingTransport t;
    auto task = t.makeTask (largest.path);

    // Room for the run, but not for the buffer.
    long pages = 0;
    {
        std::FILE* statm = std::fopen ("/proc/self/statm", "r");
        ASSERT_NE (statm, nullptr);
        ASSERT_EQ (std::fscanf (statm, "%ld", &pages), 1);
        std::fclose (statm);
    }
    const auto limit = (rlim_t) pages * (rlim_t)::sysconf (_SC_PAGESIZE) + ((rlim_t) 256 << 20);

    int channel[2];
    ASSERT_EQ (::pipe (channel), 0);
    const auto child = ::fork();
    ASSERT_GE (child, 0);

    if (child == 0)
    {
        ::close (channel[0]);
        ::alarm (30); // never outlive a stuck run
        const rlimit addressSpace{limit, limit};

        if (::setrlimit (RLIMIT_AS, &addressSpace) != 0)
            ::_exit (2);

        task->run();

        const auto report = task->getErrorMessage() + "|" + juce::String ((int) t.sent.size());
        const auto* text = report.toRawUTF8();
        const auto ok = ::write (channel[1], text, std::strlen (text)) == (ssize_t) std::strlen (text);
        ::_exit (ok ? 0 : 3);
    }

    ::close (channel[1]);
    std::string report;
    char chunk[256];

    for (ssize_t got; (got = ::read (channel[0], chunk, sizeof (chunk))) != 0;)
    {
        if (got < 0 && errno == EINTR)
            continue;

        ASSERT_GT (got, 0);
        report.append (chunk, (std::size_t) got);
    }

    ::close (channel[0]);
    int status = 0;
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    ASSERT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << "child status " << status;

    // The error text, and the count of messages sent: the handshake only.
    EXPECT_EQ (report, "Failed to alloc buffer|1");
#endif
}
