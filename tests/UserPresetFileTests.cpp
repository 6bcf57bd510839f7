/*
 * Checks how preset files are read, loaded, saved and named, with GoogleTest on a Linux system.
 * Tests on the fixture work in a temporary folder of their own, hand real files to readPresetFile,
 * loadPresetFile and savePresetFile, and then compare the returned result, the files on disk and
 * the processor's state. A save is usually proved by loading the file into a second processor and
 * comparing values. Helpers further down list folders, read modes and set up a small disk for the
 * tests that look at the file system closely. Some tests change state that belongs to the whole
 * process (the umask, the file size limit, the working folder, HOME), so the order in which it is
 * changed and put back matters.
 */
#include "engine/KLPMProcessor.h"
#include "engine/Parameters.h"
#include "engine/UserPresetFiles.h"
#include "tests/support/PrivateMounts.h"
#include "tests/support/ProcessorProbe.h"
#include "tests/support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace
{
// A folder of its own for every test, removed afterwards.
class PresetFolder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A folder of this run's own, so that test processes running side by side never share one.
        folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                     .getChildFile("tilvane-presets-"
                                   + juce::String(::testing::UnitTest::GetInstance()->current_test_info()->name())
                                   + "-" + juce::Uuid().toString());
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to
        // write into a folder that was not made. TearDown still runs.
        ASSERT_TRUE(folder.createDirectory().wasOk());
    }
    // Tests may leave files, subfolders and links behind, since the whole tree is removed here.
    // Whatever a test changes outside the folder it must put back itself.
    void TearDown() override { folder.deleteRecursively(); }

    // Puts exactly these bytes in a file of the test's folder, replacing earlier contents, and
    // returns the file. A failure is reported but does not stop the test, because a fatal
    // assertion cannot be used in a function that returns a value.
    juce::File write(const juce::String& name, const std::string& bytes)
    {
        auto file = folder.getChildFile(name);
        // The framework's replaceWithData deletes the file for no data, so an empty file is created instead.
        EXPECT_TRUE(bytes.empty() ? file.create().wasOk() : file.replaceWithData(bytes.data(), bytes.size()));
        return file;
    }

    // Reads the parameter in its own units (output as -3.5, for example), whereas
    // setValueNotifyingHost takes a normalised value from 0 to 1. The ID has to be one the
    // processor knows, since the returned pointer is used without a check.
    float plain(KLPMProcessor& p, const char* id) { return p.parameters.getRawParameterValue(id)->load(); }

    juce::File folder;
};

// Has the layout that savePresetFile writes, down to the CRLF line ends and the wrapped root
// attributes. It names just three of the parameters, so a load also shows what happens to those a
// file leaves out. Its program number 9 and the name Night are checked after loading.
const std::string validPreset =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n"
    "<Kelpmoor program=\"9\" product=\"Kelpmoor\" productName=\"Tilvane\" presetFormat=\"1\"\r\n"
    "          presetName=\"Night\">\r\n"
    "  <PARAM id=\"mix\" value=\"0.75\"/>\r\n"
    "  <PARAM id=\"space\" value=\"2.0\"/>\r\n"
    "  <PARAM id=\"output\" value=\"-3.5\"/>\r\n"
    "</Kelpmoor>\r\n";

// Gives the file name in double quotes, the way the reader's messages begin.
std::string quoted(const char* name)
{
    return std::string("\"") + name + "\"";
}
} // namespace

