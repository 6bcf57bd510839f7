#include "engine/UserPresetFiles.h"

#include "engine/KLPMProcessor.h"
#include "engine/SafeXml.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
const juce::String productCode { "Kelpmoor" };
const juce::String productName { "Tilvane" };

juce::String quoted(const juce::File& file)
{
    return "\"" + file.getFileName() + "\"";
}

PresetFileResult failure(const juce::File& file, const juce::String& message)
{
    PresetFileResult result;
    result.success = false;
    result.message = message;
    result.file = file;
    return result;
}

bool hasPresetExtension(const juce::File& file)
{
    const auto extension = file.getFileExtension();
    return extension.equalsIgnoreCase(presetFileExtension) || extension.equalsIgnoreCase(legacyPresetFileExtension);
}

bool isNumberText(const juce::String& text)
{
    const auto trimmed = text.trim();
    // Tests characters, not grammar: "-3.5e-2" passes, while "nan", "0x10" and a blank value do
    // not.
    return trimmed.isNotEmpty() && trimmed.containsOnly("0123456789.-+eE");
}

bool hasSettings(const juce::XmlElement& root)
{
    for (auto* child : root.getChildIterator())
        if (child->getTagName().equalsIgnoreCase("PARAM") && child->getStringAttribute("id").isNotEmpty()
            && child->hasAttribute("value") && isNumberText(child->getStringAttribute("value")))
            return true;
    return false;
}

// The file as text, as the framework reads text files (UTF-16 with a byte order mark, UTF-8 with or without one,
// anything else as Windows-1252), except that bytes which only the framework's loose UTF-8 test passes (overlong
// forms, surrogates) give no text: its strings would hold bytes that differ from their characters.
juce::String presetText(const juce::MemoryBlock& data)
{
    const auto* bytes = static_cast<const unsigned char*>(data.getData());
    const auto size = data.getSize();
    const bool utf16 = size >= 2 && ((bytes[0] == 0xff && bytes[1] == 0xfe) || (bytes[0] == 0xfe && bytes[1] == 0xff));
    if (!utf16)
    {
        const size_t skip = size >= 3 && bytes[0] == 0xef && bytes[1] == 0xbb && bytes[2] == 0xbf ? 3 : 0;
        const auto* start = reinterpret_cast<const char*>(bytes + skip);
        const auto length = static_cast<int>(size - skip);
        if (isStrictUtf8(start, size - skip))
            return juce::String::fromUTF8(start, length);
        if (juce::CharPointer_UTF8::isValidString(start, length))
            return {};
    }
    return juce::String::createStringFromData(data.getData(), static_cast<int>(size));
}

// True when the file exists and may not be written: it has no write permission for anyone (as a user makes a
// preset read-only), or this process may not write it. The permission bits are read here because the system lets
// root write anything; replacing the file would undo what its user protected.
bool isReadOnlyFile(const juce::File& file)
{
    const auto path = file.getFullPathName().toRawUTF8();
    struct stat info {};
    if (::stat(path, &info) != 0)
        return false;
    return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(path, W_OK) != 0;
}

