// Checks the resources the executable carries.
//
//   CheckResources images
//       The binary-data table linked into the program: its names in order, and
//       that each embedded image is an 8-bit RGB, non-interlaced PNG of the
//       size its name promises.
//
//   CheckResources rc WINDRES CPP SCRIPT OUT.res
//       Compiles the Windows resource script with windres and checks what it
//       produced: exactly two icon groups IDI_ICON1 and IDI_ICON2 of 32-bit
//       16/32/48 bitmaps, the version block, and the manifest; all in US
//       English.
//
// Prints every problem found and exits non-zero if there was any.

#include "BinaryData.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<std::uint8_t>;

int failures = 0;

void fail (const std::string& what)
{
    std::cerr << "FAIL: " << what << '\n';
    ++failures;
}

void expect (bool ok, const std::string& what)
{
    if (!ok)
        fail (what);
}

std::string hex (std::uint32_t v)
{
    std::ostringstream s;
    s << "0x" << std::hex << v;
    return s.str();
}

std::uint16_t u16 (const Bytes& b, size_t at)
{
    if (at + 2 > b.size())
        throw std::runtime_error ("read past the end at " + std::to_string (at));
    return std::uint16_t (b[at] | (b[at + 1] << 8));
}

std::uint32_t u32 (const Bytes& b, size_t at)
{
    return std::uint32_t (u16 (b, at)) | (std::uint32_t (u16 (b, at + 2)) << 16);
}

std::uint32_t be32 (const std::uint8_t* p)
{
    return (std::uint32_t (p[0]) << 24) | (std::uint32_t (p[1]) << 16) | (std::uint32_t (p[2]) << 8) | p[3];
}

size_t align4 (size_t v)
{
    return (v + 3) & ~size_t (3);
}

// UTF-16LE text up to its terminating zero; `at` moves past the zero. Only
// ASCII is expected here, anything else is kept as '?'.
std::string utf16z (const Bytes& b, size_t& at)
{
    std::string s;
    for (;;)
    {
        auto c = u16 (b, at);
        at += 2;
        if (c == 0)
            return s;
        s += c < 0x80 ? char (c) : '?';
    }
}

//==============================================================================
// Carried images

void checkPng (const std::string& name, const std::uint8_t* data, int size, std::uint32_t w, std::uint32_t h)
{
    static const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

    if (data == nullptr || size < 33 || std::memcmp (data, signature, 8) != 0 || std::memcmp (data + 12, "IHDR", 4) != 0)
    {
        fail (name + ": not a PNG");
        return;
    }

    const auto* ihdr = data + 16;
    expect (be32 (ihdr) == w && be32 (ihdr + 4) == h,
        name + ": " + std::to_string (be32 (ihdr)) + "x" + std::to_string (be32 (ihdr + 4)) + ", expected " + std::to_string (w) + "x" + std::to_string (h));
    expect (ihdr[8] == 8, name + ": bit depth " + std::to_string (ihdr[8]) + ", expected 8");
    expect (ihdr[9] == 2, name + ": colour type " + std::to_string (ihdr[9]) + ", expected 2 (RGB, no alpha)");
    expect (ihdr[12] == 0, name + ": interlaced");

    // A transparency chunk would give an RGB image an alpha after all.
    for (int at = 8; at + 8 <= size;)
    {
        const auto length = be32 (data + at);
        expect (std::memcmp (data + at + 4, "tRNS", 4) != 0, name + ": has a tRNS chunk");
        if (std::memcmp (data + at + 4, "IEND", 4) == 0)
            break;
        at += 12 + int (length);
    }
}

void checkImages()
{
    const std::vector<std::string> expectedNames{"Korvanta12_40x401_png", "Korvanta12_180x180_png"};

    expect (BinaryData::namedResourceListSize == int (expectedNames.size()),
        "the name table holds " + std::to_string (BinaryData::namedResourceListSize) + " entries, expected 2");

    for (size_t i = 0; i < expectedNames.size() && int (i) < BinaryData::namedResourceListSize; ++i)
        expect (expectedNames[i] == BinaryData::namedResourceList[i],
            "name table entry " + std::to_string (i) + " is \"" + BinaryData::namedResourceList[i] + "\", expected \"" + expectedNames[i] + "\"");

    int size = 0;
    const auto* small = BinaryData::getNamedResource ("Korvanta12_40x401_png", size);
    checkPng ("Korvanta12_40x401_png", reinterpret_cast<const std::uint8_t*> (small), size, 40, 40);

    const auto* large = BinaryData::getNamedResource ("Korvanta12_180x180_png", size);
    checkPng ("Korvanta12_180x180_png", reinterpret_cast<const std::uint8_t*> (large), size, 180, 180);
}