// Runs one table of files through readPresetFile and compares the whole message each time, so a
// change of wording or of the order of the checks shows up here. The groups in the table are
// numbered in the order in which the reader judges a file.
TEST_F(PresetFolder, EveryCheckOfTheReaderHasItsMessage)
{
    struct Case
    {
        const char* name;
        std::string contents; // written unless `create` is false
        bool create;
        // Points into a literal or into one of the strings declared below, which therefore have to
        // be declared before the table and stay alive as long as it does.
        const char* message; // after the quoted file name; empty for success
    };
    const std::string notAPreset = " is not a Tilvane preset, so it was not loaded.";
    const std::string damaged = " is damaged or incomplete, so it was not loaded.";
    const std::string noSettings = " has no Tilvane settings in it, so it was not loaded.";
    // Some entries fail two checks at once and so fix which comes first: Nowhere.xml does not
    // exist, yet it gets the message about the extension. The root tag matches in any case
    // (kelpmoor passes), while the product attribute must match exactly (product "kelpmoor" is
    // refused). A refused product is named by productName when there is one, otherwise by product,
    // hence "Zorb Verb" in one case and "Zorb" in the next. One usable PARAM directly under the
    // root is enough, even beside an unusable one.
    const std::vector<Case> cases {
        { "Night.tilvanepreset", validPreset, true, "" },
        { "Night.TILVANEPRESET", validPreset, true, "" },
        { "Night.tilvpreset", validPreset, true, "" },
        { "Night.TilvPreset", validPreset, true, "" },
        // 1: the extension, judged before the disk is touched
        { "Night.xml", validPreset, true, " is not a Tilvane preset. Tilvane presets end in .tilvanepreset." },
        { "Nowhere.xml", "", false, " is not a Tilvane preset. Tilvane presets end in .tilvanepreset." },
        { "Night.tilvanepreset.bak", validPreset, true,
          " is not a Tilvane preset. Tilvane presets end in .tilvanepreset." },
        { "tilvanepreset", validPreset, true, " is not a Tilvane preset. Tilvane presets end in .tilvanepreset." },
        // 2 to 4: the file and its size
        { "Missing.tilvanepreset", "", false, " could not be found." },
        { "Empty.tilvanepreset", "", true, " is empty, so it was not loaded." },
        // 5: XML, complete up to the root's own end
        { "Cut.tilvanepreset", validPreset.substr(0, validPreset.size() - 14), true, damaged.c_str() },
        { "CutInside.tilvanepreset", "<Kelpmoor><PARAM id=\"mix\" value=\"0.5\"/>", true, damaged.c_str() },
        { "Text.tilvanepreset", "mix = 0.5", true, damaged.c_str() },
        { "Trailing.tilvanepreset", "<Kelpmoor><PARAM id=\"mix\" value=\"1\"/></Kelpmoor>junk", true, damaged.c_str() },
        { "Spaces.tilvanepreset", "<Kelpmoor><PARAM id=\"mix\" value=\"1\"/></Kelpmoor>  \r\n\t ", true, "" },
        { "EmptyRoot.tilvanepreset", "<Kelpmoor program=\"3\"/>", true, noSettings.c_str() },
        // What the parser cannot take safely counts as damaged (a self-naming entity, an instruction in the
        // content, a repeated attribute).
        { "Entity.tilvanepreset",
          "<!DOCTYPE Kelpmoor [<!ENTITY a \"x&a;\">]><Kelpmoor>&a;<PARAM id=\"mix\" value=\"1\"/></Kelpmoor>", true,
          damaged.c_str() },
        { "Instruction.tilvanepreset", "<Kelpmoor>l<?j?>r<PARAM id=\"mix\" value=\"1\"/></Kelpmoor>", true,
          damaged.c_str() },
        { "Repeated.tilvanepreset", "<Kelpmoor><PARAM id=\"room\" id=\"mix\" value=\"1\"/></Kelpmoor>", true,
          damaged.c_str() },
        // Text: UTF-8 as the writer writes it, or a single-byte file read as Windows-1252 as the framework does;
        // but not the overlong forms that only the framework's loose test passes.
        { "Latin.tilvanepreset", "<Kelpmoor presetName=\"Caf\xe9\"><PARAM id=\"mix\" value=\"1\"/></Kelpmoor>", true,
          "" },
        { "Utf8.tilvanepreset",
          "\xef\xbb\xbf<Kelpmoor presetName=\"Caf\xc3\xa9\"><PARAM id=\"mix\" value=\"1\"/></Kelpmoor>", true, "" },
        { "Overlong.tilvanepreset", "<Kelpmoor presetName=\"\xc1\x8e\"><PARAM id=\"mix\" value=\"1\"/></Kelpmoor>",
          true, damaged.c_str() },
        { "Exponent.tilvanepreset", "<Kelpmoor><PARAM id=\"mix\" value=\"5e12345678901\"/></Kelpmoor>", true,
          damaged.c_str() },
        // 6: the product
        { "Named.tilvanepreset",
          "<Kelpmoor presetName=\"Take1e12345678901\"><PARAM id=\"mix\" value=\"5e123\"/></Kelpmoor>", true, "" },
        { "Lower.tilvanepreset", "<kelpmoor><PARAM id=\"mix\" value=\"1\"/></kelpmoor>", true, "" },
        { "EmptyProduct.tilvanepreset", "<Kelpmoor product=\"\"><PARAM id=\"mix\" value=\"1\"/></Kelpmoor>", true, "" },
        { "Other.tilvanepreset",
          "<Kelpmoor product=\"Zorb\" productName=\"Zorb Verb\"><PARAM id=\"mix\" value=\"1\"/></Kelpmoor>", true,
          " is a preset for Zorb Verb, so it was not loaded." },
        { "OtherCode.tilvanepreset", "<Kelpmoor product=\"Zorb\"><PARAM id=\"mix\" value=\"1\"/></Kelpmoor>", true,
          " is a preset for Zorb, so it was not loaded." },
        { "ProductCase.tilvanepreset", "<Kelpmoor product=\"kelpmoor\"><PARAM id=\"mix\" value=\"1\"/></Kelpmoor>",
          true, " is a preset for kelpmoor, so it was not loaded." },
        { "Root.tilvanepreset", "<Preset><PARAM id=\"mix\" value=\"1\"/></Preset>", true, notAPreset.c_str() },
        { "RootNamed.tilvanepreset", "<Preset productName=\"Tilvane\"><PARAM id=\"mix\" value=\"1\"/></Preset>", true,
          " is a preset for Tilvane, so it was not loaded." },
        // 7: at least one setting with an ID and a number
        { "Padded.tilvanepreset", "<Kelpmoor><PARAM id=\"mix\" value=\" 0.5 \"/></Kelpmoor>", true, "" },
        { "LowerParam.tilvanepreset", "<Kelpmoor><param id=\"mix\" value=\"-1.5e-2\"/></Kelpmoor>", true, "" },
        { "OneGood.tilvanepreset",
          "<Kelpmoor><PARAM id=\"mix\" value=\"loud\"/><PARAM id=\"room\" value=\"+.5\"/></Kelpmoor>", true, "" },
        { "Word.tilvanepreset", "<Kelpmoor><PARAM id=\"mix\" value=\"loud\"/></Kelpmoor>", true, noSettings.c_str() },
        { "Hex.tilvanepreset", "<Kelpmoor><PARAM id=\"mix\" value=\"0x1F\"/></Kelpmoor>", true, noSettings.c_str() },
        { "Blank.tilvanepreset", "<Kelpmoor><PARAM id=\"mix\" value=\"  \"/></Kelpmoor>", true, noSettings.c_str() },
        { "NoId.tilvanepreset", "<Kelpmoor><PARAM id=\"\" value=\"1\"/><PARAM value=\"1\"/></Kelpmoor>", true,
          noSettings.c_str() },
        { "NoValue.tilvanepreset", "<Kelpmoor><PARAM id=\"mix\"/></Kelpmoor>", true, noSettings.c_str() },
        { "NotParam.tilvanepreset", "<Kelpmoor><P id=\"mix\" value=\"1\"/></Kelpmoor>", true, noSettings.c_str() },
        { "Nested.tilvanepreset", "<Kelpmoor><GROUP><PARAM id=\"mix\" value=\"1\"/></GROUP></Kelpmoor>", true,
          noSettings.c_str() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A case with create false gets just a path, so the reader meets a file that is not on the
        // disk.
        const auto file = c.create ? write(c.name, c.contents) : folder.getChildFile(c.name);
        std::unique_ptr<juce::XmlElement> xml;
        const auto result = readPresetFile(file, xml);

        // An empty message in the table stands for success, and the result follows the same rule:
        // a successful read has no message, a failed one has a message that starts with the quoted
        // file name.
        const bool expectSuccess = std::string(c.message).empty();
        EXPECT_EQ(result.success, expectSuccess);
        EXPECT_EQ(result.message.toStdString(), expectSuccess ? std::string() : quoted(c.name) + c.message);
        EXPECT_EQ(result.file, file);
        // The XML is handed out on success and stays null on failure, so a caller cannot go on
        // with a document that was refused.
        EXPECT_EQ(xml != nullptr, expectSuccess);
        if (!c.create)
        {
            EXPECT_FALSE(file.exists()) << "the reader must not create the file";
        }
    }
}

// A folder with the right extension passes the check of the name, so the reader has to look for a
// regular file and not just for something at that path. It answers as it does for a missing file.
TEST_F(PresetFolder, AFolderIsNotAPresetFile)
{
    const auto file = folder.getChildFile("Folder.tilvanepreset");
    ASSERT_TRUE(file.createDirectory().wasOk());
    std::unique_ptr<juce::XmlElement> xml;
    EXPECT_EQ(readPresetFile(file, xml).message, "\"Folder.tilvanepreset\" could not be found.");
}

// Fixes both sides of the limit: 1048576 bytes (1024 x 1024) load and 1048577 do not. White space
// after the root's end is allowed, so padding changes the size without making the XML invalid.
TEST_F(PresetFolder, SizeLimitIsOneMebibyte)
{
    // A valid preset padded with trailing white space to the exact size.
    const std::string body = "<Kelpmoor><PARAM id=\"mix\" value=\"0.5\"/></Kelpmoor>";
    struct Case
    {
        size_t size;
        bool success;
    };
    // The one-byte case is the smallest file that is not empty. It gets past the check for an
    // empty file and is refused later, as damaged XML.
    for (const Case& c : { Case { 1048576, true }, Case { 1048577, false }, Case { 1, false } })
    {
        SCOPED_TRACE(c.size);
        // The padding is the wanted size less the length of the body, so the file has exactly the
        // stated number of bytes. The assertion below confirms this before the reader is judged by
        // it.
        std::string contents = c.size == 1 ? std::string("<") : body + std::string(c.size - body.size(), ' ');
        ASSERT_EQ(contents.size(), c.size);
        const auto file = write("Big.tilvanepreset", contents);
        std::unique_ptr<juce::XmlElement> xml;
        const auto result = readPresetFile(file, xml);
        EXPECT_EQ(result.success, c.success);
        if (c.size == 1048577)
        {
            EXPECT_EQ(result.message, "\"Big.tilvanepreset\" is too large to be a preset, so it was not loaded.");
        }
        if (c.size == 1)
        {
            EXPECT_EQ(result.message, "\"Big.tilvanepreset\" is damaged or incomplete, so it was not loaded.");
        }
    }
}

// A recursive parser could run out of stack on this file, which would end the whole test process.
// The reader therefore has to refuse the depth before such a parser gets to it, and report a
// damaged file.
TEST_F(PresetFolder, DeepNestingIsRefusedNotFollowed)
{
    // Nesting the parser would follow one stack frame per level; well under the size limit.
    std::string contents = "<Kelpmoor><PARAM id=\"mix\" value=\"1\"/>";
    // Each level costs 7 bytes, 3 for the opening tag and 4 for the closing one, so 100000 levels
    // make 700000 bytes. That is below 1048576, so the size check cannot be what refuses the file.
    // The tags are balanced, which leaves the depth as the only reason.
    for (int i = 0; i < 100000; ++i)
        contents += "<a>";
    for (int i = 0; i < 100000; ++i)
        contents += "</a>";
    contents += "</Kelpmoor>";
    const auto file = write("Deep.tilvanepreset", contents);
    std::unique_ptr<juce::XmlElement> xml;
    EXPECT_EQ(readPresetFile(file, xml).message,
              "\"Deep.tilvanepreset\" is damaged or incomplete, so it was not loaded.");

    // Ordinary nesting, attribute values with "/" and ">" included, passes.
    const auto normal = write("Normal.tilvanepreset",
                              "<Kelpmoor note=\"a/b>c\"><X><Y><PARAM id=\"mix\" value=\"1\"/></Y></X>"
                              "<PARAM id=\"room\" value=\"1\"/></Kelpmoor>");
    // The note attribute holds "a/b>c": a slash or a ">" inside quotes must not be taken for the
    // end of a tag when the nesting is counted. The PARAM inside X and Y does no harm, since the
    // one directly under the root makes the file usable.
    EXPECT_TRUE(readPresetFile(normal, xml).success);
}

// Follows a load from the file to the parameters, the program number, the preset name and the undo
// history. Bypass and input are moved first, because a value that already stood at its default
// could not show whether the load reset it or left it alone.
TEST_F(PresetFolder, LoadingAppliesTheFileAsOneUndoStep)
{
    KLPMProcessor processor;
    // Both values are normalised, so 1.0 switches the bypass on and puts input at the top of its
    // range, away from the default of 0 that is expected after the load.
    processor.parameters.getParameter(ParameterIds::bypass)->setValueNotifyingHost(1.0f);
    processor.parameters.getParameter(ParameterIds::input)->setValueNotifyingHost(1.0f);
    // These two changes must not have left an undo step yet, or the count of one step at the end
    // would prove nothing about the load.
    ASSERT_FALSE(processor.undoHistory.canUndo());

    const auto file = write("Night.tilvanepreset", validPreset);
    const auto result = loadPresetFile(processor, file);
    ASSERT_TRUE(result.success) << result.message;
    EXPECT_TRUE(result.message.isEmpty());
    EXPECT_EQ(result.file, file);

    EXPECT_FLOAT_EQ(plain(processor, ParameterIds::mix), 0.75f);
    EXPECT_FLOAT_EQ(plain(processor, ParameterIds::space), 2.0f);
    EXPECT_FLOAT_EQ(plain(processor, ParameterIds::output), -3.5f);
    EXPECT_FLOAT_EQ(plain(processor, ParameterIds::input), 0.0f) << "a setting the file leaves out goes to its default";
    EXPECT_FLOAT_EQ(plain(processor, ParameterIds::bypass), 1.0f) << "a preset never touches the bypass";
    // The program number comes from the root's program attribute, not from the settings.
    EXPECT_EQ(processor.getCurrentProgram(), 9);
    EXPECT_EQ(processor.userPresetName, "Night");
    // The key of a user preset is "user:" followed by its name, so the key changes along with
    // userPresetName.
    EXPECT_EQ(processor.presetKey(), "user:Night");

    ASSERT_TRUE(processor.undoHistory.canUndo());
    processor.undoHistory.undo();
    // Back to the value mix had before the load. A single undo has to get there and leave the
    // history empty; a step for each parameter would leave more to undo.
    EXPECT_FLOAT_EQ(plain(processor, ParameterIds::mix), 0.35f);
    EXPECT_FALSE(processor.undoHistory.canUndo()) << "one step for the whole file";
}

// Covers three points at which a load can fail: a preset for another product, XML without its
// closing root tag, and a file that is not there. In each case the file has to be judged
// completely before the processor is touched.
TEST_F(PresetFolder, AFailedLoadChangesNothing)
{
    KLPMProcessor processor;
    processor.setCurrentProgram(4);
    processor.userPresetName = "Kept";
    // Taken after the program and the name are set, so the comparison covers a state that differs
    // from that of a new processor. The undo depth is stored as well and not assumed to be zero,
    // since selecting a program may have added a step.
    const auto before = processor.undoHistory.capture();
    const auto undoDepth = processor.undoHistory.undoStack.size();

    for (const auto& file : { write("Other.tilvanepreset", "<Kelpmoor product=\"Zorb\"><PARAM id=\"mix\" value=\"1\"/>"
                                                           "</Kelpmoor>"),
                              write("Bad.tilvanepreset", "<Kelpmoor><PARAM id=\"mix\" value=\"1\"/>"),
                              folder.getChildFile("Missing.tilvanepreset") })
    {
        SCOPED_TRACE(file.getFileName());
        EXPECT_FALSE(loadPresetFile(processor, file).success);
        // Compares the captured state as a whole, so a load that applied some settings before it
        // failed would show.
        EXPECT_EQ(processor.undoHistory.capture(), before);
        EXPECT_EQ(processor.undoHistory.undoStack.size(), undoDepth);
        EXPECT_EQ(processor.getCurrentProgram(), 4);
        EXPECT_EQ(processor.userPresetName, "Kept");
    }
}

// Saves a processor that has a program, a changed setting and a MIDI mapping, checks the text of
// the file, and loads it into a second processor. The mapping is there to prove that it stays out
// of the preset.
TEST_F(PresetFolder, SavingWritesTheFormatAndReadsBack)
{
    KLPMProcessor processor;
    processor.setCurrentProgram(6);
    processor.parameters.getParameter(ParameterIds::mix)->setValueNotifyingHost(0.25f);
    processor.midiLearn.startLearning();
    // The lambda is called on the spot to build a buffer with one event: controller 7 on channel 1
    // with value 0.
    processor.midiLearn.processMidi([] {
        juce::MidiBuffer b;
        b.addEvent(juce::MidiMessage::controllerEvent(1, 7, 0), 0);
        return b;
    }());
    // Called by hand between the event and the assignment, so that the test does not depend on a
    // running timer. The steps have to stay in this order: start learning, receive the controller,
    // run the callback, assign it.
    processor.midiLearn.timerCallback();
    processor.midiLearn.assignLearnedController(ParameterIds::mix);
    const auto undoDepth = processor.undoHistory.undoStack.size();

    const auto result = savePresetFile(processor, folder.getChildFile("Live.txt"));
    ASSERT_TRUE(result.success) << result.message;
    EXPECT_TRUE(result.message.isEmpty());
    // The extension .txt is replaced and not kept in front of the new one. The result carries the
    // file really written, which a caller needs because it can differ from the one chosen.
    EXPECT_EQ(result.file, folder.getChildFile("Live.tilvanepreset"));
    EXPECT_FALSE(folder.getChildFile("Live.txt").exists());
    EXPECT_EQ(processor.userPresetName, "Live");
    // Saving changes the preset's name but keeps the program number, which is then written to the
    // file as program="6".
    EXPECT_EQ(processor.getCurrentProgram(), 6);
    EXPECT_EQ(processor.undoHistory.undoStack.size(), undoDepth) << "a save records no undo step";

    const auto text = result.file.loadFileAsString();
    EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n")) << text;
    // Checks the order of the root's attributes and the line break before presetName, so a
    // reordering that means the same in XML still fails here.
    EXPECT_TRUE(
        text.contains("<Kelpmoor program=\"6\" product=\"Kelpmoor\" productName=\"Tilvane\" presetFormat=\"1\"\r\n"
                      "          presetName=\"Live\">\r\n  <PARAM id=\""))
        << text;
    EXPECT_FALSE(text.contains("MIDI_MAPPINGS"));
    EXPECT_FALSE(text.contains("COMPARE"));
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1) << "no temporary file is left";

    std::unique_ptr<juce::XmlElement> xml;
    ASSERT_TRUE(readPresetFile(result.file, xml).success);
    int params = 0;
    // The order of the attributes is part of the format too: the ID comes first, then the value.
    for (auto* child : xml->getChildWithTagNameIterator("PARAM"))
    {
        EXPECT_EQ(child->getAttributeName(0), "id");
        EXPECT_EQ(child->getAttributeName(1), "value");
        ++params;
    }
    EXPECT_EQ(params, 9);

    KLPMProcessor other;
    ASSERT_TRUE(loadPresetFile(other, result.file).success);
    for (const char* id : ParameterIds::all)
    {
        // Loading leaves the bypass alone, so the two processors need not agree on it and it is
        // left out of the comparison.
        if (juce::String(id) != ParameterIds::bypass)
        {
            // Uses exact equality: the decimal text in the file must give back the very same
            // float, not one close to it.
            EXPECT_EQ(plain(other, id), plain(processor, id)) << id;
        }
    }
    EXPECT_EQ(other.getCurrentProgram(), 6);
    EXPECT_EQ(other.userPresetName, "Live");
    EXPECT_TRUE(other.midiLearn.getMappings().empty()) << "mappings never travel with a preset";
}