// The longest file name, in bytes, that the folder's file system takes.
juce::int64 maxFileNameBytes(const juce::File& folder)
{
    const long limit = ::pathconf(folder.getFullPathName().toRawUTF8(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<juce::int64>(limit) : 255;
}

// The file of that name in the folder. The framework's getChildFile and getSiblingFile take a name that begins
// with "~" for a path of its own (a home folder's), so a preset's names are joined to their folder's path here.
juce::File fileInFolder(const juce::File& folder, const juce::String& name)
{
    return juce::File(juce::File::addTrailingSeparator(folder.getFullPathName()) + name);
}

// The file that a save over the target really replaces. A symbolic link stays a link: the file it leads to is
// replaced, following a chain of links to its end. A relative link is read from the folder that holds it, and the
// folder of the last file is named by its real path, so a temporary file made there is on the same file system.
// A link that leads to no file names the file to create, as writing through the link would; empty when the chain
// does not end or leads into a folder that is not there (making that folder could put the preset somewhere the
// link never meant, such as the mount point of a synced folder that is not mounted).
juce::File fileBehindLinks(const juce::File& target)
{
    std::string path = target.getFullPathName().toStdString();
    for (int links = 0;; ++links)
    {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            break;
        if (links == 40)
            return {};
        std::vector<char> text(static_cast<size_t>(info.st_size > 0 ? info.st_size : PATH_MAX) + 1);
        const auto length = ::readlink(path.c_str(), text.data(), text.size());
        if (length <= 0 || static_cast<size_t>(length) >= text.size())
            return {};
        const std::string linkText(text.data(), static_cast<size_t>(length));
        path = linkText[0] == '/' ? linkText : path.substr(0, path.rfind('/') + 1) + linkText;
    }

    const auto slash = path.rfind('/');
    const auto name = path.substr(slash + 1);
    const auto folder = slash == 0 ? std::string("/") : path.substr(0, slash);
    if (name.empty() || name == "." || name == "..")
        return {};
    char* realFolder = ::realpath(folder.c_str(), nullptr);
    if (realFolder == nullptr)
        return {};
    const auto file =
        fileInFolder(juce::File(juce::String::fromUTF8(realFolder)), juce::String::fromUTF8(name.c_str()));
    std::free(realFolder);
    return file;
}

// Opens a new file beside the target for the new text, with the usual mode under the umask, or gives -1. Its
// name is the target's stem, a dot, eight random hexadecimal digits and "~": shorter than the target's name with
// its extension, so it fits wherever that fits.
int openTemporarySibling(const juce::File& target, juce::File& temporary)
{
    const auto stem = target.getFileNameWithoutExtension();
    for (;;)
    {
        const auto tag = juce::String::toHexString(static_cast<juce::int64>(
                                                        static_cast<juce::uint32>(juce::Random::getSystemRandom().nextInt())))
                             .paddedLeft('0', 8);
        temporary = fileInFolder(target.getParentDirectory(), stem + "." + tag + "~");
        const int fd = ::open(temporary.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
}

// Writes every byte, or gives the error that stopped it.
int writeAll(int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        const auto written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return written < 0 ? errno : ENOSPC;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return 0;
}

// Puts the text in place of the file: into a temporary file beside it, written, flushed and synced in full, which
// then takes the file's name in one rename, so the earlier file stays as it was until the new one is complete. A
// file that is replaced keeps its permissions and, where the system allows, its group. Gives 0 or the error.
int replaceFileWith(const juce::File& file, const juce::MemoryBlock& text)
{
    juce::File temporary;
    const int fd = openTemporarySibling(file, temporary);
    if (fd < 0)
        return errno;

    int error = 0;
    struct stat earlier {};
    if (::stat(file.getFullPathName().toRawUTF8(), &earlier) == 0)
    {
        if (::fchown(fd, static_cast<uid_t>(-1), earlier.st_gid) != 0)
        {
            // A group the user is not in stays the user's own.
        }
        if (::fchmod(fd, earlier.st_mode & 07777) != 0)
            error = errno;
    }
    if (error == 0)
        error = writeAll(fd, static_cast<const char*>(text.getData()), text.getSize());
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && std::rename(temporary.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()) != 0)
        error = errno;
    if (error != 0)
    {
        ::unlink(temporary.getFullPathName().toRawUTF8());
        return error;
    }

    // The rename itself lasts once the folder is synced; a file system that cannot sync a folder still has it.
    const auto folderPath = file.getParentDirectory().getFullPathName();
    const int folder = ::open(folderPath.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0)
    {
        ::fsync(folder);
        ::close(folder);
    }
    return 0;
}

bool isAsciiAlphanumeric(juce::juce_wchar c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
} // namespace

PresetFileResult::~PresetFileResult() = default;

juce::File getPresetsFolder()
{
    return juce::File::getSpecialLocation(juce::File::userDocumentsDirectory)
        .getChildFile("Quillfern")
        .getChildFile("Tilvane")
        .getChildFile("Presets");
}

juce::File ensurePresetsFolder()
{
    const auto folder = getPresetsFolder();
    if (!folder.isDirectory())
        folder.createDirectory();
    return folder;
}

PresetFileResult readPresetFile(const juce::File& file, std::unique_ptr<juce::XmlElement>& xml)
{
    // Cleared first, so each early return leaves the caller with a null pointer rather than an
    // older document.
    xml.reset();
    const auto name = quoted(file);

    if (!hasPresetExtension(file))
        return failure(file, name + " is not a Tilvane preset. Tilvane presets end in .tilvanepreset.");
    if (!file.existsAsFile())
        return failure(file, name + " could not be found.");

    const auto size = file.getSize();
    if (size < 1)
        return failure(file, name + " is empty, so it was not loaded.");
    if (size > maxPresetFileBytes)
        return failure(file, name + " is too large to be a preset, so it was not loaded.");

    // Read no more than the limit allows, in case the file grows after its size was taken.
    juce::MemoryBlock data;
    {
        juce::FileInputStream in(file);
        if (in.openedOk())
            in.readIntoMemoryBlock(data, static_cast<ssize_t>(maxPresetFileBytes + 1));
    }
    // The read asks for one byte more than the limit, so a file that has grown shows up as 1048577
    // bytes here instead of being cut to a size that would pass.
    if (data.getSize() > static_cast<size_t>(maxPresetFileBytes))
        return failure(file, name + " is too large to be a preset, so it was not loaded.");

    // A file that could not be opened leaves the block empty. Empty text skips the parser and ends
    // in the damaged message.
    const auto text = presetText(data);
    auto parsed = text.isEmpty() ? nullptr : parseExternalXml(text);
    if (parsed == nullptr || !endsWithRootClosing(text, *parsed))
        return failure(file, name + " is damaged or incomplete, so it was not loaded.");

    const auto product = parsed->getStringAttribute("product");
    // The root tag may differ in case, but a product attribute must match exactly. A file without
    // that attribute is accepted on its tag alone.
    if (!parsed->getTagName().equalsIgnoreCase(productCode) || (product.isNotEmpty() && product != productCode))
    {
        auto other = parsed->getStringAttribute("productName");
        if (other.isEmpty())
            other = product;
        if (other.isNotEmpty())
            return failure(file, name + " is a preset for " + other + ", so it was not loaded.");
        return failure(file, name + " is not a Tilvane preset, so it was not loaded.");
    }

    // Tested after the product, so a foreign preset is reported as such and not as one without
    // settings.
    if (!hasSettings(*parsed))
        return failure(file, name + " has no Tilvane settings in it, so it was not loaded.");

    xml = std::move(parsed);
    PresetFileResult result;
    result.success = true;
    result.file = file;
    return result;
}

PresetFileResult loadPresetFile(KLPMProcessor& processor, const juce::File& file)
{
    std::unique_ptr<juce::XmlElement> xml;
    auto result = readPresetFile(file, xml);
    if (!result.success)
        return result;

    // The processor can still refuse the XML after the checks above. The preset takes its name
    // from the file, not from the presetName attribute that savePresetFile writes.
    if (!processor.applyPresetXml(*xml, file.getFileNameWithoutExtension()))
        return failure(file, quoted(file) + " is not a Tilvane preset, so it was not loaded.");

    return result;
}

juce::File presetFileFor(const juce::File& chosenFile)
{
    if (chosenFile.getFullPathName().isEmpty())
        return {};

    const auto extension = chosenFile.getFileExtension();
    if (extension.equalsIgnoreCase(presetFileExtension))
        return chosenFile;

    bool replaceExtension = extension.length() >= 2 && extension.length() <= 16;
    for (int i = 1; replaceExtension && i < extension.length(); ++i)
        replaceExtension = isAsciiAlphanumeric(extension[i]);

    const auto stem = replaceExtension ? chosenFile.getFileNameWithoutExtension() : chosenFile.getFileName();
    return fileInFolder(chosenFile.getParentDirectory(), stem + presetFileExtension);
}

PresetFileResult savePresetFile(KLPMProcessor& processor, const juce::File& chosenFile)
{
    // A program that a host selected off the message thread may still have to clear the preset name; that
    // happens first, or it would wipe the name that this save gives the preset.
    processor.completeHandOver();

    const auto target = presetFileFor(chosenFile);
    if (target.getFullPathName().isEmpty())
        return failure({}, "No file was chosen.");

    std::unique_ptr<juce::XmlElement> xml(processor.createPresetXml());
    if (xml == nullptr)
        return failure(target, "The settings could not be read.");

    xml->setAttribute("product", productCode);
    xml->setAttribute("productName", productName);
    xml->setAttribute("presetFormat", 1);
    xml->setAttribute("presetName", target.getFileNameWithoutExtension());

    const auto folder = target.getParentDirectory();
    if (!folder.isDirectory() && !folder.createDirectory().wasOk())
        return failure(target, "The folder " + folder.getFullPathName() + " could not be created.");

    const auto writeFailure = "The preset could not be written to " + target.getFullPathName()
                              + ". Check that the folder is not read-only.";

    if (static_cast<juce::int64>(target.getFileName().getNumBytesAsUTF8()) > maxFileNameBytes(folder))
        return failure(target, "The preset name is too long to be a file name. Choose a shorter name.");

    // Replacing the target must never remove a folder that happens to have its name, nor a file that its user
    // made read-only.
    if (target.isDirectory() || isReadOnlyFile(target))
        return failure(target, writeFailure);

    const auto destination = fileBehindLinks(target);
    if (destination == juce::File())
        return failure(target, writeFailure);

    juce::MemoryOutputStream text;
    xml->writeTo(text, juce::XmlElement::TextFormat());
    if (const int error = replaceFileWith(destination, text.getMemoryBlock()); error != 0)
    {
        if (error == ENOSPC || error == EDQUOT)
            return failure(target, "The preset could not be written to " + target.getFullPathName()
                                       + " because the disk is full. Free some space and save again.");
        return failure(target, writeFailure);
    }

    processor.userPresetName = target.getFileNameWithoutExtension();

    PresetFileResult result;
    result.success = true;
    result.file = target;
    return result;
}

juce::String defaultPresetFileName(const juce::String& presetDisplayName)
{
    auto name = presetDisplayName;
    // Takes the part after the last separator. In "Room / Powder Room" it is found at 4, and 4 + 3
    // = 7 is where "Powder Room" starts. A slash without spaces around it is no separator.
    const int separator = name.lastIndexOf(" / ");
    if (separator >= 0)
        name = name.substring(separator + 3);

    name = juce::File::createLegalFileName(name.trim());
    return name.isEmpty() ? juce::String("My preset") : name;
}