//==============================================================================
// Compiled resources (.res)

constexpr std::uint16_t rtIcon = 3, rtGroupIcon = 14, rtVersion = 16, rtManifest = 24;
constexpr std::uint16_t usEnglish = 0x0409;

struct Id
{
    bool isOrdinal = true;
    std::uint16_t ordinal = 0;
    std::string name;

    std::string str() const { return isOrdinal ? "#" + std::to_string (ordinal) : name; }
};

struct Resource
{
    Id type, name;
    std::uint16_t language = 0;
    Bytes data;
};

Id readId (const Bytes& b, size_t& at)
{
    Id id;
    if (u16 (b, at) == 0xffff)
    {
        id.ordinal = u16 (b, at + 2);
        at += 4;
    }
    else
    {
        id.isOrdinal = false;
        id.name = utf16z (b, at);
    }
    return id;
}

std::vector<Resource> readRes (const Bytes& b)
{
    std::vector<Resource> out;

    for (size_t at = 0; at + 8 <= b.size();)
    {
        const auto dataSize = u32 (b, at), headerSize = u32 (b, at + 4);
        size_t p = at + 8;
        Resource r;
        r.type = readId (b, p);
        r.name = readId (b, p);
        p = align4 (p);
        r.language = u16 (b, p + 6);

        const auto dataAt = at + headerSize;
        if (dataAt + dataSize > b.size())
            throw std::runtime_error ("resource data runs past the end of the file");
        r.data.assign (b.begin() + long (dataAt), b.begin() + long (dataAt + dataSize));

        // The file starts with an empty entry that marks it as 32-bit.
        if (!(dataSize == 0 && r.type.isOrdinal && r.type.ordinal == 0))
            out.push_back (std::move (r));

        at = align4 (dataAt + dataSize);
    }
    return out;
}

bool is (const Id& id, std::uint16_t ordinal)
{
    return id.isOrdinal && id.ordinal == ordinal;
}

// Returns the images of one group as (size, bytes), checking each entry.
std::map<int, Bytes> checkIconGroup (const Resource& group, const std::vector<Resource>& all)
{
    const auto& g = group.data;
    const auto what = "icon group " + group.name.str();
    std::map<int, Bytes> images;

    if (g.size() < 6 || u16 (g, 0) != 0 || u16 (g, 2) != 1)
    {
        fail (what + ": not an icon directory");
        return images;
    }

    const auto count = u16 (g, 4);
    expect (count == 3, what + ": " + std::to_string (count) + " images, expected 3");
    expect (g.size() == 6 + size_t (count) * 14, what + ": directory size does not match its count");

    for (size_t i = 0; i < count && 6 + i * 14 + 14 <= g.size(); ++i)
    {
        const auto e = 6 + i * 14;
        const int w = g[e] == 0 ? 256 : g[e], h = g[e + 1] == 0 ? 256 : g[e + 1];
        const auto bitCount = u16 (g, e + 6);
        const auto bytes = u32 (g, e + 8);
        const auto iconId = u16 (g, e + 12);
        const auto entry = what + " image " + std::to_string (w) + "x" + std::to_string (h);

        expect (w == h && (w == 16 || w == 32 || w == 48), entry + ": unexpected size");
        expect (bitCount == 32, entry + ": directory says " + std::to_string (bitCount) + " bits per pixel");
        expect (images.count (w) == 0, entry + ": size appears twice");

        const Resource* icon = nullptr;
        for (auto& r : all)
            if (is (r.type, rtIcon) && is (r.name, iconId))
                icon = &r;

        if (icon == nullptr)
        {
            fail (entry + ": icon #" + std::to_string (iconId) + " is missing");
            continue;
        }

        const auto& d = icon->data;
        expect (d.size() == bytes, entry + ": size in the directory differs from the image");

        if (d.size() >= 8 && std::memcmp (d.data(), "\x89PNG", 4) == 0)
        {
            fail (entry + ": stored as PNG, expected a bitmap");
            continue;
        }
        if (d.size() < 40 || u32 (d, 0) != 40)
        {
            fail (entry + ": no BITMAPINFOHEADER");
            continue;
        }

        expect (u32 (d, 4) == std::uint32_t (w) && u32 (d, 8) == std::uint32_t (2 * h),
            entry + ": bitmap header gives another size");
        expect (u16 (d, 14) == 32, entry + ": bitmap has " + std::to_string (u16 (d, 14)) + " bits per pixel");
        expect (u32 (d, 16) == 0, entry + ": bitmap is compressed");

        // Colour with a real alpha channel: some pixels fully clear, some fully opaque.
        const size_t pixels = size_t (w) * size_t (h);
        bool clear = false, opaque = false;
        for (size_t p = 0; p < pixels && 40 + p * 4 + 3 < d.size(); ++p)
        {
            clear = clear || d[40 + p * 4 + 3] == 0;
            opaque = opaque || d[40 + p * 4 + 3] == 255;
        }
        expect (clear && opaque, entry + ": alpha channel is not used");
        expect (icon->language == usEnglish, entry + ": language " + hex (icon->language));

        images[w] = d;
    }

    return images;
}