// The old contents are not a preset at all, so saving must not depend on being able to read what
// it replaces. The folder must hold one file afterwards, which shows that the new one took the
// place of the old.
TEST_F(PresetFolder, SavingReplacesAnEarlierFile)
{
    KLPMProcessor processor;
    const auto target = write("Keep.tilvanepreset", "old contents");
    processor.parameters.getParameter(ParameterIds::door)->setValueNotifyingHost(1.0f);
    ASSERT_TRUE(savePresetFile(processor, target).success);
    EXPECT_TRUE(target.loadFileAsString().contains("<PARAM id=\"door\" value=\"1.0\"/>"));
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1);
}

// Tries two targets that must not be replaced, a read-only file and a folder, and checks that the
// failure leaves the target, the preset name and the rest of the folder as they were.
TEST_F(PresetFolder, AFailedSaveLeavesTheEarlierFileIntact)
{
    KLPMProcessor processor;
    processor.userPresetName = "Before";

    // A preset that its user made read-only (mode 0444) is not replaced, also when the test runs as root, whom
    // the system lets write anything: the save looks at the file's permissions itself.
    const auto target = folder.getChildFile("Protected.tilvanepreset");
    ASSERT_TRUE(target.appendText("the earlier preset"));
    ASSERT_EQ(::chmod(target.getFullPathName().toRawUTF8(), 0444), 0);

    const auto result = savePresetFile(processor, target);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message, "The preset could not be written to " + target.getFullPathName()
                                  + ". Check that the folder is not read-only.");
    EXPECT_EQ(result.file, target);
    EXPECT_EQ(target.loadFileAsString(), "the earlier preset");
    struct stat info {};
    ASSERT_EQ(::stat(target.getFullPathName().toRawUTF8(), &info), 0);
    // The mask 07777 drops the file type from st_mode and keeps the permission bits with the
    // set-ID and sticky bits. The mode is compared because a save that made the file writable, or
    // put a new one in its place, could still leave the same text.
    EXPECT_EQ(info.st_mode & 07777, 0444u) << "the file's permissions changed";
    EXPECT_EQ(processor.userPresetName, "Before");
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1) << "no temporary file is left";
    ::chmod(target.getFullPathName().toRawUTF8(), 0644);

    // A folder where the file should go is not replaced either.
    const auto folderTarget = folder.getChildFile("Taken.tilvanepreset");
    // The folder is empty, and an empty folder is easily removed by a replace operation. It
    // therefore has to be recognised as a folder and refused.
    ASSERT_TRUE(folderTarget.createDirectory().wasOk());
    const auto second = savePresetFile(processor, folderTarget);
    EXPECT_FALSE(second.success);
    EXPECT_EQ(second.message, "The preset could not be written to " + folderTarget.getFullPathName()
                                  + ". Check that the folder is not read-only.");
    EXPECT_TRUE(folderTarget.isDirectory());
}

