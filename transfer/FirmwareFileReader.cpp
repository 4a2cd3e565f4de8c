#include "FirmwareFileReader.h"

#if !JUCE_WINDOWS
# include <cerrno>
# include <fcntl.h>
# include <sys/stat.h>
# include <unistd.h>
#endif

#if JUCE_WINDOWS

// The stream holds the file open for reading only and shares it with readers
// only: nobody can write, rename or delete it meanwhile, so the length that
// the path reports is the opened file's.
FirmwareFileReader::FirmwareFileReader() = default;
FirmwareFileReader::~FirmwareFileReader() = default;

bool FirmwareFileReader::open (const juce::File& file)
{
    if (!file.existsAsFile())
        return false;

    stream = std::make_unique<juce::FileInputStream> (file);

    if (stream->failedToOpen())
    {
        stream.reset();
        return false;
    }

    length = stream->getTotalLength();
    return true;
}

bool FirmwareFileReader::readWhole (juce::uint8* destination, const std::function<bool()>& giveUp)
{
    for (juce::int64 done = 0; done < length;)
    {
        if (done > 0 && giveUp())
            return false;

        const auto wanted = (int) juce::jmin (pieceSize, length - done);

        if (stream->read (destination + done, wanted) != wanted)
            return false;

        done += wanted;
    }

    juce::uint8 extra;
    return stream->read (&extra, 1) == 0;
}

#else

namespace
{
bool isRegularFile (const struct stat& info) noexcept
{
    return S_ISREG (info.st_mode);
}

const struct timespec& modificationTime (const struct stat& info) noexcept
{
# if JUCE_MAC || JUCE_IOS
    return info.st_mtimespec;
# else
    return info.st_mtim;
# endif
}
} // namespace

FirmwareFileReader::FirmwareFileReader() = default;

FirmwareFileReader::~FirmwareFileReader()
{
    if (descriptor >= 0)
        ::close (descriptor);
}

bool FirmwareFileReader::open (const juce::File& file)
{
    const auto path = file.getFullPathName();
    struct stat info = {};

    // Looking first means that a FIFO, whose opening would wait for a writer,
    // or a device, whose opening may do something, is never opened at all.
    if (path.isEmpty() || ::stat (path.toRawUTF8(), &info) != 0 || !isRegularFile (info))
        return false;

    descriptor = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);

    if (descriptor < 0)
        return false;

    // The path may name something else by now; what counts is what opened.
    if (::fstat (descriptor, &info) != 0 || !isRegularFile (info))
    {
        ::close (descriptor);
        descriptor = -1;
        return false;
    }

    length = (juce::int64) info.st_size;
    modifiedSeconds = (juce::int64) modificationTime (info).tv_sec;
    modifiedNanoseconds = (juce::int64) modificationTime (info).tv_nsec;
    return true;
}

bool FirmwareFileReader::readWhole (juce::uint8* destination, const std::function<bool()>& giveUp)
{
    jassert (descriptor >= 0);

    // One read may return less than asked.
    const auto readSome = [this] (juce::uint8* into, juce::int64 wanted) -> juce::int64
    {
        for (;;)
        {
            const auto got = ::read (descriptor, into, (size_t) wanted);

            if (got >= 0 || errno != EINTR)
                return (juce::int64) got;
        }
    };

    for (juce::int64 done = 0; done < length;)
    {
        if (done > 0 && giveUp())
            return false;

        const auto got = readSome (destination + done, juce::jmin (pieceSize, length - done));

        if (got <= 0) // an error, or the file ended early
            return false;

        done += got;
    }

    // A further byte means the file holds more than its length said.
    juce::uint8 extra;

    if (readSome (&extra, 1) != 0)
        return false;

    // Written to in place since it was opened: what was read may mix the old
    // contents with the new.
    struct stat info = {};

    return ::fstat (descriptor, &info) == 0 && (juce::int64) info.st_size == length && (juce::int64) modificationTime (info).tv_sec == modifiedSeconds && (juce::int64) modificationTime (info).tv_nsec == modifiedNanoseconds;
}

#endif