struct VersionNode
{
    std::string key;
    std::uint16_t type = 0;
    Bytes value;
    std::vector<VersionNode> children;
};

VersionNode readVersionNode (const Bytes& b, size_t at)
{
    VersionNode n;
    const auto length = u16 (b, at), valueLength = u16 (b, at + 2);
    n.type = u16 (b, at + 4);
    const auto end = at + length;
    if (length < 6 || end > b.size())
        throw std::runtime_error ("version block node at " + std::to_string (at) + " has a bad length");

    size_t p = at + 6;
    n.key = utf16z (b, p);
    p = align4 (p);

    // Text values count UTF-16 characters, binary ones bytes.
    const size_t valueBytes = n.type == 1 ? size_t (valueLength) * 2 : valueLength;
    if (p + valueBytes > end)
        throw std::runtime_error ("value of \"" + n.key + "\" runs past its node");
    n.value.assign (b.begin() + long (p), b.begin() + long (p + valueBytes));
    p = align4 (p + valueBytes);

    while (p < end)
    {
        n.children.push_back (readVersionNode (b, p));
        p = align4 (p + u16 (b, p));
    }
    return n;
}

// A string value exactly as written, without its one terminating zero.
std::string textValue (const VersionNode& n)
{
    std::string s;
    for (size_t i = 0; i + 1 < n.value.size(); i += 2)
        s += char (n.value[i] | (n.value[i + 1] << 8));
    if (!s.empty() && s.back() == '\0')
        s.pop_back();
    return s;
}

void checkVersion (const Resource& r)
{
    expect (is (r.name, 1), "version block is named " + r.name.str() + ", expected #1");
    expect (r.language == usEnglish, "version block language " + hex (r.language));

    const auto root = readVersionNode (r.data, 0);
    expect (root.key == "VS_VERSION_INFO", "version block key \"" + root.key + "\"");

    if (root.value.size() != 52 || u32 (root.value, 0) != 0xfeef04bd)
    {
        fail ("version block has no fixed part");
        return;
    }

    const auto& f = root.value;
    const std::pair<const char*, std::uint32_t> fixed[] = {
        {"file version (high)", 0x00010003},
        {"file version (low)", 0},
        {"product version (high)", 0},
        {"product version (low)", 0},
        {"flag mask", 0},
        {"flags", 0},
        {"OS", 0},
        {"file type", 0},
        {"file subtype", 0},
        {"file date (high)", 0},
        {"file date (low)", 0},
    };
    for (size_t i = 0; i < std::size (fixed); ++i)
        expect (u32 (f, 8 + i * 4) == fixed[i].second,
            std::string ("version block ") + fixed[i].first + " is " + hex (u32 (f, 8 + i * 4)) + ", expected " + hex (fixed[i].second));

    std::map<std::string, int> seen;
    for (auto& child : root.children)
    {
        ++seen[child.key];

        if (child.key == "StringFileInfo")
        {
            expect (child.children.size() == 1, "StringFileInfo holds " + std::to_string (child.children.size()) + " tables, expected 1");
            for (auto& table : child.children)
            {
                expect (table.key == "040904E4" || table.key == "040904e4",
                    "string table \"" + table.key + "\", expected 040904E4");

                const std::map<std::string, std::string> wanted{
                    {"FileDescription", "KorvantaUpdater"},
                    {"FileVersion", "1.3.0"},
                    {"ProductName", "KorvantaUpdater"},
                    {"ProductVersion", "1.3.0"},
                };
                std::map<std::string, std::string> found;
                for (auto& s : table.children)
                {
                    expect (found.count (s.key) == 0, "string \"" + s.key + "\" appears twice");
                    expect (s.type == 1, "string \"" + s.key + "\" is not text");
                    found[s.key] = textValue (s);
                }
                for (auto& [key, value] : found)
                {
                    auto w = wanted.find (key);
                    if (w == wanted.end())
                        fail ("unexpected string \"" + key + "\"");
                    else
                        expect (value == w->second, "string \"" + key + "\" is \"" + value + "\" (" + std::to_string (value.size()) + " chars), expected \"" + w->second + "\"");
                }
                for (auto& [key, value] : wanted)
                    expect (found.count (key) == 1, "string \"" + key + "\" is missing");
            }
        }
        else if (child.key == "VarFileInfo")
        {
            const bool ok = child.children.size() == 1 && child.children[0].key == "Translation" && child.children[0].value.size() == 4 && u16 (child.children[0].value, 0) == 0x0409 && u16 (child.children[0].value, 2) == 0x04e4;
            expect (ok, "VarFileInfo does not hold exactly the translation 0409/04E4");
        }
        else
        {
            fail ("unexpected version block \"" + child.key + "\"");
        }
    }
    expect (seen["StringFileInfo"] == 1, "expected one StringFileInfo block");
    expect (seen["VarFileInfo"] == 1, "expected one VarFileInfo block");
}