// File systems commonly limit a name to 255 bytes, not characters. The test goes up to that limit
// and one byte past it, because a temporary file whose name is longer than the target's would fail
// first for the names just below the limit.
TEST_F(PresetFolder, NamesUpToTheFileNameLimitSaveAndLongerOnesAreRefused)
{
    KLPMProcessor processor;
    // The extension takes 14 characters, all ASCII and so 14 bytes. A name of 255 bytes therefore
    // leaves 241 bytes for the stem.
    const int extension = juce::String(presetFileExtension).length();

    // File names of 249 to 255 bytes are legal, so they save, in ASCII and in two-byte UTF-8 characters.
    for (int bytes = 249; bytes <= 255; ++bytes)
    {
        for (const char* unit : { "n", "\xc3\xa9" })
        {
            const auto character = juce::String::fromUTF8(unit);
            const int unitBytes = static_cast<int>(character.getNumBytesAsUTF8());
            // Two-byte characters cannot fill an odd number of bytes. With 249 bytes in all, 235
            // are left for the stem and the round is skipped; with 250, 236 are left, which makes
            // 118 characters.
            if ((bytes - extension) % unitBytes != 0)
                continue;
            const auto stem = juce::String::repeatedString(character, (bytes - extension) / unitBytes);
            const auto target = folder.getChildFile(stem + presetFileExtension);
            // Makes sure the name has the intended length before the save is judged by it.
            ASSERT_EQ(static_cast<int>(target.getFileName().getNumBytesAsUTF8()), bytes);
            SCOPED_TRACE(juce::String(bytes) + " bytes of " + (unitBytes == 1 ? "ASCII" : "UTF-8"));

            const auto result = savePresetFile(processor, target);
            EXPECT_TRUE(result.success) << result.message;
            EXPECT_TRUE(target.existsAsFile());
            EXPECT_EQ(processor.userPresetName, stem);
            EXPECT_TRUE(loadPresetFile(processor, target).success);
            // Each round removes its file, so the count of zero below also catches a temporary
            // file that a successful save left behind.
            EXPECT_TRUE(target.deleteFile());
            EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 0) << "a file is left over";
        }
    }

    // One byte more is too long for a file name, counted in bytes: 256 bytes of ASCII, and 256 bytes of two-byte
    // characters (only 135 characters). The message says so, and nothing is written.
    for (const char* unit : { "n", "\xc3\xa9" })
    {
        const auto character = juce::String::fromUTF8(unit);
        const int unitBytes = static_cast<int>(character.getNumBytesAsUTF8());
        // 256 less 14 leaves 242 bytes, which is 242 ASCII letters or 121 two-byte characters, so
        // the division has no remainder for either. A check that counted characters would let the
        // second name pass, as it has just 135 with the extension.
        const auto stem = juce::String::repeatedString(character, (256 - extension) / unitBytes);
        const auto tooLong = folder.getChildFile(stem + presetFileExtension);
        ASSERT_EQ(static_cast<int>(tooLong.getFileName().getNumBytesAsUTF8()), 256);
        SCOPED_TRACE(juce::String(tooLong.getFileName().length()) + " characters");

        processor.userPresetName = "Before";
        const auto result = savePresetFile(processor, tooLong);
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.message, "The preset name is too long to be a file name. Choose a shorter name.");
        // On failure the result still names the file that was asked for, and the preset keeps its
        // earlier name.
        EXPECT_EQ(result.file, tooLong);
        EXPECT_EQ(processor.userPresetName, "Before");
        EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 0);
    }
}

// Takes names that are hard on some step of the way: text that looks like a number or an exponent,
// characters that XML has to escape, pieces of markup, a tab, spaces at either end and a dot
// before the extension. The longest is "long " 48 times, 240 bytes, which with the extension makes
// 254 and stays within the limit for a file name.
TEST_F(PresetFolder, SavedNamesAndSettingsReadBackUnchanged)
{
    // Whatever a user may call a preset, the file the plug-in writes under that name loads again, under the same
    // name, with the same settings; so does a state that carries the name in its stored compare slot.
    const juce::String names[] {
        "1e1234567890", "1E9999999999", "-1e-1234567890", "12345678901234567890", "0.5", "+.5e+0000000000001",
        "0x1F", "NaN", "inf", "007", "1e1234567890 Wet", " 1e1234567890", "Tiles & <Glass> \"quoted\" 'single'",
        "&amp; &#60; &lt;", "]]> <!-- -->", "<?pi?>", "Caf\xc3\xa9 \xe6\xb5\xb4\xe5\xae\xa4 \xf0\x9f\x9b\x81",
        "Tab\there", "trailing dot.", juce::String::repeatedString("long ", 48),
    };

    for (const auto& rawName : names)
    {
        const auto name = juce::String::fromUTF8(rawName.toRawUTF8());
        SCOPED_TRACE(name);
        KLPMProcessor processor;
        processor.setCurrentProgram(9);
        setPlain(processor, ParameterIds::room, 0.123f);
        const auto target = folder.getChildFile(name + presetFileExtension);
        // Confirms that the name survives as a file name, with no part of it read as a path or as
        // another extension. Without this, a wrong name in the table would look like a failure of
        // the save.
        ASSERT_EQ(target.getFileNameWithoutExtension(), name) << "the test's name is not a plain file name";

        const auto saved = savePresetFile(processor, target);
        ASSERT_TRUE(saved.success) << saved.message;

        KLPMProcessor other;
        const auto loaded = loadPresetFile(other, target);
        EXPECT_TRUE(loaded.success) << loaded.message;
        EXPECT_EQ(other.userPresetName, name);
        EXPECT_EQ(other.getCurrentProgram(), 9);
        EXPECT_FLOAT_EQ(plain(other, ParameterIds::room), 0.123f);
        EXPECT_FLOAT_EQ(plain(other, ParameterIds::mix), plain(processor, ParameterIds::mix));

        // The name as the stored compare slot's preset key in a saved state.
        other.switchCompareSlot(1);
        juce::MemoryBlock state;
        other.getStateInformation(state);
        KLPMProcessor restored;
        restored.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
        // The state was taken with slot 1 active, so finding that slot in the restored processor
        // shows that the state was accepted. The key is checked after it, as it would mean nothing
        // if the state had been refused.
        EXPECT_EQ(restored.activeCompareSlot.load(), 1) << "the state was refused";
        EXPECT_EQ(restored.otherSlot.key, "user:" + name);
        EXPECT_TRUE(target.deleteFile());
    }
}