void checkManifest (const Resource& r)
{
    expect (is (r.name, 1), "manifest is named " + r.name.str() + ", expected #1");
    expect (r.language == usEnglish, "manifest language " + hex (r.language));

    const std::string text (r.data.begin(), r.data.end());
    auto has = [&] (const char* s)
    { return text.find (s) != std::string::npos; };

    expect (has ("<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"),
        "manifest does not request asInvoker without uiAccess");
    expect (!has ("dpiAware") && !has ("dependency") && !has ("compatibility") && !has ("<file"),
        "manifest declares more than the execution level");
}

Bytes readFile (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    if (!in)
        throw std::runtime_error ("cannot read " + path);
    return Bytes (std::istreambuf_iterator<char> (in), {});
}

std::string quoted (const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string ("'\\''") : std::string (1, c);
    return q + "'";
}

void checkRc (const std::string& windres, const std::string& cpp, const std::string& script, const std::string& out)
{
    std::remove (out.c_str());
    const auto command = quoted (windres) + " --preprocessor=" + quoted (cpp) + " -O res -i " + quoted (script) + " -o " + quoted (out);
    if (std::system (command.c_str()) != 0)
    {
        fail ("windres could not compile " + script);
        return;
    }

    const auto resources = readRes (readFile (out));

    std::vector<const Resource*> groups, versions, manifests;
    for (auto& r : resources)
    {
        if (is (r.type, rtGroupIcon))
            groups.push_back (&r);
        else if (is (r.type, rtVersion))
            versions.push_back (&r);
        else if (is (r.type, rtManifest))
            manifests.push_back (&r);
        else if (!is (r.type, rtIcon))
            fail ("unexpected resource of type " + r.type.str() + " named " + r.name.str());
    }

    expect (groups.size() == 2, std::to_string (groups.size()) + " icon groups, expected 2");
    if (groups.size() == 2)
    {
        expect (groups[0]->name.str() == "IDI_ICON1" && groups[1]->name.str() == "IDI_ICON2",
            "icon groups are " + groups[0]->name.str() + ", " + groups[1]->name.str() + "; expected IDI_ICON1, IDI_ICON2");
        for (auto* g : groups)
            expect (g->language == usEnglish, "icon group " + g->name.str() + " language " + hex (g->language));

        const auto first = checkIconGroup (*groups[0], resources);
        const auto second = checkIconGroup (*groups[1], resources);
        expect (first.size() == 3, "IDI_ICON1 does not hold 16, 32 and 48 pixel images");
        expect (first == second, "the two icon groups hold different images");
    }

    expect (versions.size() == 1, std::to_string (versions.size()) + " version blocks, expected 1");
    if (versions.size() == 1)
        checkVersion (*versions[0]);

    expect (manifests.size() == 1, std::to_string (manifests.size()) + " manifests, expected 1");
    if (manifests.size() == 1)
        checkManifest (*manifests[0]);
}
} // namespace

int main (int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";

    try
    {
        if (mode == "images" && argc == 2)
            checkImages();
        else if (mode == "rc" && argc == 6)
            checkRc (argv[2], argv[3], argv[4], argv[5]);
        else
        {
            std::cerr << "usage: " << argv[0] << " images | rc WINDRES CPP SCRIPT OUT.res\n";
            return 2;
        }
    }
    catch (const std::exception& e)
    {
        fail (e.what());
    }

    if (failures == 0)
        std::cout << "OK\n";
    return failures == 0 ? 0 : 1;
}