TEST_F(PresetFolder, ASaveKeepsItsNameWhenAHostJustSelectedAProgram)
{
    // A host selects a program on a thread of its own, which leaves clearing the preset name to the message
    // thread; a save made before the message thread got to it keeps the name it just gave the preset.
    KLPMProcessor processor;
    processor.userPresetName = "Old";
    // The thread is joined before the save, so the program change is certain to come first while
    // the clearing of the name is still waiting.
    std::thread([&] { processor.setCurrentProgram(3); }).join();

    const auto result = savePresetFile(processor, folder.getChildFile("Fresh.tilvanepreset"));
    ASSERT_TRUE(result.success) << result.message;
    EXPECT_EQ(processor.userPresetName, "Fresh");
    // Runs what the program change left for the message thread. The name is checked before and
    // after, because the risk is that a late clearing wipes the name the save has just set.
    runHandOver();
    EXPECT_EQ(processor.userPresetName, "Fresh");
    EXPECT_EQ(processor.presetKey(), "user:Fresh");
}

// Covers the save's earlier steps, choosing a file and making its folder, where it can fail before
// there is anything to write.
TEST_F(PresetFolder, SaveFailuresBeforeWriting)
{
    KLPMProcessor processor;

    // A default File has an empty path. The save must answer that itself and not build a file name
    // from it.
    const auto none = savePresetFile(processor, juce::File());
    EXPECT_FALSE(none.success);
    EXPECT_EQ(none.message, "No file was chosen.");
    EXPECT_EQ(none.file, juce::File());

    // The folder cannot be made because a file stands in its path.
    const auto blocker = write("blocker", "x");
    // The file "blocker" stands where a folder is needed, so creating "sub" under it fails for any
    // user, root included. The message names the folder that could not be made, while the result
    // keeps the chosen file.
    const auto chosen = blocker.getChildFile("sub").getChildFile("Night.tilvanepreset");
    const auto result = savePresetFile(processor, chosen);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message, "The folder " + blocker.getChildFile("sub").getFullPathName() + " could not be created.");
    EXPECT_EQ(result.file, chosen);
    EXPECT_TRUE(processor.userPresetName.isEmpty());

    // A missing folder that can be made is made.
    const auto deeper = folder.getChildFile("a").getChildFile("b").getChildFile("Deep.tilvanepreset");
    EXPECT_TRUE(savePresetFile(processor, deeper).success);
    EXPECT_TRUE(deeper.existsAsFile());
}

namespace
{
// Reads the file byte for byte, with no decoding of the text, so two files compare equal only if
// their bytes do. A file that cannot be read gives an empty string, the same as an empty file.
std::string bytesOf(const juce::File& file)
{
    juce::MemoryBlock data;
    if (!file.loadFileAsData(data))
        return {};
    return std::string(static_cast<const char*>(data.getData()), data.getSize());
}

// Every name in a folder, hidden ones and links that lead nowhere included, sorted.
std::vector<std::string> namesIn(const juce::File& folder)
{
    std::vector<std::string> names;
    // The iterator leaves out "." and ".." and gives the entries in no fixed order, hence the sort
    // below. It throws if the folder cannot be opened, which fails the test.
    for (const auto& entry : std::filesystem::directory_iterator(folder.getFullPathName().toStdString()))
        names.push_back(entry.path().filename().string());
    // Sorts by byte value, so capital letters come before small ones and lists expected by the
    // tests have to be written in that order.
    std::sort(names.begin(), names.end());
    return names;
}

// Follows a link to the file it leads to, and gives 0 when the file cannot be examined. No test
// expects mode 0, so such a failure does not go unnoticed.
mode_t modeOf(const juce::File& file)
{
    struct stat info {};
    return ::stat(file.getFullPathName().toRawUTF8(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// The text for a full disk differs from the general one, so the save has to tell the reason for a
// failed write and not just that it failed.
const juce::String fullDiskMessage(const juce::File& target)
{
    return "The preset could not be written to " + target.getFullPathName()
           + " because the disk is full. Free some space and save again.";
}

// The general text for a target that could not be written, whatever the reason. For a link it
// names the link that the user chose, not the file behind it.
const juce::String writeFailureMessage(const juce::File& target)
{
    return "The preset could not be written to " + target.getFullPathName()
           + ". Check that the folder is not read-only.";
}

// Runs the function on a thread of its own whose mount namespace has a tmpfs of the given size on the folder.
// Gives an empty text, or what stopped the namespace or the mount.
juce::String withSmallDisk(const juce::File& folder, const char* size, const std::function<void()>& function)
{
    const auto path = folder.getFullPathName();
    // The first function prepares the mount and returns an empty text on success; the second does
    // the work and takes the mount away again. What the function stores on the folder lives in the
    // tmpfs and is gone afterwards.
    return withPrivateMounts(
        [&]() -> juce::String {
            const auto options = juce::String("size=") + size + ",mode=0755";
            if (::mount("tilvane-test", path.toRawUTF8(), "tmpfs", 0, options.toRawUTF8()) != 0)
                return juce::String("mounting a tmpfs: ") + juce::String(std::strerror(errno));
            return {};
        },
        [&] {
            // A fatal assertion inside the function returns from that function alone, so the
            // unmount below it still runs. MNT_DETACH takes the mount out of the tree even if
            // something on it is still in use.
            function();
            ::umount2(path.toRawUTF8(), MNT_DETACH);
        });
}

// Fills the file system that holds the folder until not one more byte fits.
void fillDisk(const juce::File& folder)
{
    const auto filler = folder.getChildFile("filler").getFullPathName();
    const int fd = ::open(filler.toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::vector<char> block(4096, 'x');
    // Whole blocks fill the disk quickly until a write fails. A short write still counts as
    // progress, so the loop runs once more and then ends on the error.
    while (::write(fd, block.data(), block.size()) > 0)
    {
    }
    // Less than a block may still fit after the first loop, so the rest is filled byte by byte.
    // Without this the space left over might be enough for a small file.
    while (::write(fd, block.data(), 1) > 0)
    {
    }
    ::close(fd);
}
} // namespace

TEST_F(PresetFolder, ASaveOnAFullDiskFailsAndLeavesTheEarlierPreset)
{
    // A full disk: the earlier preset stays as it was, no temporary file is left, and the message says why.
    if (::geteuid() != 0)
        GTEST_SKIP() << "a small disk of its own (tmpfs in a mount namespace) needs root";

    const auto disk = folder.getChildFile("disk");
    ASSERT_TRUE(disk.createDirectory().wasOk());
    // The processors are made and destroyed on this thread; the small disk's thread uses them while this one waits.
    KLPMProcessor processor;
    KLPMProcessor other;
    const auto failure = withSmallDisk(disk, "64k", [&] {
        const auto target = disk.getChildFile("Night.tilvanepreset");
        ASSERT_TRUE(savePresetFile(processor, target).success);
        // The first save takes place while there is room, so the earlier preset is a real one, and
        // its bytes are kept for the comparison after the failure.
        const auto earlier = bytesOf(target);
        fillDisk(disk);

        processor.userPresetName = "Before";
        // Changes a setting so that the new preset differs from the earlier one. Otherwise a file
        // overwritten by mistake could have the same contents and pass.
        setPlain(processor, ParameterIds::mix, 0.9f);
        const auto result = savePresetFile(processor, target);
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.message, fullDiskMessage(target));
        EXPECT_EQ(result.file, target);
        EXPECT_EQ(bytesOf(target), earlier);
        // The capital N sorts before the small f. A temporary file of the failed save would appear
        // as a third name.
        EXPECT_EQ(namesIn(disk), (std::vector<std::string> { "Night.tilvanepreset", "filler" }));
        EXPECT_EQ(processor.userPresetName, "Before");

        // With room again, the same save works.
        ASSERT_TRUE(disk.getChildFile("filler").deleteFile());
        EXPECT_TRUE(savePresetFile(processor, target).success);
        EXPECT_TRUE(loadPresetFile(other, target).success);
        // Proves that the failed save did not lose the setting: the 0.9 is still in the processor
        // and reaches the file once there is room.
        EXPECT_FLOAT_EQ(plain(other, ParameterIds::mix), 0.9f);
    });
    // A mount that could not be set up fails the test here, so that checks which did not run are
    // not taken for a success.
    EXPECT_TRUE(failure.isEmpty()) << failure;
}

TEST_F(PresetFolder, AShortWriteIsAFailure)
{
    // The system takes only the first 200 bytes (the file size limit) and refuses the rest: every byte must be
    // written before the new file replaces the old one.
    KLPMProcessor processor;
    const auto target = folder.getChildFile("Night.tilvanepreset");
    ASSERT_TRUE(savePresetFile(processor, target).success);
    const auto earlier = bytesOf(target);
    // The new file will be about as long as this one. With more than 400 bytes, the limit of 200
    // is sure to cut it off in the middle.
    ASSERT_GT(earlier.size(), 400u);

    processor.userPresetName = "Before";
    setPlain(processor, ParameterIds::mix, 0.9f);
    PresetFileResult result;
    {
        struct rlimit before {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
        // Going past the limit raises SIGXFSZ, which ends the process unless it is ignored; when
        // it is, the write fails with an error instead. So the signal is ignored before the limit
        // is lowered, and its handler comes back after the limit is lifted.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = before;
        // Lowers just the soft limit. The hard limit stays, so the old value can be set again
        // without special rights.
        small.rlim_cur = 200;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        // The limit holds for the whole process, including any report that GoogleTest writes to a
        // file. That is why the save alone happens under it and the checks wait until it is
        // lifted.
        result = savePresetFile(processor, target);
        ::setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, oldHandler);
    }
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message, writeFailureMessage(target));
    EXPECT_EQ(bytesOf(target), earlier);
    // The part that did fit, 200 bytes at most, must be gone too and not stay as a temporary file.
    EXPECT_EQ(namesIn(folder), std::vector<std::string> { "Night.tilvanepreset" });
    EXPECT_EQ(processor.userPresetName, "Before");
}

TEST_F(PresetFolder, SavingOverALinkWritesTheFileItLeadsTo)
{
    // Presets kept elsewhere (a synced folder, say) and linked into the presets folder stay linked; the save
    // writes the linked file, with its temporary file beside that file.
    struct LinkCase
    {
        const char* name;
        // The link text is stored as it stands, except that a leading "@" is replaced by the path
        // of the case's own root folder, which makes an absolute link.
        std::vector<std::pair<const char*, const char*>> links; // link path -> link text, made in this order
        const char* chosen;                                     // the file the user saves over
        const char* written;                                    // the file that gets the settings; null: refused
    };
    // In the case inside a linked folder, the chosen presets/deep/Night.tilvanepreset is really
    // synced/deep/Night.tilvanepreset, whose text "../Night.tilvanepreset" leads to
    // synced/Night.tilvanepreset. Resolved against the path as the user sees it, the same text
    // would give presets/Night.tilvanepreset, the wrong file.
    const LinkCase cases[] {
        { "absolute", { { "presets/Night.tilvanepreset", "@/synced/Night.tilvanepreset" } },
          "presets/Night.tilvanepreset", "synced/Night.tilvanepreset" },
        { "relative", { { "presets/Night.tilvanepreset", "../synced/Night.tilvanepreset" } },
          "presets/Night.tilvanepreset", "synced/Night.tilvanepreset" },
        { "a link to a link",
          { { "synced/Current.tilvanepreset", "Night.tilvanepreset" },
            { "presets/Night.tilvanepreset", "../synced/Current.tilvanepreset" } },
          "presets/Night.tilvanepreset", "synced/Night.tilvanepreset" },
        // A relative link is read from the folder the link is in, also when that folder was reached by a link.
        { "inside a linked folder",
          { { "presets/deep", "../synced/deep" }, { "synced/deep/Night.tilvanepreset", "../Night.tilvanepreset" } },
          "presets/deep/Night.tilvanepreset", "synced/Night.tilvanepreset" },
        // A link to a file not there (yet) gets that file, as writing through the link would.
        { "to no file", { { "presets/Night.tilvanepreset", "../synced/New.tilvanepreset" } },
          "presets/Night.tilvanepreset", "synced/New.tilvanepreset" },
        // A link into a folder that is not there is refused: making the folder could put the preset on another
        // disk than the one the link meant (a synced folder not mounted).
        { "into no folder", { { "presets/Night.tilvanepreset", "../gone/Night.tilvanepreset" } },
          "presets/Night.tilvanepreset", nullptr },
        { "a loop",
          { { "presets/Night.tilvanepreset", "Day.tilvanepreset" },
            { "presets/Day.tilvanepreset", "Night.tilvanepreset" } },
          "presets/Night.tilvanepreset", nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case gets a root of its own, named after it, so links and files of one case cannot
        // affect the next.
        const auto root = folder.getChildFile(c.name);
        for (const char* sub : { "presets", "synced", "synced/deep" })
            ASSERT_TRUE(root.getChildFile(sub).createDirectory().wasOk());
        ASSERT_TRUE(root.getChildFile("synced/Night.tilvanepreset").replaceWithText("the earlier preset"));
        for (const auto& [path, text] : c.links)
        {
            const auto linkText = text[0] == '@' ? root.getFullPathName() + (text + 1) : juce::String(text);
            const auto link = root.getChildFile(path);
            // A link cannot be made where something already exists, so the place is cleared first.
            link.deleteRecursively();
            ASSERT_EQ(::symlink(linkText.toRawUTF8(), link.getFullPathName().toRawUTF8()), 0) << path;
        }
        const auto chosen = root.getChildFile(c.chosen);
        std::map<std::string, std::string> linksBefore;
        for (const auto& link : c.links)
            linksBefore[link.first] =
                std::filesystem::read_symlink(root.getChildFile(link.first).getFullPathName().toStdString());
        // Listed after the links are made, because some cases put a link into this folder as well.
        const auto syncedBefore = namesIn(root.getChildFile("synced"));

        KLPMProcessor processor;
        setPlain(processor, ParameterIds::mix, 0.8f);
        const auto result = savePresetFile(processor, chosen);
        EXPECT_EQ(result.success, c.written != nullptr) << result.message;
        // The result keeps the path the user chose, although the settings may have gone to another
        // file.
        EXPECT_EQ(result.file, chosen);

        for (const auto& [path, text] : linksBefore)
        {
            const auto link = root.getChildFile(path).getFullPathName().toStdString();
            // With an error code, read_symlink gives an empty path instead of throwing when the
            // entry is no longer a link. A link replaced by a plain file therefore shows as a
            // failed comparison, and the remaining checks still run.
            std::error_code error;
            EXPECT_EQ(std::filesystem::read_symlink(link, error).string(), text) << path << " is no longer that link";
        }

        if (c.written != nullptr)
        {
            // The name comes from the file the user chose, not from the one written: in the case
            // "to no file" the settings go to New.tilvanepreset, and the preset is still called
            // Night.
            EXPECT_EQ(processor.userPresetName, "Night");
            KLPMProcessor other;
            EXPECT_TRUE(loadPresetFile(other, root.getChildFile(c.written)).success);
            EXPECT_FLOAT_EQ(plain(other, ParameterIds::mix), 0.8f);
            auto expected = syncedBefore;
            const auto writtenName = root.getChildFile(c.written).getFileName().toStdString();
            // Adds the written file when the link led to one that was not there before. In the
            // other successful cases it is already listed, and adding it again would make the
            // lists differ.
            if (std::find(expected.begin(), expected.end(), writtenName) == expected.end())
                expected.push_back(writtenName);
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(namesIn(root.getChildFile("synced")), expected) << "a temporary file is left";
        }
        else
        {
            EXPECT_EQ(result.message, writeFailureMessage(chosen));
            EXPECT_EQ(root.getChildFile("synced/Night.tilvanepreset").loadFileAsString(), "the earlier preset");
            EXPECT_EQ(namesIn(root.getChildFile("synced")), syncedBefore);
        }
        // Only the links are in the presets folder: nothing was put beside them.
        std::vector<std::string> linksHere;
        for (const auto& link : c.links)
            if (root.getChildFile(link.first).getParentDirectory() == root.getChildFile("presets"))
                linksHere.push_back(root.getChildFile(link.first).getFileName().toStdString());
        std::sort(linksHere.begin(), linksHere.end());
        EXPECT_EQ(namesIn(root.getChildFile("presets")), linksHere) << "a file was left beside the link";
    }
}

// Since a save puts a new file in the place of the old one, mode and group have to be carried over
// on purpose. The test covers replaced files first and then new ones, whose mode depends on the
// umask.
TEST_F(PresetFolder, ReplacingAPresetKeepsItsPermissions)
{
    KLPMProcessor processor;
    // These include modes narrower and wider than the usual 0644, so neither a fixed mode nor the
    // umask alone would give the right answer for all four.
    for (const mode_t mode : { 0600, 0640, 0664, 0660 })
    {
        SCOPED_TRACE(juce::String::toHexString(static_cast<int>(mode)));
        const auto target = folder.getChildFile("Private.tilvanepreset");
        ASSERT_TRUE(target.replaceWithText("the earlier preset"));
        ASSERT_EQ(::chmod(target.getFullPathName().toRawUTF8(), mode), 0);
        ASSERT_TRUE(savePresetFile(processor, target).success);
        EXPECT_EQ(modeOf(target), mode);
        EXPECT_TRUE(target.loadFileAsString().contains("<PARAM"));
    }

    // Its group stays too, where the system allows it (root may give a file any group).
    if (::geteuid() == 0)
    {
        const auto target = folder.getChildFile("Shared.tilvanepreset");
        ASSERT_TRUE(target.replaceWithText("the earlier preset"));
        const gid_t group = 4321;
        // The user ID -1 tells chown to leave the owner as it is and change the group alone.
        ASSERT_EQ(::chown(target.getFullPathName().toRawUTF8(), static_cast<uid_t>(-1), group), 0);
        ASSERT_EQ(::chmod(target.getFullPathName().toRawUTF8(), 0660), 0);
        ASSERT_TRUE(savePresetFile(processor, target).success);
        struct stat info {};
        ASSERT_EQ(::stat(target.getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_EQ(info.st_gid, group);
        EXPECT_EQ(info.st_mode & 07777, 0660u);
    }

    // A new file gets the usual mode under the umask.
    for (const mode_t mask : { 022, 002, 077 })
    {
        SCOPED_TRACE("umask " + juce::String::toHexString(static_cast<int>(mask)));
        // The mask is written in decimal, so 022, 002 and 077 give New18, New2 and New63. The
        // names differ, so each save makes a new file and does not take over the mode of an
        // earlier one.
        const auto target = folder.getChildFile("New" + juce::String(static_cast<int>(mask)) + presetFileExtension);
        // The umask belongs to the whole process, so it is put back right after the save and
        // before the fatal assertion, which could leave the test early.
        const auto before = ::umask(mask);
        const auto result = savePresetFile(processor, target);
        ::umask(before);
        ASSERT_TRUE(result.success) << result.message;
        // A new file asks for 0666 and the mask takes bits away: 022 gives 0644, 002 gives 0664
        // and 077 gives 0600.
        EXPECT_EQ(modeOf(target), 0666 & ~mask);
    }
}

// Builds a state with extra contents, restores it, and saves a preset from it. The preset must
// hold the parameters alone, while the state saved again afterwards must still hold the extras.
TEST_F(PresetFolder, APresetHoldsOnlyTheParametersWhateverTheStateCarried)
{
    // A state from another version or host may carry children and attributes this plug-in does not know, and
    // even a parameter twice. The state keeps them; a preset holds the parameter values as the plug-in uses
    // them, so it loads again with the same settings.
    KLPMProcessor source;
    setPlain(source, ParameterIds::room, 0.3f);
    juce::MemoryBlock state;
    source.getStateInformation(state);
    auto xml = juce::AudioProcessor::getXmlFromBinary(state.getData(), static_cast<int>(state.getSize()));
    ASSERT_NE(xml, nullptr);
    xml->setAttribute("futureSetting", "kept in the state");
    auto* big = xml->createNewChildElement("FUTURE_DATA");
    // 76800 copies of 16 characters make 1228800, more than the 1048576 bytes the reader accepts.
    // If the blob got into the preset, the file could not be loaded again.
    big->setAttribute("blob", juce::String::repeatedString("0123456789abcdef", 1200 * 1024 / 16));
    // Values that the framework reads as numbers but writes back only when the number changes.
    for (auto* param : xml->getChildWithTagNameIterator("PARAM"))
        param->setAttribute("value", param->getStringAttribute("id") == ParameterIds::room ? "0.3 metres" : "none");
    xml->createNewChildElement("PARAM")->setAttribute("id", "notAParameter");
    auto* lastMix = xml->createNewChildElement("PARAM"); // the framework takes a parameter's last child
    lastMix->setAttribute("id", "mix");
    lastMix->setAttribute("value", "0.875 wet");
    juce::MemoryBlock hostile;
    juce::AudioProcessor::copyXmlToBinary(*xml, hostile);

    KLPMProcessor processor;
    processor.setStateInformation(hostile.getData(), static_cast<int>(hostile.getSize()));
    // Mix now appears twice, first with "none" and last with "0.875 wet". The value 0.875 shows
    // that the last one counts and that the number is read despite the text after it.
    ASSERT_FLOAT_EQ(plain(processor, ParameterIds::mix), 0.875f);
    ASSERT_FLOAT_EQ(plain(processor, ParameterIds::room), 0.3f);

    const auto target = folder.getChildFile("After restore.tilvanepreset");
    const auto saved = savePresetFile(processor, target);
    ASSERT_TRUE(saved.success) << saved.message;
    EXPECT_LT(target.getSize(), 4096);

    std::unique_ptr<juce::XmlElement> read;
    ASSERT_TRUE(readPresetFile(target, read).success);
    // The five are program, product, productName, presetFormat and presetName, so futureSetting
    // did not come along.
    EXPECT_EQ(read->getNumAttributes(), 5);
    std::vector<std::string> ids;
    for (auto* child : read->getChildIterator())
    {
        EXPECT_EQ(child->getTagName(), "PARAM");
        EXPECT_EQ(child->getNumAttributes(), 2);
        ids.push_back(child->getStringAttribute("id").toStdString());
    }
    std::sort(ids.begin(), ids.end());
    std::vector<std::string> all(std::begin(ParameterIds::all), std::end(ParameterIds::all));
    std::sort(all.begin(), all.end());
    // Comparing the sorted lists catches a missing parameter, an unknown one such as
    // notAParameter, and a second mix, since a repeated ID would make the list longer.
    EXPECT_EQ(ids, all);

    KLPMProcessor other;
    ASSERT_TRUE(loadPresetFile(other, target).success);
    for (const char* id : ParameterIds::all)
    {
        if (juce::String(id) != ParameterIds::bypass)
        {
            // The preset must hold the numbers in use, not the texts from the state: a value
            // written as "0.3 metres" would not be accepted as a number by the reader.
            EXPECT_EQ(plain(other, id), plain(processor, id)) << id;
        }
    }

    // The state still carries what it was given.
    juce::MemoryBlock again;
    // Taken after the save, so it also shows that writing the preset did not strip the processor's
    // own state.
    processor.getStateInformation(again);
    const auto kept = juce::AudioProcessor::getXmlFromBinary(again.getData(), static_cast<int>(again.getSize()));
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->getStringAttribute("futureSetting"), "kept in the state");
    ASSERT_NE(kept->getChildByName("FUTURE_DATA"), nullptr);
    EXPECT_EQ(kept->getChildByName("FUTURE_DATA")->getStringAttribute("blob").length(), 1200 * 1024);
}

TEST_F(PresetFolder, ANameThatBeginsWithATildeStaysInItsFolder)
{
    // The framework reads a relative name that begins with "~" as a path from a home folder (or, alone, as a
    // relative path): a preset named so is still saved in the chosen folder, and nothing is put anywhere else.
    const auto workingFolder = folder.getChildFile("working");
    ASSERT_TRUE(workingFolder.createDirectory().wasOk());
    const auto presets = folder.getChildFile("presets");
    ASSERT_TRUE(presets.createDirectory().wasOk());
    const auto before = juce::File::getCurrentWorkingDirectory();
    // A name wrongly taken as a relative path would end up in the working folder. Making that an
    // empty folder of the test's own lets such a stray file be seen.
    ASSERT_TRUE(workingFolder.setAsCurrentWorkingDirectory());

    for (const char* chosenName : { "~Night.tilvanepreset", "~Night.txt", "~" })
    {
        SCOPED_TRACE(chosenName);
        KLPMProcessor processor;
        setPlain(processor, ParameterIds::mix, 0.6f);
        // Built from a complete path, because getChildFile would itself give the tilde its special
        // meaning and the test would not reach the save with this name.
        const juce::File chosen(presets.getFullPathName() + "/" + chosenName);
        const auto result = savePresetFile(processor, chosen);
        EXPECT_TRUE(result.success) << result.message;
        EXPECT_EQ(result.file.getParentDirectory().getFullPathName(), presets.getFullPathName());
        KLPMProcessor other;
        EXPECT_TRUE(loadPresetFile(other, result.file).success);
        EXPECT_FLOAT_EQ(plain(other, ParameterIds::mix), 0.6f);
        // The message is put together only if the check fails, that is, when the list has at least
        // one name to show.
        EXPECT_TRUE(namesIn(workingFolder).empty()) << namesIn(workingFolder).front();
    }
    // Three saves leave two files, because "~Night.txt" becomes "~Night.tilvanepreset" and
    // replaces the first one. The dot sorts before the N.
    EXPECT_EQ(namesIn(presets), (std::vector<std::string> { "~.tilvanepreset", "~Night.tilvanepreset" }));
    // Put back before the fixture removes its folder, so that the process is not left in a working
    // folder that no longer exists.
    before.setAsCurrentWorkingDirectory();
}

// Works on names alone, so the folder need not exist. An extension of up to 16 characters, counted
// with its dot and made of ASCII letters and digits, is replaced; anything else after the last dot
// counts as part of the name, and the preset extension is added. So "v1.2" loses its ".2", while
// "Bright take 2.final mix" is kept whole because of the space. The preset extension itself stays
// as typed, in any case.
TEST(PresetFileNames, TheFileASaveWrites)
{
    const auto dir = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("names");
    struct Case
    {
        const char* chosen;
        const char* written;
    };
    const Case cases[] = {
        { "Bright.txt", "Bright.tilvanepreset" },
        { "Bright.tilvpreset", "Bright.tilvanepreset" },
        { "Bright.TILVANEPRESET", "Bright.TILVANEPRESET" },
        { "Bright", "Bright.tilvanepreset" },
        { "Bright take 2.final mix", "Bright take 2.final mix.tilvanepreset" },
        { "Bright.", "Bright..tilvanepreset" },
        { "v1.2", "v1.tilvanepreset" },
        { "Mix.a", "Mix.tilvanepreset" },
        { "Mix.abcdefghijklmno", "Mix.tilvanepreset" },              // 16 characters with the dot
        { "Mix.abcdefghijklmnop", "Mix.abcdefghijklmnop.tilvanepreset" }, // 17
        { "Mix.t_t", "Mix.t_t.tilvanepreset" },
        { "Mix.t\xc3\xa9", "Mix.t\xc3\xa9.tilvanepreset" },        // not ASCII
        { "My.old.preset", "My.old.tilvanepreset" },
    };
    for (const auto& c : cases)
    {
        const auto chosen = dir.getChildFile(juce::String::fromUTF8(c.chosen));
        const auto written = presetFileFor(chosen);
        EXPECT_EQ(written.getFileName(), juce::String::fromUTF8(c.written)) << c.chosen;
        EXPECT_EQ(written.getParentDirectory(), dir) << c.chosen;
    }
    // No file chosen stays no file, which is what lets a save answer "No file was chosen."
    EXPECT_EQ(presetFileFor(juce::File()), juce::File());
}

// The proposal is what follows the last " / " of the display name, trimmed, without the characters
// that file names cannot hold, and cut to 128 characters. In "Mix / What?: "yes" <no> a/b" the
// slash between a and b has no spaces around it, so it does not separate anything and is just
// removed, which gives "What yes no ab". When nothing is left, "My preset" is proposed.
TEST(PresetFileNames, TheNameTheSaveDialogProposes)
{
    struct Case
    {
        juce::String displayName;
        juce::String proposed;
    };
    const Case cases[] = {
        { "Room / Powder Room", "Powder Room" },
        { "Init", "Init" },
        { "A / B / C", "C" },
        { "  Night  ", "Night" },
        { "Party / ", "My preset" },
        { "", "My preset" },
        { "Mix / What?: \"yes\" <no> a/b", "What yes no ab" },
        { "?*|", "My preset" },
        { juce::String::repeatedString("x", 200), juce::String::repeatedString("x", 128) },
    };
    for (const auto& c : cases)
        EXPECT_EQ(defaultPresetFileName(c.displayName), c.proposed) << c.displayName;
}

TEST(PresetsFolderLocation, UnderTheDocumentsFolderOfTheUser)
{
    // A home of its own, so that neither the user's real folders nor another test's are touched.
    const auto home = juce::File::getSpecialLocation(juce::File::tempDirectory)
                          .getNonexistentChildFile("tilvane-home", "", false);
    ASSERT_TRUE(home.createDirectory().wasOk());
    // Declared after the folder is made and in force until the test ends, so every lookup below
    // starts from this home.
    const tilvane::test::ScopedEnvironment homeVariable("HOME", home.getFullPathName().toStdString());

    const auto expected = home.getChildFile("Documents/Quillfern/Tilvane/Presets");
    EXPECT_EQ(getPresetsFolder(), expected);
    // Looking up the folder and making it are kept apart: getPresetsFolder just works out the
    // path, and ensurePresetsFolder also creates it with its missing parents.
    EXPECT_FALSE(expected.exists()) << "asking for the folder does not make it";
    EXPECT_EQ(ensurePresetsFolder(), expected);
    EXPECT_TRUE(expected.isDirectory());

    // The XDG user folder setting moves it.
    const auto documents = home.getChildFile("Dokumente");
    ASSERT_TRUE(documents.createDirectory().wasOk());
    ASSERT_TRUE(home.getChildFile(".config").createDirectory().wasOk());
    // The desktop's own file for user folders. "$HOME" in it has to be replaced by the home set
    // above, which gives the Dokumente folder made for this test.
    ASSERT_TRUE(home.getChildFile(".config/user-dirs.dirs").replaceWithText("XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"));
    // The same process was given the Documents path a moment ago, so the setting has to be read
    // again on each call and not remembered from the first one.
    EXPECT_EQ(getPresetsFolder(), documents.getChildFile("Quillfern/Tilvane/Presets"));
    home.deleteRecursively();
}
